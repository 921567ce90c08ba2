#!/bin/bash
# The bash completion in a fresh game folder: first a table of what it offers
# for what is typed, with bash's completion variables set as bash sets them;
# then names completed for real by an interactive bash on a terminal, where
# bash itself quotes what it inserts. The names come from the real program's
# "--list"; on the terminal, "ruxo-skins" is a shell function that runs the
# program for "--list" and otherwise only prints its arguments.
#   completion_test.sh COMPLETION-FILE PROGRAM
set -u
completion=$(realpath "$1")
program=$(realpath "$2")
export LC_ALL=C
failures=0

top=$(mktemp -d "${TMPDIR:-/tmp}/ruxo-completion-XXXXXX")
trap 'rm -rf "$top"' EXIT
game=$top/game
mkdir -p "$game/Lgr/old.lgr" "$game/Lev" "$top/no-skins" "$top/many/Lgr" "$top/other game/Lgr" \
  "$top/home/games/ruxo/Lgr"
touch -- "$top/other game/Lgr/far.lgr" "$top/other game/Lgr/near.lgr" "$top/home/games/ruxo/Lgr/homed.lgr"
(
  cd "$game/Lgr" || exit 1
  touch -- default.lgr ActLgr.xdt .ActLgr.xdt-abc123 default.xlgr unknown.lgr \
    night.lgr night.old.lgr Default.lgr NIGHT.LGR "my skin.lgr" "it's.lgr" \
    .lgr .hidden.lgr readme notes.txt Lev.lgr -x.lgr
  ln -s night.lgr linked.lgr
  ln -s missing.lgr broken.lgr
)

# shellcheck source=../completion/ruxo-skins.bash
source "$completion"
ruxo-skins() { "$program" "$@"; }

# offers WHAT FOLDER 'EXPECTED|NAMES' WORD...: completes the last WORD typed
# after "ruxo-skins" in FOLDER and compares the names offered, sorted.
offers() {
  local what=$1 folder=$2 expected=$3 got errors
  shift 3
  COMP_WORDS=(ruxo-skins "$@")
  COMP_CWORD=$#
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  pushd "$folder" >/dev/null || return
  HOME=$top/home _ruxo_skins ruxo-skins "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>"$top/errors"
  popd >/dev/null || return
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd '|')
  errors=$(cat "$top/errors")
  if [[ $got != "$expected" || -n $errors ]]; then
    printf 'FAIL %s\n  typed:    %s\n  expected: %s\n  offered:  %s\n' "$what" "${*@Q}" "$expected" "$got"
    [[ -n $errors ]] && printf '  errors:   %s\n' "$errors"
    failures=$((failures + 1))
  fi
}

# Lev.lgr stays long: "Lev" is a folder of the game's, which bash would
# complete as "Lev/".
offers "every skin, by the name that chooses it" "$game" \
  "-x|./readme|Default|Lev.lgr|NIGHT.LGR|default|it's|linked|my skin|night|night.old.lgr|notes.txt|unknown" ""
offers "a prefix, case-sensitive" "$game" "night|night.old.lgr|notes.txt" n
offers "a prefix in upper case" "$game" "NIGHT.LGR" N
offers "\"default\" stands for the stock skin; the skin in use is not offered" "$game" "default" default
offers "nor is the record by its own name" "$game" "" Act
offers "a space escaped with a backslash" "$game" "my skin" 'my\ s'
offers "a space inside double quotes" "$game" "my skin" '"my s'
offers "a space inside single quotes" "$game" "my skin" "'my s"
offers "an escaped apostrophe" "$game" "it's" "it\\'"
offers "an apostrophe inside double quotes" "$game" "it's" "\"it'"
offers "no hidden names, even once a dot is typed" "$game" "./readme" .
offers "a name that needs its folder part" "$game" "./readme" ./
offers "only the first argument" "$game" "" night ""
offers "the first argument that is not empty" "$game" "night|night.old.lgr|notes.txt" "" n
offers "after a quoted empty argument" "$game" "night|night.old.lgr|notes.txt" '""' "''" n
offers "no skin folder" "$top/no-skins" "" ""
# A large folder: every skin is offered, the last in the list's order too.
(cd "$top/many/Lgr" && seq -f 's%g.lgr' 1 12000 | xargs touch --)
offers "every skin of twelve thousand" "$top/many" "s1200|s12000" s1200
offers "the options and the skins after a typed \"-\"" "$game" "--help|--list|--version|-C|-x" -
offers "an option by its start" "$game" "--list" --l
offers "nothing after an option" "$game" "" --list ""
offers "the skin's name after \"--\"" "$game" "night|night.old.lgr|notes.txt" -- n
offers "no options after \"--\"" "$game" "-x" "" -- -
offers "only one name after \"--\"" "$game" "" -- night ""
# The game's folder, first: its skins are offered.
offers "the skins of -C's folder" "$top" "default|far|near" -C "other game" ""
offers "-C's folder quoted as typed" "$game" "far" -C "'../other game'" f
offers "--directory=, split at \"=\" as bash splits it" "$top" "default|far|near" --directory = "other\\ game" ""
offers "each -C from the one before" "$top" "far" -C game -C "'../other game'" f
# shellcheck disable=SC2088 # the tilde as typed: the completion expands it
offers "a folder from the home folder" "$game" "default|homed" -C "~/games/ruxo" ""
offers "-C's folder completed as a folder" "$top" "other game" -C "oth"
offers "--directory='s folder completed as a folder" "$top" "other game" --directory = "oth"
offers "the options after -C, and no -C after a name" "$top" "--help|--list|--version|-C" -C "other game" -
offers "-C only first" "$game" "" night -C ""
offers "a folder without a skin folder" "$game" "" -C "$top/no-skins" ""

# Typed on a terminal: the completed line as the shell then reads it. A
# name inserted unquoted can leave a quote open, so the shell is stopped if
# it waits for more.
cat >"$top/bashrc" <<EOF
PS1='\$ '
source '$completion'
ruxo-skins() {
  if [[ \$1 == --list ]]; then '$program' "\$@"; else printf 'ARGUMENT<%s>\n' "\$@"; fi
}
EOF
typed=$'ruxo-skins my\t\nruxo-skins "my\t\nruxo-skins it\t\nruxo-skins ni\t.\t\nruxo-skins L\t\nexit\n'
expected=$'ARGUMENT<my skin>\nARGUMENT<my skin>\nARGUMENT<it\'s>\nARGUMENT<night.old.lgr>\nARGUMENT<Lev.lgr>'
got=$(cd "$game" && printf '%s' "$typed" |
  INPUTRC=/dev/null HISTFILE=/dev/null TERM=dumb \
    timeout 60 script -qec "bash --noprofile --rcfile '$top/bashrc' -i" /dev/null |
  tr -d '\r' | grep -o 'ARGUMENT<.*>')
if [[ $got != "$expected" ]]; then
  printf 'FAIL names completed on a terminal\n  expected:\n%s\n  got:\n%s\n' "$expected" "$got"
  failures=$((failures + 1))
fi

[[ $failures -eq 0 ]]
