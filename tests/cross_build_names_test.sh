#!/bin/sh
# One game folder switched by the Linux build and by the Windows build under
# Wine, with a skin whose name is not ASCII ("été"):
#   cross_build_names_test.sh LINUX-PROGRAM WINE WINDOWS-PROGRAM
# The Linux build records the name in UTF-8, which the Windows build reads
# as UTF-8; the Windows build records it in its code page (1252 here),
# whose bytes the Linux build takes as they are, as it takes every name.
set -eu
native=$1 wine=$2 windows=$(realpath "$3")
[ -x "$native" ] || { echo "no Linux build at '$native'"; exit 77; }
temp=$(mktemp -d)
trap 'rm -rf "$temp"' EXIT
game=$temp/game
mkdir -p "$game/Lgr"
ete=$(printf '\303\251t\303\251')
ete1252=$(printf '\351t\351')
printf 'stock skin' >"$game/Lgr/default.lgr"
printf 'ete skin' >"$game/Lgr/$ete.lgr"
printf 'night skin' >"$game/Lgr/night.lgr"
printf 'default.xlgr\r\n' >"$game/Lgr/ActLgr.xdt"

failures=0
# run NAME PROGRAM... : runs the program in the game folder; nothing printed.
run() {
  what=$1
  shift
  out=$(cd "$game" && "$@" 2>&1 </dev/null) || { echo "$what: exit status $?"; failures=$((failures + 1)); }
  [ -z "$out" ] || { echo "$what printed: $out"; failures=$((failures + 1)); }
}
# expect WHAT: the folder's files and contents, one "name=content" a line.
expect() {
  what=$1
  actual=$(cd "$game" && for f in Lgr/* Lgr/.[!.]*; do [ -f "$f" ] && printf '%s=%s\n' "$f" "$(od -An -tx1 "$f" | tr -d " \n")"; done; true)
  if [ "$actual" != "$expected" ]; then
    echo "$what: the folder is"
    echo "$actual"
    echo "where it should be"
    echo "$expected"
    failures=$((failures + 1))
  fi
}
# The same listing built from "name" "content" pairs, each content a printf
# format.
listing() {
  dir=$(mktemp -d)
  while [ $# -gt 0 ]; do printf "$2" >"$dir/$1"; shift 2; done
  (cd "$dir" && for f in * .[!.]*; do [ -f "$f" ] && printf 'Lgr/%s=%s\n' "$f" "$(od -An -tx1 "$f" | tr -d " \n")"; done; true)
  rm -rf "$dir"
}

run "Linux build, été" "$native" "$ete"
expected=$(listing ActLgr.xdt "$ete.lgr\r\n" default.lgr "ete skin" default.xlgr "stock skin" night.lgr "night skin")
expect "the Linux build recorded été in UTF-8"

run "Windows build, night" "$wine" "$windows" night
expected=$(listing ActLgr.xdt 'night.lgr\r\n' "$ete.lgr" "ete skin" default.lgr "night skin" default.xlgr "stock skin")
expect "the Windows build read the UTF-8 record and gave été its own name back"

run "Windows build, été" "$wine" "$windows" "$ete"
expected=$(listing ActLgr.xdt "$ete1252.lgr\r\n" default.lgr "ete skin" default.xlgr "stock skin" night.lgr "night skin")
expect "the Windows build recorded été in code page 1252"

run "Linux build, night" "$native" night
expected=$(listing ActLgr.xdt 'night.lgr\r\n' "$ete1252.lgr" "ete skin" default.lgr "night skin" default.xlgr "stock skin")
expect "the Linux build parked été under the record's own bytes"

[ "$failures" -eq 0 ] && echo "both ways: no skin lost"
exit "$((failures != 0))"
