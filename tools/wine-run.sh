#!/bin/sh
# Runs one Windows executable under wine for the test discovery and ctest: wine-run.sh WINE EXE ARGS.
# On a busy machine wine now and then fails to start a process at all: it ends at once with a
# failing status and without a single byte of output. Every test executable prints a line before
# it runs anything, so a failure with no output at all is wine's, not the test's; that run is made
# again, at most twice, and said on standard error. A run that printed anything keeps its status.
wine=$1
shift
out=$(mktemp) && err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT
attempt=1
while :; do
  "$wine" "$@" >"$out" 2>"$err"
  status=$?
  cat "$out"
  cat "$err" >&2
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$attempt" -ge 3 ]; then
    exit "$status"
  fi
  echo "wine-run.sh: wine ended with status $status before the program printed anything;" \
    "running it again" >&2
  attempt=$((attempt + 1))
done
