#!/bin/sh
# Runs every libFuzzer binary of a fuzz build for a bounded time each.
#
# The saved corpus fuzz/corpus/<name>/ seeds the run but is only read: new
# inputs go to a work corpus under the build directory, so the saved one stays
# small (pick a few new inputs into it by hand, e.g. with -merge=1 into an
# empty directory and -max_len=2048). An input that makes a target fail is
# copied into the saved corpus as failed-<name>-<hash>, so `make test` replays
# it from then on, and the script stops with status 1.
set -eu
build_dir=$(cd "$1" && pwd)
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
found=0
for exe in "$build_dir"/fuzz/*_fuzz; do
  [ -x "$exe" ] || continue
  found=1
  name=$(basename "$exe" _fuzz)
  saved="$root/fuzz/corpus/$name"
  work="$build_dir/fuzz-work/$name"
  artifacts="$build_dir/fuzz-artifacts/$name"
  mkdir -p "$saved" "$work" "$artifacts"
  # Seeds that live elsewhere in the tree, taken from there on every run.
  case $name in
    config) cp "$root/fs/builtin_config.xml" "$work/builtin.xml" ;;
  esac
  echo "== $name for ${seconds}s"
  if ! "$exe" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=20 \
      -artifact_prefix="$artifacts/" "$work" "$saved"; then
    for input in "$artifacts"/*; do
      [ -f "$input" ] || continue
      cp "$input" "$saved/failed-$name-$(basename "$input" | sed 's/^[a-z]*-//')"
    done
    echo "$name failed; the input is saved in $saved" >&2
    exit 1
  fi
done
if [ "$found" = 0 ]; then
  echo "no fuzz targets in $build_dir/fuzz" >&2
  exit 1
fi
