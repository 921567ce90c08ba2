#!/bin/sh
# The skin switch as a player would script it instead of using ruxo-skins:
# the same rules, over `mv -n`. Run it from the game's folder with the skin's
# name as its argument:  sh peer-switch.sh night
#
# It is the benchmark's peer, not a replacement: `mv -n` reports no refusal,
# so nothing is undone when a rename is refused, and the record is not
# flushed to disk before it replaces the old one.
set -u

fail() {
  echo "peer-switch: There was a problem changing the LRGs!" >&2
  cd "$start" || exit 1
  exit 0
}

start=$PWD
cd Lgr || fail

chosen=${1-}
case $chosen in
  *.*) ;;
  *) chosen=$chosen.lgr ;;
esac
exists() { [ -n "$1" ] && [ -e "$1" ] && [ ! -d "$1" ]; }
exists "$chosen" || chosen=default.xlgr
[ "$chosen" = default.lgr ] && chosen=default.xlgr

# The record's name ends at its first carriage return or Ctrl-Z.
[ -r ActLgr.xdt ] || fail
active=
IFS= read -r active <ActLgr.xdt || :
ends=$(printf '\r\032')
active=${active%%"${ends%?}"*}
active=${active%%"${ends#?}"*}
[ "$active" = default.lgr ] && active=default.xlgr
exists "$active" && active=unknown.lgr

mv -n default.lgr "$active"
mv -n "$chosen" default.lgr

temporary=.ActLgr.xdt.$$
printf '%s\r\n' "$chosen" >"$temporary" && mv -f "$temporary" ActLgr.xdt || {
  rm -f "$temporary"
  fail
}
cd "$start" || exit 1
