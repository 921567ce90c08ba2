#!/bin/bash
# The Debian packages, ruxo-skins and ruxo-skins-dialogs, built by cpack from
# fresh builds of the source (the package preset) as every machine must build
# them alike, checked by lintian, installed on this machine with dpkg, used
# as a player would, upgraded to from the last release's single package, and
# purged again. Needs root; exits with 77 (skipped) without it, and when a
# ruxo-skins package is installed already, which this test would remove.
#   deb_test.sh CMAKE CPACK SOURCE-DIR CMAKE-GENERATOR VERSION
set -u
cmake=$1 cpack=$2 source_dir=$3 generator=$4 version=$5
# shellcheck source=SCRIPTDIR/installed_copy.sh
source "$(dirname "$0")/installed_copy.sh"
# The commit before the packages were split: the release 1.0.0, whose one
# package held the program and its dialogs.
last_single_package=1a145a7

# shellcheck source=SCRIPTDIR/package_turn.sh
source "$(dirname "$0")/package_turn.sh"
take_package_turn "installing a package needs root"

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
# The package's times must come from its changelog.
unset SOURCE_DATE_EPOCH
top=$(mktemp -d "${TMPDIR:-/tmp}/ruxo-deb-XXXXXX")
# The player's runs reach their game folders below it.
chmod 0755 "$top"
installed=false
xvfb=""
cleanup() {
  [[ -z $xvfb ]] || kill "$xvfb" 2>/dev/null
  if $installed; then
    dpkg --purge ruxo-skins-dialogs ruxo-skins >/dev/null 2>&1 || echo "cleanup: dpkg --purge failed"
  fi
  rm -rf "$top"
}
trap cleanup EXIT

# step WHAT COMMAND...: runs a build step, showing its output only on failure.
step() {
  local what=$1
  shift
  if ! "$@" >"$top/log" 2>&1; then
    cat "$top/log"
    fail "$what"
    exit 1
  fi
}

# build_packages UMASK NAME [TREE-ISH]: a copy of the source (or of the
# commit TREE-ISH) in a folder of its own, made and built under UMASK; sets
# program and dialogs to its two .deb files (dialogs empty when it made one).
build_packages() {
  local umask=$1 tree=$top/$2 commit=${3:-}
  mkdir -p "$tree/source"
  if [[ -n $commit ]]; then
    git -C "$source_dir" archive "$commit" | tar -C "$tree/source" -xf - || { fail "git archive $commit"; exit 1; }
  else
    (umask "$umask" && tar -C "$source_dir" --exclude='./build*' --exclude=./.git -cf - . |
      tar -C "$tree/source" --no-same-permissions -xf -) || { fail "copying the source"; exit 1; }
  fi
  step "configure $2 under umask $umask" bash -c 'umask "$1" && "$2" -S "$3" --preset package -B "$4" -G "$5"' - \
    "$umask" "$cmake" "$tree/source" "$tree/build" "$generator"
  # With the jobs the suite was given, not ninja's own choice of every CPU
  # and two more: the other tests run beside it.
  step "build $2 under umask $umask" bash -c 'umask "$1" && "$2" --build "$3" --parallel "$4"' - "$umask" "$cmake" \
    "$tree/build" "$jobs"
  step "cpack $2 under umask $umask" bash -c 'umask "$1" && cd "$2" && "$3" -G DEB -B "$4"' - \
    "$umask" "$tree/build" "$cpack" "$tree/packages"
  program=$(find "$tree/packages" -maxdepth 1 -name 'ruxo-skins_*.deb')
  dialogs=$(find "$tree/packages" -maxdepth 1 -name 'ruxo-skins-dialogs_*.deb')
  [[ -f $program ]] || { fail "cpack made no ruxo-skins package: $(ls "$tree/packages")"; exit 1; }
}

# The same source gives the same bytes: built in two folders, at two times,
# under a hardened root's umask and the usual one.
build_packages 077 strict
strict_program=$program strict_dialogs=$dialogs
build_packages 022 usual
[[ -f $dialogs ]] || { fail "cpack made no ruxo-skins-dialogs package"; exit 1; }
cmp -s "$strict_program" "$program" || fail "two builds of ruxo-skins differ: $(cmp "$strict_program" "$program")"
cmp -s "$strict_dialogs" "$dialogs" || fail "two builds of ruxo-skins-dialogs differ: $(cmp "$strict_dialogs" "$dialogs")"

# Unset, SOURCE_DATE_EPOCH is the changelog's latest date.
released=$(sed -n 's/^ -- .*  \(.*\)$/\1/p' "$source_dir/cmake/debian/changelog.in" | head -n 1)
released=$(TZ=UTC date -d "$released" '+%Y-%m-%d %H:%M:%S')
for deb in "$strict_program" "$strict_dialogs"; do
  times=$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -tv --full-time -f - | awk '{print $4, $5}' | sort -u)
  [[ $times == "$released" ]] || fail "$(basename "$deb"): the times are $times, not the changelog's $released"
  # Whatever the umask, every folder is 0755 and every file 0644 or 0755.
  odd=$(dpkg-deb --fsys-tarfile "$deb" | tar -tvf - | awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x)$/')
  [[ -z $odd ]] || fail "$(basename "$deb"): modes other than 0755/0644: $odd"
done

# field DEB NAME: one field of a package's control file.
field() { dpkg-deb -f "$1" "$2"; }
[[ $(field "$program" Package) == ruxo-skins ]] || fail "package name: $(field "$program" Package)"
[[ $(field "$dialogs" Package) == ruxo-skins-dialogs ]] || fail "package name: $(field "$dialogs" Package)"
for deb in "$program" "$dialogs"; do
  [[ $(field "$deb" Version) == "$version" ]] || fail "$(basename "$deb"): version $(field "$deb" Version)"
done
# The program alone needs the C library alone, and brings the dialogs by
# default; the dialogs need Qt and the program of their own version, and
# take their files over from the single package of 1.0.0.
[[ $(field "$program" Depends) =~ ^libc6(\ \([^\)]*\))?$ ]] || fail "ruxo-skins depends on: $(field "$program" Depends)"
[[ $(field "$program" Recommends) == ruxo-skins-dialogs ]] || fail "ruxo-skins recommends: $(field "$program" Recommends)"
depends=$(field "$dialogs" Depends)
[[ $depends == *"ruxo-skins (= $version)"* && $depends == *libqt6widgets6* ]] || fail "ruxo-skins-dialogs depends on: $depends"
# The Wayland plugin, which Qt loads by name and no library's dependencies name.
[[ $(field "$dialogs" Recommends) == *qt6-wayland* ]] || fail "ruxo-skins-dialogs recommends: $(field "$dialogs" Recommends)"
for name in Breaks Replaces; do
  [[ $(field "$dialogs" $name) == "ruxo-skins (<< 1.1.0)" ]] || fail "ruxo-skins-dialogs $name: $(field "$dialogs" $name)"
done

# Debian's own checks: no error and no warning (the informational tags
# are shown, not counted).
if ! lintian --fail-on error,warning --display-info "$program" "$dialogs" >"$top/lintian" 2>&1; then
  cat "$top/lintian"
  fail "lintian"
elif [[ -s $top/lintian ]]; then
  cat "$top/lintian"
fi

# What the packages put on the machine that was not there before: all of it
# must go again with the purge.
new_paths=$top/new-paths
for deb in "$program" "$dialogs"; do
  dpkg-deb --fsys-tarfile "$deb" | tar -tf - | sed 's,^\./,/,; s,/$,,' | grep -v '^$'
done | sort -u | while read -r path; do [[ -e $path ]] || echo "$path"; done >"$new_paths"

# The player: nobody, with a login's environment and no desktop unless given.
player() { setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH=/usr/bin:/bin HOME=/nonexistent "$@"; }
# new_game: a fresh game folder of the player's, with the stock and the night
# skin; prints its path.
new_game() {
  local game
  game=$(mktemp -d "$top/game-XXXXXX")
  mkdir "$game/Lgr"
  printf 'stock skin' >"$game/Lgr/default.lgr"
  printf 'night skin' >"$game/Lgr/night.lgr"
  printf 'default.xlgr\r\n' >"$game/Lgr/ActLgr.xdt"
  chown -R 65534:65534 "$game"
  chmod 0755 "$game"
  echo "$game"
}
# night_in_use GAME WHAT: the night skin is the one in use, the stock skin parked.
night_in_use() {
  local game=$1
  if [[ $(cat "$game/Lgr/default.lgr") != "night skin" || $(cat "$game/Lgr/default.xlgr" 2>/dev/null) != "stock skin" ]] ||
    [[ -e $game/Lgr/night.lgr ]] || ! cmp -s "$game/Lgr/ActLgr.xdt" <(printf 'night.lgr\r\n'); then
    fail "$2: the game folder after:" "$(cd "$game" && for f in Lgr/*; do printf '%s: %s; ' "$f" "$(od -An -c "$f" | tr -s ' ')"; done)"
  fi
}
# unchanged GAME WHAT: the stock skin still in use.
unchanged() {
  [[ $(cat "$1/Lgr/default.lgr") == "stock skin" && -e $1/Lgr/night.lgr ]] || fail "$2: the game folder changed: $(ls "$1/Lgr")"
}

# An X server of the test's own, which the player may use.
Xvfb -displayfd 3 -ac -nolisten tcp -screen 0 1280x1024x24 3>"$top/display" 2>"$top/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [[ -s $top/display ]] && break; sleep 0.1; done
display=:$(cat "$top/display")
[[ $display != : ]] || { cat "$top/xvfb.log"; fail "Xvfb did not start"; exit 1; }

# The program alone.
installed=true
step "dpkg -i ruxo-skins" dpkg -i "$program"
for file in /usr/bin/ruxo-skins /usr/share/bash-completion/completions/ruxo-skins \
  /usr/share/doc/ruxo-skins/README.md /usr/share/doc/ruxo-skins/LICENSE /usr/share/doc/ruxo-skins/copyright; do
  [[ -f $file ]] || fail "not installed with ruxo-skins: $file"
done
module=$(dpkg-deb -c "$dialogs" | awk '{print $6}' | sed -n 's,^\./\(.*ruxo-skins-qt\.so\)$,/\1,p')
[[ -n $module && ! -e $module ]] || fail "the dialog module ($module) came with ruxo-skins"
check_switch /usr/bin/ruxo-skins || failures=$((failures + 1))
game=$(new_game)
errors=$(cd "$game" && player ruxo-skins night 2>&1 </dev/null) || fail "a switch by argument as the player: $errors"
night_in_use "$game" "a switch by argument as the player"
# At a terminal, with a display there but no dialogs to show on it.
game=$(new_game)
printf 'night\n' | player script -qec "cd '$game' && DISPLAY=$display ruxo-skins" /dev/null >"$top/terminal" 2>&1
grep -q 'Type the name of the skin to use \[default\]:' "$top/terminal" || fail "no prompt at the terminal: $(cat "$top/terminal")"
night_in_use "$game" "a switch at the terminal as the player"
# With nobody to ask, the cause line says the dialogs are missing.
game=$(new_game)
errors=$(cd "$game" && player DISPLAY="$display" ruxo-skins 2>&1 </dev/null)
expected="ruxo-skins: There was a problem changing the LRGs!
ruxo-skins: cannot ask for the skin's name: the dialogs are not installed (no $module), and there is no terminal to ask on"
[[ $errors == "$expected" ]] || fail "without the dialogs and a terminal, the program wrote: $errors"
unchanged "$game" "without the dialogs and a terminal"

# Whatever the dialog module needs, the program itself needs only libc.
mkdir -p "$top/shlibs/debian" && touch "$top/shlibs/debian/control"
depends=$(cd "$top/shlibs" && dpkg-shlibdeps -O /usr/bin/ruxo-skins 2>/dev/null)
[[ $depends =~ ^shlibs:Depends=libc6(\ \([^\)]*\))?$ ]] || fail "the program depends on: $depends"

# A machine may keep dpkg from unpacking man pages (path-exclude); then
# there is no page to find.
page=/usr/share/man/man1/ruxo-skins.1.gz
if dpkg-query -L ruxo-skins | grep -qx "$page" && [[ ! -e $page ]]; then
  echo "note: dpkg on this machine excludes man pages; man -w not checked"
else
  found=$(env -u MANPATH man -w ruxo-skins 2>&1)
  [[ $found == "$page" ]] || fail "man -w finds '$found'"
fi

# With the dialogs: the prompt on the display, answered by the player's keys.
step "dpkg -i ruxo-skins-dialogs" dpkg -i "$dialogs"
for file in "$module" /usr/share/icons/hicolor/scalable/apps/ruxo-skins.svg \
  /usr/share/icons/hicolor/48x48/apps/ruxo-skins.png /usr/share/doc/ruxo-skins-dialogs/copyright; do
  [[ -f $file ]] || fail "not installed with ruxo-skins-dialogs: $file"
done
game=$(new_game)
(cd "$game" && player DISPLAY="$display" ruxo-skins >"$top/dialog" 2>&1 </dev/null) &
run=$!
if window=$(DISPLAY=$display timeout 30 xdotool search --sync --onlyvisible --name '^Ruxo skins change$' 2>/dev/null | head -n 1) &&
  [[ -n $window ]]; then
  DISPLAY=$display xdotool windowfocus --sync "$window" type --delay 20 night
  DISPLAY=$display xdotool key Return
else
  fail "the dialog did not show on $display"
  kill "$run" 2>/dev/null
fi
wait "$run" || fail "the run with the dialog ended with status $?"
[[ ! -s $top/dialog ]] || fail "the run with the dialog wrote: $(cat "$top/dialog")"
night_in_use "$game" "a switch in the dialog as the player"

# The module where the player may not read it: the cause line names it and
# the loader's reason.
chmod 0700 "$(dirname "$module")"
game=$(new_game)
errors=$(cd "$game" && player DISPLAY="$display" ruxo-skins 2>&1 </dev/null)
chmod 0755 "$(dirname "$module")"
expected="ruxo-skins: There was a problem changing the LRGs!
ruxo-skins: cannot ask for the skin's name: $module: cannot load the dialogs (cannot open shared object file: Permission denied), and there is no terminal to ask on"
[[ $errors == "$expected" ]] || fail "with the module unreadable, the program wrote: $errors"
unchanged "$game" "with the module unreadable"

# purged: nothing of the packages is left, and dpkg keeps no record of them.
purged() {
  step "dpkg --purge" dpkg --purge ruxo-skins-dialogs ruxo-skins
  installed=false
  local path left
  while read -r path; do [[ ! -e $path ]] || fail "left after dpkg --purge ($1): $path"; done <"$new_paths"
  for package in ruxo-skins ruxo-skins-dialogs; do
    left=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null)
    [[ -z $left || $left == "un "* || $left == "pn "* ]] || fail "dpkg still records $package ($1): $left"
  done
}
purged "after installing"

# The upgrade from 1.0.0, whose one package held the dialogs: both new
# packages over it, the dialogs' files handed over.
if ! command -v git >/dev/null || ! git -C "$source_dir" cat-file -e "$last_single_package^{commit}" 2>/dev/null; then
  echo "note: the upgrade from 1.0.0 not checked: $source_dir has no commit $last_single_package"
else
  new_program=$program new_dialogs=$dialogs
  build_packages 022 release-1.0.0 "$last_single_package"
  [[ -z $dialogs && $(field "$program" Version) == 1.0.0 ]] || fail "the commit $last_single_package built $(ls "$top/release-1.0.0/packages")"
  installed=true
  step "dpkg -i ruxo-skins 1.0.0" dpkg -i "$program"
  [[ $(dpkg-query -S "$module" 2>/dev/null) == "ruxo-skins: $module" ]] || fail "1.0.0 does not hold $module"
  step "dpkg -i ruxo-skins and ruxo-skins-dialogs $version over 1.0.0" dpkg -i "$new_program" "$new_dialogs"
  [[ $(dpkg-query -S "$module" 2>/dev/null) == "ruxo-skins-dialogs: $module" ]] || fail "after the upgrade: $(dpkg-query -S "$module" 2>&1)"
  for package in ruxo-skins ruxo-skins-dialogs; do
    [[ $(dpkg-query -W -f='${Version} ${db:Status-Abbrev}' "$package") == "$version ii " ]] ||
      fail "after the upgrade: $package $(dpkg-query -W -f='${Version} ${db:Status-Abbrev}' "$package")"
  done
  [[ -f $module && -f /usr/share/icons/hicolor/scalable/apps/ruxo-skins.svg ]] || fail "the upgrade lost the dialogs' files"
  game=$(new_game)
  errors=$(cd "$game" && player ruxo-skins night 2>&1 </dev/null) || fail "a switch after the upgrade: $errors"
  night_in_use "$game" "a switch after the upgrade"
  purged "after the upgrade"
fi
[[ $failures -eq 0 ]]
