#!/bin/bash
# check_engine_kits.sh -- application archives and the kit tool: an archive
# appended to the engine, a kit named on the command line, encrypted kits,
# and the -applet modes (usage, wrap checked by unzip, list, unwrap,
# kitconvert).
. "$SOURCE_DIR/tools/checklib.sh"
cd "$work"
# Runs the engine with no usable console questions: stdin from /dev/null.
run() { "$@" < /dev/null; }

mkdir -p app/lib/sub
cat > app/main.tcl <<'TCL'
puts "[info script]|$argv|[::vorn::vorn mode]|[file tail $argv0]"
TCL
echo 'data' > app/lib/sub/data.txt

# -applet without a mode: the usage and the three modes that work here, on
# standard error (nothing on standard output).
set +e; out=$(run "$VORN" -applet 2>&1 > stdout.txt); status=$?; set -e
[ $status -eq 1 ] || fail "usage status $status"
[ ! -s stdout.txt ] || fail "usage on standard output: $(cat stdout.txt)"
head -1 <<< "$out" | grep -qx 'Usage: vorn -applet <mode> ?args...?' || fail "usage line: $out"
for mode in wrap unwrap list; do
    grep -q "^  $mode " <<< "$out" || fail "usage lacks $mode: $out"
done
grep -q "kitconvert" <<< "$out" && fail "usage lists kitconvert: $out"
set +e; out=$(run "$VORN" -applet nosuch 2>&1 > stdout.txt); status=$?; set -e
[ $status -eq 1 ] && grep -q '^Usage:' <<< "$out" && [ ! -s stdout.txt ] || fail "unknown mode: $out"

# wrap, checked by Info-ZIP and Python; list; unwrap.
run "$VORN" -applet wrap app kit.zip
unzip -tq kit.zip > /dev/null || fail "unzip -t on the kit: $(unzip -t kit.zip)"
python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; assert z.read("lib/sub/data.txt") == b"data\n"' kit.zip ||
    fail "python zipfile on the kit"
members=$(run "$VORN" -applet list kit.zip | sort | tr '\n' ' ')
[ "$members" = "lib/ lib/sub/ lib/sub/data.txt main.tcl " ] || fail "list: '$members'"
run "$VORN" -applet unwrap kit.zip out
diff -r app out || fail "unwrap differs"

# kitconvert has no Metakit support here.
set +e; out=$(run "$VORN" -applet kitconvert a.kit b.zip 2>&1); status=$?; set -e
[ $status -eq 1 ] || fail "kitconvert status $status"
grep -q 'not available on this platform' <<< "$out" || fail "kitconvert: $out"

# A kit named first runs its main.tcl with the remaining arguments.
out=$(run "$VORN" kit.zip y)
[ "$out" = "$VORN/.vorn/vfs/main/main.tcl|y|kit|kit.zip" ] || fail "kit on the command line: '$out'"

# An archive appended to the engine runs as the application.
cat "$VORN" kit.zip > appended
chmod +x appended
out=$(run ./appended x)
[ "$out" = "$work/appended/.vorn/vfs/main/main.tcl|x|wrap|appended" ] || fail "appended archive: '$out'"
# The appended archive wins over -applet, which stays in argv.
out=$(run ./appended -applet list)
[ "$out" = "$work/appended/.vorn/vfs/main/main.tcl|-applet list|wrap|appended" ] || fail "appended with -applet: '$out'"

# The kit tool's own runtime wrap: offsets valid for unzip as the file stands.
run "$VORN" -applet wrap app wrapped -runtime "$VORN"
[ -x wrapped ] || fail "wrapped kit is not executable"
unzip -tq wrapped > /dev/null || fail "unzip -t on the wrapped engine"
out=$(run ./wrapped z)
[ "$out" = "$work/wrapped/.vorn/vfs/main/main.tcl|z|wrap|wrapped" ] || fail "wrapped engine: '$out'"

# An appended archive without main.tcl: one line says so, status 1.
mkdir -p nomain && echo x > nomain/readme.txt
run "$VORN" -applet wrap nomain nomain.zip 2> /dev/null
cat "$VORN" nomain.zip > nomainapp && chmod +x nomainapp
set +e; out=$(echo 'puts "console [::vorn::vorn mode]"' | ./nomainapp 2>&1); status=$?; set -e
[ $status -eq 1 ] && [ "$out" = "couldn't run \"$work/nomainapp\": the application archive has no main.tcl" ] ||
    fail "archive without main.tcl: $status '$out'"

# Encrypted kits: the runtime padded to 16 bytes, the region encrypted with
# AES-256 in independent blocks (checked with openssl), the trailer.
run "$VORN" -applet wrap app enc -runtime "$VORN" -passphrase other-pass
python3 - enc "$VORN" other-pass <<'PY' || fail "encrypted layout"
import subprocess, sys, struct, zipfile, io
data = open(sys.argv[1], 'rb').read()
runtime = open(sys.argv[2], 'rb').read()
assert data[-16:-12] == b'QZVF', data[-16:]
plain = struct.unpack('<I', data[-12:-8])[0]
region = (plain + 15) // 16 * 16
start = len(data) - 16 - region
assert start % 16 == 0 and start >= len(runtime) and data[:len(runtime)] == runtime
key = sys.argv[3].encode().ljust(32, b'\0')[:32].hex()
out = subprocess.run(['openssl', 'enc', '-d', '-aes-256-ecb', '-nopad', '-K', key],
                     input=data[start:start + region], capture_output=True, check=True).stdout
z = zipfile.ZipFile(io.BytesIO(out[:plain]))
assert z.testzip() is None and b'info script' in z.read('main.tcl')
PY
# With a pass phrase the engine does not know, the archive does not mount,
# main.tcl does not run and the start-up ends with one line and status 1.
set +e; out=$(echo 'puts "mode [::vorn::vorn mode]"' | ./enc 2>&1); status=$?; set -e
[ $status -eq 1 ] && [ "$(wc -l <<< "$out")" = 1 ] && grep -q '^couldn.t open the application archive' <<< "$out" ||
    fail "foreign pass phrase: $status '$out'"

passphrase=$(sed -n 's/^VORN_DEFAULT_PASSPHRASE:STRING=//p' "$BUILD_DIR/CMakeCache.txt")
if [ -n "$passphrase" ]; then
    run "$VORN" -applet wrap app enc2 -runtime "$VORN" -passphrase "$passphrase"
    out=$(run ./enc2 w)
    [ "$out" = "$work/enc2/.vorn/vfs/main/main.tcl|w|wrap|enc2" ] || fail "build pass phrase: '$out'"
    echo "encrypted kit with the build's pass phrase ran"
else
    echo "note: this build has no default pass phrase (VORN_DEFAULT_PASSPHRASE): the encrypted run was not tried"
fi
echo "engine kit checks passed"
