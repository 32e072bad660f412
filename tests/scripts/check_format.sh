#!/usr/bin/env bash
# Every C++ source of ours is formatted with the project's .clang-format.
set -euo pipefail
cd "$1"
dirs=()
for d in app delivery fileinfo media overlay panes pipeline platform webpages tests bench; do
  [ -d "$d" ] && dirs+=("$d")
done
find "${dirs[@]}" \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 -r clang-format --dry-run -Werror
echo "formatting ok"
