#!/usr/bin/env bash
# Runs every test: builds the release configuration and the fuzz configuration, then runs the tests, each in a
# private network of its own, with a virtual display for the GUI tests.
#
#   scripts/test.sh              build and test
#   scripts/test.sh --install    install the Debian packages first (CI does this by itself)
#
# TAVO_SANITIZERS="asan tsan" adds runs of the whole suite built with AddressSanitizer+UBSan and ThreadSanitizer;
# CI runs both by default.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--install" ] || [ "${CI:-}" = "true" ]; then
    scripts/install-deps.sh
fi

jobs="${TAVO_JOBS:-$(nproc)}"
if [ "${CI:-}" = "true" ]; then
    TAVO_SANITIZERS="${TAVO_SANITIZERS-asan tsan}"
fi
status=0

start_display() {
    if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
        return
    fi
    local number=$((90 + RANDOM % 100))
    # -noreset: the server keeps its atoms when the last client leaves
    Xvfb ":$number" -screen 0 1600x1000x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    display_pid=$!
    export DISPLAY=":$number"
    for _ in $(seq 50); do
        [ -e "/tmp/.X11-unix/X$number" ] && break
        sleep 0.1
    done
    scripts/intern-window-manager-atoms.sh
}

display_pid=""
trap '[ -n "$display_pid" ] && kill "$display_pid" 2>/dev/null || true' EXIT
start_display

run_suite() {
    local build_dir="$1"
    shift
    ctest --test-dir "$build_dir" --output-on-failure -j "${suite_jobs:-$jobs}" "$@" || status=1
}

scripts/build.sh build
run_suite build

# libFuzzer over the message parsers, with AddressSanitizer
TAVO_TARGETS=fuzz_all scripts/build.sh build-fuzz -DTAVO_FUZZ=ON -DTAVO_SANITIZE=address -DTAVO_BUILD_TESTS=ON
run_suite build-fuzz -L fuzz

for sanitizer in ${TAVO_SANITIZERS:-}; do
    case "$sanitizer" in
        asan) flags="address,undefined" ;;
        tsan) flags="thread" ;;
        *) echo "unknown sanitizer $sanitizer"; exit 1 ;;
    esac
    TAVO_BUILD_TYPE=RelWithDebInfo scripts/build.sh "build-$sanitizer" -DTAVO_SANITIZE="$flags"
    # Half the jobs: sanitizer builds run several times slower, and the suite's network timing needs the headroom.
    # The programs started and timed by the Python tests run in the release suite.
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ASAN_OPTIONS="detect_leaks=1" \
        UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
        suite_jobs=$(( jobs > 1 ? jobs / 2 : 1 )) run_suite "build-$sanitizer" -LE "fuzz|process"
done

exit "$status"
