// game.toml's guest-timing keys reach their setters when the title
// configuration is handed off: [timing] guest_cycle_scale with its mod gate
// and RAM conditions (and PSX_GUEST_CYCLE_SCALE over it), [runtime]
// hle_scheduler, [controller] legacy_pad_config, the event-horizon site
// lists and PSX_PRECISE_SLICE; and the RAM reader the conditions use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "config/config_test_util.h"
#include "host/bringup.h"
#include "host/disc_title.h"
#include "host/host_settings.h"
#include "host/startup.h"
#include "host/title_timing.h"
#include "platform/env.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_guest_cycle_scale.h"
#include "runtime/core/psx_kernel.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/devices/sio.h"
#include "runtime/exec/load_accel.h"
#include "runtime/exec/psx_precise_slice.h"
#include "support/bringup_fixture.h"

namespace {

// An environment variable set (or unset) for one scope; the runtime's
// cached reads see the change.
class EnvScope {
public:
    EnvScope(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
        platform::env_reset_cache_for_tests();
    }
    ~EnvScope() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
        platform::env_reset_cache_for_tests();
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

struct Handoff {
    int rc = 0;
    std::string err;  // standard error of the hand-off
    StartupRecord r;
};

// Hands off kBase plus `extra` through main's own title step.
Handoff handoff(const std::string& extra) {
    cfgtest::ConfigDir d;
    const auto toml = d.game_toml(std::string(cfgtest::kBase) + extra);
    const char* const saved = g_active_config_path;
    Handoff h;
    h.r.cli.game_path = toml.string();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    h.rc = handoff_title_config(h.r);
    h.err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    g_active_config_path = saved;
    return h;
}

class TitleTiming : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        psx_guest_cycle_scale_set_gated(0);
        psx_mod_set_guest_cycle_scale_gate(0);
        psx_guest_cycle_scale_ram_gate_clear();
        psx_guest_cycle_scale_set_ram_reader(nullptr);
        psx_guest_cycle_scale_set(1);
        psx_kernel_reset_for_tests();
        psx_vsync_query_hle_reset_for_tests();
        g_psx_precise_slice = 0;
        std::memset(g_psx_ram, 0, 0x2000);
    }
    EnvScope no_scale_{"PSX_GUEST_CYCLE_SCALE", nullptr};
    EnvScope no_scheduler_{"PSX_HLE_SCHEDULER", nullptr};
    EnvScope no_slice_{"PSX_PRECISE_SLICE", nullptr};
};

const char* const kLine3 =
    "[timing] guest_cycle_scale 3 (instructions charge 1/3 of their guest cycles; VBlank/timers/CD/SPU/DMA "
    "unchanged)\n";

// Each key of the title reaches its setter; a title without it leaves the
// built-in default.
TEST_F(TitleTiming, each_title_key_reaches_its_setter) {
    struct Row {
        const char* name;
        const char* toml;
        uint32_t scale;      // configured
        uint32_t recip;      // multiplier in force right after the hand-off
        const char* line;    // the timing line, "" for none
        int scheduler;       // psx_hle_scheduler_enabled
        bool legacy;         // the record's legacy pad answers
    };
    const Row rows[] = {
        {"nothing", "", 1, 0x10000, "", 1, false},
        {"scale 3", "[timing]\nguest_cycle_scale = 3\n", 3, 21845, kLine3, 1, false},
        {"scale 64", "[timing]\nguest_cycle_scale = 64\n", 64, 1024,
         "[timing] guest_cycle_scale 64 (instructions charge 1/64 of their guest cycles; VBlank/timers/CD/SPU/DMA "
         "unchanged)\n",
         1, false},
        {"gated, gate closed", "[timing]\nguest_cycle_scale = 2\nguest_cycle_scale_gated = true\n", 2, 0x10000,
         "[timing] guest_cycle_scale 2, mod gate (instructions charge 1/2 of their guest cycles; "
         "VBlank/timers/CD/SPU/DMA unchanged)\n",
         1, false},
        {"RAM gate", "[timing]\nguest_cycle_scale = 4\nguest_cycle_scale_gate = { addr = 0x80001000, value = 7 }\n", 4,
         0x10000,
         "[timing] guest_cycle_scale 4, RAM gate (instructions charge 1/4 of their guest cycles; "
         "VBlank/timers/CD/SPU/DMA unchanged)\n",
         1, false},
        {"both gates",
         "[timing]\nguest_cycle_scale = 4\nguest_cycle_scale_gated = true\n"
         "[[timing.guest_cycle_scale_gate]]\naddr = 0x80001000\nvalue = 7\n",
         4, 0x10000,
         "[timing] guest_cycle_scale 4, mod gate, RAM gate (instructions charge 1/4 of their guest cycles; "
         "VBlank/timers/CD/SPU/DMA unchanged)\n",
         1, false},
        {"gated at scale 1", "[timing]\nguest_cycle_scale_gated = true\n", 1, 0x10000, "", 1, false},
        {"legacy scheduler", "[runtime]\nhle_scheduler = false\n", 1, 0x10000, "", 0, false},
        {"deterministic scheduler", "[runtime]\nhle_scheduler = true\n", 1, 0x10000, "", 1, false},
        {"legacy pad answers", "[controller]\nlegacy_pad_config = true\n", 1, 0x10000, "", 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        const Handoff h = handoff(row.toml);
        ASSERT_LT(h.rc, 0) << h.err;
        EXPECT_EQ(psx_guest_cycle_scale_config(), row.scale);
        EXPECT_EQ(g_psx_gcs_recip_q16, row.recip);
        const size_t at = h.err.find("[timing]");
        EXPECT_EQ(at == std::string::npos ? std::string() : h.err.substr(at), row.line);
        EXPECT_EQ(psx_hle_scheduler_enabled(), row.scheduler);
        EXPECT_EQ(h.r.legacy_pad_config, row.legacy);
    }
}

// The mod gate opens and closes the configured scale; each change drops the
// remainder of earlier scaled charges.
TEST_F(TitleTiming, the_mod_gate_switches_a_gated_scale) {
    ASSERT_LT(handoff("[timing]\nguest_cycle_scale = 2\nguest_cycle_scale_gated = true\n").rc, 0);
    EXPECT_EQ(g_psx_gcs_recip_q16, 0x10000u);
    psx_mod_set_guest_cycle_scale_gate(1);
    EXPECT_EQ(g_psx_gcs_recip_q16, 32768u);
    EXPECT_EQ(psx_guest_cycle_scale(), 2u);
    g_psx_gcs_frac = 0x1234;
    psx_mod_set_guest_cycle_scale_gate(0);
    EXPECT_EQ(g_psx_gcs_recip_q16, 0x10000u);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
}

// The RAM conditions read guest RAM at each VBlank through the hand-off's
// reader: the scale applies while every masked value holds.
TEST_F(TitleTiming, ram_conditions_open_the_scale_at_vblank) {
    ASSERT_LT(handoff("[timing]\nguest_cycle_scale = 4\n"
                      "[[timing.guest_cycle_scale_gate]]\naddr = 0x80001000\nvalue = 0x0700\nsize = 2\n"
                      "mask = 0xFF00\n"
                      "[[timing.guest_cycle_scale_gate]]\naddr = 0x00001804\nvalue = 0x11223344\n")
                  .rc,
              0);
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(g_psx_gcs_recip_q16, 0x10000u) << "RAM holds neither value yet";
    g_psx_ram[0x1001] = 0x07;
    g_psx_ram[0x1000] = 0x99;  // outside the mask
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(g_psx_gcs_recip_q16, 0x10000u) << "only the first condition holds";
    const uint32_t word = 0x11223344;
    std::memcpy(g_psx_ram + 0x1804, &word, 4);
    EXPECT_EQ(g_psx_gcs_recip_q16, 0x10000u) << "nothing changes between VBlanks";
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(g_psx_gcs_recip_q16, 16384u);
    g_psx_ram[0x1001] = 0x08;
    psx_guest_cycle_scale_vblank();
    EXPECT_EQ(g_psx_gcs_recip_q16, 0x10000u);

    // A later title without conditions clears them: the scale holds at once.
    ASSERT_LT(handoff("[timing]\nguest_cycle_scale = 4\n").rc, 0);
    EXPECT_EQ(g_psx_gcs_recip_q16, 16384u);
}

// PSX_GUEST_CYCLE_SCALE: a value above 0 wins over the title's scale (and
// over a title without one); 0, negative and non-numbers leave the title's
// scale and say nothing; more than 64 is 64.
TEST_F(TitleTiming, the_scale_switch_wins_when_positive) {
    struct Row {
        const char* env;  // null: unset
        const char* toml;
        uint32_t scale;
    };
    const Row rows[] = {
        {nullptr, "[timing]\nguest_cycle_scale = 3\n", 3}, {"5", "[timing]\nguest_cycle_scale = 3\n", 5},
        {"5", "", 5},                                      {"1", "[timing]\nguest_cycle_scale = 3\n", 1},
        {"0", "[timing]\nguest_cycle_scale = 3\n", 3},     {"-2", "[timing]\nguest_cycle_scale = 3\n", 3},
        {"abc", "[timing]\nguest_cycle_scale = 3\n", 3},   {"", "[timing]\nguest_cycle_scale = 3\n", 3},
        {"7x", "", 7},                                     {"100", "", 64},
        {"0", "", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("PSX_GUEST_CYCLE_SCALE=") + (row.env ? row.env : "(unset)") + " with " +
                     row.toml);
        reset();
        EnvScope env("PSX_GUEST_CYCLE_SCALE", row.env);
        const Handoff h = handoff(row.toml);
        ASSERT_LT(h.rc, 0) << h.err;
        EXPECT_EQ(psx_guest_cycle_scale_config(), row.scale);
        EXPECT_EQ(h.err.find("ignored"), std::string::npos) << h.err;
        EXPECT_EQ(h.err.find("[timing]") != std::string::npos, row.scale != 1) << h.err;
        if (row.scale != 1)
            EXPECT_NE(h.err.find("[timing] guest_cycle_scale " + std::to_string(row.scale) + " (instructions charge 1/" +
                                 std::to_string(row.scale) + " "),
                      std::string::npos)
                << h.err;
    }
}

// The title's scheduler default yields to PSX_HLE_SCHEDULER when that is
// set and not empty.
// The start-up line names what decided: the switch when it is set, the
// title's key when only the title has it, else the default.
TEST_F(TitleTiming, the_scheduler_switch_wins_over_the_title) {
    struct Row {
        const char* env;
        const char* toml;
        int enabled;
        const char* line;
    };
    const char* const kLle = "karvo: thread scheduler = LLE (host fibers) ";
    const char* const kHle = "karvo: thread scheduler = HLE (deterministic TCB) ";
    const Row rows[] = {
        {nullptr, "[runtime]\nhle_scheduler = false\n", 0, "(game.toml [runtime] hle_scheduler)"},
        {nullptr, "[runtime]\nhle_scheduler = true\n", 1, "(game.toml [runtime] hle_scheduler)"},
        {nullptr, "", 1, "(default)"},
        {"1", "[runtime]\nhle_scheduler = false\n", 1, "(PSX_HLE_SCHEDULER)"},
        {"0", "[runtime]\nhle_scheduler = true\n", 0, "(PSX_HLE_SCHEDULER)"},
        {"0", "", 0, "(PSX_HLE_SCHEDULER)"},
        {"", "[runtime]\nhle_scheduler = false\n", 0, "(game.toml [runtime] hle_scheduler)"},
        {"", "", 1, "(default)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.env ? row.env : "(unset)") + " " + row.toml);
        reset();
        EnvScope env("PSX_HLE_SCHEDULER", row.env);
        const Handoff h = handoff(row.toml);
        ASSERT_LT(h.rc, 0);
        EXPECT_EQ(psx_hle_scheduler_enabled(), row.enabled);
        EXPECT_EQ(thread_scheduler_line(psx_hle_scheduler_name(), platform::env_get("PSX_HLE_SCHEDULER"),
                                        h.r.hle_scheduler_from_title),
                  std::string(row.enabled ? kHle : kLle) + row.line + "\n");
    }
}

// PSX_PRECISE_SLICE is read at the title step: on exactly when it begins
// with "1".
TEST_F(TitleTiming, precise_slices_follow_the_switch) {
    struct Row {
        const char* env;
        int on;
    };
    const Row rows[] = {{nullptr, 0}, {"1", 1}, {"10", 1}, {"0", 0}, {"", 0}, {"yes", 0}, {" 1", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.env ? row.env : "(unset)");
        reset();
        g_psx_precise_slice = 1 - row.on;
        EnvScope env("PSX_PRECISE_SLICE", row.env);
        Handoff h = handoff("");
        ASSERT_LT(h.rc, 0);
        EXPECT_EQ(g_psx_precise_slice, row.on);
        // Bring-up does not read it again once the title step did.
        EnvScope flipped("PSX_PRECISE_SLICE", row.on ? "0" : "1");
        precise_slice_arm_if_unread(h.r);
        EXPECT_EQ(g_psx_precise_slice, row.on);
    }
}

// Both site lists of [load_accel.vsync_query] are registered; duplicates
// and 0 are dropped by the list itself.
TEST_F(TitleTiming, event_horizon_sites_are_registered) {
    ASSERT_LT(handoff("[load_accel.vsync_query]\n"
                      "func = \"0x80020000\"\ncounter_addr = \"0x80030000\"\ngpustat_ptr_addr = \"0x80030004\"\n"
                      "timer1_ptr_addr = \"0x80030008\"\ntimer1_cache_addr = \"0x8003000C\"\n"
                      "event_horizon_sites = [\"0x80021000\", \"0x80021010\", \"0x80021000\"]\n"
                      "event_horizon_extra_sites = [\"0x80022000\"]\n")
                  .rc,
              0);
    char json[1024];
    ASSERT_GT(psx_vsync_query_hle_stats_json(json, sizeof json), 0);
    const std::string s = json;
    EXPECT_NE(s.find("\"horizon_sites\":2,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"extra_horizon_sites\":1,"), std::string::npos) << s;
}

// The conditions' RAM reader: little-endian, wrapping at the end of the
// active RAM size, segment bits ignored, 0 for width 0; bytes past the
// fourth shift out.
TEST_F(TitleTiming, the_gate_reader_reads_ram_little_endian_and_wraps) {
    const uint32_t saved_size = g_psx_ram_size;
    for (int i = 0; i < 8; ++i) g_psx_ram[0x100 + i] = uint8_t(0x11 * (i + 1));
    struct Row {
        uint32_t ram_size, address, width, want;
    };
    const Row rows[] = {
        {0x200000, 0x80000100, 1, 0x11},       {0x200000, 0xA0000100, 2, 0x2211},
        {0x200000, 0x00000100, 4, 0x44332211}, {0x200000, 0x00000101, 4, 0x55443322},
        {0x200000, 0x00000100, 0, 0},          {0x200000, 0x00000100, 6, 0x44332211},
        {0x200000, 0x00200100, 4, 0x44332211}, {0x800000, 0x00200100, 4, 0x5A},
    };
    g_psx_ram[0x200100] = 0x5A;
    g_psx_ram[0x200101] = g_psx_ram[0x200102] = g_psx_ram[0x200103] = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        g_psx_ram_size = row.ram_size;
        EXPECT_EQ(gcs_gate_read_ram(row.address, row.width), row.want);
    }
    // The last bytes of RAM and then its first.
    g_psx_ram_size = 0x200000;
    g_psx_ram[0x1FFFFE] = 0xAB;
    g_psx_ram[0x1FFFFF] = 0xCD;
    g_psx_ram[0] = 0xEF;
    g_psx_ram[1] = 0x01;
    EXPECT_EQ(gcs_gate_read_ram(0x801FFFFE, 4), 0x01EFCDABu);
    g_psx_ram[0x1FFFFE] = g_psx_ram[0x1FFFFF] = g_psx_ram[0] = g_psx_ram[1] = 0;
    std::memset(g_psx_ram + 0x100, 0, 8);
    g_psx_ram[0x200100] = 0;
    g_psx_ram_size = saved_size;
}

// A title whose game.toml lies beside a disc chosen only after the launcher
// (no --disc, no --game) gets the same timing settings.
TEST_F(TitleTiming, a_title_beside_a_later_disc_gets_its_timing_settings) {
    cfgtest::ConfigDir d;
    d.game_toml(std::string(cfgtest::kBase) +
                "[runtime]\nhle_scheduler = false\n[controller]\nlegacy_pad_config = true\n"
                "[timing]\nguest_cycle_scale = 4\n");
    const std::filesystem::path disc = d.dir / "disc.bin";
    cfgtest::write_text(disc, std::string(2352 * 20, '\0'));
    EnvScope env("PSX_GUEST_CYCLE_SCALE", nullptr);
    StartupRecord r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_LT(adopt_disc_title(r, disc.string(), false), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("beside the disc"), std::string::npos) << out;
    EXPECT_EQ(psx_guest_cycle_scale_config(), 4u);
    EXPECT_NE(err.find("[timing] guest_cycle_scale 4 (instructions charge 1/4 "), std::string::npos) << err;
    EXPECT_EQ(psx_hle_scheduler_enabled(), 0);
    EXPECT_TRUE(r.legacy_pad_config);
    EXPECT_TRUE(r.precise_slice_read);
}

// Bring-up powers the serial port on and only then gives it the title's
// legacy pad answers; a start-up whose title step did not read
// PSX_PRECISE_SLICE (no game.toml) reads it there.
class TitleTimingBringup : public karvo_test::BringupFixture {};

TEST_F(TitleTimingBringup, legacy_pad_answers_and_the_slice_switch_reach_the_running_machine) {
    struct Row {
        const char* name;
        bool legacy;
        bool title_read_slice;  // the title step read PSX_PRECISE_SLICE (as "1")
        const char* env;        // PSX_PRECISE_SLICE at bring-up
        int want_legacy, want_slice;
    };
    const Row rows[] = {
        {"legacy answers, no title", true, false, "1", 1, 1},
        {"standard answers, no title", false, false, nullptr, 0, 0},
        {"title read the switch", true, true, "0", 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        psx_bios_reset_for_tests();
        psx_bios_register(&backend);
        sio_set_legacy_cfg(1 - row.want_legacy);
        g_psx_precise_slice = row.title_read_slice ? 1 : 1 - row.want_slice;
        r.legacy_pad_config = row.legacy;
        r.precise_slice_read = row.title_read_slice;
        EnvScope env("PSX_PRECISE_SLICE", row.env);
        testing::internal::CaptureStdout();
        const int rc = bringup_and_run(r, bios);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(sio_get_legacy_cfg(), row.want_legacy);
        EXPECT_EQ(g_psx_precise_slice, row.want_slice);
    }
    sio_set_legacy_cfg(0);
    g_psx_precise_slice = 0;
}

}  // namespace
