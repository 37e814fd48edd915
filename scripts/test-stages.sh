#!/usr/bin/env bash
# Runs the stages of make test one after another, each whatever the ones
# before gave, reports every stage and fails at the end if one failed.
#   test-stages.sh NAME COMMAND [NAME COMMAND ...]
set -u
names=()
results=()
failed=0
while [ $# -ge 2 ]; do
  name="$1"
  command="$2"
  shift 2
  echo "make test: stage $name: $command" >&2
  if bash -c "$command"; then
    results+=("passed")
  else
    results+=("FAILED")
    failed=1
  fi
  names+=("$name")
done
for i in "${!names[@]}"; do
  echo "make test: stage ${names[$i]}: ${results[$i]}" >&2
done
exit "$failed"
