// Savestate notifications (notices, menu redraw, input guard, host resets)
// and the post-load probe's arming, stall tracking and final line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/audio_pump.h"
#include "host/frame_cadence.h"
#include "host/savestate_menu.h"
#include "host/savestate_notify.h"
#include "platform/env.h"
#include "runtime/core/psx_cycles.h"
#include "state/savestate.h"

namespace {

// Drives the savestate notifications and the post-load probe through replaceable ends: a notice
// sink, present hooks, a sampler and captured stderr. The sink and hooks append to globals that
// the tests then read. A probe test sets the environment switch, clears the cached environment,
// installs a sampler and reports a loaded state, which arms the probe; each later vblank call is
// one probe frame. Much of this state is global and outlives a test, so the fixture resets it
// before and after each one.
struct Notice {
    std::string text;
    int ms;
};
std::vector<Notice> g_notices;
void sink(const char* t, int ms) {
    g_notices.push_back({t, ms});
}

// The hook lambdas capture nothing and append here, so a test can check the order of the calls as
// well as their arguments.
std::vector<std::string> g_hook_calls;

struct SavestateNotify : ::testing::Test {
    void SetUp() override {
        savestate_notify_reset_for_tests();
        // Installed after the reset, so the sink is in place whatever the reset clears.
        savestate_notify_set_notice_sink_for_tests(sink);
        g_notices.clear();
        g_hook_calls.clear();
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    }
    void TearDown() override {
        savestate_notify_reset_for_tests();
        unsetenv("PSX_POST_LOAD_PROBE");
        // Comes after `unsetenv`, so the next lookup cannot return a value cached during this
        // test.
        platform::env_reset_cache_for_tests();
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
        g_plp_cycle_diag = 0;
        g_audio_cycle_resync = 0;
        s_frame_pacer = 0;
    }
};

TEST_F(SavestateNotify, save_and_load_results_show_the_slot_counted_from_one) {
    const struct {
        int is_load;
        uint32_t slot;
        int ok;
        const char* text;
        // A successful save marks the menu and a successful load arms the guard; a failure does
        // neither.
        bool menu_marked, guard_armed;
    } cases[] = {
        {0, 0, 1, "Saved slot 1", true, false},
        {0, 11, 0, "Save failed slot 12", false, false},
        {1, 2, 1, "Loaded slot 3", false, true},
        {1, 5, 0, "Load failed slot 6", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        g_notices.clear();
        // Without this, the guard armed by the successful load would still be set when the failed
        // load after it is checked.
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
        // The counter runs on across cases, so the difference from this reading is checked, not
        // its value.
        const uint32_t marks = psx_savestate_menu_slots_changed_marks();
        psx_frontend_on_savestate_notify(c.is_load, c.slot, c.ok);
        ASSERT_EQ(g_notices.size(), 1u);
        EXPECT_EQ(g_notices[0].text, c.text);
        EXPECT_EQ(g_notices[0].ms, 2000);
        EXPECT_EQ(psx_savestate_menu_slots_changed_marks() - marks, c.menu_marked ? 1u : 0u);
        if (c.guard_armed) {
            // Game input is held back for at least 90 ms and at most 700 ms.
            EXPECT_NE(g_savestate_input_guard_min_until, 0u);
            // The clock reading cancels out: (t + 700) - (t + 90) = 610.
            EXPECT_EQ(g_savestate_input_guard_max_until - g_savestate_input_guard_min_until, 610u);
        } else {
            EXPECT_EQ(g_savestate_input_guard_min_until, 0u);
        }
    }
}

TEST_F(SavestateNotify, refusal_text_is_shown_for_3000_ms_whatever_the_slot) {
    const struct {
        int is_load;
        uint32_t slot;
        const char* msg;
    } cases[] = {
        {0, 0, "Saving is not possible during a render pass."}, {1, 11, "No state in slot 12."}, {1, 99, ""}};
    for (const auto& c : cases) {
        g_notices.clear();
        psx_frontend_on_savestate_refused(c.is_load, c.slot, c.msg);
        ASSERT_EQ(g_notices.size(), 1u);
        EXPECT_EQ(g_notices[0].text, c.msg);
        EXPECT_EQ(g_notices[0].ms, 3000);
    }
}

TEST_F(SavestateNotify, state_load_resets_pacing_audio_and_calls_the_present_hooks) {
    SavestatePresentHooks hooks{};
    hooks.on_state_loaded = [](int d24) { g_hook_calls.push_back("present d24=" + std::to_string(d24)); };
    hooks.dynres_load_disturbance = [](double a) { g_hook_calls.push_back("dynres " + std::to_string(a)); };
    hooks.on_rb_snap_loaded = [](int movie, int prev) {
        g_hook_calls.push_back("rb movie=" + std::to_string(movie) + " prev=" + std::to_string(prev));
    };
    savestate_notify_set_present_hooks(&hooks);
    // Starts nonzero, so the zero checked below must come from the load.
    s_frame_pacer = 12345;
    g_audio_cycle_resync = 0;
    psx_frontend_on_savestate_loaded();
    EXPECT_EQ(s_frame_pacer, 0u);
    EXPECT_EQ(g_audio_cycle_resync, 1);
    ASSERT_EQ(g_hook_calls.size(), 2u);
    // `std::to_string` prints a double with six decimals, so 2.0 reads "2.000000". The indexes
    // also fix the order: dynres first, then present.
    EXPECT_EQ(g_hook_calls[0], "dynres 2.000000");
    EXPECT_EQ(g_hook_calls[1], "present d24=0");
    EXPECT_EQ(post_load_probe_frames_left(), 0);  // probe switch unset

    g_hook_calls.clear();
    g_audio_cycle_resync = 0;
    psx_frontend_on_rb_snap_loaded();
    EXPECT_EQ(g_audio_cycle_resync, 1);
    // One entry means that the two hooks of a full state load stay silent for this kind of load.
    ASSERT_EQ(g_hook_calls.size(), 1u);
    EXPECT_EQ(g_hook_calls[0], "rb movie=0 prev=0");
}

// A scripted sampler: GP0 totals per probe frame, PCs fixed.
std::vector<uint64_t> g_gp0_script;
size_t g_gp0_pos = 0;
// Fields not set here are zero on every call, so a total built from them cannot grow.
void scripted(PostLoadProbeSample* s) {
    *s = {};
    // Each call uses up one entry, and past the end the last one repeats, so {5} is a total that
    // never moves. The script must not be empty, because `back()` needs an element.
    s->gp0_words = g_gp0_pos < g_gp0_script.size() ? g_gp0_script[g_gp0_pos] : g_gp0_script.back();
    ++g_gp0_pos;
    s->irq_pc = 0x80012340;
    s->live_pc = 0x80055550;
    s->host_freq = 1;
}

size_t count_of(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    // Resumes one character after each hit, so overlapping matches count too.
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

TEST_F(SavestateNotify, probe_is_armed_only_when_the_switch_starts_with_1) {
    const struct {
        const char* value;
        int frames;
    } cases[] = {{"1", 300}, {"10", 300}, {"0", 0}, {"yes", 0}, {nullptr, 0}};
    for (const auto& c : cases) {
        // Disarms the probe left by the case before; otherwise the "0" case could still show the
        // 300 frames armed by "10".
        savestate_notify_reset_for_tests();
        if (c.value)
            setenv("PSX_POST_LOAD_PROBE", c.value, 1);
        else
            unsetenv("PSX_POST_LOAD_PROBE");
        platform::env_reset_cache_for_tests();
        g_gp0_script = {0};
        g_gp0_pos = 0;
        post_load_probe_set_sampler_for_tests(scripted);
        testing::internal::CaptureStderr();
        psx_frontend_on_savestate_loaded();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(post_load_probe_frames_left(), c.frames) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(g_plp_cycle_diag, c.frames ? 1u : 0u);
        // Comparing the two truth values checks both ways: the line must appear when armed and be
        // absent when not.
        EXPECT_EQ(err.find("savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; "
                           "live_pc/ci/adv diag on)\n") != std::string::npos,
                  c.frames != 0);
    }
}

TEST_F(SavestateNotify, probe_reports_a_stall_its_pcs_and_the_done_line) {
    setenv("PSX_POST_LOAD_PROBE", "1", 1);
    platform::env_reset_cache_for_tests();
    // Baseline 100; frames 1-2 draw, 3-5 stall, frame 6 draws again, then steady.
    g_gp0_script = {100, 110, 120, 120, 120, 120, 130};
    // Arming reads entry 0 as the baseline and frame k reads entry k, so frame 6 sees 130 against
    // 120 and ends the stall. These 300 entries go on from 140, making 307 in all. The 301 reads
    // needed never reach the repeated last value, which would look like a new stall.
    for (int i = 0; i < 300; ++i) g_gp0_script.push_back(130 + 10 * (i + 1));
    g_gp0_pos = 0;
    post_load_probe_set_sampler_for_tests(scripted);
    testing::internal::CaptureStderr();
    psx_frontend_on_savestate_loaded();
    // Ten calls more than the probe has frames: the surplus must write nothing, or the counts of
    // frame lines and DONE below would be off.
    for (int i = 0; i < 310; ++i) post_load_probe_on_vblank(1, 7);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(post_load_probe_frames_left(), 0);
    EXPECT_NE(err.find("post_load_probe STALL_END at #6 after 3 vblanks (irq_pc=0x80012340 "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("post_load_probe stall_pcs (end): 0x80012340\u00d73\n"), std::string::npos) << err;
    EXPECT_NE(err.find("post_load_probe live_pcs (end): 0x80055550\u00d73\n"), std::string::npos) << err;
    // Frame lines: 1..32, multiples of 15 after that up to 300 (45..300: 18), the last is 300.
    EXPECT_EQ(count_of(err, "post_load_probe #"), 32u + 18u);
    EXPECT_NE(err.find("post_load_probe #1: live=0x80055550 "), std::string::npos);
    EXPECT_NE(err.find(" turbo=1 reached=7 "), std::string::npos);
    EXPECT_NE(err.find("post_load_probe DONE: n=300 swap_tot=0 skip_tot=0 dirty_tot=0 gp0_tot="),
              std::string::npos);
    EXPECT_EQ(g_plp_cycle_diag, 0u);
    EXPECT_EQ(count_of(err, "DONE"), 1u);
}

TEST_F(SavestateNotify, probe_that_ends_in_a_stall_lists_pcs_as_still_stalled) {
    setenv("PSX_POST_LOAD_PROBE", "1", 1);
    platform::env_reset_cache_for_tests();
    // The baseline is 5 and every frame reads 5 again, so the stall starts at frame 1 and never
    // closes.
    g_gp0_script = {5};  // never draws
    g_gp0_pos = 0;
    post_load_probe_set_sampler_for_tests(scripted);
    testing::internal::CaptureStderr();
    psx_frontend_on_savestate_loaded();
    for (int i = 0; i < 300; ++i) post_load_probe_on_vblank(0, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "post_load_probe #"), 300u);  // every stall frame writes its line
    // A stall still open at frame 300 is listed under its own label, with all 300 frames counted,
    // and gets no STALL_END line.
    EXPECT_NE(err.find("post_load_probe stall_pcs (done-still-stalled): 0x80012340\u00d7300\n"),
              std::string::npos);
    EXPECT_EQ(err.find("STALL_END"), std::string::npos);
}

}  // namespace

// The adv(...) fields are the device advances the core counted since the
// previous probe frame: arming zeroes the counters, each frame shows the
// calls, cycles and services added and the largest advance, which is then
// zeroed for the next frame.
TEST_F(SavestateNotify, probe_frame_line_shows_the_counted_device_advances) {
    setenv("PSX_POST_LOAD_PROBE", "1", 1);
    platform::env_reset_cache_for_tests();
    post_load_probe_set_sampler_for_tests(nullptr);  // the real counters
    // Nonzero leftovers, so the zeros checked after the load prove that arming cleared them.
    g_plp_adv_calls = 40, g_plp_adv_sum = 5000, g_plp_svc_calls = 9, g_plp_adv_max_chunk = 777;
    testing::internal::CaptureStderr();
    psx_frontend_on_savestate_loaded();
    EXPECT_EQ(g_plp_cycle_diag, 1u);
    EXPECT_EQ(g_plp_adv_calls, 0u);
    EXPECT_EQ(g_plp_adv_sum, 0u);
    EXPECT_EQ(g_plp_svc_calls, 0u);
    EXPECT_EQ(g_plp_adv_max_chunk, 0u);
    struct Frame {
        uint64_t calls, sum, svc;
        uint32_t max;
        const char* shown;
    };
    // Calls, sum and services are differences: after frame 2 the counters stand at 6, 716 and 3,
    // yet its line shows 1, 16 and 1.
    const Frame frames[] = {{5, 700, 2, 300, "adv(n=5 sum=700 max=300 svc=2)"},
                            {1, 16, 1, 16, "adv(n=1 sum=16 max=16 svc=1)"},
                            {0, 0, 0, 0, "adv(n=0 sum=0 max=0 svc=0)"}};
    std::vector<std::string> want;
    for (const Frame& f : frames) {
        g_plp_adv_calls += f.calls;
        g_plp_adv_sum += f.sum;
        g_plp_svc_calls += f.svc;
        // A maximum, not a running total. Frame 2 can show 16 only because the 300 of frame 1 was
        // zeroed after it was read.
        if (f.max > g_plp_adv_max_chunk) g_plp_adv_max_chunk = f.max;
        post_load_probe_on_vblank(0, 0);
        EXPECT_EQ(g_plp_adv_max_chunk, 0u) << "zeroed once read";
        want.push_back(f.shown);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    size_t at = 0;
    for (const std::string& w : want) {
        // Searching on from the previous hit makes the order of the lines part of the check.
        at = err.find(w, at);
        ASSERT_NE(at, std::string::npos) << w << "\n" << err;
    }
    post_load_probe_set_sampler_for_tests(nullptr);
}
