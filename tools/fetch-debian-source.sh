#!/bin/sh
# Unpacks a Debian source package into a folder for the Windows build, which
# compiles it with MinGW-w64: fetch-debian-source.sh PACKAGE DEST FILE, FILE
# being a path inside the package that proves it is there. Does nothing when
# DEST/FILE exists already. Without a deb-src entry in the APT sources, one
# for the release's main suite is added first, mirroring the URI of the
# existing deb entry.
set -eu
package=$1
dest=$2
marker=$3
[ -f "$dest/$marker" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "$package source missing in $dest. As root, run: $0 $*" >&2
  exit 1
fi

has_deb_src() {
  grep -qsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list ||
    grep -qsE '^[[:space:]]*Types:.*deb-src' /etc/apt/sources.list.d/*.sources
}

if ! has_deb_src; then
  # The URI of the first deb entry, in either source-list format.
  uri=$(sed -n 's/^[[:space:]]*URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' \
          /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
  if [ -z "$uri" ]; then
    uri=$(sed -n 's/^[[:space:]]*deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]*\).*/\2/p' \
            /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | head -n 1)
  fi
  uri=${uri:-http://deb.debian.org/debian}
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  echo "Adding deb-src entry: $uri $suite main"
  cat > /etc/apt/sources.list.d/kelofs-deb-src.sources <<SOURCES
Types: deb-src
URIs: $uri
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  apt-get update -q
fi

work=$(mktemp -d)
# apt-get source downloads as the unprivileged _apt user where it can.
chown _apt "$work" 2>/dev/null || chmod 777 "$work"
trap 'rm -rf "$work"' EXIT INT TERM
(cd "$work" && apt-get source -q "$package") || {
  # The source indexes may be stale or not yet fetched.
  apt-get update -q
  (cd "$work" && apt-get source -q "$package")
}
# The unpacked tree is the one folder apt-get source made.
unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
[ -n "$unpacked" ] && [ -f "$unpacked/$marker" ] ||
  { echo "$package source package has no $marker" >&2; exit 1; }
rm -rf "$dest"
mkdir -p "$(dirname "$dest")"
cp -R "$unpacked" "$dest"
echo "$package source in $dest"
