#!/bin/bash
# Every command on every example, golden file, fixture and real image, its
# outputs and messages into a folder: run it with the build before a change
# and after, then compare the two folders with diff -r.
#   usage: tests/all_outputs.sh BUILD-DIR OUTPUT-DIR
set -u
B=$(realpath $1); O=$2; rm -rf $O; mkdir -p $O; cd "$(dirname "$0")/.."
n=0
for f in tests/golden/*.bas tests/check/*.bas tests/fixtures/*.bas examples/*.bas examples/listed/*.bas tests/listed/*.bas; do
  n=$(echo $f | tr / _); args=""; base=${f%.bas}; [ -f $base.args ] && args=$(cat $base.args)
  $B/src/basforge/basforge $args -o $O/$n.p $f > $O/$n.out 2> $O/$n.err; echo $? >> $O/$n.err
  $B/src/basforge-check/basforge-check $args $f > $O/$n.chk 2>&1; echo $? >> $O/$n.chk
  for o in "-e" "-e -u" "-l" "-u"; do t=${o// /}; $B/src/basforge/basforge $o -o $O/$n$t.p $f > /dev/null 2>> $O/$n.err$t; echo $? >> $O/$n.err$t;  $B/src/basforge-check/basforge-check $o $f >> $O/$n.chk$t 2>&1; done
  $B/src/basforge-renumber/basforge-renumber -s 100 -i 10 $f > $O/$n.ren 2>&1; echo $? >> $O/$n.ren
  $B/src/basforge-renumber/basforge-renumber --labels $f > $O/$n.lab 2>&1; echo $? >> $O/$n.lab
  $B/src/basforge-renumber/basforge-renumber --numbers $f > $O/$n.num 2>&1; echo $? >> $O/$n.num
done
for f in tests/listed/*.p tests/images/*.p examples/*.p examples/listed/*.p ../shared/realp/*.p tests/golden/*.p; do
  n=$(echo $f | tr / _)
  $B/src/basforge-list/basforge-list $f > $O/$n.lst 2>&1; echo $? >> $O/$n.lst
  $B/src/basforge-list/basforge-list -e $f > $O/$n.lste 2>&1; echo $? >> $O/$n.lste
  $B/src/basforge-list/basforge-list -e -U $f > $O/$n.lsteu 2>&1; echo $? >> $O/$n.lsteu
  $B/src/basforge-patch/basforge-patch --info $f > $O/$n.info 2>&1; echo $? >> $O/$n.info
  $B/src/basforge-tape/basforge-tape -n X -f p81 -o $O/$n.p81 $f > $O/$n.tape 2>&1; echo $? >> $O/$n.tape
done
echo "outputs in $O"
