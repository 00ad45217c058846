// The mouse-steering policy with exact timestamps: when capture starts,
// freshness and order of events, the hold control, samples, suppression.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/input/local_mouse_policy.h"

namespace {

using psx::LocalMouseHost;
using psx::LocalMousePolicy;

// Timestamps are in nanoseconds; this is one millisecond.
constexpr uint64_t kMs = 1'000'000;

// Keeps what the policy sends out and holds the answers it gets back. The capture, suppress and
// notice hooks write here, as do the event callbacks of make_policy.
struct Recorder {
    std::vector<DAZOreMouseEvent> events;
    std::vector<std::string> notices;
    std::vector<int> suppressed;
    bool capture_ok = true;
    int capture_on = 0, capture_off = 0;
    int allow = 1;
    // Order is struct_size, active, x, y. This default is a valid, active sample that puts the
    // right stick at 200, 50.
    DAZOreMouseStickSample answer{16, 1, 200, 50};
};
// The callbacks carry no pointer to the fixture, so they find the recorder here. SetUp must set it
// before a policy is installed, because installing already sends an event.
Recorder* R = nullptr;

DAZOreMousePolicy make_policy(uint32_t mode) {
    DAZOreMousePolicy p{};
    p.struct_size = 32;
    p.mode = mode;
    p.allow = [](uint32_t) { return R->allow; };
    p.event = [](const DAZOreMouseEvent* e) { R->events.push_back(*e); };
    // Copies the whole answer, size included, so a test can hand the policy a malformed sample.
    p.sample = [](uint64_t, DAZOreMouseStickSample* s) { *s = R->answer; };
    return p;
}

class MousePolicy : public ::testing::Test {
protected:
    void SetUp() override {
        R = &rec;
        pol.capture = [](void*, bool on) {
            (on ? R->capture_on : R->capture_off)++;
            // Only taking the mouse can fail; giving it back reports success even when capture_ok
            // is false.
            return on ? R->capture_ok : true;
        };
        pol.suppress = [](void*, psx::MouseControl c) { R->suppressed.push_back(int(c)); };
        pol.notice = [](void*, const char* t) { R->notices.emplace_back(t); };
        // All four must hold for a click to start capture. A test that wants a refusal clears one
        // and calls update.
        host.live = host.focused = host.pad_valid = host.analog = true;
    }
    void install(uint32_t mode = 1) {
        const DAZOreMousePolicy p = make_policy(mode);
        ASSERT_TRUE(pol.install(&p));
        // Drops the reset event that install sends, so that tests see just the events they cause.
        rec.events.clear();
    }
    void update(uint64_t now) { pol.update(now, host); }
    // Event time and current time are the same, so the press has no age and cannot be refused as
    // stale.
    bool press_left(uint64_t t) { return pol.control(t, t, psx::kMouseLeft, true, false); }
    // 99 matches no event kind, so a check on an empty list fails instead of reading past it.
    uint32_t last_kind() const { return rec.events.empty() ? 99 : rec.events.back().kind; }

    Recorder rec;
    LocalMousePolicy pol;
    LocalMouseHost host;
};

TEST_F(MousePolicy, install_rules) {
    DAZOreMousePolicy p = make_policy(3);
    EXPECT_FALSE(pol.install(&p));
    p = make_policy(1);
    p.struct_size = 28;
    EXPECT_FALSE(pol.install(&p));
    p = make_policy(1);
    p.sample = nullptr;
    EXPECT_FALSE(pol.install(&p));
    EXPECT_FALSE(pol.install(nullptr));
    p = make_policy(2);
    EXPECT_TRUE(pol.install(&p));
    // Also shows that the four refused calls above sent nothing.
    EXPECT_EQ(rec.events.size(), 1u);  // the new policy gets a reset
    EXPECT_EQ(rec.events[0].kind, 0u);
    EXPECT_FALSE(pol.install(&p));     // one at a time
    // The mode selects the hold control: mode 2 uses left Alt, while mode 1 uses the right button,
    // as hold_events_and_bound_hold shows.
    EXPECT_EQ(pol.hold_control(), psx::kMouseLeftAlt);
}

TEST_F(MousePolicy, capture_motion_and_release) {
    install();
    // The policy learns the host state only through update, so this has to come before the click.
    update(1000 * kMs);
    EXPECT_TRUE(press_left(1000 * kMs));
    EXPECT_TRUE(pol.captured());
    EXPECT_EQ(last_kind(), 1u);
    EXPECT_EQ(rec.suppressed, std::vector<int>{1});
    // First argument is when the motion happened, second is the time now. It is 1 ms old, which is
    // fresh enough.
    pol.motion(1001 * kMs, 1002 * kMs, 3, -4);
    EXPECT_EQ(last_kind(), 2u);
    EXPECT_EQ(rec.events.back().x, 3);
    const size_t n = rec.events.size();
    pol.motion(1003 * kMs, 1003 * kMs, 0, 0);  // accepted, nothing sent
    EXPECT_EQ(rec.events.size(), n);
    EXPECT_TRUE(pol.captured());
    uint8_t rx = 128, ry = 128;
    pol.sample(1004 * kMs, &rx, &ry);
    EXPECT_EQ(rx, 200);
    EXPECT_EQ(ry, 50);
    // Letting go of the button ends capture: a reset event (kind 0) goes out and the mouse is
    // given back once.
    EXPECT_TRUE(pol.control(1005 * kMs, 1005 * kMs, psx::kMouseLeft, false, false));
    EXPECT_FALSE(pol.captured());
    EXPECT_EQ(last_kind(), 0u);
    EXPECT_EQ(rec.capture_off, 1);
}

TEST_F(MousePolicy, digital_pad_ignores_clicks) {
    install();
    host.analog = false;
    update(10 * kMs);
    EXPECT_FALSE(press_left(10 * kMs));
    EXPECT_FALSE(pol.captured());
    // A refused click is not suppressed either, so it stays available to whatever else uses the
    // button.
    EXPECT_TRUE(rec.suppressed.empty());
}

TEST_F(MousePolicy, start_or_right_stick_ends_capture) {
    install();
    update(10 * kMs);
    ASSERT_TRUE(press_left(10 * kMs));
    host.start_held = true;
    update(20 * kMs);
    EXPECT_FALSE(pol.captured());
    host.start_held = false;
    // The button has to go up, and the next update has to report Start as released, before a new
    // press can start capture.
    pol.control(21 * kMs, 21 * kMs, psx::kMouseLeft, false, false);
    update(30 * kMs);
    ASSERT_TRUE(press_left(30 * kMs));
    host.right_stick_busy = true;
    update(31 * kMs);
    EXPECT_FALSE(pol.captured());
}

TEST_F(MousePolicy, stale_and_reordered_events_end_capture) {
    install();
    update(1000 * kMs);
    ASSERT_TRUE(press_left(1000 * kMs));
    pol.motion(700 * kMs, 1000 * kMs, 1, 1);  // 300 ms old
    EXPECT_FALSE(pol.captured());
    pol.control(1000 * kMs, 1000 * kMs, psx::kMouseLeft, false, false);
    update(1100 * kMs);
    ASSERT_TRUE(press_left(1100 * kMs));
    // Moves the last accepted time to 1105 ms. The next event, from 1104 ms, is only 6 ms old, so
    // its order and not its age ends the capture.
    pol.motion(1105 * kMs, 1110 * kMs, 1, 1);
    ASSERT_TRUE(pol.captured());
    pol.motion(1104 * kMs, 1110 * kMs, 1, 1);  // older than the last accepted one
    EXPECT_FALSE(pol.captured());
}

TEST_F(MousePolicy, nan_motion_and_bad_samples_end_capture) {
    install();
    update(10 * kMs);
    ASSERT_TRUE(press_left(10 * kMs));
    pol.motion(11 * kMs, 11 * kMs, std::nan(""), 0);
    EXPECT_FALSE(pol.captured());
    pol.control(12 * kMs, 12 * kMs, psx::kMouseLeft, false, false);
    ASSERT_TRUE(press_left(13 * kMs));
    // Size 12 instead of 16 makes the sample invalid. Capture ends and rx keeps the caller's 128
    // rather than the 0 in the answer.
    rec.answer = {12, 1, 0, 0};
    uint8_t rx = 128, ry = 128;
    pol.sample(14 * kMs, &rx, &ry);
    EXPECT_FALSE(pol.captured());
    EXPECT_EQ(rx, 128);
    pol.control(15 * kMs, 15 * kMs, psx::kMouseLeft, false, false);
    ASSERT_TRUE(press_left(16 * kMs));
    rec.answer = {16, 0, 1, 1};  // inactive: the pad's own stick stays
    rx = 77;
    pol.sample(17 * kMs, &rx, &ry);
    EXPECT_TRUE(pol.captured());
    EXPECT_EQ(rx, 77);
}

TEST_F(MousePolicy, gap_between_updates_ends_capture) {
    install();
    update(10 * kMs);
    ASSERT_TRUE(press_left(10 * kMs));
    // 290 ms pass without an update, too long for the host state to be relied on.
    update(300 * kMs);
    EXPECT_FALSE(pol.captured());
}

TEST_F(MousePolicy, escape_ends_capture_and_is_suppressed) {
    install();
    update(10 * kMs);
    ASSERT_TRUE(press_left(10 * kMs));
    EXPECT_TRUE(pol.control(11 * kMs, 11 * kMs, psx::kMouseEscape, true, false));
    EXPECT_FALSE(pol.captured());
    EXPECT_EQ(rec.suppressed.back(), int(psx::kMouseEscape));
    // The same key returns false when nothing is captured, so Escape keeps its normal use.
    EXPECT_FALSE(pol.control(12 * kMs, 12 * kMs, psx::kMouseEscape, true, false));  // not captured now
}

TEST_F(MousePolicy, hold_events_and_bound_hold) {
    install(1);
    update(10 * kMs);
    ASSERT_TRUE(press_left(10 * kMs));
    // The hold control is reported to the policy (kind 3 down, kind 4 up) but not consumed, hence
    // false.
    EXPECT_FALSE(pol.control(11 * kMs, 11 * kMs, psx::kMouseRight, true, false));
    EXPECT_EQ(last_kind(), 3u);
    EXPECT_TRUE(pol.hold_active());
    pol.control(12 * kMs, 12 * kMs, psx::kMouseRight, false, false);
    EXPECT_EQ(last_kind(), 4u);
    host.hold_bound = true;
    update(13 * kMs);
    // The second update with the same bound control must not repeat the notice.
    update(14 * kMs);
    EXPECT_EQ(std::count(rec.notices.begin(), rec.notices.end(), "Mouse hold disabled: control is bound to P1"), 1);
    pol.control(15 * kMs, 15 * kMs, psx::kMouseRight, true, false);
    EXPECT_FALSE(pol.hold_active());
}

TEST_F(MousePolicy, capture_failure_toast_once) {
    install();
    rec.capture_ok = false;
    update(10 * kMs);
    // The press is consumed although capture failed; only captured() tells the two outcomes apart.
    EXPECT_TRUE(press_left(10 * kMs));
    EXPECT_FALSE(pol.captured());
    pol.control(11 * kMs, 11 * kMs, psx::kMouseLeft, false, false);
    update(20 * kMs);
    EXPECT_TRUE(press_left(20 * kMs));
    EXPECT_EQ(std::count(rec.notices.begin(), rec.notices.end(),
                         "Mouse capture failed; native controls remain active"),
              1);
    // Each failed attempt is followed by a call that gives the mouse back, so two attempts make at
    // least two calls.
    EXPECT_GE(rec.capture_off, 2);
}

TEST_F(MousePolicy, missed_release_and_clear) {
    install();
    update(10 * kMs);
    ASSERT_TRUE(press_left(10 * kMs));
    pol.sync_left(11 * kMs, true);
    EXPECT_TRUE(pol.captured());
    // Reports the button's real state. If it is up while capture runs, the release event was lost,
    // and capture ends as if it had arrived.
    pol.sync_left(12 * kMs, false);
    EXPECT_FALSE(pol.captured());
    pol.clear();
    EXPECT_FALSE(pol.installed());
    // 0xFFFF is a pad word with no button pressed; clear puts the stored host state back to rest
    // too.
    EXPECT_EQ(pol.host().pad_word, 0xFFFFu);
}

}  // namespace

#include <SDL2/SDL.h>

#include "host/input/local_mouse_sdl.h"
#include "host/psx_keybinds.h"

namespace {

SDL_Event key_event(uint32_t type, SDL_Scancode sc) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    return e;
}

TEST(MouseSdl, rejected_policies_are_logged) {
    // A policy that is still registered would be a reason for refusal by itself, so the size
    // checks below need an empty slot.
    psx_local_mouse_clear();
    testing::internal::CaptureStderr();
    // A null policy has no size to read, so the log reports struct_size 0.
    EXPECT_EQ(psx_mod_set_local_mouse_policy(nullptr), 0);
    DAZOreMousePolicy bad{};
    bad.struct_size = 24;
    EXPECT_EQ(psx_mod_set_local_mouse_policy(&bad), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("karvo: local mouse policy rejected (null/invalid, struct_size 0 expected 32, or one is "
                       "already registered)"),
              std::string::npos);
    EXPECT_NE(err.find("struct_size 24 expected 32"), std::string::npos);
    EXPECT_FALSE(psx_local_mouse_installed());
}

TEST(MouseSdl, suppressed_input_is_consumed_until_its_release) {
    psx_local_mouse_clear();
    // 41 is SDL's scancode for Escape. Suppression marks are global, so one left by an earlier
    // test would make the first check fail.
    psx_keybinds_release_control(1, 41);
    SDL_Event down = key_event(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE);
    SDL_Event up = key_event(SDL_KEYUP, SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(psx_local_mouse_event(&down));
    psx_keybinds_suppress_control(1, 41);
    EXPECT_TRUE(psx_local_mouse_event(&down));
    // This event also clears the mark, which is why the next key down passes through.
    EXPECT_TRUE(psx_local_mouse_event(&up));  // the final release is consumed too
    EXPECT_EQ(psx_keybinds_control_suppressed(1, 41), 0);
    EXPECT_FALSE(psx_local_mouse_event(&down));
    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.button = SDL_BUTTON_RIGHT;
    // Mouse buttons follow the scancodes as 512 plus the SDL button number, so the right button,
    // 3, is 515.
    psx_keybinds_suppress_control(1, 515);
    EXPECT_TRUE(psx_local_mouse_event(&click));
    // No button-up event is sent here, so the mark has to be removed by hand.
    psx_keybinds_release_control(1, 515);
}

}  // namespace
