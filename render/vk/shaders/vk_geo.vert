#version 450
// Untextured vertices: VRAM pixel position, colour with the mask value in
// alpha, and for Gouraud triangles the triangle itself (vertices sorted by
// row, packed x | y << 16 biased by 32768, with their 15-bit colours; w = 1)
// so the fragment shader can shade as the native rasterizer does.
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
layout(location = 2) in ivec4 a_tri;
layout(location = 3) in ivec4 a_tri_col;
layout(push_constant) uniform Push {
    float bias;
    float x_offset;
    float half_width;
} pc;
layout(location = 0) noperspective out vec4 v_col;
layout(location = 1) noperspective out vec2 v_pos;
layout(location = 2) flat out ivec4 v_tri;
layout(location = 3) flat out ivec4 v_tri_col;
void main() {
    gl_Position = vec4((a_pos.x + pc.bias + pc.x_offset) / pc.half_width - 1.0, (a_pos.y + pc.bias) / 256.0 - 1.0,
                       0.0, 1.0);
    v_col = a_col;
    v_pos = a_pos;
    v_tri = a_tri;
    v_tri_col = a_tri_col;
}
