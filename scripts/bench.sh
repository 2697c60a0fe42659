#!/usr/bin/env bash
# Builds and runs every benchmark (never part of the tests): PING under load with and without the
# window, the headless program against the window program, each a process, with every tool panel open, the log and its find and filter, the patient requests with long
# lists, what fault injection costs without rules,
# a soak of 10,000,000 mixed requests, how closely a scenario keeps its times at speed, and fleets
# of 1, 10 and 50 headless devices in network
# namespaces on a private bridge, and the container image's size. Each prints its figures, the ratios to a baseline measured in the
# same process and whether each goal was met. Uses build/ as configured by scripts/build.sh
# (configures it when missing). Takes about 22 minutes (the soak about 14 of them, the fleets 2) and
# about 1 GB of memory.
#
#   scripts/bench.sh [BENCHMARK...]    the named ones only, e.g. scripts/bench.sh scale_bench
#
# The fleets need root and network namespaces (and iproute2), the image root and podman; elsewhere
# scale_bench and container_image say why and are counted as skipped (code 77).
set -euo pipefail
cd "$(dirname "$0")/.."
all=(ping_bench programs_bench log_bench log_tools_bench panels_bench patient_list_bench fault_check_bench
    transcript_bench soak_bench scale_bench scenario_timing_bench container_image)
benches=("$@")
[ ${#benches[@]} -gt 0 ] || benches=("${all[@]}")
for bench in "${benches[@]}"; do
    [[ " ${all[*]} " == *" $bench "* ]] || { echo "bench.sh: no benchmark $bench (${all[*]})" >&2; exit 2; }
done
bash scripts/setup-debian.sh
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
programs=()
for bench in "${benches[@]}"; do
    # The image is made from build/'s headless program.
    [ "$bench" = container_image ] && programs+=(kelvara-simd) || programs+=("$bench")
done
nice cmake --build build -j 2 --target "${programs[@]}"
export QT_QPA_PLATFORM=offscreen

status=0
date '+%Y-%m-%d %H:%M'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for bench in "${benches[@]}"; do
    code=0
    if [ "$bench" = container_image ]; then
        nice bash scripts/container-fleet.sh size || code=$?
    else
        nice "build/bench/$bench" || code=$?
    fi
    [ "$code" -eq 0 ] || [ "$code" -eq 77 ] || status=1
    echo
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$status" -eq 0 ] && echo "Every goal met." || echo "Some goals MISSED (see the summaries above)."
exit "$status"
