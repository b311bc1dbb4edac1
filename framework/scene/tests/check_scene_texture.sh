#!/bin/bash
# Textures on Xvfb with Mesa llvmpipe: names (the counter only grows),
# storage and requested sizes, formats and option errors, sizes beyond
# GL's limit refused; a 2 x 2 photo drawn on a full-widget textured quad
# with nearest filtering (read back with takephoto) in rgba and, with
# -yflip 1, upside down; texparameter, activetexture, bindtexture,
# material -texture and a sampler2D uniform.
. "$SOURCE_DIR/tools/checklib.sh"
set -o pipefail
. "$SOURCE_DIR/tools/xvfb.sh"
on_exit stop_xvfb
start_xvfb "$work" || fail "Xvfb did not start"
cat > "$work/texture.tcl" <<'TCL'
package require Tk
package require scene
wm geometry . +0+0
scene .s -width 200 -height 200
pack .s
for {set i 0} {$i < 5} {incr i} { update; after 20 }
puts "names [.s texture create] [.s texture create] [.s texture delete tex0] [.s texture create]"
set t [.s texture create -width 5 -height 3]
puts "sizes [.s texture width $t] [.s texture height $t] [.s texture reqwidth $t] [.s texture reqheight $t] [.s texture format $t]"
set id [.s texture id $t]
.s texture configure $t -width 6
puts "reconf [.s texture width $t] [.s texture reqwidth $t] [expr {[.s texture id $t] == $id}]"
puts "nosuch-format [.s texture format [.s texture create -format nosuch]]"
puts "lum-format [.s texture format [.s texture create -format luminance]]"
puts "width0 [catch {.s texture create -width 0} m] $m"
puts "height-big [catch {.s texture create -height 16777217} m] $m"
# Within the option's range but beyond what GL can store: refused, naming
# GL's limit; a configure to such a size keeps the texture as it was.
set limit [.s max_texture_size]
puts "gl-limit $limit"
puts "huge [catch {.s texture create -width 16777216 -height 4} m] $m [.s error]"
puts "huge-height [catch {.s texture create -width 4 -height [expr {$limit + 1}]} m] $m"
set small [.s texture create -width 4 -height 4]
puts "huge-configure [catch {.s texture configure $small -width 16777216} m] $m [.s texture width $small] [.s texture reqwidth $small]"
puts "at-limit [catch {set big [.s texture create -width $limit -height 4]}] [.s error][.s texture delete $big $small]"
puts "two [catch {.s texture create -image a -media b} m] $m"
puts "noimage [catch {.s texture create -image nosuch} m] $m"
puts "novalue [catch {.s texture create -width} m] $m"
puts "query [catch {.s texture width nosuch} m] $m"
puts "conf-missing [catch {.s texture configure nosuch} m] $m"
image create photo src -width 2 -height 2
src put {{red lime} {blue yellow}}
image create photo shot
proc quadrants {tex} {
    .s viewport 0 0 200 200
    .s clearcolor black; .s clear
    .s enable texture_2d; .s bindtexture $tex
    .s texparameter -minfilter nearest -magfilter nearest
    .s texmode replace; .s color white
    # Texture row 0 (the photo's top row) at the top of the quad.
    .s begin quads
    .s texcoords 0 1; .s vertex -1 -1 0
    .s texcoords 1 1; .s vertex 1 -1 0
    .s texcoords 1 0; .s vertex 1 1 0
    .s texcoords 0 0; .s vertex -1 1 0
    .s end
    .s disable texture_2d
    .s takephoto shot
    # The storage is 4 x 4: the 2 x 2 photo fills its top-left quarter.
    return [list [shot get 20 20] [shot get 70 20] [shot get 20 70] [shot get 70 70]]
}
set p [.s texture create -image src]
puts "photo [.s texture reqwidth $p] [.s texture width $p] [quadrants $p]"
set f [.s texture create -image src -yflip 1]
puts "yflip [quadrants $f]"
puts "texparameter [catch {.s texparameter -mipmap linear -minfilter nearest}] [catch {.s texparameter -wrap nosuch} m] $m"
puts "texparameter-missing [catch {.s texparameter -wrap} m] $m"
.s activetexture 2
puts "unit [.s activetexture]"
.s activetexture -3
puts "unit-neg [.s activetexture]"
puts "bind [catch {.s bindtexture nosuch} m] $m [catch {.s bindtexture 0}]"
puts "material [catch {.s material -texture $p}] [catch {.s material -texture nosuch} m] $m"
set vs {DECL_IN vec3 position; DECL_VARYING vec2 uv; void main() { uv = position.xy * 0.5 + 0.5; gl_Position = vec4(position, 1.0); }}
set fs {uniform sampler2D u_tex; DECL_VARYING vec2 uv; void main() { FRAGMENTOUTPUT = texture(u_tex, uv * 0.5); }}
.s program use [.s program create -vertex $vs -fragment $fs]
.s activetexture 0
puts "sampler [catch {.s binduniform u_tex $p} m] $m [catch {.s binduniform u_tex nosuch} m] $m"
.s clear
.s bindattribute quads position {{-1 -1 0} {1 -1 0} {1 1 0} {-1 1 0}}
.s takephoto shot
puts "sampled [shot get 50 150] [shot get 150 50]"
# Luminance: (306 R + 601 G + 117 B) >> 10 of each photo pixel, read
# through the red channel (the storage is one channel on this GL).
set l [.s texture create -image src -format luminance]
.s bindtexture $l; .s texparameter -minfilter nearest -magfilter nearest
.s program use [.s program create -vertex $vs -fragment {uniform sampler2D u_tex; DECL_VARYING vec2 uv; void main() { float l = texture(u_tex, uv * 0.5).r; FRAGMENTOUTPUT = vec4(l, l, l, 1.0); }}]
.s binduniform u_tex $l
.s clear
.s bindattribute quads position {{-1 -1 0} {1 -1 0} {1 1 0} {-1 1 0}}
.s takephoto shot
puts "luminance [shot get 50 150] [shot get 150 150] [shot get 50 50] [shot get 150 50]"
.s program use 0
puts "delete [.s texture delete $p nosuch] [catch {.s texture id $p} m] $m"
exit
TCL
out=$(timeout 120 "$TESTSH" "$work/texture.tcl" 2>&1) || { echo "$out"; fail "script failed"; }
echo "$out" | grep -v '^\['
has() { grep -qxF -- "$1" <<< "$out" || fail "expected: $1"; }
has 'names tex0 tex1  tex2'
has 'sizes 8 4 5 3 rgba'
has 'reconf 8 6 1'
has 'nosuch-format rgba'
has 'lum-format luminance'
has 'width0 1 width out of range'
has 'height-big 1 height out of range'
limit=$(sed -n 's/^gl-limit //p' <<< "$out")
[ -n "$limit" ] && [ "$limit" -gt 0 ] || fail "no GL texture limit"
has "huge 1 texture size 16777216x4 is larger than GL's limit of $limit texels per side 0"
has "huge-height 1 texture size 4x$((limit + 1)) is larger than GL's limit of $limit texels per side"
has "huge-configure 1 texture size 16777216x4 is larger than GL's limit of $limit texels per side 4 4"
has 'at-limit 0 0'
has "two 1 texture can't have multiple image sources"
has 'noimage 1 image "nosuch" doesn'"'"'t exist'
has 'novalue 1 missing value after -width option'
has 'query 1 no texture "nosuch"'
has 'conf-missing 1 texture "nosuch" doesn'"'"'t exist'
has 'photo 2 4 {255 0 0} {0 255 0} {0 0 255} {255 255 0}'
has 'yflip {0 0 255} {255 255 0} {255 0 0} {0 255 0}'
grep -q '^texparameter 0 1 bad wrap "nosuch": must be ' <<< "$out" || fail "texparameter"
has 'texparameter-missing 1 missing argument after -wrap option'
has 'unit 2'
has 'unit-neg 0'
has 'bind 1 texture not found 0'
has 'material 0 1 texture not found'
has 'sampler 0  1 no such texture'
has 'sampled 255 0 0 255 255 0'
# red 76, lime 149, blue 29, yellow 225 (photo rows: red lime / blue yellow;
# texture row 0 at the bottom of this quad).
has 'luminance 76 76 76 149 149 149 29 29 29 225 225 225'
grep -q '^delete  1 no texture "tex[0-9]*"$' <<< "$out" || fail "texture delete"
# The same photo read as an image-package bitmap once imvara is loaded.
{
    sed -n '1,/^image create photo shot$/p' "$work/texture.tcl" | grep -v '^puts'
    sed -n '/^proc quadrants/,/^}$/p' "$work/texture.tcl"
    cat <<'TCL'
package require imvara
set p [.s texture create -image src]
puts "imvara [.s texture reqwidth $p] [quadrants $p]"
puts "imvara-yflip [quadrants [.s texture create -image src -yflip 1]]"
exit
TCL
} > "$work/imvara.tcl"
out=$(timeout 120 "$TESTSH" "$work/imvara.tcl" 2>&1) || { echo "$out"; fail "imvara script failed"; }
echo "$out" | grep -v '^\['
has 'imvara 2 {255 0 0} {0 255 0} {0 0 255} {255 255 0}'
has 'imvara-yflip {0 0 255} {255 255 0} {255 0 0} {0 255 0}'
# An old GL (2.1): texparameter's mipmapping goes through
# GL_GENERATE_MIPMAP; after the next upload the mipmapped texture samples
# its colours (an incomplete one would leave the quad white).
cat > "$work/old.tcl" <<'TCL'
package require Tk
package require scene
scene .s -width 64 -height 64
pack .s
for {set i 0} {$i < 5} {incr i} { update; after 20 }
image create photo src -width 4 -height 4
src put red -to 0 0 4 4
set t [.s texture create -image src]
.s bindtexture $t
puts "old [.s glversion] [catch {.s texparameter}] [.s error]"
# GL_GENERATE_MIPMAP builds the levels when the base level is next filled.
.s texture configure $t -image src
.s viewport 0 0 64 64; .s clearcolor black; .s clear
.s enable texture_2d; .s texmode replace
.s begin quads
.s texcoords 0 0; .s vertex -1 -1 0; .s texcoords 1 0; .s vertex 1 -1 0
.s texcoords 1 1; .s vertex 1 1 0; .s texcoords 0 1; .s vertex -1 1 0
.s end
image create photo shot
.s takephoto shot
puts "old-pixel [shot get 32 32]"
exit
TCL
out=$(MESA_GL_VERSION_OVERRIDE=2.1 timeout 120 "$TESTSH" "$work/old.tcl" 2>&1) || { echo "$out"; fail "GL 2.1 script failed"; }
echo "$out" | grep -v '^\['
has 'old 210 0 0'
has 'old-pixel 255 0 0'
echo OK
