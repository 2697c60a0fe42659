#!/usr/bin/env bash
# Sets the machine up, builds and runs the tests.
#
#   scripts/test.sh         everything, as CI runs it:
#     1. build/: everything (programs, tests, benchmarks) and the suite;
#     2. the Windows builds of the demo's loader and the client library with their tests under wine
#        (scripts/test-windows.sh), while the next tree compiles: it keeps one core busy on its own;
#     3. build-asan/: the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer;
#     4. build-tsan/: the tests labelled own-sync under ThreadSanitizer, those whose threads
#        synchronise through the project's own code (Debian's Qt is not instrumented, so
#        ThreadSanitizer would misread tests that lean on Qt's threads and queued calls). The tree
#        builds only their programs and what those need (KELVARA_TEST_LABEL);
#     5. the simulator's image from build/ and a fleet of two devices in containers, found by a
#        discovery client in a third (scripts/container-fleet.sh check), also while build-asan/
#        compiles: it waits mostly on podman and, the first time, on Debian's archive. Skipped,
#        with the reason, without root or podman.
#   scripts/test.sh quick   steps 1 only: the loop while changing code.
#
# Each tree is configured, built and run by its preset of CMakePresets.json (normal, asan, tsan),
# warnings as errors. The sanitizer trees leave the benchmarks out and are built at -O1. Every test
# has its time-out; each suite runs two tests at a time. A failing step does not stop the later
# ones; the command fails at the end. The time of each step is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-all}" in
  all | quick) mode=${1:-all} ;;
  *)
    echo "usage: $0 [quick]" >&2
    exit 2
    ;;
esac

failed=0
phases=()
cpu_file=$(mktemp)
# Sets cpu_now to the CPU seconds (user and system) of the child processes that have ended so far.
# `times` runs in this shell: in a subshell its counts would start again at zero.
children_cpu() {
    times >"$cpu_file"
    cpu_now=$(awk 'NR == 2 { s = 0; for (i = 1; i <= 2; i++) { split($i, a, "m"); sub("s", "", a[2]); s += a[1] * 60 + a[2] }
        printf "%d", s }' "$cpu_file")
}
# Adds a line to the summary: the step's name, wall seconds, CPU seconds and status.
# Status 77 is a step that could not run here: "skipped", which fails nothing.
phase_line() {
    phases+=("$(printf '%-44s %3dm%02ds %6ds  %s' "$1" $(($2 / 60)) $(($2 % 60)) "$3" \
        "$(case "$4" in 0) echo ok ;; 77) echo skipped ;; *) echo FAILED ;; esac)")")
    [ "$4" -eq 0 ] || [ "$4" -eq 77 ] || failed=1
}
phase_start=$SECONDS
phase_cpu=0
# Ends the step begun at the previous call.
phase_done() {
    children_cpu
    phase_line "$1" $((SECONDS - phase_start)) $((cpu_now - phase_cpu)) "$2"
    phase_start=$SECONDS
    phase_cpu=$cpu_now
}
summary() {
    echo
    echo "== Steps: wall time, CPU seconds (user and system; on an idle machine a compile takes about half"
    echo "   of its CPU seconds with both cores)"
    printf '%s\n' "${phases[@]}"
    children_cpu
    printf '%-44s %3dm%02ds %6ds\n' "total" $((SECONDS / 60)) $((SECONDS % 60)) "$cpu_now"
    rm -f "$cpu_file"
}
trap summary EXIT

status=0
bash scripts/build.sh || status=$?
phase_done "setup and build (build/)" "$status"

export QT_QPA_PLATFORM=offscreen
# Device searches in tests go to the loopback address only, never to the broadcast address; the
# fleet test's searches by broadcast set their own targets, inside the network namespaces it makes.
export KELVARA_DISCOVERY_HOSTS=127.0.0.1
# A tree's suite as its test preset runs it (CMakePresets.json): two tests at a time, each within
# 300 s, the output of a failure shown; the sanitizer trees with their runtimes' options, the
# ThreadSanitizer tree with the tests labelled own-sync only.
suite() {
    ctest --preset "$1"
}

status=0
suite normal || status=$?
phase_done "suite (build/)" "$status"

if [ "$mode" = quick ]; then
    exit "$failed"
fi

# Configures and builds a sanitizer tree by its preset (CMakePresets.json): asan, build-asan/ with
# the sanitizers of addresses and undefined behaviour; tsan, build-tsan/ with the thread sanitizer
# and only the programs of the tests labelled own-sync. Both leave the benchmarks out.
build_sanitized() {
    cmake --preset "$1" && cmake --build --preset "$1"
}

# wine gets a bound of its own: the tests in it have none. Its output is shown once it has ended;
# its own wall and CPU time (`times` in its subshell counts its processes alone) go to files.
windows_log=build/test-windows.log
rm -f build/test-windows.result build/test-windows.times
(
    status=0
    timeout --kill-after=30 900 bash scripts/test-windows.sh || status=$?
    echo "$status $SECONDS" >build/test-windows.result
    times >build/test-windows.times
    exit "$status"
) >"$windows_log" 2>&1 &
windows_pid=$!
windows_start=$SECONDS

# The containers' check, in the background beside the same build. The first run on a machine makes
# the base image from Debian's archive (a few minutes, mostly waiting), later ones reuse it. Its
# CPU seconds are those of the script and podman's commands; the containers' processes are not
# its children.
container_log=build/container-fleet.log
rm -f build/container-fleet.result build/container-fleet.times
(
    status=0
    timeout --kill-after=30 900 bash scripts/container-fleet.sh check || status=$?
    echo "$status $SECONDS" >build/container-fleet.result
    times >build/container-fleet.times
    exit "$status"
) >"$container_log" 2>&1 &
container_pid=$!
container_start=$SECONDS

status=0
build_sanitized asan || status=$?
phase_done "build build-asan/, two steps alongside" "$status"

status=0
wait "$windows_pid" || status=$?
cat "$windows_log"
windows_cpu=$(awk 'NR == 2 { s = 0; for (i = 1; i <= 2; i++) { split($i, a, "m"); sub("s", "", a[2]); s += a[1] * 60 + a[2] }
    printf "%d", s }' build/test-windows.times 2>/dev/null || true)
windows_end=$SECONDS
[ ! -f build/test-windows.result ] || read -r _ windows_end <build/test-windows.result
phase_line "  of which the Windows step" $((windows_end - windows_start)) "${windows_cpu:-0}" "$status"

status=0
wait "$container_pid" || status=$?
cat "$container_log"
container_cpu=$(awk 'NR == 2 { s = 0; for (i = 1; i <= 2; i++) { split($i, a, "m"); sub("s", "", a[2]); s += a[1] * 60 + a[2] }
    printf "%d", s }' build/container-fleet.times 2>/dev/null || true)
container_end=$SECONDS
[ ! -f build/container-fleet.result ] || read -r _ container_end <build/container-fleet.result
phase_line "  of which the containers" $((container_end - container_start)) "${container_cpu:-0}" "$status"

# Whatever of them ended after the build is counted here, not in the next step.
children_cpu
phase_start=$SECONDS
phase_cpu=$cpu_now

status=0
suite asan || status=$?
phase_done "suite (build-asan/)" "$status"

status=0
build_sanitized tsan || status=$?
phase_done "build build-tsan/ (own-sync programs)" "$status"

status=0
suite tsan || status=$?
phase_done "suite (build-tsan/, own-sync)" "$status"
exit "$failed"
