// Software presentation of the guest display on an SDL renderer with a
// streaming ARGB8888 texture. The staging buffer and texture only grow, so
// steady play allocates nothing. Main thread only.
#include "host/present_sw.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "debug/debug_server.h"
#include "host/bringup.h"
#include "host/frame_cadence.h"
#include "host/host_osd.h"
#include "host/present_diag.h"
#include "host/savestate_notify.h"
#include "host/window_modes.h"
#include "host/host_settings.h"
#include "platform/clock.h"
#include "platform/driver_wait.h"
#include "render/gl/gpu_gl_renderer.h"
#include "render/vk/gpu_vk_renderer.h"
#include "runtime/devices/mdec.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/ws.h"
#include "state/gpu_timeline.h"

// Chooses how each guest frame reaches the window and carries out the software route.
// host_present_frame reads the display state, settles on a blank, native 4:3, wide or canonical
// picture and records it in the present ring. OpenGL and Vulkan return early when they can show
// their own surface; otherwise the picture is built in sdl_pixel_buf and handed to them, or passed
// through smoothing and blending to sw_present_picture. Renderer, texture and buffer are made on
// demand by the ensure functions. The state-load hooks adjust the blanking and video-start flags
// that the next frame reads.
extern "C" void latency_ring_mark(int stage);

// Grown with realloc, so growth may move it: fetch the pointer again after any call that ensures
// capacity.
uint32_t* sdl_pixel_buf = nullptr;
size_t sdl_pixel_buf_capacity = 0;
int sdl_texture_width = 0;
int sdl_texture_height = 0;
int g_logical_w = 0;
int g_present_slow_count = 0;
int g_video_depth24_trailing_margin = 0;
int32_t g_smooth_60fps = 0;
Smooth60State g_smooth_60_state;

namespace {

constexpr uint32_t k_black = 0xFF000000u;

int s_sw_scale_nearest = -1;  // cached texture scale mode, -1 unknown
// Set once a blank has been shown, so a display that stays disabled is not redrawn every frame. A
// real picture clears it, and s_force_present_after_load overrides it for one blank.
bool s_disabled_frame_presented = false;
bool s_force_present_after_load = false;
bool s_d24_prev_mdec = false;
// True once the video decoder has been quiet for the longer of the two windows host_present_frame
// asks about. Only then may renewed decoding count as a new movie and set s_d24_cutover_blank, the
// number of staged pictures still to be blacked out.
bool s_d24_saw_gap = true;
int s_d24_cutover_blank = 0;
SDL_Rect s_sw_hold_src{}, s_sw_hold_dst{};
bool s_sw_hold_valid = false;
int blend_cfg = -1;  // PSX_FRAME_BLEND, -1 not read yet
// The last picture before blending, and its pixel count; a count of 0 means there is none.
std::vector<uint32_t> prev_buf;
size_t prev_px = 0;

bool frame_blend_on() {
    if (blend_cfg < 0) {
        const char* v = std::getenv("PSX_FRAME_BLEND");
        // Only the first character counts, so "10" also turns blending on. The answer is cached,
        // and later changes to the environment have no effect.
        blend_cfg = (v && v[0] == '1') ? 1 : 0;
    }
    return blend_cfg == 1;
}

int present_scale() { return std::max(1, g_video_scale); }

// The bring-up's renderer and texture were made before this module knew
// their sizes; learn them once.
void learn_existing_sizes() {
    // 0 stands for "size not known". Without this query an existing texture would look 0 x 0 to
    // ensure_sdl_present_texture and be replaced for nothing.
    if (sdl_texture && sdl_texture_width == 0)
        SDL_QueryTexture(sdl_texture, nullptr, nullptr, &sdl_texture_width, &sdl_texture_height);
    if (sdl_renderer && g_logical_w == 0) {
        int w = 0, h = 0;
        SDL_RenderGetLogicalSize(sdl_renderer, &w, &h);
        g_logical_w = w > 0 ? w : present_scale() * 640;
    }
}

double now_ms() {
    const platform::HostClock& c = platform::host_clock();
    const uint64_t f = c.frequency ? c.frequency(c.user) : 0;
    // Without a host counter, or with a frequency of 0 that could not be divided by, the
    // platform's monotonic clock is used. Otherwise 48,000 ticks at 24 MHz give 2 ms.
    if (!c.counter || !f) return double(platform::mono_ns()) / 1e6;
    return double(c.counter(c.user)) * 1000.0 / double(f);
}

// A pending screenshot is read back from the whole render target as RGB24.
void service_screenshot() {
    char name[512];
    // From here the request is consumed, so each failure below must report 0 itself. Blank frames
    // do not come through here; a request made during one stays pending until a picture is shown.
    if (!present_shot_take(name, int(sizeof name))) return;
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(sdl_renderer, &w, &h) != 0 || w <= 0 || h <= 0) {
        present_shot_done(0);
        return;
    }
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    if (SDL_RenderReadPixels(sdl_renderer, nullptr, SDL_PIXELFORMAT_RGB24, rgb.data(), w * 3) != 0) {
        present_shot_done(0);
        return;
    }
    present_shot_write(name, rgb.data(), w, h, nullptr);  // reports and logs its own result
}

void present_now() {
    latency_ring_mark(2);
    const double t0 = now_ms();
    {
        // The inner block ends the wait as soon as the present call returns, so the bookkeeping
        // after it is not counted as driver time.
        platform::DriverWait wait;
        SDL_RenderPresent(sdl_renderer);
    }
    sw_note_present_duration(now_ms() - t0);
    latency_ring_mark(3);
}

}  // namespace

// Returns 1 on success, unlike the two ensure functions below, where 0 is success. When realloc
// fails the old buffer and its capacity stay valid.
int ensure_sdl_pixel_buf_capacity(size_t count) {
    if (sdl_pixel_buf && sdl_pixel_buf_capacity >= count) return 1;
    void* p = std::realloc(sdl_pixel_buf, count * sizeof(uint32_t));
    if (!p) {
        std::fprintf(stderr, "karvo: failed to allocate %zu present pixels\n", count);
        return 0;
    }
    sdl_pixel_buf = static_cast<uint32_t*>(p);
    sdl_pixel_buf_capacity = count;
    return 1;
}

int ensure_sdl_present_texture(int w, int h) {
    learn_existing_sizes();
    if (sdl_texture && sdl_texture_width >= w && sdl_texture_height >= h) return 0;
    // Each side grows on its own and never shrinks: a 640x480 texture asked for 320x512 becomes
    // 640x512, so switching between the two sizes afterwards creates nothing. The old texture is
    // destroyed only after the new one exists, which leaves it usable on failure.
    const int nw = std::max(sdl_texture_width, w), nh = std::max(sdl_texture_height, h);
    SDL_Texture* t = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, nw, nh);
    if (!t) {
        std::fprintf(stderr, "karvo: SDL_CreateTexture %dx%d failed: %s\n", nw, nh, SDL_GetError());
        return -1;
    }
    SDL_SetTextureScaleMode(t, g_video_aa ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    // The cached mode must follow the new texture; a stale value would make sw_present_picture
    // skip a needed change.
    s_sw_scale_nearest = g_video_aa ? 0 : 1;
    if (sdl_texture) SDL_DestroyTexture(sdl_texture);
    sdl_texture = t;
    sdl_texture_width = nw;
    sdl_texture_height = nh;
    return 0;
}

int ensure_sw_sdl_present(void) {
    learn_existing_sizes();
    // The three objects are checked separately below, so a call that failed halfway keeps what it
    // made and the next call continues from there.
    if (sdl_renderer && sdl_texture && sdl_pixel_buf) return 0;
    // Only a new renderer needs the window; an existing one (bring-up's, or
    // an offscreen one) gets its texture and buffer without it.
    if (!sdl_renderer && !sdl_window) return -1;
    const int k = present_scale();
    if (!sdl_renderer) {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
        sdl_renderer = SDL_CreateRenderer(sdl_window, -1, 0);
        if (sdl_renderer && present_vsync_owns_cadence() && present_effective_swap_interval() != 0)
            SDL_RenderSetVSync(sdl_renderer, 1);
        if (!sdl_renderer) {
            // The retry lets SDL choose, so a machine without OpenGL still presents.
            SDL_SetHint(SDL_HINT_RENDER_DRIVER, "");
            sdl_renderer = SDL_CreateRenderer(sdl_window, -1, 0);
        }
        if (!sdl_renderer) {
            std::fprintf(stderr, "karvo: netplay SW present: SDL_CreateRenderer failed: %s\n", SDL_GetError());
            return -1;
        }
        // The logical picture is 480 lines times the scale: scale 2 at 16:9 gives 2 * 16 * 480 / 9
        // = 1706 by 960. A zero denominator is treated as 1, and a width below 1 falls back to
        // 640.
        int w = k * g_video_aspect_num * 480 / std::max(1, g_video_aspect_den);
        if (w < 1) w = 640;
        g_logical_w = w;
        SDL_RenderSetLogicalSize(sdl_renderer, w, k * 480);
    }
    if (!sdl_texture) {
        sdl_texture =
            SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, k * 640, k * 576);
        if (!sdl_texture) {
            std::fprintf(stderr, "karvo: netplay SW present: SDL_CreateTexture failed: %s\n", SDL_GetError());
            return -1;
        }
        sdl_texture_width = k * 640;
        sdl_texture_height = k * 576;
    }
    if (!sdl_pixel_buf) {
        // 368640 is 640 * 576, the texture's area at scale 1. Scale 3 reserves 9 times that; above
        // 4 the first allocation stays at 16 times.
        const size_t n = size_t(std::min(k, 4)) * size_t(std::min(k, 4)) * 368640u;
        if (!ensure_sdl_pixel_buf_capacity(n)) {
            std::fprintf(stderr, "karvo: netplay SW present: staging alloc failed\n");
            return -1;
        }
    }
    return 0;
}

void depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* buf, int width) {
    if (!info || !buf || width <= 0) return;
    const int out_h = int(info->frame_height);
    std::fill(buf, buf + size_t(width) * size_t(std::max(0, out_h)), k_black);
    const int above = int(info->dest_top);
    if (above >= out_h) return;
    const int rows = std::min(int(info->height), out_h - above);
    for (int i = 0; i < rows; ++i)
        gpu_depth24_present_row(info, i + int(info->src_skip), buf + size_t(above + i) * size_t(width), width);
    if (width < 8 || rows <= 0) return;
    uint32_t* staged = buf + size_t(above) * size_t(width);
    // Counts down per staged picture, not per host frame, and blacks out the picture rows while it
    // lasts.
    if (s_d24_cutover_blank > 0) {
        --s_d24_cutover_blank;
        std::fill(staged, staged + size_t(rows) * size_t(width), k_black);
        return;
    }
    const int m = g_video_depth24_trailing_margin;
    if (m <= 0 || m >= width) return;
    const int limit = gpu_depth24_rgb_limit(int32_t(info->display_x), width);
    // The right edge is blacked from the smaller of the two bounds, and a limit of 0 is ignored.
    // With width 320 and margin 8, a limit of 300 keeps 300 columns, while 316 or 0 keeps 312.
    const int keep = (limit != 0 && limit < width - m && limit < width) ? limit : width - m;
    for (int r = 0; r < rows; ++r) std::fill(staged + size_t(r) * size_t(width) + keep, staged + size_t(r + 1) * size_t(width), k_black);
}

void frame_blend_apply(uint32_t* pixels, size_t n) {
    // Pictures above 0x50000 (327,680) pixels pass unblended and leave the stored picture as it
    // was.
    if (!pixels || n == 0 || n > 0x50000) return;
    if (n == prev_px) {
        for (size_t i = 0; i < n; ++i) {
            const uint32_t a = pixels[i], b = prev_buf[i];
            // Halving before adding, with the mask removing bits shifted in from the next channel,
            // keeps each sum within 8 bits: 0xFF and 0x01 give 0x7F. The unblended pixel is what
            // gets stored, so a picture influences one following frame and leaves no longer trail.
            pixels[i] = 0xFF000000u | (((a >> 1) & 0x7F7F7Fu) + ((b >> 1) & 0x7F7F7Fu));
            prev_buf[i] = a;
        }
        return;
    }
    prev_buf.assign(pixels, pixels + n);
    prev_px = n;
}

SDL_Rect sw_present_dest_rect(bool native43, int shown_h, int k, int logical_w) {
    if (!native43) return SDL_Rect{0, 0, logical_w, k * 480};
    // Centred 4:3 area: a logical width of 853 at scale 1 puts 640 columns at x = 106. A 224-line
    // picture then becomes 448 lines at y = 16, while 240 lines or more fill the whole height.
    SDL_Rect r{(logical_w - k * 640) / 2, 0, k * 640, k * 480};
    if (shown_h <= 239) {
        // Every short picture keeps its doubled line height; one line at the least.
        r.h = std::max(1, shown_h * k * 480 / 240);
        r.y = (k * 480 - r.h) / 2;
    }
    return r;
}

int sw_present_blank(void) {
    // Returns 0 when nothing was drawn, either because the blank is already on screen or because
    // no renderer could be made.
    if (s_disabled_frame_presented && !s_force_present_after_load) return 0;
    s_disabled_frame_presented = true;
    s_force_present_after_load = false;
    if (ensure_sw_sdl_present() != 0) return 0;
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    host_osd_draw_sdl(sdl_renderer);
    present_now();
    return 1;
}

int sw_present_picture(const uint32_t* pixels, int w, int h, bool native43, bool depth24, int shown_h) {
    if (ensure_sw_sdl_present() != 0) return -1;
    const int k = present_scale();
    // One black row below a short picture keeps linear filtering off stale rows.
    const bool pad_row = h < k * 576;
    if (ensure_sdl_present_texture(std::max(1, w), std::max(1, h + (pad_row ? 1 : 0))) != 0) return -1;
    // The texture may be larger than this picture, so upload and copy are both limited to this
    // rectangle; `pixels` must be packed with exactly w pixels per row.
    const SDL_Rect src{0, 0, w, h};
    SDL_UpdateTexture(sdl_texture, &src, pixels, w * 4);
    {
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        gpu_timeline_note(6, 3, info.display_y << 16 | info.display_x);
    }
    if (pad_row && w > 0) {
        static std::vector<uint32_t> row;  // grows only
        if (row.size() < size_t(w)) row.assign(size_t(w), k_black);
        const SDL_Rect below{0, h, w, 1};
        SDL_UpdateTexture(sdl_texture, &below, row.data(), w * 4);
    }
    learn_existing_sizes();
    const SDL_Rect dst = sw_present_dest_rect(native43, shown_h, k, g_logical_w);
    // 24-bit video is forced to nearest, other pictures follow g_video_aa. The unknown state -1
    // equals neither mode, so the first picture sets it.
    const int nearest = depth24 ? 1 : (g_video_aa ? 0 : 1);
    if (nearest != s_sw_scale_nearest) {
        SDL_SetTextureScaleMode(sdl_texture, nearest ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
        s_sw_scale_nearest = nearest;
    }
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    SDL_RenderCopy(sdl_renderer, sdl_texture, &src, &dst);
    // The order counts: the overlay goes over the picture, the screenshot reads the target with
    // both, and presenting comes last because SDL treats the back buffer as invalid afterwards.
    host_osd_draw_sdl(sdl_renderer);
    service_screenshot();
    s_sw_hold_src = src;
    s_sw_hold_dst = dst;
    s_sw_hold_valid = true;
    present_now();
    return 0;
}

// Returns 0 only when the staging buffer cannot grow; otherwise 1, also for a blank that was
// skipped.
int host_present_frame(void) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.depth24) {
        const bool recent = mdec_recently_active(3) != 0;
        bool cond = recent;
        // Decoding that starts after a quiet spell sets two black pictures and clears the gap
        // flag. On the next frame cond is false again, so decoding that pauses only briefly does
        // not blank a second time; the flag returns when the longer window is quiet or the display
        // leaves 24-bit mode.
        if (mdec_recently_active(30))
            cond = recent && s_d24_saw_gap;
        else
            s_d24_saw_gap = true;
        if (cond && !s_d24_prev_mdec) {
            s_d24_cutover_blank = 2;
            s_d24_saw_gap = false;
        }
        s_d24_prev_mdec = cond;
    } else {
        s_d24_prev_mdec = false;
        s_d24_cutover_blank = 0;
        s_d24_saw_gap = true;
    }
    if (info.disabled || info.width == 0 || info.height == 0) {
        // Drops the smoothing history, so the first picture after a blank is not averaged with the
        // one before it.
        smooth_60_present(nullptr, 0, 0, false);
        present_ring_commit(PRESENT_KIND_BLANK, uint16_t(info.width), uint16_t(info.height), uint16_t(info.width));
        if (g_vk_active) {
            vk_renderer_present_blank();
            return 1;
        }
        if (g_gl_active) {
            // OpenGL and the software path draw a blank once per disabled stretch, while Vulkan
            // above presents one every frame. The ring gets an entry each time in all three cases.
            if (s_disabled_frame_presented && !s_force_present_after_load) return 1;
            s_disabled_frame_presented = true;
            s_force_present_after_load = false;
            gl_renderer_present_blank();
            return 1;
        }
        sw_present_blank();
        return 1;
    }
    s_disabled_frame_presented = false;
    s_force_present_after_load = false;
    const int w = int(info.width), vis_h = int(info.height);
    const int shown_h = (info.depth24 && info.frame_height) ? int(info.frame_height) : vis_h;
    // A picture is native 4:3 (pillarboxed), wide (the native-wide surface,
    // display width plus the reveal) or canonical (the display area as is).
    const bool native43 = info.depth24 || !g_ws_engaged || gpu_ws_present_native_43();
    bool wide = !native43 && ws_native_wide_active() && gr_wide_supported();
    const int src_w = wide ? w + ws_nw_extra() : w;
    const int f = std::max(gr_scale(), g_video_scale);
    // Room for the largest scale in use, counted as 4 at most, plus four spare rows. A 320-wide
    // picture with 106 extra columns, 240 lines and scale 2 needs 4 * 426 * 240 + 1704 = 410,664
    // pixels.
    const size_t mult = f > 4 ? 16 : f > 1 ? size_t(f) * size_t(f) : 1;
    if (!ensure_sdl_pixel_buf_capacity(mult * size_t(src_w) * size_t(std::max(vis_h, shown_h)) + size_t(src_w) * 4))
        return 0;
    PresentRingEntry* ring =
        present_ring_commit(native43 ? PRESENT_KIND_NATIVE43 : wide ? PRESENT_KIND_WIDE : PRESENT_KIND_CANONICAL,
                            uint16_t(w), uint16_t(shown_h), uint16_t(src_w));
    // OpenGL shows a 15-bit display straight from its surface; 24-bit video
    // and PSX_GL_FORCE_CPU_PRESENT go through a CPU-built picture, and so
    // does a wide picture the surface cannot show.
    if (g_gl_active && g_gl_fbo_present && !info.depth24) {
        if (wide) {
            // A zero result means the surface could not show the picture; control then falls
            // through to the CPU-built wide picture.
            if (gl_renderer_present_wide_fbo(int(info.display_x), int(info.display_y), vis_h, g_video_aa)) return 1;
        } else {
            // A canonical picture of a native-wide title keeps its 4:3 shape.
            bool nw_selected = g_ws_native_wide;
            if (g_netplay_local_viewport == 1 && !g_netplay_local_viewport_projection)
                nw_selected = g_ws_projection_mode == 2;
            const bool force43 = native43 || (g_ws_engaged && nw_selected);
            gl_renderer_present_vram(int(info.display_x), int(info.display_y), w, vis_h, g_video_aa, force43 ? 1 : 0);
            return 1;
        }
    }
    // Vulkan shows a 15-bit display from its VRAM image or its wide surface;
    // 24-bit video, and a wide picture it has no surface for, go through a
    // CPU-built picture.
    if (g_vk_active && !info.depth24) {
        if (wide) {
            if (vk_renderer_present_wide(int(info.display_x), int(info.display_y), vis_h, g_video_aa)) return 1;
        } else {
            vk_renderer_present_vram(int(info.display_x), int(info.display_y), w, vis_h, g_video_aa,
                                     native43 ? 1 : 0);
            return 1;
        }
    }
    if (g_gl_active) gl_renderer_sync_cpu();
    int pw = w, ph = vis_h;
    // Only the software presenter enlarges in the staging buffer; OpenGL and Vulkan get the
    // picture at its own size. A scale of 2 or more also rules out frame blending below.
    const int s = (g_video_scale >= 2 && !g_gl_active && !g_vk_active) ? g_video_scale : 1;
    if (wide) {
        // The wide surface at its own scale; a failed read-out shows the
        // canonical picture of this frame instead.
        const int gs = std::max(1, gr_scale());
        // Measured against the reservation above, which stops at 16 times the area: a renderer
        // scale of 5 needs 25 times and takes the canonical branch.
        const size_t need = size_t(vis_h) * gs * size_t(src_w) * gs;
        const bool room = need <= mult * size_t(src_w) * size_t(std::max(vis_h, shown_h)) + size_t(src_w) * 4;
        if (room && gr_render_wide_display(sdl_pixel_buf, src_w * gs * 4, int(info.display_x), int(info.display_y),
                                           vis_h) > 0) {
            pw = src_w * gs;
            ph = vis_h * gs;
        } else {
            // Clearing the flag sends the code below to the canonical row copy, with pw and ph
            // still at the plain size. The ring entry, if there is one, is corrected to match.
            wide = false;
            if (ring) {
                ring->kind = PRESENT_KIND_CANONICAL;
                ring->source_width = uint16_t(w);
                ring->fallback = 1;
            }
        }
    }
    if (wide) {
        // filled from the wide surface above
    } else if (info.depth24) {
        depth24_stage_scanout(&info, sdl_pixel_buf, w);
        ph = int(info.frame_height);
    } else if (s >= 2) {
        pw = w * s;
        ph = vis_h * s;
        gr_render_display_hires(sdl_pixel_buf, pw * 4, int(info.display_x), int(info.display_y), w, vis_h);
    } else {
        for (int y = 0; y < vis_h; ++y) gpu_display_row_argb(&info, y, sdl_pixel_buf + size_t(y) * size_t(w), w);
    }
    // The picture is staged, so a request served now cannot change it; one
    // that came while it was built is answered before the present call,
    // which can take milliseconds.
    debug_server_poll_if_waiting();
    if (g_vk_active) {
        vk_renderer_present_cpu(sdl_pixel_buf, pw, ph, g_video_aa, native43 ? 1 : 0);
        return 1;
    }
    if (g_gl_active) {
        gl_renderer_set_fmv_filter(unsigned(g_video_fmv_filter));
        gl_renderer_note_present_depth24(info.depth24 ? 1 : 0);
        gl_renderer_present(sdl_pixel_buf, pw, ph, g_video_aa, native43 ? 1 : 0, 0);
        return 1;
    }
    smooth_60_present(sdl_pixel_buf, pw, ph, !info.depth24 && !native43);
    // The whole picture blends, the wide one with its revealed columns too.
    if (!info.depth24 && s == 1 && !g_smooth_60fps && frame_blend_on())
        frame_blend_apply(sdl_pixel_buf, size_t(pw) * size_t(ph));
    sw_present_picture(sdl_pixel_buf, pw, ph, native43, info.depth24 != 0, shown_h);
    return 1;
}

void sw_note_present_duration(double ms) {
    // Written as a negated comparison so that NaN is rejected too. Quick presents return without
    // clearing the count, so three slow ones need not be consecutive. If SDL refuses to turn vsync
    // off, the next slow present tries again.
    if (!(ms > 250.0) || g_present_vsync_disabled) return;
    if (++g_present_slow_count < 3) return;
    if (sdl_renderer && SDL_RenderSetVSync(sdl_renderer, 0) == 0) g_present_vsync_disabled = true;
}

// Blends only a change that follows a repeat, as when a game draws every second frame. For the
// sequence A A B B C, the second A is marked as a repeat, the first B is shown as the average of A
// and B, the second B is shown whole, and C is averaged with B. A picture that changes on every
// frame passes untouched.
void smooth_60_present(uint32_t* pixels, int w, int h, bool allowed) {
    Smooth60State& st = g_smooth_60_state;
    const size_t n = size_t(std::max(0, w)) * size_t(std::max(0, h));
    if (!(allowed && pixels && g_smooth_60fps)) {
        if (st.valid) smooth_60_reset();
        return;
    }
    if (n == 0) return;
    // About 4096 samples whatever the size: 320x240 has 76,800 pixels, giving a stride of 18 and
    // 4267 samples.
    const size_t stride = n < 4096 ? 1 : n >> 12;
    uint64_t hash = 0x14650fb0739d0383ull;
    for (size_t i = 0; i < n; i += stride) {
        const uint32_t p = pixels[i];
        for (int b = 0; b < 4; ++b) {
            hash ^= (p >> (8 * b)) & 0xFFu;
            hash *= 0x100000001b3ull;
        }
    }
    hash = (uint64_t(n) ^ hash) * 0x100000001b3ull;
    auto keep = [&] {
        st.prev.assign(pixels, pixels + n);
        st.hash = hash;
    };
    if (!st.valid || st.width != uint32_t(w) || st.height != uint32_t(h)) {
        keep();
        st.width = uint32_t(w);
        st.height = uint32_t(h);
        st.valid = true;
        st.last_was_repeat = false;
        return;
    }
    // The sampled hash only rules out repeats cheaply. A match is confirmed pixel by pixel,
    // because a change between two samples leaves the hash the same.
    if (hash == st.hash && std::equal(pixels, pixels + n, st.prev.begin())) {
        st.last_was_repeat = true;
        return;
    }
    if (st.last_was_repeat) {
        size_t samples = 0, over = 0;
        uint64_t sum = 0;
        for (size_t i = 0; i < n; i += stride) {
            const uint32_t a = pixels[i], b = st.prev[i];
            const int d = std::abs(int((a >> 16) & 0xFF) - int((b >> 16) & 0xFF)) +
                          std::abs(int((a >> 8) & 0xFF) - int((b >> 8) & 0xFF)) + std::abs(int(a & 0xFF) - int(b & 0xFF));
            ++samples;
            if (d > 320) ++over;
            sum += uint64_t(d);
        }
        // A cut needs more than three quarters of the samples to differ by over 320 and an average
        // difference above 360. Of 1000 samples, 800 over the mark with a sum of 400,000 is a cut;
        // exactly 750 is not, and the picture is blended.
        const bool hard_cut = 3 * samples < 4 * over && 360 * samples < sum;
        if (!hard_cut) {
            for (size_t i = 0; i < n; ++i) {
                const uint32_t a = pixels[i], b = st.prev[i];
                st.prev[i] = a;  // the new picture becomes the previous one
                pixels[i] = 0xFF000000u | (((a >> 1) & 0x7F7F7Fu) + ((b >> 1) & 0x7F7F7Fu));
            }
            if (!st.announced) {
                std::printf("karvo: 60 FPS smoothing active (guest timing preserved)\n");
                st.announced = true;
            }
        } else {
            // The new scene is shown unblended but still becomes the previous picture.
            st.prev.assign(pixels, pixels + n);
        }
        st.last_was_repeat = false;
        st.hash = hash;
        return;
    }
    keep();
}

// Leaves `announced` alone, so the message is printed once however often the history is dropped.
void smooth_60_reset(void) {
    Smooth60State& st = g_smooth_60_state;
    st.prev.clear();
    st.hash = 0;
    st.width = st.height = 0;
    st.valid = st.last_was_repeat = false;
}

void present_sw_on_state_loaded(int depth24_now) {
    present_force_after_load();
    smooth_60_reset();
    s_d24_cutover_blank = 0;
    // With no gap on record, a state loaded in the middle of a movie continues without the two
    // black pictures.
    s_d24_saw_gap = false;
    s_d24_prev_mdec = depth24_now != 0;
}

void present_sw_on_rb_snap_loaded(int movie, int prev_movie) {
    s_d24_cutover_blank = 0;
    // Outside a movie only the pending black pictures are cancelled. Unlike a full state load,
    // neither case drops the smoothing history.
    if (!movie) return;
    s_d24_saw_gap = false;
    s_d24_prev_mdec = prev_movie != 0;
    present_force_after_load();
}

int present_sw_cutover_blank_for_tests(void) { return s_d24_cutover_blank; }

void present_force_after_load(void) {
    s_force_present_after_load = true;
    // Either flag makes the next disabled frame draw again, although a blank may have been shown
    // before the load.
    s_disabled_frame_presented = false;
}

void present_sw_reset_for_boot(void) {
    // The presenter's side of a state load.
    SavestatePresentHooks hooks{};
    hooks.on_state_loaded = present_sw_on_state_loaded;
    hooks.on_rb_snap_loaded = present_sw_on_rb_snap_loaded;
    savestate_notify_register_present_hooks(&hooks);
    smooth_60_reset();
    s_disabled_frame_presented = s_force_present_after_load = false;
    s_d24_prev_mdec = false;
    s_d24_saw_gap = true;
    s_d24_cutover_blank = 0;
    // Emptied together with its count: a count left behind would make frame_blend_apply index an
    // empty vector when a picture of the same size arrives.
    prev_buf.clear();
    prev_px = 0;
}

void present_sw_reset_for_tests(void) {
    std::free(sdl_pixel_buf);
    sdl_pixel_buf = nullptr;
    sdl_pixel_buf_capacity = 0;
    // Zero sizes make learn_existing_sizes query the renderer and texture again; neither is
    // destroyed here.
    sdl_texture_width = sdl_texture_height = 0;
    g_logical_w = 0;
    g_present_slow_count = 0;
    s_sw_scale_nearest = -1;
    s_disabled_frame_presented = s_force_present_after_load = false;
    s_d24_prev_mdec = false;
    s_d24_saw_gap = true;
    s_d24_cutover_blank = 0;
    s_sw_hold_valid = false;
    blend_cfg = -1;
    prev_buf.clear();
    prev_px = 0;
    smooth_60_reset();
    g_smooth_60fps = 0;
}
