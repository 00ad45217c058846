#version 450
// Textured vertices: texel decoding happens in the fragment shader, so the
// page, palette, depth and clamp box travel as flat integers; the position
// goes along to find the native pixel of a fragment. Triangles carry the
// triangle itself as well (as the untextured ones do, w != 0), widened by the
// renderer, so the fragment shader keeps only the pixels the native
// rasterizer covers.
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
layout(location = 3) in vec2 a_page;
layout(location = 4) in vec2 a_clut;
layout(location = 5) in float a_mode;
layout(location = 6) in float a_raw;
layout(location = 7) in vec4 a_box;
layout(location = 8) in float a_q;
layout(location = 9) in ivec4 a_tri;
layout(push_constant) uniform Push {
    float bias;
    float x_offset;
    float half_width;
    int pass;
    int mask_flag;
    int pad0;
    layout(offset = 32) ivec4 window;
} pc;
layout(location = 0) noperspective out vec2 v_uv;
layout(location = 7) out vec2 v_uv_p;
layout(location = 1) noperspective out vec4 v_col;
layout(location = 8) flat out int v_persp;
layout(location = 2) flat out ivec2 v_page;
layout(location = 3) flat out ivec2 v_clut;
layout(location = 4) flat out int v_mode;
layout(location = 5) flat out int v_raw;
layout(location = 6) flat out ivec4 v_box;
layout(location = 9) noperspective out vec2 v_pos;
layout(location = 10) flat out ivec4 v_tri;
layout(location = 11) flat out int v_scale;
void main() {
    float k = a_q > 0.0 ? 1.0 / a_q : 1.0;
    float nx = (a_pos.x + pc.bias + pc.x_offset) / pc.half_width - 1.0;
    float ny = (a_pos.y + pc.bias) / 256.0 - 1.0;
    gl_Position = vec4(nx * k, ny * k, 0.0, k);
    v_uv = a_uv;
    v_uv_p = a_uv;
    v_col = a_col;
    v_persp = a_q > 0.0 ? 1 : 0;
    v_page = ivec2(a_page + 0.5);
    v_clut = ivec2(a_clut + 0.5);
    v_mode = int(a_mode + 0.5);
    v_raw = int(a_raw + 0.5);
    v_box = ivec4(floor(a_box + 0.5));
    v_pos = a_pos;
    v_tri = a_tri;
    // The bias is half a scaled pixel less 1/64.
    v_scale = int(round(0.5 / (pc.bias + 1.0 / 64.0)));
}
