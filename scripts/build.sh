#!/usr/bin/env bash
# Sets the machine up (Debian packages) and builds into build/.
#
#   scripts/build.sh        everything: the programs, the tests, the benchmarks
#   scripts/build.sh run    the simulator only (its window program and the headless kelvara-simd),
#                           with only the packages that it needs
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-all}" in
  all)
    bash scripts/setup-debian.sh test
    benchmarks=ON
    targets=()
    ;;
  run)
    bash scripts/setup-debian.sh run
    benchmarks=OFF
    targets=(--target KelvaraSimulator kelvara-simd)
    ;;
  *)
    echo "usage: $0 [run]" >&2
    exit 2
    ;;
esac

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARA_BENCHMARKS="$benchmarks"
cmake --build build -j 2 "${targets[@]}"
