// panorama: an equirectangular picture seen from its centre; u_view holds
// the yaw and pitch of the view (radians) and u_fov its vertical field of
// view; u_aspect is the widget's width over its height.
uniform sampler2D u_tex;
uniform vec2 u_scale;
uniform vec2 u_view;
uniform float u_fov;
uniform float u_aspect;
DECL_VARYING vec2 uv;
void main() {
    vec2 s = (uv / u_scale) * 2.0 - 1.0;
    float f = tan(u_fov * 0.5);
    vec3 ray = normalize(vec3(s.x * f * u_aspect, -s.y * f, 1.0));
    float cp = cos(u_view.y), sp = sin(u_view.y);
    ray = vec3(ray.x, ray.y * cp + ray.z * sp, -ray.y * sp + ray.z * cp);
    float cy = cos(u_view.x), sy = sin(u_view.x);
    ray = vec3(ray.x * cy + ray.z * sy, ray.y, -ray.x * sy + ray.z * cy);
    float longitude = atan(ray.x, ray.z) / 6.2831853 + 0.5;
    float latitude = 0.5 - asin(clamp(ray.y, -1.0, 1.0)) / 3.1415927;
    FRAGMENTOUTPUT = vec4(texture(u_tex, vec2(longitude, latitude) * u_scale).rgb, 1.0);
}
