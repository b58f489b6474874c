#!/bin/bash
# Installs the build into a scratch DESTDIR and checks what a user finds:
# every command in bin/ has its manual page in man1/, and every page
# renders without a warning.
set -eu
build=$1
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR="$dest" cmake --install "$build" --prefix /opt/basforge > /dev/null
bin="$dest/opt/basforge/bin"
man1="$dest/opt/basforge/share/man/man1"
status=0
commands=$(ls "$bin")
[ -n "$commands" ] || { echo "nothing installed in bin/"; exit 1; }
for command in $commands; do
    page="$man1/$command.1.gz"
    if [ ! -f "$page" ]; then
        echo "$command has no manual page"; status=1; continue
    fi
    if command -v groff > /dev/null; then
        warnings=$(zcat "$page" | groff -man -Tutf8 -ww -z -t 2>&1)
        [ -z "$warnings" ] || { echo "$command.1: $warnings"; status=1; }
    fi
    zcat "$page" | grep -q "^\.SH NAME" || { echo "$command.1 has no NAME section"; status=1; }
    # Every option the usage text shows is described on the page (basforge's
    # usage ends with status 1).
    help=$("$bin/$command" -h 2>&1 || true)
    for option in $(printf '%s\n' "$help" | grep -o '\[-[a-zA-Z]' | cut -c3 | sort -u); do
        zcat "$page" | grep -q "^\.B[IR]* .*\\\\-$option" ||
            { echo "$command.1 does not describe -$option"; status=1; }
    done
    # Every page points to every other command.
    see_also=$(zcat "$page" | sed -n '/^\.SH SEE ALSO/,/^\.SH [^S]/p')
    for other in $commands; do
        [ "$other" = "$command" ] || printf '%s' "$see_also" | grep -q "^\.BR $other (1)" ||
            { echo "$command.1: SEE ALSO does not name $other"; status=1; }
    done
    # A companion's usage line and synopsis name every option its help
    # describes (basforge's own usage text is fixed and stays as it is).
    [ "$command" = basforge ] && continue
    usage=$(printf '%s\n' "$help" | sed '/^$/q')
    synopsis=$(zcat "$page" | sed -n '/^\.SH SYNOPSIS/,/^\.SH DESCRIPTION/p' | tr -d '\\')
    for option in $(printf '%s\n' "$help" | sed -n 's/^[[:space:]]\{1,\}\(--*[a-zA-Z][-a-zA-Z]*\).*/\1/p' | sort -u); do
        printf '%s' "$usage" | grep -q -- "$option\b" ||
            { echo "$command: the usage line lacks $option"; status=1; }
        printf '%s' "$synopsis" | grep -q -- "$option\b" ||
            { echo "$command.1: the synopsis lacks $option"; status=1; }
    done
done
for page in "$man1"/*.1.gz; do
    name=$(basename "$page" .1.gz)
    [ -x "$bin/$name" ] || { echo "$name.1 documents no installed command"; status=1; }
done
exit $status
