// asciiart: 8x8 pixel cells drawn as 5x5 glyphs chosen by brightness, in
// the cell's colour.
uniform sampler2D u_tex;
uniform vec2 u_scale;
uniform vec2 u_size;
uniform float u_time;
DECL_VARYING vec2 uv;

vec3 pick(vec2 p) { return texture(u_tex, clamp(p, vec2(0.0), u_scale - u_scale / u_size * 0.5)).rgb; }
void main() {
    vec2 px = u_scale / u_size;
    vec2 cell = px * 8.0;
    vec3 c = pick(floor(uv / cell) * cell + cell * 0.5);
    float l = dot(c, vec3(0.299, 0.587, 0.114));
    float glyph = 4096.0;
    if (l > 0.2) glyph = 65600.0;
    if (l > 0.3) glyph = 332772.0;
    if (l > 0.4) glyph = 15255086.0;
    if (l > 0.5) glyph = 23385164.0;
    if (l > 0.6) glyph = 15252014.0;
    if (l > 0.7) glyph = 13199452.0;
    if (l > 0.8) glyph = 11512810.0;
    vec2 p = floor(fract(uv / cell) * 5.0);
    float bit = mod(floor(glyph / exp2(p.x + p.y * 5.0)), 2.0);
    FRAGMENTOUTPUT = vec4(c * bit, 1.0);
}
