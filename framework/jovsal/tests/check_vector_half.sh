# Half floats against Python's struct 'e' format on the portable and the F16C
# path: all 65,536 halves to floats, and a million floats plus the special
# cases to halves (round to nearest even, infinity from 65520 on).
. "$SOURCE_DIR/tools/checklib.sh"
unset JOVSAL_CPU_MASK
paths="generic"
if printf '\0\0\200\77' | "$PROBE" float2half simd >/dev/null 2>&1; then
    paths="generic simd"
else
    echo "no F16C kernel usable here: only the portable path is checked"
fi
export PROBE paths
python3 - <<'PY'
import math, os, random, struct, subprocess, sys

probe, paths = os.environ['PROBE'], os.environ['paths'].split()
def run(command, mode, data):
    return subprocess.run([probe, command, mode], input=data, capture_output=True, check=True).stdout

failures = 0
def fail(message):
    global failures
    failures += 1
    if failures <= 20:
        print('FAIL', message)

# Halves to floats. Python 3.11 drops NaN payloads, so NaNs are held to the
# widening rule (payload moved up 13 bits, quiet bit set) and to Python's sign.
halves = list(range(65536))
data = struct.pack('<65536H', *halves)
for mode in paths:
    got = struct.unpack('<65536I', run('half2float', mode, data))
    for h, bits in zip(halves, got):
        value = struct.unpack('<e', struct.pack('<H', h))[0]
        if math.isnan(value):
            want = ((h & 0x8000) << 16) | 0x7FC00000 | ((h & 0x3FF) << 13)
            if math.copysign(1, value) != (-1 if h & 0x8000 else 1):
                fail(f'python sign of nan {h:#06x}')
        else:
            want = struct.unpack('<I', struct.pack('<f', value))[0]
        if bits != want:
            fail(f'{mode}: half {h:#06x} -> {bits:#010x}, want {want:#010x}')

# Floats to halves.
rng = random.Random(1166)
specials = [0x00000000, 0x80000000, 0x3F800000, 0x7F800000, 0xFF800000,
            0x477FE000, 0x477FEFFF, 0x477FF000, 0x477FF001, 0x47800000, 0x7F7FFFFF,
            0x33000000, 0x33000001, 0x32FFFFFF, 0x33800000, 0x33C00000, 0x34000000,
            0x38800000, 0x387FE000, 0x387FF000, 0x3880_1000, 0x3880_3000, 0x00000001,
            0x007FFFFF, 0x322BCC77, 0x3F801000, 0x3F803000, 0x3F801001, 0x3F802FFF]
specials += [s | 0x80000000 for s in specials]
nans = [0x7FC00000, 0xFFC00000, 0x7F800001, 0x7FA00000, 0x7FC12345, 0xFF812345, 0x7FFFFFFF]
floats = list(specials) + nans
floats += [rng.getrandbits(32) for _ in range(330000)]
# Within and around the half range, where the rounding matters.
for _ in range(340000):
    exponent = rng.randint(-27, 16) + 127
    floats.append(rng.getrandbits(1) << 31 | exponent << 23 | rng.getrandbits(23))
# Exact ties between neighbouring halves (normal and subnormal).
for _ in range(330000):
    exponent = rng.randint(-14, 15) + 127
    floats.append(rng.getrandbits(1) << 31 | exponent << 23 | rng.getrandbits(10) << 13 | 0x1000)
data = struct.pack(f'<{len(floats)}I', *floats)
for mode in paths:
    got = struct.unpack(f'<{len(floats)}H', run('float2half', mode, data))
    for bits, h in zip(floats, got):
        value = struct.unpack('<f', struct.pack('<I', bits))[0]
        if math.isnan(value):
            want = ((bits >> 16) & 0x8000) | 0x7E00 | ((bits >> 13) & 0x3FF)
            pyh = struct.unpack('<H', struct.pack('<e', value))[0]
            if (pyh & 0x7C00) != 0x7C00 or (pyh & 0x3FF) == 0 or (pyh & 0x8000) != (want & 0x8000):
                fail(f'python nan {bits:#010x} -> {pyh:#06x}')
        else:
            try:
                want = struct.unpack('<H', struct.pack('<e', value))[0]
            except OverflowError:  # Python refuses what rounds to infinity
                want = 0xFC00 if value < 0 else 0x7C00
        if h != want:
            fail(f'{mode}: float {bits:#010x} ({value!r}) -> {h:#06x}, want {want:#06x}')
    print(f'{mode}: {len(floats)} floats and 65536 halves agree with Python')

sys.exit(1 if failures else 0)
PY
