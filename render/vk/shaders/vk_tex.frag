#version 450
#extension GL_GOOGLE_include_directive : require
// Texels come from the native 16-bit VRAM: 4- and 8-bit pages index a
// palette row, 15-bit pages hold colours. Value 0 is transparent; bit 15
// chooses the pass (opaque texels first, semi-transparent ones second).
layout(binding = 0) uniform usampler2D u_raw;
layout(push_constant) uniform Push {
    float bias;
    float x_offset;
    float half_width;
    int pass;
    int mask_flag;
    int pad0;
    layout(offset = 32) ivec4 window;
} pc;
layout(location = 0) noperspective in vec2 v_uv;
layout(location = 7) in vec2 v_uv_p;
layout(location = 1) noperspective in vec4 v_col;
layout(location = 8) flat in int v_persp;
layout(location = 2) flat in ivec2 v_page;
layout(location = 3) flat in ivec2 v_clut;
layout(location = 4) flat in int v_mode;
layout(location = 5) flat in int v_raw;
layout(location = 6) flat in ivec4 v_box;
layout(location = 9) noperspective in vec2 v_pos;
layout(location = 10) flat in ivec4 v_tri;
layout(location = 11) flat in int v_scale;
layout(location = 0) out vec4 o_col;
// The bilinear filter, compiled in or out per pipeline: software drivers
// would run both sides of a branch on a push constant (five texel reads
// instead of one) for every fragment.
layout(constant_id = 0) const bool kFilter = true;

#include "vk_cover.glsl"

uint raw_at(int x, int y) {
    return texelFetch(u_raw, ivec2(x & 1023, y & 511), 0).r;
}

uint texel(ivec2 t) {
    int tu = t.x & 255, tv = t.y & 255;
    if (pc.window.x != 0 || pc.window.y != 0) {
        tu = (tu & ~(pc.window.x * 8)) | ((pc.window.z & pc.window.x) * 8);
        tv = (tv & ~(pc.window.y * 8)) | ((pc.window.w & pc.window.y) * 8);
    } else {
        tu = clamp(tu, v_box.x, v_box.z);
        tv = clamp(tv, v_box.y, v_box.w);
    }
    // One page read and one palette read whatever the depth: software
    // drivers run every side of a branch on per-triangle values, so three
    // separate decodes would cost five reads a texel.
    int shift = 2 - min(v_mode, 2);
    uint word = raw_at(v_page.x + (tu >> shift), v_page.y + tv);
    if (shift == 0) return word;
    int bits = shift == 2 ? 4 : 8;
    int index = int((word >> uint((tu & ((1 << shift) - 1)) * bits)) & ((1u << uint(bits)) - 1u));
    return raw_at(v_clut.x + index, v_clut.y);
}

vec3 rgb_of(uint value) {
    return vec3(float(value & 31u), float((value >> 5) & 31u), float((value >> 10) & 31u)) / 31.0;
}

void main() {
    // The 5-bit shading plane taken back to the native pixel's own position
    // (derivatives before any discard), truncated as the native pipeline does.
    vec3 c5 = v_col.rgb * (255.0 / 8.0);
    vec2 fr = v_pos - floor(v_pos + 0.0078125);
    vec2 sp = vec2(dFdx(v_pos.x), dFdy(v_pos.y));
    vec3 gx = dFdx(c5), gy = dFdy(c5);
    if (sp.x != 0.0) c5 -= gx / sp.x * fr.x;
    if (sp.y != 0.0) c5 -= gy / sp.y * fr.y;
    if (v_tri.w != 0 && !tri_covers(v_tri, v_scale, v_pos)) discard;
    vec2 uv = v_persp != 0 ? v_uv_p : v_uv;
    vec3 col;
    float bit;
    if (!kFilter) {
        uint value = texel(ivec2(floor(uv)));
        if (value == 0u) discard;
        col = rgb_of(value);
        bit = float(value >> 15);
    } else {
        vec2 p = uv + pc.bias;
        ivec2 base = ivec2(floor(p));
        vec2 f = fract(p) - 0.5;
        ivec2 step = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);
        vec2 a = abs(f);
        uint t0 = texel(base);
        if (t0 == 0u) discard;
        uint t1 = texel(base + ivec2(step.x, 0));
        uint t2 = texel(base + ivec2(0, step.y));
        uint t3 = texel(base + step);
        float w0 = (1.0 - a.x) * (1.0 - a.y);
        float w1 = t1 == 0u ? 0.0 : a.x * (1.0 - a.y);
        float w2 = t2 == 0u ? 0.0 : (1.0 - a.x) * a.y;
        float w3 = t3 == 0u ? 0.0 : a.x * a.y;
        float sum = w0 + w1 + w2 + w3;
        col = (rgb_of(t0) * w0 + rgb_of(t1) * w1 + rgb_of(t2) * w2 + rgb_of(t3) * w3) / sum;
        float b = (float(t0 >> 15) * w0 + float(t1 >> 15) * w1 + float(t2 >> 15) * w2 + float(t3 >> 15) * w3) / sum;
        bit = b >= 0.5 ? 1.0 : 0.0;
    }
    if (pc.pass == 1 && bit > 0.5) discard;
    if (pc.pass == 2 && bit < 0.5) discard;
    if (v_raw == 0) {
        // 5-bit factors (colour >> 3); exact texel channels are scaled and
        // truncated as the native pipeline does.
        vec3 f = clamp(floor(c5 + 0.001), 0.0, 31.0);
        if (!kFilter)
            col = min(floor(col * 31.0 * f / 16.0 + 0.001), vec3(31.0)) * (8.0 / 255.0);
        else
            col = clamp(col * f * (16.0 / 255.0), 0.0, 1.0);
    } else {
        col = floor(col * 31.0 + 0.5) * (8.0 / 255.0);
    }
    o_col = vec4(col, (bit > 0.5 || pc.mask_flag == 1) ? 1.0 : 0.0);
}
