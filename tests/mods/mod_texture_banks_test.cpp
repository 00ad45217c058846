// Texture banks and texture packets: definition rules and the byte limit,
// the resolver, the batching rule, arenas in GPU-DMA mod memory, the bank
// and precision trailer of a packet, and a bank packet through the GPU core
// inside and outside an arena.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "include/psx_mod_api.h"
#include "mods/mod_texture_banks.h"
#include "runtime/core/psx_mod_memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "support/gp0_stream.h"
#include "support/test_bios.h"

using KarvoV4::mod_texture_banks_reset_for_tests;

namespace {

// Copying the bytes gives the bit pattern of the float, so 1.0f becomes 0x3F800000. A cast would
// convert the value, and reading through a pointer of another type is undefined in C++.
uint32_t fbits(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

class TextureBanks : public ::testing::Test {
protected:
    void SetUp() override {
        // The bank state is reset both before and after each test. Bank ids, the byte total and
        // the number of arenas are all checked against exact limits below, so anything left by
        // another test would shift the results.
        test_machine_boot(&cpu);
        mod_texture_banks_reset_for_tests();
    }
    void TearDown() override { mod_texture_banks_reset_for_tests(); }
    CPUState cpu{};
};

// The nine words of a shaded textured triangle naming `bank`.
std::vector<uint32_t> bank_triangle(uint16_t bank, uint8_t opcode = 0x34) {
    const uint16_t page = (2u << 7) | 8u;  // 15-bit texels at x 512
    // The command byte sits at the top of the first word. The second and third colour words have
    // no use for their top bytes, so these carry the bank, low byte first: bank 0x1234 puts 0x34
    // in the fourth word and 0x12 in the seventh. Bank 0 leaves an ordinary triangle.
    return {
        uint32_t(opcode) << 24 | 0x808080u,
        gp0::vertex(0, 0),
        gp0::texcoord(0, 0, 0),
        uint32_t(bank & 0xFF) << 24 | 0x808080u,
        gp0::vertex(32, 0),
        gp0::texcoord(16, 0, page),
        uint32_t(bank >> 8) << 24 | 0x808080u,
        gp0::vertex(0, 32),
        gp0::texcoord(0, 16, 0),
    };
}

void place(uint32_t address, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); ++i) psx_mod_write_word(address + 4u * uint32_t(i), words[i]);
}

}  // namespace

TEST_F(TextureBanks, banks_are_defined_once_and_never_changed) {
    // Both have eight texels and differ only in value, so a refusal of b shows that the contents
    // are compared. The 2 by 4 attempt uses the texels of a again and can fail only on its shape.
    std::vector<uint16_t> a(4 * 2, 0x1234), b(4 * 2, 0x1235);
    EXPECT_EQ(psx_mod_define_texture_bank(7, 4, 2, a.data()), 1);
    EXPECT_EQ(psx_mod_define_texture_bank(7, 4, 2, a.data()), 1);  // equal: accepted
    EXPECT_EQ(psx_mod_define_texture_bank(7, 4, 2, b.data()), 0);
    EXPECT_EQ(psx_mod_define_texture_bank(7, 2, 4, a.data()), 0);  // other shape
    uint32_t w = 0, h = 0;
    const uint16_t* t = mod_texture_bank_pixels(7, &w, &h);
    ASSERT_TRUE(t);
    // Since the table keeps its own copy, the caller may free or change its texels once the call
    // returns.
    EXPECT_NE(t, a.data());  // a copy
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(std::vector<uint16_t>(t, t + 8), a);

    struct Bad {
        uint16_t bank;
        uint32_t w, h;
        bool texels;
    } bad[] = {{0, 4, 2, true}, {8, 4, 2, false}, {8, 0, 2, true}, {8, 1025, 2, true}, {8, 4, 0, true},
               {8, 4, 513, true}};
    // Large enough for every size in the table, so the refusals come from the checks on bank, size
    // and pointer and no row could read past the buffer. Bank 0 is refused because it means "no
    // bank" in a packet.
    std::vector<uint16_t> big(1025 * 513);
    for (const Bad& c : bad)
        EXPECT_EQ(psx_mod_define_texture_bank(c.bank, c.w, c.h, c.texels ? big.data() : nullptr), 0)
            << c.bank << " " << c.w << "x" << c.h;
    EXPECT_EQ(mod_texture_bank_pixels(8, &w, &h), nullptr);
    // A failed lookup writes zeros, so the 4 and 2 from the earlier success do not linger.
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);
    // The highest bank number and the largest size, 1024 by 512, are still accepted; the limits
    // are inclusive.
    EXPECT_EQ(psx_mod_define_texture_bank(65535, 1024, 512, big.data()), 1);
    EXPECT_EQ(mod_texture_bank_pixels(0, &w, &h), nullptr);
    EXPECT_EQ(mod_texture_bank_pixels(7, nullptr, &h), nullptr);
    EXPECT_EQ(mod_texture_bank_pixels(7, &w, nullptr), nullptr);
}

// 256 banks of 1 MiB fill the 256 MiB exactly; an equal redefinition costs nothing.
TEST_F(TextureBanks, all_banks_together_stay_within_256_mib) {
    // 1024 * 512 texels of two bytes each are 1048576 bytes, exactly 1 MiB a bank.
    std::vector<uint16_t> full(1024 * 512, 0x7FFF);
    for (uint16_t bank = 1; bank <= 256; ++bank) {
        ASSERT_EQ(psx_mod_define_texture_bank(bank, 1024, 512, full.data()), 1) << bank;
        // Bank 1 is defined again after every new bank. If an equal definition were charged, 128
        // banks would already use up the 256 MiB and bank 129 would be refused.
        ASSERT_EQ(psx_mod_define_texture_bank(1, 1024, 512, full.data()), 1);
    }
    EXPECT_EQ(psx_mod_define_texture_bank(257, 1024, 512, full.data()), 0);
    // The total is exactly full, so even a single texel of two bytes is too much.
    EXPECT_EQ(psx_mod_define_texture_bank(257, 1, 1, full.data()), 0);
    uint32_t w, h;
    EXPECT_EQ(mod_texture_bank_pixels(257, &w, &h), nullptr);
}

namespace {
// The resolver signature has no argument for the caller's own data, so the call count and the
// arguments are passed back through globals.
int g_resolver_calls = 0;
uint32_t g_resolver_args[2];
// Note the order of the last two parameters: height comes before width, the reverse of the lookup
// function. The sizes written here do not count; those of the bank that the resolver defines do.
void resolver(uint32_t bank, uint32_t requested, uint32_t* height, uint32_t* width) {
    ++g_resolver_calls;
    g_resolver_args[0] = bank;
    g_resolver_args[1] = requested;
    *height = 999;  // overwritten from the table afterwards
    *width = 999;
    uint32_t w, h;
    // Looks up another undefined bank from inside the resolver. It must come back empty without a
    // nested call, which would raise the counter and could recurse without end.
    EXPECT_EQ(mod_texture_bank_pixels(uint16_t(bank + 1), &w, &h), nullptr);  // no re-entry
    if (bank == 40) {
        // The texels live on the stack, which is fine because a definition copies them before the
        // resolver returns.
        const uint16_t t[6] = {1, 2, 3, 4, 5, 6};
        psx_mod_define_texture_bank(uint16_t(bank), 3, 2, t);
    }
}
}  // namespace

TEST_F(TextureBanks, a_missing_bank_asks_the_resolver_once_per_lookup) {
    g_resolver_calls = 0;
    psx_mod_set_texture_bank_resolver(resolver);
    // Starting from 1 makes the zeros written by a failed lookup visible.
    uint32_t w = 1, h = 1;
    EXPECT_EQ(mod_texture_bank_pixels(41, &w, &h), nullptr);  // the resolver defines nothing
    EXPECT_EQ(g_resolver_calls, 1);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);
    const uint16_t* t = mod_texture_bank_pixels(40, &w, &h);
    ASSERT_TRUE(t);
    EXPECT_EQ(g_resolver_calls, 2);
    EXPECT_EQ(g_resolver_args[0], 40u);
    EXPECT_EQ(g_resolver_args[1], 40u);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(t[5], 6);
    // The same pointer comes back, so the texels defined through the resolver stay where they are
    // between lookups.
    EXPECT_EQ(mod_texture_bank_pixels(40, &w, &h), t);
    EXPECT_EQ(g_resolver_calls, 2);  // defined now: not asked again
    psx_mod_set_texture_bank_resolver(nullptr);
    EXPECT_EQ(mod_texture_bank_pixels(41, &w, &h), nullptr);
    EXPECT_EQ(g_resolver_calls, 2);
}

TEST_F(TextureBanks, only_selected_banks_in_blend_modes_0_1_and_3_batch) {
    // All conditions have to hold: batching on, a selected bank, no second bank, and mode 0, 1 or
    // 3. Any nonzero selected value counts, and the answer is still exactly 1, as the row with 5
    // shows.
    struct Case {
        int batching, selected, second;
        uint32_t mode;
        int want;
    } cases[] = {
        {1, 1, 0, 0, 1},  {1, 1, 0, 1, 1},  {1, 1, 0, 3, 1},           {1, 1, 0, 2, 0},
        {1, 1, 0, 0xFFFFFFFFu, 0},          {1, 1, 0, 4, 0},           {1, 0, 0, 0, 0},
        {1, 1, 1, 0, 0},  {0, 1, 0, 0, 0},  {1, 5, 0, 3, 1},
    };
    for (const Case& c : cases) {
        psx_mod_set_texture_bank_batching(c.batching);
        EXPECT_EQ(mod_texture_bank_batchable(c.selected, c.second, c.mode), c.want)
            << c.batching << c.selected << c.second << " mode " << c.mode;
    }
}

TEST_F(TextureBanks, packets_name_their_bank_only_inside_an_arena) {
    const std::vector<uint32_t> tri = bank_triangle(0x1234);
    EXPECT_EQ(mod_texture_packet_bank(0x80800000u, tri.data(), 9), 0u);  // no arena yet
    // One byte below the smallest arena of 40 bytes. The refusal must not use up one of the
    // sixteen places, or the loop at the end of this test would come up one short.
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(39, 4), 0u);
    const uint32_t arena = psx_mod_alloc_texture_packet_memory(100, 16);
    ASSERT_NE(arena, 0u);
    EXPECT_TRUE(psx_mod_gpu_dma_memory_contains(arena, 100));
    // A packet is nine words, 36 bytes, and has to lie wholly inside the arena. In 100 bytes,
    // offset 64 is the last that fits (64 + 36 = 100) and 65 is one too far. The uncached address
    // names the same memory through another segment, so it must match too.
    struct Case {
        const char* what;
        uint32_t at;
        uint32_t want;
    } cases[] = {
        {"arena start", arena, 0x1234},
        {"uncached segment", (arena & 0x1FFFFFFFu) | 0xA0000000u, 0x1234},
        {"40 bytes before the end", arena + 60, 0x1234},
        {"36 bytes before the end", arena + 64, 0x1234},
        {"35 bytes before the end", arena + 65, 0},
        {"before the arena", arena - 4, 0},
        {"main RAM", 0x80010000u, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(mod_texture_packet_bank(c.at, tri.data(), 9), c.want) << c.what;
    EXPECT_EQ(mod_texture_packet_bank(arena, tri.data(), 8), 0u);
    EXPECT_EQ(mod_texture_packet_bank(arena, nullptr, 9), 0u);
    // Only 0x34 to 0x37, the shaded textured triangles, have the spare colour bytes that carry a
    // bank. In the other commands the same bits must not be read as one.
    for (uint32_t op = 0x30; op <= 0x3B; ++op) {
        const std::vector<uint32_t> t = bank_triangle(0x1234, uint8_t(op));
        EXPECT_EQ(mod_texture_packet_bank(arena, t.data(), 9), op >= 0x34 && op <= 0x37 ? 0x1234u : 0u)
            << std::hex << op;
    }
    // Sixteen arenas at most.
    for (int i = 1; i < 16; ++i) EXPECT_NE(psx_mod_alloc_texture_packet_memory(40, 0), 0u) << i;
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(40, 0), 0u);
}

TEST_F(TextureBanks, the_precision_trailer_needs_76_bytes_the_magic_and_values_in_range) {
    const uint32_t arena = psx_mod_alloc_texture_packet_memory(100, 16);
    ASSERT_NE(arena, 0u);
    // The trailer follows the 36 bytes of the packet: the magic at offset 36, then nine floats
    // from offset 40, three weights and six coordinates, which ends at 76. The packet words are
    // never written in this test, so the precision lookup depends on the trailer and the address
    // alone.
    auto trailer = [&](uint32_t at, std::vector<float> v) {
        psx_mod_write_word(at + 36, 0x48545031u);
        for (size_t i = 0; i < v.size(); ++i) psx_mod_write_word(at + 40 + 4 * uint32_t(i), fbits(v[i]));
    };
    // The accepted values sit on the limits on purpose: a weight of exactly 1 and coordinates of
    // exactly -2048 and 2048.
    const std::vector<float> good = {1.0f, 0.5f, 0.25f, -2048.0f, 2048.0f, 1.5f, -3.25f, 0.0f, 100.0f};
    trailer(arena, good);
    float q[3] = {}, p[6] = {};
    ASSERT_EQ(mod_texture_packet_precision(arena, q, p), 1);
    EXPECT_EQ(q[0], 1.0f);
    EXPECT_EQ(q[2], 0.25f);
    EXPECT_EQ(p[0], -2048.0f);
    EXPECT_EQ(p[5], 100.0f);

    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        size_t index;
        float value;
    } cases[] = {
        {"second weight 0", 1, 0.0f},   {"weight above 1", 0, 1.0001f}, {"negative weight", 2, -0.5f},
        {"NaN weight", 0, nan},         {"x past 2048", 3, 2048.5f},    {"y below -2048", 8, -2049.0f},
        {"infinite coordinate", 5, inf}, {"NaN coordinate", 7, nan},
    };
    for (const Case& c : cases) {
        // Each row starts from a fresh good trailer and spoils one value. Indexes 0 to 2 are
        // weights and 3 to 8 are coordinates in x, y pairs, so index 8 is the y of the third
        // vertex.
        std::vector<float> v = good;
        v[c.index] = c.value;
        trailer(arena, v);
        EXPECT_EQ(mod_texture_packet_precision(arena, q, p), 0) << c.what;
    }
    trailer(arena, good);
    psx_mod_write_word(arena + 36, 0x48545030u);
    EXPECT_EQ(mod_texture_packet_precision(arena, q, p), 0);  // other magic
    // 40 bytes before the end of the 100-byte arena: a bank but no trailer.
    trailer(arena + 24, good);
    EXPECT_EQ(mod_texture_packet_precision(arena + 24, q, p), 1);  // 76 bytes fit
    // From offset 24, 76 bytes end exactly at 100. From offset 60 only 40 bytes are left, enough
    // for the packet and its bank but not for the trailer.
    EXPECT_EQ(mod_texture_packet_precision(arena + 60, q, p), 0);
    EXPECT_EQ(mod_texture_packet_precision(0x80010000u, q, p), 0);
}

// The software renderer cannot draw banks: a bank packet in an arena is
// dropped, the same words outside one (or bank 0 inside) draw from VRAM.
TEST_F(TextureBanks, a_bank_packet_through_the_gpu_core_is_drawn_only_outside_an_arena) {
    gr_set_backend(0);
    gpu_set_vblank_callback(nullptr);
    gpu_vblank_clear_deferred_present();
    gpu_init();
    gp0::Stream().full_draw_area().send();
    // The upload lands at x 512, the texture page that bank_triangle names, so a triangle drawn
    // from VRAM shows a nonzero colour.
    gp0::Stream().upload(512, 0, 16, 16, std::vector<uint16_t>(256, 0x7C1F)).send();
    const uint32_t arena = psx_mod_alloc_texture_packet_memory(256, 16);
    ASSERT_NE(arena, 0u);
    auto draw = [](uint32_t at, const std::vector<uint32_t>& words) {
        place(at, words);
        // The GPU core learns from this address where the words came from; the words themselves
        // are the same in both cases. It is set before the first word and put back after the last,
        // so later commands do not count as coming from the arena.
        gpu_set_gp0_source(at);
        for (uint32_t w : words) gpu_write_gp0(w);
        gpu_set_gp0_source(0xFFFFFFFFu);
    };
    // VRAM is 1024 pixels wide. The pixel (4, 4) lies well inside the triangle (0, 0), (32, 0),
    // (0, 32), away from its edges.
    auto px = [](int x, int y) { return gpu_get_vram()[y * 1024 + x]; };
    ASSERT_EQ(px(4, 4), 0);
    draw(arena, bank_triangle(7));
    EXPECT_EQ(px(4, 4), 0) << "a bank triangle reached VRAM";
    draw(0x80010000u, bank_triangle(7));
    EXPECT_NE(px(4, 4), 0);
    gpu_init();
    // The draw area and the texture are sent again, so this last case does not rely on what
    // gpu_init keeps.
    gp0::Stream().full_draw_area().send();
    gp0::Stream().upload(512, 0, 16, 16, std::vector<uint16_t>(256, 0x7C1F)).send();
    draw(arena + 64, bank_triangle(0));
    EXPECT_NE(px(4, 4), 0);
}
