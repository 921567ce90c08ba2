#!/bin/sh
# The tests' Wine prefix, made once for the whole test run, with its server
# and the tests' desktop kept running between the tests and stopped after them.
#   wine_prefix.sh setup WINE WINESERVER KEEPER
#   wine_prefix.sh cleanup WINE WINESERVER
# WINEPREFIX and the other Wine settings come from the test's environment.
set -eu
action=$1 wine=$2 wineserver=$3 keeper=${4:-}
log="$WINEPREFIX.log"

# The explorer processes serving this prefix's desktops.
explorers() {
  for process in /proc/[0-9]*; do
    case $(tr '\0' ' ' <"$process/cmdline" 2>/dev/null) in
    *explorer.exe*) tr '\0' '\n' <"$process/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "${process#/proc/}" ;;
    esac
  done
}

case $action in
setup)
  mkdir -p "$WINEPREFIX"
  # The server and the services that wineboot starts outlive this script and
  # inherit its descriptors; CTest would wait for them to close. They get a
  # log file instead, shown afterwards.
  status=0
  (
    # A server left by an interrupted run would outlive the steps below.
    "$wineserver" -k 2>/dev/null || true
    "$wine" wineboot -i
    # Until the server that made the prefix has ended once, every program
    # that asks for a desktop waits ten seconds for it (Wine 8).
    timeout 60 "$wineserver" -w
    "$wineserver" -p
    # The first program in a fresh server starts Wine's services; pay for
    # that here rather than in the first test.
    "$wine" wineboot
  ) </dev/null >"$log" 2>&1 || status=$?
  cat "$log"
  # wineboot's desktop was made without a display and lives on for a few
  # seconds; a dialog test that joined it could show no window.
  tries=300
  while [ -n "$(explorers)" ] && [ "$tries" -gt 0 ]; do
    sleep 0.1
    tries=$((tries - 1))
  done
  [ "$tries" -gt 0 ] || echo "wineboot's desktop is still there" >&2
  # The tests' desktop and its explorer, up until the cleanup, their output
  # in the log: see desktop_keeper_windows.cpp.
  if [ "$status" -eq 0 ] && ! "$wine" "$keeper" </dev/null >>"$log" 2>&1; then
    echo "the tests' desktop could not be kept up" >&2
    status=1
  fi
  exit "$status"
  ;;
cleanup)
  "$wineserver" -k </dev/null >"$log" 2>&1 || true
  # Bounded: a server that does not stop must not hold up the test run.
  timeout 30 "$wineserver" -w </dev/null >>"$log" 2>&1 || true
  ;;
esac
