#!/usr/bin/env bash
# The bash completions: what they offer after an option and in place of a picture, and that
# they know every option the programs' --help lists.
#   completion_test.sh DOCS_DIR PALTEX TPL2PNG
set -euo pipefail
docs=$1 paltex=$2 tpl2png=$3
failed=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir sub
touch hero.tga level.TPL notes.txt look.png walk.GIF tiles.Tga ega.gpl ramp.PAL web.act lospec.hex site.ASE ps.aco
touch sub/old.Tpl sub/ega.gpl sub/ps.PAL sub/ps.act sub/lospec.hex sub/look.png sub/notes.txt sub/web.ase

source "$docs/bash-completion/paltex"
source "$docs/bash-completion/tpl2png"

# complete FUNCTION WORD... : the sorted offers for the last word.
complete_words() {
    local function=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function"
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}

expect() {
    local what=$1 actual=$2 expected=$3
    if [[ $actual != "$expected" ]]; then
        echo "$what: offered '$actual', expected '$expected'"
        failed=1
    fi
}

expect "paltex picture" "$(complete_words _paltex paltex '')" "hero.tga look.png sub tiles.Tga walk.GIF "
expect "paltex -fp" "$(complete_words _paltex paltex hero.tga -fp '')" \
  "ega.gpl hero.tga level.TPL look.png lospec.hex ps.aco ramp.PAL site.ASE sub tiles.Tga walk.GIF web.act "
expect "paltex -FP" "$(complete_words _paltex paltex hero.tga -FP '')" \
  "ega.gpl hero.tga level.TPL look.png lospec.hex ps.aco ramp.PAL site.ASE sub tiles.Tga walk.GIF web.act "
expect "paltex -d" "$(complete_words _paltex paltex -d '')" "sub "
expect "paltex --fo" "$(complete_words _paltex paltex --fo)" "--force-palette "
expect "tpl2png texture" "$(complete_words _tpl2png tpl2png '')" "level.TPL sub "
expect "tpl2png texture in any case" "$(complete_words _tpl2png tpl2png sub/)" "sub/old.Tpl "
expect "tpl2png -o" "$(complete_words _tpl2png tpl2png -o '')" "look.png sub "
expect "tpl2png --palette" "$(complete_words _tpl2png tpl2png --palette sub/)" \
    "sub/ega.gpl sub/look.png sub/lospec.hex sub/ps.PAL sub/ps.act sub/web.ase "
expect "tpl2png -d" "$(complete_words _tpl2png tpl2png -d '')" "sub "

# Every option of --help is offered after a lone '-'.
for program in paltex tpl2png; do
    binary=$paltex
    [[ $program == tpl2png ]] && binary=$tpl2png
    offered=" $(complete_words "_$program" "$program" -) "
    for option in $("$binary" --help | grep -oE '^  (-[-a-zA-Z]+)(, -[-a-zA-Z]+)?' | tr -d ',' ); do
        if [[ $offered != *" $option "* ]]; then
            echo "$program: the completion does not offer $option"
            failed=1
        fi
    done
done
exit $failed
