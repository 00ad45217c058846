// The host side of netplay: the launch record from defaults, environment
// and command line, the cycle-scale fold of the plan fingerprint, the
// failed start, one admission pass against the inert facade, the soft
// exit's codes in a child process, the local viewport, the session's
// renderer switch, the profile checks of start-up, the first admission and
// the return to the lobby.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <SDL2/SDL.h>

#include "host/frame_cadence.h"
#include "host/host_settings.h"
#include "host/host_switches.h"
#include "host/input/gamepad_mapping.h"
#include "host/input/input_config.h"
#include "host/input/mod_pad_transform.h"
#include "host/input/pad_pipeline.h"
#include "host/input/psx_net_pad.h"
#include "host/netplay_host.h"
#include "host/window_modes.h"
#include "mods/mod_netplay.h"
#include "netplay/psx_netplay.h"
#include "runtime/core/psx_guest_cycle_scale.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_sw_renderer.h"
#include "runtime/gpu/ws_split.h"
#include "support/input_virtual_pad.h"
#include "sw_present_target.h"

namespace {

// Builds an argument vector as main would see it: the program name goes in at index 0, so
// filled({}) is a bare start with a count of 1. The const_cast only fits the char** signature; the
// words are mostly string literals, so netplay_config_fill must not write through them. The record
// is handed over without prior defaults, so the fill has to set every field the tests read.
PsxNetplayConfig filled(std::vector<const char*> words) {
    words.insert(words.begin(), "karvo");
    PsxNetplayConfig c;
    netplay_config_fill(&c, int(words.size()), const_cast<char**>(words.data()));
    return c;
}

// Checks the precedence of three layers: built-in defaults, then the environment, then the command
// line. The two variables are set for the whole process, so they are removed again before the
// checks that expect defaults and before any later test.
TEST(NetplayLaunch, command_line_options_over_the_environment) {
    ::setenv("PSX_NET_DELAY", "5", 1);
    ::setenv("PSX_NET_PEER", "env:1", 1);
    const PsxNetplayConfig plain = filled({});
    EXPECT_EQ(plain.enabled, 0);
    EXPECT_EQ(plain.delay, 5u);
    EXPECT_STREQ(plain.peer, "env:1");

    // Eighty characters are more than the peer field keeps. The copy is cut to the first 63 and
    // still terminated, which the std::string comparison below relies on.
    const std::string long_peer(80, 'p');
    const PsxNetplayConfig c =
        filled({"--net-delay", "3", "--net-slot", "1", "--net-input-player", "2", "--net-session-id",
                "4000000001", "--net-bind", ":9000", "--net-peer", long_peer.c_str()});
    // No --netplay is among the words: giving any --net- option is enough to request a session. An
    // environment value alone is not, as the enabled of 0 in the plain record shows.
    EXPECT_EQ(c.enabled, 1);
    EXPECT_EQ(c.delay, 3u);
    EXPECT_EQ(c.slot, 1u);
    EXPECT_EQ(c.input_player, 2);
    // 4000000001 is above the signed 32-bit maximum of 2147483647 but below the unsigned one of
    // 4294967295, so this fails if the id is ever parsed as a signed int.
    EXPECT_EQ(c.session, 4000000001u);
    EXPECT_STREQ(c.bind, ":9000");
    EXPECT_EQ(std::string(c.peer), long_peer.substr(0, 63));
    ::unsetenv("PSX_NET_DELAY");
    ::unsetenv("PSX_NET_PEER");

    EXPECT_EQ(filled({"--netplay"}).enabled, 1);
    EXPECT_EQ(filled({"--net-anything", "x"}).enabled, 1);
    const PsxNetplayConfig dangling = filled({"--net-delay"});  // no value follows: ignored
    EXPECT_EQ(dangling.enabled, 1);
    // PSX_NET_DELAY was unset above, so this 2 is the built-in delay and not a leftover of the
    // environment's 5.
    EXPECT_EQ(dangling.delay, 2u);
    EXPECT_EQ(filled({"--headless"}).enabled, 0);
}

// The table covers a full 64-digit fingerprint, where the first 56 digits must survive, and two
// that are not 64 digits long, which are replaced by a placeholder of full length.
TEST(NetplayLaunch, cycle_scale_changes_the_last_eight_digits) {
    struct Case {
        const char* fp;
        uint32_t scale;
        const char* want_tail;  // last 8 digits
        bool placeholder;
    };
    // The last sixteen digits are zeros so that the fold shows up bare: 00000000 folded with scale
    // 2 must read 6c000002.
    const std::string fp64 = "0123456789abcdef0123456789abcdef0123456789abcdef0000000000000000";
    const Case cases[] = {
        {fp64.c_str(), 2, "6c000002", false},
        {"", 3, nullptr, true},
        {"abc", 3, nullptr, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fp);
        // 64 digits plus the terminator. The fold writes a full-length fingerprint even when it is
        // given an empty one, so a caller's buffer must have all 65 bytes.
        char fp[65] = {};
        std::snprintf(fp, sizeof fp, "%s", k.fp);
        netplay_fold_cycle_scale(fp, k.scale);
        EXPECT_EQ(std::strlen(fp), 64u);
        if (!k.placeholder) {
            EXPECT_EQ(std::string(fp, 56), fp64.substr(0, 56));
            EXPECT_STREQ(fp + 56, k.want_tail);
        }
    }
    // Two scales give two fingerprints; the fold is its own inverse.
    char a[65], b[65];
    std::snprintf(a, sizeof a, "%s", fp64.c_str());
    std::snprintf(b, sizeof b, "%s", fp64.c_str());
    netplay_fold_cycle_scale(a, 2);
    netplay_fold_cycle_scale(b, 3);
    EXPECT_STRNE(a, b);
    // Folding scale 2 a second time must cancel the first fold and give the starting text back.
    netplay_fold_cycle_scale(a, 2);
    EXPECT_EQ(std::string(a), fp64);
    // Both sides start empty, as two peers without a fingerprint would. They have to end up equal
    // for the same scale, or such peers could not match.
    char p1[65] = "", p2[65] = "";
    netplay_fold_cycle_scale(p1, 4);
    netplay_fold_cycle_scale(p2, 4);
    EXPECT_STREQ(p1, p2) << "every peer uses the same placeholder";
}

// The accepted range is 2000 to 600000 milliseconds, both ends included. A value outside it is not
// clamped to the nearest end: 1999 and 600001 both give the default of 20000, as do null, empty
// and non-numeric text.
TEST(NetplayLaunch, admit_stall_limit_takes_only_its_range) {
    struct Case {
        const char* value;
        unsigned want;
    };
    const Case cases[] = {{nullptr, 20000},   {"", 20000},       {"1999", 20000}, {"2000", 2000},
                          {"600000", 600000}, {"600001", 20000}, {"abc", 20000}};
    for (const Case& k : cases)
        EXPECT_EQ(netplay_admit_stall_limit_ms(k.value), k.want) << (k.value ? k.value : "null");
}

// The step answers -1 when start-up should carry on and otherwise the value main returns. A
// request without a disc, or with a path that does not exist, has to end with 1.
TEST(NetplayLaunch, refused_and_failed_starts_end_main_with_one) {
    struct Case {
        const char* name;
        const char* disc;
        const char* bind;
        int want;
    };
    const Case cases[] = {
        {"not requested", "", "0.0.0.0:7777", -1},
        {"no disc", "", "0.0.0.0:7777", 1},
        {"a missing disc", "/nonexistent/disc.cue", "0.0.0.0:7777", 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PsxNetplayConfig c;
        psx_netplay_config_defaults(&c);
        // The request flag is derived from the case's name, so renaming the first case would turn
        // it into a requested start and change its result.
        c.enabled = std::strcmp(k.name, "not requested") != 0;
        std::snprintf(c.bind, sizeof c.bind, "%s", k.bind);
        EXPECT_EQ(netplay_start_step(&c, k.disc, "", 0, false), k.want);
    }
}

TEST(NetplayBarrier, the_inert_facade_admits_at_the_first_pass) {
    const bool was = g_headless;
    g_headless = true;
    // Both return at once: a pass that waited would sleep and log.
    testing::internal::CaptureStderr();
    // -1 stages no button word; the next call stages one, 0xFFF7, with a single button down. Both
    // forms must pass without a line on stderr.
    netplay_barrier_admit(-1);
    netplay_barrier_admit(0xFFF7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    g_headless = was;
}

// Guest time is what passes between the end of one admission and the start of the next, so the
// first pass after a reset can add admission time only. Each case makes two passes with a sleep
// between them that stands in for the guest's frame.
TEST(NetplayBarrier, timing_sums_guest_and_admission_time_only_when_switched_on) {
    struct Case {
        const char* value;  // PSX_NETPLAY_TIMING, null: unset
        bool on;
    };
    const Case cases[] = {{nullptr, false}, {"", false}, {"0", false},
                          {"0yes", false},  {"1", true}, {"yes", true}};
    const bool was = g_headless;
    g_headless = true;
    // The division rounds down, so three of these units never exceed the ticks in three real
    // milliseconds, and sleep_for waits at least the time asked. The lower bound on guest time
    // therefore holds on a slow machine too.
    const uint64_t per_ms = SDL_GetPerformanceFrequency() / 1000;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.value ? k.value : "unset");
        if (k.value)
            ::setenv("PSX_NETPLAY_TIMING", k.value, 1);
        else
            ::unsetenv("PSX_NETPLAY_TIMING");
        // -1 means the environment has not been read yet. Without this each case would keep the
        // answer cached by the one before.
        s_np_timing_enabled = -1;
        netplay_timing_reset();
        EXPECT_EQ(netplay_timing_enabled(), k.on);
        netplay_barrier_admit(-1);  // no admission before it: no guest time yet
        EXPECT_EQ(s_np_timing_frames, 0u);
        EXPECT_EQ(s_np_guest_ticks, 0u);
        // Kept so that the second pass can be shown to add to the admission time and not replace
        // it.
        const uint64_t first_admit = s_np_admit_ticks;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));  // the guest's frame
        netplay_barrier_admit(-1);
        if (k.on) {
            EXPECT_GT(first_admit, 0u);
            EXPECT_GT(s_np_admit_ticks, first_admit);
            EXPECT_EQ(s_np_timing_frames, 1u);
            EXPECT_GE(s_np_guest_ticks, 3 * per_ms);
        } else {
            EXPECT_EQ(s_np_admit_ticks, 0u);
            EXPECT_EQ(s_np_timing_frames, 0u);
            EXPECT_EQ(s_np_guest_ticks, 0u);
        }
    }
    // The switch is read once.
    ::unsetenv("PSX_NETPLAY_TIMING");
    // The last case left the switch on. With the variable now gone it still reads as on, because
    // the cached answer is used until it is put back to -1. A new last case must also be an "on"
    // one for this to hold.
    EXPECT_TRUE(netplay_timing_enabled());
    s_np_timing_enabled = -1;
    EXPECT_FALSE(netplay_timing_enabled());
    netplay_timing_reset();
    g_headless = was;
}

// The mod presentation policy's last query and its answer (0: none installed).
DAZOreControllerQuery s_query;
int s_queries = 0;
uint32_t s_policy_answer = 0;

// Copies the query, so the tests can look at it after the call has ended. It returns whatever the
// running case put in s_policy_answer: 1 for analog, 2 for digital, 7 for an answer that has to be
// rejected.
uint32_t fake_policy(const DAZOreControllerQuery* q) {
    s_query = *q;
    ++s_queries;
    return s_policy_answer;
}

// Gives each test an empty player record and an empty policy slot, both of which are process-wide.
// SetUp only overwrites the record and closes nothing, so a test that opens gamepads in a loop
// must close each one itself.
class NetplayLocalPad : public ::testing::Test {
protected:
    void SetUp() override {
        g_players[0] = PlayerInput{};
        g_mod_controller_policy[0] = {};
        s_queries = 0;
        s_policy_answer = 0;
    }
    void TearDown() override {
        // Has to come before the record is cleared, since the record holds the one handle to the
        // open gamepad.
        if (g_players[0].gamepad) SDL_GameControllerClose(g_players[0].gamepad);
        g_players[0] = PlayerInput{};
        g_mod_controller_policy[0] = {};
        ::unsetenv("PSX_DEV_INPUT");
        // Follows the unsetenv so that the next test does not work with an answer remembered from
        // this one.
        dev_any_input_reset_for_tests();
        mod_pad_transform_reset();
        DAZOrePadFrame f{44, 0, 0xFFFF, {128, 128, 128, 128}, 0, {0, 0, 0}};
        DAZOrePadOutput r;
        mod_pad_transform_run(0, &f, nullptr, &r);  // consume a pending release
    }
    static void use_policy(uint32_t answer) {
        s_policy_answer = answer;
        g_mod_controller_policy[0] = {fake_policy, 1, 1};
    }
};

constexpr uint16_t kAll = 0xFFFF;
// Pad words are active low: a clear bit is a pressed button. released(0x0008) is 0xFFF7, one
// button down and the other fifteen up. The cast is needed because ~ works on int and would set
// the upper bits as well.
constexpr uint16_t released(uint16_t pressed) {
    return uint16_t(kAll & ~pressed);
}

// Runs the capture without a real device and follows how the pad's type is chosen: from the
// player's mode, the wheel flag, the device input switch or an installed policy. In analog mode
// the d-pad also becomes the left stick, with right and down at 255, left and up at 0 and the
// centre at 0x80.
TEST_F(NetplayLocalPad, a_pad_word_is_typed_by_the_players_mode_or_the_policy) {
    constexpr uint8_t C = 0x80;
    struct Case {
        const char* what;
        // Source 0 is none, 1 the keyboard and 2 a gamepad; mode 1 is analog and 2 digital.
        uint32_t source, mode;
        bool wheel, dev_input;
        uint32_t policy;  // the policy's answer, 0: none installed; 7 is invalid
        int pad_word;     // the buttons staged: the word, or all released for -1
        bool headless, negotiation;
        // Numbered differently from the mode: 0 is digital, 1 analog and 2 a JogCon. A player in
        // mode 2 therefore sends type 0, and a wheel sends 2 in either mode.
        uint8_t want_type;
        uint8_t want_axes[4];
        // Two cases install a policy and still expect no query: headless without negotiation, and
        // live without an input source. Both send a released analog pad and must not ask, even
        // though the installed policy would have answered digital.
        bool want_query;
    };
    // clang-format off
    const Case cases[] = {
        {"analog: right and down", 2, 1, false, false, 0, released(kPadRight | kPadDown), false, false, 1,
         {255, 255, C, C}, false},
        {"analog: left and up", 1, 1, false, false, 0, released(kPadLeft | kPadUp | kPadCross), false, false, 1,
         {0, 0, C, C}, false},
        {"analog: right wins over left", 2, 1, false, false, 0, released(kPadRight | kPadLeft), false, false, 1,
         {255, C, C, C}, false},
        {"analog: no direction", 2, 1, false, false, 0, released(kPadCross), false, false, 1, {C, C, C, C},
         false},
        {"digital", 2, 2, false, false, 0, released(kPadRight | kPadDown), false, false, 0, {C, C, C, C}, false},
        {"JogCon, analog", 2, 1, true, false, 0, released(kPadRight), false, false, 2, {255, C, C, C}, false},
        {"JogCon, digital", 2, 2, true, false, 0, released(kPadRight), false, false, 2, {C, C, C, C}, false},
        {"no source, device input on: analog", 0, 2, false, true, 0, released(kPadDown), false, false, 1,
         {C, 255, C, C}, false},
        {"no source, device input off: the player's mode", 0, 2, false, false, 0, released(kPadDown), false,
         false, 0, {C, C, C, C}, false},
        {"the policy picks digital", 2, 1, false, false, 2, released(kPadUp), false, false, 0, {C, C, C, C},
         true},
        {"the policy picks analog", 2, 2, false, false, 1, released(kPadUp), false, false, 1, {C, 0, C, C}, true},
        {"an invalid answer keeps the player's mode", 2, 2, false, false, 7, released(kPadUp), false, false, 0,
         {C, C, C, C}, true},
        {"headless with negotiation: a released word", 2, 1, false, false, 2, -1, true, true, 0, {C, C, C, C},
         true},
        {"headless with negotiation, a wheel", 2, 1, true, false, 0, -1, true, true, 2, {C, C, C, C}, false},
        {"headless without negotiation: released analog, nothing asked", 2, 2, false, false, 2, -1, true, false,
         1, {C, C, C, C}, false},
        {"headless, a word given", 2, 1, false, false, 0, released(kPadLeft), true, false, 1, {0, C, C, C}, false},
        {"live, no input source: released analog", 0, 2, false, false, 2, -1, false, false, 1, {C, C, C, C},
         false},
    };
    // clang-format on
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Run again for every case, since the query count and the installed policy of one case
        // would otherwise reach the next.
        SetUp();
        g_players[0].source = k.source;
        g_players[0].mode = k.mode;
        g_players[0].wheel = k.wheel;
        if (k.dev_input)
            ::setenv("PSX_DEV_INPUT", "1", 1);
        else
            ::unsetenv("PSX_DEV_INPUT");
        // Must follow the change of the variable; the switch would otherwise keep the value it had
        // in an earlier case.
        dev_any_input_reset_for_tests();
        if (k.policy) use_policy(k.policy);
        testing::internal::CaptureStderr();
        const PsxNetPad pad =
            netplay_capture_local_pad({k.pad_word, k.headless, k.negotiation, false, false});
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  k.policy == 7 ? "karvo: mod controller policy returned invalid mode 7 (player 1)\n" : "");
        // Holds in every case: the type and the axes depend on mode and policy, but the staged
        // buttons go out unchanged. In analog mode a d-pad direction is sent both as a button and
        // as an axis.
        EXPECT_EQ(pad.buttons, k.pad_word == -1 ? kAll : uint16_t(k.pad_word));
        EXPECT_EQ(pad.type, k.want_type);
        EXPECT_EQ(pad.flag, 1);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(pad.axis[i], k.want_axes[i]) << "axis " << i;
        EXPECT_EQ(s_queries, k.want_query ? 1 : 0);
        if (k.want_query) {
            const uint16_t word = k.pad_word == -1 ? kAll : uint16_t(k.pad_word);
            EXPECT_EQ(s_query.struct_size, 48u);
            // The query counts players from 1 and slots from 0. The title transform's frame,
            // checked further down, gives the same pad as player 0.
            EXPECT_EQ(s_query.player, 1u);
            EXPECT_EQ(s_query.slot, 0u);
            EXPECT_EQ(s_query.requested_mode, k.mode == 2 ? 2u : 1u);
            EXPECT_EQ(s_query.current_mode, s_query.requested_mode);
            EXPECT_EQ(s_query.buttons, word);
            // One clear direction bit is enough. With up pressed the masked word differs from the
            // full mask, giving 1; the all-released word equals it and gives 0.
            EXPECT_EQ(s_query.dpad_active, (word & kPadDpadMask) != kPadDpadMask ? 1u : 0u);
            EXPECT_EQ(s_query.stick_active, 0u);
            // The policy is asked before the d-pad is turned into stick values. In the case where
            // it picks analog with up held, it still sees ly at 0x80, while the pad that goes out
            // has axis 1 at 0.
            EXPECT_EQ(s_query.lx, 0x80u);
            EXPECT_EQ(s_query.ly, 0x80u);
            EXPECT_EQ(s_query.rx, 0x80u);
            EXPECT_EQ(s_query.ry, 0x80u);
        }
    }
}

// A live gamepad is sampled as the host frame samples it: sticks in analog
// mode and for a wheel; in digital mode centred, the left stick working the
// d-pad.
TEST_F(NetplayLocalPad, a_live_gamepad_is_typed_by_its_mode_and_a_wheel_is_a_jogcon) {
    if (!input_test::sdl_gamepads_up()) GTEST_SKIP() << "SDL cannot start gamepads";
    struct Case {
        const char* name;  // the gamepad's name: a wheel name makes a JogCon
        uint32_t mode;
        uint8_t want_type;
        uint8_t want_lx;
        bool want_right;  // the stick pressed the d-pad
    };
    const Case cases[] = {
        {"Karvo Virtual Pad", 1, 1, 255, false},
        {"Karvo Virtual Pad", 2, 0, 0x80, true},
        {"Logitech Driving Force Pro", 1, 2, 255, false},
        {"Logitech Driving Force Pro", 2, 2, 255, false},
    };
    // The checks below need the default bindings: A as Cross and, in digital mode, the left stick
    // on the d-pad.
    input_config_reset_defaults();
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " mode " + std::to_string(k.mode));
        input_test::VirtualPad vp(k.name);
        ASSERT_TRUE(vp.ok());
        g_players[0] = PlayerInput{};
        g_players[0].source = 2;
        g_players[0].mode = k.mode;
        // Swallows what opening a device may print; the text is not checked.
        testing::internal::CaptureStdout();
        refresh_player_devices();
        testing::internal::GetCapturedStdout();
        ASSERT_NE(g_players[0].gamepad, nullptr);
        vp.axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
        vp.button(SDL_CONTROLLER_BUTTON_A, true);
        // No word is staged and the run is not headless, which is the combination that reads the
        // live gamepad. Full right, 32767, becomes 255 where the stick is kept; in digital mode
        // the axis stays at 0x80 and the right direction bit goes down instead.
        const PsxNetPad pad = netplay_capture_local_pad({-1, false, false, false, false});
        EXPECT_EQ(pad.type, k.want_type);
        EXPECT_EQ(pad.axis[0], k.want_lx);
        EXPECT_EQ(pad.axis[1], 0x80);
        EXPECT_EQ(pad.buttons & kPadCross, 0);
        EXPECT_EQ((pad.buttons & kPadRight) == 0, k.want_right);
        EXPECT_EQ(pad.flag, 1);
        // Closed while its virtual device still exists, and before the next pass overwrites the
        // record that holds the handle. Clearing the pointer keeps TearDown from closing it twice.
        SDL_GameControllerClose(g_players[0].gamepad);
        g_players[0].gamepad = nullptr;
    }
    input_config_reset_defaults();
}

// The scale is axis * 255 / 32767, rounded to nearest: 64 gives 0.498 and so 0, 65 gives 0.506 and
// so 1, and 16384 gives 127.504 and so 128. Negative positions count as not pulled, and values
// above the axis range stop at 255.
TEST(NetplayLocalPadTriggers, trigger_axes_scale_to_a_byte) {
    struct Case {
        int axis;
        uint32_t want;
    };
    const Case cases[] = {{-32768, 0},  {-1, 0},      {0, 0},       {64, 0},     {65, 1},
                          {16384, 128}, {32766, 255}, {32767, 255}, {99999, 255}};
    for (const Case& k : cases) EXPECT_EQ(pad_trigger_byte(k.axis), k.want) << k.axis;
}

// What the title transform saw last, and what it answers.
DAZOrePadFrame s_frame;
int s_transforms = 0;
int s_transform_rc = 1;
DAZOrePadOutput s_transform_out;

// Records the frame and answers with the case's proposal. When s_transform_rc is 0 it declines and
// leaves the proposal as it was passed in, which is how the capture must come out unchanged.
int fake_transform(const DAZOrePadFrame* f, DAZOrePadOutput* proposal) {
    s_frame = *f;
    ++s_transforms;
    if (s_transform_rc) *proposal = s_transform_out;
    return s_transform_rc;
}

// One keyboard frame with right held goes through the capture while the transform's answer varies.
// A claimed answer replaces buttons, type and axes together; without a claim, or when the
// transform declines, the pad has to be the one the mode alone would give.
TEST_F(NetplayLocalPad, a_title_transform_replaces_buttons_type_and_axes) {
    const DAZOrePadTransform desc{24, 0xF, 1, 0, fake_transform};
    ASSERT_EQ(psx_mod_set_pad_transform(0, &desc), 1);
    struct Case {
        const char* what;
        bool transform;
        int rc;
        // For a NeGcon the proposal holds the twist in axis 0 and I, II and L in the extras, while
        // the pad sends twist, L, I, II. Twist 200 with extras 11, 22, 33 must therefore go out as
        // 200, 33, 11, 22.
        DAZOrePadOutput out;
        uint16_t want_buttons;
        // Type 4 is no valid pad type, so nothing of that proposal is used, and the held right
        // button is dropped as well: the pad goes out fully released and centred, with the type 1
        // of the frame. A digital proposal keeps its buttons, but its axes are centred whatever
        // they say.
        uint8_t want_type;
        uint8_t want_axes[4];
    };
    const uint16_t word = released(kPadRight);  // analog: lx 255
    // clang-format off
    const Case cases[] = {
        {"no claim: untouched", false, 1, {40, 0x1234, 2, {1, 2, 3, 4}, {0, 0, 0}}, word, 1,
         {255, 0x80, 0x80, 0x80}},
        {"declined: the proposal stays", true, 0, {}, word, 1, {255, 0x80, 0x80, 0x80}},
        {"JogCon", true, 1, {40, 0xFFFE, 2, {10, 20, 30, 40}, {0, 0, 0}}, 0xFFFE, 2, {10, 20, 30, 40}},
        {"NeGcon: twist, L, I, II", true, 1, {40, 0xFFF7, 3, {200, 0, 0, 0}, {11, 22, 33}}, 0xFFF7, 3,
         {200, 33, 11, 22}},
        {"digital: centred", true, 1, {40, 0xBFFF, 0, {0, 255, 0, 255}, {0, 0, 0}}, 0xBFFF, 0,
         {0x80, 0x80, 0x80, 0x80}},
        {"an invalid frame: neutral of the frame's type", true, 1, {40, 0xFFFF, 4, {}, {0, 0, 0}}, kAll, 1,
         {0x80, 0x80, 0x80, 0x80}},
    };
    // clang-format on
    g_players[0].source = 1;
    // Analog mode, so the frame offered to the transform has type 1 and axis 0 already at 255 from
    // the held right button.
    g_players[0].mode = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        s_transforms = 0;
        s_transform_rc = k.rc;
        s_transform_out = k.out;
        testing::internal::CaptureStderr();
        const PsxNetPad pad = netplay_capture_local_pad({word, false, false, k.transform, true});
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(s_transforms, k.transform ? 1 : 0);
        EXPECT_EQ(pad.buttons, k.want_buttons);
        EXPECT_EQ(pad.type, k.want_type);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(pad.axis[i], k.want_axes[i]) << "axis " << i;
        if (k.transform) {
            EXPECT_EQ(s_frame.struct_size, 44u);
            EXPECT_EQ(s_frame.player, 0u);
            EXPECT_EQ(s_frame.buttons, word);
            EXPECT_EQ(s_frame.type, 1u);
            EXPECT_EQ(s_frame.axis[0], 255u);
            EXPECT_EQ(s_frame.axis[1], 0x80u);
            for (uint32_t e : s_frame.extra) EXPECT_EQ(e, 0u) << "a keyboard has no triggers";
        }
    }
}

TEST_F(NetplayLocalPad, the_transform_sees_the_gamepads_triggers_only_for_input_player_zero) {
    if (!input_test::sdl_gamepads_up()) GTEST_SKIP() << "SDL cannot start gamepads";
    const DAZOrePadTransform desc{24, 0xF, 1, 0, fake_transform};
    ASSERT_EQ(psx_mod_set_pad_transform(0, &desc), 1);
    // The transform only watches here: it declines each frame, and the test reads what it was
    // shown.
    s_transform_rc = 0;
    input_test::VirtualPad vp;
    ASSERT_TRUE(vp.ok());
    g_players[0].source = 2;
    testing::internal::CaptureStdout();
    refresh_player_devices();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    vp.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 16384);
    vp.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    struct Case {
        bool host_triggers;
        uint32_t want[3];
    };
    const Case cases[] = {{true, {1 | 2 | 4, 128, 255}}, {false, {0, 0, 0}}};
    // The same two trigger positions are captured twice. With host_triggers set, extras 1 and 2
    // hold left and right, 16384 as 128 and 32767 as 255, and extra 0 holds the three bits, 7 in
    // all; without it all three are 0. The staged word does not keep the triggers from being read.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.host_triggers);
        s_transforms = 0;
        netplay_capture_local_pad({kAll, false, false, true, k.host_triggers});
        ASSERT_EQ(s_transforms, 1);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(s_frame.extra[i], k.want[i]) << "extra " << i;
    }
}

// Runs the soft exit in a forked child, because it ends the process. The child's changed globals
// and redirected streams die with it, so nothing is restored. A child killed by a signal comes
// back as 128 plus the signal number, for example 134 for signal 6, which no expected code can
// match.
int exit_code_of(const char* reason) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        g_headless = true;
        std::freopen("/dev/null", "w", stderr);
        std::freopen("/dev/null", "w", stdout);
        netplay_soft_exit(reason);
        _exit(99);  // it must not return outside a lobby session
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Each reason is checked twice, once in the function that maps it to a code and once as the status
// a real process ends with, so that the two cannot drift apart.
TEST(NetplaySoftExit, failures_exit_one_and_the_player_leaving_exits_zero) {
    struct Case {
        const char* reason;
        int code;
    };
    const Case cases[] = {{"netplay_peer_disconnect", 1}, {"netplay_start_failed", 1},
                          {"netplay_admit_stall", 1},     {"sdl_window_close", 0},
                          {"netplay_barrier_escape", 0},  {"netplay_escape", 0}};
    for (const Case& k : cases) {
        EXPECT_EQ(netplay_soft_exit_code(k.reason), k.code) << k.reason;
        EXPECT_EQ(exit_code_of(k.reason), k.code) << k.reason;
    }
    // A missing reason counts as a failure.
    EXPECT_EQ(netplay_soft_exit_code(nullptr), 1);
}

TEST(NetplaySoftExit, a_lobby_session_returns_and_keeps_the_reason_text) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        g_netplay_from_lobby = true;
        netplay_soft_exit("netplay_load_stall");
        // The pointer is tested before strcmp, so a missing text ends in 43 and not in a crash. 42
        // and 43 also differ from the 0 and 1 that the soft exit itself uses: if it ended the
        // child instead of returning, the parent would notice.
        const bool ok = g_netplay_exit_reason_text &&
                        !std::strcmp(g_netplay_exit_reason_text,
                                     "The match ended: loading the shared save state timed out.");
        _exit(ok ? 42 : 43);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 42);
}

// The split needs a running session, the split setting and an aspect setting other than 0; when
// one is missing, the split is off and the display aspect stays as found. Settings 1 and 2 force
// 16:9 and 21:9, 3 is adaptive, and 4 follows the video aspect already set. An unknown setting
// keeps the split but leaves the aspect alone.
TEST(NetplayLocalViewport, the_setting_chooses_the_split_and_the_display_aspect) {
    struct Case {
        const char* what;
        bool session_on;
        int32_t split, aspect;
        int32_t video_num, video_den;  // the display aspect found
        int32_t want_split;
        int32_t want_num, want_den;  // the display aspect afterwards
        bool want_adaptive;
    };
    const Case cases[] = {
        {"session off", false, 1, 1, 4, 3, 0, 4, 3, false},
        {"no split", true, 0, 1, 4, 3, 0, 4, 3, false},
        {"aspect setting 0", true, 1, 0, 4, 3, 0, 4, 3, false},
        {"16:9", true, 1, 1, 4, 3, 1, 16, 9, false},
        {"21:9", true, 1, 2, 4, 3, 1, 21, 9, false},
        {"adaptive", true, 1, 3, 4, 3, 1, 16, 9, true},
        {"fixed on a 16:9 video aspect", true, 1, 4, 16, 9, 1, 16, 9, false},
        {"fixed on a 21:9 video aspect", true, 1, 4, 21, 9, 1, 21, 9, false},
        {"fixed on 42:18 (still 21:9)", true, 1, 4, 42, 18, 1, 21, 9, false},
        {"unknown setting", true, 1, 7, 4, 3, 1, 4, 3, false},
    };
    const int32_t split = g_netplay_local_viewport, aspect = g_netplay_local_viewport_aspect;
    const int32_t num = g_video_aspect_num, den = g_video_aspect_den;
    testing::internal::CaptureStdout();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Starts every case with the split on, so that an expected 0 proves the call switched it
        // off and did not merely leave it.
        gpu_ws_set_netplay_local_viewport(1, 0);
        g_netplay_local_viewport = k.split;
        g_netplay_local_viewport_aspect = k.aspect;
        // The fixed setting compares ratios, not the two numbers: 42:18 equals 21:9 because 42 * 9
        // and 21 * 18 are both 378, and it is written back as 21:9.
        g_video_aspect_num = k.video_num;
        g_video_aspect_den = k.video_den;
        g_ws_adaptive_view = false;
        g_ws_adaptive_max_num = g_ws_adaptive_max_den = 0;
        apply_netplay_local_viewport_aspect(k.session_on);
        EXPECT_EQ(ws_local_viewport_cfg, k.want_split);
        if (k.want_num != k.video_num || k.want_den != k.video_den) {
            EXPECT_EQ(g_video_aspect_num, k.want_num);
            EXPECT_EQ(g_video_aspect_den, k.want_den);
        } else {
            EXPECT_EQ(g_video_aspect_num, k.video_num);
            EXPECT_EQ(g_video_aspect_den, k.video_den);
        }
        EXPECT_EQ(g_ws_adaptive_view, k.want_adaptive);
        // Adaptive starts from 16:9 and may widen up to 21:9. The limits were zeroed before the
        // call, so these values come from it.
        if (k.want_adaptive) {
            EXPECT_EQ(g_ws_adaptive_max_num, 21);
            EXPECT_EQ(g_ws_adaptive_max_den, 9);
        }
    }
    testing::internal::GetCapturedStdout();
    gpu_ws_set_netplay_local_viewport(0, 0);
    g_netplay_local_viewport = split;
    g_netplay_local_viewport_aspect = aspect;
    g_video_aspect_num = num;
    g_video_aspect_den = den;
    g_ws_adaptive_view = false;
}

// Before the lock is set, the active renderer alone decides between software and dual raster. Once
// it is set, the plan repairs only what was lost: dual mode switched off is raised again, and
// software present objects that have gone are rebuilt. Otherwise the call keeps what is there or
// just holds the native scale.
TEST(NetplaySwGpu, the_plan_follows_the_renderer_found) {
    using P = NetplaySwGpuPlan;
    struct Case {
        const char* what;
        NetplaySwGpuState s;  // locked, gl_active, gl_present, gl_dual, fbo_present, sw_objects
        P want;
    };
    const Case cases[] = {
        {"first call, software", {false, false, false, false, false, false}, P::software},
        {"first call, software objects exist", {false, false, false, false, true, true}, P::software},
        {"first call, OpenGL", {false, true, false, false, true, false}, P::dual_raster},
        {"set, dual raster still on", {true, true, true, true, true, false}, P::keep_dual},
        {"set, OpenGL dual mode switched off", {true, true, true, false, true, false}, P::dual_raster},
        {"set, OpenGL without an FBO present",
         {true, true, false, false, false, false},
         P::native_scale_only},
        {"set, software present objects", {true, false, false, false, false, true}, P::native_scale_only},
        {"set, software present objects gone", {true, false, false, false, false, false}, P::software},
    };
    for (const Case& k : cases) EXPECT_EQ(int(netplay_sw_gpu_plan(k.s)), int(k.want)) << k.what;
}

// The software half for real: without any present path it reports and
// retries; with one (an offscreen SDL renderer) it locks, and a later call
// only keeps the simulation at scale 1.
TEST(NetplaySwGpu, software_owns_vram_and_a_missing_present_path_is_retried) {
    const int32_t fbo = g_gl_fbo_present, gl = g_gl_active, vk = g_vk_active;
    const int scale = gr_scale();
    g_gl_active = g_vk_active = 0;
    // Set to 1 on purpose, so that the 0 expected below shows the call cleared it.
    g_gl_fbo_present = 1;
    host_test::SwPresentTarget target;
    target.save();
    uint32_t* buf = sdl_pixel_buf;
    const size_t cap = sdl_pixel_buf_capacity;
    // With no buffer in place, the one found after the successful call must have been allocated by
    // it. The earlier pointer and capacity are kept aside and put back at the end.
    sdl_pixel_buf = nullptr;
    sdl_pixel_buf_capacity = 0;
    const std::string failed =
        "karvo: netplay SW GPU forced but present path failed (expect black/empty window \xE2\x80\x94 will "
        "retry)\n";
    // The second attempt must print the same line as the first. Had the failed attempt set the
    // lock, a later call would take the quiet path and never try to build the present path again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        testing::internal::CaptureStderr();
        psx_frontend_netplay_force_sw_gpu();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), failed);
        EXPECT_EQ(s_netplay_sw_gpu_locked, 0);
        // The simulation side is already in force although nothing can be shown yet: software owns
        // VRAM and the scale is 1, so a missing window does not alter what is simulated.
        EXPECT_EQ(sw_faithful_authority(), 1);
        EXPECT_EQ(gr_backend(), 0);
        EXPECT_EQ(gr_scale(), 1);
        EXPECT_EQ(s_netplay_sim_native_scale, 1);
        EXPECT_EQ(s_netplay_gl_present, 0);
        EXPECT_EQ(g_gl_fbo_present, 0);
    }
    if (target.open(640, 480)) {
        testing::internal::CaptureStderr();
        psx_frontend_netplay_force_sw_gpu();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "karvo: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
        EXPECT_EQ(s_netplay_sw_gpu_locked, 1);
        EXPECT_NE(sdl_texture, nullptr);
        EXPECT_NE(sdl_pixel_buf, nullptr);
        // Raises the scale behind the lock's back. The next call has to bring it down to 1 again,
        // without a message and without giving up the lock.
        gr_set_scale(2);
        testing::internal::CaptureStderr();
        psx_frontend_netplay_force_sw_gpu();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(gr_scale(), 1);
        EXPECT_EQ(s_netplay_sw_gpu_locked, 1);
    } else {
        ADD_FAILURE() << "no offscreen SDL renderer: " << SDL_GetError();
    }
    target.restore();
    // Frees the buffer allocated during this test, before the pointer to the earlier one is put
    // back over it.
    std::free(sdl_pixel_buf);
    sdl_pixel_buf = buf;
    sdl_pixel_buf_capacity = cap;
    // The lock and its companions are process-wide; left set, they would make the next user of
    // this call start as if it were a later one.
    s_netplay_sw_gpu_locked = s_netplay_gl_present = s_netplay_sim_native_scale = 0;
    sw_set_faithful_authority(0);
    g_gl_fbo_present = fbo;
    g_gl_active = gl;
    g_vk_active = vk;
    gr_set_scale(scale);
}

// Two checks guard such a profile: an early one that looks at the renderer setting, and a later
// one that needs a live OpenGL context holding the banks. Both give -1 to go on and 1 to end the
// start, and neither applies offline or to a profile that needs no banks.
TEST(NetplayProfileChecks, a_profile_that_needs_texture_banks_refuses_other_renderers) {
    static DAZOreNetplayProfile banks{};
    banks.id = "np.test.sim";
    banks.version = "v1";
    banks.rollback_supported = banks.savestates_supported = 1;
    banks.requires_texture_banks = 1;
    // Copied after the fields above are filled, because a static local is initialised when control
    // first reaches it. Both profiles are static so that the registered pointers stay valid beyond
    // this test's body.
    static DAZOreNetplayProfile plain = banks;
    plain.requires_texture_banks = 0;
    const std::string renderer_line =
        "karvo: this title's netplay profile requires OpenGL retained textures; select the OpenGL renderer\n";
    const std::string banks_line =
        "karvo: this title's netplay profile requires OpenGL retained texture banks; the backend is "
        "unavailable\n";
    struct Case {
        const char* what;
        const DAZOreNetplayProfile* profile;
        bool netplay;
        int renderer;   // the renderer setting: 0 software, 1 OpenGL, 2 Vulkan
        bool gl_banks;  // a live OpenGL context holds the banks
        int want_renderer, want_banks;
    };
    const Case cases[] = {
        {"no profile", nullptr, true, 0, false, -1, -1},
        {"banks, software", &banks, true, 0, false, 1, 1},
        {"banks, Vulkan", &banks, true, 2, false, 1, 1},
        {"banks, OpenGL without a context", &banks, true, 1, false, -1, 1},
        {"banks, OpenGL", &banks, true, 1, true, -1, -1},
        {"banks, offline", &banks, false, 0, false, -1, -1},
        {"no banks needed", &plain, true, 2, false, -1, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Clears the profile of the previous case; the case without one depends on nothing being
        // registered.
        KarvoV4::mod_netplay_reset_for_tests();
        if (k.profile) {
            ASSERT_EQ(psx_mod_register_netplay_profile(k.profile), 1);
        }
        testing::internal::CaptureStderr();
        // Captured apart from the second check so that each line can be tied to its own check.
        // OpenGL chosen but without a context is where they part: this one passes it with -1 and
        // prints nothing, and the banks check then refuses it.
        EXPECT_EQ(netplay_check_renderer_allowed(k.netplay, k.renderer), k.want_renderer);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), k.want_renderer == 1 ? renderer_line : "");
        testing::internal::CaptureStderr();
        EXPECT_EQ(netplay_check_texture_banks(k.netplay, k.gl_banks), k.want_banks);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), k.want_banks == 1 ? banks_line : "");
    }
    KarvoV4::mod_netplay_reset_for_tests();
}

// All eight combinations are listed. The rule they fix is that a request is always needed; after
// the first admission it is enough by itself, and before that it counts only when the session came
// from the lobby.
TEST(NetplayRun, a_return_request_goes_to_the_lobby_where_it_counts) {
    struct Case {
        bool after_admission, requested, from_lobby, want;
    };
    const Case cases[] = {
        {true, false, false, false}, {true, false, true, false}, {true, true, false, true},
        {true, true, true, true},    {false, false, true, false}, {false, true, false, false},
        {false, true, true, true},   {false, false, false, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(netplay_run_goes_to_lobby(k.after_admission, k.requested, k.from_lobby), k.want)
            << k.after_admission << k.requested << k.from_lobby;
}

TEST(NetplayRun, without_a_session_the_first_admission_does_nothing) {
    // The rest of the test means nothing if an earlier test left a session running, so it stops
    // here in that case.
    ASSERT_EQ(psx_netplay_active(), 0);
    const int32_t idle = g_idle_skip_enabled, fmv = g_auto_skip_fmv;
    // Both switches are turned on first, so that an admission which wrongly turned them off
    // without a session would show.
    g_idle_skip_enabled = 1;
    g_auto_skip_fmv = 1;
    g_netplay_vsync_forced_off = false;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(netplay_admit_first_frame());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(g_netplay_vsync_forced_off);
    EXPECT_EQ(g_idle_skip_enabled, 1);
    EXPECT_EQ(g_auto_skip_fmv, 1);
    g_idle_skip_enabled = idle;
    g_auto_skip_fmv = fmv;
}

// The teardown ends the process's window system: it runs in a child.
TEST(NetplayRun, the_return_to_the_lobby_clears_the_request_and_brings_the_selections_back) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        g_headless = true;
        psx_request_return_to_lobby();
        g_netplay_vsync_forced_off = true;
        // Everything the return has to undo is put into its session state first, so each check
        // below sees a real change and not a value that was clear from the start.
        s_netplay_sw_gpu_locked = s_netplay_gl_present = s_netplay_sim_native_scale = 1;
        sw_set_faithful_authority(1);
        KarvoV4::offline_manager_before_netplay().emplace();  // the user's parked selections
        const int rc = netplay_return_to_lobby();
        // Each failed check sets its own bit, and the sum becomes the exit status: 10, for
        // example, means the request (2) and the software GPU flags (8) were still set. All seven
        // bits add up to 127, which fits the eight bits a parent can read.
        int bad = 0;
        if (rc != 0) bad |= 1;
        if (psx_return_to_lobby_requested()) bad |= 2;
        if (g_netplay_vsync_forced_off) bad |= 4;
        if (s_netplay_sw_gpu_locked || s_netplay_gl_present || s_netplay_sim_native_scale) bad |= 8;
        if (sw_faithful_authority()) bad |= 16;
        // The parked selections must have been taken out again, leaving the holder empty; if they
        // stayed there, the user's own choice would not be back in force.
        if (KarvoV4::offline_manager_before_netplay()) bad |= 32;
        if (sdl_pixel_buf || sdl_renderer || sdl_window) bad |= 64;
        _exit(bad);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

}  // namespace
