#!/bin/bash
# The Debian package, built by cpack from a fresh build of the source (the
# package preset), checked by lintian, installed on this machine with dpkg,
# used, and purged again. Needs root;
# exits with 77 (skipped) without it, and when a ruxo-skins package is
# installed already, which this test would remove.
#   deb_test.sh CMAKE CPACK SOURCE-DIR CMAKE-GENERATOR VERSION
set -u
cmake=$1 cpack=$2 source_dir=$3 generator=$4 version=$5
source "$(dirname "$0")/installed_copy.sh"

if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: installing a package needs root"
  exit 77
fi
# Runs of this test from other build folders take turns.
mkdir -p /run/lock
exec 9>/run/lock/ruxo-skins-deb-test.lock
flock 9
if dpkg-query -W -f='${Status}' ruxo-skins 2>/dev/null | grep -q 'ok installed'; then
  echo "skipped: a ruxo-skins package is installed on this machine already"
  exit 77
fi

# The package's times must come from its changelog.
unset SOURCE_DATE_EPOCH
top=$(mktemp -d "${TMPDIR:-/tmp}/ruxo-deb-XXXXXX")
installed=false
cleanup() {
  if $installed; then dpkg --purge ruxo-skins >/dev/null 2>&1 || echo "cleanup: dpkg --purge ruxo-skins failed"; fi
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
# build_package UMASK NAME: a copy of the source in a folder of its own, made
# and built under UMASK, and its .deb; sets deb.
build_package() {
  local umask=$1 tree=$top/$2
  mkdir -p "$tree/source"
  (umask "$umask" && tar -C "$source_dir" --exclude='./build*' --exclude=./.git -cf - . |
    tar -C "$tree/source" --no-same-permissions -xf -) || { fail "copying the source"; exit 1; }
  step "configure under umask $umask" bash -c 'umask "$1" && "$2" -S "$3" --preset package -B "$4" -G "$5"' - \
    "$umask" "$cmake" "$tree/source" "$tree/build" "$generator"
  step "build under umask $umask" bash -c 'umask "$1" && "$2" --build "$3"' - "$umask" "$cmake" "$tree/build"
  step "cpack under umask $umask" bash -c 'umask "$1" && cd "$2" && "$3" -G DEB -B "$4"' - \
    "$umask" "$tree/build" "$cpack" "$tree/packages"
  local debs=("$tree"/packages/*.deb)
  [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { fail "cpack made ${debs[*]}"; exit 1; }
  deb=${debs[0]}
}

# The same source gives the same bytes: built in two folders, at two times,
# under a hardened root's umask and the usual one.
build_package 077 strict
strict=$deb
build_package 022 usual
cmp -s "$strict" "$deb" || fail "two builds of the same source differ: $(cmp "$strict" "$deb")"
# Unset, SOURCE_DATE_EPOCH is the changelog's latest date.
released=$(sed -n 's/^ -- .*  \(.*\)$/\1/p' "$source_dir/cmake/debian/changelog.in" | head -n 1)
released=$(TZ=UTC date -d "$released" '+%Y-%m-%d %H:%M:%S')
times=$(dpkg-deb --fsys-tarfile "$strict" | TZ=UTC tar -tv --full-time -f - | awk '{print $4, $5}' | sort -u)
[[ $times == "$released" ]] || fail "the package's times are $times, not the changelog's $released"
# Whatever the umask, every folder is 0755 and every file 0644 or 0755.
odd=$(dpkg-deb --fsys-tarfile "$strict" | tar -tvf - | awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x)$/')
[[ -z $odd ]] || fail "modes other than 0755/0644 in the package: $odd"

[[ $(dpkg-deb -f "$deb" Package) == ruxo-skins ]] || fail "package name: $(dpkg-deb -f "$deb" Package)"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "version: $(dpkg-deb -f "$deb" Version)"
[[ $(dpkg-deb -f "$deb" Depends) == *libc6* ]] || fail "depends: $(dpkg-deb -f "$deb" Depends)"
# The Wayland plugin, which Qt loads by name and no library's dependencies name.
[[ $(dpkg-deb -f "$deb" Recommends) == *qt6-wayland* ]] || fail "recommends: $(dpkg-deb -f "$deb" Recommends)"

# Debian's own checks: no error and no warning (the informational tags
# are shown, not counted).
if ! lintian --fail-on error,warning --display-info "$deb" >"$top/lintian" 2>&1; then
  cat "$top/lintian"
  fail "lintian"
elif [[ -s $top/lintian ]]; then
  cat "$top/lintian"
fi

installed=true
step "dpkg -i" dpkg -i "$deb"
for file in /usr/bin/ruxo-skins /usr/share/bash-completion/completions/ruxo-skins \
  /usr/share/doc/ruxo-skins/README.md /usr/share/doc/ruxo-skins/LICENSE \
  /usr/share/icons/hicolor/scalable/apps/ruxo-skins.svg /usr/share/icons/hicolor/48x48/apps/ruxo-skins.png; do
  [[ -f $file ]] || fail "not installed: $file"
done
check_switch /usr/bin/ruxo-skins || failures=$((failures + 1))

# A machine may keep dpkg from unpacking man pages (path-exclude); then
# there is no page to find.
page=/usr/share/man/man1/ruxo-skins.1.gz
if dpkg-query -L ruxo-skins | grep -qx "$page" && [[ ! -e $page ]]; then
  echo "note: dpkg on this machine excludes man pages; man -w not checked"
else
  found=$(env -u MANPATH man -w ruxo-skins 2>&1)
  [[ $found == "$page" ]] || fail "man -w finds '$found'"
fi

# Whatever the dialog module needs, the program itself needs only libc.
mkdir -p "$top/shlibs/debian" && touch "$top/shlibs/debian/control"
depends=$(cd "$top/shlibs" && dpkg-shlibdeps -O /usr/bin/ruxo-skins 2>/dev/null)
[[ $depends =~ ^shlibs:Depends=libc6(\ \([^\)]*\))?$ ]] || fail "the program depends on: $depends"

step "dpkg --purge" dpkg --purge ruxo-skins
installed=false
[[ ! -e /usr/bin/ruxo-skins ]] || fail "/usr/bin/ruxo-skins is left after dpkg --purge"
# Purged, dpkg keeps no record of the package at all.
left=$(dpkg-query -W -f='${db:Status-Abbrev}' ruxo-skins 2>/dev/null)
[[ -z $left || $left == "un "* || $left == "pn "* ]] || fail "dpkg still records ruxo-skins: $left"
[[ $failures -eq 0 ]]
