#!/usr/bin/env bash
# Cuts a tree into N plain tars of about the same size, in path order (so that each part holds
# whole folders as far as it can), for the floor of N `tar -xf` run at once.
#
#   bench/split_tar.sh PARENT NAME N OUTDIR     makes OUTDIR/part1.tar .. partN.tar of PARENT/NAME,
#                                               and OUTDIR/folders.tar
#
# Every entry of the tree but folders goes to one part; the file .complete of the corpus is left
# out. The folders go to folders.tar, extracted before the parts: N tars that each make the
# folders their files need race one another (one finds a folder half made and fails the file).
set -euo pipefail
parent=$1 name=$2 n=$3 out=$4
mkdir -p "$out"
(cd "$parent" && find "$name" ! -type d ! -name .complete -printf '%s %p\n' | sort -k2) >"$out/all.list"
total=$(awk '{s+=$1} END {print s+0}' "$out/all.list")
awk -v n="$n" -v t="$total" -v out="$out" '{
  part = int(s * n / (t + 1)) + 1; s += $1
  sub(/^[0-9]+ /, ""); print > (out "/part" part ".list")
}' "$out/all.list"
(cd "$parent" && find "$name" -type d | sort) >"$out/folders.list"
tar -cf "$out/folders.tar" -C "$parent" --no-recursion -T "$out/folders.list"
for i in $(seq "$n"); do
  [ -f "$out/part$i.list" ] || : >"$out/part$i.list"
  tar -cf "$out/part$i.tar" -C "$parent" --no-recursion -T "$out/part$i.list"
done
