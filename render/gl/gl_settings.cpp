// Quality settings and diagnostics: filtering, blending, scale and
// performance reports, wide-screen ablation, projected triangles and the
// swap interval.
#include "render/gl/gl_renderer_shared.h"

extern "C" {

int gl_renderer_set_wide_fast(int on) {
    s_wide_fast = on != 0;
    return s_wide_fast;
}

int gl_renderer_get_wide_fast(void) {
    return s_wide_fast;
}

// Stores both values even without a context. The uniforms are pushed only once a context and the
// textured program exist.
void gl_renderer_set_texture_lod(int on, int anisotropy) {
    gl_renderer_render_thread_sync("set_texture_lod");
    // Values outside 1 to 16 are pulled in rather than refused: 0 becomes 1 and 64 becomes 16.
    anisotropy = std::clamp(anisotropy, 1, 16);
    // Pending work is flushed before the settings change, so primitives queued under the old
    // filtering are also drawn with it.
    if (s_ctx && s_raster_ok) {
        flush_batches(5033, 5033);
        flush_queue();
    }
    s_tex_aniso = anisotropy;
    s_tex_lod = on != 0;
    if (s_ctx && s_tex_prog) lod_apply_uniforms();
}

int gl_renderer_texture_lod(void) {
    return s_tex_lod;
}

int gl_renderer_anisotropy(void) {
    return s_tex_aniso;
}

void gl_renderer_set_accurate_blending(int on) {
    gl_renderer_render_thread_sync("set_accurate_blending");
    // Same order as for the texture filter: flush what is queued, change the flag, then push the
    // uniforms. Changing the flag first would let earlier primitives be drawn with the new
    // blending.
    if (s_ctx && s_raster_ok) {
        flush_batches(5050, 5050);
        flush_queue();
    }
    s_accurate_blend = on != 0;
    if (s_ctx && s_tex_prog) accurate_apply_uniforms();
}

int gl_renderer_accurate_blending(void) {
    return s_accurate_blend;
}

// Returns 0 for a null `out` and otherwise whether the raster is ready. The structure is filled
// either way, with the effective scale and surface sizes left at 0 when it is not ready.
int gl_renderer_scale_info(GlScaleInfo* out) {
    if (!out) return 0;
    *out = GlScaleInfo{};
    const int ready = s_raster_ok;
    const uint64_t mib4 = 4ull << 20;
    out->requested = s_req_scale;
    out->effective = ready ? s_out_scale : 0;
    int best = 1;
    if (s_gl_max_dim > 0) {
        // Keeps the largest n whose 1024 * n width fits the GPU limit and whose n * n * 4 MiB fits
        // the budget, a zero budget meaning no limit. With 256 MiB, n = 8 needs exactly 256 and
        // passes, while n = 9 needs 324 and fails.
        for (int n = 1; n <= 32; ++n)
            if (1024 * n <= s_gl_max_dim && (s_vram_budget == 0 || uint64_t(n) * n * mib4 <= s_vram_budget)) best = n;
        best = std::max(best, std::min(32, s_gl_max_dim / 512));
    } else {
        // With no known GPU limit only the budget counts, searched downwards from 32. The search
        // stops at 1 even if that exceeds the budget.
        best = 32;
        if (s_vram_budget)
            for (best = 32; best > 1 && uint64_t(best) * best * mib4 > s_vram_budget; --best) {
            }
    }
    out->max_scale = best;
    out->gpu_max_dim = s_gl_max_dim;
    out->clamp_reason = s_scale_clamp_reason;
    out->alloc_retries = s_scale_alloc_retries;
    out->budget_mib = int32_t(s_vram_budget / (1024 * 1024));
    out->surface_w = ready ? 1024 * s_hr_alloc : 0;
    out->surface_h = ready ? 512 * s_hr_alloc : 0;
    if (s_ctx && s_win) psdl::GetWindowSizeInPixels(s_win, &out->window_px_w, &out->window_px_h);
    out->hr_scale = ready ? s_hr_scale : 0;
    out->hiwin = s_hiw;
    if (s_hiw_n > 0) {
        // Reports the first tile that covers the whole last used x range, or tile 0 when none
        // does.
        int pick = 0;
        for (int i = 0; i < s_hiw_n; ++i)
            if (s_hiw_t[i].x0 <= s_hiw_last_x0 && s_hiw_t[i].x1 >= s_hiw_last_x1) {
                pick = i;
                break;
            }
        out->hiwin_x = s_hiw_t[pick].x0;
        out->hiwin_w = s_hiw_t[pick].x1 - s_hiw_t[pick].x0;
        out->hiwin_w_px = out->hiwin_w * s_out_scale;
        out->hiwin_h_px = 512 * s_out_scale;
        uint64_t bytes = 0;
        for (int i = 0; i < s_hiw_n; ++i)
            bytes += uint64_t(s_hiw_t[i].x1 - s_hiw_t[i].x0) * uint64_t(s_out_scale) * s_out_scale * 4096ull;
        // Summed in 64 bits and rounded down once, after all tiles. A tile 512 wide at scale 2
        // adds 512 * 2 * 2 * 4096 bytes, which is 8 MiB.
        out->hiwin_mib = int32_t(bytes / (1024 * 1024));
    }
    out->hiwin_grows = s_hiw_grows;
    out->hiwin_tiles = s_hiw_n;
    out->dyn_alloc_scale = ready ? s_alloc_scale : 0;
    return ready;
}

uint64_t gl_renderer_perf_prim_split(double* textured_share) {
    if (textured_share) *textured_share = s_scene_prims ? double(s_scene_prims_tex) / double(s_scene_prims) : 0.0;
    return s_scene_prims;
}

// The buffer must hold at least 144 bytes, since that many are cleared.
int gl_renderer_perf_aggregate(int, void* record144) {
    if (record144) std::memset(record144, 0, 144);
    return 0;
}

int gl_renderer_set_ws_ablate(unsigned mode) {
    // The parameter is unsigned, so a negative argument arrives as a large value and also falls
    // back to 0.
    s_ws_ablate = mode < 4 ? int(mode) : 0;
    return 0;
}

int gl_renderer_get_ws_ablate(void) {
    return s_ws_ablate;
}

void gl_renderer_runtime_diag(GlUploadDiag* out) {
    if (out) *out = s_rt_up_diag;
}

void gl_renderer_note_wide_triangle_recovery(int flag) {
    // A recorded call returns here without touching the counter.
    if (rth_should_record()) {
        rtr_wide_triangle_recovery(flag);
        return;
    }
    if (flag && s_raster_ok && g_wide_cur) ++s_wide_triangle_recovery_count;
}

uint64_t gl_renderer_wide_triangle_recovery_count(void) {
    return s_wide_triangle_recovery_count;
}

void gl_renderer_backdrop_diag(int out[5]) {
    if (!out) return;
    out[0] = (int)s_bdg_prims;
    out[1] = g_wide_cur;
    out[2] = g_wide_cur_base;
    out[3] = g_wide_w;
    out[4] = g_wide_off;
}

int gl_renderer_projective_supported(void) {
    return s_raster_ok && g_wide_cur != 0 && !s_cpu_auth_dual && !s_hd_native_authority && !s_depth24_skip_up;
}

// Each vertex holds x * w, y * w, w, u, v and three colour values. Returns 0 for a null vertex or
// a triangle clipped away entirely, and 1 once drawn; when recording, the recorder's result is
// returned instead.
int gl_renderer_draw_projected_triangle(const double v0[8], const double v1[8], const double v2[8], int texpage,
                                        int clut_x, int clut_y, int raw, int semi, int perspective) {
    if (!v0 || !v1 || !v2) return 0;
    if (rth_should_record()) {
        RtProjectedVertex rv[3];
        std::memcpy(&rv[0], v0, sizeof rv[0]);
        std::memcpy(&rv[1], v1, sizeof rv[1]);
        std::memcpy(&rv[2], v2, sizeof rv[2]);
        return rtr_projected_triangle(rth_draw_flags(), rv, uint16_t(texpage), uint16_t(clut_x), uint16_t(clut_y),
                                      raw, semi, perspective);
    }
    using V = std::array<double, 8>;
    std::vector<V> poly = {{v0[0], v0[1], v0[2], v0[3], v0[4], v0[5], v0[6], v0[7]},
                           {v1[0], v1[1], v1[2], v1[3], v1[4], v1[5], v1[6], v1[7]},
                           {v2[0], v2[1], v2[2], v2[3], v2[4], v2[5], v2[6], v2[7]}};
    // Taken from the original corners before clipping, so every piece of the fan shares the same
    // texture limits.
    UvLimits lim;
    lim.u_min = int(std::min({v0[3], v1[3], v2[3]}));
    lim.v_min = int(std::min({v0[4], v1[4], v2[4]}));
    lim.u_max = int(std::max({v0[3], v1[3], v2[3]}));
    lim.v_max = int(std::max({v0[4], v1[4], v2[4]}));
    // The wide window shifted into draw-area coordinates, then widened to include the draw area.
    // Base 0, offset 53 and width 426 with an area of 0 to 319 give L = -53 and R = 373.
    const double L = std::min(double(g_wide_cur_base - g_wide_off), double(s_area_x1));
    const double R = std::max(double(g_wide_cur_base + g_wide_w - g_wide_off), double(s_area_x2 + 1));
    // Signed distance of a vertex inside each plane (>= 0 keeps it).
    auto dist = [&](int plane, const V& v) {
        switch (plane) {
            // Keeping w at 1 or more makes the later divisions valid. The other planes multiply
            // their bound by w instead of dividing, and leave a margin of one pixel.
            case 0: return v[2] - 1.0;
            case 1: return v[0] - (L - 1) * v[2];
            case 2: return (R + 1) * v[2] - v[0];
            case 3: return v[1] - double(s_area_y1 - 1) * v[2];
            default: return double(s_area_y2 + 1) * v[2] - v[1];
        }
    };
    // Clips the polygon against one plane at a time, each pass feeding the next. A plane can add
    // one corner to a convex polygon, so a triangle may end with up to eight.
    for (int plane = 0; plane < 5 && !poly.empty(); ++plane) {
        std::vector<V> next;
        for (size_t i = 0; i < poly.size(); ++i) {
            const V& a = poly[i];
            const V& b = poly[(i + 1) % poly.size()];
            const double da = dist(plane, a), db = dist(plane, b);
            if (da >= 0) next.push_back(a);
            if ((da >= 0) != (db >= 0)) {
                // The distances lie on opposite sides, so the divisor is never 0. With da = 3 and
                // db = -1, t is 0.75. All eight values are interpolated before the division by w,
                // which keeps them consistent in perspective.
                const double t = da / (da - db);
                V m;
                for (int k = 0; k < 8; ++k) m[size_t(k)] = a[size_t(k)] + (b[size_t(k)] - a[size_t(k)]) * t;
                next.push_back(m);
            }
        }
        poly.swap(next);
    }
    if (poly.size() < 3) return 0;
    // Splits the convex result into a fan around corner 0: five corners give 0-1-2, 0-2-3 and
    // 0-3-4.
    for (size_t k = 1; k + 1 < poly.size(); ++k) {
        const V* tri[3] = {&poly[0], &poly[k], &poly[k + 1]};
        int xs[3], ys[3], us[3], vs[3];
        float col[9];
        for (int i = 0; i < 3; ++i) {
            const V& v = *tri[i];
            const double w = v[2];
            s_pc_x[i] = float(v[0] / w);
            s_pc_y[i] = float(v[1] / w);
            s_pq[i] = float(1.0 / w);
            s_projected_u[i] = float(v[3]);
            s_projected_v[i] = float(v[4]);
            // Floor rather than a plain cast, which would round negative positions towards zero:
            // -0.5 must become -1, not 0.
            xs[i] = int(std::floor(v[0] / w));
            ys[i] = int(std::floor(v[1] / w));
            us[i] = int(v[3]);
            vs[i] = int(v[4]);
            // Vertex colours come as bytes (128 = unchanged texels).
            col[i * 3 + 0] = float(v[5]) / 255.0f;
            col[i * 3 + 1] = float(v[6]) / 255.0f;
            col[i * 3 + 2] = float(v[7]) / 255.0f;
        }
        s_pc_valid = 1;
        s_projected_uv_valid = 1;
        // Without perspective the 1/w values are still filled in but marked as not valid.
        s_pq_valid = perspective ? 1 : 0;
        gpu_textured_triangle(xs, ys, us, vs, col, uint16_t(texpage), uint16_t(clut_x), uint16_t(clut_y), raw, semi,
                              &lim);
    }
    clear_triangle_inputs();
    return 1;
}

void gl_renderer_set_swap_interval(int interval) {
    s_swap_interval = interval;
    if (glp::pt_gl_on()) {  // the present thread swaps: it applies the interval on its context
        glp::pt_gl_set_swap_interval(interval);
        return;
    }
    // SDL uses a negative interval for adaptive sync, which a driver may refuse. Plain sync is
    // then set and stored instead; a refused interval of 0 or more stays stored as requested.
    if (s_ctx && !psdl::GL_SetSwapInterval(interval) && interval < 0) {
        psdl::GL_SetSwapInterval(1);
        s_swap_interval = 1;
    }
}

}  // extern "C"
