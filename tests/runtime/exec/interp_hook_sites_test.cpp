// Interpreter hook sites: the draw-distance clamp table and switch, the clamp
// applied before an instruction, and the backdrop column classifier.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interp_fake_game.h"
#include "interp_fake_ws.h"
#include "runtime/core/memory.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/gpu/ws_cull_sites.h"
#include "support/interp_harness.h"
#include "support/test_bios.h"

namespace {

// Steps the interpreter one instruction at a time through the places where a hook may change a
// result: the register clamp, branches, the SLTI screen cull and the backdrop additions. A test
// encodes words with R and I, places them in RAM, sets up the hook, loads registers and calls
// exec_one_fetched, then looks at a register or pc. The fakes supply the hook settings and record
// calls. They are shared by the whole process, so the fixture resets them around each test. The
// clamp table and the backdrop classifier are also called directly, without running an
// instruction.
uint32_t R(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sh = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sh << 6) | funct;
}
// The immediate is cut to 16 bits so that a negative offset cannot spill into the register fields.
// I(0x0A, 9, 8, 160) gives 0x292800A0.
uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}

class InterpHookSites : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        interp_boot(&cpu);
        fake_ws_reset();
    }
    // Settings and the game window outlive the fixture object, so they are cleared here before
    // another test can see them.
    void TearDown() override {
        fake_ws_reset();
        fake_game_install(nullptr, 0, 0, 0);
        test_machine_release();
    }
};

TEST_F(InterpHookSites, more_than_256_sites_keep_the_first_256) {
    std::vector<PsxDrawDistanceClampSite> sites(300);
    // Addresses fall as the index rises: site 0 is at 0x801004AC and site 299 at 0x80100000.
    // Sorting before cutting would therefore keep sites 44 to 299 and lose site 0, which the
    // lookups below would notice.
    for (uint32_t i = 0; i < 300; ++i) sites[i] = {0x80100000u + 4 * (299 - i), 0x1000u + i, 8, 100};
    testing::internal::CaptureStderr();
    // The result is the number of sites kept, not the number passed in.
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(sites.data(), 300), 256);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "karvo: [[draw_distance.clamp]] lists 300 sites; keeping the first 256\n");
    EXPECT_EQ(psx_draw_distance_clamp_site_count(), 256);
    // Kept in the given order, then sorted: site 0 (highest address) is findable, 256 is not.
    EXPECT_NE(psx_draw_distance_clamp_find(0x80100000u + 4 * 299, 0x1000u), nullptr);
    // Address and word are exactly those of site 256 (299 - 256 = 43), so the lookup can fail only
    // because that site was cut.
    EXPECT_EQ(psx_draw_distance_clamp_find(0x80100000u + 4 * 43, 0x1000u + 256), nullptr);
    // Site 249 lies at index 50 (299 - 249) and was given with a 0x80 segment address, but is
    // looked up here by its physical one.
    const PsxDrawDistanceClampSite* s = psx_draw_distance_clamp_find(0x00100000u + 4 * 50, 0x1000u + 249);
    ASSERT_NE(s, nullptr) << "any segment finds the physical address";
    // The table stores physical addresses, whatever segment the caller used.
    EXPECT_EQ(s->address, 0x00100000u + 4 * 50);
    EXPECT_EQ(psx_draw_distance_clamp_find(0x80100000u + 4 * 50, 0x1234u), nullptr) << "word must match";
}

// The live flag is the switch combined with a non-empty table. Both setters have to refresh it, so
// the steps change the switch and the sites in either order.
TEST_F(InterpHookSites, live_flag_needs_the_switch_and_sites) {
    const PsxDrawDistanceClampSite one{0x80100000u, 0x11u, 8, 5};
    psx_mod_set_draw_distance_clamp(1);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0) << "switch on, no sites";
    psx_draw_distance_set_clamp_sites(nullptr, 0);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
    psx_draw_distance_set_clamp_sites(&one, 1);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 1);
    EXPECT_NE(psx_draw_distance_clamp_find(0x80100000u, 0x11u), nullptr);
    psx_mod_set_draw_distance_clamp(0);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
    EXPECT_EQ(psx_mod_draw_distance_clamp_enabled(), 0);
    psx_draw_distance_set_clamp_sites(&one, 1);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0) << "sites while the switch is off";
    // A negative count empties the table, even with a valid pointer.
    psx_draw_distance_set_clamp_sites(&one, -1);
    EXPECT_EQ(psx_draw_distance_clamp_site_count(), 0);
}

TEST_F(InterpHookSites, clamp_lowers_the_register_before_the_instruction) {
    const FakeGameRow none[] = {{0x80040000u, 4, nullptr}};
    fake_game_install(none, 1, 0x40000, 0x50000);  // only the text window matters here
    // Its physical address, 0x40100, falls inside the text window 0x40000 to 0x50000 installed
    // above.
    const uint32_t a = 0x80040100u;
    const uint32_t word = R(0x21, 8, 0, 9);  // addu t1, t0, zero
    interp_place(a, {word});
    // The site names the address, the word expected there, register 8 and the upper limit 1000.
    const PsxDrawDistanceClampSite site{a, word, 8, 1000};
    psx_mod_set_draw_distance_clamp(1);
    psx_draw_distance_set_clamp_sites(&site, 1);
    struct Case {
        int32_t in, want;
    };
    // The comparison is signed: -7 is 0xFFFFFFF9, which an unsigned comparison would lower to
    // 1000. A value equal to the limit stays as it is.
    const Case cases[] = {{5000, 1000}, {999, 999}, {-7, -7}, {1000, 1000}};
    for (const Case& c : cases) {
        cpu.gpr[8] = (uint32_t)c.in;
        uint32_t n;
        exec_one_fetched(&cpu, a, word, &n);
        EXPECT_EQ((int32_t)cpu.gpr[9], c.want) << c.in;
    }
    cpu.gpr[8] = 5000;
    uint32_t n;
    // It reads the same register at the same address, so the word is the one thing that no longer
    // matches the site.
    const uint32_t other = R(0x21, 8, 0, 10);
    // The word to run is passed in, so this executes although RAM at a still holds the first ADDU.
    exec_one_fetched(&cpu, a, other, &n);
    EXPECT_EQ(cpu.gpr[10], 5000u) << "a different word at the site is not clamped";
    fake_game_install(nullptr, 0, 0, 0);
    exec_one_fetched(&cpu, a, word, &n);
    EXPECT_EQ(cpu.gpr[9], 5000u) << "outside the game text nothing is clamped";
}

// camera x * 0x66666667 >> 32 >> 5, then two offsets from the column.
std::vector<uint32_t> backdrop_code(int16_t off1, int16_t off2, bool same_reg_mult = false) {
    // Tests address these words by index: 6 is the SRA that yields the column, 7 and 8 are the two
    // additions. The multiply and shifts divide by 80: for x = 800 the high word is 320, and 320
    // >> 5 is 10. With same_reg_mult the constant is multiplied by itself, so the loaded camera
    // value never enters the product.
    return {
        I(0x0F, 0, 9, 0x6666),                                 // lui t1, 0x6666
        I(0x0D, 9, 9, 0x6667),                                 // ori t1, t1, 0x6667
        I(0x0F, 0, 10, 0x1F80),                                // lui t2, 0x1F80
        I(0x21, 10, 11, 0x176),                                // lh t3, 0x176(t2)
        same_reg_mult ? R(0x18, 9, 9, 0) : R(0x18, 9, 11, 0),  // mult t1, t3
        R(0x10, 0, 0, 12),                                     // mfhi t4
        R(0x03, 0, 12, 13, 5),                                 // sra t5, t4, 5
        I(0x09, 13, 14, (uint16_t)off1),                       // addiu t6, t5, off1
        I(0x09, 13, 15, (uint16_t)off2),                       // addiu t7, t5, off2
        0,
    };
}

TEST_F(InterpHookSites, backdrop_offsets_give_left_and_right_edges) {
    const auto w = backdrop_code(-24, 8);
    const uint32_t s = 0x1000;
    int16_t spacing = 0;
    // s is the address of w[0], so s + 4 * 7 asks about the first addition. The smaller offset is
    // the left edge, kind 1, and the spacing is 8 - (-24) = 32.
    EXPECT_EQ(psx_ws_backdrop_kind_at(w.data(), (uint32_t)w.size(), s, s + 4 * 7, &spacing), 1);
    EXPECT_EQ(spacing, 32);
    // Cleared so that the second call has to write the spacing itself.
    spacing = 0;
    EXPECT_EQ(psx_ws_backdrop_kind_at(w.data(), (uint32_t)w.size(), s, s + 4 * 8, &spacing), 2);
    EXPECT_EQ(spacing, 32);
    EXPECT_EQ(psx_ws_backdrop_kind_at(w.data(), (uint32_t)w.size(), s, s + 4 * 6, &spacing), 0);
    // With the offsets swapped the first addition becomes the right edge, so the kind follows the
    // value of the offset and not its position.
    const auto rev = backdrop_code(8, -24);
    EXPECT_EQ(psx_ws_backdrop_kind_at(rev.data(), (uint32_t)rev.size(), s, s + 4 * 7, &spacing), 2);
}

TEST_F(InterpHookSites, backdrop_needs_distinct_offsets_and_operands) {
    const uint32_t s = 0x1000;
    int16_t spacing = 0;
    // With equal offsets neither addition is the smaller one, so there is no left or right to
    // assign.
    const auto equal = backdrop_code(-24, -24);
    EXPECT_EQ(psx_ws_backdrop_kind_at(equal.data(), (uint32_t)equal.size(), s, s + 4 * 7, &spacing), 0);
    const auto same = backdrop_code(-24, 8, true);
    EXPECT_EQ(psx_ws_backdrop_kind_at(same.data(), (uint32_t)same.size(), s, s + 4 * 7, &spacing), 0);
    auto no_camera = backdrop_code(-24, 8);
    // Only the offset of the load changes; the arithmetic still matches, so the source address
    // must be part of the pattern.
    no_camera[3] = I(0x21, 10, 11, 0x178);  // another scratchpad word
    EXPECT_EQ(psx_ws_backdrop_kind_at(no_camera.data(), (uint32_t)no_camera.size(), s, s + 4 * 7, &spacing),
              0);
}

TEST_F(InterpHookSites, beq_at_a_branch_keep_site_follows_the_margin) {
    const uint32_t a = 0x80100000u;
    // The offset counts words from the delay slot, so the taken target is a + 4 + 16.
    const uint32_t beq = I(0x04, 9, 10, 4);
    // The registers stay equal throughout, so the plain condition is true and a branch not taken
    // is the hook's doing.
    cpu.gpr[9] = cpu.gpr[10] = 5;
    fake_ws_branch_keep_site(a);
    // The zero word is the delay slot, which the branch runs from RAM.
    interp_place(a, {beq, 0});
    uint32_t n;
    exec_one_fetched(&cpu, a, beq, &n);
    EXPECT_EQ(cpu.pc, a + 4 + 16) << "margin 0: taken";
    fake_ws_margin(1);
    exec_one_fetched(&cpu, a, beq, &n);
    EXPECT_EQ(cpu.pc, a + 8) << "margin 1: not taken";
    fake_ws_branch_keep_site(0);
    exec_one_fetched(&cpu, a, beq, &n);
    EXPECT_EQ(cpu.pc, a + 4 + 16) << "elsewhere the plain condition";
}

// Two hooks act in sequence. The keep site first turns the true condition 1 != 2 into not taken,
// and the masked-reject table then sees that result and may take the branch after all.
TEST_F(InterpHookSites, bne_keep_site_result_goes_to_the_masked_reject_hook) {
    const uint32_t a = 0x80100000u;
    const uint32_t bne = I(0x05, 9, 10, 4);
    cpu.gpr[9] = 1;
    cpu.gpr[10] = 2;
    fake_ws_branch_keep_site(a);
    fake_ws_margin(2);
    interp_place(a, {bne, 0});
    uint32_t n;
    exec_one_fetched(&cpu, a, bne, &n);
    EXPECT_EQ(cpu.pc, a + 8) << "kept: not taken, and no masked-reject entry overrides it";
    const uint32_t mask = 1;
    // The entry matches this address and word. Register 9 holds 1, and 1 & mask 1 is not zero, so
    // the branch is taken.
    gpu_ws_set_masked_reject_sites(&a, &bne, &mask, 1);
    exec_one_fetched(&cpu, a, bne, &n);
    EXPECT_EQ(cpu.pc, a + 4 + 16) << "value 1 carries a reject flag of the entry: taken";
    // Emptied so that the entry cannot apply to a later test at the same address.
    gpu_ws_set_masked_reject_sites(nullptr, nullptr, nullptr, 0);
}

TEST_F(InterpHookSites, automatic_slti_cull_is_cached_per_address_and_generation) {
    const uint32_t a = 0x80100400u;
    const uint32_t slti = I(0x0A, 9, 8, 160);  // slti t0, t1, 160
    interp_place(a, {slti});
    fake_ws_auto_cull(1);
    fake_ws_w_imm(160);
    g_fake_ws.screen_cull = 1;
    fake_ws_margin(40);
    // 180 fails the plain comparison with 160, so a result of 1 can come only from the widened
    // limit of 200.
    cpu.gpr[9] = 180;
    uint32_t n;
    exec_one_fetched(&cpu, a, slti, &n);
    EXPECT_EQ(cpu.gpr[8], 1u) << "180 < 160 + 40: widened";
    EXPECT_EQ(g_fake_ws.screen_cull_calls, 1u);
    // The window runs from a - 0x200 to a + 0x200: 0x400 bytes, or 256 words.
    EXPECT_EQ(g_fake_ws.last_window_count, 256u) << "0x200 bytes either side, up to the instruction's end";
    exec_one_fetched(&cpu, a, slti, &n);
    EXPECT_EQ(g_fake_ws.screen_cull_calls, 1u) << "answered from the cache";
    // The marked bytes are not the instruction's own, so the cached answer is dropped because the
    // generation changed, not because a was rewritten.
    dirty_ram_mark_executable_range(0x300000u & g_psx_ram_mask, 4);  // a new code generation
    exec_one_fetched(&cpu, a, slti, &n);
    EXPECT_EQ(g_fake_ws.screen_cull_calls, 2u);
    // Setting bit 16 turns the destination from register 8 into 9; the immediate the hook looks
    // for is unchanged.
    const uint32_t other = I(0x0A, 9, 8, 160) | (1u << 16);  // slti t1... a new word at the address
    interp_poke(a, other);
    exec_one_fetched(&cpu, a, other, &n);
    EXPECT_EQ(g_fake_ws.screen_cull_calls, 3u);
    g_fake_ws.screen_cull = 0;
    // The previous SLTI wrote its result into register 9, so the operand has to be loaded again.
    cpu.gpr[9] = 180;
    // A fresh address, so the earlier positive answer cached for a cannot be reused.
    const uint32_t b = 0x80100800u;
    interp_place(b, {slti});
    exec_one_fetched(&cpu, b, slti, &n);
    EXPECT_EQ(cpu.gpr[8], 0u) << "no screen-cull function around it: plain compare";
}

TEST_F(InterpHookSites, window_below_0x200_starts_at_0) {
    // a - 0x200 would lie below the start of RAM, so the window begins at 0 while its end stays at
    // 0x300, giving 192 words and not 256.
    const uint32_t a = 0x80000100u;
    const uint32_t slti = I(0x0A, 9, 8, 160);
    // A recognisable word at address 0 shows that the window really starts there.
    interp_poke(0x80000000u, 0x12345678u);
    interp_place(a, {slti});
    fake_ws_auto_cull(1);
    fake_ws_w_imm(160);
    uint32_t n;
    exec_one_fetched(&cpu, a, slti, &n);
    EXPECT_EQ(g_fake_ws.last_window_first, 0x12345678u);
    EXPECT_EQ(g_fake_ws.last_window_count, 0x300u / 4);
}

TEST_F(InterpHookSites, backdrop_hook_rewrites_the_edge_additions) {
    const uint32_t base = 0x80100000u;
    const auto code = backdrop_code(-24, 8);
    interp_place(base, code);
    fake_ws_backdrop_preload(1000);
    // Set by hand in place of the multiply sequence, which is not run here; the hook recognises
    // the code around the addition in RAM.
    cpu.gpr[13] = 50;  // the column
    uint32_t n;
    exec_one_fetched(&cpu, base + 4 * 7, code[7], &n);
    // The plain sum is 26; the preload of 1000 moves it to -974. The right edge goes the other
    // way, from 58 to 1058.
    EXPECT_EQ((int32_t)cpu.gpr[14], 50 - 24 - 1000) << "left edge moved down";
    exec_one_fetched(&cpu, base + 4 * 8, code[8], &n);
    EXPECT_EQ((int32_t)cpu.gpr[15], 50 + 8 + 1000) << "right edge moved up";
    EXPECT_EQ(g_ws_bd_from_interp, 0) << "the hook took the interpreter's flag";
    EXPECT_EQ(fake_ws_backdrop_notes(), 2u) << "the interpreter's own notes only";
    // A value the LUI must replace, so the check proves that the instruction wrote its result.
    cpu.gpr[9] = 1;
    exec_one_fetched(&cpu, base + 4 * 0, code[0], &n);
    EXPECT_EQ(cpu.gpr[9], 0x66660000u) << "other instructions run normally";
}

}  // namespace
