# shellcheck shell=bash
# Shared by the tests of installed copies: a switch run by an installed
# program on a fresh game folder. Sourced by bash scripts.

# check_switch PROGRAM: puts the night skin in use and checks every file.
check_switch() {
  local program=$1 game status errors
  game=$(mktemp -d "${TMPDIR:-/tmp}/ruxo-game-XXXXXX")
  mkdir "$game/Lgr"
  printf 'stock skin' >"$game/Lgr/default.lgr"
  printf 'night skin' >"$game/Lgr/night.lgr"
  printf 'default.xlgr\r\n' >"$game/Lgr/ActLgr.xdt"
  errors=$(cd "$game" && env -u DISPLAY -u WAYLAND_DISPLAY "$program" night </dev/null 2>&1)
  status=$?
  local ok=true
  [[ $status -eq 0 && -z $errors ]] || ok=false
  [[ $(cat "$game/Lgr/default.lgr") == "night skin" ]] || ok=false
  [[ $(cat "$game/Lgr/default.xlgr" 2>/dev/null) == "stock skin" ]] || ok=false
  [[ ! -e $game/Lgr/night.lgr ]] || ok=false
  cmp -s "$game/Lgr/ActLgr.xdt" <(printf 'night.lgr\r\n') || ok=false
  if ! $ok; then
    printf 'FAIL a switch with %s: exit status %s, output %s; the game folder after:\n' "$program" "$status" "${errors@Q}"
    (cd "$game" && for f in Lgr/*; do printf '  %s: %s\n' "$f" "$(od -An -c "$f" | tr -s ' ')"; done)
  fi
  rm -rf "$game"
  $ok
}

# fail MESSAGE: reports a failed check and marks the test failed.
failures=0
fail() {
  printf 'FAIL %s\n' "$*"
  failures=$((failures + 1))
}
