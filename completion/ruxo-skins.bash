# bash completion for ruxo-skins(1)                         -*- shell-script -*-
#
# Completes the skin's name, the first argument that is not empty (or the
# one after "--"), with the names "ruxo-skins --list" gives for ./Lgr: the
# program itself decides how each skin is spelled ("night.lgr" as "night")
# and which files are no skins. The game's folder given first with "-C DIR"
# or "--directory=DIR" is passed on to that call, and DIR is completed as a
# folder. After a typed "-" it completes the options too. The program is the
# command word being completed, as typed.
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

# Prints the folder the shell word $1 names as the shell would pass it on:
# unquoted, with a leading unquoted "~" as the home folder.
_ruxo_skins_folder() {
    local folder
    folder=$(_ruxo_skins_dequote "$1")
    # shellcheck disable=SC2088 # the word's own text, tilde and all
    if [[ $1 == '~' || $1 == '~/'* ]]; then folder=$HOME${folder:1}; fi
    printf '%s' "$folder"
}

# Offers the folders that start with what the shell word $1 holds so far.
_ruxo_skins_folders() {
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -d -- "$(_ruxo_skins_folder "$1")")
}

# Prints, each ended by a NUL, the names that program $1 lists for Lgr and
# that start with $2; the arguments after them ("-C DIR") go before
# "--list". Runs in a subshell, so its shell options stay its own.
_ruxo_skins_names() (
    local _ruxo_command=$1 typed=$2 name
    shift 2
    shopt -u nocasematch
    while IFS= read -r name; do
        # bash adds a "/" to a name that is a folder in the working
        # directory, which would change it: a short form that would be one
        # gets its ".lgr" back (only a short form has no dot), and any other
        # such name is left out.
        [[ -d $name && $name != *.* ]] && name=$name.lgr
        [[ -d $name ]] && continue
        [[ $name == "$typed"* ]] && printf '%s\0' "$name"
    done < <("$_ruxo_command" "$@" --list 2>/dev/null)
)

_ruxo_skins() {
    local i word typed ended='' option first=1
    local -a start=()
    COMPREPLY=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=$(_ruxo_skins_dequote "${COMP_WORDS[i]}")
        # The game's folder comes before anything else, as often as given;
        # bash splits "--directory=DIR" at the "=".
        if [[ -n $first && $word == -C ]]; then
            ((i + 1 < COMP_CWORD)) || { _ruxo_skins_folders "${COMP_WORDS[COMP_CWORD]}"; return 0; }
            ((i++))
            start+=(-C "$(_ruxo_skins_folder "${COMP_WORDS[i]}")")
            continue
        fi
        if [[ -n $first && $word == --directory && ${COMP_WORDS[i + 1]} == = ]]; then
            if ((i + 2 >= COMP_CWORD)); then
                word=${COMP_WORDS[COMP_CWORD]}
                [[ $word == = ]] && word=''
                _ruxo_skins_folders "$word"
                return 0
            fi
            ((i += 2))
            start+=(-C "$(_ruxo_skins_folder "${COMP_WORDS[i]}")")
            continue
        fi
        [[ -z $word ]] && continue
        first=''
        # "--" as the first word ends the options: the skin's name follows.
        if [[ -z $ended && $word == -- ]]; then
            ended=1
            continue
        fi
        return 0
    done
    typed=$(_ruxo_skins_dequote "${COMP_WORDS[COMP_CWORD]}")
    # bash quotes what it inserts, spaces and all, as it does for file names.
    compopt -o filenames 2>/dev/null
    mapfile -t -d '' COMPREPLY < <(_ruxo_skins_names "$1" "$typed" "${start[@]}")
    if [[ -z $ended && $typed == -* ]]; then
        for option in --list --help --version; do
            [[ $option == "$typed"* ]] && COMPREPLY+=("$option")
        done
        [[ -n $first && "-C" == "$typed"* ]] && COMPREPLY+=(-C)
    fi
    return 0
}

complete -F _ruxo_skins ruxo-skins

# ex: filetype=sh
