#!/bin/bash
# check_engine_kittool.sh -- the kit tool keeps everything and says what
# went wrong: wrap -> unwrap of a tree with dot-files, dot-directories,
# empty directories, a 1 MB binary and an executable gives the same tree
# (diff -r, executable bits); unzip reads the kit; every failure names the
# file and the reason; a damaged member leaves no partial file; a deep tree
# works; an encrypted kit on the command line says it is encrypted.
. "$SOURCE_DIR/tools/checklib.sh"
cd "$work"
run() { "$@" < /dev/null; }

# ---- Round trip ----
mkdir -p tree/.hidden/sub tree/.emptyhidden tree/empty/inner tree/a/b
echo dot > tree/.dotfile
echo deep > tree/.hidden/sub/.x
head -c 1048576 /dev/urandom > tree/a/b/blob.bin
printf '#!/bin/sh\necho hi\n' > tree/run.sh
chmod 755 tree/run.sh
touch tree/a/.empty-file
run "$VORN" -applet wrap tree kit.zip || fail "wrap failed"
unzip -tq kit.zip > /dev/null || fail "unzip -t rejects the kit"
run "$VORN" -applet unwrap kit.zip out || fail "unwrap failed"
diff -r tree out || fail "unwrapped tree differs"
[ -x out/run.sh ] || fail "executable bit lost"
[ ! -x out/.dotfile ] || fail "executable bit invented"
# Members as unzip sees them: hidden names and empty directories included.
listed=$(unzip -Z1 kit.zip | sort | tr '\n' ' ')
[ "$listed" = ".dotfile .emptyhidden/ .hidden/ .hidden/sub/ .hidden/sub/.x a/ a/.empty-file a/b/ a/b/blob.bin empty/ empty/inner/ run.sh " ] ||
    fail "members: $listed"
out=$(run "$VORN" -applet list kit.zip | tr '\n' ' ')
[ "$out" = ".dotfile .emptyhidden/ .hidden/ .hidden/sub/ .hidden/sub/.x a/ a/.empty-file a/b/ a/b/blob.bin empty/ empty/inner/ run.sh " ] ||
    fail "list: $out"

# A tree large enough that members are deflated on several threads where
# the machine has several processors: the same round trip.
python3 - <<'PY'
import os, random
r = random.Random(17)
words = ["".join(chr(97 + r.randrange(26)) for _ in range(r.randrange(2, 9))) for _ in range(500)]
for i in range(120):
    d = "big/d%d" % (i % 7)
    os.makedirs(d, exist_ok=True)
    n = r.randrange(1000, 120000)
    text = " ".join(r.choice(words) for _ in range(n // 5))
    data = text.encode() if i % 9 else bytes(r.randrange(256) for _ in range(n // 4))
    open("%s/%sf%d" % (d, "." if i % 11 == 0 else "", i), "wb").write(data)
PY
run "$VORN" -applet wrap big big.zip || fail "wrap of the large tree failed"
ls big.zip.part* > /dev/null 2>&1 && fail "part files left behind"
unzip -tq big.zip > /dev/null || fail "unzip -t rejects the large kit"
run "$VORN" -applet unwrap big.zip bigout || fail "unwrap of the large kit failed"
diff -r big bigout || fail "large tree differs after the round trip"

# A kit written inside the tree it wraps (again, over an older one) does
# not take itself in.
(cd big && run "$VORN" -applet wrap . self.zip && run "$VORN" -applet wrap . self.zip) || fail "wrap into the tree"
unzip -Z1 big/self.zip | grep -q 'self\.zip' && fail "the kit wrapped itself"
unzip -tq big/self.zip > /dev/null || fail "unzip -t rejects the kit written inside the tree"
rm big/self.zip

# ---- Failures name the file and the reason (status 1) ----
echo 'not a zip at all' > notzip.zip
printf 'x' > tiny.zip
run "$VORN" -applet wrap tree enc.kit -passphrase secret
python3 - <<'PY'
import zipfile
data = bytes(range(256)) * 400
with zipfile.ZipFile("crc.zip", "w") as z:
    z.writestr("ok.txt", "fine\n")
    z.writestr("bad.bin", data, compress_type=zipfile.ZIP_DEFLATED)
raw = bytearray(open("crc.zip", "rb").read())
# Spoil the CRC of bad.bin in the central directory.
at = raw.find(b"PK\x01\x02", raw.find(b"PK\x01\x02") + 4)
raw[at + 16] ^= 0xFF
open("crc.zip", "wb").write(raw)
PY
while IFS='|' read -r mode args expected; do
    set +e; err=$(run "$VORN" -applet $mode $args 2>&1 >stdout.txt); status=$?; set -e
    [ $status -eq 1 ] || fail "$mode $args: status $status"
    [ "$err" = "$expected" ] || fail "$mode $args: '$err', expected '$expected'"
done <<'ROWS'
list|notzip.zip|list: notzip.zip: not a ZIP archive
list|tiny.zip|list: tiny.zip: not a ZIP archive
list|tree|list: tree: is a directory, not a kit
list|missing.zip|list: missing.zip: no such file
list|enc.kit|list: enc.kit: encrypted archive without its pass phrase
unwrap|enc.kit encout|unwrap: enc.kit: encrypted archive without its pass phrase
unwrap|crc.zip crcout|unwrap: crc.zip: member "bad.bin" is damaged (CRC)
wrap|missing-dir w.zip|wrap: "missing-dir" is not a directory
ROWS
[ ! -e crcout/bad.bin ] || fail "partial file of a damaged member left behind"

# ---- Deep trees: no recursion limit ----
python3 - <<'PY'
import zipfile
with zipfile.ZipFile("deep.zip", "w") as z:
    z.writestr("/".join("d%d" % i for i in range(300)) + "/leaf.txt", "leaf\n")
with zipfile.ZipFile("deeper.zip", "w") as z:
    z.writestr("/".join(["d"] * 3000) + "/leaf.txt", "leaf\n")
PY
run "$VORN" -applet unwrap deep.zip deepout || fail "unwrap of a deep kit failed"
[ "$(cat deepout/$(python3 -c 'print("/".join("d%d" % i for i in range(300)))')/leaf.txt)" = leaf ] ||
    fail "deep member not unwrapped"
count=$(run "$VORN" -applet list deeper.zip | wc -l)
[ "$count" -eq 3001 ] || fail "list of a 3000-level kit gave $count lines"

# ---- An encrypted kit on the command line ----
set +e; err=$(run "$VORN" enc.kit 2>&1 >stdout.txt); status=$?; set -e
[ $status -eq 1 ] || fail "encrypted kit run: status $status"
[ "$err" = 'couldn'"'"'t run "enc.kit": encrypted archive without its pass phrase' ] ||
    fail "encrypted kit run: '$err'"
echo "kit tool checks passed"
