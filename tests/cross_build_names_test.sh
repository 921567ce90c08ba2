#!/bin/sh
# One game folder switched by the Linux build and by the Windows build under
# Wine, both ways, with a French, a Cyrillic and a Japanese name, under the
# ANSI code pages 1252, 1251 and 932, on the temporary folder's own file
# system and on NTFS through ntfs-3g:
#   cross_build_names_test.sh LINUX-PROGRAM WINE WINDOWS-PROGRAM
# The Linux build records a name's own bytes, UTF-8 here. Under a code page
# of one byte a character the Windows build reads such a record as UTF-8
# and records every name outside ASCII in UTF-8 itself, so each build gives
# the skin its own name back. Under 932, of two bytes a character, it reads
# and records in the code page, and lists only the names the code page
# holds. Wine takes the code page from the locale: each is made here with
# localedef, in UTF-8, which Wine's own file names keep to.
set -eu
native=$1 wine=$2 windows=$(realpath "$3")
[ -x "$native" ] || { echo "no Linux build at '$native'"; exit 77; }
native=$(realpath "$native")
temp=$(mktemp -d)
ntfs=$temp/ntfs
trap 'if mountpoint -q "$ntfs" 2>/dev/null; then umount "$ntfs" || fusermount -u "$ntfs"; fi; rm -rf "$temp"' EXIT
# Wine from Debian 13 on writes "error: XDG_RUNTIME_DIR is invalid or not
# set" among the Windows run's lines where a login has none (a chroot, CI).
mkdir -m 0700 "$temp/runtime"
XDG_RUNTIME_DIR=$temp/runtime
export XDG_RUNTIME_DIR

# Each case: the locale and the code page Wine makes of it; the skin's name;
# where the Windows build's list has it ("first", before "night"; "last";
# "no": left out); the record an earlier Windows build wrote for it in the
# code page ("-": the code page cannot hold it); the name the Windows build
# reads from the Linux build's record; the record the Windows build writes
# ("utf8": the name's own bytes; "refused": it refuses the name). Records as
# printf formats of their bytes, without ".lgr".
cases='
fr_FR.UTF-8 1252 été first \351t\351 été utf8
fr_FR.UTF-8 1252 зима last - зима utf8
fr_FR.UTF-8 1252 雪 last - 雪 utf8
ru_RU.UTF-8 1251 été first - été utf8
ru_RU.UTF-8 1251 зима last \347\350\354\340 зима utf8
ru_RU.UTF-8 1251 雪 last - 雪 utf8
ja_JP.UTF-8 932 été no - ﾃｩtﾃｩ refused
ja_JP.UTF-8 932 зима last \204x\204y\204}\204p ﾐｷﾐｸﾐｼﾐｰ \204x\204y\204}\204p
ja_JP.UTF-8 932 雪 last \220\341 髮ｪ \220\341
'

failures=0
fail() {
  echo "$*"
  failures=$((failures + 1))
}

# The locales, in a folder of their own.
locales=$temp/locales
mkdir "$locales"
for locale in fr_FR ru_RU ja_JP; do
  # localedef may end with 1 for a mere warning; the locale it wrote counts.
  localedef -i "$locale" -f UTF-8 "$locales/$locale.UTF-8" >/dev/null 2>&1 || true
done
have_locale() { [ "$(LOCPATH=$locales LC_ALL=$1 locale charmap 2>/dev/null)" = UTF-8 ]; }

# The file systems: a folder of the temporary folder's own, and a folder on
# an NTFS image mounted through ntfs-3g, or why there is none.
ntfs_reason=
if [ "$(id -u)" -ne 0 ]; then
  ntfs_reason="needs root to mount NTFS through ntfs-3g"
elif ! [ -r /dev/fuse ] || ! [ -w /dev/fuse ]; then
  ntfs_reason="no /dev/fuse here"
elif ! command -v mkntfs >/dev/null || ! command -v ntfs-3g >/dev/null; then
  ntfs_reason="no mkntfs or ntfs-3g (package ntfs-3g)"
else
  mkdir "$ntfs"
  truncate -s 16M "$temp/ntfs.img"
  if ! mkntfs -q -F -f "$temp/ntfs.img" >"$temp/mkntfs.log" 2>&1; then
    ntfs_reason="mkntfs failed: $(tail -n 1 "$temp/mkntfs.log")"
  elif ! ntfs-3g "$temp/ntfs.img" "$ntfs" >"$temp/mount.log" 2>&1; then
    ntfs_reason="ntfs-3g cannot mount here: $(tail -n 1 "$temp/mount.log")"
  fi
fi

hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }
# The skin folder as "name=content" lines, both in hexadecimal.
state() {
  for f in "$lgr"/* "$lgr"/.[!.]*; do
    [ -f "$f" ] && printf '%s=%s\n' "$(hex "${f##*/}")" "$(od -An -tx1 "$f" | tr -d ' \n')"
  done | LC_ALL=C sort
}
# expect WHAT NAME CONTENT...: the skin folder holds these files, and no
# others; each content a printf format.
expect() {
  what=$1
  shift
  wanted=$(while [ $# -gt 0 ]; do printf '%s=%s\n' "$(hex "$1")" "$(printf "$2" | od -An -tx1 | tr -d ' \n')"; shift 2; done | LC_ALL=C sort)
  actual=$(state)
  [ "$actual" = "$wanted" ] || fail "$where: $what: the skin folder is (hexadecimal)
$actual
where it should be
$wanted"
}
linux_run() {
  out=$(cd "$game" && "$native" "$@" </dev/null 2>&1) || fail "$where: Linux build $*: exit status $?"
  [ -z "$out" ] || fail "$where: Linux build $* printed: $out"
}
# The Windows build writes its lines with CR LF; `out` gets them.
windows_run() {
  out=$(cd "$game" && LOCPATH=$locales LC_ALL=$locale "$wine" "$windows" "$@" </dev/null 2>&1) ||
    fail "$where: Windows build $*: exit status $?"
  out=$(printf '%s\n' "$out" | tr -d '\r')
}
fresh_game() {
  rm -rf "$game"
  mkdir -p "$lgr"
  printf stock >"$lgr/default.lgr"
  printf night >"$lgr/night.lgr"
  printf named >"$lgr/$name.lgr"
  printf "$1" >"$lgr/ActLgr.xdt"
}
is_utf8() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1; }

printf '%s\n' "$cases" >"$temp/cases"
notice='ruxo-skins: There was a problem changing the LRGs!'
count=0 tried=0
# The temporary folder's file system as stat names it: "ext2/ext3" for ext4.
temp_system="the temporary folder ($(stat -f -c %T "$temp"))"
for system in temp ntfs; do
  while read -r locale code_page name listed earlier read recorded <&3; do
    [ -n "$locale" ] || continue
    count=$((count + 1))
    case $system in
    temp) where="$temp_system, code page $code_page, $name" ;;
    ntfs) where="NTFS through ntfs-3g, code page $code_page, $name" ;;
    esac
    if ! have_locale "$locale"; then
      echo "$where: skipped: localedef could not make $locale"
      continue
    fi
    case $system in
    temp) game=$temp/game-$count ;;
    ntfs)
      if [ -n "$ntfs_reason" ]; then
        echo "$where: skipped: $ntfs_reason"
        continue
      fi
      game=$ntfs/game-$count
      ;;
    esac
    lgr=$game/Lgr
    tried=$((tried + 1))
    [ "$recorded" != utf8 ] || recorded=$name
    recorded_bytes=$(printf "$recorded")
    # The Linux build parks a skin under the record's bytes; NTFS takes only
    # names that are valid UTF-8, so the skin is parked as "unknown.lgr".
    parked=$recorded_bytes
    [ "$system" = temp ] || is_utf8 "$parked" || parked=unknown

    fresh_game 'default.xlgr\r\n'
    windows_run --list
    case $listed in
    first) list="default
$name
night" ;;
    last) list="default
night
$name" ;;
    no) list="default
night" ;;
    esac
    [ "$out" = "$list" ] || fail "$where: --list printed
$out
where it should print
$list"

    # The Linux build switches, the Windows build reads its record.
    linux_run "$name"
    expect "the Linux build's switch to $name" default.lgr named default.xlgr stock night.lgr night \
      ActLgr.xdt "$name.lgr\r\n"
    windows_run night
    [ -z "$out" ] || fail "$where: Windows build night printed: $out"
    expect "the Windows build parked $name as $read.lgr" "$read.lgr" named default.lgr night \
      default.xlgr stock ActLgr.xdt 'night.lgr\r\n'
    # A name read otherwise is renamed back, as the player would.
    [ "$read" = "$name" ] || mv "$lgr/$read.lgr" "$lgr/$name.lgr"

    # The Windows build switches, the Linux build reads its record.
    windows_run "$name"
    if [ "$recorded" = refused ]; then
      [ "$out" = "$notice
ruxo-skins: Lgr/ActLgr.xdt: cannot record the chosen skin's name: the name cannot be written in code page $code_page: $name.lgr" ] ||
        fail "$where: Windows build $name, which it cannot record, printed: $out"
      expect "the Windows build refused $name" "$name.lgr" named default.lgr night default.xlgr stock \
        ActLgr.xdt 'night.lgr\r\n'
    else
      [ -z "$out" ] || fail "$where: Windows build $name printed: $out"
      expect "the Windows build's switch to $name" default.lgr named default.xlgr stock night.lgr night \
        ActLgr.xdt "$recorded.lgr\r\n"
      linux_run night
      expect "the Linux build parked $name as $parked.lgr" "$parked.lgr" named default.lgr night \
        default.xlgr stock ActLgr.xdt 'night.lgr\r\n'
    fi

    # A record an earlier Windows build wrote in the code page reads as it
    # did.
    if [ "$earlier" != - ]; then
      fresh_game "$earlier.lgr\r\n"
      mv "$lgr/default.lgr" "$lgr/default.xlgr"
      mv "$lgr/$name.lgr" "$lgr/default.lgr"
      windows_run night
      [ -z "$out" ] || fail "$where: Windows build night after an earlier build's record printed: $out"
      expect "the Windows build read an earlier build's record of $name" "$name.lgr" named default.lgr night \
        default.xlgr stock ActLgr.xdt 'night.lgr\r\n'
    fi
  done 3<"$temp/cases"
done

[ "$tried" -gt 0 ] || { echo "no case could be tried"; exit 77; }
[ "$failures" -eq 0 ] && echo "both builds, both ways: every skin kept, each where the table says"
exit "$((failures != 0))"
