#!/bin/sh
# The Windows program's prompt and notice under Wine, as a player meets them:
# a real X server (Xvfb) with a window manager (openbox), real key presses
# (xdotool) and a real close. Each case runs the program on a fresh game
# folder and compares the folder afterwards with the one expected.
#   dialogs_windows_test.sh WINE PROGRAM PROMPT_STATE
# PROMPT_STATE is the tests' program that prints what the prompt's window
# shows (prompt_state_windows.cpp). The Wine settings (WINEPREFIX, ...) come from the test's environment.
#
# Keys go to the focused window (plain `xdotool key`): with --window, Wine
# never sees the keys released again. Every wait is bounded.
set -u
wine=$1 program=$2 prompt_state=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/ruxo-dialogs-XXXXXX")
daemons=""
failures=0
cleanup() {
  [ -s "$work/pid" ] && kill "$(cat "$work/pid")" 2>/dev/null
  for pid in $daemons; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 2' INT TERM

# wait_for SECONDS COMMAND...: true once COMMAND succeeds, false when the
# time is up.
wait_for() {
  tries=$(($1 * 10))
  shift
  while [ "$tries" -gt 0 ]; do
    "$@" && return 0
    sleep 0.1
    tries=$((tries - 1))
  done
  return 1
}

fail() {
  echo "FAIL [$case]: $*" >&2
  failures=$((failures + 1))
}

# --- the desktop ------------------------------------------------------------

# Xvfb picks a free display and writes its number to descriptor 3 once it
# accepts connections.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
daemons="$daemons $!"
if ! wait_for 30 test -s "$work/display"; then
  cat "$work/xvfb.log" >&2
  echo "Xvfb did not start" >&2
  exit 1
fi
DISPLAY=:$(cat "$work/display")
export DISPLAY
unset WAYLAND_DISPLAY
# Openbox owns the screen before it takes windows; one mapped in between
# would never be shown. The --startup command runs once it takes them.
openbox --sm-disable --startup "touch '$work/openbox-started'" >"$work/openbox.log" 2>&1 &
daemons="$daemons $!"
if ! wait_for 30 test -e "$work/openbox-started"; then
  cat "$work/openbox.log" >&2
  echo "openbox did not start" >&2
  exit 1
fi

# The pointer stays in a corner: over an open list, Wine's list highlights
# the row under it.
xdotool mousemove 0 0

# --- game folders -----------------------------------------------------------

# make_game FOLDER STATE [RECORD]: the stock game ("stock") or the game with
# the night skin in use ("night"); RECORD replaces the record's content, and
# "none" leaves the record out.
make_game() {
  mkdir -p "$1/Lgr"
  printf 'night skin' >"$1/Lgr/night.lgr"
  printf 'rain skin' >"$1/Lgr/rain.lgr"
  case $2 in
  stock)
    printf 'stock skin' >"$1/Lgr/default.lgr"
    printf 'default.xlgr\r\n' >"$1/Lgr/ActLgr.xdt"
    ;;
  night)
    mv "$1/Lgr/night.lgr" "$1/Lgr/default.lgr"
    printf 'stock skin' >"$1/Lgr/default.xlgr"
    printf 'night.lgr\r\n' >"$1/Lgr/ActLgr.xdt"
    ;;
  esac
  case ${3-} in
  "") ;;
  none) rm "$1/Lgr/ActLgr.xdt" ;;
  *) printf '%s\r\n' "$3" >"$1/Lgr/ActLgr.xdt" ;;
  esac
}

# Every file below FOLDER with its content, one line each, CR and LF shown.
snapshot() {
  (cd "$1" && find . -type f | LC_ALL=C sort | while IFS= read -r file; do
    printf '%s: %s\n' "$file" "$(od -An -c "$file" | tr -s ' \n' ' ')"
  done)
}

expect_same_folders() {
  snapshot "$1" >"$work/actual"
  snapshot "$2" >"$work/expected"
  if ! cmp -s "$work/actual" "$work/expected"; then
    fail "the game folder is not as expected"
    diff "$work/expected" "$work/actual" >&2
  fi
}

# --- the program ------------------------------------------------------------

# start GAME ARGUMENT...: runs the program in GAME in the background.
start() {
  rm -f "$work/pid" "$work/status"
  (
    cd "$1" || exit
    shift
    "$wine" "$program" "$@" >"$work/output" 2>"$work/errors" &
    echo $! >"$work/pid"
    wait $!
    echo $? >"$work/status"
  ) &
  starter=$!
  wait_for 10 test -s "$work/pid"
}

# finish: waits for the program to end; sets `status`, or kills it.
finish() {
  if ! wait_for 30 test -s "$work/status"; then
    fail "the program did not end"
    kill "$(cat "$work/pid")" 2>/dev/null
    wait_for 10 test -s "$work/status" || kill -9 "$(cat "$work/pid")" 2>/dev/null
  fi
  wait "$starter"
  status=$(cat "$work/status" 2>/dev/null || echo none)
  rm -f "$work/pid"
}

# window TITLE: waits for a window of that title to be shown and to have the
# focus; sets `window_id`.
#
# Openbox names a Wine window active as soon as it offers it the focus
# (WM_TAKE_FOCUS); the X input focus moves only once Wine has handled the
# offer in the window's event loop, made the window its foreground and called
# XSetInputFocus. Under load that takes up to seconds, and a key pressed in
# between goes to the window that had the focus before. So the wait is for
# the input focus itself. Now and then, under load, Wine leaves a message box
# shown right after another one named active but never takes the input focus
# (it stays on openbox's own window); then the window manager is asked to
# activate it once more, as a player's click would.
window() {
  if ! wait_for 30 sh -c "xdotool search --onlyvisible --name '^$1\$' >'$work/found' 2>/dev/null"; then
    fail "no window \"$1\" appeared"
    return 1
  fi
  window_id=$(head -n 1 "$work/found")
  focused="[ \"\$(xdotool getactivewindow 2>/dev/null)\" = $window_id ] &&
    [ \"\$(xdotool getwindowfocus 2>/dev/null)\" = $window_id ]"
  wait_for 10 sh -c "$focused" && return 0
  echo "[$case]: \"$1\" had no input focus after 10 s (active: $(xdotool getactivewindow 2>&1)," \
    "input focus: $(xdotool getwindowfocus 2>&1)); activating it again"
  xdotool windowactivate "$window_id" 2>/dev/null
  if ! wait_for 20 sh -c "$focused"; then
    fail "the window \"$1\" did not get the focus (active: $(xdotool getactivewindow 2>&1)," \
      "input focus: $(xdotool getwindowfocus 2>&1))"
    return 1
  fi
}

# closed: waits until the window that `window` found is gone.
closed() {
  wait_for 30 sh -c "! xdotool search --onlyvisible --name . 2>/dev/null | grep -qx $window_id" ||
    fail "the window $window_id stayed"
}

expect_quiet_end() {
  finish
  [ "$status" = 0 ] || fail "exit status $status, not 0"
  [ -s "$work/errors" ] && fail "it wrote: $(cat "$work/errors")"
  [ -s "$work/output" ] && fail "it wrote: $(cat "$work/output")"
}

# expect_cause_end CAUSE: as expect_quiet_end, but for a failed switch: its
# one line on standard error, the cause, which ends with the system's words.
expect_cause_end() {
  finish
  [ "$status" = 0 ] || fail "exit status $status, not 0"
  [ "$(wc -l <"$work/errors")" = 1 ] && grep -q "^ruxo-skins: $1: ." "$work/errors" ||
    fail "the cause line is not \"ruxo-skins: $1: ...\": $(cat "$work/errors")"
  [ -s "$work/output" ] && fail "it wrote: $(cat "$work/output")"
}

# The windows the window manager manages, as they come and go.
watch_windows() {
  xprop -root -spy _NET_CLIENT_LIST >"$work/clients" 2>&1 &
  watcher=$!
  wait_for 10 test -s "$work/clients"
}

windows_seen() {
  kill "$watcher" 2>/dev/null
  wait "$watcher" 2>/dev/null
  grep -o '0x[0-9a-f]*' "$work/clients" | sort -u | wc -l
}

# prompt_case NAME BEFORE EXPECTED KEY...: the prompt answered with the KEYs
# pressed in turn; a last key "close" closes the window through the window
# manager instead.
prompt_case() {
  case=$1 before=$2 expected=$3
  shift 3
  game="$work/game"
  rm -rf "$game"
  cp -R "$before" "$game"
  start "$game" || { fail "the program did not start"; return; }
  if window "Ruxo skins change"; then
    keys=""
    for key in "$@"; do
      [ "$key" = close ] || keys="$keys $key"
    done
    # shellcheck disable=SC2086
    [ -n "$keys" ] && xdotool key --delay 20 $keys
    [ "$key" = close ] && wmctrl -c "Ruxo skins change"
  fi
  expect_quiet_end
  expect_same_folders "$game" "$expected"
}

stock="$work/stock" night="$work/night"
make_game "$stock" stock
make_game "$night" night

# The stock game with 1,500 skins more, "skin1" to "skin1500": more than the
# list shows at a time. With "switched", the game after a switch to
# "skin1400", which the list shows only once narrowed.
make_many() {
  make_game "$1" stock
  for i in $(seq 1500); do printf 'skin %s' "$i" >"$1/Lgr/skin$i.lgr"; done
  case ${2-} in
  switched)
    mv "$1/Lgr/default.lgr" "$1/Lgr/default.xlgr"
    mv "$1/Lgr/skin1400.lgr" "$1/Lgr/default.lgr"
    printf 'skin1400.lgr\r\n' >"$1/Lgr/ActLgr.xdt"
    ;;
  esac
}
many="$work/many"
make_many "$many"
make_many "$many-1400" switched

# The name typed, then Enter: the same as the argument "night".
prompt_case "a typed name and Enter" "$stock" "$night" n i g h t Return

# Alt with a button's underlined letter presses it; Alt with any other
# letter types nothing ("nightx" would find no skin and bring the stock skin
# back).
prompt_case "Alt+O after Alt+X" "$stock" "$night" n i g h t alt+x alt+o

# The drop-down list holds "default", "night" and "rain": the arrow keys put
# a listed name in the field, and OK switches to it. What is typed is never
# completed to a listed name.
prompt_case "Down chooses the next listed skin" "$stock" "$night" Down Return
prompt_case "Down twice, then Up" "$stock" "$night" Down Down Up Return
prompt_case "a name from the dropped list" "$stock" "$night" alt+Down Down Return Return
prompt_case "a typed prefix of a listed name" "$stock" "$stock" n i g Return
# Type-ahead in the open list highlights "night" for "n"; Enter takes it
# into the field ("n" alone would find no skin), and Enter again accepts it.
prompt_case "type-ahead in the dropped list, then Enter" "$stock" "$night" alt+Down n Return Return

# The list's first line names the skin in use and cannot be picked: the
# arrow keys pass over it, in the field and in the open list.
prompt_case "Up from default passes over the in-use line" "$night" "$stock" Up Return
prompt_case "Up in the open list passes over the in-use line" "$night" "$stock" alt+Down Up Return Return

# Typing narrows the list to the skins whose names hold the text, over every
# skin, not only those shown at first: "skin1400" is past the first 1,000.
prompt_case "a skin past the shown ones, narrowed by typing" "$many" "$many-1400" 1 4 0 0 alt+Down Down Return Return
# Narrowed in the open list: "i" leaves "night" and "rain", and the first
# row below the in-use line is "night", not "default".
prompt_case "typing in the open list narrows it" "$stock" "$night" alt+Down i Down Return Return

# Opening and closing the list leaves "default" selected: typing replaces it.
prompt_case "the list opened and closed, then a name typed" "$stock" "$night" alt+Down alt+Up n i g h t Return
prompt_case "the list opened and closed by Escape, then a name typed" "$stock" "$night" alt+Down Escape n i g h t Return

# Enter at once accepts "default", which brings the stock skin back; so does
# every way of cancelling, whatever was typed. A skin named ".lgr" stands by:
# an empty answer in place of "default" would choose it.
for folder in "$stock" "$night"; do
  cp -R "$folder" "$folder-dot"
  printf 'dot skin' >"$folder-dot/Lgr/.lgr"
done
prompt_case "Enter at once" "$night-dot" "$stock-dot" Return
prompt_case "Escape" "$night-dot" "$stock-dot" r a i n Escape
prompt_case "Alt+F4" "$night-dot" "$stock-dot" r a i n alt+F4
prompt_case "the close box" "$night-dot" "$stock-dot" r a i n close
prompt_case "Alt+C" "$night-dot" "$stock-dot" r a i n alt+c

# A cleared field gives the empty name, which becomes ".lgr".
make_game "$work/dot-before" stock
printf 'dot skin' >"$work/dot-before/Lgr/.lgr"
make_game "$work/dot-after" stock ".lgr"
mv "$work/dot-after/Lgr/default.lgr" "$work/dot-after/Lgr/default.xlgr"
printf 'dot skin' >"$work/dot-after/Lgr/default.lgr"
prompt_case "a cleared field and OK" "$work/dot-before" "$work/dot-after" BackSpace Return

# 300 characters typed, of which the field keeps 255: exactly the name of a
# skin (251 letters and ".lgr"), which only the cut name finds.
long=$(printf 'a%.0s' $(seq 251)).lgr
make_game "$work/long-before" stock
printf 'long skin' >"$work/long-before/Lgr/$long"
make_game "$work/long-after" stock "$long"
mv "$work/long-after/Lgr/default.lgr" "$work/long-after/Lgr/default.xlgr"
printf 'long skin' >"$work/long-after/Lgr/default.lgr"
keys="$(printf 'a %.0s' $(seq 251)) period l g r $(printf 'b %.0s' $(seq 45))"
# shellcheck disable=SC2086
prompt_case "300 characters typed" "$work/long-before" "$work/long-after" $keys Return

# shows_lines LINE...: true when PROMPT_STATE's report on the prompt holds
# each LINE, and no line that begins with the text of a "!TEXT".
shows_lines() {
  "$wine" "$prompt_state" >"$work/state" 2>&1 || return 1
  for line in "$@"; do
    case $line in
    !*)
      while IFS= read -r shown; do
        case $shown in "${line#!}"*) return 1 ;; esac
      done <"$work/state"
      ;;
    *) grep -qxF -- "$line" "$work/state" || return 1 ;;
    esac
  done
}

# list_case NAME GAME END KEYS LINE...: what the prompt's window shows after
# the KEYS (one word, keys apart by blanks; "" for none), as shows_lines
# checks it. Then the prompt is cancelled; END is "quiet", or "notice" for a
# record the switch cannot read.
list_case() {
  case=$1 game="$work/game"
  rm -rf "$game"
  cp -R "$2" "$game"
  end=$3 keys=$4
  shift 4
  start "$game" || { fail "the program did not start"; return; }
  if window "Ruxo skins change"; then
    # shellcheck disable=SC2086
    [ -n "$keys" ] && xdotool key --delay 20 $keys
    # The keys reach the prompt through the X server, the report's question
    # another way: it may come first.
    if ! wait_for 5 shows_lines "$@"; then
      fail "the prompt does not show each of: $*"
      head -n 12 "$work/state" >&2
    fi
    wmctrl -c "Ruxo skins change"
  fi
  if [ "$end" = notice ]; then
    window ruxo-skins && xdotool key Return
    expect_cause_end "Lgr/ActLgr.xdt: cannot read the record"
  else
    expect_quiet_end
  fi
}

no_record="$work/no-record-game" fifo_record="$work/fifo-record-game" escaped="$work/escaped-record-game"
make_game "$no_record" stock none
make_game "$escaped" night "$(printf 'ni\033ght.lgr')"
make_game "$fifo_record" stock none
mkfifo "$fifo_record/Lgr/ActLgr.xdt"

# The in-use line names the record's skin; "default" stays the field's text,
# all selected, and its row the highlighted one. A record that cannot be
# read at once (missing, a FIFO) shows no such line, and the switch says
# after the prompt what is wrong with it.
list_case "the in-use line with a record" "$night" quiet "" \
  "field: default" "selection: 0 7" "highlighted: 1" "open: 0" "row 0: In use: night.lgr" "row 1: default" \
  "row 2: rain" "!row 3:"
# As recorded, escaped as every shown name is: no name moves the cursor.
list_case "the in-use line shows the recorded name escaped" "$escaped" quiet "" \
  "row 0: In use: ni\x1bght.lgr" "row 1: default"
list_case "no in-use line without a record" "$no_record" notice "" \
  "field: default" "highlighted: 0" "row 0: default" "row 1: night" "row 2: rain" "!row 3:"
list_case "no in-use line with a FIFO as the record" "$fifo_record" notice "" \
  "field: default" "highlighted: 0" "row 0: default" "row 2: rain" "!row 3:"
# Of 1,503 skins the list shows 1,000 and says how many it leaves out.
list_case "the list of many skins says what it leaves out" "$many" quiet "" \
  "row 0: In use: default.xlgr" "row 1: default" "row 1000: skin997" \
  "row 1001: … and 503 more: type to narrow" "!row 1002:"
# The typed text is what the field keeps, caret and all; the list narrows to
# the skins that hold it, anywhere in their names.
list_case "typing narrows the list over every skin" "$many" quiet "1 4 0 0" \
  "field: 1400" "selection: 4 4" "highlighted: -1" "row 0: In use: default.xlgr" "row 1: skin1400" "!row 2:"
# Dropping the list would write the first row that the text begins into the
# field, even the in-use line ("In use: ..." for "i"): the text stays.
list_case "the list opened after typing keeps the text" "$stock" quiet "n i alt+Down" \
  "field: ni" "selection: 2 2" "open: 1" "highlighted: 1" "row 0: In use: default.xlgr" "row 1: night" "!row 2:"
list_case "the list opened after typing the in-use line's first letter" "$stock" quiet "i alt+Down" \
  "field: i" "selection: 1 1" "open: 1" "highlighted: -1" "row 1: night" "row 2: rain" "!row 3:"
list_case "the narrowed list opened" "$many" quiet "1 4 0 alt+Down" \
  "field: 140" "selection: 3 3" "open: 1" "row 1: skin140" "row 2: skin1140" "row 3: skin1400" "row 12: skin1409" \
  "!row 13:"

# The prompt shows the program's icon, not Wine's: the window manager gets
# pixels of both of the icon's fill colours (ARGB).
case="the prompt's icon"
rm -rf "$work/game"
cp -R "$stock" "$work/game"
start "$work/game"
if window "Ruxo skins change"; then
  xprop -id "$window_id" -notype -f _NET_WM_ICON 32c _NET_WM_ICON | tr ',' '\n' | tr -d ' ' >"$work/icon"
  for colour in 4281158251 4294155314; do
    grep -qx "$colour" "$work/icon" || fail "the icon has no pixel of colour $colour"
  done
  xdotool key Escape
fi
expect_quiet_end

# No record: the notice, once. Closing it ends the run; a second notice would
# keep the program waiting.
case="the notice after a missing record"
make_game "$work/no-record" stock none
rm -rf "$work/game"
cp -R "$work/no-record" "$work/game"
start "$work/game" night
if window ruxo-skins; then
  # The program's icon in the title bar, as on the prompt.
  xprop -id "$window_id" -notype -f _NET_WM_ICON 32c _NET_WM_ICON | tr ',' '\n' | tr -d ' ' >"$work/icon"
  for colour in 4281158251 4294155314; do
    grep -qx "$colour" "$work/icon" || fail "the notice's icon has no pixel of colour $colour"
  done
  xdotool key Return
fi
expect_cause_end "Lgr/ActLgr.xdt: cannot read the record"
expect_same_folders "$work/game" "$work/no-record"

# A switch by argument that works shows no window at all. The same watch
# sees the prompt when there is one, so it does see windows.
case="no window on a switch by argument"
rm -rf "$work/game"
cp -R "$stock" "$work/game"
watch_windows
start "$work/game" night
expect_quiet_end
seen=$(windows_seen)
[ "$seen" = 0 ] || fail "$seen windows were shown"
expect_same_folders "$work/game" "$night"

case="the watch sees the prompt"
rm -rf "$work/game"
cp -R "$stock" "$work/game"
watch_windows
start "$work/game"
window "Ruxo skins change" && xdotool key Escape
expect_quiet_end
seen=$(windows_seen)
[ "$seen" = 1 ] || fail "$seen windows seen, not the prompt alone"

# The start folder gone while the prompt waits: the run cannot return to it,
# says so on standard error and in a message box naming the folder, and ends
# with status 1. (Wine resolves the skin folder through the old path too, so
# the switch itself fails first and shows the notice.)
case="the start folder gone while the prompt waits"
rm -rf "$work/game" "$work/game.moved"
cp -R "$stock" "$work/game"
start "$work/game"
if window "Ruxo skins change"; then
  mv "$work/game" "$work/game.moved"
  xdotool key Return
  window ruxo-skins && xdotool key Return && closed
  window ruxo-skins && xdotool key Return
fi
finish
[ "$status" = 1 ] || fail "exit status $status, not 1"
folder="Z:$(printf '%s' "$work/game" | tr / '\\')"
# A backslash in a name is shown doubled, so that no name reads as an escape.
shown=$(printf '%s' "$folder" | sed 's/\\/\\\\/g')
grep -qF "ruxo-skins: SetCurrentDirectoryW($shown): " "$work/errors" ||
  fail "the report does not name $folder: $(cat "$work/errors")"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "all dialog cases passed"
