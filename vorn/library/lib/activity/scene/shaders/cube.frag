// Diffuse and specular light on the cube, with moving stripes in a colour
// per face.
DECL_VARYING vec3 v_normal;
DECL_VARYING vec3 v_position;
uniform float u_time;
void main() {
    vec3 n = normalize(v_normal);
    vec3 light = normalize(vec3(0.5, 0.7, 1.0));
    float diffuse = max(dot(n, light), 0.0);
    float specular = pow(max(dot(reflect(-light, n), vec3(0.0, 0.0, 1.0)), 0.0), 24.0);
    vec3 base = abs(normalize(v_normal)) * 0.6 + 0.3;
    float stripes = 0.75 + 0.25 * sin((v_position.x + v_position.y + v_position.z) * 12.0 - u_time * 3.0);
    FRAGMENTOUTPUT = vec4(base * stripes * (0.25 + 0.75 * diffuse) + vec3(specular), 1.0);
}
