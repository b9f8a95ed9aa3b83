#!/bin/sh
# Builds the Debian package OUT/kelofs_<version>_<arch>.deb with dpkg-deb
# from the release program:
#   /usr/bin/kelofs
#   /usr/share/man/man1/kelofs.1.gz
#   /usr/share/doc/kelofs/{README.md, sample_mod.txt, copyright, changelog.gz}
# The copyright file carries the program's licence and the notices of the
# code linked into it, as Debian wants them: in that one file.
# The version is the project version of the CMake build; the newest entry
# of packaging/changelog must name it, and its signature gives the
# maintainer. The C library version the package
# depends on is measured from the program.
#   tools/make-deb.sh RELEASE_BUILD_DIR OUT_DIR
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
release=$1
out=$2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$release/CMakeCache.txt")
[ -n "$version" ] || { echo "No project version in $release/CMakeCache.txt" >&2; exit 1; }
logged=$(sed -n '1s/^kelofs (\([^)]*\)).*/\1/p' "$top/packaging/changelog")
if [ "$logged" != "$version" ]; then
  echo "Version mismatch: CMakeLists.txt says $version," \
    "packaging/changelog says ${logged:-nothing}: add a changelog entry" >&2
  exit 1
fi
maintainer=$(sed -n 's/^ -- \(.*>\)  .*/\1/p' "$top/packaging/changelog" | head -n 1)
glibc=$("$top/tools/check-portable.sh" "$release/driver/kelofs")
arch=$(dpkg --print-architecture)

mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage/root
# Every file and folder gets the same time stamp, that of the last commit.
stamp=$(git -C "$top" log -1 --format=%ct 2>/dev/null || echo 0)
umask 022

install -d "$root/DEBIAN" "$root/usr/bin" "$root/usr/share/man/man1" \
  "$root/usr/share/doc/kelofs" "$root/usr/share/lintian/overrides"
install -m 0755 "$release/driver/kelofs" "$root/usr/bin/kelofs"
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$root/usr/bin/kelofs"
install -m 0644 "$top/README.md" "$top/demo/sample_mod.txt" "$top/packaging/copyright" \
  "$root/usr/share/doc/kelofs/"
install -m 0644 "$top/packaging/lintian-overrides" "$root/usr/share/lintian/overrides/kelofs"
gzip -n -9 <"$top/packaging/changelog" >"$root/usr/share/doc/kelofs/changelog.gz"
gzip -n -9 <"$top/packaging/kelofs.1" >"$root/usr/share/man/man1/kelofs.1.gz"
chmod 0644 "$root/usr/share/doc/kelofs/changelog.gz" "$root/usr/share/man/man1/kelofs.1.gz"

(cd "$root" && find usr -type f | sort | xargs md5sum) >"$root/DEBIAN/md5sums"
size=$(du -k -s --apparent-size "$root/usr" | cut -f 1)
cat >"$root/DEBIAN/control" <<CONTROL
Package: kelofs
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: libc6 (>= $glibc)
Section: utils
Priority: optional
Description: changes the packed file system of PC football games
 KeloFS changes the packed file system of the PC football games of 2005 to
 2010: the numbered BIG archives with their FAT table, the .bh header files
 beside the archives, RefPack-compressed files and FSH images with their
 hash records. Mod authors drive it with plain text scripts (mount, add,
 replace, extract, delete, copy, conditions, includes) or with batch modes
 (unpack, create, fix, list, compact, compress).
CONTROL
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
find "$root" -exec touch -h -d "@$stamp" {} +

deb=$out/kelofs_${version}_$arch.deb
SOURCE_DATE_EPOCH=$stamp dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
