# Rows of the hash-algorithm table against outside tools: openssl dgst for the
# message digests on every length 0-300, Python's zlib, binascii and hmac,
# xxhsum and sum -r; and the SHA-instruction and AVX2 paths switched off by
# the CPU feature mask give the same digests.
. "$SOURCE_DIR/tools/checklib.sh"
cd "$work"

# Python runs once (its start-up can be slow): random messages of every
# length 0-300 as files and hex lines, two longer files, and the expected
# values of zlib, binascii and hmac.
python3 - <<'PY'
import binascii, hmac, os, random, zlib
random.seed(14)
with open("msgs.hex", "w") as hexfile, open("want-crc", "w") as crc:
    for n in range(301):
        data = bytes(random.getrandbits(8) for _ in range(n))
        open("m%03d" % n, "wb").write(data)
        hexfile.write(data.hex() + "\n")
        crc.write("%08x %08x %04x %04x\n" % (zlib.crc32(data), zlib.adler32(data),
                                             binascii.crc_hqx(data, 0), binascii.crc_hqx(data, 0xFFFF)))
open("big", "wb").write(os.urandom(1048576))
open("mid", "wb").write(os.urandom(5553))
with open("want-long", "w") as out:
    for f in ("big", "mid", "m000", "m001", "m255"):
        d = open(f, "rb").read()
        out.write("%s %08x %08x\n" % (f, zlib.crc32(d), zlib.adler32(d)))
    msg = open("m300", "rb").read()
    for n in (0, 1, 64, 135, 136, 137, 200):
        key = bytes((i * 7 + 1) & 255 for i in range(n))
        out.write("k%s %s %s\n" % (key.hex(), hmac.new(key, msg, "sha3_256").hexdigest(),
                                   hmac.new(key, msg, "sha512").hexdigest()))
PY

fail=0
compare() { # name, expected file, actual file
    if ! cmp -s "$2" "$3"; then
        echo "MISMATCH: $1"; diff "$2" "$3" | head -5; fail=1
    fi
}

# Message digests: one openssl process per row over all 301 files.
for row in md4 md5 sha1 sha224 sha256 sha384 sha512 sha512-224 sha512-256 sha3-224 sha3-256 sha3-384 sha3-512; do
    providers=""
    [ "$row" = md4 ] && providers="-provider legacy -provider default"
    # shellcheck disable=SC2086
    openssl dgst -"$row" $providers -r m??? | awk '{print $1}' > want
    "$PROBE" hash "$row" -hexlines < msgs.hex > got
    compare "$row" want got
    "$PROBE" hash "$row" -hexlines -chunk 7 < msgs.hex > got
    compare "$row in 7-byte pieces" want got
done

# With the SHA (12) and SSE4.1 (6) feature bits masked the portable SHA
# blocks and the table CRC run: same results.
for row in sha1 sha224 sha256 crc32 crc32c; do
    "$PROBE" hash "$row" -hexlines < msgs.hex > want
    JOVSAL_CPU_MASK=0x1040 "$PROBE" hash "$row" -hexlines < msgs.hex > got
    compare "$row with SHA and SSE4.1 masked" want got
done

# SHA-512 and SHA3 over long inputs (the vector message schedules, the
# whole-buffer sponge) against openssl; with AVX-512F (14) masked SHA-512
# takes the AVX2 two-block schedule, with AVX2 (11) masked the portable
# blocks: same results.
for row in sha384 sha512 sha3-256 sha3-512; do
    openssl dgst -"$row" -r big mid | awk '{print $1}' > want
    for f in big mid; do "$PROBE" hash "$row" < "$f"; done > got
    compare "$row of long runs" want got
    for f in big mid; do JOVSAL_CPU_MASK=0x800 "$PROBE" hash "$row" < "$f"; done > got
    compare "$row of long runs with AVX2 masked" want got
done
for row in sha384 sha512; do
    openssl dgst -"$row" -r big mid | awk '{print $1}' > want
    for f in big mid; do JOVSAL_CPU_MASK=0x4000 "$PROBE" hash "$row" < "$f"; done > got
    compare "$row of long runs with AVX-512 masked" want got
    openssl dgst -"$row" -r m??? | awk '{print $1}' > want
    for mask in 0x800 0x4000; do
        JOVSAL_CPU_MASK=$mask "$PROBE" hash "$row" -hexlines < msgs.hex > got
        compare "$row with mask $mask" want got
    done
done

# CRC-32, Adler-32 and the CCITT pair against Python's zlib and binascii.
paste -d' ' <("$PROBE" hash crc32 -hexlines < msgs.hex) <("$PROBE" hash adler32 -hexlines < msgs.hex) \
    <("$PROBE" hash xmodem -hexlines < msgs.hex) <("$PROBE" hash ccitt -hexlines < msgs.hex) > got
compare "crc32/adler32/xmodem/ccitt" want-crc got

# Long runs and HMAC with keys around the block sizes.
files="big mid m000 m001 m255"
{
    for f in $files; do
        echo "$f $("$PROBE" hash crc32 < "$f") $("$PROBE" hash adler32 < "$f")"
    done
    grep '^k' want-long | while read -r k _; do
        key=${k#k}
        echo "$k $("$PROBE" hmac sha3-256 "$key" < m300) $("$PROBE" hmac sha512 "$key" < m300)"
    done
} > got
compare "crc32/adler32 of long runs, HMAC-SHA3-256 and HMAC-SHA-512" want-long got
for f in $files; do
    want=$(sum -r "$f" | awk '{printf "%04x", $1 + 0}')
    got=$("$PROBE" hash bsd < "$f")
    [ "$want" = "$got" ] || { echo "MISMATCH: bsd $f: $got, want $want"; fail=1; }
    want=$(xxhsum -H0 "$f" 2>/dev/null | awk '{print $1}')
    got=$("$PROBE" hash xxhash32 < "$f")
    [ "$want" = "$got" ] || { echo "MISMATCH: xxhash32 $f: $got, want $want"; fail=1; }
    want=$(xxhsum -H1 "$f" 2>/dev/null | awk '{print $1}')
    got=$("$PROBE" hash xxhash64 < "$f")
    [ "$want" = "$got" ] || { echo "MISMATCH: xxhash64 $f: $got, want $want"; fail=1; }
done
want=$(openssl dgst -sha256 -r big | awk '{print $1}')
got=$("$PROBE" hash sha256 -chunk 65 < big)
[ "$want" = "$got" ] || { echo "MISMATCH: sha256 of 1 MB"; fail=1; }

[ "$fail" = 0 ] && echo ok
exit "$fail"
