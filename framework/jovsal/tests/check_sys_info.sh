# jovsal-probe sysinfo and cpu agree with the machine as Linux and its tools
# describe it: nproc, lscpu, sysfs, /proc/meminfo, uname and /proc/cpuinfo.
. "$SOURCE_DIR/tools/checklib.sh"
unset JOVSAL_CPU_MASK
info=$("$PROBE" sysinfo)
cpu=$("$PROBE" cpu)
masked=$(JOVSAL_CPU_MASK=0x800 "$PROBE" cpu)
export INFO="$info" CPU="$cpu" MASKED="$masked" NPROC_ALL="$(nproc --all)" UNAME_R="$(uname -r)"
export LSCPU="$(lscpu --all -p=CORE,SOCKET)"
python3 - <<'PY'
import glob, os, re, sys

def table(text):
    rows = {}
    for line in text.splitlines():
        key, _, value = line.partition(': ')
        rows[key] = value.strip() if key not in ('brand', 'vendor') else value
    return rows

info, cpu, masked = table(os.environ['INFO']), table(os.environ['CPU']), table(os.environ['MASKED'])
failures = []
def expect(what, got, want):
    if str(got) != str(want):
        failures.append(f'{what}: probe says {got!r}, the system says {want!r}')

expect('platform', info['platform'], 'linux')
expect('os', info['os'], 'Linux')
expect('wine', info['wine'], 0)
expect('logical processors', info['logical_processors'], os.environ['NPROC_ALL'])
expect('threads', info['threads'], os.environ['NPROC_ALL'])

# Cores and packages as lscpu counts them (offline processors included).
pairs = [l.split(',') for l in os.environ['LSCPU'].splitlines() if l and not l.startswith('#')]
expect('cores', info['cores'], len({(s, c) for c, s in pairs}))
expect('packages', info['packages'], len({s for c, s in pairs}))
nodes = glob.glob('/sys/devices/system/node/node[0-9]*')
expect('numa nodes', info['numa_nodes'], len(nodes) or 1)

# Caches: one per distinct shared_cpu_list and level.
caches = {1: set(), 2: set(), 3: set()}
for index in glob.glob('/sys/devices/system/cpu/cpu[0-9]*/cache/index[0-9]*'):
    try:
        level = int(open(index + '/level').read())
        shared = open(index + '/shared_cpu_list').read().strip()
    except OSError:
        continue
    if level in caches:
        caches[level].add(shared)
for level in (1, 2, 3):
    expect(f'level-{level} caches', info[f'l{level}_caches'], len(caches[level]))

meminfo = dict(l.split(':', 1) for l in open('/proc/meminfo'))
expect('physical memory', info['memory_physical_total'], int(meminfo['MemTotal'].split()[0]) * 1024)

numbers = [int(n) for n in re.match(r'(\d+)(?:\.(\d+))?(?:\.(\d+))?', os.environ['UNAME_R']).groups('0')]
expect('os version', info['os_version'], '.'.join(map(str, numbers)))
expect('os release', info['os_release'], os.environ['UNAME_R'])

first = open('/proc/cpuinfo').read().split('\n\n')[0]
fields = {}
for line in first.splitlines():
    key, _, value = line.partition(':')
    fields[key.strip()] = value.strip()
flags = set(fields.get('flags', '').split())
for flag in ('sse2', 'pni', 'ssse3', 'sse4_1', 'sse4_2', 'avx', 'avx2', 'f16c', 'sha_ni', 'avx512f', 'avx512cd'):
    expect(f'feature {flag}', cpu[flag], int(flag in flags))
    # The mask 0x800 hides AVX2 and nothing else.
    expect(f'masked feature {flag}', masked[flag], 0 if flag == 'avx2' else int(flag in flags))
expect('vendor', info['vendor'], fields.get('vendor_id', ''))
expect('brand', info['brand'], fields.get('model name', ''))

for f in failures:
    print('FAIL', f)
if failures:
    sys.exit(1)
print('sysinfo agrees with the system:', info['logical_processors'], 'processors,',
      info['cores'], 'cores,', info['memory_physical_total'], 'bytes')
PY

# Under valgrind the memory-checker flag is set and the F16C path is avoided.
# (Sanitizer builds cannot run under valgrind.)
sanitized=$(grep -Ec '^VORN_(SANITIZE|TSAN):BOOL=ON' "$BUILD_DIR/CMakeCache.txt" || true)
if command -v valgrind >/dev/null 2>&1 && [ "$sanitized" = 0 ]; then
    valgrind -q "$PROBE" sysinfo | grep -qx 'valgrind: 1'
    valgrind -q "$PROBE" cpu | grep -qx 'half path: portable'
    echo "valgrind detected; F16C avoided under it"
fi
