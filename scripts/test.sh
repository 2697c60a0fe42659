#!/usr/bin/env bash
# Sets the machine up, builds everything and runs every test:
#   1. the suite (build/), and the Windows builds of the demo's loader with its test under wine;
#   2. the suite under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/);
#   3. the tests labelled own-sync under ThreadSanitizer (build-tsan/): those whose threads
#      synchronise through the project's own code. Debian's Qt is not instrumented, so
#      ThreadSanitizer would misread tests that lean on Qt's threads and queued calls.
# The sanitizer trees leave the benchmarks out and are built one after the other, each with both
# cores: the compilers' work is the same as building them side by side with one core each. Every
# test has its time-out. A failing run does not stop the later ones; the command fails at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
# Device searches in tests go to the loopback address only, never to the broadcast address.
export KELVARA_DISCOVERY_HOSTS=127.0.0.1
failed=0
ctest --test-dir build --output-on-failure --timeout 300 || failed=1
# wine gets a bound of its own: the tests in it have none.
timeout --kill-after=30 900 bash scripts/test-windows.sh || failed=1

# Configures and builds a sanitizer tree: its folder, then the sanitizers.
build_sanitized() {
    cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARA_SANITIZER="$2" \
        -DKELVARA_BENCHMARKS=OFF
    cmake --build "$1" -j 2
}

build_sanitized build-asan address,undefined
ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1 \
UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure --timeout 300 || failed=1

build_sanitized build-tsan thread
# Every suppression with its reason.
cat > build-tsan/tsan-suppressions.txt <<'SUPPRESSIONS'
# The device wakes its thread with Qt's queued calls (a test's device on a thread of its own is
# driven the same way), which carry their functor object from one thread to another through Qt's
# own locks. Debian's Qt is not instrumented, so the functor, made on one thread and run and freed
# on another, reads as a data race: on the posting side under invokeMethodImpl, on the receiving
# side under QObject::event. What such a call runs is the device's own work, whose locks
# ThreadSanitizer does see; the same work runs without Qt in the tests that drive the device on
# their own thread.
race:QMetaObject::invokeMethodImpl
race:QObject::event
# Qt's event loop on Linux wakes a thread through glib's event file descriptor, written by the
# posting thread and read by the woken one; glib is not instrumented either.
race:libglib-2.0.so
SUPPRESSIONS
TSAN_OPTIONS="second_deadlock_stack=1 suppressions=$PWD/build-tsan/tsan-suppressions.txt" \
    ctest --test-dir build-tsan -L own-sync --output-on-failure --timeout 300 || failed=1
exit "$failed"
