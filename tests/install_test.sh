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
for file in bin/ruxo-skins share/man/man1/ruxo-skins.1 share/bash-completion/completions/ruxo-skins \
  share/doc/ruxo-skins/README.md share/doc/ruxo-skins/LICENSE; do
  [[ -f $prefix/$file ]] || fail "not installed: $file"
done
[[ -x $prefix/bin/ruxo-skins ]] || fail "bin/ruxo-skins is not executable"

# The dialog module is looked up beside the installed program, wherever the
# prefix is.
runpath=$(readelf -d "$prefix/bin/ruxo-skins" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')
[[ $runpath == "\$ORIGIN/../$libdir/ruxo-skins" ]] || fail "RUNPATH is '$runpath'"

check_switch "$prefix/bin/ruxo-skins" || failures=$((failures + 1))

found=$(MANPATH=$prefix/share/man man -w ruxo-skins 2>&1)
[[ $found == "$prefix/share/man/man1/ruxo-skins.1" ]] || fail "man -w finds '$found'"
[[ $failures -eq 0 ]]
