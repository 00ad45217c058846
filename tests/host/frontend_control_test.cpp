// The front-end control setters: what each accepts and refuses, the line it
// logs on the right stream, and the host values it leaves behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "host/frame_cadence.h"
#include "host/frontend_control.h"
#include "host/host_keymap.h"
#include "host/host_settings.h"
#include "host/input/gamepad_mapping.h"
#include "host/input/pad_pipeline.h"
#include "host/pad_rumble.h"
#include "host/present_sw.h"
#include "host/window_modes.h"
#include "state/psx_rewind.h"
#include "state/savestate.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// What one setter call returned and what it wrote to each stream, kept apart so a message on the
// wrong stream is caught.
struct Logged {
    int result;
    std::string out, err;
};
// Captures both streams around the call. gtest permits one capture per stream at a time, so f must
// not start its own. Taking std::function allows lambdas that capture the current table row.
Logged run(const std::function<int()>& f) {
    CaptureStdout();
    CaptureStderr();
    Logged l;
    l.result = f();
    l.out = GetCapturedStdout();
    l.err = GetCapturedStderr();
    return l;
}

// The setters write to process-wide globals, so the fixture resets the modules and restores the
// video settings around each test. Without this, the result of a test would depend on which ones
// ran before it.
class FrontendControl : public ::testing::Test {
protected:
    void SetUp() override {
        frontend_control_reset_for_tests();
        window_modes_reset_for_tests();
        frame_cadence_reset_for_tests();
        num_ = g_video_aspect_num, den_ = g_video_aspect_den, vsync_ = g_video_vsync;
        renderer_ = g_video_renderer, interp_ = g_frame_interpolation,
        interp_fps_ = g_frame_interpolation_fps;
        // The adaptive-aspect messages quote the current aspect as "initial 4:3", and the vsync
        // checks need to see it change from 1, so both start from fixed values.
        g_video_aspect_num = 4, g_video_aspect_den = 3;
        g_video_vsync = 1;
    }
    void TearDown() override {
        frontend_control_reset_for_tests();
        window_modes_reset_for_tests();
        frame_cadence_reset_for_tests();
        g_video_aspect_num = num_, g_video_aspect_den = den_, g_video_vsync = vsync_;
        g_video_renderer = renderer_, g_frame_interpolation = interp_,
        g_frame_interpolation_fps = interp_fps_;
        // From here on, values set by single tests go back to their neutral state. Only entry 0 of
        // the controller arrays is reset, because the tests make successful changes for player 0
        // alone.
        g_direct_shortcut_allowed = 0;
        g_mod_rumble = ModRumbleRequest{};
        g_mod_controller_mode_override[0] = -1;
        g_mod_controller_policy[0] = ModControllerPolicy{};
        g_smooth_60fps = 0;
        // The block flags belong to the rewind and savestate modules; left set, they would carry
        // over into later tests in the same process.
        psx_rewind_set_title_blocked(0);
        savestate_set_title_blocked(0);
    }
    int32_t num_ = 4, den_ = 3, vsync_ = 1, renderer_ = 0, interp_ = 0, interp_fps_ = 0;
};

// Both numbers must be 1 to 99 and the ratio at least 4:3. So 99:1 passes, 100:9 fails on size
// although it is wide enough, and 5:4 fails because 1.25 is less than 1.33.
TEST_F(FrontendControl, fixed_display_aspect_accepts_4_3_and_wider_within_99) {
    struct Case {
        uint32_t num, den;
        bool ok;
    } cases[] = {{4, 3, true},  {16, 9, true}, {99, 1, true},   {1, 1, false}, {100, 9, false},
                 {0, 3, false}, {4, 0, false}, {4, 100, false}, {5, 4, false}};
    for (const Case& c : cases) {
        g_video_aspect_num = 4, g_video_aspect_den = 3;
        // Starts out true so that both outcomes can be seen: an accepted fixed aspect turns the
        // adaptive view off, and a refused one leaves it on.
        g_ws_adaptive_view = true;
        const Logged l = run([&] { return psx_mod_set_fixed_display_aspect(c.num, c.den); });
        const std::string shown = std::to_string(c.num) + ":" + std::to_string(c.den);
        EXPECT_EQ(l.result, c.ok ? 1 : 0) << shown;
        if (c.ok) {
            EXPECT_EQ(l.out, "karvo: mod selected fixed display aspect " + shown + "\n");
            EXPECT_EQ(l.err, "");
            EXPECT_EQ(g_video_aspect_num, int32_t(c.num));
            EXPECT_EQ(g_video_aspect_den, int32_t(c.den));
            EXPECT_FALSE(g_ws_adaptive_view);
        } else {
            EXPECT_EQ(l.err, "karvo: mod rejected invalid display aspect " + shown + "\n");
            EXPECT_EQ(l.out, "");
            EXPECT_EQ(g_video_aspect_num, 4);  // unchanged
            EXPECT_TRUE(g_ws_adaptive_view);
        }
    }
}

// A limit of 0:0 means no upper limit and is stored as 0. A real limit such as 21:9 is stored as
// given, and 3:4 is refused because it is narrower than the 4:3 the range starts from.
TEST_F(FrontendControl, adaptive_display_aspect_with_and_without_a_limit) {
    Logged l = run([] { return psx_mod_set_adaptive_display_aspect(0, 0); });
    EXPECT_EQ(l.result, 1);
    EXPECT_EQ(
        l.out,
        "karvo: mod selected adaptive display aspect (initial 4:3, fit to window, no upper aspect limit)\n");
    EXPECT_TRUE(g_ws_adaptive_view);
    EXPECT_EQ(g_ws_adaptive_max_num, 0);
    l = run([] { return psx_mod_set_adaptive_display_aspect(21, 9); });
    EXPECT_EQ(l.result, 1);
    EXPECT_EQ(l.out, "karvo: mod selected adaptive display aspect (initial 4:3, range 4:3 through 21:9)\n");
    EXPECT_EQ(g_ws_adaptive_max_num, 21);
    EXPECT_EQ(g_ws_adaptive_max_den, 9);
    l = run([] { return psx_mod_set_adaptive_display_aspect(3, 4); });
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.err, "karvo: mod rejected invalid adaptive display aspect 3:4\n");
    // The refused call must leave the earlier 21:9 limit in place.
    EXPECT_EQ(g_ws_adaptive_max_num, 21);
}

// A refused rate keeps the default period of 1000 / 59.94 ms. An accepted one sets the host and
// guest periods alike, with 0 meaning uncapped and giving a period of 0. Vsync stays on at 60 but
// is switched off at 120 and when uncapped.
TEST_F(FrontendControl, native_vblank_rate_sets_the_period_and_vsync) {
    struct Case {
        uint32_t rate;
        int ok;
        double period;
        int vsync;
        const char* line;
    } cases[] = {
        {59, 0, 1000.0 / 59.94, 1, "karvo: mod rejected invalid native VBlank rate 59 FPS\n"},
        {1001, 0, 1000.0 / 59.94, 1, "karvo: mod rejected invalid native VBlank rate 1001 FPS\n"},
        {60, 1, 1000.0 / 60, 1,
         "karvo: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n"},
        {120, 1, 1000.0 / 120, 0,
         "karvo: mod selected native guest VBlank pacing at 120 FPS (8.3333 ms/frame)\n"},
        {0, 1, 0.0, 0, "karvo: mod selected uncapped native guest VBlank pacing\n"},
    };
    for (const Case& c : cases) {
        frame_cadence_reset_for_tests();
        g_video_vsync = 1;
        const Logged l = run([&] { return psx_mod_set_native_vblank_rate(c.rate); });
        EXPECT_EQ(l.result, c.ok) << c.rate;
        // Accepted calls report on stdout and refused ones on stderr, so the row's result picks
        // the stream to compare.
        EXPECT_EQ(c.ok ? l.out : l.err, c.line);
        EXPECT_DOUBLE_EQ(g_frame_period_ms, c.period) << c.rate;
        EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, c.period) << c.rate;
        EXPECT_EQ(g_video_vsync, c.vsync) << c.rate;
        // This records that a mod has chosen a rate, not the rate itself: it is also expected to
        // be set after the uncapped choice of 0.
        EXPECT_EQ(g_mod_native_vblank_rate, c.ok == 1) << c.rate;
    }
}

// Disc speed takes a divisor up to 1024 or an instant budget up to 256, and refuses 0 for both.
// Load acceleration takes a multiplier up to 1024 and up to 60 release frames, and there 0,0 is
// valid.
TEST_F(FrontendControl, disc_speed_and_load_acceleration_limits) {
    struct Case {
        uint32_t a, b;
        int ok;
    } speed[] = {{0, 0, 0}, {0, 257, 0}, {1025, 0, 0}, {0, 32, 1}, {4, 9, 1}, {1024, 0, 1}, {0, 256, 1}};
    for (const Case& c : speed) {
        const Logged l = run([&] { return psx_mod_set_disc_speed(c.a, c.b); });
        EXPECT_EQ(l.result, c.ok) << c.a << "," << c.b;
        if (!c.ok) {
            EXPECT_EQ(l.err, "karvo: mod rejected disc speed (divisor " + std::to_string(c.a) +
                                 ", instant budget " + std::to_string(c.b) + ")\n");
        } else {
            EXPECT_EQ(g_mod_disc_speed_divisor, int32_t(c.a));
            // A non-zero divisor wins over the budget: for 4,9 the instant rate becomes -1 and the
            // 9 is dropped.
            EXPECT_EQ(g_mod_disc_instant_rate, c.a ? -1 : int32_t(c.b));
        }
    }
    Case accel[] = {{4, 0, 1}, {1024, 60, 1}, {1025, 0, 0}, {4, 61, 0}, {0, 0, 1}};
    for (const Case& c : accel) {
        // 7 is not a multiplier in any row, so finding it afterwards shows that a refused call
        // stored nothing.
        g_mod_load_wall_multiplier = 7;
        const Logged l = run([&] { return psx_mod_set_load_acceleration(c.a, c.b); });
        EXPECT_EQ(l.result, c.ok) << c.a << "," << c.b;
        EXPECT_EQ(g_mod_load_wall_multiplier, c.ok ? int32_t(c.a) : 7);
        if (!c.ok) {
            EXPECT_EQ(l.err, "karvo: mod rejected load acceleration (multiplier " + std::to_string(c.a) +
                                 ", release frames " + std::to_string(c.b) + ")\n");
        }
    }
}

// The first argument is a zero-based player index, so 1 is the second player and is refused
// without a message. For player 0 the small motor is reduced to on or off (5 becomes 1) and the
// large one is capped at 255 (999 becomes 255).
TEST_F(FrontendControl, host_rumble_only_for_player_one_and_silent_otherwise) {
    g_rumble_vblank = 77;
    Logged l = run([] { return psx_mod_set_host_rumble(1, 1, 255); });
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.out + l.err, "");
    EXPECT_EQ(g_mod_rumble.active, 0);
    l = run([] { return psx_mod_set_host_rumble(0, 5, 999); });
    EXPECT_EQ(l.result, 1);
    EXPECT_EQ(g_mod_rumble.small, 1);
    EXPECT_EQ(g_mod_rumble.large, 255);
    EXPECT_EQ(g_mod_rumble.active, 1);
    // The request is stamped with the vblank count at the time of the call, set to 77 above.
    EXPECT_EQ(g_mod_rumble.at_vblank, 77u);
}

TEST_F(FrontendControl, scanlines_keep_a_strength_outside_zero_to_one) {
    psx_video_set_scanlines(0, 0.25f);
    EXPECT_EQ(psx_video_set_scanlines(1, 1.5f), 1);
    float s = -1;
    EXPECT_EQ(psx_video_get_scanlines(&s), 1);
    EXPECT_FLOAT_EQ(s, 0.25f);
    EXPECT_EQ(psx_video_set_scanlines(0, 1.0f), 0);
    // The strength pointer is optional; the on/off state is returned without it.
    EXPECT_EQ(psx_video_get_scanlines(nullptr), 0);
    psx_video_get_scanlines(&s);
    EXPECT_FLOAT_EQ(s, 1.0f);
}

// The rows run in order on shared state, and the checks after the loop look at what the whole
// sequence left behind. Each row also requires the other stream to be empty.
TEST_F(FrontendControl, interpolation_blend_source_and_auto_skip_logs) {
    struct Case {
        std::function<int()> call;
        int ok;
        const char* line;
    } cases[] = {
        {[] { return psx_mod_set_frame_interpolation_blend(0); }, 1,
         "karvo: frame-interpolation blend = linear crossfade\n"},
        {[] { return psx_mod_set_frame_interpolation_blend(2); }, 1,
         "karvo: frame-interpolation blend = hold (render passes supply in-between frames)\n"},
        {[] { return psx_mod_set_frame_interpolation_blend(3); }, 0,
         "karvo: mod rejected invalid frame-interpolation blend 3\n"},
        {[] { return psx_mod_set_frame_interpolation_source(1); }, 1,
         "karvo: frame-interpolation source = guest frame flips\n"},
        {[] { return psx_mod_set_frame_interpolation_source(2); }, 0,
         "karvo: mod rejected invalid frame-interpolation source 2\n"},
        {[] { return psx_mod_set_auto_skip_fmv(1); }, 1, "karvo: mod enabled automatic FMV skipping\n"},
        {[] { return psx_mod_set_auto_skip_fmv(0); }, 1, "karvo: mod disabled automatic FMV skipping\n"},
        {[] { return psx_mod_set_auto_skip_fmv(-1); }, 0,
         "karvo: mod rejected invalid auto-skip-FMV value -1\n"},
        {[] { return psx_mod_set_frame_interpolation(59); }, 0,
         "karvo: mod rejected invalid interpolated frame rate 59 FPS\n"},
        {[] { return psx_mod_set_frame_interpolation(120); }, 1,
         "karvo: mod selected presentation-only temporal blending at 120 presents/s; guest timing remains "
         "stock (no "
         "motion vectors)\n"},
        {[] { return psx_mod_set_bezel_artwork(""); }, 0, "karvo: mod rejected empty bezel artwork path\n"},
        {[] { return psx_mod_set_bezel_artwork("art/bezel.png"); }, 1,
         "karvo: mod selected bezel artwork art/bezel.png\n"},
        {[] { return psx_mod_set_controller_mode_override(0, 3); }, 0,
         "karvo: mod rejected controller-mode override (player 0, mode 3)\n"},
        {[] { return psx_mod_set_controller_presentation_policy(0, nullptr, 1, 0); }, 0,
         "karvo: mod rejected controller-presentation policy (player 0, initial mode 1)\n"},
    };
    for (const Case& c : cases) {
        const Logged l = run(c.call);
        EXPECT_EQ(l.result, c.ok) << c.line;
        EXPECT_EQ(c.ok ? l.out : l.err, c.line);
        EXPECT_EQ(c.ok ? l.err : l.out, "");
    }
    // The accepted 120 stands after the refused 59. Choosing a rate also sets the renderer to 1
    // and turns off the vsync that SetUp had turned on.
    EXPECT_EQ(g_frame_interpolation, 1);
    EXPECT_EQ(g_frame_interpolation_fps, 120);
    EXPECT_EQ(g_video_renderer, 1);
    EXPECT_EQ(g_video_vsync, 0);
    // The empty path was refused first, and the later valid one is stored as given.
    EXPECT_EQ(g_bezel_path, "art/bezel.png");
}

TEST_F(FrontendControl, small_switches) {
    // Any non-zero value counts as on and is stored as 1.
    EXPECT_EQ(psx_smooth_60fps_set(5), 1);
    EXPECT_EQ(g_smooth_60fps, 1);
    EXPECT_EQ(psx_mod_allow_direct_shortcut(4), 0);
    EXPECT_EQ(psx_mod_allow_direct_shortcut(-1), 0);
    EXPECT_EQ(psx_mod_allow_direct_shortcut(2), 1);
    EXPECT_EQ(psx_mod_allow_direct_shortcut(0), 1);
    // The accepted shortcuts 2 and 0 each set their own bit: (1 << 2) | (1 << 0) = 5. The refused
    // 4 and -1 add nothing.
    EXPECT_EQ(g_direct_shortcut_allowed, 0x5u);
    EXPECT_EQ(psx_mod_set_widescreen_hud_size(2), 0);
    EXPECT_EQ(psx_mod_set_widescreen_hud_size(1), 1);
    psx_mod_set_texture_filter(3);
    // 3 is not stored as a filter; the setting reads -1 afterwards.
    EXPECT_EQ(g_mod_texfilter, -1);
    EXPECT_EQ(psx_mod_set_rewind_blocked(1), 1);
    EXPECT_EQ(psx_rewind_title_blocked(), 1);
    EXPECT_EQ(psx_mod_set_savestate_blocked(1), 1);
    EXPECT_EQ(savestate_title_blocked(), 1);
    EXPECT_EQ(psx_mod_set_controller_mode_override(0, 2), 1);
    EXPECT_EQ(g_mod_controller_mode_override[0], 2);
    // A lambda without captures converts to a plain function pointer, so nothing has to be kept
    // alive after the policy is registered.
    auto policy = [](const DAZOreControllerQuery*) -> uint32_t { return 1; };
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, policy, 2, 7), 1);
    EXPECT_EQ(g_mod_controller_policy[0].initial_mode, 2u);
    // The last argument works as a flag, so 7 is stored as 1.
    EXPECT_EQ(g_mod_controller_policy[0].config_capable, 1u);
    psx_ws_set_native_wide(1);
    EXPECT_EQ(psx_ws_get_native_wide(), 1);
    // The wide request is remembered and reads back as 1, while the projection mode stays at -1.
    EXPECT_EQ(g_ws_projection_mode, -1);  // not engaged outside the game
    char buf[64];
    // Without the debug tools the call returns 0 and explains why in the caller's buffer.
    EXPECT_EQ(psx_debug_toggle_key("x", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "unavailable (debug tools not built)");
    char tiny[4] = "abc";
    // The message is never cut to fit: with four bytes it is left out completely, so a caller must
    // fill the buffer beforehand if it wants to print it.
    psx_debug_toggle_key("x", tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "abc");                      // no room: untouched
    EXPECT_EQ(psx_debug_window_size(640, 480), 0);  // no window
}

TEST_F(FrontendControl, pad_sticks_are_centred_when_refused_and_fmv_config_reads_out) {
    // None of the starting values is 0x80, so the loop below proves that a refused read still
    // writes all four axes. A caller that ignores the result then sees sticks at rest.
    uint8_t out[4] = {1, 2, 3, 4};
    EXPECT_EQ(psx_mod_read_local_pad_sticks(1, out), 0);
    for (uint8_t b : out) EXPECT_EQ(b, 0x80);
    // A null buffer is refused even for player 0, and nothing is written.
    EXPECT_EQ(psx_mod_read_local_pad_sticks(0, nullptr), 0);
    int32_t skip = -1, hold = -1;
    uint32_t table = 1, movie = 1;
    const char* path = nullptr;
    // The fixture does not cover this pointer, so the test saves it here and restores it at the
    // end.
    const char* saved = g_active_config_path;
    g_active_config_path = nullptr;
    debug_get_fmv_config(&skip, &table, &movie, &hold, &path);
    // A missing config path is reported as the text "(null)" and not as a null pointer, so the
    // result can be printed directly.
    EXPECT_STREQ(path, "(null)");
    EXPECT_EQ(skip, g_auto_skip_fmv);
    debug_get_fmv_config(nullptr, nullptr, nullptr, nullptr, nullptr);  // every pointer may be null
    g_active_config_path = saved;
}

}  // namespace
