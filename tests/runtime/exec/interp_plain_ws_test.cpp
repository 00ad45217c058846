// The dispatcher's plain path while widescreen sites are configured (site
// instructions handed to the general path, everything else run plain)
// against the general path for every instruction: the widescreen hook
// tests' guest code, with its sites, in 4:3, x-squash and native-wide, must
// leave the same registers, guest time, memory and hook counters.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "interp_fake_ws.h"
#include "interp_ws_programs.h"
#include "runtime/core/memory.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/pgxp.h"
#include "support/interp_harness.h"
#include "support/test_bios.h"
#include "support/ws_hooks_fixture.h"

namespace {

using namespace ws_programs;

constexpr uint32_t kCode = 0x80120000u;  // above the overlay floor
constexpr uint32_t kData = 0x80130000u;
constexpr uint32_t kForward = 0x80140000u, kObject = 0x80150000u, kQueue = 0x80140010u;

uint64_t fnv(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

void regs(CPUState& cpu, std::initializer_list<std::pair<int, uint32_t>> values) {
    for (auto [r, v] : values) cpu.gpr[r] = v;
}

struct Program {
    const char* name;
    std::vector<uint32_t> code;
    // Sites, guest memory and registers, after the widescreen mode is set.
    std::function<void(CPUState&)> configure;
    bool pgxp = false;  // precision geometry watches too
};

// A loop over one page that meets a site of every list and table of the cull
// hooks, with plain instructions of the same kinds beside them, sites in
// delay slots and a loop branch that keeps the run on the page.
std::vector<uint32_t> all_sites_loop() {
    return {
        I(0x09, 0, 25, 4),        // +00 addiu t9, zero, 4
        I(0x09, 0, 4, 250),       // +04 addiu a0, zero, 250
        I(0x0F, 0, 7, 0x8013),    // +08 lui   a3, 0x8013 (kData)
        I(0x0A, 4, 8, 320),       // +0C slti  t0, a0, 320      slti
        I(0x0B, 4, 9, 320),       // +10 sltiu t1, a0, 320      range
        I(0x0A, 4, 10, 300),      // +14 slti  t2, a0, 300      depth
        I(0x0A, 4, 11, 100),      // +18 slti  t3, a0, 100      slti_lower
        I(0x0B, 4, 12, 200),      // +1C sltiu t4, a0, 200      vxrange
        R(0x2A, 4, 5, 13),        // +20 slt   t5, a0, a1       keep
        R(0x2B, 4, 5, 14),        // +24 sltu  t6, a0, a1       scale
        R(0x23, 0, 4, 15),        // +28 subu  t7, zero, a0     negsub
        I(0x09, 4, 16, 5),        // +2C addiu s0, a0, 5        bias
        I(0x09, 0, 17, 0xFFD8),   // +30 addiu s1, zero, -40    signed x bound
        I(0x0D, 0, 18, 40),       // +34 ori   s2, zero, 40     signed x bound
        I(0x0F, 0, 19, 0x0140),   // +38 lui   s3, 320          signed x bound
        I(0x23, 7, 20, 0),        // +3C lw    s4, 0(a3)        plane_nx
        I(0x23, 7, 21, 4),        // +40 lw    s5, 4(a3)        xclip_load
        I(0x21, 7, 22, 8),        // +44 lh    s6, 8(a3)        clip_edge_x_load
        I(0x23, 7, 23, 12),       // +48 lw    s7, 12(a3)       local viewport width
        I(0x29, 7, 4, 16),        // +4C sh    a0, 16(a3)       backdrop store
        R(0x21, 8, 9, 2),         // +50 addu  v0, t0, t1
        R(0x21, 2, 10, 2),        // +54 addu  v0, v0, t2
        R(0x21, 3, 2, 3),         // +58 addu  v1, v1, v0
        R(0x21, 3, 13, 3),        // +5C addu  v1, v1, t5
        R(0x21, 3, 14, 3),        // +60 addu  v1, v1, t6
        R(0x21, 3, 15, 3),        // +64 addu  v1, v1, t7
        R(0x21, 3, 16, 3),        // +68 addu  v1, v1, s0
        I(0x01, 24, 0, 2),        // +6C bltz  t8, +0x78        bltz, NCLIP
        I(0x09, 3, 3, 3),         // +70 addiu v1, v1, 3        bias in the delay slot
        I(0x09, 3, 3, 100),       // +74 addiu v1, v1, 100
        I(0x01, 24, 1, 1),        // +78 bgez  t8, +0x80        bgez
        I(0x0C, 4, 24, 3),        // +7C andi  t8, a0, 3
        I(0x05, 24, 0, 2),        // +80 bne   t8, zero, +0x8C  branch keep, masked reject
        I(0x09, 3, 3, 1),         // +84 addiu v1, v1, 1
        I(0x09, 3, 3, 1000),      // +88 addiu v1, v1, 1000
        I(0x2B, 7, 3, 20),        // +8C sw    v1, 20(a3)
        I(0x09, 4, 4, 30),        // +90 addiu a0, a0, 30
        I(0x09, 24, 24, 0xFFC0),  // +94 addiu t8, t8, -64
        I(0x09, 25, 25, 0xFFFF),  // +98 addiu t9, t9, -1
        I(0x05, 25, 0, 0xFFDB),   // +9C bne   t9, zero, +0x0C
        I(0x2B, 7, 4, 24),        // +A0 sw    a0, 24(a3)       (delay slot)
        kNop,                     // +A4 end
    };
}

void all_sites_configure(CPUState& cpu) {
    const auto code = all_sites_loop();
    auto at = [](uint32_t off) { return kCode + off; };
    auto word = [&](uint32_t off) { return code[off / 4]; };
    const uint32_t slti = at(0x0C), range = at(0x10), negsub = at(0x28), bias[] = {at(0x2C), at(0x70)};
    gpu_ws_set_explicit_cull_sites(bias, 2, &slti, 1, &range, 1);
    const uint32_t depth = at(0x14), lower = at(0x18), vx = at(0x1C);
    gpu_ws_set_depth_cull_sites(&depth, 1);
    gpu_ws_set_slti_lower_cull_sites(&lower, 1);
    gpu_ws_set_vxrange_cull_sites(&vx, 1);
    gpu_ws_set_negsub_cull_sites(&negsub, 1);
    const uint32_t keep_a = at(0x20), keep_w = word(0x20), one = 1;
    gpu_ws_set_cull_keep_sites(&keep_a, &keep_w, &one, 1);
    const uint32_t scale_a = at(0x24), scale_w = word(0x24), rs = 0;
    const int32_t half = 160;
    gpu_ws_set_cull_scale_sites(&scale_a, &scale_w, &rs, &half, 1);
    const uint32_t bound_a[] = {at(0x30), at(0x34), at(0x38)};
    const uint32_t bound_w[] = {word(0x30), word(0x34), word(0x38)};
    gpu_ws_set_signed_x_bound_sites(bound_a, bound_w, 3);
    const uint32_t plane = at(0x3C), xclip = at(0x40), edge = at(0x44), width = at(0x48), store = at(0x4C);
    gpu_ws_set_plane_nx_sites(&plane, 1);
    gpu_ws_set_xclip_load_sites(&xclip, 1);
    gpu_ws_set_clip_edge_x_load_sites(&edge, 1, 320);
    gpu_ws_set_local_viewport_width_sites(&width, 1);
    psx_ws_set_backdrop_sites(&store, 1);
    const uint32_t bltz = at(0x6C), bgez = at(0x78), keep_branch = at(0x80);
    gpu_ws_set_branch_cull_sites(&bltz, 1, &bgez, 1, &keep_branch, 1);
    const uint32_t bne_w = word(0x80), mask = 2;
    gpu_ws_set_masked_reject_sites(&keep_branch, &bne_w, &mask, 1);
    const uint32_t nclip_w = word(0x6C);
    psx_mod_set_native_wide_nclip_sites(&bltz, &nclip_w, 1);
    gpu_ws_set_activation_guard_pixels(6);
    interp_poke(kData, 100);
    interp_poke(kData + 4, 320);
    interp_poke(kData + 8, 0);
    interp_poke(kData + 12, 160);
    regs(cpu, {{5, 300}, {24, 40}, {3, 0}});
}

// camera x * 0x66666667 >> 32 >> 5 and the two column offsets (the backdrop
// classifier's pattern), then the automatic screen-x compares and a BLTZ
// whose delay slot compares with the screen width.
std::vector<uint32_t> automatic_hooks_program() {
    return {
        I(0x0F, 0, 9, 0x6666),    // lui   t1, 0x6666
        I(0x0D, 9, 9, 0x6667),    // ori   t1, t1, 0x6667
        I(0x0F, 0, 10, 0x1F80),   // lui   t2, 0x1F80
        I(0x21, 10, 11, 0x176),   // lh    t3, 0x176(t2)
        R(0x18, 9, 11, 0),        // mult  t1, t3
        R(0x10, 0, 0, 12),        // mfhi  t4
        R(0x03, 0, 12, 13, 5),    // sra   t5, t4, 5
        I(0x09, 13, 14, 0xFFE8),  // addiu t6, t5, -24      left edge
        I(0x09, 13, 15, 8),       // addiu t7, t5, 8        right edge
        R(0x21, 14, 15, 16),      // addu  s0, t6, t7
        R(0x25, 16, 0, 17),       // or    s1, s0, zero
        I(0x0A, 4, 8, 320),       // slti  t0, a0, 320      automatic
        I(0x0B, 5, 2, 321),       // sltiu v0, a1, 321      automatic
        I(0x0A, 4, 3, 200),       // slti  v1, a0, 200      no screen width
        I(0x01, 6, 0, 2),         // bltz  a2, +12          automatic
        I(0x0B, 4, 18, 320),      // sltiu s2, a0, 320      (delay slot)
        I(0x09, 0, 19, 7),        // addiu s3, zero, 7
        I(0x01, 6, 0, 1),         // bltz  a2, +8           no width compare after it
        kNop,
        kNop,
    };
}

void automatic_configure(CPUState& cpu) {
    gpu_ws_set_auto_hooks(1, 1);
    g_ws_bd_margin = 16;
    g_fake_ws.screen_cull = 1;
    psx_host_write_half(0x1F800176u, 4000);  // camera x: column 50
    regs(cpu, {{4, 340}, {5, 350}, {6, (uint32_t)-20}, {16, kData}, {20, kData}});
}

const Program kPrograms[] = {
    {"cull_sites", cull_program(),
     [](CPUState& cpu) {
         interp_poke(kData, 0);
         interp_poke(kData + 4, 320);
         const uint32_t slti = kCode, range = kCode + 4, bltz = kCode + 8;
         gpu_ws_set_explicit_cull_sites(nullptr, 0, &slti, 1, &range, 1);
         gpu_ws_set_branch_cull_sites(&bltz, 1, nullptr, 0, nullptr, 0);
         const uint32_t edges[] = {kCode + 20, kCode + 24};
         gpu_ws_set_clip_edge_x_load_sites(edges, 2, 320);
         regs(cpu, {{4, 370}, {5, 400}, {6, (uint32_t)-50}, {7, kData}, {8, 9}, {9, 9}, {11, 0}});
     }},
    {"inline_hooks", inline_hooks_program(),
     [](CPUState& cpu) {
         gpu_ws_set_activation_guard_pixels(6);
         const uint32_t bias = kCode, negsub = kCode + 4, keep = kCode + 8;
         gpu_ws_set_explicit_cull_sites(&bias, 1, nullptr, 0, nullptr, 0);
         gpu_ws_set_negsub_cull_sites(&negsub, 1);
         gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, &keep, 1);
         regs(cpu, {{4, 100}, {5, 20}, {6, 0}});
     }},
    {"bias_lower_first", inline_hooks_program(),
     [](CPUState& cpu) {
         const uint32_t bias = kCode;
         gpu_ws_set_explicit_cull_sites(&bias, 1, nullptr, 0, nullptr, 0);
         gpu_ws_set_bias_lower_cull_sites(&bias, 1);
         regs(cpu, {{4, 100}});
     }},
    {"angle_site", angle_program(),
     [](CPUState&) {
         const uint32_t a = kCode, w = angle_program()[0];
         gpu_ws_set_angle_sites(&a, &w, 1);
     }},
    {"aspect_cone", aspect_cone_program(),
     [](CPUState& cpu) {
         interp_poke(kForward, 4096u << 16);  // (0, 4096, 0)
         interp_poke(kForward + 4, 0);
         interp_poke(kObject + 0x10, 3);
         interp_poke(kQueue, 20);
         const uint32_t a = kCode, w = aspect_cone_program()[0];
         const int32_t cq[] = {724};
         const int obj[] = {4}, c1[] = {5}, c2[] = {6}, c3[] = {7}, guard[] = {1};
         const uint32_t counts[] = {kQueue, 0, 0}, caps[] = {32, 0, 0}, masks[] = {1u << 3, 0, 0};
         gpu_ws_set_aspect_cone(&a, &w, cq, obj, c1, c2, c3, guard, 1, kForward, 0x10, 40, 4, counts, caps,
                                masks);
         regs(cpu, {{4, kObject}, {5, 1300}, {6, 1000}, {7, 0}, {8, 100}});
     }},
    {"backdrop_store", backdrop_store_program(),
     [](CPUState& cpu) {
         const uint32_t a = kCode;
         psx_ws_set_backdrop_sites(&a, 1);
         regs(cpu, {{4, 0}, {5, kData}});
     }},
    {"all_sites_loop", all_sites_loop(), all_sites_configure},
    {"all_sites_loop_precision", all_sites_loop(), all_sites_configure, true},
    {"automatic_hooks", automatic_hooks_program(), automatic_configure},
};

struct Outcome {
    bool reached = false;
    CPUState cpu{};
    uint64_t insns = 0, now = 0, ram = 0, exec_words = 0;
    uint64_t angle_calls = 0, angle_identity = 0, cone[9] = {}, nclip_rescues = 0;
    int32_t angle_vmax = 0, angle_wmax = 0;
    uint32_t backdrop_notes = 0, screen_cull_calls = 0;
    int backdrop_lo = 0, backdrop_hi = 0;
};

Outcome run(const Program& p, int mode, bool general) {
    Outcome o;
    CPUState cpu{};
    interp_boot(&cpu);
    fake_ws_reset();
    gr_set_backend(0);
    gpu_init();
    ws_test::display_width(320);
    ws_test::clear_hooks();
    s_frame_count = 5000;
    if (mode)
        ws_test::widen(mode);
    else
        gpu_ws_configure(4, 3, 0, 0, 0);
    if (p.pgxp) {
        pgxp_set_enabled(1);
        pgxp_set_cpu_mode(1);
        pgxp_invalidate_all();
        gpu_ws_set_precise_nclip(1);
    }
    std::vector<uint32_t> code = p.code;
    code.resize(code.size() + 8, kNop);  // a taken branch past the end lands in the pad
    interp_place(kCode, code);
    p.configure(cpu);
    g_ws_bd_from_interp = g_ws_backdrop_lo = g_ws_backdrop_hi = 0;
    fake_ws_force_live(general);
    const uint32_t end = kCode + 4 * (uint32_t)(code.size() - 1);
    const uint64_t insns0 = g_dirty_ram_insns_run;
    const uint32_t notes0 = fake_ws_backdrop_notes();
    cpu.pc = kCode;
    for (int d = 0; cpu.pc && cpu.pc != end && d < 100; ++d)
        if (!dirty_ram_dispatch(&cpu, cpu.pc, end)) break;
    o.reached = cpu.pc == end;
    o.cpu = cpu;
    o.insns = g_dirty_ram_insns_run - insns0;
    o.now = interp_now();
    o.ram = fnv(g_psx_ram, g_psx_ram_size);
    o.exec_words = fnv(g_dirty_ram_exec_pc_bitmap, sizeof g_dirty_ram_exec_pc_bitmap);
    gpu_ws_angle_counters(&o.angle_calls, &o.angle_identity, &o.angle_vmax, &o.angle_wmax);
    gpu_ws_aspect_cone_counters(o.cone);
    o.nclip_rescues = gpu_ws_native_wide_nclip_rescues();
    o.backdrop_notes = fake_ws_backdrop_notes() - notes0;
    o.screen_cull_calls = g_fake_ws.screen_cull_calls;
    o.backdrop_lo = g_ws_backdrop_lo;
    o.backdrop_hi = g_ws_backdrop_hi;
    ws_test::clear_hooks();
    pgxp_set_cpu_mode(0);
    pgxp_set_enabled(0);
    fake_ws_reset();
    test_machine_release();
    return o;
}

class InterpPlainWs : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(InterpPlainWs, plain_run_with_sites_leaves_what_the_general_path_leaves) {
    const Program& p = kPrograms[std::get<0>(GetParam())];
    const int mode = std::get<1>(GetParam());
    const Outcome general = run(p, mode, true);
    const Outcome plain = run(p, mode, false);
    ASSERT_TRUE(general.reached) << p.name;
    ASSERT_TRUE(plain.reached) << p.name;
    for (int i = 0; i < 32; ++i) EXPECT_EQ(plain.cpu.gpr[i], general.cpu.gpr[i]) << "r" << i;
    EXPECT_EQ(plain.cpu.hi, general.cpu.hi);
    EXPECT_EQ(plain.cpu.lo, general.cpu.lo);
    EXPECT_EQ(plain.insns, general.insns) << "instructions";
    EXPECT_EQ(plain.now, general.now) << "guest time";
    EXPECT_EQ(plain.ram, general.ram) << "RAM";
    EXPECT_EQ(plain.exec_words, general.exec_words) << "executed-word bitmap";
    EXPECT_EQ(plain.angle_calls, general.angle_calls);
    EXPECT_EQ(plain.angle_identity, general.angle_identity);
    EXPECT_EQ(plain.angle_vmax, general.angle_vmax);
    EXPECT_EQ(plain.angle_wmax, general.angle_wmax);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(plain.cone[i], general.cone[i]) << "aspect-cone counter " << i;
    EXPECT_EQ(plain.nclip_rescues, general.nclip_rescues);
    EXPECT_EQ(plain.backdrop_notes, general.backdrop_notes) << "backdrop ring entries";
    EXPECT_EQ(plain.backdrop_lo, general.backdrop_lo);
    EXPECT_EQ(plain.backdrop_hi, general.backdrop_hi);
    EXPECT_EQ(plain.screen_cull_calls, general.screen_cull_calls) << "window scans";
}

INSTANTIATE_TEST_SUITE_P(ProgramsAndModes, InterpPlainWs,
                         ::testing::Combine(::testing::Range(0, (int)std::size(kPrograms)),
                                            ::testing::Values(0, 1, 2)),
                         [](const auto& info) {
                             return std::string(kPrograms[std::get<0>(info.param)].name) + "_mode" +
                                    std::to_string(std::get<1>(info.param));
                         });

// The comparison is between runs whose sites answered: widening changes what
// the plain path leaves, and the hooks' counters moved.
TEST(InterpPlainWsSites, the_sites_change_the_plain_run) {
    const Program& loop = kPrograms[6];
    ASSERT_STREQ(loop.name, "all_sites_loop");
    const Outcome narrow = run(loop, 0, false), wide = run(loop, 1, false), native = run(loop, 2, false);
    ASSERT_TRUE(narrow.reached && wide.reached && native.reached);
    EXPECT_NE(std::memcmp(narrow.cpu.gpr, wide.cpu.gpr, sizeof narrow.cpu.gpr), 0);
    EXPECT_NE(narrow.ram, wide.ram) << "the loop's sums are stored";
    EXPECT_NE(narrow.ram, native.ram);
    const Outcome angle = run(kPrograms[3], 1, false), cone = run(kPrograms[4], 1, false);
    EXPECT_EQ(angle.angle_calls, 1u);
    EXPECT_EQ(angle.cpu.gpr[8], 604u) << "the widened half-angle";
    EXPECT_EQ(cone.cone[0], 1u) << "one aspect-cone call";
    const Outcome autos = run(kPrograms[8], 2, false);
    EXPECT_EQ(autos.backdrop_notes, 2u) << "both edges rewritten";
    EXPECT_GE(autos.screen_cull_calls, 1u);
}

}  // namespace
