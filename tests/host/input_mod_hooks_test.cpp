// Mod controller source and pad transform: size and range checks, the
// rate-limited log, the one released frame, and the resolver's order.
#include <gtest/gtest.h>

#include "host/input/mod_controller_source.h"
#include "host/input/mod_pad_transform.h"
#include "host/host_switches.h"
#include "host/input/pad_external_input.h"
#include "host/input/pad_pipeline.h"
#include "host/savestate_menu.h"
#include "runtime/core/psx_cycles.h"

namespace {

// State that source() hands out. A test fills it before it samples, and s_calls counts how often
// the controller source really asked for it.
DAZOreControllerState s_next;
int s_calls = 0;
int source(DAZOreControllerState* s) {
    ++s_calls;
    *s = s_next;
    return 1;
}
// Stands for a source that is installed but has nothing to report: it returns 0 and leaves the
// state unwritten.
int silent_source(DAZOreControllerState*) { return 0; }

class ModSource : public ::testing::Test {
protected:
    void SetUp() override { drain(); }
    void TearDown() override { drain(); }
    // The controller source is global, so each test must start and end with nothing pending.
    // Removing a source leaves one released frame to deliver; the sample here uses it up, and the
    // second begin_frame drops the cached result so the next test does not see it.
    static void drain() {
        mod_controller_source_reset();
        mod_controller_source_begin_frame();
        DAZOreControllerState st;
        int rel;
        mod_controller_source_sample(0, &st, &rel);
        mod_controller_source_begin_frame();
    }
};

TEST_F(ModSource, digital_state_centres_sticks_and_frame_cache) {
    ASSERT_EQ(psx_mod_set_controller_source(0, source), 1);
    EXPECT_EQ(psx_mod_set_controller_source(1, source), 0);
    // Analog is 0 here, so the stick values 10 to 40 must be ignored and come back as 0x80. The
    // button word has to pass through unchanged.
    s_next = {28, 0xBFFF, 10, 20, 30, 40, 0};
    s_calls = 0;
    DAZOreControllerState st;
    // Starts at a value the code does not return, so the check below proves that the sample writes
    // 0 itself.
    int rel = 7;
    ASSERT_EQ(mod_controller_source_sample(0, &st, &rel), 1);
    EXPECT_EQ(rel, 0);
    EXPECT_EQ(st.buttons, 0xBFFFu);
    EXPECT_EQ(st.lx, 0x80u);
    EXPECT_EQ(st.ry, 0x80u);
    ASSERT_EQ(mod_controller_source_sample(0, &st, &rel), 1);  // same frame: cached
    EXPECT_EQ(s_calls, 1);
    mod_controller_source_begin_frame();
    // Only a new frame makes the source run again; without the begin_frame above, this sample
    // would get the cached state and s_calls would stay at 1.
    mod_controller_source_sample(0, &st, &rel);
    EXPECT_EQ(s_calls, 2);
    EXPECT_EQ(mod_controller_source_sample(1, &st, &rel), 0);
    EXPECT_EQ(mod_controller_source_present(0), 1);
}

TEST_F(ModSource, invalid_states_log_first_and_every_600th) {
    psx_mod_set_controller_source(0, source);
    // Only the size is wrong. Button word 0 would mean everything pressed, since a pressed button
    // is a 0 bit, so reading back 0xFFFF shows that the bad state was not passed on.
    s_next = {32, 0, 0, 0, 0, 0, 1};
    DAZOreControllerState st;
    int rel;
    testing::internal::CaptureStderr();
    // 601 is the smallest count that reaches the second log line: report 1 is printed, 2 to 600
    // stay quiet, and 601 is printed again.
    for (int i = 0; i < 601; ++i) {
        mod_controller_source_begin_frame();
        mod_controller_source_sample(0, &st, &rel);
        EXPECT_EQ(st.buttons, 0xFFFFu);
        EXPECT_EQ(st.struct_size, 28u);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("struct_size 32, expected 28; buttons 0x0 lx 0 ly 0 rx 0 ry 0 analog 1); delivering neutral (1 so far)"),
              std::string::npos);
    EXPECT_NE(err.find("(601 so far)"), std::string::npos);
    EXPECT_EQ(err.find("(2 so far)"), std::string::npos);
    // Range checks too: a stick of 256 or analog 2.
    for (auto bad : {DAZOreControllerState{28, 0x10000, 1, 1, 1, 1, 1}, DAZOreControllerState{28, 0, 256, 1, 1, 1, 1},
                     DAZOreControllerState{28, 0, 1, 1, 1, 1, 2}}) {
        // Each state breaks one limit and has the right size: a button word of 0x10000 is one past
        // 16 bits, 256 is one past a stick byte, and analog has to be 0 or 1.
        s_next = bad;
        mod_controller_source_begin_frame();
        testing::internal::CaptureStderr();
        mod_controller_source_sample(0, &st, &rel);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(st.buttons, 0xFFFFu);
        EXPECT_EQ(st.lx, 0x80u);
    }
}

TEST_F(ModSource, removal_delivers_one_released_frame) {
    psx_mod_set_controller_source(0, silent_source);
    // Removal alone queues the released frame. The source was never sampled, yet one neutral state
    // with the released mark still follows, so that buttons the game saw as held are let go.
    psx_mod_set_controller_source(0, nullptr);
    DAZOreControllerState st;
    int rel = 0;
    mod_controller_source_begin_frame();
    ASSERT_EQ(mod_controller_source_sample(0, &st, &rel), 1);
    EXPECT_EQ(rel, 1);
    EXPECT_EQ(st.buttons, 0xFFFFu);
    mod_controller_source_begin_frame();
    EXPECT_EQ(mod_controller_source_sample(0, &st, &rel), 0);
}

int passthrough(const DAZOrePadFrame*, DAZOrePadOutput*) { return 0; }
// Sets nothing but the type. The other fields keep what the runner put there before the call,
// which is why the log can report struct_size 40 for this frame.
int to_negcon(const DAZOrePadFrame*, DAZOrePadOutput* o) {
    o->type = 3;
    return 1;
}
// Return value 1 claims the output is filled in, so the value 300, above the 255 limit of an axis,
// must be caught by the runner.
int big_axis(const DAZOrePadFrame*, DAZOrePadOutput* o) {
    o->axis[2] = 300;
    return 1;
}

class ModTransform : public ::testing::Test {
protected:
    // Reset can leave one neutral result waiting. Running once here takes it, so the first run of
    // the next test really finds no transform installed.
    void TearDown() override {
        mod_pad_transform_reset();
        DAZOrePadOutput r;
        mod_pad_transform_run(0, &frame, nullptr, &r);
    }
    DAZOrePadFrame frame{44, 0, 0xFFFE, {1, 2, 3, 4}, 1, {0, 0, 0}};
};

TEST_F(ModTransform, descriptor_validation) {
    struct Case {
        // Fields run struct_size, allowed_types, initial_type, one further word and the callback.
        // Type n is allowed by bit n, so mask 0x4 accepts initial type 2 and refuses 1. Mask 0
        // allows nothing, 16 lies above the four known types, and with mask 0xF type 4 is still
        // out of range.
        DAZOrePadTransform d;
        int want;
    } cases[] = {
        {{24, 0x4, 2, 0, passthrough}, 1},  // JogCon only
        {{24, 0x4, 1, 0, passthrough}, 0},  // initial type not allowed
        {{20, 0x3, 1, 0, passthrough}, 0},
        {{24, 0x3, 1, 0, nullptr}, 0},
        {{24, 0, 0, 0, passthrough}, 0},
        {{24, 16, 0, 0, passthrough}, 0},
        {{24, 0xF, 4, 0, passthrough}, 0},
    };
    for (const auto& c : cases) {
        // Makes each row start with nothing installed, so the result depends on that row alone.
        mod_pad_transform_reset();
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_mod_set_pad_transform(0, &c.d), c.want);
        const std::string err = testing::internal::GetCapturedStderr();
        // The log line must appear exactly when the descriptor is refused, so an accepted row also
        // proves silence.
        EXPECT_EQ(err.find("karvo: mod pad transform (player 0) rejected") != std::string::npos, c.want == 0);
    }
    testing::internal::CaptureStderr();
    DAZOrePadTransform bad{24, 0x4, 1, 0, nullptr};
    psx_mod_set_pad_transform(0, &bad);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "struct_size 24 (expected 24), callback NULL, allowed_types 0x4, initial_type 1"),
              std::string::npos);
    // Null means removal for a valid player, but the player number is checked as well, and 2 is
    // out of range.
    EXPECT_EQ(psx_mod_set_pad_transform(2, nullptr), 0);
}

TEST_F(ModTransform, run_results) {
    DAZOrePadOutput r{};
    EXPECT_EQ(mod_pad_transform_run(0, &frame, nullptr, &r), 0);  // none installed
    DAZOrePadTransform d{24, 0x2, 1, 0, passthrough};
    ASSERT_EQ(psx_mod_set_pad_transform(0, &d), 1);
    EXPECT_EQ(mod_pad_transform_initial_type(0), 1);
    // Player 1 has no transform, and -1 keeps that apart from type 0, which is a real type.
    EXPECT_EQ(mod_pad_transform_initial_type(1), -1);
    ASSERT_EQ(mod_pad_transform_run(0, &frame, nullptr, &r), 1);
    EXPECT_EQ(r.buttons, 0xFFFEu);  // callback 0: unchanged
    EXPECT_EQ(r.axis[3], 4u);
    d.callback = to_negcon;  // type 3 while only analog is allowed
    // Installing over an existing transform replaces it; no removal is needed first.
    psx_mod_set_pad_transform(0, &d);
    testing::internal::CaptureStderr();
    // An invalid frame still counts as a result. The runner returns 1 with a neutral pad of the
    // allowed type 1, so neither the bad output nor the incoming 0xFFFE gets through.
    ASSERT_EQ(mod_pad_transform_run(0, &frame, nullptr, &r), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("returned an invalid frame (struct_size 40, type 3"),
              std::string::npos);
    EXPECT_EQ(r.type, 1u);
    EXPECT_EQ(r.buttons, 0xFFFFu);
    EXPECT_EQ(r.axis[0], 0x80u);
    d.callback = big_axis;
    psx_mod_set_pad_transform(0, &d);
    testing::internal::CaptureStderr();
    mod_pad_transform_run(0, &frame, nullptr, &r);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.axis[2], 0x80u);
    // Removal: one neutral result, then nothing.
    psx_mod_set_pad_transform(0, nullptr);
    ASSERT_EQ(mod_pad_transform_run(0, &frame, nullptr, &r), 1);
    EXPECT_EQ(r.buttons, 0xFFFFu);
    EXPECT_EQ(mod_pad_transform_run(0, &frame, nullptr, &r), 0);
}

// The resolver with fake callbacks: order and merging.
struct Fake {
    // Return values and data for the callbacks in fake_table, followed by counters of the calls
    // they received. The defaults describe a local pad at rest with no source and no transform.
    int guard = 0;
    int local = 1;
    uint16_t local_buttons = 0xFFFF;
    int source = 0, released = 0;
    uint32_t source_buttons = 0xFFFF;
    int mouse_resets = 0, folds = 0;
    int transform = 0;
    DAZOrePadOutput transform_out{};
};
// The callbacks are lambdas without captures, because they must convert to plain function
// pointers, so they reach the test's data through this pointer. Each test sets it before it calls
// the resolver.
Fake* F = nullptr;

PadExtCallbacks fake_table() {
    PadExtCallbacks cb{};
    cb.guard = [](void*) { return F->guard; };
    cb.capture_local = [](void*, int, PsxNetPad* out, int guard) {
        *out = psx_net_pad_neutral();
        // With the guard up the local buttons are hidden here, in the callback, which gets the
        // guard value as an argument.
        out->buttons = guard ? 0xFFFF : F->local_buttons;
        out->type = 1;
        out->flag = 1;
        return F->local;
    };
    cb.source_sample = [](void*, int, DAZOreControllerState* st, int* rel) {
        *st = mod_controller_state_neutral();
        st->buttons = F->source_buttons;
        *rel = F->released;
        return F->source;
    };
    cb.source_release = [](void*, int, PsxNetPad* out) {
        *out = psx_net_pad_neutral();
        out->flag = 1;
    };
    // Leaves the buttons alone on purpose of the test: any merging seen in the result was done by
    // pad_ext_resolve.
    cb.source_resolve = [](void*, int, const DAZOreControllerState*, int, PsxNetPad* out) {
        out->flag = 1;
        out->type = 1;
    };
    cb.mouse_reset = [](void*) { ++F->mouse_resets; };
    cb.mouse_fold = [](void*, int, int, uint16_t, uint8_t*, uint8_t*) { ++F->folds; };
    cb.pad_transform = [](void*, int, const DAZOrePadFrame*, const DAZOrePadOutput*, DAZOrePadOutput* r) {
        *r = F->transform_out;
        return F->transform;
    };
    return cb;
}

TEST(InputResolver, source_buttons_merge_with_local) {
    Fake f;
    F = &f;
    f.source = 1;
    f.source_buttons = 0xBFFF;  // Cross from the mod
    f.local_buttons = 0xFFF7;   // Start from the pad
    const PadExtCallbacks cb = fake_table();
    PsxNetPad out = psx_net_pad_neutral();
    ASSERT_EQ(pad_ext_resolve(&cb, 0, &out), 1);
    // Pressed buttons are 0 bits, so merging is an AND: 0xBFFF & 0xFFF7 = 0xBFF7, with both
    // buttons down.
    EXPECT_EQ(out.buttons, 0xBFF7);
    EXPECT_EQ(f.folds, 1);
    f.released = 1;
    ASSERT_EQ(pad_ext_resolve(&cb, 0, &out), 1);
    // The released frame wins over the local pad. Start is still held there, yet the result is
    // neutral and the mouse is reset instead of folded in.
    EXPECT_EQ(out.buttons, 0xFFFF);
    EXPECT_EQ(f.mouse_resets, 1);
    f.source = 0;
    f.local = 0;
    // With neither a source nor a local pad there is nothing to resolve, and the mouse is reset
    // again.
    EXPECT_EQ(pad_ext_resolve(&cb, 0, &out), 0);
    EXPECT_EQ(f.mouse_resets, 2);
}

TEST(InputResolver, guard_with_transform_keeps_only_the_type) {
    Fake f;
    F = &f;
    f.guard = 1;
    f.transform = 1;
    // Button word 0 would press everything and the axes are far from centre, so any leak past the
    // guard would show. Only type 2 may survive.
    f.transform_out = {40, 0x0000, 2, {1, 2, 3, 4}, {5, 6, 7}};
    const PadExtCallbacks cb = fake_table();
    PsxNetPad out = psx_net_pad_neutral();
    ASSERT_EQ(pad_ext_resolve(&cb, 0, &out), 1);
    EXPECT_EQ(out.buttons, 0xFFFF);
    EXPECT_EQ(out.type, 2);
    EXPECT_EQ(out.axis[0], 0x80);
    EXPECT_EQ(f.folds, 0);  // the guard resets the mouse instead
    EXPECT_EQ(f.mouse_resets, 1);
}

TEST(InputResolver, live_needs_every_flag_clear) {
    PadExtLiveState s{};
    EXPECT_EQ(pad_ext_live(&s), 1);
    EXPECT_EQ(pad_ext_live(nullptr), 0);
    for (int i = 0; i < 10; ++i) {
        // A fresh state for each pass, so exactly one flag is set. The loop indexes ten values in
        // a row from player on, so it depends on the struct's layout and has to follow any change
        // to its flags.
        PadExtLiveState t{};
        (&t.player)[i] = 1;
        EXPECT_EQ(pad_ext_live(&t), 0) << i;
    }
}

}  // namespace

// The program's own live flags: a render pass, a headless run and the open
// save-state menu each hold the local mouse back.
TEST(InputResolver, live_flags_come_from_the_running_program) {
    ASSERT_TRUE(local_mouse_live()) << "nothing holds it back at rest";
    struct Row {
        const char* what;
        // The three flags have different types, so each row brings its own setter.
        void (*set)(int on);
    };
    const Row rows[] = {
        {"render pass", [](int on) { g_psx_render_pass_active = uint32_t(on); }},
        {"headless", [](int on) { g_headless = on != 0; }},
        {"save-state menu", [](int on) { savestate_menu_open = on; }},
    };
    for (const Row& r : rows) {
        r.set(1);
        EXPECT_FALSE(local_mouse_live()) << r.what;
        // Cleared before the next row, so that one flag at a time is tested and the globals are at
        // rest again for later tests.
        r.set(0);
        EXPECT_TRUE(local_mouse_live()) << r.what;
    }
}
