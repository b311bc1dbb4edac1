// flare: ghosts of the bright parts mirrored through the centre, and a
// halo ring, added to the picture.
uniform sampler2D u_tex;
uniform vec2 u_scale;
uniform vec2 u_size;
uniform float u_time;
DECL_VARYING vec2 uv;

vec3 pick(vec2 p) { return texture(u_tex, clamp(p, vec2(0.0), u_scale - u_scale / u_size * 0.5)).rgb; }
void main() {
    vec2 q = uv / u_scale;
    vec2 toCentre = vec2(0.5) - q;
    vec3 ghosts = vec3(0.0);
    for (int i = 1; i <= 4; i++) {
        vec2 g = fract(q + toCentre * 0.5 * float(i));
        float w = pow(1.0 - length(vec2(0.5) - g) / 0.71, 4.0);
        ghosts += max(pick(g * u_scale) - vec3(0.6), vec3(0.0)) * w * 2.0;
    }
    float ring = smoothstep(0.02, 0.0, abs(length(toCentre) - 0.35)) * 0.25;
    vec3 tint = vec3(1.0, 0.85, 0.6);
    FRAGMENTOUTPUT = vec4(pick(uv) + ghosts * tint + ring * tint, 1.0);
}
