#!/bin/bash
# The man page renders without a warning from man or groff, can be indexed
# by its NAME line, and names the version it belongs to.
#   man_page_test.sh PAGE VERSION
set -u
page=$1 version=$2
# shellcheck source=SCRIPTDIR/installed_copy.sh
source "$(dirname "$0")/installed_copy.sh"
export LC_ALL=C.UTF-8 MANWIDTH=80
rendered=$(mktemp)
trap 'rm -f "$rendered"' EXIT

warnings=$(man --warnings -E UTF-8 -l "$page" 2>&1 >"$rendered") || fail "man exits with $?"
[[ -z $warnings ]] || fail "man warns: $warnings"
warnings=$(groff -man -ww -z -Tutf8 "$page" 2>&1) || fail "groff exits with $?"
[[ -z $warnings ]] || fail "groff warns: $warnings"
# whatis and apropos index the page by its NAME line.
[[ $(lexgrog "$page" 2>&1) == *': "ruxo-skins - '* ]] || fail "lexgrog reads: $(lexgrog "$page" 2>&1)"
grep -q "ruxo-skins $version" "$rendered" || fail "the page does not name version $version"
[[ $failures -eq 0 ]]
