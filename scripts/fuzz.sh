#!/usr/bin/env bash
# Runs one libFuzzer target for a while: scripts/fuzz.sh TARGET SECONDS
# TARGET is request_fuzz, discovery_fuzz, patient_fuzz, json_roundtrip_fuzz, patients_file_fuzz or
# http_request_fuzz (see fuzz/README.md).
# Builds with clang into build-fuzz/ (address and undefined-behaviour sanitizers) and fuzzes a
# working copy of the target's starting corpus; new inputs and findings stay under build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ne 2 ]; then
  echo "usage: $0 TARGET SECONDS" >&2
  exit 2
fi
target=$1
seconds=$2

# The longest input worth trying: a connection reads at most 16384 bytes as its first receipt, and
# the responder drops datagrams over 8192 bytes.
case "$target" in
  request_fuzz) max_len=16384 ;;
  discovery_fuzz) max_len=8192 ;;
  patient_fuzz | json_roundtrip_fuzz | patients_file_fuzz) max_len=4096 ;;
  # Past the reader's head and body limits there (512 and 256 bytes).
  http_request_fuzz) max_len=2048 ;;
  *)
    echo "unknown target: $target" >&2
    exit 2
    ;;
esac

build=build-fuzz
if [ ! -f "$build/CMakeCache.txt" ]; then
  # Everything is instrumented for coverage and the sanitizers; only the fuzz target links libFuzzer.
  # Undefined behaviour aborts, so that libFuzzer records the input as a finding. Warnings are
  # errors, as in the test command's trees.
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELVARA_LIBFUZZER=ON -DKELVARA_WERROR=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
fi
nice cmake --build "$build" --target "$target"

work="$build/fuzz-work/$target"
mkdir -p "$work/corpus" "$work/findings"
# The working corpus keeps what earlier runs found; delete $work to start from the repository's inputs alone.
cp -n "fuzz/corpus/$target"/* "$work/corpus/"

nice "$build/fuzz/$target" "$work/corpus" \
  -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/findings/" -print_final_stats=1
