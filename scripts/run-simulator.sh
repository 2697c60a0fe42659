#!/usr/bin/env bash
# Sets the machine up with what the simulator needs, builds the simulator alone and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh run
exec build/simulator/KelvaraSimulator "$@"
