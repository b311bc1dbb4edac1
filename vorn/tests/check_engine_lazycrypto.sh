#!/bin/bash
# check_engine_lazycrypto.sh -- libcrypto is opened on the first AES use, not
# linked: the engine does not need it to start, the "crypto" transform works
# when it is there, and answers its error (no crash) when it cannot be opened.
. "$SOURCE_DIR/tools/checklib.sh"
WORK=$work

if readelf -d "$VORN" | grep NEEDED | grep -q libcrypto; then
    fail "the engine links libcrypto"
fi

# Round trip through the transform; the cipher text is checked by openssl.
cat > "$WORK/roundtrip.tcl" <<'TCL'
package require vorn::crypto
set path [lindex $argv 0]
set f [open $path wb]
::vorn::crypto $f secret
puts -nonewline $f [string repeat "0123456789abcdef" 4]
close $f
set f [open $path rb]
::vorn::crypto $f secret
set back [read $f 64]
close $f
if {$back ne [string repeat "0123456789abcdef" 4]} { error "round trip: $back" }
puts ok
TCL
[ "$("$VORN" "$WORK/roundtrip.tcl" "$WORK/enc.bin")" = ok ] || fail "crypto round trip"
KEY=$(printf 'secret' | od -An -tx1 | tr -d ' \n')
KEY=$(printf '%-64s' "$KEY" | tr ' ' 0)
PLAIN=$(openssl enc -d -aes-256-ecb -nopad -K "$KEY" -in "$WORK/enc.bin" | head -c 64)
[ "$PLAIN" = "$(printf '0123456789abcdef%.0s' 1 2 3 4)" ] || fail "openssl does not read the cipher text"

# Without libcrypto the engine starts and the transform answers its error.
LIBCRYPTO=$(ldconfig -p | awk '/libcrypto\.so\.3 .*x86-64/ {print $NF; exit}')
if [ -z "$LIBCRYPTO" ] || ! unshare -m true 2> /dev/null; then
    echo "skip: cannot hide libcrypto here (needs root and the library path); the run without it did not happen"
    exit 0
fi
cat > "$WORK/missing.tcl" <<'TCL'
package require vorn::crypto
set f [open [lindex $argv 0] wb]
set rc [catch {::vorn::crypto $f secret} msg]
close $f
puts "$rc|$msg"
TCL
OUT=$(unshare -m bash -c 'mount --bind /dev/null "$1" && "$2" "$3" "$4"' hide "$LIBCRYPTO" "$VORN" \
      "$WORK/missing.tcl" "$WORK/none.bin") || fail "engine without libcrypto"
[ "$OUT" = "1|cryptographic transformation initialization failed" ] || fail "without libcrypto: $OUT"
echo "lazy libcrypto checks passed"
