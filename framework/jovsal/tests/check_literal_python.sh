# Numbers as people write them in SVG attributes, colours and version
# strings: jovsal-probe parse agrees with Python's correctly rounded float()
# and float.fromhex() on the longest number at the start of each text, and
# with int() on the strtol rules.
set -eu
export PROBE
python3 - <<'PY'
import os, random, re, subprocess, sys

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
    s += rnd.choice(['', 'px', 'deg', ',', ' 3', '%', 'e', '.5', 'x'])
    texts.append(s)

decimal = re.compile(r'[ \t]*([+-]?)((\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)')
hexa = re.compile(r'[ \t]*([+-]?)0[xX](([0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)([pP][+-]?\d+)?)')
def expected(s):
    m = hexa.match(s)
    if m:
        body = m.group(2)
        if not re.search('[pP]', body):
            body += 'p0'
        try:
            v = float.fromhex(body)
        except OverflowError:
            v = float('inf')
        return (-v if m.group(1) == '-' else v), m.end()
    m = decimal.match(s)
    if not m:
        return 0.0, 0
    v = float(m.group(2))
    return (-v if m.group(1) == '-' else v), m.end()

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
