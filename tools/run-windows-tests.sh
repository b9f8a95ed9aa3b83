#!/bin/sh
# Runs the Windows build's tests under Wine with a private prefix and one
# persistent wineserver (each program start then costs milliseconds, not
# seconds): the unit tests, then the end-to-end suite against kelofs.exe
# (PYTEST_ADDOPTS passes options to it); pictures the tests take land in
# BUILD_DIR/artifacts. The server is stopped however the tests end.
set -eu
build_dir=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
shift
export WINEPREFIX="$build_dir/wineprefix"
export WINEDEBUG=-all
# Wine turns command lines and file names into Unicode by the locale's
# character set; UTF-8 makes every name of the tests reach the program.
export LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Creating Wine prefix $WINEPREFIX"
  "$wine" wineboot -i >/dev/null 2>&1 </dev/null
  wineserver -w
fi
wineserver -p >/dev/null 2>&1 &
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT INT TERM
# Start Wine's own background processes now, with their output going
# nowhere: started by the first test instead, they would inherit its pipes
# and the test runner would wait for them for ever.
"$wine" wineboot >/dev/null 2>&1 </dev/null
# Under load Wine now and then fails to start a program at all (the test
# "fails" in milliseconds with no output); such a test is run once more.
ctest --test-dir "$build_dir" --output-on-failure -j 2 --timeout 600 --repeat until-pass:2 "$@"
cd "$source_dir"
KELOFS_ARTIFACTS="$build_dir/artifacts" KELOFS_BROWSER=required KELOFS_EXE="$build_dir/driver/kelofs.exe" KELOFS_EXE_PREFIX="$wine" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -m pytest -q tests/e2e
