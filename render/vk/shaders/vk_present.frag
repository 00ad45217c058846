#version 450
// The source rectangle (normalised: x0, y0, x1, y1) stretched over the
// viewport, opaque.
layout(binding = 0) uniform sampler2D u_src;
layout(push_constant) uniform Push {
    vec4 rect;
} pc;
layout(location = 0) in vec2 v_t;
layout(location = 0) out vec4 o_col;
void main() {
    o_col = vec4(texture(u_src, mix(pc.rect.xy, pc.rect.zw, v_t)).rgb, 1.0);
}
