#!/bin/bash
# `cmake --install` into a fresh prefix: the files where a Linux user looks
# for them, and the installed program switches a skin from there.
#   install_test.sh CMAKE BUILD-DIR LIBDIR
set -u
cmake=$1 build=$2 libdir=$3
# shellcheck source=SCRIPTDIR/installed_copy.sh
source "$(dirname "$0")/installed_copy.sh"
top=$(mktemp -d "${TMPDIR:-/tmp}/ruxo-install-XXXXXX")
trap 'rm -rf "$top"' EXIT
prefix=$top/prefix

# install_under UMASK PREFIX: cmake --install with that umask.
install_under() {
  (umask "$1" && "$cmake" --install "$build" --prefix "$2") >"$top/log" 2>&1 || { cat "$top/log"; fail "cmake --install under umask $1"; exit 1; }
}

# modes_open PREFIX: every folder the install made is 0755 and every file
# 0644 or 0755, whatever the umask was.
modes_open() {
  local odd
  odd=$(find "$1" \( \( -type d ! -perm 0755 \) -o \( -type f ! -perm 0644 ! -perm 0755 \) \) -printf '%m %P\n' | grep -v "$3")
  [[ -z $odd ]] || fail "under umask $2, modes other than 0755/0644: $odd"
}

# A hardened root's umask: every folder the install makes is open all the
# same, and a folder that was there before keeps its own mode.
mkdir -p "$top/strict/share" && chmod 0750 "$top/strict/share"
install_under 077 "$top/strict"
modes_open "$top/strict" 077 '^750 share$'
[[ $(stat -c %a "$top/strict/share") == 750 ]] || fail "the install changed the mode of a folder it did not make"
install_under 022 "$prefix"
modes_open "$prefix" 022 '^$'
for file in bin/ruxo-skins share/man/man1/ruxo-skins.1.gz share/bash-completion/completions/ruxo-skins \
  share/doc/ruxo-skins/README.md share/doc/ruxo-skins/LICENSE share/doc/ruxo-skins/docs/switching.md \
  share/doc/ruxo-skins/docs/prompt.png share/icons/hicolor/scalable/apps/ruxo-skins.svg \
  share/icons/hicolor/16x16/apps/ruxo-skins.png share/icons/hicolor/256x256/apps/ruxo-skins.png; do
  [[ -f $prefix/$file ]] || fail "not installed: $file"
done
[[ -x $prefix/bin/ruxo-skins ]] || fail "bin/ruxo-skins is not executable"
# The installed README's links lead to installed pages.
docs=$prefix/share/doc/ruxo-skins
for link in $(grep -o '](docs/[^)#]*' "$docs/README.md" | cut -c3- | sort -u); do
  [[ -f $docs/$link ]] || fail "the README links to $link, which is not installed"
done

# The dialog module is found relative to the program, wherever the prefix is,
# and no library search path is written into the program: the loader would
# search it at every start, and an empty entry would mean the game's folder.
[[ -f $prefix/$libdir/ruxo-skins/ruxo-skins-qt.so ]] || fail "the dialog module is not in $libdir/ruxo-skins"
if readelf -d "$prefix/bin/ruxo-skins" | grep -q -E '\((RUNPATH|RPATH)\)'; then
  fail "the program carries a library search path"
fi

check_switch "$prefix/bin/ruxo-skins" || failures=$((failures + 1))

found=$(MANPATH=$prefix/share/man man -w ruxo-skins 2>&1)
[[ $found == "$prefix/share/man/man1/ruxo-skins.1.gz" ]] || fail "man -w finds '$found'"
[[ $failures -eq 0 ]]
