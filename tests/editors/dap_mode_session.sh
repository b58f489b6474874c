#!/bin/bash
# Emacs' dap-mode set up by the README's emacs-dap block as written there,
# in a home folder of its own, debugging a program on basforge-dap: the
# session script beside this one drives it.
#   dap_mode_session.sh SOURCE_DIR BIN_DIR FIND-ROM
set -euo pipefail
source_dir=$(cd "$1" && pwd) bin_dir=$(cd "$2" && pwd) find_rom=$3
tests=$(cd "$(dirname "$0")" && pwd)
rom=$("$find_rom" 2>/dev/null || true)
[ -n "$rom" ] || { echo "no ZX81 ROM: the test is skipped"; exit 0; }
command -v emacs > /dev/null || { echo "emacs is not installed: the test is skipped"; exit 0; }
emacs --batch --eval "(require 'dap-mode)" > /dev/null 2>&1 ||
    { echo "dap-mode is not installed (elpa-dap-mode): the test is skipped"; exit 0; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home
unset XDG_CONFIG_HOME XDG_DATA_HOME EMACSLOADPATH
export PATH="$bin_dir/basforge-dap:$PATH"
awk '$0 == "<!-- editor: emacs-dap -->" { found = 1; next }
     found && /^```/ { if (inside) exit; inside = 1; next }
     inside { print }' "$source_dir/README.md" > "$home/dap.el"
[ -s "$home/dap.el" ] || { echo "the README has no emacs-dap block"; exit 1; }
# The manual page gives the same configuration, line for line.
MANWIDTH=200 man -l "$source_dir/man/basforge-dap.1" 2>/dev/null | sed 's/^ *//' > "$home/manual.txt"
while IFS= read -r line; do
    line=$(sed 's/^ *//' <<< "$line")
    [ -z "$line" ] || grep -qxF -- "$line" "$home/manual.txt" ||
        { echo "basforge-dap(1) lacks the README's emacs-dap line: $line"; exit 1; }
done < "$home/dap.el"
printf '10 LET A=1\n20 PRINT A\n30 INPUT B\n40 PRINT B*2\n' > "$home/input.bas"
cd "$home"
emacs --batch -l "$home/dap.el" -l "$tests/dap_mode_session.el" "$home/input.bas" "$rom"
