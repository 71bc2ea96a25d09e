#!/usr/bin/env bash
# Fails when a C++ file differs from what clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
[ ${#files[@]} -eq 0 ] && exit 0
clang-format --dry-run --Werror "${files[@]}"

# The page's, the app tests' and the shell's bridge TypeScript and JavaScript, with the page's
# Prettier.
if [ -x ui/node_modules/.bin/prettier ]; then
  (cd ui && ./node_modules/.bin/prettier --check --log-level warn . ../e2e ../native/shell/gtk/bridge.js)
fi

# The page's lint, with the import boundaries between its folders.
if [ -x ui/node_modules/.bin/eslint ]; then
  (cd ui && ./node_modules/.bin/eslint --max-warnings 0 .)
fi
