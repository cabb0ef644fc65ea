#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for FUZZ_SECONDS seconds each,
# starting from the committed seed corpus, FUZZ_JOBS targets at a time (one
# per core by default). A finding fails the run and leaves its crash file in
# the target's work folder.
set -euo pipefail
build=${1:-build/fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)

# One target; its report goes to the work folder, its verdict to the exit code.
fuzz_one() {
  local target=$1 name work
  name=$(basename "$target")
  work="$build/$name.work"
  mkdir -p "$work/corpus"
  local dirs=("$work/corpus")
  [ -d "$here/corpus/$name" ] && dirs+=("$here/corpus/$name")
  "$target" -max_total_time="$seconds" -max_len=262144 -rss_limit_mb=1024 -timeout=10 \
    -artifact_prefix="$work/" "${dirs[@]}" >"$work/log.txt" 2>&1
}

targets=()
for target in "$build"/fuzz_*; do
  [ -f "$target" ] && [ -x "$target" ] && targets+=("$target")  # not the .work folders
done

status=0
for ((i = 0; i < ${#targets[@]}; i += jobs)); do
  batch=("${targets[@]:i:jobs}")
  pids=()
  for target in "${batch[@]}"; do
    echo "fuzz: $(basename "$target") for ${seconds}s"
    fuzz_one "$target" &
    pids+=($!)
  done
  for k in "${!batch[@]}"; do
    name=$(basename "${batch[$k]}")
    log="$build/$name.work/log.txt"
    if wait "${pids[$k]}"; then
      echo "fuzz: $name: $(tail -n 1 "$log")"
    else
      echo "fuzz: $name FOUND A PROBLEM (see $log)"
      tail -n 40 "$log"
      status=1
    fi
  done
done
exit $status
