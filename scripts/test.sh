#!/usr/bin/env bash
# Sets the machine up, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
# Device searches in tests go to the loopback address only, never to the broadcast address.
export KELVARA_DISCOVERY_HOSTS=127.0.0.1
ctest --test-dir build --output-on-failure --timeout 300
bash scripts/test-windows.sh
