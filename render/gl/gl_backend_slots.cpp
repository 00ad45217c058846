// The GL_BACKEND table and its slots: the state setters and the draw,
// copy, fill, transfer and display calls the GPU core makes.
#include "render/gl/gl_renderer_shared.h"

namespace {

// ---- GL_BACKEND slots --------------------------------------------------------
void glb_init(uint16_t* vram) {
    // The same pointer is handed to this backend, the HD texture code and the software renderer,
    // so a new buffer has to come in through here to reach all three.
    s_vram = vram;
    gpu_hd_textures_bind_vram(vram);
    sw_renderer_init(vram);
}

void glb_set_scale(int scale) {
    // The request is limited to 1..32, so 0 becomes 1 and 40 becomes 32. It is just stored here;
    // glb_scale reports s_out_scale, so a caller may not read back the value it set.
    s_req_scale = std::clamp(scale, 1, 32);
    // The software renderer stays at native scale whatever was requested.
    sw_renderer_set_scale(1);
}

int glb_scale(void) {
    return s_out_scale;
}

void glb_set_texture_filter(int mode) {
    s_tex_filter = (mode >= 0 && mode <= 3) ? mode : 0;
    sw_set_texture_filter(mode != 0);
}

int glb_texture_filter(void) {
    return s_tex_filter;
}

void glb_set_semi_transparency(int enabled, int mode) {
    s_semi_en = enabled;
    s_semi_mode = mode & 3;
    sw_set_semi_transparency(enabled, mode);
}

void glb_set_mask_bits(int set, int check) {
    const int c = check ? 1 : 0;
    // The comparison uses the value normalised to 0 or 1, so passing 1 and then 4 counts as no
    // change and costs no flush. On a real change, queued batches go out first, while s_mask_check
    // still holds the value they were queued under.
    if (c != s_mask_check) {
        flush_batches(5065, 5066);
        if (c && s_raster_ok) {
            if (s_up_nrects > 0) {
                flush_cpu_upload();
                // Both flags are read again after the upload, so the rebuild is skipped if the
                // upload has already left the stencils valid.
                if (!s_stencil_valid && s_raster_ok) rebuild_mask_stencils();
            } else if (!s_stencil_valid) {
                rebuild_mask_stencils();
            }
        }
    }
    s_mask_check = c;
    s_mask_set = set ? 1 : 0;
    sw_set_mask_bits(set, check);
}

void glb_set_texture_window(uint32_t word) {
    // The word holds four 5-bit fields: mask x in bits 0-4, mask y in 5-9, offset x in 10-14 and
    // offset y in 15-19. For example 0xC63 gives 3, 3, 3 and 0. The raw field values are kept,
    // with no scaling to texels.
    s_tw_mask_x = int(word & 31);
    s_tw_mask_y = int((word >> 5) & 31);
    s_tw_off_x = int((word >> 10) & 31);
    s_tw_off_y = int((word >> 15) & 31);
    sw_set_texture_window(word);
}

void glb_set_color_modulation(int r, int g, int b, int raw) {
    s_mod_r = r;
    s_mod_g = g;
    s_mod_b = b;
    s_mod_raw = raw;
    sw_set_color_modulation(r, g, b, raw);
}

void glb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    s_pc_valid = valid != 0;
    if (valid) {
        // Coordinates arrive as 16.16 fixed point, so 98304 becomes 1.5. When valid is 0 the old
        // values stay in the arrays, so s_pc_valid must be tested before they are used.
        const float k = 1.0f / 65536.0f;
        s_pc_x[0] = float(x0) * k;
        s_pc_y[0] = float(y0) * k;
        s_pc_x[1] = float(x1) * k;
        s_pc_y[1] = float(y1) * k;
        s_pc_x[2] = float(x2) * k;
        s_pc_y[2] = float(y2) * k;
    }
    sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void glb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    // One zero or negative q turns perspective off for the whole triangle. The values are stored
    // anyway, so the flag is what tells whether they count.
    s_pq_valid = valid && q0 > 0 && q1 > 0 && q2 > 0;
    s_pq[0] = q0;
    s_pq[1] = q1;
    s_pq[2] = q2;
    sw_set_perspective_triangle(valid, q0, q1, q2);
}

void glb_set_depth_triangle(int valid, float z0, float z1, float z2) {
    // Same rule as for the q values, but this setter has no software renderer counterpart to
    // forward to.
    s_pz_valid = valid && z0 > 0 && z1 > 0 && z2 > 0;
    s_pz[0] = z0;
    s_pz[1] = z1;
    s_pz[2] = z2;
}

void glb_set_draw_area(int x1, int y1, int x2, int y2) {
    // Queued primitives must be drawn before the area they were queued under is replaced.
    flush_batches(5113, 5113);
    // Setting the same rectangle again keeps the depth contents. A clear is requested only when
    // depth has been used and at least one edge differs.
    if (s_depth_used && (x1 != s_area_x1 || y1 != s_area_y1 || x2 != s_area_x2 || y2 != s_area_y2)) {
        s_depth_need_clear = 1;
        s_depth_need_reason = 1;
    }
    s_area_x1 = x1;
    s_area_y1 = y1;
    s_area_x2 = x2;
    s_area_y2 = y2;
    sw_set_draw_area(x1, y1, x2, y2);
}

void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    // The software renderer is the source of the answer here, which works because
    // glb_set_draw_area forwards every change to it.
    sw_get_draw_area(x1, y1, x2, y2);
}

void glb_set_draw_offset(int x, int y) {
    flush_batches(5115, 5115);
    s_off_x = x;
    s_off_y = y;
    sw_set_draw_offset(x, y);
}

void glb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    // A refused write returns before either renderer or the depth state is touched, so the two
    // stay in step.
    if (s_pass_active && gl_renderer_pass_refuse_write("fill", x, y, w, h)) return;
    if (s_depth_used) {
        s_depth_need_clear = 1;
        s_depth_need_reason = 2;
    }
    run_split(1, [&] { sw_fill_rect(x, y, w, h, colour); }, [&] { gpu_fill_rect(x, y, w, h, colour); });
}

void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    // Only the destination is checked, since the source rectangle is just read.
    if (s_pass_active && gl_renderer_pass_refuse_write("copy", dx, dy, w, h)) return;
    run_split(1, [&] { sw_copy_rect(sx, sy, dx, dy, w, h); }, [&] { gpu_copy_rect(sx, sy, dx, dy, w, h); });
}

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    run_split(
        0, [&] { sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, c); },
        [&] {
            const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
            // A flat triangle takes the gouraud path with one colour repeated at the three
            // corners.
            const uint16_t cs[3] = {c, c, c};
            gpu_triangle(xs, ys, cs, 1);
        });
}

void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                               uint16_t c2) {
    run_split(
        0, [&] { sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2); },
        [&] {
            const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
            const uint16_t cs[3] = {c0, c1, c2};
            gpu_triangle(xs, ys, cs, 1);
        });
}

void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
    run_split(
        0, [&] { sw_draw_flat_rect(x, y, w, h, c); },
        [&] {
            if (w < 1 || h < 1) return;
            const uint16_t cs[3] = {c, c, c};
            // A rectangle over the whole 4:3 picture fills the whole wide width.
            const int cw = g_wide_w - 2 * g_wide_off;
            // The rectangle counts as full when it starts at or left of the picture base and
            // reaches its right edge. With g_wide_w 426 and g_wide_off 53, cw is 320; at base 0,
            // x=0 w=320 qualifies but x=1 w=320 does not. Height is not considered.
            const int full = g_wide_cur && cw > 0 && x <= g_wide_cur_base && x + w - g_wide_cur_base >= cw;
            if (full) {
                // Triangles queued earlier must go out before s_wide_suppress changes, or they
                // would be drawn under a flag not meant for them.
                flush_flat(3131);
                s_wide_suppress = 1;
            }
            // The rectangle is split along the diagonal from its top right to its bottom left
            // corner.
            const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h};
            gpu_triangle(xa, ya, cs, 0);
            const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h};
            gpu_triangle(xb, yb, cs, 0);
            if (!full) return;
            // The first pair is flushed while s_wide_suppress is still set, and then the flags
            // swap for the second pair. The last flush must likewise come before s_wide_only is
            // reset.
            flush_flat(3132);
            s_wide_suppress = 0;
            s_wide_only = 1;
            const glr::WideView view = glr::wide_view();
            // These are the left and right edges of the wide picture in draw coordinates. With
            // base 0, margin 53, shift 0 and width 426 they are -53 and 373. The y arrays are
            // reused because only the horizontal extent grows.
            const int l = g_wide_cur_base - g_wide_off - view.shift, r = l + g_wide_w;
            const int xc[3] = {l, r, l}, xd[3] = {r, l, r};
            gpu_triangle(xc, ya, cs, 0);
            gpu_triangle(xd, yb, cs, 0);
            flush_flat(3133);
            s_wide_only = 0;
        });
}

void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
    run_split(0, [&] { sw_draw_line(x0, y0, x1, y1, c); }, [&] { gpu_line(x0, y0, c, x1, y1, c, 0); });
}

void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    run_split(0, [&] { sw_draw_shaded_line(x0, y0, c0, x1, y1, c1); }, [&] { gpu_line(x0, y0, c0, x1, y1, c1, 1); });
}

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    run_split(
        1, [&] { sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage); },
        [&] {
            const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
            // The colour from glb_set_color_modulation applies equally to the three corners; 255
            // maps to 1.0.
            const float r = float(s_mod_r) / 255.0f, g = float(s_mod_g) / 255.0f, b = float(s_mod_b) / 255.0f;
            const float col[9] = {r, g, b, r, g, b, r, g, b};
            gpu_textured_triangle(xs, ys, us, vs, col, texpage, clut_x, clut_y, s_mod_raw, prim_semi(), nullptr);
        });
    // This sits outside run_split so that it happens whichever path drew the triangle, and
    // per-triangle inputs do not carry over to the next one.
    clear_triangle_inputs();
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t texpage, int raw) {
    run_split(
        1,
        [&] {
            sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x,
                                             clut_y, texpage, raw);
        },
        [&] {
            const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
            const uint32_t cs[3] = {c0, c1, c2};
            float col[9];
            for (int i = 0; i < 3; ++i) {
                // Red is in the lowest byte, so 0x0080FF gives red 1.0, green about 0.5 and blue
                // 0. The vertex colours and raw argument are used here instead of the stored
                // modulation state.
                col[i * 3 + 0] = float(cs[i] & 0xFF) / 255.0f;
                col[i * 3 + 1] = float((cs[i] >> 8) & 0xFF) / 255.0f;
                col[i * 3 + 2] = float((cs[i] >> 16) & 0xFF) / 255.0f;
            }
            gpu_textured_triangle(xs, ys, us, vs, col, texpage, clut_x, clut_y, raw, prim_semi(), nullptr);
        });
    clear_triangle_inputs();
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                            uint16_t texpage) {
    run_split(
        1, [&] { sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage); },
        [&] {
            // Texels map one to one to pixels with an exclusive end: u=16 and w=32 run to 48.
            // Empty rectangles are dropped.
            if (w > 0 && h > 0) gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, texpage, prim_semi());
        });
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t texpage) {
    run_split(
        1, [&] { sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage); },
        [&] {
            if (w >= 1 && h >= 1) gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage, prim_semi());
        });
}

// Run before the software renderer reads VRAM, so that what the GPU has drawn is included. It does
// nothing while s_raster_ok is unset.
void policy_and_readback() {
    if (!s_raster_ok) return;
    depth24_upload_policy();
    ensure_cpu();
}

int glb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
    policy_and_readback();
    return sw_render_display(out, pitch, x, y, w, h);
}

int glb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
    policy_and_readback();
    return sw_render_display_hires(out, pitch, x, y, w, h);
}

void glb_vram_write(int x, int y, uint16_t pixel) {
    if (s_pass_active && gl_renderer_pass_refuse_write("pixel", x & 1023, y & 511, 1, 1)) return;
    if (s_raster_ok) depth24_upload_policy();
    sw_vram_write(x, y, pixel);
    // The corners are inclusive, so one pixel has equal corners. Coordinates wrap to 1024x512,
    // turning x=1030 into 6.
    up_add(x & 1023, y & 511, x & 1023, y & 511);
}

uint16_t glb_vram_read(int x, int y) {
    policy_and_readback();
    return sw_vram_read(x, y);
}

void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    if (s_pass_active && gl_renderer_pass_refuse_write("upload", x, y, w, h)) return;
    if (s_raster_ok) depth24_upload_policy();
    // The software copy is always updated, even when the upload to the GPU is skipped below.
    sw_vram_transfer_in(x, y, w, h, src);
    int queued = 1;
    if (s_depth24_skip_up && gpu_display_is_depth24() && w > 0 && h > 0) {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        // A 24-bit pixel takes three bytes and a VRAM unit two, so a width of 320 spans 480 units.
        // The minimums keep the later tests meaningful for a tiny or zero display size.
        const int span = std::max(int((d.width * 3 + 1) / 2), 8), H = std::max(int(d.height), 1);
        const int dx = int(d.display_x & 1023), dy = int(d.display_y & 511);
        const int tx = x & 1023, ty = y & 511;
        const int overlaps = tx < dx + span && tx + w > dx && ty < dy + H && ty + h > dy;
        const int big = w > 256 || h > 256;
        // Decides whether the transfer looks like a video frame. For a 320x240 display, it needs a
        // height of 232..256 with a width of at least 360, or an area of at least 57600 units.
        const int shaped = (h >= H - 8 && h <= H + 16 && w >= span * 3 / 4) || (w * h >= span * H / 2);
        if (big && overlaps && shaped) {
            // A transfer as large as the whole VRAM also carries data outside the display, so it
            // is still queued. Clearing queued afterwards prevents it being added twice.
            if (w >= 1024 && h >= 512) {
                up_add_transfer(x, y, w, h);
                s_d24_skip_fb.valid = 0;
            }
            depth24_mark_scanout_band();
            queued = 0;
        }
    }
    if (queued) up_add_transfer(x, y, w, h);
    // Recorded whether or not the upload was queued, with inclusive end corners.
    coh_record(9, x, y, x + w - 1, y + h - 1);
}

void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    policy_and_readback();
    sw_vram_transfer_out(x, y, w, h, dst);
}

}  // namespace

// The initialisers are positional, so their order must match the fields of GpuBackend; swapping
// two slots of the same type would compile silently. The last two slots are null and must be
// tested before being called.
extern "C" const GpuBackend GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    glr::glb_wide_configure,
    glr::glb_wide_set_view,
    glr::glb_wide_set_target,
    glr::glb_wide_disable_target,
    glr::glb_wide_clear,
    glr::glb_wide_clear_margins,
    glr::glb_render_wide_display,
    glr::glb_wide_dump_full,
    glb_set_depth_triangle,
    nullptr,  // hd_texture_note
    nullptr,  // vram_upload_open
};
