#!/usr/bin/env bash
# Runs a fuzz target for a bounded time over a copy of its seed corpus, with a
# large document made by the seed maker (third argument) among the seeds.
set -euo pipefail
target=$1
seeds=$2
maker=${3:-}
seconds=${PICTAVO_FUZZ_SECONDS:-30}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
cp -r "$seeds"/. "$work/corpus/"
if [ -n "$maker" ]; then
  "$maker" "$work/corpus/large.pictavo" 2000
fi
# Findings are kept beside the target, where they outlive this run.
findings="$(dirname "$target")/findings"
mkdir -p "$findings"
cd "$work"
"$target" -max_total_time="$seconds" -max_len=$((4 * 1024 * 1024)) -timeout=30 -detect_leaks=0 \
    -rss_limit_mb=4096 -artifact_prefix="$findings/" -print_final_stats=1 "$work/corpus"
