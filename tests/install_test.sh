#!/bin/bash
# `cmake --install` into a fresh prefix: the files where a Linux user looks
# for them, and the installed program switches a skin from there.
#   install_test.sh CMAKE BUILD-DIR LIBDIR
set -u
cmake=$1 build=$2 libdir=$3
source "$(dirname "$0")/installed_copy.sh"
top=$(mktemp -d "${TMPDIR:-/tmp}/ruxo-install-XXXXXX")
trap 'rm -rf "$top"' EXIT
prefix=$top/prefix

"$cmake" --install "$build" --prefix "$prefix" >"$top/log" 2>&1 || { cat "$top/log"; fail "cmake --install"; exit 1; }
for file in bin/ruxo-skins share/man/man1/ruxo-skins.1.gz share/bash-completion/completions/ruxo-skins \
  share/doc/ruxo-skins/README.md share/doc/ruxo-skins/LICENSE share/icons/hicolor/scalable/apps/ruxo-skins.svg \
  share/icons/hicolor/16x16/apps/ruxo-skins.png share/icons/hicolor/256x256/apps/ruxo-skins.png; do
  [[ -f $prefix/$file ]] || fail "not installed: $file"
done
[[ -x $prefix/bin/ruxo-skins ]] || fail "bin/ruxo-skins is not executable"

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
