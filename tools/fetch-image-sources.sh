#!/bin/sh
# Unpacks the source packages of the picture libraries (libpng with zlib,
# libsquish) into /usr/src for the Windows build, which compiles them with
# MinGW-w64 (codec/CMakeLists.txt).
set -eu
here=$(dirname "$0")
"$here/fetch-debian-source.sh" zlib "${ZLIB_SOURCE_DIR:-/usr/src/zlib}" inflate.c
"$here/fetch-debian-source.sh" libpng1.6 "${LIBPNG_SOURCE_DIR:-/usr/src/libpng}" pngread.c
"$here/fetch-debian-source.sh" libsquish "${LIBSQUISH_SOURCE_DIR:-/usr/src/libsquish}" squish.cpp
