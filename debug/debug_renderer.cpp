/* Renderer switch commands.
 *
 * Design notes:
 * - Commands run at the poll points, which lie inside a guest frame. A
 *   switch set there would split that frame between two modes, so the
 *   handlers only record what was asked (the last request of a switch
 *   wins) and debug_renderer_frame_boundary applies it from the host
 *   frame's hook walk, before the frame's present and before the next
 *   frame's drawing. The reply shows the value that will then be stored,
 *   normalised by the owner's own rule; a later read shows the stored one.
 * - OpenGL setters take the render thread back first (tagged with the
 *   setting), so the recorded frames finish in the old mode and the CPU
 *   copy of VRAM is current when the change lands. Counter reads do the
 *   same. Without a running render thread the sync does nothing.
 * - The widescreen and `pgxp` setters (debug_ws, debug_geometry) queue
 *   through the same hook; their switches land first at each boundary.
 * - Status fragments are written into a bounded buffer; one that does not
 *   fit (the writers report the would-be length) counts as failed and the
 *   reply falls back to the single key the command names. */
#include "debug/debug_renderer.h"

#include <cstdio>
#include <cstring>

#include "debug/debug_geometry.h"
#include "debug/debug_request.h"
#include "debug/debug_ws.h"
#include "host/frontend_control.h"
#include "host/host_frame.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/gpu_gl_renderer.h"
#include "render/vk/vk_perf.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_sw_renderer.h"

namespace {

using ull = unsigned long long;

struct Pending {
    bool post_aa = false;
    unsigned post_aa_mode = 0;
    bool fmv = false;
    int fmv_on = 0;
    bool lod = false;
    int lod_on = 0, aniso = 1;
    bool blend = false;
    int blend_on = 0;
    bool filter = false;
    int filter_mode = 0;
    bool ablate = false;
    unsigned ablate_mode = 0;
    bool wide_fast = false;
    int wide_fast_on = 0;
    bool twin = false;
    int twin_on = 0;
    bool scan = false;
    int scan_on = 0;
    float scan_strength = 0.f;
};

Pending s_pending;
bool s_hook_registered = false;

bool any_pending(const Pending& p) {
    return p.post_aa || p.fmv || p.lod || p.blend || p.filter || p.ablate || p.wide_fast || p.twin || p.scan;
}

void queued() {
    if (s_hook_registered) return;
    s_hook_registered = true;
    mod_register_frame_hook(debug_renderer_frame_boundary);
}

void take_render_thread(const char* tag) {
    gl_renderer_render_thread_sync(tag);
}

int clamp_aniso(int a) {
    return a < 1 ? 1 : a > 16 ? 16 : a;
}

// The values in force from the next boundary on.
unsigned post_aa_now() {
    return s_pending.post_aa ? s_pending.post_aa_mode : gl_renderer_post_aa();
}
int fmv_now() {
    return s_pending.fmv ? s_pending.fmv_on : gl_renderer_fmv_chroma_smoothing();
}
int lod_now() {
    return s_pending.lod ? s_pending.lod_on : gl_renderer_texture_lod();
}
int aniso_now() {
    return s_pending.lod ? s_pending.aniso : gl_renderer_anisotropy();
}
int blend_now() {
    return s_pending.blend ? s_pending.blend_on : gl_renderer_accurate_blending();
}
int filter_now() {
    if (!s_pending.filter) return gr_texture_filter();
    const int m = s_pending.filter_mode;
    const int backend = gr_backend();
    if (backend == 1) return m <= 3 ? m : 0;
    // The software rasterizer keeps the request but filters only while its
    // faithful mode does not block it.
    if (backend != 2) return m != 0 && !sw_faithful_authority();
    return m != 0;
}
int ablate_now() {
    return s_pending.ablate ? int(s_pending.ablate_mode) : gl_renderer_get_ws_ablate();
}
int wide_fast_now() {
    return s_pending.wide_fast ? s_pending.wide_fast_on : gl_renderer_get_wide_fast();
}
int twin_now() {
    return s_pending.twin ? s_pending.twin_on : gl_renderer_get_texture_window_batching();
}
int scan_now(float* strength) {
    if (s_pending.scan) {
        *strength = s_pending.scan_strength;
        return s_pending.scan_on;
    }
    float st = 0.f;
    const int on = psx_video_get_scanlines(&st);
    *strength = st;
    return on != 0;
}

// A fragment of members placed in the reply object; fallback when it is
// empty or did not fit.
void reply_fragment(int id, int (*writer)(char*, int), const char* fallback) {
    constexpr int kCap = 4096;
    static char buf[kCap];
    buf[0] = '\0';
    const int n = writer(buf, kCap);
    if (n <= 0 || n >= kCap || buf[0] == '\0')
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, fallback);
    else
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, buf);
}

int frame_gen_writer(char* buf, int size) {
    return gl_renderer_frame_gen_json(buf, size);
}
int render_thread_writer(char* buf, int size) {
    return gl_renderer_render_thread_json(buf, uint64_t(size));
}

}  // namespace

extern "C" {

void debug_renderer_queue_boundary(void) {
    queued();
}

void debug_renderer_frame_boundary(void) {
    debug_ws_frame_boundary();
    debug_geometry_frame_boundary();
    if (!any_pending(s_pending)) return;
    const Pending p = s_pending;
    s_pending = Pending{};
    if (p.post_aa) {
        take_render_thread("post_aa");
        gl_renderer_set_post_aa(p.post_aa_mode);
    }
    if (p.fmv) {
        take_render_thread("fmv_chroma");
        gl_renderer_set_fmv_chroma_smoothing(p.fmv_on);
    }
    if (p.lod) {
        take_render_thread("texture_lod");
        gl_renderer_set_texture_lod(p.lod_on, p.aniso);
    }
    if (p.blend) {
        take_render_thread("accurate_blending");
        gl_renderer_set_accurate_blending(p.blend_on);
    }
    if (p.filter) {
        take_render_thread("texture_filter");
        gr_set_texture_filter(p.filter_mode);
    }
    if (p.ablate) {
        take_render_thread("set_ws_ablate");
        gl_renderer_set_ws_ablate(p.ablate_mode);
    }
    if (p.wide_fast) {
        take_render_thread("set_wide_fast");
        gl_renderer_set_wide_fast(p.wide_fast_on);
    }
    if (p.twin) {
        take_render_thread("set_texture_window_batching");
        gl_renderer_set_texture_window_batching(p.twin_on);
    }
    if (p.scan) {
        take_render_thread("scanline");
        psx_video_set_scanlines(p.scan_on, p.scan_strength);
    }
}

int debug_renderer_pending(void) {
    return any_pending(s_pending) || debug_ws_pending() || debug_geometry_pending() ? 1 : 0;
}

void debug_renderer_reset_for_tests(void) {
    s_pending = Pending{};
}

void handle_post_aa(int id, const char* line) {
    const int mode = json_get_int(line, "mode", -1);
    if (mode >= 0) {
        s_pending.post_aa = true;
        s_pending.post_aa_mode = mode <= 2 ? unsigned(mode) : 0u;
        queued();
    }
    take_render_thread("post_aa");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%u,\"passes\":%llu,\"gpu_us\":%.1f}", id,
                          post_aa_now(), ull(gl_renderer_post_aa_passes()),
                          double(gl_renderer_post_aa_gpu_us()));
}

void handle_fmv_chroma(int id, const char* line) {
    const int on = json_get_int(line, "on", -1);
    if (on >= 0) {
        s_pending.fmv = true;
        s_pending.fmv_on = on != 0;
        queued();
    }
    take_render_thread("fmv_chroma");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":%llu}", id, fmv_now(),
                          ull(gl_renderer_fmv_chroma_frames()));
}

void handle_texture_lod(int id, const char* line) {
    const int mode = json_get_int(line, "mode", -1);
    const int aniso = json_get_int(line, "aniso", -1);
    if (mode >= 0 || aniso >= 0) {
        const int m = mode >= 0 ? mode != 0 : lod_now();
        const int a = aniso >= 0 ? aniso : aniso_now();
        s_pending.lod = true;
        s_pending.lod_on = m;
        s_pending.aniso = clamp_aniso(a);
        queued();
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, lod_now(), aniso_now());
}

void handle_accurate_blending(int id, const char* line) {
    const int on = json_get_int(line, "on", -1);
    if (on >= 0) {
        s_pending.blend = true;
        s_pending.blend_on = on != 0;
        queued();
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, blend_now());
}

void handle_texture_filter(int id, const char* line) {
    const int mode = json_get_int(line, "mode", -1);
    if (mode >= 0) {
        s_pending.filter = true;
        s_pending.filter_mode = mode;
        queued();
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, filter_now());
}

void handle_gl_ws_ablate(int id, const char* line) {
    const int mode = json_get_int(line, "mode", -1);
    if (mode >= 0) {
        s_pending.ablate = true;
        s_pending.ablate_mode = mode <= 3 ? unsigned(mode) : 0u;
        queued();
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, ablate_now());
}

void handle_gl_wide_fast(int id, const char* line) {
    const int on = json_get_int(line, "on", -1);
    if (on >= 0) {
        s_pending.wide_fast = true;
        s_pending.wide_fast_on = on != 0;
        queued();
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, wide_fast_now());
}

void handle_gl_texwin_batch(int id, const char* line) {
    const int on = json_get_int(line, "on", -1);
    if (on >= 0) {
        s_pending.twin = true;
        s_pending.twin_on = on != 0;
        queued();
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, twin_now());
}

void handle_scanline(int id, const char* line) {
    const int on = json_get_int(line, "on", -1);
    const int pct = json_get_int(line, "pct", -1);
    float strength = 0.f;
    const int cur = scan_now(&strength);
    if (on >= 0 || (pct >= 0 && pct <= 100)) {
        s_pending.scan = true;
        s_pending.scan_on = on < 0 ? cur : on != 0;
        s_pending.scan_strength = (pct >= 0 && pct <= 100) ? float(pct) / 100.0f : strength;
        queued();
    }
    const int now = scan_now(&strength);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, now,
                          int(strength * 100.0f + 0.5f));
}

void handle_gl_interp(int id, const char*) {
    take_render_thread("interpolation_diag");
    uint32_t enabled = 0, suspended = 0;
    int32_t history = 0, flip = 0, period = 0;
    double host_hz = 0, target_hz = 0;
    uint64_t swaps = 0, captures = 0, duplicates = 0;
    gl_renderer_interpolation_diag(&enabled, &suspended, &history, &host_hz, &target_hz, &swaps);
    gl_renderer_interpolation_source_diag(&flip, &period, &captures, &duplicates);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,\"target_"
        "hz\":%.3f,"
        "\"swaps\":%llu,\"source\":\"%s\",\"flip_period\":%u,\"captures\":%llu,\"duplicates\":%llu}",
        id, int(enabled), int(suspended), history, host_hz, target_hz, ull(swaps), flip ? "flip" : "vblank",
        unsigned(period), ull(captures), ull(duplicates));
}

void handle_frame_gen(int id, const char*) {
    reply_fragment(id, frame_gen_writer, "\"enabled\":0");
}

void handle_render_thread(int id, const char*) {
    reply_fragment(id, render_thread_writer, "\"active\":0");
}

void handle_vk_perf(int id, const char* line) {
    constexpr int kCap = 49152;
    static char buf[kCap];
    const int count = json_get_int(line, "count", 60);
    buf[0] = '\0';
    const int n = vk_perf_json(buf, kCap, count < 0 ? 0u : unsigned(count));
    const char* arr = (n > 0 && n < kCap && buf[0] == '[') ? buf : "[]";
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", id, arr);
}

void handle_debug_key(int id, const char* line) {
    const int key = json_get_int(line, "key", -1);
    char state[256] = "";
    int took = 0;
    char ch = 0;
    if (key >= 0 && key <= 9)
        ch = char('0' + key);
    else if (key >= 110 && key <= 112)
        ch = char('b' + (key - 110));
    if (ch) {
        const char name[2] = {ch, '\0'};
        took = psx_debug_toggle_key(name, state, sizeof state) != 0;
        state[sizeof state - 1] = '\0';
    }
    // The hook's text goes out between quotes: no quote or backslash may
    // survive, and control bytes become spaces.
    for (char* c = state; *c; ++c) {
        if (*c == '"' || *c == '\\')
            *c = '\'';
        else if (static_cast<unsigned char>(*c) < 0x20)
            *c = ' ';
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"state\":\"%s\"}", id, took ? "true" : "false", state);
}

}  // extern "C"
