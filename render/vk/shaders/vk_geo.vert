#version 450
// Untextured vertices: VRAM pixel position, colour with the mask value in
// alpha, and for rasterized triangles the triangle itself (vertices sorted by
// row, packed x | y << 16 biased by 32768, with their 15-bit colours; w = 1
// for native Gouraud shading, 2 for a flat colour, 3 for a sub-pixel triangle
// in scaled pixels, which comes widened) so the fragment shader can cover and
// shade pixels as the native rasterizer does.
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
layout(location = 4) flat out int v_scale;

vec2 tri_vertex(int p) {
    return vec2(float((p & 0xFFFF) - 32768), float(((p >> 16) & 0xFFFF) - 32768));
}
// The vertex moved so that both of its edges lie 1/16 pixel further out: the
// fragment shader keeps exactly the pixels the native rasterizer covers, and
// those whose corner lies on an edge must reach it. Very sharp corners move
// at most two pixels.
vec2 widened(vec2 p) {
    vec2 a = tri_vertex(a_tri.x), b = tri_vertex(a_tri.y), c = tri_vertex(a_tri.z);
    vec2 q = a, r = b;
    if (p == a) q = b, r = c;
    else if (p == b) q = a, r = c;
    else if (p != c) return p;
    if (q == p || r == p) return p;
    vec2 d1 = normalize(q - p), d2 = normalize(r - p);
    float s = abs(d1.x * d2.y - d1.y * d2.x);
    if (s < 1e-6) return p;
    float t = min(0.0625 / s, 2.0 / max(length(d1 + d2), 1e-6));
    return p - t * (d1 + d2);
}
void main() {
    vec2 p = a_tri.w == 1 || a_tri.w == 2 ? widened(a_pos) : a_pos;
    gl_Position = vec4((p.x + pc.bias + pc.x_offset) / pc.half_width - 1.0, (p.y + pc.bias) / 256.0 - 1.0,
                       0.0, 1.0);
    v_col = a_col;
    v_pos = p;
    v_tri = a_tri;
    v_tri_col = a_tri_col;
    // The bias is half a scaled pixel less 1/64.
    v_scale = int(round(0.5 / (pc.bias + 1.0 / 64.0)));
}
