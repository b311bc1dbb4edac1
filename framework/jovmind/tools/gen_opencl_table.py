#!/usr/bin/env python3
"""Writes the OpenCL dispatch table of jovmind at build time.

Input: opencl_names.txt beside this script (one entry point a line, in
ascending byte order; "forward" after a name asks for a forwarding
function) and the system OpenCL headers (opencl-c-headers), whose
prototypes give each forwarding function its signature.
Output: one C++ file holding the name table (a text table: one block of
characters and offsets, which the loader need not rewrite at start), the
array of the names' addresses built from it on first use (the names, then
two null entries) and the forwarding functions.

Usage: gen_opencl_table.py NAMES OUTPUT [HEADER_DIR]
The build stops (exit status 1) when the list is not strictly ascending,
holds a malformed line, or names a forwarded entry the headers lack.
"""
import os
import re
import sys

HEADERS = ['cl.h', 'cl_gl.h', 'cl_egl.h']
PROTOTYPE = re.compile(
    r'extern\s+CL_API_ENTRY\s+(?:CL_API_PREFIX__\w+\s+)?(?P<result>[\w\s\*]+?)\s*CL_API_CALL\s+'
    r'(?P<name>cl\w+)\s*\((?P<params>.*?)\)\s*CL_API_SUFFIX__\w+\s*;', re.S)


def fail(message):
    sys.stderr.write('gen_opencl_table.py: %s\n' % message)
    sys.exit(1)


def read_names(path):
    names, forwarded = [], set()
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            fields = line.split()
            if not re.fullmatch(r'cl\w+', fields[0]) or len(fields) > 2 or \
                    (len(fields) == 2 and fields[1] != 'forward'):
                fail('%s:%d: malformed line "%s"' % (path, number, line))
            if names and names[-1].encode() >= fields[0].encode():
                fail('%s:%d: "%s" does not sort after "%s"' % (path, number, fields[0], names[-1]))
            names.append(fields[0])
            if len(fields) == 2:
                forwarded.add(fields[0])
    return names, forwarded


def split_params(text):
    """The parameters at the top level of a parameter list."""
    params, depth, current = [], 0, ''
    for ch in text:
        if ch == '(':
            depth += 1
        elif ch == ')':
            depth -= 1
        if ch == ',' and depth == 0:
            params.append(current)
            current = ''
        else:
            current += ch
    params.append(current)
    params = [' '.join(p.split()) for p in params]
    return [] if params == ['void'] else params


def param_name(param):
    callback = re.search(r'\(\s*CL_CALLBACK\s*\*\s*(\w+)\s*\)', param)
    if callback:
        return callback.group(1)
    names = re.findall(r'\w+', param.split('[')[0])
    return names[-1]


def read_prototypes(folder):
    prototypes = {}
    for header in HEADERS:
        with open(os.path.join(folder, header)) as f:
            text = re.sub(r'/\*.*?\*/', ' ', f.read(), flags=re.S)
        for m in PROTOTYPE.finditer(text):
            prototypes.setdefault(m.group('name'), (' '.join(m.group('result').split()),
                                                    split_params(m.group('params'))))
    return prototypes


def main():
    if len(sys.argv) < 3:
        fail('usage: gen_opencl_table.py NAMES OUTPUT [HEADER_DIR]')
    names, forwarded = read_names(sys.argv[1])
    prototypes = read_prototypes(sys.argv[3] if len(sys.argv) > 3 else '/usr/include/CL')
    out = ['/*',
           ' * opencl_table.cpp -- written at build time by gen_opencl_table.py from',
           ' * opencl_names.txt and the system OpenCL headers; do not edit. The name',
           ' * table of the OpenCL dispatch table and its forwarding functions.',
           ' */',
           '#include <array>',
           '#include <string_view>',
           '',
           '#include "jovsal/texttable.hpp"',
           '#include "opencl_internal.h"',
           '',
           'static_assert(JOVOPENCL_NAMES == %d, "the entry list and the table size differ");' % len(names),
           '',
           'namespace {',
           '',
           'constexpr auto kOpenCLNames = jov::makeTextTable([] {',
           '    return std::to_array<std::string_view>({']
    out += ['    "%s",' % name for name in names]
    out += ['});', '});',
            'static_assert(kOpenCLNames.size() == JOVOPENCL_NAMES);',
            '',
            '/* Filled once, on the first call of jovmind_openclNames; the two last',
            ' * entries stay null. */',
            'const char *g_nameArray[JOVOPENCL_NAMES + 2];',
            '',
            'const char *const *fillNameArray()',
            '{',
            '    for (int i = 0; i < JOVOPENCL_NAMES; i++) {',
            '        g_nameArray[i] = kOpenCLNames[size_t(i)];',
            '    }',
            '    return g_nameArray;',
            '}',
            '',
            '} // namespace',
            '',
            'const char *jovmind_openclName(int32_t index)',
            '{',
            '    return kOpenCLNames[size_t(index)];',
            '}',
            '',
            'const char *const *jovmind_openclNames(void)',
            '{',
            '    static const char *const *const names = fillNameArray();',
            '    return names;',
            '}',
            '',
            '/* Not exported: a library that calls an OpenCL name of its own must never',
            ' * reach these. */',
            '#pragma GCC visibility push(hidden)', '']
    for index, name in enumerate(names):
        if name not in forwarded:
            continue
        if name not in prototypes:
            fail('no prototype of %s in the OpenCL headers' % name)
        result, params = prototypes[name]
        call = ', '.join(param_name(p) for p in params)
        ret = '' if result == 'void' else 'return '
        out.append('%s CL_API_CALL %s(%s)' % (result, name, ', '.join(params) or 'void'))
        out.append('{')
        out.append('    %sjovmind::openclEntry<decltype(&%s)>(%d)(%s);' % (ret, name, index, call))
        out.append('}')
        out.append('')
    out.append('#pragma GCC visibility pop')
    os.makedirs(os.path.dirname(os.path.abspath(sys.argv[2])), exist_ok=True)
    text = '\n'.join(out) + '\n'
    try:
        with open(sys.argv[2]) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(sys.argv[2], 'w') as f:
        f.write(text)


if __name__ == '__main__':
    main()
