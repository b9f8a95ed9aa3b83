#!/bin/sh
# Checks that a Linux program needs no shared library but the C library
# (libc, libm and the dynamic loader), and prints the oldest C library
# version it runs on: the newest GLIBC_x.y among its versioned symbols.
#   tools/check-portable.sh PROGRAM
set -eu
program=$1
[ -f "$program" ] || { echo "No program $program" >&2; exit 1; }

needed=$(readelf --dynamic --wide "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
bad=""
for library in $needed; do
  case "$library" in
    libc.so.6 | libm.so.6 | ld-linux-x86-64.so.2) ;;
    *) bad="$bad $library" ;;
  esac
done
if [ -n "$bad" ]; then
  echo "$program needs shared libraries besides the C library:$bad" >&2
  exit 1
fi
# A program that needs no libc at all was not linked as expected either.
case " $(echo $needed) " in
  *" libc.so.6 "*) ;;
  *) echo "$program does not link the C library dynamically" >&2; exit 1 ;;
esac

glibc=$(readelf --version-info --wide "$program" |
  sed -n 's/.*Name: GLIBC_\([0-9][0-9.]*\).*/\1/p' | sort -t . -k 1,1n -k 2,2n -k 3,3n | tail -n 1)
[ -n "$glibc" ] || { echo "$program has no versioned C library symbols" >&2; exit 1; }
echo "$glibc"
