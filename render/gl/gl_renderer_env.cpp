// What the other GL modules borrow from the renderer: the presenter,
// interpolation, dynamic resolution, native-wide surfaces, the render
// thread, render passes and frame generation each read an environment
// filled here from the shared state.
#include "render/gl/gl_renderer_shared.h"

namespace glr {

// ---- what the presenter reads (gl_present.cpp, gl_swap.cpp) ---------------
PresentEnv present_env() {
    // Filled by value, so this is a snapshot: a change to the shared state shows up only in the
    // next call. Callers should fetch it anew for each present and not keep it.
    PresentEnv e{};
    e.win = s_win;
    e.has_ctx = s_ctx != nullptr;
    e.ready = s_raster_ok;
    e.hr_tex = s_hr_tex;
    e.hr_fbo = s_hr_fbo;
    e.out_scale = s_out_scale;
    e.hr_scale = s_hr_scale;
    // The presenter sizes the surface texture by it: a kept larger surface counts.
    e.alloc_scale = s_hr_alloc;
    e.max_dim = s_gl_max_dim;
    e.hiw = s_hiw;
    e.prog = s_present_prog;
    e.vao = s_present_vao;
    e.u_tex = s_present_uTex;
    e.u_uv_rect = s_present_uUvRect;
    e.u_tex_size = s_present_uTexSize;
    e.u_sharp_scale = s_present_uSharpScale;
    e.u_sharp = s_present_uSharp;
    e.u_gamma = s_present_uGamma;
    e.u_chroma = s_present_uChroma;
    e.u_scanline = s_present_uScanline;
    e.u_scan_strength = s_present_uScanlineStrength;
    e.u_scan_lines = s_present_uScanlineLines;
    e.u_scan_scale = s_present_uScanlineScale;
    return e;
}

// The two codes go to flush_batches alone. The queue and the uploads are flushed after the
// batches, in the same order as in the flush_all of pass_env and fg_env.
void present_flush(int flat_code, int tex_code) {
    flush_batches(flat_code, tex_code);
    flush_queue();
    flush_uploads();
}

// Hands out the live map, not a copy, so marks the presenter sets or clears are seen by every
// environment that carries present_dirty.
uint64_t* present_dirty_map() {
    return s_present_dirty;
}

int* present_last_path() {
    return &s_last_present_path;
}

uint64_t* present_dirty_marks() {
    return &s_probe_dirty_marks;
}

void present_coh_event(int x0, int y0, int x1, int y1) {
    coh_record(8, x0, y0, x1, y1);
}

InterpEnv interp_env() {
    InterpEnv e{};
    e.prog = s_interp_prog;
    // The three texture names are copied one by one; if the textures are remade, an environment
    // taken earlier still holds the old names.
    for (int i = 0; i < 3; ++i) e.tex[i] = s_interp_tex[i];
    e.u_prev = s_interp_uPrev;
    e.u_curr = s_interp_uCurr;
    e.u_alpha = s_interp_uAlpha;
    e.u_blend_mode = s_interp_uBlendMode;
    e.u_gamma = s_interp_uGamma;
    e.u_uv_rect = s_interp_uUvRect;
    e.u_scanline = s_interp_uScanline;
    e.u_scan_strength = s_interp_uScanlineStrength;
    e.u_scan_lines = s_interp_uScanlineLines;
    e.u_scan_scale = s_interp_uScanlineScale;
    return e;
}

// Mostly addresses, so the borrower sees later changes and can write new scales, textures and
// flags back into the renderer. The context flag, the drawing area and the empty vertex array are
// copies, and are only as fresh as this call.
DynEnv dyn_env() {
    DynEnv e{};
    e.has_ctx = s_ctx != nullptr;
    e.raster_ok = &s_raster_ok;
    e.hr_scale = &s_hr_scale;
    e.out_scale = &s_out_scale;
    e.hr_alloc = &s_hr_alloc;
    e.alloc_scale = &s_alloc_scale;
    e.hiw = &s_hiw;
    e.gl_max_dim = &s_gl_max_dim;
    e.cpu_auth_dual = &s_cpu_auth_dual;
    e.mask_check = &s_mask_check;
    e.stencil_valid = &s_stencil_valid;
    e.pass_active = &s_pass_active;
    e.fg_drawing = &s_fg_drawing;
    e.hr_tex = &s_hr_tex;
    e.hr_rb = &s_hr_rb;
    e.hr_fbo = &s_hr_fbo;
    e.scratch_tex = &s_scratch_tex;
    e.scratch_fbo = &s_scratch_fbo;
    e.scratch_w = &s_scratch_w;
    e.scratch_h = &s_scratch_h;
    e.scratch_logged = &s_scratch_refused_logged;
    e.stencil_stale = &s_stencil_stale;
    e.pack_dirty = &s_pack_dirty;
    e.present_dirty = s_present_dirty;
    // Copied here, while rth_env and fg_env give the addresses of the same four values. After the
    // area changes, this environment must be fetched again.
    e.area_x1 = s_area_x1;
    e.area_y1 = s_area_y1;
    e.area_x2 = s_area_x2;
    e.area_y2 = s_area_y2;
    e.empty_vao = s_empty_vao;
    e.flush_flat = flush_flat;
    e.flush_tex = flush_tex;
    e.flush_uploads = flush_uploads;
    e.flush_queue = flush_queue;
    e.pack_flush = pack_flush;
    e.stage_tex_grow = stage_tex_grow;
    e.rebuild_mask_stencils = rebuild_mask_stencils;
    e.set_scale_uniforms = set_scale_uniforms;
    // The wrapper fixes the third argument of build_program_ex at 0, so borrowers pass only the
    // two shader sources.
    e.build_program = [](const char* vs, const char* fs) { return build_program_ex(vs, fs, 0); };
    e.make_fbo = make_fbo;
    e.bind_fb = [](unsigned target, uint32_t fb) { p_glBindFramebuffer(target, fb); };
    return e;
}

// Mixes live addresses with copies: scales and switches follow the renderer, while the area rows,
// the framebuffer name, the shifts and the tile count are fixed at the time of the call.
WideEnv wide_env() {
    WideEnv e{};
    e.has_ctx = s_ctx != nullptr;
    e.raster_ok = &s_raster_ok;
    e.out_scale = &s_out_scale;
    e.hr_scale = &s_hr_scale;
    e.alloc_scale = &s_alloc_scale;
    e.gl_max_dim = &s_gl_max_dim;
    e.accurate_blend = &s_accurate_blend;
    e.ws_ablate = &s_ws_ablate;
    e.wide_fast = &s_wide_fast;
    e.hiw = &s_hiw;
    e.mask_check = &s_mask_check;
    e.area_y1 = s_area_y1;
    e.area_y2 = s_area_y2;
    e.hr_fbo = s_hr_fbo;
    // Must follow the two row assignments above, because it is given their addresses. What it
    // changes is this environment's copy; s_area_y1 and s_area_y2 keep their values.
    if (s_pass_active) glr::pass_clip_rows(&e.area_y1, &e.area_y2);
    e.shift_hi = s_shift_hi;
    e.shift_hr = s_shift_hr;
    e.tiles = s_hiw_t;
    e.ntiles = s_hiw_n;
    e.flush_flat = flush_flat;
    e.flush_tex = flush_tex;
    e.flush_line = [] {
        // Flushes only when something is pending and the batch is not in mode 4; with s_fb_n at 12
        // and mode 4, the batch is left as it is.
        if (s_fb_n > 0 && s_fb_mode != 4) flush_flat_batch_impl();
    };
    e.flush_uploads = flush_uploads;
    e.flush_queue = flush_queue;
    e.make_fbo = make_fbo;
    e.bind_fb = [](unsigned target, uint32_t fb) { p_glBindFramebuffer(target, fb); };
    e.rebuild_whole = [](uint32_t fbo, int w, int h) { rebuild_target_stencil(fbo, w, h); };
    e.rebuild_tiled = [](uint32_t fbo, int tw, int th, int x, int y, int w, int h) {
        rebuild_target_stencil_tiled(fbo, tw, th, x, y, w, h);
    };
    e.hiw_ensure = [](int x0, int x1) { return glri::hiw_ensure(x0, x1); };
    return e;
}

// The window and the context are copied, while the area corners and wide values are given by
// address, so a holder of this environment keeps reading current ones.
RthEnv rth_env() {
    RthEnv e{};
    e.win = s_win;
    e.ctx = s_ctx;
    e.raster_ok = &s_raster_ok;
    e.cpu_auth_dual = &s_cpu_auth_dual;
    e.hd_native_authority = &s_hd_native_authority;
    e.depth24_skip_up = &s_depth24_skip_up;
    e.pass_active = &s_pass_active;
    e.a0_open = &s_rth_a0_open;
    e.vram = &s_vram;
    e.out_scale = &s_out_scale;
    e.alloc_scale = &s_alloc_scale;
    e.max_dim = &s_gl_max_dim;
    e.ws_ablate = &s_ws_ablate;
    e.area_x1 = &s_area_x1;
    e.area_y1 = &s_area_y1;
    e.area_x2 = &s_area_x2;
    e.area_y2 = &s_area_y2;
    e.wide_w = &g_wide_w;
    e.wide_off = &g_wide_off;
    e.wide_cur = &g_wide_cur;
    e.flush_all = [] {
        // Batches are flushed in any case, uploads only while the rasteriser is usable. The flag
        // is read when the function is called, not when the environment was filled. Unlike the
        // versions in pass_env and fg_env, this one does not call flush_queue itself.
        flush_batches(13587, 13588);
        if (s_raster_ok) flush_uploads();
    };
    return e;
}

// ---- what render passes borrow (render_pass.cpp) ---------------------------
PassEnv pass_env() {
    // Only the context flag is a snapshot. The rest refers to live state, so what a pass writes to
    // the dirty and stencil fields takes effect in the renderer at once.
    PassEnv e{};
    e.has_ctx = s_ctx != nullptr;
    e.raster_ok = &s_raster_ok;
    e.hr_scale = &s_hr_scale;
    e.out_scale = &s_out_scale;
    e.hiw = &s_hiw;
    e.cpu_auth_dual = &s_cpu_auth_dual;
    e.hd_native_authority = &s_hd_native_authority;
    e.pass_active = &s_pass_active;
    e.hr_tex = &s_hr_tex;
    e.hr_fbo = &s_hr_fbo;
    e.raw_tex = &s_raw_tex;
    e.raw_fbo = &s_raw_fbo;
    e.vram = &s_vram;
    e.cpu_dirty = &s_cpu_dirty;
    e.pack_dirty = &s_pack_dirty;
    e.stencil_stale = &s_stencil_stale;
    e.gpu_dirty = &s_gpu_dirty;
    e.stencil_valid = &s_stencil_valid;
    e.last_present_path = &s_last_present_path;
    e.present_dirty = s_present_dirty;
    e.dirty_marks = &s_probe_dirty_marks;
    // All three steps run without a test of s_raster_ok, unlike in rth_env and fg_env, so a
    // borrower that needs that condition has to check raster_ok first.
    e.flush_all = [] {
        flush_batches(8170, 8171);
        flush_queue();
        flush_uploads();
    };
    return e;
}

// ---- what frame generation borrows (frame_gen_gl.cpp, frame_gen_tick.cpp) ---
FgEnv fg_env() {
    // Draw state such as the blend mode, mask, texture window, colour, area and offset is given by
    // address. A borrower that changes it changes what the renderer's next draw uses, and must put
    // back whatever should survive.
    FgEnv e{};
    e.has_ctx = s_ctx != nullptr;
    e.raster_ok = &s_raster_ok;
    e.hr_scale = &s_hr_scale;
    e.out_scale = &s_out_scale;
    e.hr_alloc = &s_hr_alloc;
    e.hiw = &s_hiw;
    e.hiw_n = &s_hiw_n;
    e.fg_drawing = &s_fg_drawing;
    e.fg_broken = &s_fg_broken;
    e.hr_tex = &s_hr_tex;
    e.hr_fbo = &s_hr_fbo;
    e.hr_rb = &s_hr_rb;
    e.semi_en = &s_semi_en;
    e.semi_mode = &s_semi_mode;
    e.mask_set = &s_mask_set;
    e.mask_check = &s_mask_check;
    e.tw_mask_x = &s_tw_mask_x;
    e.tw_mask_y = &s_tw_mask_y;
    e.tw_off_x = &s_tw_off_x;
    e.tw_off_y = &s_tw_off_y;
    e.mod_r = &s_mod_r;
    e.mod_g = &s_mod_g;
    e.mod_b = &s_mod_b;
    e.mod_raw = &s_mod_raw;
    e.area_x1 = &s_area_x1;
    e.area_y1 = &s_area_y1;
    e.area_x2 = &s_area_x2;
    e.area_y2 = &s_area_y2;
    e.off_x = &s_off_x;
    e.off_y = &s_off_y;
    // The cache flags are live too, so a borrower can mark a cached value as no longer valid after
    // altering the state behind it.
    e.pc_valid = &s_pc_valid;
    e.pq_valid = &s_pq_valid;
    e.pz_valid = &s_pz_valid;
    e.projected_uv_valid = &s_projected_uv_valid;
    e.depth_need_clear = &s_depth_need_clear;
    e.depth_need_reason = &s_depth_need_reason;
    e.depth_used = &s_depth_used;
    e.gpu_dirty = &s_gpu_dirty;
    e.stencil_valid = &s_stencil_valid;
    e.pack_dirty = &s_pack_dirty;
    e.cpu_dirty = &s_cpu_dirty;
    e.stencil_stale = &s_stencil_stale;
    e.present_dirty = s_present_dirty;
    e.empty_vao = s_empty_vao;
    e.flush_all = [] {
        flush_batches(13601, 13602);
        flush_queue();
        // Uploads are skipped while the rasteriser is not usable; the batches and the queue are
        // flushed regardless.
        if (s_raster_ok) flush_uploads();
    };
    e.build_program = [](const char* vs, const char* fs) { return build_program_ex(vs, fs, 0); };
    e.make_fbo = make_fbo;
    return e;
}

void raw_apart_mark(int x0, int y0, int x1, int y1) {
    // Counted before clipping, so a call whose rectangle turns out to be empty still raises the
    // number.
    ++s_raw_writes;
    // The corners are inclusive and clipped to 1024 x 512. Clipping has to come before the shifts,
    // as a negative corner would give a negative tile index. A rectangle fully outside ends up
    // reversed: x 1030..1040 becomes 1030..1023 and is dropped by the next test.
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, 1023), y1 = std::min(y1, 511);
    if (x1 < x0 || y1 < y0) return;
    // Tiles are 16 pixels wide and high, so the 64 columns of a row fit one 64-bit word. For x
    // 30..40 and y 100..130 this means columns 1 to 2, marked in rows 6 to 8.
    const uint64_t cols = tile_cols(x0 >> 4, x1 >> 4);
    // The marks are added with OR, so those from earlier writes stay.
    for (int ty = y0 >> 4; ty <= y1 >> 4; ++ty) s_raw_apart[ty] |= cols;
}

}  // namespace glr
