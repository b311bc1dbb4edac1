// heartfelt: the picture inside a beating heart on a dim rose ground.
uniform sampler2D u_tex;
uniform vec2 u_scale;
uniform vec2 u_size;
uniform float u_time;
DECL_VARYING vec2 uv;

vec3 pick(vec2 p) { return texture(u_tex, clamp(p, vec2(0.0), u_scale - u_scale / u_size * 0.5)).rgb; }
void main() {
    vec2 q = uv / u_scale;
    vec2 p = (q - vec2(0.5, 0.45)) * vec2(2.4, -2.4);
    p /= 0.95 + 0.05 * sin(u_time * 6.0);
    float a = atan(p.x, p.y) / 3.141593;
    float r = length(p);
    float h = abs(a);
    float d = (13.0 * h - 22.0 * h * h + 10.0 * h * h * h) / (6.0 - 5.0 * h);
    float inside = smoothstep(-0.03, 0.03, d - r);
    vec3 c = pick(uv);
    FRAGMENTOUTPUT = vec4(mix(c * vec3(1.0, 0.45, 0.55) * 0.45, c, inside), 1.0);
}
