#!/bin/bash
# The README's list of examples names every example program.
set -eu
root=$1
status=0
for example in "$root"/examples/*.bas; do
    name=$(basename "$example")
    grep -q "\`$name\`" "$root/README.md" || { echo "README.md does not name examples/$name"; status=1; }
done
exit $status
