# SPDX-License-Identifier: MIT
# Bash completion for marvek, marvek-dump and marvek-res.
#
# Installed under the name of each program in bash-completion's folder of
# completions, which loads it the first time Tab is pressed after either
# name; `source` loads it by hand. It needs nothing from bash-completion.
#
# marvek:       --help, -h, --version, --strict, --line-ends and its values;
#               text files (*.txt in any case) as the first word behind the
#               options; stream and resource files (*.str, *.res*) as the
#               second; the item names of that resource file as the third.
# marvek-dump:  list, text, tree, extract, print, diff, --help, -h, --version; a
#               stream or resource file; for text and tree the item names of
#               a resource file; for extract a folder; for diff a second file.
# marvek-res:   build, add, verify, embed, compact, remove, --help, -h, --version;
#               a resource file; for remove the item names of that file, as
#               many as wanted; for build, add and verify the options, the values of
#               --line-ends, any file for --items and --depfile, and text files;
#               for embed its options, the values of --form and any file.
#
# Item names are offered quoted for the shell, so that a name with blanks,
# quotes or non-ASCII bytes goes in as one word.

# The files below the word being completed whose extension, in lower case,
# matches one of the given patterns, and every folder; all files when none
# fits.
_marvek_files() {
  local cur=$1 name extension wanted
  shift
  local -a fitting=()
  while IFS= read -r name; do
    if [[ -d $name ]]; then
      fitting+=("$name")
      continue
    fi
    extension=${name##*.}
    [[ $name == *.* ]] || continue
    for wanted in "$@"; do
      # Unquoted on the right: matched as a pattern.
      if [[ ${extension,,} == $wanted ]]; then
        fitting+=("$name")
        break
      fi
    done
  done < <(compgen -f -- "$cur")
  if [[ ${#fitting[@]} -eq 0 ]]; then
    mapfile -t fitting < <(compgen -f -- "$cur")
  fi
  COMPREPLY=("${fitting[@]}")
}

# A key as marvek-dump list shows it (the line begins with it in double
# quotes; \", \\ and \xHH stand for bytes) read back into key_bytes; false
# for a key that holds NUL, which no shell word can.
_marvek_listed_key() {
  local line=$1 i=1 c byte
  key_bytes=
  while ((i < ${#line})); do
    c=${line:i:1}
    if [[ $c == '"' ]]; then
      return 0
    elif [[ $c == '\' ]]; then
      c=${line:i+1:1}
      if [[ $c == x ]]; then
        [[ ${line:i+2:2} == 00 ]] && return 1
        printf -v byte "\\x${line:i+2:2}"
        key_bytes+=$byte
        i=$((i + 4))
        continue
      fi
      key_bytes+=$c
      i=$((i + 2))
      continue
    fi
    key_bytes+=$c
    i=$((i + 1))
  done
  return 1
}

# The item names of a resource file, as marvek-dump lists them, each quoted
# for the shell (blanks, quotes, non-ASCII bytes), so that it is inserted as
# one word; those that begin with the word typed, read as it is or as its
# quoted form.
_marvek_item_names() {
  local cur=$1 file=$2 dump line key_bytes quoted typed
  COMPREPLY=()
  # The word is as typed: a leading ~ is not expanded yet.
  [[ $file == "~/"* ]] && file=$HOME/${file#"~/"}
  [[ -f $file ]] || return 0
  dump=marvek-dump
  # A program called by its path has its dump program beside it.
  [[ ${COMP_WORDS[0]} == */* ]] && dump=${COMP_WORDS[0]%/*}/marvek-dump
  [[ $dump == */* && ! -x $dump ]] && dump=marvek-dump
  type -P "$dump" > /dev/null 2>&1 || [[ -x $dump ]] || return 0
  # A word begun with a quote is matched by what follows it.
  typed=$cur
  [[ $typed == [\'\"]* ]] && typed=${typed:1}
  while IFS= read -r line; do
    [[ $line == \"* ]] || continue
    _marvek_listed_key "$line" || continue
    printf -v quoted '%q' "$key_bytes"
    if [[ $key_bytes == "$typed"* || $quoted == "$cur"* ]]; then
      COMPREPLY+=("$quoted")
    fi
  done < <("$dump" list "$file" 2> /dev/null)
  compopt +o filenames 2> /dev/null
  return 0
}

# True when the name is a resource file to marvek: the first three bytes of
# its extension, upper-cased, are RES.
_marvek_is_resource() {
  local name=${1##*[/\\:]}
  [[ $name == ?*.* ]] || return 1
  local extension=${name##*.}
  [[ ${extension:0:3} == [Rr][Ee][Ss] ]]
}

_marvek() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  # The options in front of the text file: --strict, --line-ends VALUE and
  # --line-ends=VALUE; first is the index of the text file's word.
  local first=1
  while [[ $first -lt $COMP_CWORD ]]; do
    case ${COMP_WORDS[first]} in
      --strict | --line-ends=*) ((first++)) ;;
      --line-ends)
        if [[ $((first + 1)) -eq $COMP_CWORD ]]; then
          mapfile -t COMPREPLY < <(compgen -W 'any cr' -- "$cur")
          compopt +o filenames 2> /dev/null
          return 0
        fi
        ((first += 2))
        ;;
      *) break ;;
    esac
  done
  case $((COMP_CWORD - first + 1)) in
    1)
      if [[ $cur == -* ]]; then
        local options='--line-ends --strict'
        [[ $first -eq 1 ]] && options="--help -h --version $options"
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        compopt +o filenames 2> /dev/null
      else
        _marvek_files "$cur" txt
      fi
      ;;
    2)
      [[ ${COMP_WORDS[first]} == -* && ${COMP_WORDS[first]} != */* ]] && return 0
      _marvek_files "$cur" str 'res*'
      ;;
    3)
      _marvek_is_resource "${COMP_WORDS[first + 1]}" && _marvek_item_names "$cur" "${COMP_WORDS[first + 1]}"
      ;;
  esac
  return 0
}

_marvek_dump() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local command=${COMP_WORDS[1]}
  COMPREPLY=()
  case $COMP_CWORD in
    1)
      mapfile -t COMPREPLY < <(compgen -W 'diff list text tree extract print --help -h --version' -- "$cur")
      compopt +o filenames 2> /dev/null
      ;;
    2)
      [[ $command == list || $command == text || $command == tree || $command == extract ||
        $command == print || $command == diff ]] &&
        _marvek_files "$cur" str 'res*'
      ;;
    3)
      if [[ $command == text || $command == tree ]]; then
        _marvek_item_names "$cur" "${COMP_WORDS[2]}"
      elif [[ $command == extract ]]; then
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      elif [[ $command == diff ]]; then
        _marvek_files "$cur" str 'res*'
      fi
      ;;
  esac
  return 0
}

_marvek_res() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local command=${COMP_WORDS[1]}
  COMPREPLY=()
  if [[ $COMP_CWORD -eq 1 ]]; then
    mapfile -t COMPREPLY < <(compgen -W 'add build compact embed remove verify --help -h --version' -- "$cur")
    compopt +o filenames 2> /dev/null
  elif [[ $COMP_CWORD -eq 2 ]]; then
    _marvek_files "$cur" 'res*'
  elif [[ $command == remove ]]; then
    _marvek_item_names "$cur" "${COMP_WORDS[2]}"
  elif [[ $command == embed ]]; then
    local previous=${COMP_WORDS[COMP_CWORD - 1]}
    if [[ $previous == --form ]]; then
      mapfile -t COMPREPLY < <(compgen -W 'array asm inline-asm' -- "$cur")
      compopt +o filenames 2> /dev/null
    elif [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W '-o --output --header --form --' -- "$cur")
      compopt +o filenames 2> /dev/null
    elif [[ $previous == -o || $previous == --output || $previous == --header ]]; then
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
  elif [[ $command == build || $command == add || $command == verify ]]; then
    local previous=${COMP_WORDS[COMP_CWORD - 1]}
    if [[ $previous == --line-ends ]]; then
      mapfile -t COMPREPLY < <(compgen -W 'any cr' -- "$cur")
      compopt +o filenames 2> /dev/null
    elif [[ $previous == --items || $previous == --depfile ]]; then
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    elif [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W '--depfile --items --line-ends --quiet --strict --' -- "$cur")
      compopt +o filenames 2> /dev/null
    else
      _marvek_files "$cur" txt
    fi
  fi
  return 0
}

complete -o filenames -F _marvek marvek
complete -o filenames -F _marvek_dump marvek-dump
complete -o filenames -F _marvek_res marvek-res
