#version 450
#extension GL_GOOGLE_include_directive : require
// Interpolated colour, or for a Gouraud triangle (v_tri.w == 1) the native
// rasterizer's shading: edge colours truncated per row, then
// left + sign(d) * trunc(|d| * k / span) across it, for the native pixel the
// fragment lies in. Triangles with v_tri.w != 0 keep only the pixels the
// native rasterizer covers at this scale (the vertex shader, or for
// sub-pixel ones (w == 3) the renderer, widens them).
layout(location = 0) noperspective in vec4 v_col;
layout(location = 1) noperspective in vec2 v_pos;
layout(location = 2) flat in ivec4 v_tri;
layout(location = 3) flat in ivec4 v_tri_col;
layout(location = 4) flat in int v_scale;
layout(location = 0) out vec4 o_col;
// Off for batches without such triangles: software drivers would otherwise
// run the native shading for every fragment, whatever v_tri.w says.
layout(constant_id = 0) const bool kNativeShading = true;

#include "vk_cover.glsl"
// Floor of n / m for m > 0 without integer division, which software
// drivers run lane by lane: a float estimate, refined on its remainder and
// corrected by one. Exact for |n| < 2^27 and quotients below 2^16, even with
// a reciprocal good to 12 bits.
int div_floor(int n, int m) {
    float fm = float(m);
    int q = int(floor(float(n) / fm));
    q += int(floor(float(n - q * m) / fm));
    int r = n - q * m;
    return r < 0 ? q - 1 : (r >= m ? q + 1 : q);
}
ivec3 div_floor3(ivec3 n, int m) {
    vec3 fm = vec3(float(m));
    ivec3 q = ivec3(floor(vec3(n) / fm));
    q += ivec3(floor(vec3(n - q * m) / fm));
    ivec3 r = n - q * m;
    return q - ivec3(lessThan(r, ivec3(0))) + ivec3(greaterThanEqual(r, ivec3(m)));
}
int ceil_div(int a, int m) {
    int r = div_floor(a >= 0 ? a + m - 1 : -a, m);
    return a >= 0 ? r : -r;
}
int edge_x(ivec2 s, ivec2 e, int y) {
    return e.y > s.y ? s.x + ceil_div((e.x - s.x) * (y - s.y), e.y - s.y) : s.x;
}
ivec3 edge_col(ivec2 s, ivec2 e, int cs, int ce, int y) {
    float t = e.y != s.y ? float(y - s.y) / float(e.y - s.y) : 0.0;
    ivec3 a = ivec3(cs & 31, (cs >> 5) & 31, (cs >> 10) & 31);
    ivec3 b = ivec3(ce & 31, (ce >> 5) & 31, (ce >> 10) & 31);
    return a + ivec3(vec3(b - a) * t);
}
vec3 native_col(int px, int py) {
    ivec2 A = tri_vertex(v_tri.x), B = tri_vertex(v_tri.y), C = tri_vertex(v_tri.z);
    int y = clamp(py, A.y, C.y - 1);
    bool upper = y < B.y;
    ivec2 s = upper ? A : B, e = upper ? B : C;
    int cs = upper ? v_tri_col.x : v_tri_col.y, ce = upper ? v_tri_col.y : v_tri_col.z;
    int xl = edge_x(A, C, y), xr = edge_x(s, e, y);
    ivec3 cl = edge_col(A, C, v_tri_col.x, v_tri_col.z, y), cr = edge_col(s, e, cs, ce, y);
    bool swap = xr < xl;
    int left = swap ? xr : xl;
    int span = swap ? xl - xr : xr - xl;
    ivec3 c0 = swap ? cr : cl;
    ivec3 d = swap ? cl - cr : cr - cl;
    ivec3 c = c0;
    if (span > 0) {
        int k = clamp(px - left, 0, span);
        ivec3 q = div_floor3(abs(d) * k, span);
        c = c0 + sign(d) * q;
    }
    return vec3(clamp(c, 0, 31));
}
void main() {
    if (kNativeShading && v_tri.w != 0 && !tri_covers(v_tri, v_scale, v_pos)) discard;
    if (kNativeShading && v_tri.w == 1) {
        ivec2 p = ivec2(floor(v_pos + 0.0078125));
        o_col = vec4(native_col(p.x, p.y) * (8.0 / 255.0), v_col.a);
        return;
    }
    o_col = v_col;
}
