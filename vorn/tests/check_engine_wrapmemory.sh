#!/bin/bash
# check_engine_wrapmemory.sh -- wrapping streams its members: a kit of about
# 30 MB (three incompressible members and one text member of 9 MB each,
# some small files) is written with a peak resident size above the idle
# engine's of at most the largest member plus a constant, whatever the
# number of worker threads. Memory is measured (getrusage), not time. The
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

# Peak resident size (KiB) of a command, from the kernel's child usage.
peak() {
    python3 - "$@" <<'PY'
import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
}

idle=$(peak "$VORN" idle.tcl)
wrapping=$(peak "$VORN" -applet wrap tree kit.zip)
largest=$((9437184 / 1024 + 1))
# The constant: up to four worker threads, each with its interpreter and a
# few pieces of a megabyte, and the main thread's copy buffer.
allowed=$((largest + 24 * 1024))
echo "idle ${idle} KiB, wrapping ${wrapping} KiB, largest member ${largest} KiB"
# A sanitizer's allocator holds freed memory back: no bound there.
if [ -z "${VORN_SANITIZER:-}" ]; then
    [ $((wrapping - idle)) -le $allowed ] ||
        fail "wrapping took $((wrapping - idle)) KiB above the idle engine (at most $allowed)"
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
