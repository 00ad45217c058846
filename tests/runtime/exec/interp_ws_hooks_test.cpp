// Widescreen guest hooks inside interpreted guest code and against guest
// memory: widened compares at configured sites in a real interpreter run,
// angle and aspect-cone sites, backdrop stores and bounds, split-screen
// detection, local viewports and camera views.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interp_fake_ws.h"
#include "interp_ws_programs.h"
#include "runtime/core/memory.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/gpu/gpu_render.h"
#include "support/interp_harness.h"
#include "support/test_bios.h"
#include "support/ws_hooks_fixture.h"

namespace {

// The immediate is cut to 16 bits, so a negative offset can be passed as a plain 32-bit value
// without spilling into the register fields. I(0x09, 4, 8, 10) gives 0x2488000A, addiu t0, a0, 10.
uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}
// The primary opcode stays 0, which selects the register-format group, and the shift amount is
// left at 0, so this helper cannot encode shifts by a constant.
uint32_t R(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd) {
    return (rs << 21) | (rt << 16) | (rd << 11) | funct;
}
// The all-zero word decodes as sll zero, zero, 0, which writes nothing. It fills branch delay
// slots and pads the short programs.
constexpr uint32_t kNop = 0;
constexpr uint32_t kCode = 0x80120000u;  // above the overlay floor

// Base of every fixture here. The site lists, widescreen mode and frame counter are set through
// free functions rather than held in the fixture, so they would carry over from one test to the
// next. Hooks and fakes are therefore reset both before and after each test.
class InterpWsHooks : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        interp_boot(&cpu);
        fake_ws_reset();
        gr_set_backend(0);
        gpu_init();
        ws_test::display_width(320);
        ws_test::clear_hooks();
        // The ring JSON test searches for entries with "f":5000, so that text has to change
        // together with this value. The hysteresis test counts its frames up from here.
        s_frame_count = 5000;
    }
    void TearDown() override {
        ws_test::clear_hooks();
        fake_ws_reset();
        test_machine_release();
    }
    // Only the listed registers are written. The others keep what the previous step left, which
    // lets a test run an instruction again with a single operand changed.
    void set_regs(std::initializer_list<std::pair<int, uint32_t>> regs) {
        for (auto [r, v] : regs) cpu.gpr[r] = v;
    }
};

using ws_programs::cull_program;

// The margin m is half of the extra width: (426 - 320) / 2 = 53. One program covers a one-sided
// compare, a range compare, a sign branch and two clip-edge loads, so each kind shows its own use
// of m.
TEST_F(InterpWsHooks, configured_sites_widen_the_compares_of_an_interpreted_run) {
    interp_place(kCode, cull_program());
    const uint32_t data = 0x80130000u;
    interp_poke(data, 0);        // the clip edge 0 as a halfword
    interp_poke(data + 4, 320);  // and the right edge as a word
    const uint32_t slti = kCode, range = kCode + 4, bltz = kCode + 8, edge_h = kCode + 20,
                   edge_w = kCode + 24;
    // The lists come as pointer and count pairs in the order bias, slti, range. A kind that is not
    // wanted gets a null pointer with count 0.
    gpu_ws_set_explicit_cull_sites(nullptr, 0, &slti, 1, &range, 1);
    gpu_ws_set_branch_cull_sites(&bltz, 1, nullptr, 0, nullptr, 0);
    const uint32_t edges[] = {edge_h, edge_w};
    gpu_ws_set_clip_edge_x_load_sites(edges, 2, 320);
    struct Case {
        const char* what;
        int mode;
        uint32_t t0, t1, t3, t4, t5;
    };
    // The inputs lie between the narrow and the wide limit, so each result flips. 370 fails
    // against 320 but passes against 373, and 400 passes only against 320 + 2 * 53 = 426. -50 is
    // below 0 but not below -53, so the branch falls through and t3 becomes 7. The loaded edges 0
    // and 320 move outwards to -53 and 373.
    const Case cases[] = {
        {"4:3: the game's own culling", 0, 0, 0, 0, 0, 320},
        {"16:9 x-squash, m = 53", 1, 1, 1, 7, (uint32_t)-53, 373},
        {"16:9 native-wide, m = 53", 2, 1, 1, 7, (uint32_t)-53, 373},
    };
    for (const Case& c : cases) {
        if (c.mode)
            ws_test::widen(c.mode);
        else
            gpu_ws_configure(4, 3, 0, 0, 0);
        // The run overwrites these registers, so each case loads them again. t0 and t1 start at 9,
        // a value no compare can produce, so a skipped compare cannot pass for a 0 or a 1.
        set_regs({{4, 370}, {5, 400}, {6, (uint32_t)-50}, {7, data}, {8, 9}, {9, 9}, {11, 0}});
        // The sites count as live in 4:3 too. What leaves the compares unchanged in the first case
        // is m = 0, not a missing site.
        EXPECT_EQ(psx_ws_interp_sites_live(), 1);
        // The stop address is the word after the seventh instruction, so both edge loads have run
        // when the dispatch returns.
        ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 28), 1) << c.what;
        EXPECT_EQ(cpu.gpr[8], c.t0) << c.what << ": 370 < 320 + m";
        EXPECT_EQ(cpu.gpr[9], c.t1) << c.what << ": 400 < 320 + 2m";
        EXPECT_EQ(cpu.gpr[11], c.t3) << c.what << ": -50 < -m is not taken";
        EXPECT_EQ(cpu.gpr[10], 1u) << "the delay slot always runs";
        EXPECT_EQ(cpu.gpr[12], c.t4) << c.what;
        EXPECT_EQ(cpu.gpr[13], c.t5) << c.what;
    }
}

// The same inputs at the same width as the x-squash case above, but with no site registered. The
// results must be those of 4:3, which shows that the mode alone widens nothing.
TEST_F(InterpWsHooks, without_sites_a_wide_run_keeps_the_plain_compares) {
    interp_place(kCode, cull_program());
    ws_test::widen(1);
    EXPECT_EQ(psx_ws_interp_sites_live(), 0) << "other titles keep the plain path";
    set_regs({{4, 370}, {5, 400}, {6, (uint32_t)-50}, {7, 0x80130000u}, {11, 0}});
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 28), 1);
    EXPECT_EQ(cpu.gpr[8], 0u);
    EXPECT_EQ(cpu.gpr[9], 0u);
    EXPECT_EQ(cpu.gpr[11], 0u) << "taken: skipped";
}

// The instructions are run one at a time, with both the address and the word handed in. The
// address picks the site and the word is what gets executed.
TEST_F(InterpWsHooks, inline_hooks_bias_negsub_and_branch_keep) {
    const uint32_t a = kCode;
    const uint32_t addiu = I(0x09, 4, 8, 10);  // addiu t0, a0, 10
    const uint32_t subu = R(0x23, 0, 5, 9);    // subu t1, zero, a1
    const uint32_t blez = I(0x06, 6, 0, 4);    // blez a2
    interp_place(a, {addiu, subu, blez, kNop});
    ws_test::widen(1);
    gpu_ws_set_activation_guard_pixels(6);
    // The two margins differ. The bias site adds m plus the guard pixels, 53 + 6 = 59, giving 169.
    // The negsub site uses m alone, so 0 - 20 becomes -73.
    const uint32_t bias = a, negsub = a + 4, keep = a + 8;
    gpu_ws_set_explicit_cull_sites(&bias, 1, nullptr, 0, nullptr, 0);
    gpu_ws_set_negsub_cull_sites(&negsub, 1);
    gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, &keep, 1);
    set_regs({{4, 100}, {5, 20}, {6, 0}});
    uint32_t n;
    exec_one_fetched(&cpu, a, addiu, &n);
    EXPECT_EQ(cpu.gpr[8], 100u + 10 + 59) << "bias adds the activation margin 53 + 6";
    exec_one_fetched(&cpu, a + 4, subu, &n);
    EXPECT_EQ((int32_t)cpu.gpr[9], -53 - 20);
    exec_one_fetched(&cpu, a + 8, blez, &n);
    // blez with a2 = 0 would normally jump to a + 28, which is the delay slot at a + 12 plus 4
    // words. At a keep site execution goes on behind the delay slot instead, at a + 16.
    EXPECT_EQ(cpu.pc, a + 16) << "a taken branch at a keep site is not taken while m > 0";
    // The address is now in both lists. The result drops from 169 to 110 - 59 = 51, so the lower
    // list replaces the bias and is not added to it.
    gpu_ws_set_bias_lower_cull_sites(&bias, 1);
    exec_one_fetched(&cpu, a, addiu, &n);
    EXPECT_EQ(cpu.gpr[8], 100u + 10 - 59) << "bias_lower is consulted first";
}

// A full turn is 4096 units, so 512 is 45 degrees. Widening scales the tangent by (160 + 53) / 160
// = 1.331 and converts back, which gives 604.
TEST_F(InterpWsHooks, angle_sites_widen_the_loaded_constant) {
    const uint32_t a = kCode, addiu = I(0x09, 0, 8, 512);  // addiu t0, zero, 512 (45 degrees)
    interp_place(a, {addiu, kNop});
    gpu_ws_set_angle_sites(&a, &addiu, 1);
    uint32_t n;
    exec_one_fetched(&cpu, a, addiu, &n);
    EXPECT_EQ(cpu.gpr[8], 512u) << "m = 0";
    ws_test::widen(1);
    exec_one_fetched(&cpu, a, addiu, &n);
    EXPECT_EQ(cpu.gpr[8], 604u) << "atan(213/160) = 53.09 degrees";
    // A site matches on its address and its instruction word together. With 511 in the word the
    // constant passes through, and the call is not counted either: the counter below stays at 2,
    // one identity at m = 0 and one widened.
    exec_one_fetched(&cpu, a, I(0x09, 0, 8, 511), &n);
    EXPECT_EQ(cpu.gpr[8], 511u) << "another word at the site";
    uint64_t calls = 0, identity = 0;
    int32_t vmax = 0, wmax = 0;
    gpu_ws_angle_counters(&calls, &identity, &vmax, &wmax);
    EXPECT_EQ(calls, 2u);
    EXPECT_EQ(identity, 1u);
    EXPECT_EQ(vmax, 512);
    EXPECT_EQ(wmax, 604);
}

TEST(WsAspectConeMath, widened_angles) {
    struct Case {
        int a, m, want;
    };
    // With m at zero or below, the angle comes back as given. With a positive m, 0 stays 0 and the
    // inputs outside the quarter turn, 2000 and -5, give 1023. For 1 the scaled angle is about
    // 1.33, which rounds back to 1.
    const Case cases[] = {{512, 53, 604}, {0, 53, 0},     {2000, 53, 1023}, {-5, 53, 1023},
                          {512, 0, 512},  {512, -4, 512}, {1, 53, 1},       {1023, 53, 1023}};
    for (const Case& c : cases) EXPECT_EQ(psx_ws_widen_angle_q12(c.a, c.m), c.want) << c.a << " m " << c.m;
}

TEST(WsAspectConeMath, cone_contains) {
    // Forward along the second axis: coordinate 2 is the distance, 1 lateral, 3 vertical.
    struct Case {
        const char* what;
        int c1, c2, c3, cq, m, want;
    };
    // Widening shrinks the lateral distance before the cone test: 1300 * 160 / 213 is about 977,
    // under the distance of 1000, while at m = 0 the full 1300 is too far out. The vertical 1300
    // is not scaled, so it stays outside at any margin.
    const Case cases[] = {
        {"straight ahead, narrow cone", 0, 1000, 0, 1023, 0, 1},
        {"behind the camera", 0, -1000, 0, 724, 53, 0},
        {"lateral 1.3 x distance at m = 53 (1.3 < 1.33)", 1300, 1000, 0, 724, 53, 1},
        {"the same at m = 0", 1300, 1000, 0, 724, 0, 0},
        {"above the cone: only the lateral extent widens", 0, 1000, 1300, 724, 53, 0},
        {"threshold outside 1..1023", 0, 1000, 0, 0, 53, 0},
        {"negative margin", 0, 1000, 0, 724, -1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psx_ws_aspect_cone_contains(c.c1, c.c2, c.c3, 0, 4096, 0, c.cq, c.m), c.want) << c.what;
    // This forward vector points along the vertical coordinate and has no horizontal length, so
    // there is no lateral direction to widen and the answer is 0.
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 1000, 0, 0, 0, 4096, 724, 53), 0) << "h < 1";
}

// Sets up one cone site, with its guest data, for two ways in: running the site's slti through the
// interpreter, or asking for the decision directly with decide().
class WsAspectCone : public InterpWsHooks {
protected:
    static constexpr uint32_t kSite = 0x80120100u, kForward = 0x80140000u, kObject = 0x80150000u;
    static constexpr uint32_t kCount = 0x80140010u;
    const uint32_t slti = I(0x0A, 8, 2, 724);
    // Writes the guest data first and then registers the site. The forward vector is three
    // halfwords, so 4096 << 16 puts 4096 in the second one. The object type 3 matches the mask 1
    // << 3, which ties the object to the first queue, with its count at kCount and a capacity of
    // 32. The other two queues are left empty.
    void configure(int queue_guard, int hysteresis) {
        interp_poke(kForward, 4096u << 16);  // (0, 4096, 0)
        interp_poke(kForward + 4, 0);
        interp_poke(kObject + 0x10, 3);  // object type 3
        const int32_t cq[] = {724};
        // These are register numbers: the object pointer in a0 and the three coordinates in a1 to
        // a3. The interpreter test loads its registers to match.
        const int obj[] = {4}, c1[] = {5}, c2[] = {6}, c3[] = {7}, guard[] = {queue_guard};
        const uint32_t counts[] = {kCount, 0, 0}, caps[] = {32, 0, 0}, masks[] = {1u << 3, 0, 0};
        gpu_ws_set_aspect_cone(&kSite, &slti, cq, obj, c1, c2, c3, guard, 1, kForward, 0x10, hysteresis, 4,
                               counts, caps, masks);
    }
    // vanilla is the game's own compare result, where 1 culls and 0 keeps. The distance is fixed
    // at 1000 and the height at 0, so lateral / 1000 can be compared directly with the widened
    // slope.
    int decide(int lateral, int vanilla = 1) {
        return psx_ws_aspect_cone_result(kSite, vanilla, kObject, lateral, 1000, 0);
    }
    // The debug record is the 4-byte site address followed by eight 64-bit counters, so i runs
    // from 0 to 7. Counter i starts at byte 4 + 8 * i, which is not 8-byte aligned, hence the
    // memcpy.
    uint64_t counter(int i) {
        uint8_t buf[4 + 64];
        EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(kSite, buf), 1);
        uint64_t v;
        memcpy(&v, buf + 4 + 8 * i, 8);
        return v;
    }
};

TEST_F(WsAspectCone, interpreter_site_reads_the_configured_registers) {
    configure(0, 0);
    interp_place(kSite, {slti, kNop});
    ws_test::widen(1);
    set_regs({{4, kObject}, {5, 1300}, {6, 1000}, {7, 0}, {8, 100}});  // 100 < 724: the game culls
    uint32_t n;
    exec_one_fetched(&cpu, kSite, slti, &n);
    EXPECT_EQ(cpu.gpr[2], 0u) << "inside the widened cone: kept";
    // Only a1 changes. 1700 * 160 / 213 is about 1277, beyond the distance of 1000, so the game's
    // cull result of 1 stands.
    set_regs({{5, 1700}});
    exec_one_fetched(&cpu, kSite, slti, &n);
    EXPECT_EQ(cpu.gpr[2], 1u) << "outside: culled";
    uint32_t first;
    uint8_t buf[68];
    // The lookup takes the uncached alias of the address, and the record still reports the site in
    // its 0x80000000 form.
    ASSERT_EQ(gpu_ws_get_aspect_cone_site_debug(kSite | 0xA0000000u, buf), 1);
    memcpy(&first, buf, 4);
    EXPECT_EQ(first, (kSite & 0x1FFFFFFFu) | 0x80000000u);
}

TEST_F(WsAspectCone, hysteresis_keeps_a_kept_object_until_it_is_rejected) {
    configure(0, 40);
    ws_test::widen(1);  // m = 53; with the hysteresis 93
    struct Step {
        int lateral, want;
        const char* what;
    };
    // The lateral limit is 1.331 times the distance at m = 53 and (160 + 93) / 160 = 1.581 with
    // the hysteresis. 1400 lies between the two, so its result depends on history: kept in the
    // second step, and rejected in the fourth because the third step dropped the object.
    const Step steps[] = {
        {1300, 0, "visible in the widened cone"},
        {1400, 0, "beyond m but within m + 40: still kept"},
        {1600, 1, "beyond m + 40: rejected"},
        {1400, 1, "after a rejection the hysteresis no longer applies"},
    };
    for (const Step& s : steps) {
        // Each decision falls in a new frame, so the kept state has to survive from one frame to
        // the next.
        ++s_frame_count;
        EXPECT_EQ(decide(s.lateral), s.want) << s.what;
    }
    EXPECT_EQ(counter(3), 1u) << "visible_keep";
    EXPECT_EQ(counter(5), 1u) << "hysteresis_keep";
    EXPECT_EQ(counter(6), 2u) << "outside_reject";
    EXPECT_EQ(decide(1700, 0), 0) << "the game keeps it: vanilla";
}

TEST_F(WsAspectCone, queue_reserve_rejects_objects_kept_only_by_widening) {
    configure(1, 0);
    ws_test::widen(1);
    // The guard pixels raise m to 73, a limit of 1.456, while the inner cone stays at 1.331. A
    // lateral 1400 falls between them, the only zone where the queue count decides.
    gpu_ws_set_cull_guard_pixels(20);  // m = 73, inner cone at 53
    struct Case {
        uint32_t count;
        int want;
    };
    // Widened objects are refused once the count reaches capacity minus reserve, 32 - 4 = 28. At
    // 27 there is still room.
    const Case cases[] = {{28, 1}, {27, 0}, {0, 0}};
    for (const Case& c : cases) {
        interp_poke(kCount, c.count);
        EXPECT_EQ(decide(1400), c.want) << "count " << c.count << " of 32, reserve 4";
    }
    EXPECT_EQ(decide(1300), 0) << "inside the inner cone: no queue check";
    uint32_t high[3];
    gpu_ws_aspect_cone_highwater(high);
    // The high-water mark keeps the largest count seen, although the later cases stored 27 and
    // then 0.
    EXPECT_EQ(high[0], 28u);
}

TEST_F(WsAspectCone, margin_zero_is_identity_and_forgets_the_wide_phase) {
    configure(0, 40);
    ws_test::widen(1);
    EXPECT_EQ(decide(1300), 0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    EXPECT_EQ(decide(1300), 1) << "m = 0: the game's decision";
    EXPECT_EQ(counter(1), 1u) << "identity";
    ws_test::widen(1);
    // 1400 would be kept by the hysteresis had the earlier keep at 1300 been remembered. Passing
    // through 4:3 clears that memory, so the object is judged at m = 53 alone and culled.
    EXPECT_EQ(decide(1400), 1) << "the kept flag went with the state table";
}

TEST_F(InterpWsHooks, backdrop_x_about_the_display_centre) {
    struct Case {
        int mode, x, want;
    };
    // Native-wide scales x about 160 by 426 / 320: x = 0 lies 160 left of the centre, which
    // becomes 213, hence -53. X-squash pulls the same point inwards. The centre itself does not
    // move.
    const Case cases[] = {
        {2, 0, -53}, {2, 320, 373}, {2, 160, 160},  // W = 426 over w = 320
        {1, 0, 40},  {1, 320, 280},                 // x-squash 3/4: 160 - 120.5 rounds to 40
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        if (c.mode)
            ws_test::widen(c.mode);
        else
            gpu_ws_configure(4, 3, 0, 0, 0);
        EXPECT_EQ(psx_ws_backdrop_x(c.x), c.want) << "mode " << c.mode << " x " << c.x;
    }
}

TEST_F(InterpWsHooks, backdrop_store_site_moves_the_stored_x) {
    const uint32_t a = kCode, sh = I(0x29, 5, 4, 0);  // sh a0, 0(a1)
    interp_place(a, {sh, kNop});
    psx_ws_set_backdrop_sites(&a, 1);
    ws_test::widen(2);
    set_regs({{4, 0}, {5, 0x80130000u}});
    uint32_t n;
    exec_one_fetched(&cpu, a, sh, &n);
    EXPECT_EQ(psx_read_half(0x80130000u), 0xFFCBu) << "-53";
    // Twenty entries must all be accepted, and the lookup after it must find the site through the
    // uncached alias as well.
    const std::vector<uint32_t> many(20, a);
    EXPECT_EQ(psx_ws_set_backdrop_sites(many.data(), 20), 20);
    EXPECT_EQ(psx_ws_is_backdrop_site(a | 0xA0000000u), 1);
}

TEST_F(InterpWsHooks, backdrop_bounds_by_preload_mode) {
    ws_test::widen(2);
    // The second flag is the one that enables the backdrop bounds. Clearing it further down makes
    // the value pass through.
    gpu_ws_set_auto_hooks(0, 1);
    struct Case {
        int mode, v, right, wc, want;
    };
    // A left bound moves down and a right bound moves up. In adaptive mode 10 - 53 is clamped to
    // 0, 300 + 53 gives 353, and 0x7FF0 + 53 would leave the positive halfword range, so it stops
    // at 0x7FFF. Mode 16 moves each bound by exactly 16.
    const Case cases[] = {
        {-2, 10, 0, 320, 0},  // adaptive: a = ceil(320 * 53 / 320) = 53, clamped at 0
        {-2, 300, 1, 320, 353},       {-2, 300, 1, 0, 300},   // no magnitude: nothing
        {-2, 0x7FF0, 1, 320, 0x7FFF}, {-1, 123, 0, 320, 0},   // whole-row
        {-1, 123, 1, 320, 0x7FFF},    {16, 100, 0, 320, 84},  // widen-cols
        {16, 100, 1, 320, 116},       {0, 100, 1, 320, 100},  // off
    };
    for (const Case& c : cases) {
        g_ws_bd_margin = c.mode;
        EXPECT_EQ(psx_ws_backdrop_value(c.v, c.right, c.wc), c.want) << "mode " << c.mode << " v " << c.v;
    }
    // The last case left the margin at 0, which is off. Selecting the adaptive mode again matters
    // for the checks below, since with the margin off they would see 10 unchanged for the wrong
    // reason.
    EXPECT_EQ(gpu_ws_set_adaptive_backdrop_preload(1), -2);
    const uint32_t seq = ws_backdrop_ring_seq();
    gpu_ws_set_auto_hooks(0, 0);
    EXPECT_EQ(psx_ws_backdrop_value(10, 0, 320), 10) << "automatic hooks off";
    ws_test::widen(1);
    gpu_ws_set_auto_hooks(0, 1);
    EXPECT_EQ(psx_ws_backdrop_value(10, 0, 320), 10) << "mode 1";
    EXPECT_EQ(ws_backdrop_ring_seq(), seq) << "nothing written to the ring";
}

TEST_F(InterpWsHooks, backdrop_ring_json_lists_the_newest_512) {
    const uint32_t seq0 = ws_backdrop_ring_seq();
    // The sequence number runs on across tests in the same process, so the loop adds only what is
    // missing to 600. The search below needs a note written by this loop, so at most 88 notes may
    // exist beforehand.
    for (int i = 0; i < 600 - (int)seq0; ++i)
        psx_ws_backdrop_ring_note(0x80120000u, 1, 320, i, i, 0, 0, 0, 0, 0);
    // Bring the count to exactly 600 whatever ran before.
    ASSERT_EQ(ws_backdrop_ring_seq(), 600u);
    std::string buf(200000, '\0');
    const int n = psx_ws_backdrop_ring_json(buf.data(), (int)buf.size());
    buf.resize((size_t)n);
    EXPECT_EQ(buf.rfind("\"seq\":600,\"n\":512,\"ents\":[", 0), 0u);
    // The ring holds the newest 512 of 600 notes, so the oldest one listed is number 600 - 512 =
    // 88. Its stored value is the loop index, which lags the note number by seq0.
    const int first = 88 - (int)seq0;  // note numbered 88 counting from 0
    EXPECT_NE(
        buf.find("{\"f\":5000,\"pc\":\"80120000\",\"k\":1,\"wc\":320,\"o\":" + std::to_string(first) + ","),
        std::string::npos);
    EXPECT_EQ(buf.back(), ']');
    // The buffer is filled with x so that the terminator found at k must have been written by the
    // call.
    std::string small(1000, 'x');
    const int k = psx_ws_backdrop_ring_json(small.data(), 1000);
    EXPECT_LT(k, 1000);
    EXPECT_EQ(small[(size_t)k], '\0');
    EXPECT_EQ(small[(size_t)k - 1], ']') << "cut short but well-formed";
    EXPECT_EQ(psx_ws_backdrop_ring_json(small.data(), 0), 0);
}

class WsSplit : public InterpWsHooks {
protected:
    // Writes the GPU draw-area corners, x in the low bits and y from bit 10, both inclusive: 0 to
    // 159 is the left half of 320. The trace is told afterwards, since it has to see both corners
    // in place.
    static void area(int left, int top, int right, int bottom) {
        gpu_write_gp0(0xE3000000u | (uint32_t)left | (uint32_t)top << 10);
        gpu_write_gp0(0xE4000000u | (uint32_t)right | (uint32_t)bottom << 10);
        split_trace_note_draw_area();
    }
    static void both_halves() {
        area(0, 0, 159, 239);
        area(160, 0, 319, 239);
    }
    static int left_age() {
        int l = 0;
        gpu_vertical_split_debug(nullptr, &l, nullptr);
        return l;
    }
    static int right_age() {
        int r = 0;
        gpu_vertical_split_debug(nullptr, nullptr, &r);
        return r;
    }
};

// split_trace_age() closes a frame. A half drawn in that frame has age 0 and one not drawn grows a
// frame older, so the areas must be noted before the call.
TEST_F(WsSplit, both_halves_each_frame_are_a_split) {
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
    for (int f = 0; f < 3; ++f) {
        both_halves();
        split_trace_age();
    }
    EXPECT_EQ(left_age(), 0);
    EXPECT_EQ(right_age(), 0);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
    for (int f = 0; f < 9; ++f) {
        area(0, 0, 159, 239);
        split_trace_age();
    }
    EXPECT_EQ(right_age(), 9);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0) << "right half unseen for 9 frames";
}

TEST_F(WsSplit, a_display_mode_change_restarts_detection) {
    both_halves();
    split_trace_age();
    ASSERT_EQ(gpu_last_frame_vertical_split_screen(), 1);
    ws_test::display_width(256);
    area(0, 0, 127, 239);  // left half of a 256 display: tolerance 8, centre 128
    split_trace_age();
    EXPECT_EQ(left_age(), 0) << "noted under the new mode in that frame";
    // 255 marks a half not seen since the mode change. The right half's earlier age does not carry
    // over from the 320-wide display.
    EXPECT_EQ(right_age(), 255);
    ws_test::display_width(240);
    area(0, 0, 119, 239);
    area(120, 0, 239, 239);
    split_trace_age();
    split_trace_age();
    EXPECT_EQ(left_age(), 2) << "a 240-wide display notes nothing: the left half ages";
}

TEST_F(WsSplit, state_gate_and_local_viewport_layout) {
    both_halves();
    split_trace_age();
    // The gate is a list of accepted values read from guest memory at each query. 8 is not in the
    // list and 9 is, so the answer changes without any new drawing.
    const uint32_t gate_addr = 0x80140100u, values[] = {7, 9};
    gpu_ws_set_local_viewport_state_gate(gate_addr, values, 2);
    interp_poke(gate_addr, 8);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0) << "state gate closed";
    interp_poke(gate_addr, 9);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
    int x = -1, half = 0, target = 0, pad = 0;
    EXPECT_EQ(ws_local_viewport_layout(&x, &half, &target, &pad), 0) << "not configured";
    EXPECT_EQ(ws_disp_w(), 320);
    ws_test::widen(2);
    gpu_ws_set_netplay_local_viewport(1, 1);
    // The half is shown as a full wide picture: target 426 for a half of 160 leaves (426 - 160) /
    // 2 = 133 on each side. From here on the display width and x describe the selected half, not
    // the whole screen.
    ASSERT_EQ(ws_local_viewport_layout(&x, &half, &target, &pad), 1);
    EXPECT_EQ(x, 160) << "the right half";
    EXPECT_EQ(half, 160);
    EXPECT_EQ(pad, 133);
    EXPECT_EQ(target, 426);
    EXPECT_EQ(ws_disp_w(), 160);
    EXPECT_EQ(ws_disp_x(), 160);
    EXPECT_EQ(gpu_ws_netplay_local_viewport_width(), 426);
    EXPECT_EQ((int32_t)psx_ws_plane_nx(426), 160) << "plane x scaled by half / target";
    EXPECT_EQ(ws_local_viewport_divider(159, 0, 161, 240, 0, 0), 1);
    EXPECT_EQ(ws_local_viewport_divider(159, 0, 161, 240, 0x1F, 0), 0) << "not black";
    EXPECT_EQ(ws_local_viewport_divider(150, 0, 152, 240, 0, 0), 0) << "off centre";
    ws_test::widen(2, 4, 3);
    EXPECT_EQ(ws_local_viewport_layout(&x, &half, &target, &pad), 0) << "exactly 4:3";
    EXPECT_EQ(ws_disp_w(), 320);
}

TEST_F(WsSplit, width_sites_give_the_squashed_half_width) {
    both_halves();
    split_trace_age();
    const uint32_t a = kCode;
    gpu_ws_set_local_viewport_width_sites(&a, 1);
    ws_test::widen(1);
    gpu_ws_set_netplay_local_viewport(1, 0);
    EXPECT_EQ(psx_ws_is_local_viewport_width_site(a | 0xA0000000u), 1);
    // Only a width equal to half the display is changed: 160 * 4 / 3 = 213.3, rounded up to 214.
    // The full width of 320 passes through.
    EXPECT_EQ(psx_ws_local_viewport_width(160), 214u) << "ceil(160 * 4 / 3)";
    EXPECT_EQ(psx_ws_local_viewport_width(320), 320u) << "not half the display";
}

class WsViews : public InterpWsHooks {
protected:
    static constexpr uint32_t kCam = 0x80140200u, kMin = 0x80140204u, kMax = 0x80140208u,
                              kActive = 0x8014020Cu;
    // The casts keep a negative coordinate in the low halfword, without sign bits in the upper
    // half of the word.
    void camera(int cam, int min, int max) {
        interp_poke(kCam, (uint32_t)(uint16_t)cam);
        interp_poke(kMin, (uint32_t)(uint16_t)min);
        interp_poke(kMax, (uint32_t)(uint16_t)max);
        interp_poke(kActive, 1);
    }
};

TEST_F(WsViews, camera_view_follows_the_level_bounds) {
    ws_test::widen(2);
    gpu_ws_set_view_anchor(kCam, kMin, kMax, kActive);
    struct Case {
        int cam, min, max;
        WsView want;
    };
    // The extra 106 pixels are shared out by how much level lies on each side of the camera. At 20
    // only 20 fit on the left, so the right side takes 86 and the picture shifts by 20 - 53 = -33.
    // A level with 60 pixels of travel fills 60 of the 106, and the other 46 become padding of 23
    // on each side.
    const Case cases[] = {
        {20, 0, 1000, {20, 86, -33, 0, 0}},
        {0, 0, 1000, {0, 106, -53, 0, 0}},  // at the minimum
        {500, 0, 1000, {53, 53, 0, 0, 0}},  // in the middle
        {30, 0, 60, {30, 30, 0, 23, 23}},   // a level narrower than the wide picture
    };
    for (const Case& c : cases) {
        camera(c.cam, c.min, c.max);
        // The camera is sampled when a layer begins, so this must follow camera(). Otherwise the
        // view would still describe the previous case.
        gpu_ws_bg2d_begin_view_layer(0, 0, 0);  // samples the camera
        gpu_ws_bg2d_end_view_layer(0, 0);
        WsView v{};
        ws_view_current(&v);
        EXPECT_EQ(v.left, c.want.left) << c.cam;
        EXPECT_EQ(v.right, c.want.right) << c.cam;
        EXPECT_EQ(v.shift, c.want.shift) << c.cam;
        EXPECT_EQ(v.pad_left, c.want.pad_left) << c.cam;
        EXPECT_EQ(v.pad_right, c.want.pad_right) << c.cam;
        EXPECT_EQ(v.left + v.right + v.pad_left + v.pad_right, 106);
    }
    interp_poke(kActive, 0);
    gpu_ws_bg2d_begin_view_layer(0, 0, 0);
    WsView v{};
    ws_view_current(&v);
    EXPECT_EQ(v.left, 53) << "inactive: the plain offset";
    EXPECT_EQ(v.shift, 0);
}

TEST_F(WsViews, frame_view_without_an_anchor_and_the_stream_hooks) {
    // The fields start at 1, so the zero checked next must have been written by the call.
    WsView v{1, 1, 1, 1, 1};
    ws_view_current(&v);
    EXPECT_EQ(v.left, 0) << "mode 0";
    EXPECT_EQ(psx_ws_bg2d_stream_left(256), 256);
    EXPECT_EQ(psx_ws_bg2d_cols(21), 21);
    EXPECT_EQ(psx_ws_bg2d_startcol(70, 63), 6);
    ws_test::widen(2);
    ws_view_current(&v);
    EXPECT_EQ(v.left, 53);
    EXPECT_EQ(v.right, 53);
    EXPECT_EQ(ws_view_packet(), 0);
    // The margin is rounded up to whole 16-pixel tiles: 53 pixels need 4 columns, or 64 pixels.
    // The column count therefore grows by 4 on each side, and start column 2 - 4 = -2 wraps to 62
    // under the mask 63.
    EXPECT_EQ(psx_ws_bg2d_stream_left(256), 192) << "256 - 64";
    EXPECT_EQ(psx_ws_bg2d_stream_right(256), 320);
    EXPECT_EQ(psx_ws_bg2d_cols(21), 29) << "21 + 4 + 4";
    EXPECT_EQ(psx_ws_bg2d_startcol(2, 63), 62);
    EXPECT_EQ(psx_ws_qrv6_bg_startcol(2), 62);
    EXPECT_EQ(psx_ws_bg2d_undercap(900, 100), 1) << "widened: the configured cap 1000";
    EXPECT_EQ(psx_ws_qrv6_bg_undercap(1000), 0);
}

TEST_F(WsViews, ring_refill_writes_the_revealed_columns_from_the_tile_map) {
    constexpr uint32_t kLayer = 0x80140400u, kMapW = 0x80140500u, kStride = 0x80140504u;
    constexpr uint32_t kMap = 0x80140600u, kData = 0x80141000u, kRing = 0x80150000u;
    gpu_ws_bg2d_configure(kLayer, kRing, kMapW, kStride, 64, 1, 84, 1000);
    psx_host_write_half(kLayer + 10, 0);   // scroll x
    psx_host_write_half(kLayer + 14, 16);  // scroll y: rows from 0
    psx_host_write_byte(kLayer + 77, 0);   // block columns 0..1
    psx_host_write_byte(kLayer + 78, 1);
    psx_host_write_byte(kLayer + 82, 0x80);
    psx_host_write_byte(kMapW, 2);
    psx_host_write_half(kStride, 0);
    for (uint32_t r = 0; r < 2; ++r)
        for (uint32_t c = 0; c < 2; ++c) psx_host_write_byte(kMap + r * 2 + c, c);
    // Each cell encodes its origin: the thousands digit in hex is the block plus one and the low
    // byte is the tile index, row * 16 + column. A wrong block, row or column then shows up in the
    // value itself.
    for (uint32_t b = 0; b < 2; ++b)
        for (uint32_t t = 0; t < 256; ++t) psx_host_write_half(kData + b * 512 + t * 2, 0x1000u * (b + 1) + t);
    psx_host_write_word(0x1F800004u, kMap);
    psx_host_write_word(0x1F800008u, kData);
    // The ring is 64 columns of halfwords, so one row takes 128 bytes.
    auto cell = [](uint32_t row, uint32_t col) { return kRing + row * 128 + col * 2; };
    // A marker left of the world. It has to be overwritten with 0, since leaving it would show
    // stale tiles in the revealed strip.
    psx_host_write_half(cell(0, 63), 0xFFFF);  // column -1 wraps to 63
    ws_test::widen(2);
    psx_ws_qrv6_bg_refill_all();
    EXPECT_EQ(gpu_ws_qrv6_refill_cols(), 25) << "21 native columns and 4 revealed on the right";
    EXPECT_EQ(psx_read_half(cell(3, 20)), 0x2034u) << "x 320: block 1, tile row 3, tile column 4";
    EXPECT_EQ(psx_read_half(cell(17, 2)), 0x1012u) << "row 17 is tile row 1 of the next block row";
    EXPECT_EQ(psx_read_half(cell(0, 63)), 0u) << "left of the world: zeroed";
    int bad = -1;
    // The check covers the native picture only, 21 columns by 18 rows, and reports the mismatches
    // through the pointer.
    EXPECT_EQ(gpu_ws_qrv6_validate(&bad), 21 * 18);
    EXPECT_EQ(bad, 0);
    psx_host_write_half(cell(5, 5), 0);
    gpu_ws_qrv6_validate(&bad);
    EXPECT_EQ(bad, 1);
    gpu_ws_qrv6_set_freshfix(0);
    // The refilled value here would be 0x1055, from block 0 and tile 5 * 16 + 5, so a 0 that
    // survives proves the refill did not run.
    psx_host_write_half(cell(5, 5), 0);
    psx_ws_qrv6_bg_refill_all();
    EXPECT_EQ(psx_read_half(cell(5, 5)), 0u) << "freshfix off: no refill";
    // The switch is set through a free function and outlives the fixture object, so it is turned
    // on again for the tests that follow.
    gpu_ws_qrv6_set_freshfix(1);
}

TEST_F(WsViews, host_arena_needs_an_aligned_base) {
    // The return value does not tell success from failure: the unaligned base and the accepted one
    // both give 0. Each call is therefore followed by a check of the configured state.
    EXPECT_EQ(gpu_ws_bg2d_set_host_arena(0x80140010u, 4096), 0u);
    EXPECT_EQ(ws_bg2d_arena_configured(), 0) << "unaligned base: disabled";
    EXPECT_EQ(gpu_ws_bg2d_set_host_arena(0x80140000u, 16), 0x00140000u) << "too small";
    EXPECT_EQ(ws_bg2d_arena_configured(), 0);
    EXPECT_EQ(gpu_ws_bg2d_set_host_arena(0x80140000u, 4096), 0u);
    EXPECT_EQ(ws_bg2d_arena_configured(), 1);
    ws_test::widen(2);
    // Without an arena the same call in native-wide gives 192, as the stream hook test shows.
    EXPECT_EQ(psx_ws_bg2d_stream_left(256), 256) << "no widening with a host arena";
}

}  // namespace
