// Presenting from a native-wide surface on OpenGL, in scene children on a
// private Xvfb: a widescreen frame sent through GP0 and shown by the host's
// present in a 16:9 window fills it with the whole wide surface (margins
// included), what the software renderer's wide picture of the same stream
// shows; wide-fast presents copy the centre first; presented rows are kept
// for scale steps and a surface kept at a larger allocation shows its
// corner; unchanged rows skip while any change in them presents again; the
// render thread records the present; a present that cannot be made answers
// 0 without drawing, and the host then shows the canonical picture of the
// frame, marked as a fallback.
#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "host/bringup.h"
#include "host/host_settings.h"
#include "host/present_diag.h"
#include "host/present_sw.h"
#include "host/window_modes.h"
#include "platform/sdl/psx_sdl.h"
#include "render/gl/gl_native_wide.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/gl_rt_control.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/ws.h"
#include "support/e2e_harness.h"
#include "support/gl_failing_storage.h"
#include "support/gp0_stream.h"
#include "support/test_paths.h"

namespace karvo_gl {
namespace {

constexpr int kWinW = 640, kWinH = 360;  // 16:9 inside the fixture's 640 x 480 screen

// A red backdrop over the 320 x 240 display, a green block in the left
// revealed columns, a blue one in the right, a yellow bar near the top of
// the centre (the picture's way up).
void wide_frame() {
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x06000000u | 0x200u | 0xC00u << 12);
    gpu_write_gp1(0x07000000u | 16u | 256u << 10);
    gpu_write_gp1(0x08000000u | 1u);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_nw_phase_backdrop(0);
    g_ws_bd_phase_mode = 1;  // backdrop classes as the software renderer takes them
    gpu_ws_configure(16, 9, 0, 0, 2);
    gp0::Stream()
        .draw_area_top_left(0, 0)
        .draw_area_bottom_right(319, 239)
        .draw_offset(0, 0)
        .flat_quad(0x0000FF, {0, 0}, {320, 0}, {0, 240}, {320, 240})
        .flat_quad(0x00FF00, {-40, 100}, {-20, 100}, {-40, 140}, {-20, 140})
        .flat_quad(0xFF0000, {340, 100}, {360, 100}, {340, 140}, {360, 140})
        .flat_rect(0x00E0E0, {100, 8}, 120, 14)
        .send();
}

void put_i32(std::vector<uint8_t>& out, int32_t v) {
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(&v), reinterpret_cast<const uint8_t*>(&v) + 4);
}

struct Reader {
    const std::vector<uint8_t>& b;
    size_t at = 0;
    int32_t i32() {
        int32_t v = 0;
        if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
        at += 4;
        return v;
    }
};

// Shows the scene's hidden window at 16:9 and waits for its drawable.
bool show_wide_window(std::string* why) {
    SDL_Window* win = SDL_GL_GetCurrentWindow();
    if (!win) {
        *why = "the scene has no current window";
        return false;
    }
    SDL_ShowWindow(win);
    SDL_SetWindowSize(win, kWinW, kWinH);
    psdl::SyncWindow(win);
    for (int i = 0; i < 200; ++i) {
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(win, &w, &h);
        if (w == kWinW && h == kWinH) {
            gl_renderer_present_blank();  // the driver takes the new size at a swap
            return true;
        }
        SDL_PumpEvents();
        SDL_Delay(5);
    }
    *why = "the window did not reach 640 x 360";
    return false;
}

// The host's view of an OpenGL window presenting from the surfaces.
void host_as_opengl() {
    present_sw_reset_for_tests();
    present_diag_reset_for_tests();
    g_gl_active = 1;
    g_gl_fbo_present = 1;
    g_video_aa = 0;  // nearest: columns stay sharp
    g_ws_engaged = true;
    gl_renderer_set_display_aspect(16, 9);
    gl_renderer_invalidate_present();
}

// One host present and what it left: the host's ring entry, the renderer's
// last present record and, when a folder is given, the window's picture.
struct Shown {
    int ok = 0, ring_kind = -1, fallback = -1, source_width = -1;
    int rec_kind = -1, rec_sw = -1, rec_dx = -1, rec_dw = -1, rec_dh = -1;
    int wide_w = 0;
    int fast = -1;  // the wide-fast test at the present
    karvo_e2e::Frame shot;
    std::string why;
};

void put_shown(std::vector<uint8_t>& out, const std::filesystem::path& folder,
               const std::function<int()>& present = host_present_frame) {
    std::string why;
    int ok = show_wide_window(&why) ? 1 : 0;
    host_as_opengl();
    if (ok) {
        present_shot_set_folder_for_tests(folder);
        if (present_shot_request("wide.png") != 1) {
            ok = 0;
            why = present_shot_refusal();
        }
    }
    const uint64_t records = gl_renderer_pres_total();
    if (ok && present() != 1) ok = 0, why = "the present failed";
    GlPresentRecord r{};
    r.kind = 255;
    if (gl_renderer_pres_total() > records) gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r);
    PresentRingEntry e{};
    present_ring_get(present_ring_total() - 1, &e);
    put_i32(out, ok);
    put_i32(out, e.kind);
    put_i32(out, e.fallback);
    put_i32(out, e.source_width);
    put_i32(out, r.kind);
    put_i32(out, r.sw);
    put_i32(out, r.dx);
    put_i32(out, r.dw);
    put_i32(out, r.dh);
    put_i32(out, glr::g_wide_w);
    put_i32(out, glr::wide_fast_test());
    put_i32(out, int32_t(why.size()));
    out.insert(out.end(), why.begin(), why.end());
}

Shown take_shown(const std::vector<uint8_t>& b, const std::filesystem::path& folder) {
    Shown s;
    Reader r{b};
    s.ok = r.i32();
    s.ring_kind = r.i32();
    s.fallback = r.i32();
    s.source_width = r.i32();
    s.rec_kind = r.i32();
    s.rec_sw = r.i32();
    s.rec_dx = r.i32();
    s.rec_dw = r.i32();
    s.rec_dh = r.i32();
    s.wide_w = r.i32();
    s.fast = r.i32();
    const int n = r.i32();
    if (n > 0 && r.at + size_t(n) <= b.size())
        s.why.assign(b.begin() + long(r.at), b.begin() + long(r.at) + n);
    if (s.ok && !karvo_e2e::read_png(folder / "wide.png", s.shot))
        s.ok = 0, s.why = "no screenshot was written";
    return s;
}

// The software renderer's wide surface of key 0, rows [0, 240).
struct WidePic {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF; }
};

void put_sw_wide(std::vector<uint8_t>& out) {
    std::vector<uint32_t> full(size_t(2048) * 512);
    int w = 0, h = 0;
    if (gr_wide_dump_full(full.data(), int(full.size()), &w, &h, 0) <= 0 || h < 240) w = 0;
    put_i32(out, w);
    if (w > 0)
        out.insert(out.end(), reinterpret_cast<const uint8_t*>(full.data()),
                   reinterpret_cast<const uint8_t*>(full.data()) + size_t(w) * 240 * 4);
}

WidePic take_sw_wide(const std::vector<uint8_t>& b) {
    WidePic p;
    Reader r{b};
    const int w = r.i32();
    if (w <= 0 || b.size() < 4 + size_t(w) * 240 * 4) return p;
    p.w = w;
    p.h = 240;
    p.px.resize(size_t(w) * 240);
    std::memcpy(p.px.data(), b.data() + 4, p.px.size() * 4);
    return p;
}

uint32_t rgb(const karvo_e2e::Frame& f, int x, int y) {
    const uint8_t* p = &f.rgb[(size_t(y) * f.width + size_t(x)) * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

bool near5(uint32_t a, uint32_t b) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(int((a >> (8 * c + 3)) & 31) - int((b >> (8 * c + 3)) & 31)) > 1) return false;
    return true;
}

// Window pixels whose colour is not within one 5-bit step of any software
// wide pixel around the place they show (a neighbouring column or row may
// win the rounding of a stretched edge).
struct PictureDiff {
    int pixels = 0;
    std::string first;
};
PictureDiff picture_diff(const karvo_e2e::Frame& shot, const WidePic& sw) {
    PictureDiff d;
    for (int y = 0; y < int(shot.height); ++y)
        for (int x = 0; x < int(shot.width); ++x) {
            const int cx = x * sw.w / int(shot.width), cy = y * sw.h / int(shot.height);
            const uint32_t got = rgb(shot, x, y);
            bool found = false;
            for (int j = std::max(cy - 1, 0); j <= std::min(cy + 1, sw.h - 1) && !found; ++j)
                for (int i = std::max(cx - 1, 0); i <= std::min(cx + 1, sw.w - 1) && !found; ++i)
                    found = near5(got, sw.at(i, j));
            if (found) continue;
            if (d.pixels++ == 0) {
                std::ostringstream os;
                os << "window (" << x << ", " << y << ") shows 0x" << std::hex << got
                   << ", the software picture 0x" << sw.at(cx, cy);
                d.first = os.str();
            }
        }
    return d;
}

class GlWidePresent : public GlFixture {};

TEST_F(GlWidePresent, a_native_wide_frame_fills_a_16_9_window_like_the_software_picture) {
    SceneRun srun;
    srun.probe = put_sw_wide;
    const SceneResult want = sw(wide_frame, srun);
    ASSERT_TRUE(want.ok);
    const WidePic pic = take_sw_wide(want.probe);
    ASSERT_GT(pic.w, 320) << "the software renderer made no wide surface";
    const int off = (pic.w - 320) / 2;
    // The reference itself shows the blocks in its margins.
    ASSERT_EQ(pic.at(off - 30, 120) & 0xF8F8F8, 0x00F800u);
    ASSERT_EQ(pic.at(off + 350, 120) & 0xF8F8F8, 0x0000F8u);
    // In native-wide mode the front end keeps a view set, so the centre is
    // drawn into the surface as well (the wide-fast copy is the next test's).
    karvo_test::TempDir shots;
    const std::filesystem::path folder = shots.path();
    SceneRun run;
    run.probe = [folder](std::vector<uint8_t>& out) { put_shown(out, folder); };
    const SceneResult got = gl(wide_frame, 1, run);
    ASSERT_TRUE(got.ok);
    const Shown s = take_shown(got.probe, folder);
    ASSERT_EQ(s.ok, 1) << s.why;
    EXPECT_EQ(s.wide_w, pic.w);
    EXPECT_EQ(s.ring_kind, PRESENT_KIND_WIDE);
    EXPECT_EQ(s.fallback, 0);
    EXPECT_EQ(s.source_width, pic.w);
    EXPECT_EQ(s.rec_kind, 1) << "not presented from the wide surface";
    EXPECT_EQ(s.rec_sw, pic.w);
    EXPECT_EQ(s.rec_dx, 0) << "pillarboxed";
    EXPECT_EQ(s.rec_dw, kWinW);
    EXPECT_EQ(s.rec_dh, kWinH);
    ASSERT_EQ(s.shot.width, uint32_t(kWinW));
    ASSERT_EQ(s.shot.height, uint32_t(kWinH));
    const PictureDiff d = picture_diff(s.shot, pic);
    EXPECT_EQ(d.pixels, 0) << "first at " << d.first;
    // Wide column c shows at window x = c * 640 / w.
    auto win_x = [&](int display_x) { return (display_x + off) * kWinW / pic.w + 1; };
    EXPECT_EQ(rgb(s.shot, win_x(-30), 180) & 0xF8F8F8, 0x00F800u) << "left margin";
    EXPECT_EQ(rgb(s.shot, win_x(350), 180) & 0xF8F8F8, 0x0000F8u) << "right margin";
    EXPECT_EQ(rgb(s.shot, win_x(160), 22) & 0xF8F8F8, 0xE0E000u) << "the way up";
    // No pillarbox: the outermost columns show the backdrop.
    EXPECT_EQ(rgb(s.shot, 0, 60) & 0xF8F8F8, 0xF80000u);
    EXPECT_EQ(rgb(s.shot, kWinW - 1, 60) & 0xF8F8F8, 0xF80000u);
}

// In wide-fast mode the present copies the 4:3 centre from the
// high-resolution surface first: a fill there after the surface was drawn
// shows; outside the mode the surface shows as it was drawn.
TEST_F(GlWidePresent, wide_fast_presents_refresh_the_centre_from_the_surface) {
    struct Case {
        int fast;
        uint32_t want_centre;
    } const cases[] = {{1, 0x0000F8u}, {0, 0xF80000u}};
    for (const Case& c : cases) {
        karvo_test::TempDir shots;
        const std::filesystem::path folder = shots.path();
        SceneRun run;
        run.probe = [folder, c](std::vector<uint8_t>& out) {
            gr_wide_set_view(0, 0, 0, 0);
            gl_renderer_set_wide_fast(c.fast);
            gr_wide_disable_target();
            gr_fill_rect(96, 96, 32, 32, 0x7C00);  // blue, only in the 4:3 picture
            put_shown(out, folder, [] { return gl_renderer_present_wide_fbo(0, 0, 240, 0); });
        };
        const SceneResult got = gl(wide_frame, 1, run);
        ASSERT_TRUE(got.ok);
        const Shown s = take_shown(got.probe, folder);
        ASSERT_EQ(s.ok, 1) << s.why;
        EXPECT_EQ(s.fast, c.fast) << "the wide-fast test at the present";
        ASSERT_EQ(s.rec_kind, 1);
        const int off = (s.wide_w - 320) / 2;
        auto at = [&](int display_x, int display_y) {
            return rgb(s.shot, (display_x + off) * kWinW / s.wide_w + 1, display_y * kWinH / 240 + 1) &
                   0xF8F8F8;
        };
        EXPECT_EQ(at(112, 112), c.want_centre) << "fast " << c.fast;
        EXPECT_EQ(at(-30, 120), 0x00F800u) << "fast " << c.fast << ": the margin stays";
        EXPECT_EQ(at(160, 200), 0xF80000u) << "fast " << c.fast;
    }
}

// While dynamic resolution is on, each present widens the rows the surface
// has shown (what a scale step carries over); without it they stay empty.
TEST_F(GlWidePresent, presents_widen_the_surface_rows_a_scale_step_carries) {
    SceneRun run;
    run.probe = [](std::vector<uint8_t>& out) {
        std::ostringstream os;
        gl_renderer_set_display_aspect(16, 9);
        struct Case {
            int y, rows, want_y0, want_y1;
        } const cases[] = {
            {0, 120, 0, 120}, {8, 100, 0, 120}, {300, 100, 0, 400}, {-20, 30, 0, 400}, {500, 40, 0, 512},
        };
        const glr::WideSlots& ws = glr::wide_slots();
        int slot = -1;
        for (int i = 0; i < 4; ++i)
            if (ws.fbo[i] && ws.base[i] == 0) slot = i;
        if (slot < 0) {
            os << "no surface for key 0\n";
        } else {
            gl_renderer_present_wide_fbo(0, 0, 240, 0);
            if (ws.dyn_y0[slot] != 0 || ws.dyn_y1[slot] != 0)
                os << "rows were kept without dynamic resolution\n";
            if (gl_renderer_set_dynamic_resolution(1) != 2) os << "no ceiling 2\n";
            for (const Case& c : cases) {
                gl_renderer_present_wide_fbo(0, c.y, c.rows, 0);
                if (ws.dyn_y0[slot] != c.want_y0 || ws.dyn_y1[slot] != c.want_y1)
                    os << "rows " << c.y << " + " << c.rows << ": [" << ws.dyn_y0[slot] << ", "
                       << ws.dyn_y1[slot] << "), want [" << c.want_y0 << ", " << c.want_y1 << ")\n";
            }
        }
        const std::string s = os.str();
        out.insert(out.end(), s.begin(), s.end());
    };
    const SceneResult got = gl(wide_frame, 2, run);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(std::string(got.probe.begin(), got.probe.end()), "");
}

// A surface that kept its 2x allocation through a step down to 1x (banded in
// place) holds the 1x picture in its corner: the present shows that corner,
// the same picture as the software renderer's.
TEST_F(GlWidePresent, a_surface_kept_at_a_larger_allocation_presents_its_corner) {
    SceneRun srun;
    srun.probe = put_sw_wide;
    const SceneResult want = sw(wide_frame, srun);
    ASSERT_TRUE(want.ok);
    const WidePic pic = take_sw_wide(want.probe);
    ASSERT_GT(pic.w, 320);
    karvo_test::TempDir shots;
    const std::filesystem::path folder = shots.path();
    SceneRun run;
    run.probe = [folder](std::vector<uint8_t>& out) {
        std::string why;
        SDL_Window* win = SDL_GL_GetCurrentWindow();
        gl_renderer_shutdown();
        glr::set_proc_loader(FailingStorage::loader);
        gl_renderer_set_dynamic_resolution(1);
        if (!win || gl_renderer_init_context(win) != 1) why += "no context through the failing loader; ";
        wide_frame();
        gl_renderer_present_wide_fbo(0, 0, 240, 0);  // the rows the step carries
        FailingStorage::fail_width = 426;            // no 1x surface can be had
        if (gl_renderer_step_internal_scale_now(1) != 1) why += "the step to 1x failed; ";
        int as = 0;
        for (int i = 0; i < 4; ++i)
            if (glr::wide_slots().fbo[i] && glr::wide_slots().base[i] == 0) as = glr::wide_slots().as[i];
        if (as != 2) why += "the surface was not kept at 2x (" + std::to_string(as) + "); ";
        put_i32(out, int32_t(why.size()));
        out.insert(out.end(), why.begin(), why.end());
        put_shown(out, folder, [] { return gl_renderer_present_wide_fbo(0, 0, 240, 0); });
        FailingStorage::fail_width = 0;
        glr::set_proc_loader(nullptr);
    };
    const SceneResult got = gl([] {}, 2, run);
    ASSERT_TRUE(got.ok);
    Reader r{got.probe};
    const int n = r.i32();
    ASSERT_LE(4 + size_t(n), got.probe.size());
    EXPECT_EQ(std::string(got.probe.begin() + 4, got.probe.begin() + 4 + n), "");
    const Shown s = take_shown(std::vector<uint8_t>(got.probe.begin() + 4 + n, got.probe.end()), folder);
    ASSERT_EQ(s.ok, 1) << s.why;
    ASSERT_EQ(s.rec_kind, 1);
    const PictureDiff d = picture_diff(s.shot, pic);
    EXPECT_EQ(d.pixels, 0) << "first at " << d.first;
    const int off = (pic.w - 320) / 2;
    EXPECT_EQ(rgb(s.shot, (off - 30) * kWinW / pic.w + 1, 180) & 0xF8F8F8, 0x00F800u) << "left margin";
    EXPECT_EQ(rgb(s.shot, (off + 350) * kWinW / pic.w + 1, 180) & 0xF8F8F8, 0x0000F8u) << "right margin";
}

TEST_F(GlWidePresent, a_wide_present_the_surfaces_cannot_make_falls_back_to_the_canonical_picture) {
    karvo_test::TempDir shots;
    const std::filesystem::path folder = shots.path();
    SceneRun run;
    run.probe = [folder](std::vector<uint8_t>& out) {
        gr_wide_configure(0, 0);  // the surfaces are gone, the frame is still wide
        put_shown(out, folder);
    };
    const SceneResult got = gl(wide_frame, 1, run);
    ASSERT_TRUE(got.ok);
    const Shown s = take_shown(got.probe, folder);
    ASSERT_EQ(s.ok, 1) << s.why;
    EXPECT_EQ(s.ring_kind, PRESENT_KIND_CANONICAL);
    EXPECT_EQ(s.fallback, 1);
    EXPECT_EQ(s.source_width, 320);
    EXPECT_EQ(s.rec_kind, 2) << "the canonical picture goes through the CPU present";
    EXPECT_EQ(s.rec_sw, 320);
    // The display area stretched over the window, not a black one.
    EXPECT_EQ(rgb(s.shot, 4, 60) & 0xF8F8F8, 0xF80000u);
    EXPECT_EQ(rgb(s.shot, kWinW - 4, 60) & 0xF8F8F8, 0xF80000u);
}

// Presents that cannot be made answer 0 and leave the window alone.
TEST_F(GlWidePresent, a_present_without_a_surface_or_rows_answers_0_and_draws_nothing) {
    SceneRun run;
    run.probe = [](std::vector<uint8_t>& out) {
        std::ostringstream os;
        gl_renderer_set_display_aspect(16, 9);
        gl_renderer_invalidate_present();
        struct Case {
            const char* name;
            int key, y, rows;
        } const cases[] = {
            {"a key without a surface", 320, 0, 240},
            {"no rows", 0, 0, 0},
            {"negative rows", 0, 0, -5},
            {"rows below VRAM", 0, 512, 240},
            {"rows above VRAM", 0, -300, 100},
        };
        for (const Case& c : cases) {
            const uint64_t records = gl_renderer_pres_total();
            uint64_t swaps = 0;
            gl_renderer_present_probe_reset();
            const int r = gl_renderer_present_wide_fbo(c.key, c.y, c.rows, 0);
            gl_renderer_present_probe_take(nullptr, &swaps, nullptr, nullptr);
            if (r != 0) os << c.name << ": answered " << r << "\n";
            if (gl_renderer_pres_total() != records || swaps) os << c.name << ": presented\n";
        }
        if (gl_renderer_present_wide_fbo(0, 0, 240, 0) != 1) os << "the surface of key 0 did not present\n";
        gr_wide_configure(0, 0);
        if (gl_renderer_present_wide_fbo(0, 0, 240, 0) != 0) os << "native-wide off still presents\n";
        const std::string s = os.str();
        out.insert(out.end(), s.begin(), s.end());
    };
    const SceneResult got = gl(wide_frame, 1, run);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(std::string(got.probe.begin(), got.probe.end()), "");
}

// The skip test looks at whole rows: the margins show columns from anywhere
// in the presented rows.
TEST_F(GlWidePresent, unchanged_rows_skip_and_a_change_anywhere_in_them_presents) {
    SceneRun run;
    run.probe = [](std::vector<uint8_t>& out) {
        std::ostringstream os;
        gl_renderer_set_display_aspect(16, 9);
        gl_renderer_invalidate_present();
        gl_renderer_present_probe_reset();  // the child starts with the test program's counts
        uint64_t skipped = 0, swaps = 0;
        int forced = -1;
        for (int i = 0; i < 8; ++i) gl_renderer_present_wide_fbo(0, 0, 240, 0);
        gl_renderer_present_probe_take(&skipped, &swaps, nullptr, &forced);
        if (skipped || swaps != 8 || forced)
            os << "forced presents: " << swaps << " swaps, " << skipped << " skips\n";
        struct Case {
            const char* name;
            int fill_x, fill_y;  // -1: no fill
            uint64_t want_swaps;
        } const cases[] = {
            {"unchanged", -1, -1, 0},
            {"a fill far right in the rows", 900, 40, 1},
            {"a fill below the rows", 900, 300, 0},
            {"a fill in the centre", 100, 200, 1},
        };
        for (const Case& c : cases) {
            if (c.fill_x >= 0) gp0::Stream().fill(0x00FF00, c.fill_x, c.fill_y, 16, 16).send();
            const int r = gl_renderer_present_wide_fbo(0, 0, 240, 0);
            gl_renderer_present_probe_take(&skipped, &swaps, nullptr, nullptr);
            if (r != 1) os << c.name << ": answered " << r << "\n";
            if (swaps != c.want_swaps || skipped != 1 - c.want_swaps)
                os << c.name << ": " << swaps << " swaps, " << skipped << " skips\n";
        }
        // Other rows are another present.
        gl_renderer_present_wide_fbo(0, 0, 200, 0);
        gl_renderer_present_probe_take(&skipped, &swaps, nullptr, nullptr);
        if (swaps != 1) os << "other rows did not present\n";
        const std::string s = os.str();
        out.insert(out.end(), s.begin(), s.end());
    };
    const SceneResult got = gl(wide_frame, 1, run);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(std::string(got.probe.begin(), got.probe.end()), "");
}

// With the render thread on, the present is recorded for a surface the
// thread will have and answers 1; an unknown key answers 0 unrecorded, so
// the host falls back.
TEST_F(GlWidePresent, the_render_thread_presents_a_recorded_wide_frame) {
    SceneRun run;
    run.probe = [](std::vector<uint8_t>& out) {
        std::ostringstream os;
        if (!gl_renderer_render_thread_active()) os << "the render thread was not running\n";
        gl_renderer_set_display_aspect(16, 9);
        const uint64_t records = gl_renderer_pres_total();
        uint64_t recorded0 = 0, recorded1 = 0, recorded2 = 0, stale = 0;
        rth_present_counts(&recorded0, &stale);
        if (gl_renderer_present_wide_fbo(320, 0, 240, 0) != 0) os << "an unknown key was recorded\n";
        rth_present_counts(&recorded1, &stale);
        if (gl_renderer_present_wide_fbo(0, 0, 240, 0) != 1) os << "key 0 was not presented\n";
        rth_present_counts(&recorded2, &stale);
        if (recorded1 != recorded0 || recorded2 != recorded1 + 1)
            os << "recorded presents went " << recorded0 << ", " << recorded1 << ", " << recorded2 << "\n";
        gl_renderer_render_thread_sync("test");
        GlPresentRecord r{};
        if (gl_renderer_pres_total() != records + 1 ||
            !gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r) || r.kind != 1 || r.sw != glr::g_wide_w ||
            r.dw != 640)
            os << "the render thread's present is not the wide one (kind " << int(r.kind) << ", width "
               << r.sw << ")\n";
        const std::string s = os.str();
        out.insert(out.end(), s.begin(), s.end());
    };
    const SceneResult got = gl(
        [] {
            if (!gl_renderer_render_thread_start(1)) return;
            wide_frame();
            gl_renderer_render_thread_frame_boundary();
        },
        1, run);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(std::string(got.probe.begin(), got.probe.end()), "");
}

}  // namespace
}  // namespace karvo_gl
