// Render-pass policies: phase planning, cost tracking, image and slot
// selection, the store classes of a pass, the VRAM journal, stereo freshness.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "render/gl/render_pass_plan.h"

namespace {

// Holds the render-pass policies to tables of inputs and exact results, with no window or GL
// context. The functions under test are plain calls on structures that each test owns, and most
// tables also feed them NaN, zero sizes or null pointers to pin down the refusal value. State
// carries over between calls in the cost tracker, whose samples build an estimate, and in the VRAM
// journal, where the policy call comes first, then the save, then the write, and at last the
// rollback. This helper fixes the frame at 0 to 100, so a present time reads as a percentage of
// it.
RenderPassPlanRequest plan(double next, double interval, double cost, double budget, uint32_t max) {
    return RenderPassPlanRequest{next, interval, 0.0, 100.0, cost, budget, max};
}

// A phase is the present's place in the frame in 1/65536 units, rounded: 10 of 100 gives 6554, and
// later ones follow at 35, 60 and 85. A budget of -1 means no bound; otherwise budget / cost,
// rounded down, limits the count, so 30 / 20 leaves one. Fewer picks than candidates are spread
// out: one of four takes index 2, two take 1 and 3.
TEST(RenderPassPlan, phases_follow_presents_within_the_budget) {
    struct Case {
        const char* what;
        RenderPassPlanRequest req;
        std::vector<uint32_t> phases;
        uint32_t candidates;
    } cases[] = {
        {"unlimited", plan(10, 25, 0, -1, 16), {6554, 22938, 39322, 55706}, 4},
        {"budget 30 cost 20 keeps the middle pick", plan(10, 25, 20, 30, 16), {39322}, 4},
        {"no cost and no budget", plan(10, 25, 0, 0, 16), {}, 4},
        {"no cost and some budget: one phase", plan(10, 25, 0, 1, 16), {39322}, 4},
        {"two of four spread", plan(10, 25, 0, -1, 2), {22938, 55706}, 4},
        {"present before the frame moves forward", plan(-40, 25, 0, -1, 16), {6554, 22938, 39322, 55706}, 4},
        {"too close to the frame start is skipped", plan(0.5, 50, 0, -1, 16), {33096}, 1},
        {"present at the frame end ends the walk", plan(100, 25, 0, -1, 16), {}, 0},
        {"max 0 plans nothing", plan(10, 25, 0, -1, 0), {}, 0},
        {"zero interval", plan(10, 0, 0, -1, 16), {}, 0},
        {"NaN present", plan(NAN, 25, 0, -1, 16), {}, 0},
        {"infinite interval", plan(10, INFINITY, 0, -1, 16), {}, 0},
        {"at most 16 phases", plan(1.6, 1.5, 0, -1, 64), {}, 64},
    };
    for (const Case& c : cases) {
        uint32_t phases[RENDER_PASS_MAX_PHASES] = {};
        // Starts at a value that no case expects, so the rows with 0 candidates prove that it was
        // written.
        uint32_t candidates = 99;
        const uint32_t n = render_pass_plan_phases(&c.req, phases, &candidates);
        EXPECT_EQ(candidates, c.candidates) << c.what;
        // From 1.6 in steps of 1.5, 66 presents fall before 100, yet 64 are counted and 16 phases
        // returned. That row lists no phases, so only the number is compared.
        if (c.candidates == 64) {
            EXPECT_EQ(n, 16u) << c.what;
            continue;
        }
        EXPECT_EQ(std::vector<uint32_t>(phases, phases + n), c.phases) << c.what;
    }
}

TEST(RenderPassPlan, presents_closer_than_a_phase_unit_still_give_rising_phases_quickly) {
    // An interval of 1e-12 would put about 1e14 presents into the frame, far too many to visit one
    // by one. A phase unit is about 0.0015 here, so neighbouring presents would also round to
    // equal phases, which the strict comparison below rules out.
    RenderPassPlanRequest req{0.0, 1e-12, 0.0, 100.0, 0.0, -1.0, 16};
    uint32_t phases[RENDER_PASS_MAX_PHASES];
    const auto t0 = std::chrono::steady_clock::now();
    const uint32_t n = render_pass_plan_phases(&req, phases, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    ASSERT_GE(n, 1u);
    for (uint32_t i = 1; i < n; i++) EXPECT_GT(phases[i], phases[i - 1]);
    EXPECT_EQ(render_pass_plan_phases(nullptr, phases, nullptr), 0u);
}

TEST(RenderPassCost, median_of_three_then_a_quarter_weighted_average) {
    RenderPassCost c{};
    // The estimate stays 0 until three samples are in and then is their median, here 7. Each later
    // sample moves it by a quarter of the difference: 7 + (11 - 7) / 4 is 8. Negative, NaN and
    // infinite samples leave it alone.
    for (double s : {5.0, 9.0}) render_pass_cost_add(&c, s, 0);
    EXPECT_EQ(render_pass_cost_estimate(&c), 0.0);
    render_pass_cost_add(&c, 7.0, 0);
    EXPECT_EQ(render_pass_cost_estimate(&c), 7.0);
    render_pass_cost_add(&c, 11.0, 0);
    EXPECT_EQ(render_pass_cost_estimate(&c), 8.0);
    for (double bad : {-1.0, (double)NAN, (double)INFINITY}) render_pass_cost_add(&c, bad, 0);
    EXPECT_EQ(render_pass_cost_estimate(&c), 8.0);
    EXPECT_EQ(render_pass_cost_add(nullptr, 1.0, 0), nullptr);
}

// The last argument flags a sample as doubtful. Eight in a row are passed over, but the ninth is
// taken and the skip count starts again, so a run of flagged samples cannot hold off the estimate
// for ever.
TEST(RenderPassCost, flagged_samples_are_skipped_eight_times_then_taken) {
    RenderPassCost c{};
    for (int i = 0; i < 8; i++) render_pass_cost_add(&c, 100.0, 1);
    EXPECT_EQ(c.sample_count, 0u);
    EXPECT_EQ(c.skipped, 8u);
    render_pass_cost_add(&c, 100.0, 1);
    EXPECT_EQ(c.sample_count, 1u);
    EXPECT_EQ(c.skipped, 0u);
}

// When the third sample completes a new median, it is compared with the previous one of 10. A
// median of 7.5 counts as a fall and sets the interval to 0; 8.0 does not, so the interval goes
// from 0 to 60 or doubles, up to 960. The previous cost is used up by this and returns to 0.
TEST(RenderPassCost, remeasurement_interval_backs_off_unless_the_cost_fell) {
    struct Case {
        uint32_t interval;
        double median;
        uint32_t after;
    } cases[] = {{60, 7.5, 0},    {0, 8.0, 60},    {60, 8.0, 120},
                 {240, 8.0, 480}, {480, 8.0, 960}, {960, 8.0, 960}};
    for (const Case& k : cases) {
        RenderPassCost c{};
        c.previous = 10.0;
        c.interval = k.interval;
        // One below and one above make the middle sample the median exactly.
        for (double s : {k.median - 1, k.median, k.median + 1}) render_pass_cost_add(&c, s, 0);
        EXPECT_EQ(c.interval, k.after) << k.interval << " " << k.median;
        EXPECT_EQ(c.previous, 0.0);
    }
}

TEST(RenderPassCost, thirtieth_plan_restarts_measurement) {
    RenderPassCost c{};
    // This call does not count towards the thirty: after the samples, 29 more still return 0.
    EXPECT_EQ(render_pass_cost_note_plan(&c), 0);  // nothing measured yet
    for (double s : {4.0, 4.0, 4.0}) render_pass_cost_add(&c, s, 0);
    for (int i = 1; i < 30; i++) ASSERT_EQ(render_pass_cost_note_plan(&c), 0) << i;
    EXPECT_EQ(render_pass_cost_note_plan(&c), 1);
    EXPECT_EQ(render_pass_cost_estimate(&c), 0.0);
    // The restart clears the estimate but hands the old value on, for comparison with the next
    // median.
    EXPECT_EQ(c.previous, 4.0);
}

TEST(RenderPassCost, budget_and_average_formulas) {
    // The spare time, taken as 0 when negative or NaN, is added to the prior cost, and the
    // fraction is held to at most 1. So (10 + 5) * 0.5 is 7.5, and -10 with 5 at fraction 2.0
    // gives 5. The result does not exceed the frame: 200 spare gives 100.
    struct Budget {
        double spare, prior, frame, fraction, want;
    } budgets[] = {{10, 5, 100, 0.5, 7.5}, {-10, 5, 100, 2.0, 5}, {200, 0, 100, 1, 100},
                   {10, 5, 0, 1, 0},       {10, 5, 100, 0, 0},    {NAN, 5, 100, 1, 5}};
    for (const Budget& b : budgets)
        EXPECT_EQ(render_pass_budget(b.spare, b.prior, b.frame, b.fraction), b.want)
            << b.spare << " " << b.frame;
    // A previous value of 0 means no average yet, so the sample is taken whole. After that a
    // quarter of the difference is added, 8 + (4 - 8) / 4 being 7, and a negative or NaN sample
    // changes nothing.
    struct Ema {
        double previous, sample, want;
    } emas[] = {{0, 8, 8}, {8, 4, 7}, {8, -1, 8}, {8, NAN, 8}};
    for (const Ema& e : emas) EXPECT_EQ(render_pass_ema(e.previous, e.sample), e.want);
}

TEST(RenderPassSelect, images_around_the_present_time) {
    // These are the positions 0.25, 0.5 and 0.75. A time of 0.375 lies midway between the first
    // two, hence fraction 0.5; with hold set, the lower image alone is used. Before the first or
    // after the last image, both indices name the nearest one.
    const uint32_t ph[3] = {16384, 32768, 49152};
    struct Case {
        double x;
        int hold;
        int result;
        uint32_t lower, upper;
        float fraction;
    } cases[] = {
        {0.375, 0, 1, 0, 1, 0.5f}, {0.375, 1, 1, 0, 0, 0.0f}, {0.25, 0, 1, 0, 0, 0.0f},
        {0.1, 0, 1, 0, 0, 0.0f},   {0.9, 0, 1, 2, 2, 0.0f},   {0.5 - 1.0 / 2048, 0, 1, 1, 1, 0.0f},
        {5.0, 0, 0, 9, 9, 9.0f},   {NAN, 0, 0, 9, 9, 9.0f},
    };
    for (const Case& c : cases) {
        // The nines show that a refused time leaves the outputs untouched.
        uint32_t lo = 9, up = 9;
        float f = 9.0f;
        EXPECT_EQ(render_pass_gen_select_mode(ph, 3, c.x, c.hold, &lo, &up, &f), c.result) << c.x;
        EXPECT_EQ(lo, c.lower) << c.x;
        EXPECT_EQ(up, c.upper) << c.x;
        EXPECT_FLOAT_EQ(f, c.fraction) << c.x;
    }
    uint32_t lo, up;
    float f;
    EXPECT_EQ(render_pass_select(ph, 3, 5.0, &lo, &up, &f), 1);  // only the generation selectors stop at 4
    EXPECT_EQ(lo, 2u);
    EXPECT_EQ(render_pass_select(ph, 0, 0.5, &lo, &up, &f), 0);
    EXPECT_EQ(render_pass_select(nullptr, 3, 0.5, &lo, &up, &f), 0);
}

TEST(RenderPassGeneration, slot_choice) {
    // A smaller number is older, so slots 1 and 3 tie as the oldest.
    const uint64_t ages[4] = {30, 10, 20, 10};
    struct Case {
        const char* what;
        int oldest;  // 1: render_pass_generation_oldest, 0: _write
        uint32_t current, mask, count;
        int want;
    } cases[] = {
        {"oldest among the set bits, lower index on a tie", 1, 0, 0xF, 4, 1},
        {"oldest ignores clear bits", 1, 0, 0x5, 4, 2},
        {"oldest with no bits", 1, 0, 0, 4, -1},
        {"oldest with no slots", 1, 0, 0xF, 0, -1},
        {"write takes the first free slot", 0, 0, 0x2, 4, 2},
        {"write skips the current slot", 0, 0, 0x0, 4, 1},
        {"write evicts the oldest but never the current", 0, 1, 0xF, 4, 3},
        {"write with one slot that is current", 0, 0, 0x1, 1, -1},
    };
    // For a write, a clear mask bit means a free slot, and free slots go before eviction. The
    // current slot is passed over in both steps, so with slot 1 current the equally old slot 3 is
    // evicted, and a lone current slot gives -1.
    for (const Case& c : cases) {
        const int got = c.oldest ? render_pass_generation_oldest(c.mask, ages, c.count)
                                 : render_pass_generation_write(c.current, c.mask, ages, c.count);
        EXPECT_EQ(got, c.want) << c.what;
    }
}

// The source path has to be equal in both flips, and the position has to move exactly when a move
// is expected. A move that was not announced fails just as a missing one does.
TEST(RenderPassGeneration, flip_match_needs_same_source_and_the_expected_move) {
    struct Case {
        int expect_change, cur_x, cur_path, want;
    } cases[] = {{0, 0, 1, 1}, {0, 320, 1, 0}, {1, 320, 1, 1}, {1, 0, 1, 0}, {0, 0, 2, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(render_pass_gen_flip_matches(c.expect_change, 0, 0, 1, 320, 240, c.cur_x, 0, c.cur_path,
                                               320, 240),
                  c.want)
            << c.expect_change << " " << c.cur_x << " " << c.cur_path;
}

struct DeviceWrite {
    uint32_t phys, value, width;
};
// The device callback receives no context pointer, so its record has to be global; tests clear it
// before each store.
std::vector<DeviceWrite> g_device_writes;
void record_device(uint32_t phys, uint32_t value, uint32_t width) {
    g_device_writes.push_back({phys, value, width});
}

// A result of -1 means the store was taken care of, by memory or by the device callback; 0 to 5
// name the class of a store that was not performed. For GP1 the top byte of the value decides:
// 0x04 and 0x10 pass, 0x05 does not. Width matters too, as GP0 takes a word but not a half.
TEST(RenderPassStore, store_classes_of_a_pass) {
    struct Case {
        uint32_t addr, value, width;
        int cls;
        bool device;
    } cases[] = {
        {0x80000010u, 0x11223344u, 4, -1, false},  // RAM
        {0x1F800010u, 0x55u, 1, -1, false},        // scratchpad
        {0x1F801810u, 0x1234u, 2, 4, false},       // GP0 half
        {0x1F801810u, 0xE1000000u, 4, -1, true},   // GP0 word
        {0x1F801814u, 0x04000001u, 4, -1, true},   // GP1 DMA direction
        {0x1F801814u, 0x10000007u, 4, -1, true},   // GP1 GPU information
        {0x1F801814u, 0x05000000u, 4, 4, false},   // GP1 display start
        {0x1F801DA6u, 0x1000u, 2, 0, false},       // SPU
        {0x1F801801u, 1, 1, 1, false},             // CD-ROM
        {0x1F801104u, 1, 4, 2, false},             // root counter
        {0x1F801080u, 1, 4, 3, false},             // DMA channel 0
        {0x1F8010F0u, 0x0800u, 4, -1, true},       // DPCR
        {0x1F8010F4u, 0x0u, 4, -1, true},          // DICR
        {0x1F8010E8u, 0x11000002u, 4, -1, true},   // channel 6
        {0x1F8010A8u, 0x01000401u, 4, -1, true},   // channel 2
        {0x1F801070u, 0x1u, 4, -1, true},          // I_STAT
        {0xBF801C00u, 1, 2, 0, false},             // SPU through KSEG1
        {0xFFFE0130u, 1, 4, 5, false},             // KSEG2
        {0x1F000000u, 1, 4, 5, false},             // expansion
        {0x1F802000u, 1, 4, 5, false},             // inside the I/O window, no device
        {0x1F804000u, 1, 4, 5, false},             // past it
    };
    std::vector<uint8_t> ram(4096), spad(1024);
    RenderPassStoreTarget t{ram.data(), 4096, spad.data(), 1024, 0, record_device};
    for (const Case& c : cases) {
        g_device_writes.clear();
        EXPECT_EQ(render_pass_store_to(&t, c.addr, c.value, c.width), c.cls) << std::hex << c.addr;
        ASSERT_EQ(g_device_writes.size(), c.device ? 1u : 0u) << std::hex << c.addr;
        if (c.device) {
            // The callback gets the address without its segment bits, which is why 0xBF801C00 is
            // judged as the SPU at 0x1F801C00.
            EXPECT_EQ(g_device_writes[0].phys, c.addr & 0x1FFFFFFFu);
            EXPECT_EQ(g_device_writes[0].value, c.value);
        }
    }
    // Stores are little-endian: 0x11223344 puts 0x44 at the lowest address.
    EXPECT_EQ(ram[0x10], 0x44u);
    EXPECT_EQ(ram[0x13], 0x11u);
    EXPECT_EQ(spad[0x10], 0x55u);
}

TEST(RenderPassStore, memory_stores_land_in_the_live_arrays) {
    std::vector<uint8_t> ram(4096), spad(1024);
    RenderPassStoreTarget t{ram.data(), 4096, spad.data(), 1024, 0, record_device};
    // The offset wraps at the RAM size: 0x201002 & 0xFFF is 0x002.
    EXPECT_EQ(render_pass_store_to(&t, 0x00201002u, 0xBEEFu, 2), -1);  // mirror of RAM
    EXPECT_EQ(ram[0x002], 0xEFu);
    EXPECT_EQ(ram[0x003], 0xBEu);
    // Two of the four bytes fit before the scratchpad's end at 0x400. They are stored, the upper
    // two are dropped, and the result is still -1.
    EXPECT_EQ(render_pass_store_to(&t, 0x1F8003FEu, 0xA1B2C3D4u, 4), -1);  // only the bytes inside
    EXPECT_EQ(spad[0x3FE], 0xD4u);
    EXPECT_EQ(spad[0x3FF], 0xC3u);
    t.isolated = 1;
    EXPECT_EQ(render_pass_store_to(&t, 0x80000100u, 0xFFu, 1), -1);
    EXPECT_EQ(ram[0x100], 0u);  // the instruction cache already took it
}

// Result 5 lets the caller tell a lost store from a finished one. The RAM size must be a power of
// two because the address is wrapped with a mask, and a size given without its pointer does not
// count as memory.
TEST(RenderPassStore, a_store_that_cannot_be_performed_is_dropped_not_reported_done) {
    std::vector<uint8_t> ram(4096);
    struct Case {
        const char* what;
        RenderPassStoreTarget t;
        uint32_t addr, width;
    } cases[] = {
        {"no target", {}, 0x80000000u, 4},
        {"RAM size not a power of two", {ram.data(), 3000, nullptr, 0, 0, nullptr}, 0x80000000u, 4},
        {"RAM size 0", {ram.data(), 0, nullptr, 0, 0, nullptr}, 0x80000000u, 4},
        {"width 3", {ram.data(), 4096, nullptr, 0, 0, nullptr}, 0x80000000u, 3},
        {"no scratchpad", {ram.data(), 4096, nullptr, 1024, 0, nullptr}, 0x1F800000u, 4},
        {"no device callback", {ram.data(), 4096, nullptr, 0, 0, nullptr}, 0x1F8010F0u, 4},
    };
    for (const Case& c : cases) {
        // The first row's target is only a placeholder; its name selects the null pointer.
        const RenderPassStoreTarget* t = std::strcmp(c.what, "no target") == 0 ? nullptr : &c.t;
        EXPECT_EQ(render_pass_store_to(t, c.addr, 0xFFFFFFFFu, c.width), 5) << c.what;
    }
    for (uint8_t b : ram) ASSERT_EQ(b, 0u);
}

// Result 0 lets the write go ahead, 1 asks for the rectangle to be journaled first, and 2 refuses
// it. The rectangle is clipped to VRAM in place, so (-5, -5) with 20 by 20 becomes (0, 0) with 15
// by 15. Off the right edge the width turns negative, 1024 - 1100 being -76, and nothing is left
// to write or save.
TEST(RenderPassVram, write_policy_table) {
    RenderPassJournal j{};
    j.count = 1;
    j.x[0] = 600;
    j.y[0] = 0;
    j.w[0] = 100;
    j.h[0] = 100;
    struct Case {
        const char* what;
        int allowed;
        int32_t x, y, w, h;
        int want;
        int32_t ox, oy, ow, oh;
    } cases[] = {
        {"empty write", 1, 10, 10, 0, 5, 0, 10, 10, 0, 5},
        {"inside the pass rectangle", 0, 10, 10, 100, 100, 0, 10, 10, 100, 100},
        {"clipped into the pass rectangle", 0, -5, -5, 20, 20, 0, 0, 0, 15, 15},
        {"wholly off VRAM", 1, 1100, 0, 10, 10, 0, 1100, 0, -76, 10},
        {"outside, journaling not allowed", 0, 400, 0, 10, 10, 2, 400, 0, 10, 10},
        {"inside a journaled rectangle", 1, 610, 10, 10, 10, 0, 610, 10, 10, 10},
        {"outside everything: journal first", 1, 400, 300, 10, 10, 1, 400, 300, 10, 10},
        {"clipped at the far edge", 1, 1020, 510, 10, 10, 1, 1020, 510, 4, 2},
    };
    for (const Case& c : cases) {
        int32_t x = c.x, y = c.y, w = c.w, h = c.h;
        EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, c.allowed, &x, &y, &w, &h), c.want)
            << c.what;
        if (c.want == 0 && c.w > 0 && c.ox != c.x) {
            EXPECT_EQ(x, c.ox) << c.what;
        }
        // The clipped rectangle is compared where the caller has to journal it, and for the 20
        // wide row that is clipped into the pass.
        if (c.want == 1 || c.w == 20) {
            EXPECT_EQ(x, c.ox) << c.what;
            EXPECT_EQ(y, c.oy) << c.what;
            EXPECT_EQ(w, c.ow) << c.what;
            EXPECT_EQ(h, c.oh) << c.what;
        }
    }
    int32_t x = 0, y = 0, w = 4, h = 4;
    EXPECT_EQ(render_pass_vram_policy(nullptr, 100, 100, 8, 8, 1024, 512, 1, &x, &y, &w, &h), 2);
    EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 8, 8, 1024, 512, 1, nullptr, &y, &w, &h), 2);
}

TEST(RenderPassVram, the_64th_journal_entry_widens_to_the_whole_vram) {
    std::vector<uint16_t> vram(1024 * 512);
    // Neighbouring pixels differ, so a restore shifted by a pixel would show.
    for (size_t i = 0; i < vram.size(); i++) vram[i] = (uint16_t)(i * 7);
    const std::vector<uint16_t> before = vram;
    RenderPassJournal j{};
    for (int i = 0; i < 63; i++) {
        // The 4 by 4 squares stand 8 apart and below the pass rectangle, so none lies in an
        // earlier one and each needs its own entry.
        int32_t x = 400 + (i % 8) * 8, y = 300 + (i / 8) * 8, w = 4, h = 4;
        ASSERT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, 1, &x, &y, &w, &h), 1) << i;
        ASSERT_EQ(w, 4) << i;
        ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, x, y, w, h), i);
        for (int r = 0; r < h; r++)
            for (int c = 0; c < w; c++) vram[(size_t)(y + r) * 1024 + x + c] = 0xFFFF;
    }
    int32_t x = 900, y = 10, w = 8, h = 8;
    ASSERT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, 1, &x, &y, &w, &h), 1);
    // With one entry left, the policy replaces the 8 by 8 request by all of VRAM. Any later write
    // then lies inside a journaled rectangle and needs no entry, as the one at (1000, 500) shows.
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 512);
    ASSERT_EQ(render_pass_journal_add(&j, vram.data(), 1024, x, y, w, h), 63);
    std::fill(vram.begin(), vram.end(), 0x1234);
    int32_t lx = 1000, ly = 500, lw = 30, lh = 30;
    EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 320, 240, 1024, 512, 1, &lx, &ly, &lw, &lh), 0);
    EXPECT_EQ(render_pass_journal_add(&j, vram.data(), 1024, 0, 0, 1, 1), -1);  // full
    // The last entry was saved after the squares had been overwritten with 0xFFFF. Entries must
    // therefore be put back from newest to oldest, so that the squares' own saved pixels land
    // last.
    render_pass_journal_rollback(&j, vram.data(), 1024);
    EXPECT_EQ(j.count, 0);
    EXPECT_TRUE(vram == before);              // the oldest saved content wins where rectangles overlap
    EXPECT_GE(j.capacity[63], 1024u * 512u);  // buffers are kept for the next pass
    render_pass_journal_free(&j);
    EXPECT_EQ(j.buffers[0], nullptr);
    EXPECT_EQ(j.capacity[63], 0u);
}

TEST(RenderPassVram, journal_refuses_rectangles_it_cannot_save) {
    std::vector<uint16_t> vram(16 * 8);
    RenderPassJournal j{};
    struct Case {
        int32_t x, y, w, h;
    } cases[] = {{0, 0, 0, 4}, {0, 0, 4, -1}, {-1, 0, 4, 4}, {14, 0, 4, 4}};
    for (const Case& c : cases)
        EXPECT_EQ(render_pass_journal_add(&j, vram.data(), 16, c.x, c.y, c.w, c.h), -1);
    EXPECT_EQ(render_pass_journal_add(nullptr, vram.data(), 16, 0, 0, 1, 1), -1);
    EXPECT_EQ(j.count, 0);
    render_pass_journal_rollback(nullptr, vram.data(), 16);
    render_pass_journal_free(&j);
}

// The window includes its end: 24 * 564480 = 13547520 units after the pair it is still fresh, one
// unit later it is not. A time before the pair is not fresh either, though the unsigned difference
// would wrap to a huge number.
TEST(RenderPassStereo, pair_stays_fresh_for_24_video_frames) {
    const uint64_t frame = 564480, at = 1000000;
    struct Case {
        uint64_t now;
        int want;
    } cases[] = {{at, 1}, {at + 24 * frame, 1}, {at + 24 * frame + 1, 0}, {at - 1, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(render_pass_stereo_pair_fresh(at, c.now, (uint32_t)frame), c.want) << c.now;
}

}  // namespace
