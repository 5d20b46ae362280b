#!/usr/bin/env bash
# Configures and builds one configuration. Usage: scripts/build.sh [build-dir] [extra cmake arguments...]
# TAVO_TARGETS names the targets to build (all by default).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${1:-build}"
shift || true

cmake -S . -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE="${TAVO_BUILD_TYPE:-Release}" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    "$@"
targets=()
for target in ${TAVO_TARGETS:-}; do
    targets+=(--target "$target")
done
cmake --build "$build_dir" -j "${TAVO_JOBS:-$(nproc)}" "${targets[@]}"
