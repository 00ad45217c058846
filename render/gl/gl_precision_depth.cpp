// Precision depth in the renderer: the depth clear quad, the precision
// settings and counters, and what gl_pgxp_depth.cpp reads (depth_env).
#include "render/gl/gl_renderer_shared.h"

namespace {

// The depth clear: both batches out, then one far quad over the drawing
// area that writes depth only. Without a pipeline there is nothing to clear.
void depth_draw_clear() {
    // Both queues are emptied before the flat batch's mode, mask and depth state are changed
    // below; triangles still waiting there would otherwise go out with the clear's state instead
    // of their own.
    flush_flat(4264);
    flush_tex(4265);
    if (!s_raster_ok) return;
    s_fb_mode = 4;
    s_fb_semi = -1;
    s_fb_mask = s_mask_set;
    s_fb_gate = 0;
    s_fb_depth = 2;
    // Area limits are inclusive, so 1 is added on the right and bottom. With columns 0 to 319 the
    // quad spans x from -1024 to 1344, 1024 past the area on either side.
    const float l = float(s_area_x1 - 1024), r = float(s_area_x2 + 1 + 1024);
    const float t = float(s_area_y1), b = float(s_area_y2 + 1);
    const float corner[6][2] = {{l, t}, {r, t}, {l, b}, {r, t}, {r, b}, {l, b}};
    for (int i = 0; i < 6; ++i) {
        geo_vertex(s_fb + size_t(s_fb_n) * kGeoFloats, corner[i][0], corner[i][1], 0, -1.0f);
        ++s_fb_n;
    }
    batch_site_note(4276);
    flush_flat_batch_impl();
}

int update_pgxp_wanted() {
    // One setting is enough, and a seam level of 0 counts as off. The query reads this cached
    // flag, so a setter that changes one of the three must call here.
    s_pgxp_render_wanted = (s_pgxp_depth || s_pgxp_cpersp || s_pgxp_seam > 0) ? 1 : 0;
    return s_pgxp_render_wanted;
}

}  // namespace

extern "C" {

int gl_renderer_set_pgxp_depth(int on) {
    gl_renderer_render_thread_sync("set_pgxp_depth");
    // The clear is requested even when the setting keeps its value, and under reason 0.
    s_depth_need_clear = 1;
    s_depth_need_reason = 0;
    s_pgxp_depth = on != 0;
    s_pz_valid = 0;
    return update_pgxp_wanted();
}

int gl_renderer_get_pgxp_depth(void) {
    return s_pgxp_depth;
}

int gl_renderer_set_pgxp_color_perspective(int on) {
    s_pgxp_cpersp = on != 0;
    return update_pgxp_wanted();
}

int gl_renderer_get_pgxp_color_perspective(void) {
    return s_pgxp_cpersp;
}

int gl_renderer_set_pgxp_seam(int level) {
    // Levels outside the range are pulled in rather than refused: 5 becomes 2 and -1 becomes 0.
    s_pgxp_seam = std::clamp(level, 0, 2);
    return update_pgxp_wanted();
}

int gl_renderer_get_pgxp_seam(void) {
    return s_pgxp_seam;
}

void gl_renderer_set_pgxp_depth_threshold(float value) {
    // The threshold has no part in the wanted flag, so nothing is worked out again.
    s_pgxp_depth_threshold = value;
}

int gl_renderer_pgxp_render_wanted(void) {
    return s_pgxp_render_wanted;
}

uint64_t gl_renderer_pgxp_depth_clear_reasons(GlDepthClearReasons* out) {
    if (out)
        for (int i = 0; i < 5; ++i) out->counts[i] = s_depth_clear_reason[i];
    // The result is the last of the five counters alone, not their sum, and it is returned for a
    // null out too.
    return s_depth_clear_reason[4];
}

void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris) {
    if (depth_tris) *depth_tris = s_depth_tris;
    if (depth_clears) *depth_clears = s_depth_clears;
    if (seam_tris) *seam_tris = s_seam_tris;
}

}  // extern "C"

namespace glr {

DepthEnv depth_env() {
    // The settings and counters go out as addresses, so an environment fetched earlier still sees
    // what the setters above change later.
    DepthEnv e{};
    e.pgxp_depth = &s_pgxp_depth;
    e.pgxp_seam = &s_pgxp_seam;
    e.out_scale = &s_out_scale;
    e.threshold = &s_pgxp_depth_threshold;
    e.used = &s_depth_used;
    e.need_clear = &s_depth_need_clear;
    e.need_reason = &s_depth_need_reason;
    e.tris = &s_depth_tris;
    e.clears = &s_depth_clears;
    e.clear_reason = s_depth_clear_reason;
    e.seam_tris = &s_seam_tris;
    e.pc_valid = &s_pc_valid;
    e.pz_valid = &s_pz_valid;
    e.pz = s_pz;
    e.area_x1 = &s_area_x1;
    e.area_y1 = &s_area_y1;
    e.area_x2 = &s_area_x2;
    e.area_y2 = &s_area_y2;
    e.geo_zbias = &s_geo_uZbias;
    e.tex_zbias = &s_tex_uZbias;
    e.tex_semipass = &s_uSemiPass;
    e.draw_clear = depth_draw_clear;
    return e;
}

}  // namespace glr
