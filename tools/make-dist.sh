#!/bin/sh
# Packs the release programs with the README and the sample mod script:
#   OUT/kelofs-<version>-win64.zip           kelofs.exe, kfspbar.dll (the
#                                            progress window), README.md,
#                                            README.txt, sample_mod.txt,
#                                            LICENSE.txt,
#                                            THIRD-PARTY-NOTICES.txt
#   OUT/kelofs-<version>-linux-x86_64.tar.gz kelofs, README.md, sample_mod.txt,
#                                            LICENSE, THIRD-PARTY-NOTICES
#   OUT/kelofs_<version>_amd64.deb           (tools/make-deb.sh)
#   OUT/SHA256SUMS                           the three packages' checksums
# The version is the project version of the CMake build. The built-in
# configuration's version constants must agree with it, or nothing is
# packed. The Linux program must need no shared library but the C library,
# and no newer C library than the README's "Install" section names.
#   tools/make-dist.sh RELEASE_BUILD_DIR WINDOWS_BUILD_DIR OUT_DIR
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
release=$1
windows=$2
out=$3

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$release/CMakeCache.txt")
if [ -z "$version" ]; then
  echo "No project version in $release/CMakeCache.txt" >&2
  exit 1
fi

# major.minor.build from the constants $kelofs_ver_major$ and so on.
config_part() {
  sed -n "/<name>\\\$kelofs_ver_$1\\\$<\\/name>/{n;s/.*<value[^>]*>\\([^<]*\\)<.*/\\1/p;}" \
    "$top/fs/builtin_config.xml"
}
config_version=$(config_part major).$(config_part minor).$(config_part build)
if [ "$config_version" != "$version" ]; then
  echo "Version mismatch: CMakeLists.txt says $version," \
    "fs/builtin_config.xml says $config_version" >&2
  exit 1
fi

# The README says which C library the Linux program needs: "glibc X.Y or
# newer". A program that needs more would not start where it promises to.
glibc=$("$top/tools/check-portable.sh" "$release/driver/kelofs")
promised=$(sed -n 's/.*glibc \([0-9][0-9.]*\) or newer.*/\1/p' "$top/README.md" | head -n 1)
newest=$(printf '%s\n%s\n' "$glibc" "${promised:-0}" | sort -t . -k 1,1n -k 2,2n -k 3,3n | tail -n 1)
if [ -z "$promised" ] || [ "$newest" != "$promised" ]; then
  echo "The Linux program needs glibc $glibc; README.md promises ${promised:-nothing}" >&2
  exit 1
fi

mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# pack NAME PROGRAM STRIP: the staged folder NAME/ with the program, the
# README, the sample script, the licence and the notices of the code linked
# into the program, all with the same time stamp so that the archives do not
# depend on when they were made.
pack() {
  mkdir "$stage/$1"
  cp "$2" "$top/README.md" "$top/demo/sample_mod.txt" "$stage/$1/"
  if command -v "$3" >/dev/null; then "$3" "$stage/$1/$(basename "$2")"; fi
  # Windows users open text in Notepad: a short README with CR LF line ends.
  # The progress window lies beside the program, where the program looks
  # for it.
  case "$2" in
    *.exe)
      for text in packaging/README.txt LICENSE THIRD-PARTY-NOTICES; do
        sed 's/\r\{0,1\}$/\r/' "$top/$text" >"$stage/$1/$(basename "$text" .txt).txt"
      done
      cp "$(dirname "$2")/kfspbar.dll" "$stage/$1/"
      if command -v "$3" >/dev/null; then "$3" "$stage/$1/kfspbar.dll"; fi
      ;;
    *) cp "$top/LICENSE" "$top/THIRD-PARTY-NOTICES" "$stage/$1/" ;;
  esac
  touch -d "@$(git -C "$top" log -1 --format=%ct 2>/dev/null || echo 0)" \
    "$stage/$1" "$stage/$1"/*
}

name=kelofs-$version-win64
pack "$name" "$windows/driver/kelofs.exe" x86_64-w64-mingw32-strip
rm -f "$out/$name.zip"
(cd "$stage" && zip -q -X -r "$out/$name.zip" "$name")
echo "$out/$name.zip"

name=kelofs-$version-linux-x86_64
pack "$name" "$release/driver/kelofs" strip
(cd "$stage" && tar --sort=name --owner=0 --group=0 --numeric-owner -cf - "$name") |
  gzip -n -9 >"$out/$name.tar.gz"
echo "$out/$name.tar.gz"

deb=$("$top/tools/make-deb.sh" "$release" "$out")
echo "$deb"

(cd "$out" && sha256sum "kelofs-$version-win64.zip" "$name.tar.gz" "$(basename "$deb")") \
  >"$out/SHA256SUMS"
echo "$out/SHA256SUMS"
