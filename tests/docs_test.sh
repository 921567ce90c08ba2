#!/bin/bash
# The commands of README.md and docs/*.md, run as a reader would run them:
# every fenced sh block, in the order the pages give them, each in a bash of
# its own, from the top of a fresh copy of the source, as root, with a home
# folder holding the demo game at ~/games/ruxo. A block whose first line is
# a comment "# Not run ..." or "# Run as written ..." names who runs it
# instead (tools/test, tools/fresh-chroot-check) or why nobody does, and is
# left out. What the blocks install is taken away again: the packages are
# purged, and /usr/local is a tmpfs of the test's own, in a mount namespace.
# Needs root; exits with 77 (skipped) without it, and when a ruxo-skins
# package is installed already, which this test would remove.
#   docs_test.sh SOURCE-DIR
set -u
source_dir=$1

# shellcheck source=SCRIPTDIR/package_turn.sh
source "$(dirname "$0")/package_turn.sh"
take_package_turn "the pages' commands are written for root"

top=$(mktemp -d "${TMPDIR:-/tmp}/ruxo-docs-XXXXXX")
cleanup() {
  dpkg --purge ruxo-skins-dialogs ruxo-skins >/dev/null 2>&1
  rm -rf "$top"
}
trap cleanup EXIT

# The blocks, one file each, numbered in the order of the pages.
mkdir "$top/blocks"
(cd "$source_dir" && awk -v out="$top/blocks" '
  FNR == 1 { line = 0 }
  { line++ }
  /^```sh$/ { n++; file = sprintf("%s/%03d", out, n); printf "%s:%d\n", FILENAME, line > (file ".where"); inside = 1; next }
  /^```/ && inside { inside = 0; next }
  inside { print > file }
' README.md docs/*.md)

mkdir -p "$top/source" "$top/home/games"
tar -C "$source_dir" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$top/source" -xf -
cp -R "$source_dir/demo" "$top/home/games/ruxo"

# runner: in a mount namespace of its own, /usr/local empty and private to
# it, each block in a login-like environment from the copy's top.
cat >"$top/run-blocks" <<'EOF'
set -u
top=$1
mount -t tmpfs -o mode=0755 tmpfs /usr/local || { echo "FAIL no tmpfs over /usr/local"; exit 1; }
failed=0 ran=0
for block in "$top"/blocks/[0-9][0-9][0-9]; do
  where=$(cat "$block.where")
  first=$(head -n 1 "$block")
  case $first in
    "# Not run"* | "# Run as written"*) echo "left out: $where: $first"; continue ;;
  esac
  ran=$((ran + 1))
  if ! (cd "$top/source" && env -i HOME="$top/home" USER=root LOGNAME=root SHELL=/bin/bash TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -e "$block" </dev/null >"$block.log" 2>&1); then
    echo "FAIL $where: the block ended with status $?:"
    sed 's/^/  | /' "$block"
    tail -n 30 "$block.log" | sed 's/^/  > /'
    failed=1
  else
    echo "ran: $where"
  fi
done
[[ $ran -gt 0 ]] || { echo "FAIL no block was run"; failed=1; }
exit "$failed"
EOF
unshare --mount --propagation private bash "$top/run-blocks" "$top"
