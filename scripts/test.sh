#!/usr/bin/env bash
# Runs every test, in stages, each built in a folder of its own, and prints the time each stage took:
#
#   release  the release build (plug-in, bridge, tests, tools, benchmarks, the fuzz targets' replays) and its suite
#   asan     the build with AddressSanitizer and UBSan, which also builds the fuzz targets for libFuzzer: the fuzz
#            targets run, and with TAVO_SANITIZERS naming asan the whole suite runs under the sanitizers too
#   tsan     with TAVO_SANITIZERS naming tsan: the test programs built with ThreadSanitizer, and their suite
#
#   scripts/test.sh              build and test
#   scripts/test.sh --install    install the Debian packages first (CI does this by itself)
#
# CI runs every stage: TAVO_SANITIZERS is "asan tsan" there unless set. Each test runs in a private network of its
# own (scripts/in-private-network.sh), the GUI tests on a virtual display of their own.
set -euo pipefail
cd "$(dirname "$0")/.."

stage_names=()
stage_seconds=()
stage_name=""
stage_started=$SECONDS

begin_stage() {
    end_stage
    stage_name="$1"
    stage_started=$SECONDS
    echo "==== $stage_name"
}

end_stage() {
    if [ -n "$stage_name" ]; then
        local took=$((SECONDS - stage_started))
        stage_names+=("$stage_name")
        stage_seconds+=("$took")
        echo "==== $stage_name took $took s"
        stage_name=""
    fi
}

print_stage_times() {
    end_stage
    echo "==== time per stage"
    local i
    for i in "${!stage_names[@]}"; do
        printf '%-24s %5d s\n' "${stage_names[$i]}" "${stage_seconds[$i]}"
    done
    printf '%-24s %5d s\n' "all" "$SECONDS"
}

if [ "${1:-}" = "--install" ] || [ "${CI:-}" = "true" ]; then
    begin_stage "install packages"
    scripts/install-deps.sh
fi

jobs="${TAVO_JOBS:-$(nproc)}"
if [ "${CI:-}" = "true" ]; then
    TAVO_SANITIZERS="${TAVO_SANITIZERS-asan tsan}"
fi
sanitizers=" ${TAVO_SANITIZERS:-} "
for sanitizer in $sanitizers; do
    case "$sanitizer" in
        asan|tsan) ;;
        *) echo "unknown sanitizer $sanitizer (asan and tsan are known)"; exit 1 ;;
    esac
done
status=0
failed_tests=()

# Keeps the names of the tests that failed in the last ctest run of a build folder, for the summary at the end
note_failures() {
    local build_dir="$1"
    local stage="$2"
    local list="$build_dir/Testing/Temporary/LastTestsFailed.log"
    [ -f "$list" ] || return 0
    local line
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        failed_tests+=("$stage: ${line#*:}")
        keep_failure_output "$build_dir" "$stage" "${line#*:}"
    done < "$list"
}

# Keeps the end of a failed test's output: the log is written over by the next ctest run, and the output printed on
# failure scrolls far up in a long run
failure_output="$(mktemp)"
keep_failure_output() {
    local log="$1/Testing/Temporary/LastTest.log"
    [ -f "$log" ] || return 0
    {
        echo "==== $2: $3, the end of its output"
        awk -v test="$3" '
            $0 ~ "^[0-9]+/[0-9]+ Test: " && substr($0, index($0, "Test: ") + 6) == test { inside = 1; next }
            inside && $0 == "<end of output>" { inside = 0 }
            inside { print }' "$log" | tail -n 80
    } >> "$failure_output"
}

display_pid=""
network_pool=""

clean_up() {
    [ -n "$display_pid" ] && kill "$display_pid" 2>/dev/null || true
    [ -n "$network_pool" ] && scripts/in-private-network.sh --stop-pool "$network_pool" || true
    print_stage_times
    if [ "${#failed_tests[@]}" -gt 0 ]; then
        cat "$failure_output"
        echo "==== failed tests"
        printf '%s\n' "${failed_tests[@]}"
    fi
    rm -f "$failure_output"
}
trap clean_up EXIT

start_display() {
    if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
        return
    fi
    local number=$((90 + RANDOM % 100))
    # -noreset: the server keeps its atoms when the last client leaves. Without MIT-SHM: the framework frees a
    # shared-memory image by asking the server to let go of it and removing the segment at once, so an image made
    # and freed before its attach request left the client's buffer is gone by the time the server attaches it
    # ("BadAccess", then "BadShmSeg" to what was drawn through it). A test program, like any plug-in, keeps Xlib's
    # default error handler, which ends the program on either
    Xvfb ":$number" -screen 0 1600x1000x24 -nolisten tcp -noreset -extension MIT-SHM >/dev/null 2>&1 &
    display_pid=$!
    export DISPLAY=":$number"
    for _ in $(seq 50); do
        [ -e "/tmp/.X11-unix/X$number" ] && break
        sleep 0.1
    done
    scripts/intern-window-manager-atoms.sh
}

start_display

# The private networks the tests take turns in: more than the suite runs at once, for the tests that start programs.
# Each has a virtual display of its own, which the test that takes it draws on: the display above serves only a test
# that finds every network of the pool taken.
network_pool="$(mktemp -d /tmp/tavo-networks.XXXXXX)"
scripts/in-private-network.sh --start-pool "$network_pool" $((2 * jobs + 2)) --displays
export TAVO_NETNS_POOL="$network_pool"

# Runs a build's tests on every core. Tests labelled "timing" hold work to a deadline on the wall clock and need a
# core of their own: they run after the others, one per two cores. The second argument, a regular expression, names
# the labels to leave out.
run_suite() {
    local build_dir="$1"
    local leave_out="${2:-}"
    local timed_jobs=$(( jobs > 1 ? jobs / 2 : 1 ))
    local timed_leave_out=()
    [ -n "$leave_out" ] && timed_leave_out=(-LE "$leave_out")
    ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" -LE "timing${leave_out:+|$leave_out}" \
        || { status=1; note_failures "$build_dir" "$stage_name"; }
    ctest --test-dir "$build_dir" --output-on-failure -j "$timed_jobs" -L timing "${timed_leave_out[@]}" \
        || { status=1; note_failures "$build_dir" "$stage_name (timing)"; }
}

begin_stage "release build"
scripts/build.sh build
begin_stage "release suite"
run_suite build

# The sanitizer builds optimise less: the code under test at -O1, a quarter quicker to compile than -O2, and the test
# code not at all, which compiles in a third of the time. They leave out what their suites don't run: the
# benchmarks, and under TSan the fuzz targets.
sanitizer_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG"
                   "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -DNDEBUG" -DTAVO_TEST_CODE_OPTIONS=-O0
                   -DTAVO_BUILD_BENCHMARKS=OFF)
export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan-suppressions.txt"

# Libraries with libFuzzer's coverage, the fuzz targets linked with its driver
# (the fuzz targets alone when the suite does not run under ASan)
begin_stage "asan build"
asan_targets="fuzz_all"
[[ "$sanitizers" == *" asan "* ]] && asan_targets=""
TAVO_TARGETS="$asan_targets" scripts/build.sh build-asan "${sanitizer_options[@]}" -DTAVO_SANITIZE=address,undefined -DTAVO_FUZZ=ON
begin_stage "asan fuzzing"
ctest --test-dir build-asan --output-on-failure -j "$jobs" -L fuzz || { status=1; note_failures build-asan "$stage_name"; }
if [[ "$sanitizers" == *" asan "* ]]; then
    # The programs that the Python tests start and time run in the release suite
    begin_stage "asan suite"
    run_suite build-asan "fuzz|process"
fi

if [[ "$sanitizers" == *" tsan "* ]]; then
    begin_stage "tsan build"
    scripts/build.sh build-tsan "${sanitizer_options[@]}" -DTAVO_SANITIZE=thread -DTAVO_BUILD_FUZZERS=OFF
    begin_stage "tsan suite"
    run_suite build-tsan "fuzz|process"
fi

exit "$status"
