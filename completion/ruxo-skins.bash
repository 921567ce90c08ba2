# bash completion for ruxo-skins(1)                         -*- shell-script -*-
#
# Completes the skin's name, the first argument that is not empty, with the
# skins in ./Lgr, spelled the way ruxo-skins will look them up: "night.lgr"
# is offered as "night", since a name without a dot gets ".lgr" added. It only
# lists the folder; it never runs the program.
#
# Hidden files are offered only once the typed name starts with a dot, as in
# bash's own file completion: the one hidden file ruxo-skins itself makes is
# the record's temporary file, which is no skin.
#
# bash splits words at ":" and "=", so a name is completed only while what is
# typed of it holds neither unquoted.

# Prints the unquoted text of the shell word $1 as typed so far: quotes
# removed, backslash escapes resolved, nothing expanded.
_ruxo_skins_dequote() {
    local word=$1 text='' char quote='' i
    for ((i = 0; i < ${#word}; i++)); do
        char=${word:i:1}
        if [[ $quote == "'" ]]; then
            if [[ $char == "'" ]]; then quote=''; else text+=$char; fi
        elif [[ $char == '\' ]]; then
            ((i++))
            if [[ $quote == '"' && ${word:i:1} != [\$\`\"\\] ]]; then text+=$char; fi
            text+=${word:i:1}
        elif [[ $char == '"' ]]; then
            if [[ $quote == '"' ]]; then quote=''; else quote='"'; fi
        elif [[ $char == "'" && -z $quote ]]; then
            quote="'"
        else
            text+=$char
        fi
    done
    printf '%s' "$text"
}

# Prints, each ended by a NUL, the names that choose a skin in ./Lgr and
# start with $1. Runs in a subshell, so its shell options stay its own.
_ruxo_skins_names() (
    local typed=$1 path file name
    set +f
    shopt -s nullglob
    shopt -u failglob nocaseglob nocasematch
    unset GLOBIGNORE
    [[ $typed == .* ]] && shopt -s dotglob
    for path in Lgr/*; do
        # ruxo-skins takes any entry that is not a folder, links followed.
        [[ -e $path && ! -d $path ]] || continue
        file=${path#Lgr/}
        case $file in
            default.lgr | ActLgr.xdt) continue ;;
        esac
        if [[ $file == ?*.lgr && ${file%.lgr} != *.* && ! -d ${file%.lgr} ]]; then
            name=${file%.lgr}
        elif [[ $file != *.* ]]; then
            # Typed bare, this name would get ".lgr" added.
            name=./$file
        else
            name=$file
        fi
        # bash adds a "/" to a name that is a folder in the working
        # directory, which would change it: a short form that would be one
        # stays long, and any other such name is left out.
        [[ -d $name ]] && continue
        [[ $name == "$typed"* ]] && printf '%s\0' "$name"
    done
)

_ruxo_skins() {
    local i
    COMPREPLY=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        [[ -n $(_ruxo_skins_dequote "${COMP_WORDS[i]}") ]] && return 0
    done
    # bash quotes what it inserts, spaces and all, as it does for file names.
    compopt -o filenames 2>/dev/null
    mapfile -t -d '' COMPREPLY < <(_ruxo_skins_names "$(_ruxo_skins_dequote "${COMP_WORDS[COMP_CWORD]}")")
    return 0
}

complete -F _ruxo_skins ruxo-skins

# ex: filetype=sh
