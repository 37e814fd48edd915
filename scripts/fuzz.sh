#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a number of seconds each, some
# at a time, and reports the executions and findings of each.
#   scripts/fuzz.sh BUILD_DIR SECONDS [JOBS] [TARGET...]
# A target's working corpus grows in BUILD_DIR/corpus/NAME from the seeds in
# tests/fuzz/corpus/NAME; the input of a fault goes to BUILD_DIR/findings/NAME
# (copy it to tests/fuzz/findings/NAME, once fixed, to replay it in make test).
# Exit status 1 when any target found something.
set -u
build=$(cd "$1" && pwd)
seconds=$2
jobs=${3:-1}
shift $(( $# < 3 ? $# : 3 ))
source_dir=$(cd "$(dirname "$0")/.." && pwd)/tests/fuzz

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for binary in "$build"/fuzz_*; do targets+=("$(basename "$binary" | sed 's/^fuzz_//')"); done
fi

run_target() {
  local name=$1
  local work="$build/corpus/$name" findings="$build/findings/$name" log="$build/logs/$name.log"
  mkdir -p "$work" "$findings" "$build/logs"
  local dict=()
  [ -f "$source_dir/$name.dict" ] && dict=(-dict="$source_dir/$name.dict")
  # Findings do not stop the run: each is saved and the fuzzing goes on.
  "$build/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -artifact_prefix="$findings/" "${dict[@]}" "$work" "$source_dir/corpus/$name" >"$log" 2>&1
}

echo "fuzz: ${#targets[@]} targets, ${seconds} s each, $jobs at a time (logs in $build/logs)"
running=0
for name in "${targets[@]}"; do
  run_target "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

status=0
printf '%-12s %14s %10s %9s\n' target executions corpus findings
for name in "${targets[@]}"; do
  log="$build/logs/$name.log"
  # With -fork, the parent's last status line holds the totals.
  execs=$(grep -o 'exec/s\|#[0-9]*' "$log" | grep '^#' | tail -1 | tr -d '#')
  corpus=$(find "$build/corpus/$name" -type f | wc -l)
  found=$(find "$build/findings/$name" -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | wc -l)
  printf '%-12s %14s %10s %9s\n' "$name" "${execs:-?}" "$corpus" "$found"
  [ "$found" -eq 0 ] || status=1
done
exit $status
