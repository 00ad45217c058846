#version 450
// Copies texels pixel for pixel; mode 1 keeps unmasked source pixels, mode 2
// masked ones, so each draw can use its own stencil rule.
layout(binding = 0) uniform sampler2D u_src;
layout(push_constant) uniform Push {
    float bias;
    int mode;
    int mask_flag;
    int scale;
    ivec2 src_offset;
    layout(offset = 32) ivec4 rect;
} pc;
layout(location = 0) out vec4 o_col;
void main() {
    vec4 t = texelFetch(u_src, ivec2(gl_FragCoord.xy) / pc.scale + pc.src_offset, 0);
    bool mask = t.a >= 0.5;
    if (pc.mode == 1 && mask) discard;
    if (pc.mode == 2 && !mask) discard;
    o_col = vec4(t.rgb, (mask || pc.mask_flag != 0) ? 1.0 : 0.0);
}
