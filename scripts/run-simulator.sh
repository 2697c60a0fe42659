#!/usr/bin/env bash
# Sets the machine up, builds everything and starts the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec build/simulator/KelvaraSimulator "$@"
