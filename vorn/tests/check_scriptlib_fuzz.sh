#!/bin/bash
# check_scriptlib_fuzz.sh -- a script-level fuzz run: 4000 mutated request
# heads through the HTTP request parser and 1000 mutated tar files through
# the tar reader and extraction: each is accepted or refused with a Tcl
# error, none crashes the engine or takes long, and nothing is written
# outside the extraction directory. Request lines are taken or refused as
# the plain pattern of their form (with captures) takes or refuses them.
. "$SOURCE_DIR/tools/checklib.sh"
HERE="$SOURCE_DIR/vorn/tests/scriptlib"
cd "$work"
mkdir -p src/dir/sub
echo one > src/dir/one.txt
head -c 3000 /dev/urandom > src/dir/sub/random.bin
ln -s one.txt src/dir/link
long=$(printf 'long-name-%.0s' $(seq 12))
echo long > "src/dir/$long"
tar --format=gnu -cf seed.tar -C src dir
mkdir -p sandbox
cd sandbox
before=$(find "$work" -path "$work/sandbox" -prune -o -print | sort | md5sum)
out=$(timeout 600 "$VORN" "$HERE/contrib.tcl" fuzz "$work/sandbox" "$work/seed.tar" 4000) || fail "the fuzz run ended badly: $out"
after=$(find "$work" -path "$work/sandbox" -prune -o -print | sort | md5sum)
[ "$before" = "$after" ] || fail "files appeared outside the sandbox"
echo "$out"
http=($(echo "$out" | sed -n 's/^http //p'))
tarres=($(echo "$out" | sed -n 's/^tar //p'))
[ $((http[0] + http[1])) = 4000 ] && [ "${http[1]}" -gt 0 ] && [ "${http[0]}" -gt 0 ] || fail "http: $out"
[ "${http[3]}" = 0 ] || fail "request lines cut unlike their pattern: $out"
[ $((tarres[0] + tarres[1])) = 1000 ] && [ "${tarres[1]}" -gt 0 ] || fail "tar: $out"
[ "${http[2]}" -lt 1000 ] && [ "${tarres[2]}" -lt 5000 ] || fail "an input took long: $out"
