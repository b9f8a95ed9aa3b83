#!/bin/sh
# Unpacks Debian's pugixml source package into /usr/src/pugixml for the
# Windows build, which compiles src/pugixml.cpp with MinGW-w64. Does nothing
# when the source is there already. Without a deb-src entry in the APT
# sources, one for the release's main suite is added first, mirroring the
# URI of the existing deb entry.
set -eu
dest=${PUGIXML_SOURCE_DIR:-/usr/src/pugixml}
[ -f "$dest/src/pugixml.cpp" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "pugixml source missing in $dest. As root, run: $0" >&2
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
(cd "$work" && apt-get source -q pugixml) || {
  # The source indexes may be stale or not yet fetched.
  apt-get update -q
  (cd "$work" && apt-get source -q pugixml)
}
unpacked=$(find "$work" -mindepth 2 -maxdepth 3 -path '*/src/pugixml.cpp' | head -n 1)
[ -n "$unpacked" ] || { echo "pugixml source package has no src/pugixml.cpp" >&2; exit 1; }
rm -rf "$dest"
mkdir -p "$(dirname "$dest")"
cp -R "$(dirname "$(dirname "$unpacked")")" "$dest"
echo "pugixml source in $dest"
