#!/bin/sh
# Unpacks Debian's pugixml source package into /usr/src/pugixml for the
# Windows build, which compiles src/pugixml.cpp with MinGW-w64.
set -eu
exec "$(dirname "$0")/fetch-debian-source.sh" pugixml "${PUGIXML_SOURCE_DIR:-/usr/src/pugixml}" \
  src/pugixml.cpp
