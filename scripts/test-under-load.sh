#!/usr/bin/env bash
# The system suite on a loaded machine: stress-ng keeps twice as many CPU
# workers busy as there are cores for the whole run, so a timing window
# that only holds on a quiet machine shows up here.
#   test-under-load.sh BUILD_DIR
set -u
build="${1:-build}"
workers=$(($(nproc) * 2))
stress-ng --cpu "$workers" --timeout 0 --quiet &
stress_pid=$!
trap 'kill "$stress_pid" 2>/dev/null; wait "$stress_pid" 2>/dev/null' EXIT
sleep 2  # the workers up before the first test
echo "test-under-load: $workers stress-ng CPU workers on $(nproc) cores;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
start=$(date +%s)
(cd "$build" && ctest --output-on-failure -R '^system$')
status=$?
echo "test-under-load: system suite $([ "$status" -eq 0 ] && echo passed || echo FAILED)" \
  "in $(($(date +%s) - start)) s; load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
exit "$status"
