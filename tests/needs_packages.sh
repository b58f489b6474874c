#!/bin/bash
# needs_packages.sh HINT PATH... -- COMMAND...
# Runs COMMAND when every PATH exists; otherwise says what to install (HINT)
# and that the test is skipped.  The packages are looked for when the test
# runs, so `npm ci` after configuring is all a test needs.
hint=$1; shift
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    [ -e "$1" ] || { echo "$1 is missing ($hint): the test is skipped"; exit 0; }
    shift
done
shift
exec "$@"
