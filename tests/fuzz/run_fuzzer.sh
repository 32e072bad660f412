#!/usr/bin/env bash
# Runs a fuzz target for a bounded time over a copy of its seed corpus.
set -euo pipefail
target=$1
seeds=$2
seconds=${PICTAVO_FUZZ_SECONDS:-30}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
cp -r "$seeds"/. "$work/corpus/"
# Findings are kept beside the target, where they outlive this run.
findings="$(dirname "$target")/findings"
mkdir -p "$findings"
cd "$work"
"$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="$findings/" -print_final_stats=1 "$work/corpus"
