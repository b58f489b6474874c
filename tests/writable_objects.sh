#!/bin/bash
# The libraries keep no state at namespace scope: no object in a writable
# data section and no static constructor in any of them, but the command
# line's clean-up of its temporary file on a signal (which a signal
# handler can only find there).
#   writable_objects.sh LIBRARY.a...
set -euo pipefail
command -v objdump > /dev/null || { echo "objdump is not installed: the test is skipped"; exit 0; }
allowed='temp_armed|temp_folder|temp_name|saved_actions'
failed=0
for library in "$@"; do
    name=$(basename "$library")
    while read -r section object; do
        if [ "$name" = libbasforge_cli.a ] && grep -qE "($allowed)\$" <<< "$object"; then continue; fi
        case $object in __*) continue ;; esac  # the compiler's own (sanitizers, coverage)
        echo "$name: $object is in $section"
        failed=1
    done < <(objdump -t -C "$library" | awk '$3 == "O" && ($4 == ".data" || $4 == ".bss") { s = $4; $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print s, $0 }')
    while read -r member; do
        echo "$name: $member has a static constructor"
        failed=1
    done < <(objdump -h "$library" | awk '/file format/ { sub(/:$/, "", $1); member = $1 } $2 ~ /^\.(init_array|ctors)/ { print member }')
done
[ $failed -eq 0 ] && echo "no writable object but the signal clean-up, no static constructor"
exit $failed
