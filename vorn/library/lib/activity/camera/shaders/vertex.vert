// The full-view quad: texture coordinates with the picture's top row at
// the top, scaled to the part of the texture the picture fills.
DECL_IN vec3 position;
DECL_VARYING vec2 uv;
uniform vec2 u_scale;
void main() {
    uv = vec2(position.x * 0.5 + 0.5, 0.5 - position.y * 0.5) * u_scale;
    gl_Position = vec4(position, 1.0);
}
