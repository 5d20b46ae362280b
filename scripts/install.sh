#!/usr/bin/env bash
# Installs a built TAVO for the current user: the plug-ins into ~/.vst3 (VST3) and ~/.vst (VST2), the factory
# library into the user's data folder, and the library's place into the installation's settings
# (FACTORY_LIB_DIRECTORY in ~/.config/Glimmerdove/TAVO.conf), so that the plug-in finds it.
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

conf="$config_home/Glimmerdove/TAVO.conf"
mkdir -p "$(dirname "$conf")"
touch "$conf"
grep -v '^[[:space:]]*FACTORY_LIB_DIRECTORY[[:space:]]*=' "$conf" > "$conf.new" || true
echo "FACTORY_LIB_DIRECTORY=$library" >> "$conf.new"
mv "$conf.new" "$conf"
echo "Installed the factory library in $library"
