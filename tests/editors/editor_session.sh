#!/bin/bash
# An editor set up as the README's Editors section says, with its blocks
# as written there, in a home folder of its own, then driven by the
# session script beside this one: the kit found on the editor's own path,
# basforge-check's problems at the character, the server's problems.
#   editor_session.sh vim|neovim|emacs SOURCE_DIR BIN_DIR
set -euo pipefail
editor=$1 source_dir=$(cd "$2" && pwd) bin_dir=$(cd "$3" && pwd)
tests=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home
unset XDG_CONFIG_HOME XDG_DATA_HOME VIMINIT MYVIMRC EMACSLOADPATH
export PATH="$bin_dir/basforge-lsp:$bin_dir/basforge-check:$PATH"

command -v "${editor/neovim/nvim}" > /dev/null || { echo "$editor is not installed: the test is skipped"; exit 0; }
if [ "$editor" = emacs ] && ! emacs --batch --eval "(require 'eglot)" > /dev/null 2>&1; then
    echo "eglot is not installed (elpa-eglot): the test is skipped"
    exit 0
fi

# The fenced block after "<!-- editor: NAME -->" in the README.
block() {
    awk -v name="<!-- editor: $1 -->" '
        $0 == name { found = 1; next }
        found && /^```/ { if (inside) exit; inside = 1; next }
        inside { print }' "$source_dir/README.md"
}
for name in "${editor}-kit" vim-lsp neovim-lsp emacs-init; do
    [ -n "$(block "$name")" ] || { echo "the README has no $name block"; exit 1; }
done

# The manual page gives the same configuration, line for line.
MANWIDTH=200 man -l "$source_dir/man/basforge-lsp.1" 2>/dev/null | sed 's/^ *//' > "$home/manual.txt"
for name in vim-lsp neovim-lsp emacs-init; do
    while IFS= read -r line; do
        line=$(sed 's/^ *//' <<< "$line")
        [ -z "$line" ] || grep -qxF -- "$line" "$home/manual.txt" ||
            { echo "basforge-lsp(1) lacks the README's $name line: $line"; exit 1; }
    done < <(block "$name")
done

# A program whose problems stand after UTF-8 graphics: a character column
# taken for a byte column lands elsewhere.
mkdir "$home/work"
printf '# basforge -u\n10 PRINT "\xe2\x96\x92\xe2\x96\x92\xf0\x9f\xae\x8f";A(\n20 PRINT "\xe2\x96\x92";Z$ Z\n' > "$home/work/graphics.bas"
cd "$source_dir"
block "${editor}-kit" > "$home/kit.sh"
bash -e "$home/kit.sh"
cd "$home/work"
case $editor in
vim)
    { echo 'unlet! skip_defaults_vim'; echo 'source $VIMRUNTIME/defaults.vim'; block vim-lsp; } > "$home/.vimrc"
    vim -u "$home/.vimrc" -N -es -S "$tests/vim_session.vim" graphics.bas
    ;;
neovim)
    mkdir -p "$home/.config/nvim"
    block neovim-lsp > "$home/.config/nvim/init.lua"
    nvim --headless -i NONE -S "$tests/vim_session.vim" graphics.bas
    ;;
emacs)
    mkdir -p "$home/.emacs.d"
    block emacs-init > "$home/.emacs.d/init.el"
    emacs --batch -l "$home/.emacs.d/init.el" -l "$tests/emacs_session.el" "$tests/cases.json" "$tests/detect"
    ;;
esac
