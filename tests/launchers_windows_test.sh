#!/bin/bash
# The ways docs/launchers.md gives to start the program beside a game under
# Wine, tried as written in the tests' own prefix: a desktop file whose Exec=
# runs the Windows build through wine with Path= set (launched by gio, as a
# desktop launches it), "wine start /d", the Windows build's -C, and the
# Linux build on the same folder inside the prefix, by Path= and by -C.
#   launchers_windows_test.sh WINE WINDOWS-PROGRAM [LINUX-PROGRAM]
set -u
wine=$1 windows=$(realpath "$2") native=${3:-}
[[ -n ${WINEPREFIX:-} && -d $WINEPREFIX/drive_c ]] || { echo "no Wine prefix"; exit 1; }
unset DISPLAY WAYLAND_DISPLAY
folder=ruxo-launchers-$$
game=$WINEPREFIX/drive_c/$folder
windowsGame="C:\\$folder"
temp=$(mktemp -d)
trap 'rm -rf "$game" "$temp"' EXIT
mkdir -p "$game/Lgr"
cp "$windows" "$game/ruxo-skins.exe"
for skin in night rain snow sky; do printf '%s skin' "$skin" >"$game/Lgr/$skin.lgr"; done
printf 'stock skin' >"$game/Lgr/default.lgr"
printf 'default.xlgr\r\n' >"$game/Lgr/ActLgr.xdt"
failures=0

# in_use WHAT SKIN: the skin in use is SKIN, and the record says so.
in_use() {
  local record
  record=$(tr -d '\r' <"$game/Lgr/ActLgr.xdt")
  if [[ $(cat "$game/Lgr/default.lgr") != "$2 skin" || $record != "$2.lgr" ]]; then
    echo "FAIL $1: in use: $(cat "$game/Lgr/default.lgr"), recorded: $record"
    failures=$((failures + 1))
  fi
}
# desktop_file NAME EXEC [PATH]: a desktop file, launched with gio, waited for.
launch() {
  local file=$temp/$1.desktop
  printf '[Desktop Entry]\nType=Application\nName=Ruxo skins change\nExec=%s\nTerminal=false\n' "$2" >"$file"
  [[ -n ${3:-} ]] && printf 'Path=%s\n' "$3" >>"$file"
  gio launch "$file" || return
  # gio does not wait: the record changes when the run is done.
  for _ in $(seq 200); do
    grep -q "$4" "$game/Lgr/ActLgr.xdt" && return
    sleep 0.1
  done
}

cd "$temp" || exit 1
if command -v gio >/dev/null; then
  launch wine "env WINEPREFIX=$WINEPREFIX wine ruxo-skins.exe night" "$game" night.lgr
  in_use "a desktop file: Exec=env WINEPREFIX=... wine ruxo-skins.exe, Path= the game's folder" night
else
  echo "gio missing: the desktop file under Wine is left out"
fi
"$wine" start /wait /d "$windowsGame" ruxo-skins.exe rain </dev/null
in_use "wine start /wait /d C:\\... ruxo-skins.exe" rain
"$wine" "$game/ruxo-skins.exe" -C "$windowsGame" snow </dev/null
in_use "the Windows build with -C C:\\..., started elsewhere" snow
if [[ -x $native ]]; then
  if command -v gio >/dev/null; then
    launch linux "$native sky" "$game" sky.lgr
    in_use "the Linux build from a desktop file with Path= inside the prefix" sky
  fi
  "$native" -C "$game" night </dev/null
  in_use "the Linux build with -C the folder inside the prefix" night
else
  echo "no Linux build: its steps are left out"
fi
[[ $failures -eq 0 ]]
