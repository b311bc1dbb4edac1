# Numbers read as numeric literals: jovsal-probe parse agrees with a model
# of the literal scanner's rules whose values come from Python's correctly
# rounded float() and float.fromhex(), and with int() on the strtol rules.
. "$SOURCE_DIR/tools/checklib.sh"
export PROBE
python3 - <<'PY'
import math, os, random, re, subprocess, sys

rnd = random.Random(7)
def digits(n):
    return ''.join(rnd.choice('0123456789') for _ in range(n))

texts = []
for _ in range(20000):
    kind = rnd.random()
    if kind < 0.7:
        mant = rnd.choice([digits(rnd.randint(1, 25)),
                           digits(rnd.randint(0, 6)) + '.' + digits(rnd.randint(1, 25)),
                           digits(rnd.randint(1, 6)) + '.'])
        s = rnd.choice(['', '', '-', '+', ' ', '\t-']) + mant
        if rnd.random() < 0.6:
            s += rnd.choice('eE') + rnd.choice(['', '+', '-']) + str(rnd.randint(0, 400))
        elif rnd.random() < 0.1:
            s += rnd.choice(['e', 'E+', 'e-'])
    else:
        mant = ''.join(rnd.choice('0123456789abcdefABCDEF') for _ in range(rnd.randint(1, 18)))
        if rnd.random() < 0.5:
            mant += '.' + ''.join(rnd.choice('0123456789abcdef') for _ in range(rnd.randint(0, 8)))
        s = rnd.choice(['', '-']) + '0' + rnd.choice('xX') + mant
        if rnd.random() < 0.7:
            s += rnd.choice('pP') + rnd.choice(['', '+', '-']) + str(rnd.randint(0, 1100))
    s += rnd.choice(['', 'px', 'deg', ',', ' 3', '%', 'e', '.5', 'x', 'f', 'L', 'u', 'ull'])
    texts.append(s)

# The literal scanner's rules: radix prefixes (0x, 0b, a leading 0 for an
# octal integer), one point, an exponent marker that needs digits, a hex
# fraction that needs its p exponent, and type suffixes; anything else after
# the number makes the text no number.
def digit(c, radix):
    v = int(c, 36) if c.isascii() and c.isalnum() else 99
    return v < radix

def scan_digits(t, i, radix):
    point, n = False, 0
    while i < len(t):
        if t[i] == '.' and not point:
            point = True
        elif digit(t[i], radix):
            n += 1
        else:
            break
        i += 1
    return i, n, point

def exponent_end(t, i):
    j = i + (1 if i < len(t) and t[i] in '+-' else 0)
    k = j
    while k < len(t) and t[k].isdigit():
        k += 1
    return k if k > j else None

def expected(s):
    i = 0
    while i < len(s) and s[i] in ' \t':
        i += 1
    neg = i < len(s) and s[i] == '-'
    if i < len(s) and s[i] in '+-':
        i += 1
    t, radix, q = s[i:], 10, 0
    if len(t) > 1 and t[0] == '0':
        if t[1] in 'xX':
            radix, q = 16, 2
        elif t[1] in 'bB':
            radix, q = 2, 2
        elif '0' <= t[1] <= '7':
            radix, q = 8, 1
    start = q
    r, n, point = scan_digits(t, q, radix)
    if radix == 8 and (point or t[r:r + 1] in ('e', 'E', '8', '9')):
        r10, n10, point10 = scan_digits(t, 0, 10)
        if point10 or (t[r10:r10 + 1] in ('e', 'E') and exponent_end(t, r10 + 1) is not None):
            radix, start, r, n, point = 10, 0, r10, n10, point10
    if n == 0:
        return 0.0, 0
    floating = point
    if (radix == 10 and t[r:r + 1] in ('e', 'E')) or (radix == 16 and t[r:r + 1] in ('p', 'P')):
        e = exponent_end(t, r + 1)
        if e is None:
            return 0.0, 0
        r, floating = e, True
    elif radix == 16 and point:
        return 0.0, 0
    body, k = t[start:r], r
    while k < len(t) and t[k].isascii() and t[k].isalpha():
        k += 1
    suffix = t[r:k].lower()
    if suffix and suffix not in (('f', 'l') if floating else ('l', 'u', 'ul', 'lu', 'll', 'ull', 'llu')):
        return 0.0, 0
    if radix == 10:
        v = float(body)
    elif radix == 16:
        try:
            v = float.fromhex('0x' + (body if floating else body + 'p0'))
        except OverflowError:
            v = float('inf')
    else:
        limit = (1 << 63) - 1 if radix == 2 else (1 << 61) - 1
        bits = 1 if radix == 2 else 3
        value, over, full = 0, 0, False
        for c in body:
            d = int(c)
            if d == 0 and value == 0 and not full:
                continue
            if not full and value <= limit:
                value = value * radix + d
                continue
            full, over = True, over + 1
        v = math.ldexp(float(value), bits * over)
    return (-v if neg else v), i + k

out = subprocess.run([os.environ['PROBE'], 'parse', 'strtod'], input='\n'.join(texts) + '\n',
                     capture_output=True, text=True, check=True).stdout.splitlines()
failures = 0
for s, line in zip(texts, out):
    hexv, used = line.split()
    got = float.fromhex(hexv) if 'inf' not in hexv else float(hexv)
    want, wantUsed = expected(s)
    if repr(got) != repr(want) or int(used) != wantUsed:
        failures += 1
        if failures < 10:
            print(f'strtod {s!r}: got {got!r} ({used} bytes), want {want!r} ({wantUsed} bytes)')
if len(out) != len(texts):
    print('probe output has', len(out), 'lines for', len(texts), 'texts'); failures += 1

# strtol: automatic radix against Python's reading of the same prefix rules.
ints = []
for _ in range(3000):
    base = rnd.choice(['', '0x', '0b', '0'])
    alphabet = {'': '0123456789', '0x': '0123456789abcdefABCDEF', '0b': '01', '0': '01234567'}[base]
    body = ''.join(rnd.choice(alphabet) for _ in range(rnd.randint(1, 12)))
    if base == '' and body.startswith('0') and len(body) > 1:
        body = '1' + body[1:]
    ints.append(rnd.choice(['', '-', ' +']) + base + body + rnd.choice(['', 'z', '9']))
out = subprocess.run([os.environ['PROBE'], 'parse', 'strtol', '0'], input='\n'.join(ints) + '\n',
                     capture_output=True, text=True, check=True).stdout.splitlines()
intre = re.compile(r'[ \t]*([+-]?)(0[xX][0-9a-fA-F]+|0[bB][01]+|0[0-7]+|\d+)')
for s, line in zip(ints, out):
    got, used = map(int, line.split())
    m = intre.match(s)
    body = m.group(2)
    v = int(body, 16) if body[:2] in ('0x', '0X') else int(body, 2) if body[:2] in ('0b', '0B') else \
        int(body, 8) if re.fullmatch('0[0-7]+', body) else int(body, 10)
    v = -v if m.group(1) == '-' else v
    v = max(-2**31, min(2**31 - 1, v))
    if got != v or used != m.end():
        failures += 1
        if failures < 20:
            print(f'strtol {s!r}: got {got} ({used} bytes), want {v} ({m.end()} bytes)')
sys.exit(1 if failures else 0)
PY
echo ok
