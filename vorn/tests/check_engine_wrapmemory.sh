#!/bin/bash
# check_engine_wrapmemory.sh -- wrapping streams its members: a kit of about
# 30 MB (three incompressible members and one text member of 9 MB each,
# some small files) is written with a peak resident size above the idle
# engine's of at most the largest member plus a constant, whatever the
# number of worker threads (1, 4, 15 and 32, and the applet's own count,
# which follows the CPU affinity). Memory is measured (/usr/bin/time), not
# time. The
# kits (plain, after a runtime, encrypted) read back with the original
# bytes, and the plain one is within 1% of zip's size.
. "$SOURCE_DIR/tools/checklib.sh"
cd "$work"

mkdir -p tree/sub tree/empty
for i in 1 2 3; do
    head -c 9437184 /dev/urandom > tree/random$i.bin
done
python3 - <<'PY'
import random
r = random.Random(5)
words = ["".join(chr(97 + r.randrange(26)) for _ in range(r.randrange(2, 10))) for _ in range(3000)]
parts, size = [], 0
while size < 9437184:
    word = r.choice(words) + ("\n" if r.randrange(12) == 0 else " ")
    parts.append(word)
    size += len(word)
open("tree/sub/text.txt", "w").write("".join(parts))
for i in range(40):
    open(f"tree/sub/small{i}.txt", "w").write(" ".join(r.choice(words) for _ in range(r.randrange(1, 5000))))
PY
echo 'exit 0' > idle.tcl
cat > wrap.tcl <<'TCL'
lassign $argv workers tree kit
package require vorn::kit
namespace eval ::vorn::kit [list variable packWorkers $workers]
::vorn::kit::wrap $tree $kit
TCL

# Peak resident size (KiB) of one command alone, as the kernel counts it.
peak() {
    /usr/bin/time -f %M -o peak.txt "$@" < /dev/null > /dev/null || fail "$* failed"
    tail -1 peak.txt
}

idle=$(peak "$VORN" idle.tcl)
largest=$((9437184 / 1024 + 1))
# The constant: the window of pieces out (a fixed number of bytes, however
# many workers share it), the workers' stacks and deflaters, and the main
# thread's copy buffer.
allowed=$((largest + 24 * 1024))
for workers in 1 4 15 32; do
    wrapping=$(peak "$VORN" wrap.tcl $workers tree kit$workers.zip)
    echo "idle ${idle} KiB, wrapping with $workers workers ${wrapping} KiB, largest member ${largest} KiB"
    # A sanitizer's allocator holds freed memory back: no bound there.
    if [ -z "${VORN_SANITIZER:-}" ]; then
        [ $((wrapping - idle)) -le $allowed ] ||
            fail "wrapping with $workers workers took $((wrapping - idle)) KiB above the idle engine (at most $allowed)"
    fi
done
wrapping=$(peak "$VORN" -applet wrap tree kit.zip)
echo "the applet: ${wrapping} KiB"
if [ -z "${VORN_SANITIZER:-}" ]; then
    [ $((wrapping - idle)) -le $allowed ] ||
        fail "the applet took $((wrapping - idle)) KiB above the idle engine (at most $allowed)"
fi
cmp -s kit1.zip kit32.zip || fail "the kits of one and 32 workers differ"

# The workers follow the processors the process may run on, not the
# machine's: pinned to two, at most two.
if command -v taskset > /dev/null && taskset -c 0 true 2> /dev/null; then
    echo 'package require vorn::kit; puts [::vorn::kit::Processors]' > processors.tcl
    pinned=$(taskset -c 0 "$VORN" processors.tcl < /dev/null)
    [ "$pinned" = 1 ] || fail "pinned to one processor, the kit writer counts $pinned"
    free=$("$VORN" processors.tcl < /dev/null)
    [ "$free" = "$(nproc)" ] || fail "the kit writer counts $free processors, nproc $(nproc)"
fi

unzip -tq kit.zip > /dev/null || fail "unzip -t rejects the kit"
(cd tree && zip -r -q ../zip.zip .)
python3 - kit.zip zip.zip <<'PY' || fail "kit contents or size"
import os, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = sorted(n for n in z.namelist() if not n.endswith("/"))
expected = sorted(os.path.relpath(os.path.join(d, f), "tree") for d, _, fs in os.walk("tree") for f in fs)
assert names == expected, (names, expected)
for name in names:
    assert z.read(name) == open(os.path.join("tree", name), "rb").read(), name
# Incompressible members are stored, the text deflated.
assert z.getinfo("random1.bin").compress_type == zipfile.ZIP_STORED
assert z.getinfo("sub/text.txt").compress_type == zipfile.ZIP_DEFLATED
ratio = os.path.getsize(sys.argv[1]) / os.path.getsize(sys.argv[2])
assert 0.99 <= ratio <= 1.01, ratio
PY

# After a runtime: member offsets count from the start of the file.
"$VORN" -applet wrap tree wrapped -runtime "$VORN" < /dev/null || fail "wrap with a runtime failed"
unzip -tq wrapped > /dev/null || fail "unzip -t rejects the wrapped engine"

# Encrypted: the image cannot be sought in, so members are held whole; the
# decrypted image is the same archive.
"$VORN" -applet wrap tree enc.kit -passphrase secret < /dev/null || fail "encrypted wrap failed"
python3 - enc.kit secret <<'PY' || fail "encrypted kit"
import io, os, struct, subprocess, sys, zipfile
data = open(sys.argv[1], "rb").read()
assert data[-16:-12] == b"QZVF"
plain = struct.unpack("<I", data[-12:-8])[0]
region = (plain + 15) // 16 * 16
key = sys.argv[2].encode().ljust(32, b"\0")[:32].hex()
out = subprocess.run(["openssl", "enc", "-d", "-aes-256-ecb", "-nopad", "-K", key],
                     input=data[len(data) - 16 - region:len(data) - 16], capture_output=True, check=True).stdout
z = zipfile.ZipFile(io.BytesIO(out[:plain]))
assert z.testzip() is None
assert z.read("sub/text.txt") == open("tree/sub/text.txt", "rb").read()
PY
echo "wrap memory check passed"
