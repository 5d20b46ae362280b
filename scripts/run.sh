#!/usr/bin/env bash
# Builds TAVO and GLIMMERDOVE, installs the plug-ins into the user's plug-in folders and starts the bridge.
#
#   scripts/run.sh              build, install, start the bridge
#   scripts/run.sh --install    install the Debian packages first
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--install" ]; then
    scripts/install-deps.sh
fi

scripts/build.sh build -DTAVO_BUILD_TESTS=OFF

artefacts=build/plugin/TAVO_artefacts/${TAVO_BUILD_TYPE:-Release}
mkdir -p "$HOME/.vst3" "$HOME/.vst"
rm -rf "$HOME/.vst3/TAVO.vst3"
cp -r "$artefacts/VST3/TAVO.vst3" "$HOME/.vst3/"
cp "$artefacts/VST/libTAVO.so" "$HOME/.vst/TAVO.so"
echo "Installed $HOME/.vst3/TAVO.vst3 and $HOME/.vst/TAVO.so"

bridge=build/installers/GLIMMERDOVE/GLIMMERDOVE_artefacts/${TAVO_BUILD_TYPE:-Release}/GLIMMERDOVE
echo "Starting $bridge"
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    exec xvfb-run -a "$bridge"
fi
exec "$bridge"
