#!/bin/sh
# The Linux build and the Windows build under Wine on one game folder at
# once: both take the same lock, a write lock on the record, so they take
# turns and misname no skin.
#   cross_build_lock_test.sh LINUX-PROGRAM CRASH-POINTS-LIBRARY WINE WINDOWS-PROGRAM LOCK-HOLDER
# LOCK-HOLDER is the Windows unit tests' program, which holds the lock of the
# folder RUXO_HOLD_LOCK_IN until it is ended (skin_folder_lock_windows_test).
# Without the crash-points library the Linux run held at a call is left out.
set -eu
# Named as a test of GoogleTest's, so that tools/test files the figures below
# under it.
echo "[ RUN      ] WindowsAndLinuxBuildsTakeTurns"
native=$1 crash_points=$2 wine=$3 windows=$(realpath "$4") holder=$(realpath "$5")
[ -x "$native" ] || { echo "no Linux build at '$native'"; exit 77; }
temp=$(mktemp -d)
# Wine from Debian 13 on writes "error: XDG_RUNTIME_DIR is invalid or not
# set" among the Windows run's lines where a login has none (a chroot, CI):
# a folder of its own, as a login gives, keeps its output the program's.
mkdir -m 0700 "$temp/runtime"
XDG_RUNTIME_DIR=$temp/runtime
export XDG_RUNTIME_DIR
pids=
# shellcheck disable=SC2154 # pid is the trap's own loop variable
trap 'for pid in $pids; do kill -KILL "$pid" 2>/dev/null || true; done; rm -rf "$temp"' EXIT
game=$temp/game
failures=0
fail() {
  echo "$*"
  failures=$((failures + 1))
}

# Every skin holds its own name, so that a skin under another name shows.
fresh_game() {
  rm -rf "$game"
  mkdir -p "$game/Lgr"
  printf 'default.xlgr' >"$game/Lgr/default.lgr"
  for skin in night rain snow; do printf '%s.lgr' "$skin" >"$game/Lgr/$skin.lgr"; done
  printf 'default.xlgr\r\n' >"$game/Lgr/ActLgr.xdt"
}
listing() { (cd "$game/Lgr" && for f in * .[!.]*; do [ -f "$f" ] && printf '%s=%s\n' "$f" "$(cat "$f")"; done; true); }
# The folder as runs one after another leave it: the record one whole line
# naming the skin under "default.lgr", every other skin under its own name,
# nothing parked as "unknown.lgr", none of the program's own files left.
check_names() {
  what=$1
  record=$(cat "$game/Lgr/ActLgr.xdt" 2>/dev/null || echo "<no record>")
  name=${record%"$(printf '\r')"}
  [ "$record" = "$name$(printf '\r')" ] || fail "$what: the record is not one whole line: $record"
  [ "$(cat "$game/Lgr/default.lgr" 2>/dev/null)" = "$name" ] || fail "$what: default.lgr is not the recorded $name"
  [ ! -e "$game/Lgr/$name" ] || fail "$what: the recorded $name lies under its own name too"
  count=0
  for f in "$game"/Lgr/* "$game"/Lgr/.[!.]*; do
    [ -e "$f" ] || continue
    leaf=${f##*/}
    case $leaf in
    ActLgr.xdt | default.lgr) ;;
    *) [ "$(cat "$f")" = "$leaf" ] || fail "$what: $leaf holds $(cat "$f")" ;;
    esac
    count=$((count + 1))
  done
  [ "$count" -eq 5 ] || fail "$what: $count files where there are 4 skins and the record: $(listing | tr '\n' ' ')"
}
linux_run() { (cd "$game" && "$native" "$@" </dev/null 2>&1); }
# The Windows build writes its lines with CR LF.
windows_run() {
  printed=$(cd "$game" && "$wine" "$windows" "$@" </dev/null 2>&1) || return
  printf '%s\n' "$printed" | tr -d '\r'
}
cause_of() { printf '%s\n' "$1" | sed -n 2p; }

lock_cause='ruxo-skins: Lgr/ActLgr.xdt: cannot lock the record: '
notice='ruxo-skins: There was a problem changing the LRGs!'

# 1. A Linux run stopped while it holds the lock, right before its first
# rename: a Windows run waits for it, gives up with the notice, and changes
# nothing; the Linux run, let go, switches.
if [ -f "$crash_points" ]; then
  fresh_game
  (cd "$game" && CRASH_TRACE="$temp/trace" LD_PRELOAD="$crash_points" "$native" night </dev/null)
  first_rename=$(awk -F '\t' '$2 ~ /^rename/ { print $1; exit }' "$temp/trace")
  fresh_game
  (cd "$game" && CRASH_POINT="before:$first_rename" CRASH_SIGNAL=STOP LD_PRELOAD="$crash_points" exec "$native" night </dev/null) &
  held=$!
  pids="$pids $held"
  tries=0
  until [ "$(awk '{ print $3 }' "/proc/$held/stat" 2>/dev/null)" = T ] || [ $tries -ge 500 ]; do
    sleep 0.01
    tries=$((tries + 1))
  done
  before=$(listing)
  out=$(windows_run rain) || fail "Windows run beside a held Linux run: exit status $?"
  [ "$(printf '%s\n' "$out" | sed -n 1p)" = "$notice" ] || fail "Windows run beside a held Linux run printed: $out"
  case $(cause_of "$out") in "$lock_cause"*" has held a lock on it for 5 seconds") ;; *) fail "its cause: $out" ;; esac
  [ "$(listing)" = "$before" ] || fail "the Windows run changed the folder while the Linux run held it: $(listing)"
  kill -CONT "$held"
  wait "$held" || fail "the held Linux run: exit status $?"
  [ "$(cat "$game/Lgr/ActLgr.xdt")" = "$(printf 'night.lgr\r')" ] || fail "the held Linux run did not switch"
  check_names "after the held Linux run"
else
  echo "no crash-points library at '$crash_points': the held Linux run is left out"
fi

# 2. A Windows program holding the lock and ended by force: the Linux run
# waits for it and gives up while it lives, and switches once it is gone.
fresh_game
before=$(listing)
RUXO_HOLD_LOCK_IN="Z:$game/Lgr" RUXO_HOLD_LOCK_MARK="Z:$temp/held" "$wine" "$holder" </dev/null >/dev/null 2>&1 &
holding=$!
pids="$pids $holding"
tries=0
until [ -s "$temp/held" ] || [ $tries -ge 3000 ]; do
  sleep 0.01
  tries=$((tries + 1))
done
[ "$(cat "$temp/held" 2>/dev/null)" = held ] || fail "the Windows program did not get the lock"
out=$(linux_run rain) || fail "Linux run beside a Windows lock: exit status $?"
[ "$(printf '%s\n' "$out" | sed -n 1p)" = "$notice" ] || fail "Linux run beside a Windows lock printed: $out"
case $(cause_of "$out") in "$lock_cause"*" has held a lock on it for 5 seconds") ;; *) fail "its cause: $out" ;; esac
[ "$(listing)" = "$before" ] || fail "the Linux run changed the folder while Windows held it: $(listing)"
kill -KILL "$holding"
wait "$holding" 2>/dev/null || true
out=$(linux_run rain) || fail "Linux run after the holder ended: exit status $?"
[ -z "$out" ] || fail "Linux run after the holder ended printed: $out"
check_names "after the Windows holder was ended"

# 3. Both builds at once, round after round: Linux runs one after another for
# as long as two Windows runs take, with choices from a fixed random
# sequence. Each round leaves what runs one after another leave.
seed=12345
next_choice() {
  seed=$(((seed * 1103515245 + 12345) % 2147483648))
  set -- night rain snow default gone
  shift $((seed / 65536 % 5))
  choice=$1
}
fresh_game
rounds=12 linux_runs=0 windows_runs=0
round=0
while [ $round -lt $rounds ]; do
  round=$((round + 1))
  : >"$temp/stop"
  : >"$temp/linux-out"
  next_choice
  linux_seed=$seed
  (
    seed=$linux_seed
    count=0
    while [ -e "$temp/stop" ]; do
      next_choice
      out=$(linux_run "$choice") || echo "Linux run $choice: exit status $?" >>"$temp/linux-out"
      [ -z "$out" ] || echo "Linux run $choice printed: $out" >>"$temp/linux-out"
      count=$((count + 1))
    done
    echo "$count" >"$temp/linux-count"
  ) &
  looping=$!
  pids="$pids $looping"
  for _ in 1 2; do
    next_choice
    out=$(windows_run "$choice") || fail "round $round, Windows run $choice: exit status $?"
    [ -z "$out" ] || fail "round $round, Windows run $choice printed: $out"
    windows_runs=$((windows_runs + 1))
  done
  rm -f "$temp/stop"
  wait "$looping"
  linux_runs=$((linux_runs + $(cat "$temp/linux-count")))
  if [ -s "$temp/linux-out" ]; then fail "round $round: $(cat "$temp/linux-out")"; fi
  check_names "round $round"
done

echo "figures: $rounds rounds of both builds at once on one folder: $linux_runs Linux runs, $windows_runs Windows runs, each round as runs one after another"
[ "$failures" -eq 0 ] && echo "both builds took turns: no skin misnamed"
exit "$((failures != 0))"
