// The turning cube: rotated about two axes by the time, seen in
// perspective from in front.
DECL_IN vec3 position;
DECL_IN vec3 normal;
uniform float u_time;
uniform float u_aspect;
DECL_VARYING vec3 v_normal;
DECL_VARYING vec3 v_position;
mat3 turnX(float a) { return mat3(1.0, 0.0, 0.0, 0.0, cos(a), sin(a), 0.0, -sin(a), cos(a)); }
mat3 turnY(float a) { return mat3(cos(a), 0.0, -sin(a), 0.0, 1.0, 0.0, sin(a), 0.0, cos(a)); }
void main() {
    mat3 r = turnX(u_time * 0.7) * turnY(u_time);
    vec3 q = r * position;
    v_normal = r * normal;
    v_position = position;
    gl_Position = vec4(q.x * 1.6 / u_aspect, q.y * 1.6, -q.z * 0.3, 3.0 - q.z);
}
