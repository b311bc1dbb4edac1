// watercolor: wobbling samples, few colour levels, darkened edges and a
// paper tint.
uniform sampler2D u_tex;
uniform vec2 u_scale;
uniform vec2 u_size;
uniform float u_time;
DECL_VARYING vec2 uv;

vec3 pick(vec2 p) { return texture(u_tex, clamp(p, vec2(0.0), u_scale - u_scale / u_size * 0.5)).rgb; }
float hash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }
float noise(vec2 p) {
    vec2 i = floor(p);
    vec2 f = fract(p);
    vec2 u = f * f * (3.0 - 2.0 * f);
    return mix(mix(hash(i), hash(i + vec2(1.0, 0.0)), u.x), mix(hash(i + vec2(0.0, 1.0)), hash(i + vec2(1.0, 1.0)), u.x), u.y);
}
void main() {
    vec2 px = u_scale / u_size;
    vec2 q = uv / u_scale;
    vec2 wobble = (vec2(noise(q * 40.0), noise(q * 40.0 + 7.0)) - 0.5) * px * 4.0;
    vec3 c = floor(pick(uv + wobble) * 6.0 + 0.5) / 6.0;
    vec3 dx = pick(uv + vec2(px.x, 0.0)) - pick(uv - vec2(px.x, 0.0));
    vec3 dy = pick(uv + vec2(0.0, px.y)) - pick(uv - vec2(0.0, px.y));
    float edge = clamp(length(dx) + length(dy), 0.0, 1.0);
    c *= 1.0 - edge * 0.6;
    FRAGMENTOUTPUT = vec4(mix(c, vec3(1.0, 0.98, 0.94), 0.15 + 0.1 * noise(q * 90.0)), 1.0);
}
