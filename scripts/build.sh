#!/usr/bin/env bash
# Sets the machine up (Debian packages) and builds into build/, configured by the preset "normal"
# of CMakePresets.json (warnings as errors).
#
#   scripts/build.sh        everything: the programs, the tests, the benchmarks
#   scripts/build.sh run    the simulator only (its window program and the headless kelvara-simd),
#                           with only the packages that it needs: no tests, no GoogleTest
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-all}" in
  all)
    bash scripts/setup-debian.sh test
    settings=(-DBUILD_TESTING=ON -DKELVARA_BENCHMARKS=ON)
    targets=()
    ;;
  run)
    bash scripts/setup-debian.sh run
    settings=(-DBUILD_TESTING=OFF -DKELVARA_BENCHMARKS=OFF)
    targets=(--target KelvaraSimulator kelvara-simd)
    ;;
  *)
    echo "usage: $0 [run]" >&2
    exit 2
    ;;
esac

cmake --preset normal "${settings[@]}"
cmake --build --preset normal "${targets[@]}"
