#!/bin/sh
# The demo behind "make demo": makes a sample game file system in build/demo/
# with kelofs itself, runs demo/sample_mod.txt on it, lists the result and
# checks a few outcomes. Runs from build/demo/, where every run leaves its
# kelofs0.log; each log is kept as logs/<step>.log.
#   tools/run-demo.sh KELOFS_EXECUTABLE
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
demo=$top/build/demo

rm -rf "$demo"
mkdir -p "$demo/logs" "$demo/check"
cd "$demo"

say() { printf '%s\n' "$*"; }

# Shows a log from the command-line summary on (the configuration's own
# messages before it are the same in every run). A run of more than three
# lines that begin alike ("  Adding: ..."), or of such pairs of lines, shows
# its first two lines and a count of the rest.
show_log() {
  tr -d '\r' <"$1" | awk -v name="$1" '
    function key(text) { match(text, /^ *\(?[A-Za-z]*/); return substr(text, 1, RLENGTH) }
    function flush(  i, indent) {
      if (run > 3) {
        match(held[1], /^ */)
        indent = substr(held[1], 1, RLENGTH)
        print "  | " held[1]
        print "  | " held[2]
        print "  | " indent "... " (run - 2) " more lines like these (build/demo/" name ")"
      } else {
        for (i = 1; i <= run; i++) print "  | " held[i]
      }
      run = 0
    }
    /^     \([0-9]+: \[/ { on = 1 }
    !on { next }
    {
      k = key($0)
      for (;;) {
        if (run == 0) { run = 1; held[1] = $0; key1 = k; break }
        if (run == 1) { run = 2; held[2] = $0; key2 = k; break }
        if (k == (run % 2 == 0 ? key1 : key2)) { if (++run <= 3) held[run] = $0; break }
        if (run == 2) {  # the pair did not repeat: the second line may start a run
          print "  | " held[1]
          run = 1; held[1] = held[2]; key1 = key2
          continue
        }
        flush()
      }
    }
    END { flush() }'
}

# run STEP ARGUMENTS...: one kelofs run, its log kept as logs/STEP.log.
run() {
  step=$1
  shift
  say "  \$ kelofs $*"
  status=0
  "$exe" "$@" 2>"logs/$step.err" || status=$?
  [ -f kelofs0.log ] && mv kelofs0.log "logs/$step.log"
  if [ -s "logs/$step.err" ]; then sed 's/^/  ! /' "logs/$step.err"; fi
  if [ "$status" -ne 0 ]; then
    say "  kelofs ended with exit code $status"
    if grep -q "No file-system engine" "logs/$step.err"; then
      say "  This build of kelofs has no file-system engine yet: the demo stops here."
    fi
    return 1
  fi
}

failures=0
check() {
  if [ "$2" = "$3" ]; then
    say "  ok: $1 ($3)"
  else
    say "  UNEXPECTED: $1: expected $2, found $3"
    failures=$((failures + 1))
  fi
}

say "== KeloFS demo in build/demo/ =="
say ""
say "[1/6] Sample content (demo/make_content.py): models, texts and FSH images"
/usr/bin/python3 -B "$top/demo/make_content.py" content
say "  content/base: $(ls content/base | wc -l) files for the game," \
  "content/stadium: $(ls content/stadium | wc -l) for a separate archive," \
  "content/mod: $(find content/mod -type f | wc -l) for the mod"
say "  kit_01 of the game carries the hash $(/usr/bin/python3 -B "$top/demo/make_content.py" \
  --hash 'content/base/data[slash]kits[slash]kit_01.fsh' | head -n 1);" \
  "the mod's new kit_01 carries $(/usr/bin/python3 -B "$top/demo/make_content.py" \
  --hash content/mod/kit_01.fsh | head -n 1)"
say ""

say "[2/6] A new game file system from the base content, every file compressed"
say "  (-fshhashing=off keeps the images' own hashes; the default would renew them)"
run 1-createfs -createfs game 'content/base/*' -fshhashing=off || exit 1
show_log logs/1-createfs.log
say "  game/ now holds: $(cd game && ls | tr '\n' ' ')"
say ""

say "[3/6] A separate archive, stadium.big, from three files"
run 2-createbig -createbig stadium.big 'content/stadium/*' || exit 1
show_log logs/2-createbig.log
say ""

say "[4/6] The sample mod script demo/sample_mod.txt; its lines without comments:"
grep -v '^;' "$top/demo/sample_mod.txt" | sed 's/^/  > /'
run 3-mod "$top/demo/sample_mod.txt" || exit 1
show_log logs/3-mod.log
say ""

say "[5/6] The result, listed with -l into listing.txt (archive ; name ; size ;" \
  "FAT size ; stored ; FAT ; keys); the lines of the files the mod touched:"
run 4-list -l game listing.txt || exit 1
grep -E 'kit_01|player_001|chant_0[123]\.|chant_new|chant_99|old_notes' listing.txt | sed 's/^/  /'
run 5-list-extras -l extras.big || exit 1
say "  extras.big holds:"
tr -d '\r' <logs/5-list-extras.log | grep -E '; [0-9]+$' | sed 's/^/    /'
say ""

say "[6/6] Checks"
run 6-extract -e game data/kits/kit_01.fsh check/kit_01.fsh || exit 1
check "files in zdata_01.big, the first archive" 501 "$(grep -c '^01 ; ' listing.txt)"
check "files in the file system (629 + 2 added - 1 deleted)" 630 \
  "$(grep -c '^[0-9][0-9] ; ' listing.txt)"
check "new kit_01 took over the old hash" 0x4b1f0001 \
  "$(/usr/bin/python3 -B "$top/demo/make_content.py" --hash check/kit_01.fsh | head -n 1)"
check "data/text/old_notes.txt deleted" 0 "$(grep -c 'old_notes' listing.txt || true)"
check "data/text/chant_new.txt added compressed" "cpr" \
  "$(grep ' data/text/chant_new.txt ' listing.txt | cut -d';' -f5 | tr -d ' ')"
check "out/chant_01.txt extracted" yes "$([ -s out/chant_01.txt ] && echo yes || echo no)"
check "out/lights.txt extracted from stadium.big" yes "$([ -s out/lights.txt ] && echo yes || echo no)"
for step in 1-createfs 2-createbig 3-mod 4-list; do
  check "fatal errors in logs/$step.log" 0 \
    "$(tr -d '\r' <"logs/$step.log" | sed -n 's/^FATAL ERRORS: //p')"
done
say ""
if [ "$failures" -ne 0 ]; then
  say "Demo finished with $failures unexpected results; the logs are in build/demo/logs/."
  exit 1
fi
say "Demo finished. Everything it made is in build/demo/, the logs in build/demo/logs/."
