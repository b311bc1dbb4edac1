#!/bin/bash
# Luminance and luminance-alpha textures sample as grey on Xvfb with Mesa
# llvmpipe, on desktop GL 2.1, 3.3 with the compatibility profile and 4.5
# with the core profile (Mesa's version override): a 4 x 4 photo of grey 29
# drawn on a full-widget quad with fixed-function texturing (where the
# profile has it) and with a shader, read back with takephoto.
. "$SOURCE_DIR/tools/checklib.sh"
set -o pipefail
. "$SOURCE_DIR/tools/xvfb.sh"
on_exit stop_xvfb
start_xvfb "$work" || fail "Xvfb did not start"
cat > "$work/lum.tcl" <<'TCL'
package require Tk
package require scene
wm geometry . +0+0
scene .s -width 64 -height 64
pack .s
for {set i 0} {$i < 5} {incr i} { update; after 20 }
set core [expr {[.s glversion] >= 320 && ![.s hasextension GL_ARB_compatibility]}]
puts "version [.s glversion] core $core"
image create photo src -width 4 -height 4
src put #1d1d1d -to 0 0 4 4
image create photo shot
set vs {DECL_IN vec3 position; DECL_VARYING vec2 uv; void main() { uv = position.xy * 0.5 + 0.5; gl_Position = vec4(position, 1.0); }}
set fs {
#if (JOVGPU_GLSL_VERSION >= 130)
# define SAMPLE texture
#else
# define SAMPLE texture2D
#endif
uniform sampler2D u_tex; DECL_VARYING vec2 uv; void main() { FRAGMENTOUTPUT = vec4(SAMPLE(u_tex, uv).rgb, 1.0); }
}
set program [.s program create -vertex $vs -fragment $fs]
foreach format {luminance luminancealpha} {
    set t [.s texture create -image src -format $format]
    .s bindtexture $t
    .s texparameter -minfilter nearest -magfilter nearest
    if {!$core} {
        .s program use
        .s viewport 0 0 64 64
        .s clearcolor black; .s clear
        .s enable texture_2d; .s texmode replace; .s color white
        .s begin quads
        .s texcoords 0 0; .s vertex -1 -1 0
        .s texcoords 1 0; .s vertex 1 -1 0
        .s texcoords 1 1; .s vertex 1 1 0
        .s texcoords 0 1; .s vertex -1 1 0
        .s end
        .s disable texture_2d
        .s takephoto shot
        puts "$format fixed [shot get 32 32] error [.s error]"
    }
    .s program use $program
    .s activetexture 0
    .s binduniform u_tex $t
    .s clearcolor black; .s clear
    .s bindattribute triangle_strip position {{-1 -1 0} {1 -1 0} {-1 1 0} {1 1 0}}
    .s takephoto shot
    puts "$format shader [shot get 32 32] error [.s error]"
    .s program use
}
exit
TCL
# override core-profile expected-version
rows=("2.1 0 210" "3.3 0 330" "4.5FC 1 450")
for row in "${rows[@]}"; do
    read -r override core version <<< "$row"
    out=$(MESA_GL_VERSION_OVERRIDE=$override timeout 120 "$TESTSH" "$work/lum.tcl" 2>&1) ||
        { echo "$out"; fail "$override: script failed"; }
    echo "$out" | grep -v '^\[' | sed "s/^/$override: /"
    has() { grep -qxF -- "$1" <<< "$out" || fail "$override: expected: $1"; }
    has "version $version core $core"
    for format in luminance luminancealpha; do
        [ "$core" = 1 ] || has "$format fixed 29 29 29 error 0"
        has "$format shader 29 29 29 error 0"
    done
done
echo OK
