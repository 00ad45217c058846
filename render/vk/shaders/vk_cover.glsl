// Which pixels a rasterized triangle owns, shared by the untextured and the
// textured fragment shaders. tri holds the vertices sorted by row, packed
// x | y << 16 biased by 32768; tri.w says how: 3 for vertices already in
// scaled pixels (sub-pixel triangles), any other non-zero value for native
// pixels to be multiplied by the scale.

ivec2 tri_vertex(int p) {
    return ivec2((p & 0xFFFF) - 32768, ((p >> 16) & 0xFFFF) - 32768);
}

// The native rasterizer at scale s (vertices times s) draws row y of
// [A.y, C.y) from ceil(left edge) to before ceil(right edge), the short edge
// being A-B above B and B-C from B's row on: a pixel whose corner lies on the
// left edge is drawn, one on the right edge is not. pos is the fragment's
// VRAM position, which lies 1/64 of a native pixel right of and below its
// scaled pixel's corner.
bool tri_covers(ivec4 tri, int s, vec2 pos) {
    int m = tri.w == 3 ? 1 : s;
    ivec2 A = tri_vertex(tri.x) * m, B = tri_vertex(tri.y) * m, C = tri_vertex(tri.z) * m;
    ivec2 p = ivec2(floor((pos - 0.015625) * float(s) + 0.5));
    if (p.y < A.y || p.y >= C.y) return false;
    ivec2 u = p.y < B.y ? A : B, w = p.y < B.y ? B : C;
    // > 0 when the point lies right of the edge s-e (e below s)
    int side_b = (B.x - A.x) * (C.y - A.y) - (C.x - A.x) * (B.y - A.y);
    if (side_b == 0) return false;
    int l = (p.x - A.x) * (C.y - A.y) - (C.x - A.x) * (p.y - A.y);
    int r = (p.x - u.x) * (w.y - u.y) - (w.x - u.x) * (p.y - u.y);
    // B right of the long edge: the long edge is the left one
    return side_b > 0 ? (l >= 0 && r < 0) : (r >= 0 && l < 0);
}
