#version 450
// Packs the scaled VRAM image back into native 16-bit pixels (top-left
// sample of each scaled pixel) so textures read what was drawn.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(push_constant) uniform Push {
    int scale;
    int origin_x;
    int origin_y;
} pc;
layout(binding = 0) uniform sampler2D u_vram;
layout(binding = 1, r16ui) uniform writeonly uimage2D u_raw;
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy) + ivec2(pc.origin_x, pc.origin_y);
    if (p.x >= 1024 || p.y >= 512) return;
    vec4 c = texelFetch(u_vram, p * pc.scale, 0);
    uvec3 q = uvec3(c.rgb * 255.0 + 0.5) >> 3u;
    uint v = q.r | (q.g << 5) | (q.b << 10) | (c.a >= 0.5 ? 0x8000u : 0u);
    imageStore(u_raw, p, uvec4(v, 0u, 0u, 0u));
}
