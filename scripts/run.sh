#!/usr/bin/env bash
# Builds TAVO and GLIMMERDOVE, installs the plug-ins into the user's plug-in folders and the factory library and the
# bridge into the user's data folder (scripts/install.sh), and starts the installed bridge.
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

bridge="${XDG_DATA_HOME:-$HOME/.local/share}/Glimmerdove/GLIMMERDOVE/GLIMMERDOVE"
echo "Starting $bridge"
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    exec xvfb-run -a "$bridge"
fi
exec "$bridge"
