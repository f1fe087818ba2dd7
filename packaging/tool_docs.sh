#!/usr/bin/env bash
# The man pages and the bash completion of kelodev, written from the tool's
# own --help at build time: the commands, their subcommands and options are
# read from what the built tool says, so a command added to the tool has its
# page and its completion without a list to keep.
#   tool_docs.sh KELODEV OUT_DIR VERSION [HELP2MAN]
# Writes OUT_DIR/man1/kelodev.1.gz, kelodev-CMD.1.gz (kelodev-CMD-SUB.1.gz for
# a command's subcommands; without HELP2MAN none) and OUT_DIR/kelodev.bash.
set -euo pipefail
tool=$1 out=$2 version=$3 help2man=${4:-}

# CLI11's help: subcommands are the names of the "Subcommands:" section,
# options the lines that start with two spaces and a dash (continuation lines
# start in the description column). An option followed by one space and a
# type (`--speed FLOAT:POSITIVE=1`) takes a value; a flag's description comes
# after two spaces or more.
subcommands() { awk '/^Subcommands:$/ {s = 1; next} /^[^ ]/ {s = 0} s && /^  [^ -]/ {print $1}'; }
options() { awk '/^  -/ {sub(/^  /, ""); split($0, w, " "); n = split(w[1], names, ","); for (i = 1; i <= n; i++) print names[i]}'; }
valued_options() {
  awk '/^  -[^ ]* [^ ]/ {sub(/^  /, ""); split($0, w, " "); n = split(w[1], names, ","); for (i = 1; i <= n; i++) print names[i]}'
}
# The first paragraph of the help, on one line, without a "kelodev: " in front.
description() { awk '/^Usage:/ {exit} {printf "%s%s", (NR > 1 ? " " : ""), $0}' | sed 's/^kelodev: //'; }

rm -rf "$out/man1" "$out/wrappers"
mkdir -p "$out/man1" "$out/wrappers"

# Every command path, depth first: "" (the tool), "replay", "ports set", ...
paths=()
walk() {  # path
  local path=$1 sub
  paths+=("$path")
  # shellcheck disable=SC2086
  for sub in $("$tool" $path --help | subcommands); do walk "${path:+$path }$sub"; done
}
walk ""

page_name() { local name="kelodev${1:+ $1}"; echo "${name// /-}"; }

if [ -n "$help2man" ]; then
  see_also=""
  for path in "${paths[@]}"; do
    [ -n "$path" ] && see_also+="${see_also:+,
}.BR $(page_name "$path") (1)"
  done
  printf '[SEE ALSO]\n%s\n' "$see_also" >"$out/wrappers/kelodev.h2m"
  printf '[SEE ALSO]\n.BR kelodev (1)\n' >"$out/wrappers/command.h2m"
  for path in "${paths[@]}"; do
    name=$(page_name "$path")
    # help2man runs the program it names with --help: a command's page is made
    # from a wrapper of that name, so that the page's title and NAME are the
    # page's own.
    wrapper=$out/wrappers/$name
    printf '#!/bin/sh\nexec "%s" %s "$@"\n' "$tool" "$path" >"$wrapper"
    chmod +x "$wrapper"
    # shellcheck disable=SC2086
    what=$("$tool" $path --help | description)
    include=$out/wrappers/command.h2m
    [ -z "$path" ] && include=$out/wrappers/kelodev.h2m
    "$help2man" --locale=C.UTF-8 --no-info --section=1 --source="kelodevice $version" --manual="kelodevice" \
      --version-string="$version" --name="$what" --include="$include" --output="$out/man1/$name.1" "$wrapper"
    # help2man writes the wrapper's path where the page names its program.
    sed -i "s|$out/wrappers/||g" "$out/man1/$name.1"
    gzip -9nf "$out/man1/$name.1"
  done
fi
rm -rf "$out/wrappers"

# The completion: three tables keyed by the command path, and one function
# that walks the words typed so far through them.
table() {  # function-name reader
  local path
  echo "$1() {"
  echo "  case \"\$1\" in"
  for path in "${paths[@]}"; do
    # shellcheck disable=SC2086
    echo "    \"$path\") echo \"$("$tool" $path --help | $2 | tr '\n' ' ' | sed 's/ $//')\" ;;"
  done
  echo "  esac"
  echo "}"
}
{
  echo "# bash completion for kelodev $version, written from its --help by packaging/tool_docs.sh"
  table _kelodev_subcommands subcommands
  table _kelodev_options options
  table _kelodev_valued_options valued_options
  cat <<'BASH'
_kelodev() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev="" path="" word i skip=0
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((skip)); then skip=0; continue; fi
    case $word in
      -*=*) ;;
      -*) [[ " $(_kelodev_valued_options "$path") " == *" $word "* ]] && skip=1 ;;
      *) [[ " $(_kelodev_subcommands "$path") " == *" $word "* ]] && path=${path:+$path }$word ;;
    esac
  done
  COMPREPLY=()
  # An option's value: file names (complete -o default).
  [[ $prev == -* && " $(_kelodev_valued_options "$path") " == *" $prev "* ]] && return 0
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_kelodev_options "$path")" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -W "$(_kelodev_subcommands "$path")" -- "$cur")
  fi
  return 0
}
complete -o default -F _kelodev kelodev
BASH
} >"$out/kelodev.bash"
