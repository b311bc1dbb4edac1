#!/bin/bash
# check_scriptlib_contrib.sh -- the contributed libraries of contrib/jovtcl:
# every package loads at its declared version, the option parser on a
# table of argument lists, CRC-32 and Adler-32 transforms on 10 MB against
# python's zlib.
. "$SOURCE_DIR/tools/checklib.sh"
HERE="$SOURCE_DIR/vorn/tests/scriptlib"
cd "$work"

out=$("$VORN" "$HERE/contrib.tcl" load "$work")
[ -n "$out" ] || fail "no packages in the index"
bad=$(echo "$out" | grep -v ' ok$' || true)
[ -z "$bad" ] || fail "packages: $bad"

want='30 0 1.0 fast 0.5 no rest={}
5 0 1.0 fast 0.5 no rest={}
30 1 1.0 slow 0.5 no rest={}
30 0 2.0 fast 1e3 1 rest={}
30 0 1.0 fast 0.5 no rest={-x}
10 0 1.0 fast 0.5 no rest={file.txt}
error: ambiguous option "-v": must be -verbose or -version
error: expected integer for option "-timeout" but got "abc"
error: bad value "medium" for option "-mode": must be fast or slow
error: expected boolean for option "-debug" but got "perhaps"
error: expected number for option "-ratio" but got "x"
error: bad option "-colour": must be -timeout, -verbose, -version, -mode, -ratio, or -debug
error: value for "-timeout" missing
error: extra arguments "extra": must be -a'
out=$("$VORN" "$HERE/contrib.tcl" parseopts "$work")
[ "$out" = "$want" ] || fail "parseopts: got
$out"

head -c 10485760 /dev/urandom > data.bin
want=$(python3 -c 'import sys, zlib; d = open(sys.argv[1], "rb").read(); print(zlib.crc32(d), zlib.adler32(d), zlib.crc32(d))' data.bin)
out=$("$VORN" "$HERE/contrib.tcl" checksum "$work" data.bin)
[ "$out" = "$want" ] || fail "checksums: '$out', python: '$want'"
cmp -s data.bin copy.bin || fail "the transform changed the data written through it"
echo "contributed libraries: packages, option parser, checksum transforms"
