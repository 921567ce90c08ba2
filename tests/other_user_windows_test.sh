#!/bin/sh
# A record that another Linux user could have written, met by the Windows
# build under Wine, whose drive Z: is the whole Linux file system: a name in
# it with a folder part parks the outgoing skin as "unknown.lgr" rather than
# moving it out of the skin folder. Needs root, to give files away.
#   other_user_windows_test.sh WINE WINDOWS-PROGRAM
set -eu
wine=$1 windows=$(realpath "$2")
[ "$(id -u)" -eq 0 ] || { echo "needs root to give the record or the skin folder to another user"; exit 77; }
nobody=65534
failures=0
fail() {
  echo "$1"
  failures=$((failures + 1))
}

# check WHAT RECORD-OWNER SKIN-FOLDER-OWNER MOVED: a switch to "rain" with
# the record naming ../../outside/parked.lgr; MOVED is yes when the outgoing
# skin goes there.
check() {
  what=$1 record_owner=$2 folder_owner=$3 moved=$4
  temp=$(mktemp -d)
  chmod 755 "$temp"
  game=$temp/game
  mkdir -p "$game/Lgr" "$temp/outside"
  chmod 777 "$temp/outside"
  printf 'night skin' >"$game/Lgr/default.lgr"
  printf 'stock skin' >"$game/Lgr/default.xlgr"
  printf 'rain skin' >"$game/Lgr/rain.lgr"
  printf '../../outside/parked.lgr\r\n' >"$game/Lgr/ActLgr.xdt"
  chown "$record_owner:$record_owner" "$game/Lgr/ActLgr.xdt"
  chown "$folder_owner:$folder_owner" "$game/Lgr"
  out=$(cd "$game" && "$wine" "$windows" rain 2>&1 </dev/null) || fail "$what: exit status $?"
  [ -z "$out" ] || fail "$what printed: $out"
  [ "$(cat "$game/Lgr/default.lgr")" = "rain skin" ] || fail "$what: rain is not in use"
  if [ "$moved" = yes ]; then
    parked=$temp/outside/parked.lgr
    [ ! -e "$game/Lgr/unknown.lgr" ] || fail "$what: parked as unknown.lgr"
  else
    parked=$game/Lgr/unknown.lgr
    [ ! -e "$temp/outside/parked.lgr" ] || fail "$what: moved out of the skin folder"
  fi
  [ "$(cat "$parked" 2>/dev/null)" = "night skin" ] || fail "$what: night is not at $parked"
  rm -rf "$temp"
}

check "a record of another user's" "$nobody" 0 no
check "the runner's record in a skin folder of another user's" 0 "$nobody" no
check "the runner's record in the runner's skin folder" 0 0 yes

[ "$failures" -eq 0 ] && echo "no record of another user's moved a skin out of the skin folder"
exit "$((failures != 0))"
