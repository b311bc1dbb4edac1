// radialblur: sixteen samples on the way to the centre.
uniform sampler2D u_tex;
uniform vec2 u_scale;
uniform vec2 u_size;
uniform float u_time;
DECL_VARYING vec2 uv;

vec3 pick(vec2 p) { return texture(u_tex, clamp(p, vec2(0.0), u_scale - u_scale / u_size * 0.5)).rgb; }
void main() {
    vec2 centre = u_scale * 0.5;
    vec2 stride = (centre - uv) * 0.02;
    vec3 sum = vec3(0.0);
    vec2 p = uv;
    for (int i = 0; i < 16; i++) {
        sum += pick(p);
        p += stride;
    }
    FRAGMENTOUTPUT = vec4(sum / 16.0, 1.0);
}
