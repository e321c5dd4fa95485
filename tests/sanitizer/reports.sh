#!/usr/bin/env bash
# The reports the sanitizers wrote into the folder $1 during the tests:
# prints each one that tells of a fault and fails when there is one.
# Notes that are not faults (a thread still running at the leak check) pass.
set -u
cd "$1" || exit 1
Found=0
for Report in *; do
  [ -e "$Report" ] || continue
  if grep -q -E 'ERROR: [A-Za-z]*Sanitizer|runtime error:' "$Report"; then
    echo "== $Report"
    cat "$Report"
    Found=1
  fi
done
exit $Found
