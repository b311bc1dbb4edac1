#!/bin/bash
# check_engine_wrapparallel.sh -- the kit writer deflates members in pieces
# on a worker pool: a kit wrapped with one worker and with eight asked for
# (the writer runs four at most) is the same file byte for byte, `unzip -t`
# accepts it and every member reads back with its bytes. The tree has members on and around the 1 MiB piece
# boundaries, empty and incompressible ones, a non-ASCII name and an empty
# directory; one wrap goes after a runtime (offsets from the file's start).
. "$SOURCE_DIR/tools/checklib.sh"
cd "$work"

mkdir -p tree/a/b tree/empty
python3 - <<'PY'
import random
r = random.Random(68)
words = ["".join(chr(97 + r.randrange(26)) for _ in range(r.randrange(2, 10))) for _ in range(2000)]
def text(n):
    out, size = [], 0
    while size < n:
        w = r.choice(words) + ("\n" if r.randrange(12) == 0 else " ")
        out.append(w)
        size += len(w)
    return "".join(out).encode()[:n]
M = 1 << 20
for n in (0, 1, 100, M - 1, M, M + 1, 2 * M, 3 * M + 17, 5 * M + 4096):
    open(f"tree/a/text{n}.txt", "wb").write(text(n))
open("tree/a/b/random.bin", "wb").write(r.randbytes(2 * M + 5))
open("tree/a/b/small-random.bin", "wb").write(r.randbytes(300))
# Text first, then random bytes.
open("tree/a/b/mixed.bin", "wb").write(text(M) + r.randbytes(3 * M))
open("tree/a/b/zeros.bin", "wb").write(bytes(4 * M))
open("tree/\u00e9t\u00e9.txt", "wb").write(text(5000))
PY

cat > wrap.tcl <<'TCL'
lassign $argv workers tree kit runtime
package require vorn::kit
namespace eval ::vorn::kit [list variable packWorkers $workers]
if {$runtime ne ""} {
    ::vorn::kit::wrap $tree $kit -runtime $runtime
} else {
    ::vorn::kit::wrap $tree $kit
}
TCL
for w in 1 8; do
    "$VORN" wrap.tcl $w tree kit$w.zip "" < /dev/null || fail "wrap with $w workers failed"
done
cmp -s kit1.zip kit8.zip || fail "the kits of one and eight workers differ"
unzip -tq kit8.zip > /dev/null || fail "unzip -t rejects the kit"
# The applet (the machine's own number of workers) writes the same bytes.
"$VORN" -applet wrap tree kitauto.zip < /dev/null || fail "applet wrap failed"
cmp -s kit1.zip kitauto.zip || fail "the applet's kit differs from the one-worker kit"

python3 - kit8.zip <<'PY' || fail "kit contents"
import os, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = sorted(n for n in z.namelist() if not n.endswith("/"))
expected = sorted(os.path.relpath(os.path.join(d, f), "tree") for d, _, fs in os.walk("tree") for f in fs)
assert names == expected, (names, expected)
for name in names:
    assert z.read(name) == open(os.path.join("tree", name), "rb").read(), name
assert "empty/" in z.namelist()
assert z.getinfo("a/b/random.bin").compress_type == zipfile.ZIP_STORED
assert z.getinfo("a/b/zeros.bin").compress_type == zipfile.ZIP_DEFLATED
assert z.getinfo("a/text5246976.txt").compress_type == zipfile.ZIP_DEFLATED
PY

for w in 1 8; do
    "$VORN" wrap.tcl $w tree run$w "$VORN" < /dev/null || fail "wrap after a runtime with $w workers failed"
done
cmp -s run1 run8 || fail "the wrapped engines of one and eight workers differ"
unzip -tq run8 > /dev/null || fail "unzip -t rejects the wrapped engine"

# A member that cannot be read fails the wrap and leaves no kit.
if [ "$(id -u)" != 0 ]; then
    chmod 000 tree/a/text100.txt
    if "$VORN" wrap.tcl 8 tree bad.zip "" < /dev/null 2> err.txt; then
        fail "a wrap with an unreadable member succeeded"
    fi
    [ ! -e bad.zip ] || fail "the failed wrap left its kit"
    chmod 644 tree/a/text100.txt
fi
echo "parallel wrap check passed"
