#version 450
// A rectangle of VRAM pixels from six corner vertices, no vertex input.
layout(push_constant) uniform Push {
    float bias;
    int mode;
    int mask_flag;
    int scale;
    ivec2 src_offset;
    layout(offset = 32) ivec4 rect;
} pc;
const vec2 kCorners[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(0, 1), vec2(1, 1));
void main() {
    vec2 c = kCorners[gl_VertexIndex];
    float x = mix(float(pc.rect.x), float(pc.rect.z), c.x);
    float y = mix(float(pc.rect.y), float(pc.rect.w), c.y);
    gl_Position = vec4((x + pc.bias) / 512.0 - 1.0, (y + pc.bias) / 256.0 - 1.0, 0.0, 1.0);
}
