#!/bin/bash
# The Windows build (run through Wine) makes the same bytes as the native
# build from every example: the image, its listing in the extended form and
# its .p81 tape.
# usage: same_bytes.sh SOURCE NATIVE_BUILD WINDOWS_BUILD
set -euo pipefail
source=$(realpath "$1") native=$(realpath "$2") windows=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all
run() {  # run BUILD COMMAND ARGS...: the command of that build
    local build=$1 command=$2
    shift 2
    if [ "$build" = "$windows" ]; then
        wine "$build/src/$command/$command.exe" "$@"
    else
        "$build/src/$command/$command" "$@"
    fi
}
count=0
for bas in "$source"/examples/*.bas; do
    name=$(basename "$bas" .bas)
    args=()
    [ -f "${bas%.bas}.args" ] && read -r -a args < "${bas%.bas}.args"
    for build in "$native" "$windows"; do
        mkdir -p "$work/$(basename "$build")"
        out="$work/$(basename "$build")/$name"
        (cd "$(dirname "$bas")" && run "$build" basforge "${args[@]}" -o "$out.p" "$name.bas")
        run "$build" basforge-list -e -o "$out.txt" "$out.p"
        run "$build" basforge-tape -f p81 -o "$out.p81" "$out.p"
    done
    for ext in p txt p81; do
        cmp "$work/$(basename "$native")/$name.$ext" "$work/$(basename "$windows")/$name.$ext"
    done
    count=$((count + 1))
done
[ "$count" -gt 0 ] || { echo "no examples found in $source/examples"; exit 1; }
echo "the Windows build makes the same bytes as the native build from all $count examples"
