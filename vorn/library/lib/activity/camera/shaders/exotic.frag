// exotic: channels swapped and waved through the spectrum over time.
uniform sampler2D u_tex;
uniform vec2 u_scale;
uniform vec2 u_size;
uniform float u_time;
DECL_VARYING vec2 uv;

vec3 pick(vec2 p) { return texture(u_tex, clamp(p, vec2(0.0), u_scale - u_scale / u_size * 0.5)).rgb; }
void main() {
    vec2 q = uv / u_scale;
    vec3 c = pick(uv + vec2(sin(q.y * 20.0 + u_time) * 0.01, 0.0) * u_scale);
    float a = u_time * 0.5 + q.x * 3.0;
    vec3 wave = 0.6 + 0.4 * sin(vec3(0.0, 2.094, 4.188) + a + c * 6.0);
    FRAGMENTOUTPUT = vec4(c.gbr * wave, 1.0);
}
