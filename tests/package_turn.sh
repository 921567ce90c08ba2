# shellcheck shell=bash
# Sourced by the tests that install the Debian packages on this machine:
# they need root, take turns (with runs of themselves from other build
# folders as well), and leave a machine alone that has a ruxo-skins package
# installed already, which they would remove. Exits with 77 (skipped)
# otherwise, with `why_root` saying what needs root.
take_package_turn() {
  local why_root=$1 package
  if [[ $(id -u) -ne 0 ]]; then
    echo "skipped: $why_root"
    exit 77
  fi
  mkdir -p /run/lock
  exec 9>/run/lock/ruxo-skins-deb-test.lock
  flock 9
  for package in ruxo-skins ruxo-skins-dialogs; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
      echo "skipped: a $package package is installed on this machine already"
      exit 77
    fi
  done
}
