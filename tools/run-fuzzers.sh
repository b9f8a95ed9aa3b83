#!/bin/sh
# Runs every libFuzzer binary of a fuzz build for a bounded time, growing its
# saved corpus in fuzz/corpus/<name>/. Inputs that fail are left as crash-*
# files in fuzz/ and should be copied into the corpus once fixed.
set -eu
build_dir=$1
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
for exe in "$build_dir"/fuzz/*_fuzz; do
  name=$(basename "$exe" _fuzz)
  mkdir -p "$root/fuzz/corpus/$name"
  echo "== $name for ${seconds}s"
  (cd "$root/fuzz" && "$exe" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
      "$root/fuzz/corpus/$name")
done
