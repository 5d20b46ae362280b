#!/usr/bin/env bash
# Builds TAVO and GLIMMERDOVE, installs the plug-ins into the user's plug-in folders and the factory library into
# the user's data folder (scripts/install.sh), and starts the bridge.
#
#   scripts/run.sh              build, install, start the bridge
#   scripts/run.sh --install    install the Debian packages first
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--install" ]; then
    scripts/install-deps.sh
fi

scripts/build.sh build -DTAVO_BUILD_TESTS=OFF

scripts/install.sh build

bridge=build/installers/GLIMMERDOVE/GLIMMERDOVE_artefacts/${TAVO_BUILD_TYPE:-Release}/GLIMMERDOVE
echo "Starting $bridge"
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    exec xvfb-run -a "$bridge"
fi
exec "$bridge"
