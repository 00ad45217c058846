// Renderer set-up: switches, OpenGL options, summary lines, the "Match
// display" measure and the present-cadence line.
#include "host/renderer_setup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "config/config_loader.h"
#include "host/frame_cadence.h"
#include "host/host_settings.h"
#include "host/netplay_host.h"
#include "host/present_sw.h"
#include "host/startup_switches.h"
#include "host/window_modes.h"
#include "render/gl/gpu_gl_renderer.h"
#include "render/vk/gpu_vk_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"

// Turns environment variables and host globals into renderer state and reports the outcome on
// stdout. read_renderer_switches fills the video globals through the kRows table and
// apply_gl_options passes them on, so the switches have to be read first. Both reports come in two
// halves: renderer_summary_text and present_cadence_line build text from a plain facts struct,
// while their print_ counterparts fill that struct from the globals and write the text out.
// match_display_scale replaces the requested scale once there is a window to measure.
extern "C" int psx_netplay_active(void);

namespace {

using K = RendererSwitchKind;

// The kind decides which pointer read_renderer_switches writes through, without a null check: Flag
// and Integer rows need the third column, Real and Unit rows the fourth. A new row with its target
// in the wrong column would write through null.
const RendererSwitchRow kRows[] = {
    {"PSX_PGXP_DEPTH", K::Flag, &g_video_pgxp_depth, nullptr},
    {"PSX_FMV_CHROMA", K::Flag, &g_video_fmv_chroma_smoothing, nullptr},
    {"PSX_TEXTURE_LOD", K::Integer, &g_video_texture_lod, nullptr},
    {"PSX_ANISO", K::Integer, &g_video_anisotropy, nullptr},
    {"PSX_ACCURATE_BLENDING", K::Flag, &g_video_accurate_blending, nullptr},
    {"PSX_PGXP_COLOR", K::Flag, &g_video_pgxp_color_perspective, nullptr},
    {"PSX_PGXP_SEAM", K::Integer, &g_video_pgxp_seam, nullptr},
    {"PSX_PGXP_DEPTH_THRESHOLD", K::Real, nullptr, &g_video_pgxp_depth_threshold},
    {"PSX_GL_TEXWIN_BATCH", K::Flag, &g_video_texture_window_batching, nullptr},
    {"PSX_RENDER_THREAD", K::Flag, &g_render_thread, nullptr},
    {"PSX_PRESENT_THREAD", K::Flag, &g_present_thread, nullptr},
    {"PSX_PRESENT_THREAD_SLOTS", K::Integer, &g_present_thread_slots, nullptr},
    {"PSX_FRAME_GEN", K::Flag, &g_frame_generation, nullptr},
    {"PSX_RENDER_THREAD_FRAMES", K::Integer, &g_render_thread_frames, nullptr},
    {"PSX_SCANLINES", K::Flag, &g_video_scanlines, nullptr},
    {"PSX_SCANLINE_STRENGTH", K::Unit, nullptr, &g_video_scanline_strength},
};

// The preset's printed label, else the line count.
std::string internal_resolution_label(int32_t lines) {
    for (const PsxIrPreset& p : k_psx_ir_presets)
        if (p.lines == lines) return p.label;
    return std::to_string(lines) + " lines";
}

// The format text may use up to two floating-point conversions; a text with only one ignores b.
// Output beyond 159 characters is cut off by the buffer.
std::string format(const char* fmt, double a, double b = 0.0) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

}  // namespace

const char* process_env(const char* name) { return std::getenv(name); }

const RendererSwitchRow* renderer_switch_rows(int* count) {
    if (count) *count = int(sizeof kRows / sizeof kRows[0]);
    return kRows;
}

void read_renderer_switches(EnvLookup env) {
    for (const RendererSwitchRow& row : kRows) {
        const char* v = env(row.name);
        if (!v) continue;
        switch (row.kind) {
            case K::Flag:
                *row.flag_or_int = env_flag_text(v) ? 1 : 0;
                break;
            case K::Integer:
                *row.flag_or_int = std::atoi(v);
                break;
            case K::Real:
                *row.real = std::atof(v);
                break;
            case K::Unit: {
                const double d = std::atof(v);
                if (d >= 0.0 && d <= 1.0) *row.real = d;  // NaN fails both tests
                break;
            }
        }
    }
    // What the render and present threads can use, whoever set them.
    g_present_thread_slots = g_present_thread_slots < 1 ? 3 : std::min(g_present_thread_slots, 4);
    // Runs even when no variable was set, so values from the settings are bounded as well.
    // Anything below 1 becomes the default and not the minimum: 0 frames gives 2, 5 stays 5 and 12
    // gives 8. The slots above follow the same pattern with 3 and 4.
    g_render_thread_frames = g_render_thread_frames < 1 ? 2 : std::min(g_render_thread_frames, 8);
}

// Decides by number, unlike the Flag rows, which go through env_flag_text: "2" is stored as 1,
// while a word such as "on" has no leading digits and gives 0.
void read_smooth_60fps_switch(EnvLookup env) {
    if (const char* v = env("PSX_SMOOTH_60FPS")) g_smooth_60fps = std::atoi(v) != 0 ? 1 : 0;
}

void apply_gl_options() {
    gl_renderer_set_pgxp_depth(g_video_pgxp_depth);
    gl_renderer_set_fmv_chroma_smoothing(g_video_fmv_chroma_smoothing);
    gl_renderer_set_texture_lod(g_video_texture_lod, g_video_anisotropy);
    gl_renderer_set_accurate_blending(g_video_accurate_blending);
    gl_renderer_set_pgxp_color_perspective(g_video_pgxp_color_perspective);
    gl_renderer_set_pgxp_seam(g_video_pgxp_seam);
    gl_renderer_set_pgxp_depth_threshold(float(g_video_pgxp_depth_threshold));
    gl_renderer_set_texture_window_batching(g_video_texture_window_batching);
    gl_renderer_set_scanlines(g_video_scanlines, float(g_video_scanline_strength));
}

std::string renderer_summary_text(const RendererSummaryFacts& f) {
    std::string out;
    char buf[256];
    // Cross-multiplying compares the ratio with 4:3 without division, so unreduced forms match
    // too: 8:6 gives 24 and 24 and prints nothing, 16:9 gives 48 and 36 and gets the line.
    if (f.aspect_num * 3 != f.aspect_den * 4) {
        std::snprintf(buf, sizeof buf, "karvo: widescreen %d:%d (%s%s%s; engages at game entry)\n", f.aspect_num,
                      f.aspect_den, f.native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                      f.sprite_tags ? " + sprite tags" : "", f.hud_squash ? " + HUD squash" : "");
        out += buf;
    }
    if (f.lines != 0) {
        const std::string label = internal_resolution_label(f.lines);
        // With -1 the scale depends on the display. A requested scale below 2 is reported as still
        // to be measured, while 2 or more is printed as the number it is.
        if (f.lines == -1 && f.requested_scale < 2)
            std::snprintf(buf, sizeof buf,
                          "karvo: internal resolution %s (reference %d lines): measured when the game window opens\n",
                          label.c_str(), f.ref_lines);
        else
            std::snprintf(buf, sizeof buf, "karvo: internal resolution %s (reference %d lines): %dx requested\n",
                          label.c_str(), f.ref_lines, f.requested_scale);
        out += buf;
    }
    // A texture filter alone is enough for this line, so it can report 1x supersampling.
    if (f.scale >= 2 || f.texture_filter != 0) {
        std::snprintf(buf, sizeof buf, "karvo: supersampling %dx (antialiasing %s, texture filter %s)\n", f.scale,
                      f.antialiasing ? "on" : "off", f.texture_filter != 0 ? "bilinear" : "nearest");
        out += buf;
    }
    static const char* const kScreens[4] = {"", "crt", "composite", "trinitron"};
    // The range test guards the index into the four-entry table; model 0 and values outside the
    // table add no line.
    if (f.screen >= 1 && f.screen <= 3) out += std::string("karvo: screen-colour model ") + kScreens[f.screen] + "\n";
    return out;
}

void print_renderer_summary(int32_t lines) {
    RendererSummaryFacts f;
    f.aspect_num = g_video_aspect_num;
    f.aspect_den = g_video_aspect_den;
    f.native_wide = g_ws_native_wide;
    f.sprite_tags = g_ws_anchor_addr != 0;
    f.hud_squash = g_ws_hud_sprt != 0;
    f.lines = lines;
    f.ref_lines = g_video_ref_lines > 0 ? g_video_ref_lines : 240;
    f.requested_scale = g_video_requested_scale;
    f.scale = g_video_scale;
    f.antialiasing = g_video_aa != 0;
    f.texture_filter = gr_texture_filter();
    f.screen = g_video_screen;
    gl_renderer_set_display_aspect(f.aspect_num, f.aspect_den);
    vk_renderer_set_display_aspect(f.aspect_num, f.aspect_den);
    // Only a ratio other than 4:3 clears the engaged flag; at 4:3 it keeps whatever value it had.
    if (f.aspect_num * 3 != f.aspect_den * 4) g_ws_engaged = false;
    gpu_set_screen_kind(g_video_screen);
    std::fputs(renderer_summary_text(f).c_str(), stdout);
}

void match_display_scale(SDL_Window* window, int32_t lines) {
    // A netplay session that holds the native scale blocks the measure, unless
    // s_netplay_gl_present is set as well.
    const bool applies = !s_netplay_sim_native_scale || s_netplay_gl_present;
    if (lines != -1 || !applies || !window) return;
    const int32_t px = psx_sdl_display_pixel_height(window);
    const int32_t scale = psx_resolve_internal_scale_ss(-1, g_video_ref_lines, px, 32, g_video_ss_milli);
    gr_set_scale(scale);
    // Kept equal to the scale just handed to the renderer, because the summary reads this global
    // and not the renderer's own value.
    g_video_requested_scale = scale;
    std::printf("karvo: internal resolution Match display: %d px -> %dx requested\n", px, scale);
}

// Chooses one line from the facts alone, touching no globals, so each combination can be checked
// as a table. The tests run from the plainest refusal of vsync down to the rate comparison, and
// the driver vsync line is reached only when every earlier test has let it through.
std::string present_cadence_line(const CadenceFacts& f) {
    const double P = f.period_ms, H = f.host_hz, G = f.guest_period_ms;
    const std::string uncapped = "karvo: present cadence: uncapped (no pacer, no vsync)\n";
    const std::string pacer = format("karvo: present cadence: wall-clock pacer (%.4f ms/frame)\n", P);
    const bool pacer_only = f.interpolation || f.netplay_vsync_off;
    // Both places that use this have already established that P is above zero, so the period can
    // be printed as it is. Interpolation or netplay's forced vsync-off shortens the text to the
    // plain pacer line.
    auto path_y = [&]() -> std::string {
        if (pacer_only) return pacer;
        if (H > 0)
            return format("karvo: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n",
                          P, H);
        return format(
            "karvo: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh unknown)\n", P);
    };
    auto path_x = [&]() -> std::string {
        // Written as a negated comparison so that NaN counts as no pacer, along with zero and
        // negative periods.
        if (!(P > 0)) return uncapped;
        if (f.vsync == 0) return pacer;
        return path_y();
    };
    // Modes 0 and 2 share the path but can differ in text: with a pacer running, 0 gives the plain
    // pacer line, while 2 goes on to mention that driver vsync is off.
    if (f.vsync == 0 || f.vsync == 2) return path_x();
    if (f.vsync_disabled) return P > 0 ? path_y() : uncapped;
    if (!(P > 0)) return uncapped;
    if (pacer_only) return pacer;
    const double guest_hz = G > 0 ? 1000.0 / G : 0.0;
    // Driver vsync is reported only when the panel runs within 2 percent of the guest rate. A
    // guest period of 20 ms is 50 Hz, which allows 1 Hz either way: a 50.5 Hz panel passes, a 60
    // Hz one falls back to the pacer. An unknown rate on either side falls back too.
    if (f.netplay_active || !(H > 0) || !(G > 0) || std::fabs(H - guest_hz) > 0.02 * guest_hz) return path_x();
    return format("karvo: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n", H, P);
}

// Reports a snapshot: a later change of the refresh rate, the netplay state or the vsync mode is
// not reflected until this is called again.
void print_present_cadence() {
    CadenceFacts f;
    f.vsync = g_video_vsync;
    f.period_ms = g_frame_period_ms;
    f.host_hz = g_host_refresh_hz;
    f.guest_period_ms = g_guest_frame_period_ms;
    f.interpolation = g_frame_interpolation != 0;
    f.netplay_vsync_off = g_netplay_vsync_forced_off;
    f.netplay_active = psx_netplay_active() != 0;
    f.vsync_disabled = g_present_vsync_disabled;
    std::fputs(present_cadence_line(f).c_str(), stdout);
}
