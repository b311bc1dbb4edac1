// No filter: the picture as it is.
uniform sampler2D u_tex;
uniform vec2 u_scale;
uniform vec2 u_size;
uniform float u_time;
DECL_VARYING vec2 uv;

vec3 pick(vec2 p) { return texture(u_tex, clamp(p, vec2(0.0), u_scale - u_scale / u_size * 0.5)).rgb; }
void main() { FRAGMENTOUTPUT = vec4(pick(uv), 1.0); }
