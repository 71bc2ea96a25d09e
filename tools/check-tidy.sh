#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the native sources (the core, its tests, the
# shell and the app), every warning an error. Needs the release build's compile_commands.json.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/compile_commands.json ]; then
  echo "check-tidy: build first (no build/compile_commands.json)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files -- 'native/core/*.cpp' 'native/shell/*.cpp' 'native/app/*.cpp')
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
run-clang-tidy -quiet -p build -j "$(nproc)" "${files[@]}" >"$log" 2>&1 ||
  status=$?
# Only the findings, without the compiler's notes and the command lines.
grep -E '(warning|error): ' "$log" | sort -u || true
exit "$status"
