// The end of every OpenGL present: the host overlays drawn over the picture,
// the screenshots and bursts that were asked for, then the swap. Screenshots
// go through the host's exchange; every file is written through a temporary
// name and renamed, so a failure never leaves a partial PNG.
#include <GL/glcorearb.h>
#include <SDL2/SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_osd.h"
#include "host/png_writer.h"
#include "host/present_diag.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "render/gl/frame_gen_gl.h"
#include "render/gl/gl_dynres.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/gl_present_thread.h"
#include "render/gl/gl_rt_exec.h"
#include "render/gl/gl_rt_ring.h"
#include "render/gl/gpu_gl_renderer.h"
#include "render/gl/psx_mod_openxr.h"
#include "state/psx_rewind.h"
#include "state/savestate.h"

using glp::gl;

namespace {

GLuint s_osd_tex = 0;
int s_osd_tw = 0, s_osd_th = 0;
uint64_t s_swaps_total = 0;

// Screenshot settings (read on the first present) and the running burst.
int s_shot_env_read = 0;
int s_shot_generated = 0;
int s_shot_burst = 0;
struct BurstFrame {
    std::vector<uint8_t> rgb;
    char kind;
    unsigned long long flips;
};
bool s_burst_running = false;
std::string s_burst_base;
int s_burst_w = 0, s_burst_h = 0;
std::vector<BurstFrame> s_burst;


void draw_osd_image(const uint32_t* px, int w, int h, int dw, int dh, int x, int y, int W, int H) {
    if (!px || w <= 0 || h <= 0 || dw <= 0 || dh <= 0 || !glr::present_env().prog || W < 1 || H < 1) return;
    const glr::PresentEnv e = glp::present_program_for(glr::present_env(), 0, 0, 0, 1.0f);
    glp::upload_bgra(&s_osd_tex, &s_osd_tw, &s_osd_th, px, w, h);
    glp::tex_params(GL_NEAREST);
    if (x + dw > W) dw = W - x;
    if (y + dh > H) dh = H - y;
    if (dw < 1 || dh < 1) return;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glDisable(GL_STENCIL_TEST);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_BLEND);
    gl.glViewport(x, H - y - dh, dw, dh);
    gl.glUseProgram(e.prog);
    if (e.u_tex >= 0) gl.glUniform1i(e.u_tex, 0);
    if (e.u_gamma >= 0) gl.glUniform1f(e.u_gamma, 1.0f);
    if (e.u_sharp >= 0) gl.glUniform1i(e.u_sharp, 0);
    if (e.u_chroma >= 0) gl.glUniform1i(e.u_chroma, 0);
    if (e.u_scanline >= 0) gl.glUniform1i(e.u_scanline, 0);
    if (e.u_uv_rect >= 0) gl.glUniform4f(e.u_uv_rect, 0.f, 0.f, 1.f, 1.f);
    gl.glBindVertexArray(e.vao);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    gl.glBindVertexArray(0);
    gl.glUseProgram(0);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
}

// On the render thread a present record carries the overlays it was made with.
const RtOverlayExposure* recorded_overlays() {
    const RtOverlayExposure* ov = rth_overlay_exposure();
    return rt_on_render_thread() && ov->active ? ov : nullptr;
}

// Overlay i (0 OSD, 1 volume bar, 2 rewind panel, 3 save-state menu).
int overlay_image(int i, const uint32_t** px, int* w, int* h) {
    if (const RtOverlayExposure* ov = recorded_overlays()) {
        if (!ov->pixels[i]) return 0;
        *px = ov->pixels[i];
        *w = ov->widths[i];
        *h = ov->heights[i];
        return 1;
    }
    switch (i) {
        case 0:
            return host_osd_image(px, w, h);
        case 1:
            return host_osd_volume_image(px, w, h);
        case 2:
            return psx_rewind_overlay_image(px, w, h);
        default:
            return psx_savestate_menu_overlay_image(px, w, h);
    }
}

void draw_overlays() {
    const glr::PresentEnv e = glr::present_env();
    int W = 0, H = 0;
    glp::window_size(&W, &H);
    if (!e.prog || !e.has_ctx || W <= 0 || H <= 0) return;
    int n = 1, m = 8;
    if (H >= 4320) {
        n = 8;
        m = 64;
    } else if (H >= 480) {
        n = H / 480;
        m = 8 * n;
    }
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (overlay_image(0, &px, &w, &h) && px) draw_osd_image(px, w, h, w * n, h * n, m, m, W, H);
    px = nullptr;
    if (overlay_image(1, &px, &w, &h) && px) {
        int x = W - w * n - m;
        if (x < m) x = m;
        int y = (H - h * n) / 2;
        if (y < m) y = m;
        draw_osd_image(px, w, h, w * n, h * n, x, y, W, H);
    }
    px = nullptr;
    if (overlay_image(2, &px, &w, &h) && px) {
        const int hp = int64_t(H) * h < 3840 ? h : int(int64_t(H) * h / 480);
        const RtOverlayExposure* ov = recorded_overlays();
        const float slide = ov ? ov->rewind_slide : psx_rewind_slide();
        const int top = H - int(float(hp) * slide + 0.5f);
        draw_osd_image(px, w, h, W, hp, 0, top, W, H);
    }
    px = nullptr;
    if (overlay_image(3, &px, &w, &h) && px) draw_osd_image(px, w, h, W, H, 0, 0, W, H);
}

// The window picture as RGB rows, top row first.
bool read_window_rgb(int W, int H, std::vector<uint8_t>* out) {
    if (W <= 0 || H <= 0) return false;
    try {
        out->assign(size_t(W) * size_t(H) * 3, 0);
    } catch (...) {
        return false;
    }
    std::vector<uint8_t> row(size_t(W) * 3);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, out->data());
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    for (int y = 0; y < H / 2; ++y) {
        uint8_t* a = out->data() + size_t(y) * W * 3;
        uint8_t* b = out->data() + size_t(H - 1 - y) * W * 3;
        std::memcpy(row.data(), a, row.size());
        std::memcpy(a, b, row.size());
        std::memcpy(b, row.data(), row.size());
    }
    return true;
}

// Writes one burst frame through a temporary file; false on any failure.
bool write_burst_file(const std::string& name, const std::vector<uint8_t>& rgb, int W, int H) {
    if (!present_shot_check_name(name.c_str()).empty()) return false;
    char* mem = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&mem, &len);
    if (!f) return false;
    const int ok = png_write_channels(f, rgb.data(), W, H);
    std::fclose(f);
    if (!ok) {
        std::free(mem);
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(present_shot_folder(), ec);
    std::string why;
    const bool wrote = !ec && platform::write_file_atomic(present_shot_folder() / name, mem, len, &why);
    std::free(mem);
    if (!wrote) std::fprintf(stderr, "karvo: burst frame '%s' failed: %s\n", name.c_str(), why.c_str());
    return wrote;
}

void finish_burst() {
    bool ok = !s_burst.empty() && int(s_burst.size()) == s_shot_burst;
    for (size_t i = 0; i < s_burst.size(); ++i) {
        char name[600];
        std::snprintf(name, sizeof name, "%s_%02d_%c_f%llu.png", s_burst_base.c_str(), int(i), s_burst[i].kind,
                      s_burst[i].flips);
        if (s_burst[i].rgb.empty() || !write_burst_file(name, s_burst[i].rgb, s_burst_w, s_burst_h)) ok = false;
    }
    s_burst.clear();
    s_burst.shrink_to_fit();
    s_burst_running = false;
    present_shot_done(ok ? 1 : 0);
}

// The switches, read at the first present and never again.
void read_shot_settings() {
    if (s_shot_env_read) return;
    s_shot_env_read = 1;
    const char* g = std::getenv("PSX_PRESENT_SHOT_GENERATED");
    s_shot_generated = (g && g[0] && g[0] != '0') ? 1 : 0;
    const char* b = std::getenv("PSX_PRESENT_SHOT_BURST");
    long v = b ? std::strtol(b, nullptr, 10) : 0;
    if (v < 0) v = 0;
    if (v > 240) v = 240;
    s_shot_burst = int(v);
}

// The screenshots of the picture now in the window: `kind` is 'g' for a
// generated frame and 'r' for a real one, `flips` frame generation's flip
// count when the frame was made.
void screenshots(char kind, unsigned long long flips) {
    read_shot_settings();
    int W = 0, H = 0;
    glp::window_size(&W, &H);
    if (s_shot_burst > 0) {
        if (!s_burst_running) {
            char path[512];
            if (!present_shot_take(path, sizeof path)) return;
            s_burst_base = path;
            s_burst_w = W;
            s_burst_h = H;
            s_burst_running = true;
            s_burst.clear();
            BurstFrame f{{}, kind, flips};
            if (!read_window_rgb(W, H, &f.rgb)) {
                s_burst_running = false;
                present_shot_done(0);
                return;
            }
            s_burst.push_back(std::move(f));
        } else {
            if (W == s_burst_w && H == s_burst_h) {
                BurstFrame f{{}, kind, flips};
                if (read_window_rgb(W, H, &f.rgb))
                    s_burst.push_back(std::move(f));
                else
                    s_burst.push_back(BurstFrame{{}, kind, flips});  // counts as missing
            } else {
                finish_burst();  // the size changed: what was captured is written, the result is 0
                return;
            }
        }
        if (int(s_burst.size()) >= s_shot_burst || s_burst.back().rgb.empty()) finish_burst();
        return;
    }
    // Generated-only: the request waits (replaceable) for a generated frame.
    if (s_shot_generated && kind != 'g') return;
    char path[512];
    if (!present_shot_take(path, sizeof path)) return;
    std::vector<uint8_t> rgb;
    if (!read_window_rgb(W, H, &rgb)) {
        std::fprintf(stderr, "karvo: screenshot failed: there is no picture to read\n");
        present_shot_done(0);
        return;
    }
    present_shot_write(path, rgb.data(), W, H, nullptr);
}

// Flip count of the real frame frame generation keeps back.
unsigned long long s_kept_flips = 0;

}  // namespace

namespace glp {

int ov_needs_present() {
    if (const RtOverlayExposure* ov = recorded_overlays()) return ov->osd_needs_present;
    return (host_osd_needs_present() || psx_rewind_needs_present() || psx_savestate_menu_needs_present()) ? 1 : 0;
}

// Ticks of the clock the dynamic-resolution tick reads the ledger with.
static uint64_t ledger_ticks() {
    const platform::HostClock& c = platform::host_clock();
    if (c.counter && c.frequency && c.frequency(c.user)) return c.counter(c.user);
    return platform::mono_ns();
}

void gl_swap_with_osd() {
    {
        int W = 0, H = 0;
        window_size(&W, &H);
        glr::native_surface_present(W, H);  // the picture alone, before the overlays
    }
    draw_overlays();
    if (!recorded_overlays()) host_osd_present_done();  // the recorder marked it
    // Frame generation shows a kept frame after the generated one drawn next,
    // so its screenshots wait for that (gl_swap_kept_shots): a burst follows
    // the window, never the drawing order.
    if (fg_keep_real_frame()) {
        s_kept_flips = fg_flip_count();
        return;
    }
    screenshots(fg_presenting() ? 'g' : 'r', fg_flip_count());
    ++s_swaps_total;
    const uint64_t t0 = ledger_ticks();
    gl_present_swap();
    glr::dyn_ledger_add_swap(ledger_ticks() - t0);
}

void gl_swap_kept_shots() {
    screenshots('r', s_kept_flips);
}

void swap_release() {
    fg_real_release();
    if (s_osd_tex && gl.ok) gl.glDeleteTextures(1, &s_osd_tex);
    s_osd_tex = 0;
    s_osd_tw = s_osd_th = 0;
}

}  // namespace glp

extern "C" uint64_t gl_renderer_swaps_total(void) {
    return s_swaps_total;
}

namespace glr {
void shot_settings_reset() {
    s_shot_env_read = 0;
    s_burst.clear();
    s_burst_running = false;
}
}  // namespace glr
