#!/bin/bash
# Shader programs on Xvfb with Mesa llvmpipe: a vertex/fragment pair draws a
# triangle from a 3 x 3 tensor with the colour of a uniform (read back with
# takephoto), the active uniform list, the errors of compilation, use,
# uniform shapes and attributes; and every program Mesa linked (captured
# with MESA_SHADER_CAPTURE_PATH) passes glslangValidator.
. "$SOURCE_DIR/tools/checklib.sh"
set -o pipefail
command -v glslangValidator > /dev/null || fail "glslangValidator missing (glslang-tools)"
. "$SOURCE_DIR/tools/xvfb.sh"
on_exit stop_xvfb
start_xvfb "$work" || fail "Xvfb did not start"
mkdir "$work/capture"
export MESA_SHADER_CAPTURE_PATH="$work/capture"
cat > "$work/shader.tcl" <<'TCL'
package require Tk
package require scene
wm geometry . +0+0
scene .s -width 200 -height 200
pack .s
for {set i 0} {$i < 5} {incr i} { update; after 20 }
set vs {
DECL_IN vec3 position;
void main() { gl_Position = vec4(position, 1.0); }
}
set fs {
uniform vec4 u_color;
void main() { FRAGMENTOUTPUT = u_color; }
}
set p [.s program create -vertex $vs -fragment $fs]
puts "name $p"
.s program use $p
puts "uniforms [.s program uniforms]"
puts "attributes [.s program attributes]"
.s viewport 0 0 200 200
.s clearcolor black; .s clear
.s binduniform u_color {0 1 0 1}
.s bindattribute triangles position {{-0.5 -0.5 0} {0.5 -0.5 0} {0 0.5 0}}
image create photo ph
.s takephoto ph
puts "inside [ph get 100 110] outside [ph get 10 10] below [ph get 100 160]"
puts "badattr [catch {.s bindattribute triangles nosuch {{0 0 0}}} m] $m"
puts "odd [catch {.s bindattribute triangles position} m] $m"
puts "bind-mode [catch {.s bindattribute nosuch} m] $m"
puts "uniform-missing [catch {.s binduniform nosuch 1} m] $m"
puts "uniform-rank [catch {.s binduniform u_color {1 2}} m] $m"
puts "compile [catch {.s program create -vertex $vs -fragment {void main() { FRAGMENTOUTPUT = vec4(undeclared); }}} m] $m"
puts "log [string match *undeclared* $::errorInfo]"
set arr [.s program create -vertex $vs -fragment {
uniform vec3 u_v[2];
uniform samplerCube u_cube;
void main() { FRAGMENTOUTPUT = vec4(u_v[0] + u_v[1], 1.0) + texture(u_cube, vec3(1.0)); }
}]
.s program use $arr
puts "array-ok [catch {.s binduniform u_v {{1 2 3} {4 5 6}}} m] $m"
puts "array-rank [catch {.s binduniform u_v {1 2 3}} m] $m"
puts "array-dim [catch {.s binduniform u_v {{1 2} {4 5}}} m] $m"
puts "cube [catch {.s binduniform u_cube 0} m] $m"
.s program use 0
puts "use0 [catch {.s program uniforms} m] $m"
.s program use $p
.s program use ""
puts "use-empty [catch {.s program uniforms} m] $m"
puts "use-bad [catch {.s program use nosuch} m] $m"
puts "noprog [catch {.s binduniform u_color {0 1 0 1}} m] $m"
puts "delete [.s program delete $p] [catch {.s program delete $p} m] $m"
puts "next [.s program create -vertex $vs -fragment $fs]"
exit
TCL
out=$(timeout 120 "$TESTSH" "$work/shader.tcl" 2>&1) || { echo "$out"; fail "script failed"; }
echo "$out" | grep -v '^\[' | grep -v '^  '
has() { grep -qxF -- "$1" <<< "$out" || fail "expected: $1"; }
has 'name prog0'
grep -Eq '^uniforms \{u_color vec4 1 [0-9]+\}$' <<< "$out" || fail "uniform list"
grep -Eq '^attributes \{position vec3 1 [0-9]+\}$' <<< "$out" || fail "attribute list"
has 'inside 0 255 0 outside 0 0 0 below 0 0 0'
has 'badattr 1 attribute "nosuch" not found'
has 'odd 1 wrong # args: should be ".s bindattribute mode name value ?name value ...?"'
grep -q '^bind-mode 1 bad flag "nosuch": must be points' <<< "$out" || fail "bindattribute mode"
has 'uniform-missing 1 uniform "nosuch" not found'
has 'uniform-rank 1 invalid dimension 0, expected 4 but got 2'
has 'compile 1 fragment shader compilation failed'
has 'log 1'
has 'array-ok 0 '
has 'array-rank 1 invalid rank, expected 2 but got 1'
has 'array-dim 1 invalid dimension 1, expected 3 but got 2'
has 'cube 1 uniform of type GL_SAMPLER_CUBE not supported'
has 'use0 1 invalid program'
has 'use-empty 1 invalid program'
has 'use-bad 1 invalid program  "nosuch"'
has 'noprog 1 no current program'
has 'delete  1 invalid program  "prog0"'
has 'next prog2'
# What Mesa linked: each captured program's stages through glslangValidator.
/usr/bin/python3 - "$work/capture" "$work" <<'PY' || fail "a captured program fails glslangValidator"
import glob, re, subprocess, sys, os
files = glob.glob(sys.argv[1] + "/*.shader_test")
assert len(files) >= 2, files
bad = 0
for path in files:
    text = open(path).read()
    for stage, body in re.findall(r"^\[(vertex|fragment) shader\]\n(.*?)(?=^\[|\Z)", text, re.S | re.M):
        out = os.path.join(sys.argv[2], "stage." + ("vert" if stage == "vertex" else "frag"))
        open(out, "w").write(body)
        r = subprocess.run(["glslangValidator", out], capture_output=True, text=True)
        if r.returncode != 0:
            print(path, stage, r.stdout); bad += 1
print(len(files), "captured programs,", bad, "bad")
sys.exit(1 if bad else 0)
PY
echo OK
