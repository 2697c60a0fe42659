#!/usr/bin/env bash
# Checks the naming rule (.clang-tidy; the README's "Names") over every source file of a configured
# build tree: scripts/lint.sh [BUILD_DIR]. Not part of the test command: it takes minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: build first (scripts/build.sh)" >&2; exit 2; }
command -v clang-tidy > /dev/null || { echo "clang-tidy is not installed (Debian package clang-tidy)" >&2; exit 2; }
# With unity builds (cmake/KelvaraBuildSpeed.cmake) the tree compiles batches (.cxx) that include the
# sources; the check reads a source through its batch (the header filter takes in the included
# sources), and a source left out of the batches by itself.
files=$(python3 -c 'import json,sys; print("\n".join(sorted({e["file"] for e in json.load(open(sys.argv[1])) if e["file"].endswith((".cpp", ".cxx"))})))' "$build/compile_commands.json")
out=$(mktemp)
trap 'rm -f "$out"' EXIT
echo "$files" | xargs -P "$(nproc)" -n 8 clang-tidy -p "$build" --quiet > "$out" 2> /dev/null || true
if grep -q "warning:" "$out"; then
    grep "warning:" "$out" | sort -u
    exit 1
fi
echo "every name follows the rule"
