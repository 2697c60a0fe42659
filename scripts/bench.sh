#!/usr/bin/env bash
# Builds and runs every benchmark (never part of the tests): PING under load with and without the
# window, the log, the patient requests with long lists, what fault injection costs without rules,
# a soak of 10,000,000 mixed requests, and how closely a scenario keeps its times at speed. Each
# prints its figures, the ratios to a baseline measured in the same process and whether each goal
# was met. Uses build/ as configured by scripts/build.sh
# (configures it when missing). Takes about 20 minutes (the soak about 14 of them) and about 1 GB of
# memory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
nice cmake --build build --target ping_bench log_bench patient_list_bench fault_check_bench soak_bench \
    scenario_timing_bench
export QT_QPA_PLATFORM=offscreen

status=0
date '+%Y-%m-%d %H:%M'
for bench in ping_bench log_bench patient_list_bench fault_check_bench soak_bench scenario_timing_bench; do
    nice "build/bench/$bench" || status=1
    echo
done
[ "$status" -eq 0 ] && echo "Every goal met." || echo "Some goals MISSED (see the summaries above)."
exit "$status"
