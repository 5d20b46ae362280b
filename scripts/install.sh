#!/usr/bin/env bash
# Installs a built TAVO for the current user: the plug-ins into ~/.vst3 (VST3) and ~/.vst (VST2), the factory
# library and the GLIMMERDOVE bridge into the user's data folder, and their places into the installation's settings
# (FACTORY_LIB_DIRECTORY and GLIMMERDOVE_PROGRAM in ~/.config/Glimmerdove/TAVO.conf), so that the plug-in finds
# the library and its DAW REC help can start the bridge.
#
#   scripts/install.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${1:-build}"
artefacts="$build_dir/plugin/TAVO_artefacts/${TAVO_BUILD_TYPE:-Release}"

mkdir -p "$HOME/.vst3" "$HOME/.vst"
rm -rf "$HOME/.vst3/TAVO.vst3"
cp -r "$artefacts/VST3/TAVO.vst3" "$HOME/.vst3/"
cp "$artefacts/VST/libTAVO.so" "$HOME/.vst/TAVO.so"
echo "Installed $HOME/.vst3/TAVO.vst3 and $HOME/.vst/TAVO.so"

data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
config_home="${XDG_CONFIG_HOME:-$HOME/.config}"
library="$data_home/Glimmerdove/TAVO/Factory Library"

# Copied beside the old library first, so that a failed copy leaves the old one in place
mkdir -p "$(dirname "$library")"
rm -rf "$library.new"
cp -r "$build_dir/factory-library" "$library.new"
rm -rf "$library"
mv "$library.new" "$library"

# The bridge: renamed into place, so that a running bridge keeps its file
bridge_dir="$data_home/Glimmerdove/GLIMMERDOVE"
bridge="$bridge_dir/GLIMMERDOVE"
mkdir -p "$bridge_dir"
cp "$build_dir/installers/GLIMMERDOVE/GLIMMERDOVE_artefacts/${TAVO_BUILD_TYPE:-Release}/GLIMMERDOVE" "$bridge.new"
mv -f "$bridge.new" "$bridge"
echo "Installed the bridge as $bridge"

conf="$config_home/Glimmerdove/TAVO.conf"
mkdir -p "$(dirname "$conf")"
touch "$conf"

set_setting() {
    grep -v "^[[:space:]]*$1[[:space:]]*=" "$conf" > "$conf.new" || true
    echo "$1=$2" >> "$conf.new"
    mv "$conf.new" "$conf"
}

set_setting FACTORY_LIB_DIRECTORY "$library"
set_setting GLIMMERDOVE_PROGRAM "$bridge"
echo "Installed the factory library in $library"
