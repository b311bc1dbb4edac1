#!/bin/bash
# The scene package without a display: the version, every row of
# scene::GLES (with and without "GL_") against the #defines of the Khronos
# headers parsed by python3, the integer and error answers, the
# ::scene::context report, and the refusal in a safe interpreter.
. "$SOURCE_DIR/tools/checklib.sh"
set -o pipefail
cat > "$work/gles.tcl" <<'TCL'
puts "version [package require scene]"
foreach name $::names {
    puts "$name [scene::GLES $name] [scene::GLES GL_$name]"
}
foreach arg {GLTEXTURE_2D -1 42} {
    puts "arg $arg [catch {scene::GLES $arg} m] $m"
}
puts "noarg [catch {scene::GLES} m] $m"
puts "context <[::scene::context -d -accumr -nosuch]>"
interp create -safe s
puts "safe [catch {s eval {load {} scene}}] [catch {interp invokehidden s load {} scene} m] $m"
TCL
# Every GL_ #define of the Khronos headers, name without "GL_" and value.
python3 - "$work" <<'PY'
import re, sys
values = {}
for header in ["/usr/include/GLES2/gl2.h", "/usr/include/GLES2/gl2ext.h", "/usr/include/GL/glext.h",
               "/usr/include/GLES/glext.h", "/usr/include/GL/gl.h"]:
    for m in re.finditer(r"#define\s+GL_(\w+)\s+(0x[0-9A-Fa-f]+|\d+)\b", open(header).read()):
        values.setdefault(m.group(1), int(m.group(2), 0))
open(sys.argv[1] + "/values.txt", "w").write("\n".join(f"{k} {v}" for k, v in values.items()))
PY
# The distinct names of the table (352 rows, two names listed twice).
names=$(sed -n 's/^    {"\([A-Z0-9_]*\)", .*/\1/p' "$SOURCE_DIR/framework/scene/src/gles.cpp" | sort -u)
count=$(echo "$names" | wc -l)
[ "$count" = 350 ] || fail "expected 350 distinct names in the table, found $count"
out=$( { echo "set ::names {$(echo $names)}"; cat "$work/gles.tcl"; } > "$work/run.tcl"; "$TESTSH" "$work/run.tcl" 2>&1) || { echo "$out"; fail "script failed"; }
grep -qx 'version 0.4' <<< "$out" || fail "version"
python3 - "$work/values.txt" <<PY || fail "GLES values differ from the headers"
import sys
values = dict(line.split() for line in open(sys.argv[1]))
bad = 0
rows = 0
for line in """$out""".splitlines():
    parts = line.split()
    if len(parts) == 3 and parts[0] in values:
        rows += 1
        if parts[1] != values[parts[0]] or parts[2] != values[parts[0]]:
            print("mismatch", line, values[parts[0]]); bad += 1
print(rows, "names checked")
sys.exit(1 if bad or rows != 350 else 0)
PY
grep -qx 'arg GLTEXTURE_2D 1 invalid GL enum' <<< "$out" || fail "GLTEXTURE_2D"
grep -qx 'arg -1 1 invalid GL enum' <<< "$out" || fail "-1"
grep -qx 'arg 42 0 42' <<< "$out" || fail "42"
grep -qx 'noarg 1 wrong # args: should be "scene::GLES GLenum"' <<< "$out" || fail "no argument"
expected='ambiguous option "-d"
  -> -depth
  -> -depthsize
  -> -doublebuffer
matched "-accumr" -> "-accumredsize"
invalid option "-nosuch"
context <>'
echo "$out" | grep -A6 -x 'ambiguous option "-d"' | diff - <(echo "$expected") || fail "context report"
grep -qx 'safe 1 1 package "scene" is not available in a safe interpreter' <<< "$out" || fail "safe interpreter"
echo OK
