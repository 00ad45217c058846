// A shard built with a title's widescreen sites and the precision-geometry
// hooks (tests/guest/ovl_hooks, its sites in hooks.toml): run natively
// through the fallback dispatcher it leaves the same registers, RAM, guest
// time and precision shadow as the same routines interpreted with the same
// sites configured, whatever the margin; and the hooks really act (a widened
// compare answers otherwise than the plain one).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "guest/ovl_hooks/hooks.h"
#include "include/psx_cycles_inline.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/gpu/pgxp.h"
#include "overlay_run.h"
#include "support/interp_harness.h"
#include "support/machine_capture.h"
#include "support/pgxp_shadow.h"
#include "support/test_bios.h"
#include "support/ws_hooks_fixture.h"

#ifdef KARVO_HAVE_OVL_HOOKS

extern "C" uint8_t* g_psx_ram;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kConfigHash = 0x5A4D0002u;  // as tests/guest/CMakeLists.txt publishes it
constexpr uint32_t kOut = 0x80140000u;         // the routines' result buffer
constexpr uint32_t kIn = 0x80150000u;          // the words the cull routine loads
constexpr uint32_t kSp = 0x801FFF00u;

constexpr uint32_t site(int k, int j = 0) {
    return OVL_HOOKS_SNIPPET(k) + 4u * (uint32_t)j;
}

// The runtime's copy of hooks.toml, as the host hands a title's sites over.
void configure_sites() {
    ws_test::clear_hooks();
    const uint32_t bias[] = {site(5)}, slti[] = {site(0)}, range[] = {site(2)};
    gpu_ws_set_explicit_cull_sites(bias, 1, slti, 1, range, 1);
    const uint32_t slti_lower[] = {site(1)}, vxrange[] = {site(3)}, depth[] = {site(4)};
    const uint32_t bias_lower[] = {site(6)}, negsub[] = {site(7)};
    gpu_ws_set_slti_lower_cull_sites(slti_lower, 1);
    gpu_ws_set_vxrange_cull_sites(vxrange, 1);
    gpu_ws_set_depth_cull_sites(depth, 1);
    gpu_ws_set_bias_lower_cull_sites(bias_lower, 1);
    gpu_ws_set_negsub_cull_sites(negsub, 1);
    gpu_ws_set_activation_guard_pixels(6);
    const uint32_t bltz[] = {site(12, 1)}, bgez[] = {site(13, 1)}, keep[] = {site(14, 1), site(23, 1)};
    gpu_ws_set_branch_cull_sites(bltz, 1, bgez, 1, keep, 2);
    const uint32_t plane[] = {site(16)}, xclip[] = {site(17)}, edge[] = {site(18), site(19)};
    gpu_ws_set_plane_nx_sites(plane, 1);
    gpu_ws_set_xclip_load_sites(xclip, 1);
    gpu_ws_set_clip_edge_x_load_sites(edge, 2, 320);
    const uint32_t keep_at[] = {site(8), site(22)},
                   keep_word[] = {OVL_HOOKS_SLT_T0_A1_A2, OVL_HOOKS_SLTI_T0_A1_100}, keep_result[] = {0, 1};
    gpu_ws_set_cull_keep_sites(keep_at, keep_word, keep_result, 2);
    const uint32_t scale_at[] = {site(9)}, scale_word[] = {OVL_HOOKS_SLT_T0_A1_A2}, scale_op[] = {0};
    const int32_t scale_he[] = {160};
    gpu_ws_set_cull_scale_sites(scale_at, scale_word, scale_op, scale_he, 1);
    const uint32_t masked_at[] = {site(15, 1)}, masked_word[] = {OVL_HOOKS_BNE_A2_ZERO}, masked_mask[] = {1};
    gpu_ws_set_masked_reject_sites(masked_at, masked_word, masked_mask, 1);
    const uint32_t bound_at[] = {site(10), site(11), site(21)},
                   bound_word[] = {OVL_HOOKS_ADDIU_T0_M16, OVL_HOOKS_LUI_T0_320, OVL_HOOKS_ORI_T0_16};
    gpu_ws_set_signed_x_bound_sites(bound_at, bound_word, 3);
    const uint32_t backdrop[] = {site(20)};
    psx_ws_set_backdrop_sites(backdrop, 1);
    const uint32_t cone_at[] = {site(25)}, cone_word[] = {OVL_HOOKS_SLTI_T0_A1_900};
    const int32_t cone_cos[] = {900};
    const int cone_obj[] = {7}, cone_x[] = {5}, cone_z[] = {6}, cone_y[] = {0}, cone_guard[] = {0};
    gpu_ws_set_aspect_cone(cone_at, cone_word, cone_cos, cone_obj, cone_x, cone_z, cone_y, cone_guard, 1,
                           OVL_HOOKS_FORWARD, 0, 0, 0, nullptr, nullptr, nullptr);
}

using pgxp_shadow::Shadow;
using pgxp_shadow::shadow;

struct Outcome {
    uint32_t gpr[32];
    uint32_t hi, lo;
    std::vector<uint8_t> ram;
    uint64_t cycles;
    uint64_t interp_insns;        // instructions the interpreter ran
    machine_capture::LoadDelay delay;
    bool finished;                // the routine returned to ra = 0
    std::vector<Shadow> shadows;  // registers, GTE registers, the result buffer's words
    std::vector<double> scalars;  // CPU-mode scalars of the registers
    PGXPStats stats;              // what the run added to the precision counters
    uint64_t cone[9];             // the aspect cone's counters after the run
};

struct Args {
    uint32_t entry, a1, a2;
};

class ShardHooks : public ::testing::Test {
protected:
    CPUState cpu{};
    std::string root;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(overlay_run::copy_tree(KARVO_OVL_HOOKS_ROOT, "ovl-hooks", root));
    }
    void TearDown() override {
        overlay_loader_shutdown();
        pgxp_set_cpu_mode(0);
        pgxp_set_enabled(0);
        ws_test::clear_hooks();
        test_machine_release();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // A fresh machine with the overlay where it was linked, the loaded
    // words in place and the call's arguments set; ra 0 ends the run.
    void boot(const Args& a) {
        interp_boot(&cpu, false);
        ASSERT_NO_FATAL_FAILURE(overlay_run::place("ovl_hooks", (uint32_t)OVL_HOOKS_ENTRY));
        // plane x, x-clip bound, clip edges 0 and 320, the forward vector (0, 4096, 0)
        interp_place(kIn, {1000u, 500u, 0u, 320u, 0x10000000u, 0u});
        cpu.cop0[12] |= 0x40000000u;  // COP2 usable
        cpu.gpr[4] = kOut;
        cpu.gpr[5] = a.a1;
        cpu.gpr[6] = a.a2;
        cpu.gpr[7] = kIn;
        cpu.gpr[29] = kSp;
        cpu.gpr[31] = 0;
        cpu.pc = a.entry;
    }

    Outcome run(const Args& a, bool native) {
        boot(a);
        if (native) {
            overlay_loader_set_flavour(1);  // the shard was built with the precision hooks
            EXPECT_EQ(overlay_loader_init(root.c_str(), "HOOKTEST", kConfigHash), 1)
                << overlay_loader_last_msg();
        }
        Outcome o{};
        PGXPStats before;
        pgxp_get_stats(&before);
        const uint64_t i0 = g_dirty_ram_insns_run;
        for (int n = 0; n < 100000 && cpu.pc; ++n)
            if (!dirty_ram_dispatch(&cpu, cpu.pc, 0)) break;
        o.finished = cpu.pc == 0;
        machine_capture::capture(cpu, i0, o);
        pgxp_shadow::collect_registers(o.shadows, o.scalars, o.shadows);
        for (uint32_t k = 0; k < 0x120; k += 4) o.shadows.push_back(shadow(0, kOut + k));
        pgxp_get_stats(&o.stats);
        gpu_ws_aspect_cone_counters(o.cone);
        for (int k = 0; k < PGXP_STAT_COUNT; ++k) o.stats.counter[k] -= before.counter[k];
        overlay_loader_shutdown();
        test_machine_release();
        return o;
    }

    static void expect_same(const Outcome& n, const Outcome& i) {
        ASSERT_TRUE(n.finished);
        ASSERT_TRUE(i.finished);
        EXPECT_EQ(n.interp_insns, 0u) << "the native run ran the routine natively";
        EXPECT_GT(i.interp_insns, 0u) << "the reference run really interpreted";
        machine_capture::expect_same(n, i);
        for (size_t k = 0; k < n.shadows.size(); ++k)
            EXPECT_TRUE(n.shadows[k] == i.shadows[k]) << "shadow " << k;
        for (size_t k = 0; k < n.scalars.size(); ++k) EXPECT_EQ(n.scalars[k], i.scalars[k]) << "scalar " << k;
        EXPECT_EQ(std::memcmp(&n.stats, &i.stats, sizeof n.stats), 0) << "same precision counters";
        for (int k = 0; k < 9; ++k) EXPECT_EQ(n.cone[k], i.cone[k]) << "aspect-cone counter " << k;
    }
};

uint32_t out_word(const Outcome& o, int k) {
    uint32_t w;
    std::memcpy(&w, o.ram.data() + (kOut & 0x1FFFFFu) + 4 * k, 4);
    return w;
}

TEST_F(ShardHooks, cull_sites_decide_natively_as_interpreted_at_every_margin) {
    const struct Case {
        const char* what;
        int mode;      // widescreen mode (1: x-squash 16:9, margin 53)
        int override;  // margin override, -1 none
        uint32_t x, y;
        uint32_t want_slti;  // snippet 0: x < 320 + margin
    } cases[] = {
        {"widened, x inside the wider screen", 1, -1, 350, 2, 1},
        {"widened, x left of the screen", 1, -1, (uint32_t)-30, 400, 1},
        {"widened, x beyond both edges", 1, -1, (uint32_t)-60, (uint32_t)-60, 1},
        {"margin 12", 1, 12, 330, 2, 1},
        {"margin 0 by override", 1, 0, 350, 2, 0},
        {"widescreen off", 0, -1, 350, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o[2];
        for (int native = 1; native >= 0; --native) {
            configure_sites();
            if (c.mode) ws_test::widen(c.mode);
            gpu_ws_set_margin_override(c.override);
            o[native] = run({OVL_HOOKS_ENTRY, c.x, c.y}, native);
        }
        expect_same(o[1], o[0]);
        EXPECT_EQ(out_word(o[1], 0), c.want_slti) << "the widened compare";
        EXPECT_EQ(o[1].cone[0], 1u) << "the aspect-cone site asked once";
    }
}

TEST_F(ShardHooks, without_the_sites_configured_the_shard_answers_plainly) {
    // The runtime has no sites: every hook the shard calls answers with the
    // instruction's own result (margin 0), as the interpreter computes it.
    Outcome o[2];
    for (int native = 1; native >= 0; --native) {
        ws_test::clear_hooks();
        o[native] = run({OVL_HOOKS_ENTRY, 350, 2}, native);
    }
    expect_same(o[1], o[0]);
    EXPECT_EQ(out_word(o[1], 0), 0u);
    EXPECT_EQ(out_word(o[1], 5), 355u) << "bias site: x + 5";
}

TEST_F(ShardHooks, precision_shadow_follows_native_code_as_interpreted_code) {
    const struct Case {
        const char* what;
        bool precision, cpu_mode;
    } cases[] = {
        {"precision off", false, false},
        {"precision on", true, false},
        {"precision on, CPU mode", true, true},
    };
    const Args a{OVL_HOOKS_PRECISE, (uint32_t)(-50 << 16) | 100u, 333u};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o[2];
        for (int native = 1; native >= 0; --native) {
            pgxp_set_enabled(c.precision ? 1 : 0);
            pgxp_set_cpu_mode(c.cpu_mode ? 1 : 0);
            pgxp_invalidate_all();
            o[native] = run(a, native);
        }
        expect_same(o[1], o[0]);
        // The SWC2 word's shadow (SXY2 stored) is precise only while on.
        const Shadow& swc2 = o[1].shadows[34 + 32 + (OVL_HOOKS_PRECISE_OUT + 4) / 4];
        EXPECT_EQ(swc2.cur != 0 && (swc2.flags & (PGXP_X_VALID | PGXP_Y_VALID)) != 0, c.precision);
        const Shadow& sw = o[1].shadows[34 + 32 + OVL_HOOKS_PRECISE_OUT / 4];
        EXPECT_EQ(sw.cur != 0, c.precision) << "the SW of the moved SXY2 carried its shadow";
    }
}

}  // namespace

#endif
