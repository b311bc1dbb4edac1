// fastblur: a 5x5 box of samples two pixels apart.
uniform sampler2D u_tex;
uniform vec2 u_scale;
uniform vec2 u_size;
uniform float u_time;
DECL_VARYING vec2 uv;

vec3 pick(vec2 p) { return texture(u_tex, clamp(p, vec2(0.0), u_scale - u_scale / u_size * 0.5)).rgb; }
void main() {
    vec2 px = u_scale / u_size;
    vec3 sum = vec3(0.0);
    for (int y = -2; y <= 2; y++) {
        for (int x = -2; x <= 2; x++) {
            sum += pick(uv + px * 2.0 * vec2(float(x), float(y)));
        }
    }
    FRAGMENTOUTPUT = vec4(sum / 25.0, 1.0);
}
