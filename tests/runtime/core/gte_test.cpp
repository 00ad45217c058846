// GTE: register moves, FLAG, the 22 commands on hand-computed register states,
// the reciprocal table, undefined commands and the presentation settings.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/core/gte.h"

namespace {

// SF (bit 19) shifts results right by 12 before they reach MAC1..MAC3, so 0x1000 acts as 1.0. LM
// (bit 10) raises the lower clamp of IR1..IR3 from -0x8000 to 0. A plain RTPS | SF is therefore
// 0x00080001.
constexpr uint32_t SF = 1u << 19;
constexpr uint32_t LM = 1u << 10;

// These numbers fill the low six bits of a command word, and the remaining bits carry fields such
// as SF and LM. The gaps matter too: the opcode test runs several of the unlisted numbers and
// expects no register to change.
enum : uint32_t {
    RTPS = 0x01,
    NCLIP = 0x06,
    OP = 0x0C,
    DPCS = 0x10,
    INTPL = 0x11,
    MVMVA = 0x12,
    NCDS = 0x13,
    CDP = 0x14,
    NCDT = 0x16,
    NCCS = 0x1B,
    CC = 0x1C,
    NCS = 0x1E,
    NCT = 0x20,
    SQR = 0x28,
    DCPL = 0x29,
    DPCT = 0x2A,
    AVSZ3 = 0x2D,
    AVSZ4 = 0x2E,
    RTPT = 0x30,
    GPF = 0x3D,
    GPL = 0x3E,
    NCCT = 0x3F
};

// Data register numbers.
enum : uint32_t {
    // Vertex i occupies registers 2 * i (x and y packed) and 2 * i + 1 (z), which is the
    // arithmetic Gte::v depends on.
    VXY0 = 0,
    VZ0 = 1,
    VXY1 = 2,
    VZ1 = 3,
    VXY2 = 4,
    VZ2 = 5,
    RGBC = 6,
    OTZ = 7,
    // IR0 to IR3 are consecutive, so Gte::ir(n) and the loops over IR1 + n can index them.
    IR0 = 8,
    IR1 = 9,
    IR2 = 10,
    IR3 = 11,
    SXY0 = 12,
    SXY1 = 13,
    SXY2 = 14,
    // Reading SXYP gives SXY2, while writing it pushes the three-entry screen FIFO. A loop that
    // fills all registers in order therefore moves the values it has just stored in SXY0..SXY2.
    SXYP = 15,
    SZ0 = 16,
    SZ1 = 17,
    SZ2 = 18,
    SZ3 = 19,
    RGB0 = 20,
    RGB1 = 21,
    RGB2 = 22,
    // Register 23 has no name here and is used as a plain 32-bit word by the register tests. MAC0
    // to MAC3 are consecutive for Gte::mac(n).
    MAC0 = 24,
    MAC1 = 25,
    MAC2 = 26,
    MAC3 = 27,
    // IRGB and ORGB both read as the 5:5:5 packing of IR1..IR3. Writing IRGB loads those three
    // registers, but writing ORGB does not.
    IRGB = 28,
    ORGB = 29,
    LZCS = 30,
    LZCR = 31
};
// Control register numbers.
enum : uint32_t {
    // Matrix elements are packed two to a register, and each enumerator names the first one: RT11
    // also holds element 12, and RT13 also holds element 21. The three matrices start at 0, 8 and
    // 16 with the same layout, so Gte::matrix needs just the base.
    RT11 = 0,
    RT13 = 1,
    RT22 = 2,
    RT31 = 3,
    RT33 = 4,
    TRX = 5,
    TRY = 6,
    TRZ = 7,
    L11 = 8,
    L13 = 9,
    L22 = 10,
    L31 = 11,
    L33 = 12,
    RBK = 13,
    GBK = 14,
    BBK = 15,
    LR1 = 16,
    LR3 = 17,
    LG2 = 18,
    LB1 = 19,
    LB3 = 20,
    // The three far-colour registers are consecutive, which lets the tests write RFC + n for red,
    // green and blue.
    RFC = 21,
    GFC = 22,
    BFC = 23,
    OFX = 24,
    OFY = 25,
    H = 26,
    DQA = 27,
    DQB = 28,
    ZSF3 = 29,
    ZSF4 = 30,
    FLAG = 31
};

// The mask on x stops its sign extension from overwriting y. For xy(-5, 7), x alone is 0xFFFFFFFB;
// masked to 0xFFFB it leaves 0x0007FFFB, whereas without the mask the upper half would read
// 0xFFFF.
uint32_t xy(int32_t x, int32_t y) {
    return (static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) & 0xFFFF);
}
// Conversion is modulo 2^32, so a negative register value keeps its two's complement bits: u(-1)
// is 0xFFFFFFFF. An int16_t argument is sign-extended first.
uint32_t u(int32_t v) {
    return static_cast<uint32_t>(v);
}

// Holds its own zeroed CPU state, so a register that a test doesn't load is 0 and nothing leaks
// between instances. Tests normally go through the register entry points here, and touch
// cpu.gte_data or cpu.gte_ctrl directly when the stored form itself is what they check.
struct Gte {
    CPUState cpu{};
    // The overloads are told apart by argument count: two arguments write a register, one reads it
    // back.
    void d(uint32_t r, uint32_t v) { gte_write_data(&cpu, r, v); }
    void c(uint32_t r, uint32_t v) { gte_write_ctrl(&cpu, r, v); }
    uint32_t d(uint32_t r) { return gte_read_data(&cpu, r); }
    uint32_t c(uint32_t r) { return gte_read_ctrl(&cpu, r); }
    // n runs from 0 to 3. The cast makes negative results compare as signed numbers.
    int32_t mac(int n) { return static_cast<int32_t>(d(MAC0 + n)); }
    int32_t ir(int n) { return static_cast<int32_t>(d(IR0 + n)); }
    // Uses the entry that leaves cpu.gte_ready alone. Tests that need the timed path call
    // gte_execute on the cpu member themselves.
    void run(uint32_t cmd) { psx_hle_gte_execute(&cpu, cmd); }
    // i must be 0, 1 or 2; a larger value would land on RGBC and the registers after it.
    void v(int i, int16_t x, int16_t y, int16_t z) {
        d(2 * i, xy(x, y));
        d(2 * i + 1, u(z));
    }
    // Rotation (or light / colour) matrix from its 9 elements at control base 0, 8 or 16.
    void matrix(uint32_t base, const int16_t m[9]) {
        // Elements arrive in row order, so a pair can straddle two rows: m[2] ends row 1 and m[3]
        // begins row 2. The ninth element has a register to itself and is stored sign-extended.
        c(base + 0, xy(m[0], m[1]));
        c(base + 1, xy(m[2], m[3]));
        c(base + 2, xy(m[4], m[5]));
        c(base + 3, xy(m[6], m[7]));
        c(base + 4, u(m[8]));
    }
    void identity(uint32_t base) {
        // 0x1000 is 1.0 only when the command shifts by 12. With SF clear the same matrix
        // multiplies by 4096, which several tests use to force saturation.
        const int16_t m[9] = {0x1000, 0, 0, 0, 0x1000, 0, 0, 0, 0x1000};
        matrix(base, m);
    }
};

// mx selects rotation, light, light colour or the substitute matrix; v selects V0, V1, V2 or IR;
// cv selects TR, BK, FC or no translation. Arguments must stay within 0..3 because they are not
// masked. For example, mvmva(1, 1, 1, true) is 0x000AA012.
uint32_t mvmva(uint32_t mx, uint32_t v, uint32_t cv, bool sf, bool lm = false) {
    return MVMVA | (mx << 17) | (v << 15) | (cv << 13) | (sf ? SF : 0) | (lm ? LM : 0);
}

// ---- register moves ----

TEST(GteRegisters, data_writes_extend_sixteen_bit_registers_as_the_console_reads_them) {
    // The rows cover three kinds of register: VZ and IR sign-extend their low half, OTZ and SZ
    // zero-extend it, and the others keep 32 bits. 0x00018000 in IR3 shows that the discarded
    // upper half has no say in the sign.
    struct Case {
        uint32_t reg, value, read;
    } cases[] = {
        {VZ0, 0x12348000, 0xFFFF8000},  {VZ2, 0xFFFF7FFF, 0x00007FFF},  {OTZ, 0xFFFF8001, 0x00008001},
        {IR0, 0x0000FFFF, 0xFFFFFFFF},  {IR3, 0x00018000, 0xFFFF8000},  {SZ0, 0xFFFFFFFF, 0x0000FFFF},
        {SZ3, 0x12345678, 0x00005678},  {VXY1, 0x80017FFF, 0x80017FFF}, {RGBC, 0xDEADBEEF, 0xDEADBEEF},
        {MAC2, 0x80000000, 0x80000000}, {23, 0x13572468, 0x13572468},
    };
    for (const Case& k : cases) {
        Gte g;
        g.d(k.reg, k.value);
        EXPECT_EQ(g.d(k.reg), k.read) << "reg " << k.reg;
        // The array must already hold the read form, so the extension happens on the write rather
        // than on the read.
        EXPECT_EQ(g.cpu.gte_data[k.reg], k.read) << "backing of reg " << k.reg;
    }
}

TEST(GteRegisters, sxyp_write_pushes_the_screen_fifo) {
    Gte g;
    // Direct writes to SXY0..SXY2 store in place and don't shift the FIFO, so the starting
    // contents are exactly these three values.
    g.d(SXY0, 0x11111111);
    g.d(SXY1, 0x22222222);
    g.d(SXY2, 0x33333333);
    EXPECT_EQ(g.d(SXYP), 0x33333333u);
    // The push drops 0x11111111 and moves the other two down one slot.
    g.d(SXYP, 0x44444444);
    EXPECT_EQ(g.d(SXY0), 0x22222222u);
    EXPECT_EQ(g.d(SXY1), 0x33333333u);
    EXPECT_EQ(g.d(SXY2), 0x44444444u);
    EXPECT_EQ(g.d(SXYP), 0x44444444u);
    EXPECT_EQ(g.cpu.gte_data[SXYP], 0x44444444u);
}

TEST(GteRegisters, irgb_write_unpacks_into_ir_and_orgb_follows) {
    Gte g;
    // Each 5-bit field is shifted left by 7 into its IR register, so 31 becomes 0xF80. Packing
    // shifts right by 7 again, which is why the value survives the round trip.
    g.d(IRGB, 0x7FFF);
    EXPECT_EQ(g.d(IR1), 0xF80u);
    EXPECT_EQ(g.d(IR2), 0xF80u);
    EXPECT_EQ(g.d(IR3), 0xF80u);
    EXPECT_EQ(g.d(ORGB), 0x7FFFu);
    EXPECT_EQ(g.d(IRGB), 0x7FFFu);

    g.d(IRGB, 0xFFFF8421);  // high bits dropped, fields 1, 1, 1
    EXPECT_EQ(g.d(IR1), 0x80u);
    EXPECT_EQ(g.d(IR2), 0x80u);
    EXPECT_EQ(g.d(IR3), 0x80u);
    EXPECT_EQ(g.d(IRGB), 0x0421u);
    EXPECT_EQ(g.cpu.gte_data[ORGB], 0x0421u);
}

TEST(GteRegisters, packed_colour_clamps_each_field_of_ir) {
    struct Case {
        // In the last row -0x8000 packs as 0, 0x0FFF >> 7 is exactly 31, and 0x0C00 >> 7 is 24.
        // Together the rows show that each field is clamped separately and lands in its own 5
        // bits.
        int16_t ir1, ir2, ir3;
        uint32_t packed;
    } cases[] = {
        {-1, 0, 0, 0},             // negative packs as 0
        {0x7FFF, 0, 0, 31},        // min(IR >> 7, 31)
        {0x7F, 0x100, 0, 2 << 5},  // 0x7F >> 7 is 0
        {0, 0, 0x0F80, 31 << 10},
        {-0x8000, 0x0FFF, 0x0C00, (31 << 5) | (24 << 10)},
    };
    for (const Case& k : cases) {
        Gte g;
        g.d(IR1, u(k.ir1));
        g.d(IR2, u(k.ir2));
        g.d(IR3, u(k.ir3));
        EXPECT_EQ(g.d(IRGB), k.packed);
        EXPECT_EQ(g.d(ORGB), k.packed);
        EXPECT_EQ(g.cpu.gte_data[IRGB], k.packed);
        EXPECT_EQ(g.cpu.gte_data[ORGB], k.packed);
    }
}

TEST(GteRegisters, orgb_and_lzcr_writes_only_rederive) {
    Gte g;
    // 0x100 >> 7 is 2, so ORGB must read 2 after the write of 0x7FFF, with IR1 left alone.
    g.d(IR1, 0x100);
    g.d(ORGB, 0x7FFF);
    EXPECT_EQ(g.d(IR1), 0x100u);
    EXPECT_EQ(g.d(ORGB), 2u);
    // Bits 31 to 24 of 0x00F00000 are clear, giving a count of 8. The 5 written to LZCR is
    // discarded in favour of that count.
    g.d(LZCS, 0x00F00000);
    g.d(LZCR, 5);
    EXPECT_EQ(g.d(LZCR), 8u);
}

TEST(GteRegisters, lzcr_counts_leading_bits_equal_to_bit_31) {
    struct Case {
        // Bit 31 counts itself, so results run from 1 to 32 and never reach 0. All zeros and all
        // ones both give 32; 0x00400000 has its first one at bit 22, after nine zeros.
        uint32_t lzcs, lzcr;
    } cases[] = {
        {0, 32},          {0xFFFFFFFF, 32}, {1, 31},          {0x80000000, 1}, {0x7FFFFFFF, 1},
        {0x0000FFFF, 16}, {0xFFFF0000, 16}, {0xFFFFFFFE, 31}, {0x00400000, 9},
    };
    for (const Case& k : cases) {
        Gte g;
        g.d(LZCS, k.lzcs);
        EXPECT_EQ(g.d(LZCR), k.lzcr) << std::hex << k.lzcs;
        EXPECT_EQ(g.cpu.gte_data[LZCR], k.lzcr);
        EXPECT_EQ(g.d(LZCS), k.lzcs);
    }
}

TEST(GteRegisters, register_number_is_the_low_eight_bits_and_above_31_is_nothing) {
    Gte g;
    // 0x101 & 0xFF is 1, the number of VZ0.
    g.d(0x101, 0x8000);  // VZ0
    EXPECT_EQ(g.d(VZ0), 0xFFFF8000u);
    CPUState before = g.cpu;
    // 0x320 masks to 0x20, which is 32, the first number past the register file. Numbers from 32
    // to 255 must read as 0 and swallow writes rather than wrap round to 0..31.
    for (uint32_t r : {32u, 0x20u + 0x300u, 200u, 255u}) {
        g.d(r, 0xFFFFFFFF);
        g.c(r, 0xFFFFFFFF);
        EXPECT_EQ(g.d(r), 0u);
        EXPECT_EQ(g.c(r), 0u);
    }
    // The whole CPU state is compared, so a write that ran past the register arrays into a
    // neighbouring field would show as well.
    EXPECT_EQ(std::memcmp(&before, &g.cpu, sizeof before), 0);
    // 0x11A & 0xFF is 26, so the same masking holds for control registers.
    g.c(0x11A, 0x1234);  // H
    EXPECT_EQ(g.c(H), 0x1234u);
}

TEST(GteRegisters, control_writes_sign_extend_the_seven_sixteen_bit_registers) {
    // The loop stops at 30 because FLAG has a masking rule of its own, tested next.
    for (uint32_t r = 0; r < 31; ++r) {
        Gte g;
        // The value has bit 15 and bit 16 set, so it separates the two kinds: a 16-bit register
        // drops bit 16 and extends bit 15, while a full register returns it unchanged.
        g.c(r, 0x00018000);
        const bool half = r == RT33 || r == L33 || r == LB3 || r == H || r == DQA || r == ZSF3 || r == ZSF4;
        const uint32_t want = half ? 0xFFFF8000u : 0x00018000u;
        EXPECT_EQ(g.c(r), want) << "ctrl " << r;
        EXPECT_EQ(g.cpu.gte_ctrl[r], want) << "ctrl " << r;
    }
}

TEST(GteRegisters, flag_write_keeps_bits_12_to_30_and_derives_the_summary) {
    // Stored bits are 12 to 30; bit 31 is recomputed as the OR of bits 30..23 and 18..13, and a
    // written bit 31 is ignored. Bits 22..19 and bit 12 stay out of the summary, so 0x00780000 is
    // stored as is while 0x00002000 gains bit 31.
    struct Case {
        uint32_t written, stored;
    } cases[] = {
        {0x00001FFF, 0x00001000}, {0x00002000, 0x80002000}, {0xFFFFFFFF, 0xFFFFF000},
        {0x80000000, 0x00000000}, {0x00400000, 0x00400000}, {0x00780000, 0x00780000},
        {0x00040000, 0x80040000}, {0x00800000, 0x80800000}, {0x40000000, 0xC0000000},
    };
    for (const Case& k : cases) {
        Gte g;
        g.c(FLAG, k.written);
        EXPECT_EQ(g.c(FLAG), k.stored) << std::hex << k.written;
    }
}

TEST(GteRegisters, canonicalize_restores_the_read_form_of_raw_words) {
    CPUState cpu{};
    // These assignments bypass gte_write_data, leaving words that a register write would not
    // produce. Canonicalizing must extend or mask them and rebuild the derived registers.
    cpu.gte_data[VZ1] = 0x00008000;
    cpu.gte_data[OTZ] = 0xFFFF0010;
    cpu.gte_data[IR2] = 0x0000FFFF;
    cpu.gte_data[SXY2] = 0x00050006;
    // This junk must be replaced by SXY2: canonicalizing treats SXYP as a copy and does not push
    // the FIFO.
    cpu.gte_data[SXYP] = 0xDEAD;
    cpu.gte_data[LZCS] = 0x0000FFFF;
    cpu.gte_ctrl[H] = 0x00008000;
    cpu.gte_ctrl[FLAG] = 0x00002FFF;
    // IRGB ends up 0 because IR2 is -1 after extension and the other two are 0. LZCR becomes 16
    // from the sixteen leading zeros of LZCS, and FLAG loses its low 12 bits and gains the
    // summary.
    gte_canonicalize_cpu_state(&cpu);
    EXPECT_EQ(cpu.gte_data[VZ1], 0xFFFF8000u);
    EXPECT_EQ(cpu.gte_data[OTZ], 0x10u);
    EXPECT_EQ(cpu.gte_data[IR2], 0xFFFFFFFFu);
    EXPECT_EQ(cpu.gte_data[SXYP], 0x00050006u);
    EXPECT_EQ(cpu.gte_data[IRGB], 0u);
    EXPECT_EQ(cpu.gte_data[LZCR], 16u);
    EXPECT_EQ(cpu.gte_ctrl[H], 0xFFFF8000u);
    EXPECT_EQ(cpu.gte_ctrl[FLAG], 0x80002000u);
}

TEST(GteRegisters, state_moves_follow_the_same_rules) {
    using namespace Karvo::GTE;
    // This state type has its own move functions, so the FIFO push, colour unpacking, leading-bit
    // count and FLAG rules are checked through them too.
    GTEState s{};
    gte_mtc2(s, SXY2, 7);
    gte_mtc2(s, SXYP, 9);
    EXPECT_EQ(gte_mfc2(s, SXY1), 7u);
    EXPECT_EQ(gte_mfc2(s, SXYP), 9u);
    gte_mtc2(s, IRGB, 0x7FFF);
    EXPECT_EQ(gte_mfc2(s, IR2), 0xF80u);
    EXPECT_EQ(gte_mfc2(s, ORGB), 0x7FFFu);
    gte_mtc2(s, LZCS, 1);
    EXPECT_EQ(gte_mfc2(s, LZCR), 31u);
    EXPECT_EQ(gte_mfc2(s, 40), 0u);
    gte_ctc2(s, H, 0x8000);
    // The state keeps H as positive 0x8000 while the move back sign-extends it. The divide needs
    // the unsigned value; the extension belongs to the read.
    EXPECT_EQ(s.h, 0x8000);
    EXPECT_EQ(gte_cfc2(s, H), 0xFFFF8000u);
    gte_ctc2(s, FLAG, 0x2000);
    EXPECT_EQ(gte_cfc2(s, FLAG), 0x80002000u);
}

// ---- reciprocal table and divide ----

TEST(GteRegisters, opcodes_without_a_command_change_nothing) {
    Gte g;
    // Different values in neighbouring registers make a stray write or a swapped pair visible,
    // which zeros would hide.
    for (uint32_t r = 0; r < 32; ++r) {
        g.d(r, 0x01230000u + r * 0x111u);
        g.c(r, 0x00450000u + r * 0x77u);
    }
    // Must be taken after the loop: writing SXYP, IRGB, LZCR and FLAG pushes, unpacks or masks, so
    // the resulting registers are not simply the numbers written.
    const CPUState before = g.cpu;
    for (uint32_t op : {0x00u, 0x02u, 0x15u, 0x1Au, 0x1Du, 0x2Fu, 0x38u, 0x3Cu}) {
        SCOPED_TRACE(op);
        // The extra bits set SF and bit 20, so the words also carry field bits outside the command
        // number.
        g.run(0x00180000u | op);
        EXPECT_EQ(std::memcmp(g.cpu.gte_data, before.gte_data, sizeof before.gte_data), 0);
        EXPECT_EQ(std::memcmp(g.cpu.gte_ctrl, before.gte_ctrl, sizeof before.gte_ctrl), 0);
    }
}

TEST(GteDivide, unr_table_matches_its_formula) {
    const uint8_t* t = Karvo::GTE::gte_unr_table();
    // The table has 257 entries. Entry 0 is 1024, plus 1, halved to 512, minus 257, giving 255.
    // Entry 256 is (512 + 1) / 2 - 257 = -1, the one place where the clamp to 0 matters.
    for (int i = 0; i <= 256; ++i) {
        int want = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
        if (want < 0) want = 0;
        EXPECT_EQ(t[i], want) << i;
    }
    EXPECT_EQ(t[0], 255);
    EXPECT_EQ(t[1], 253);
    EXPECT_EQ(t[2], 251);
    EXPECT_EQ(t[255], 0);
    EXPECT_EQ(t[256], 0);
}

// RTPS with depth z from TRZ and DQA = 1 exposes the quotient in MAC0.
uint32_t quotient(uint32_t h, int32_t z) {
    // The matrix and V0 stay zero, so SZ3 is just z, and with DQB also 0 the depth cue n * DQA +
    // DQB reduces to n. z should lie in 0..0xFFFF, otherwise SZ3 saturates and the quotient
    // belongs to another depth.
    Gte g;
    g.c(TRZ, u(z));
    g.c(H, h);
    g.c(DQA, 1);
    g.run(RTPS | SF);
    return g.d(MAC0);
}

TEST(GteDivide, known_quotients) {
    // n is h / z in 16.16 form, so 0x10000 is 1.0. The last two rows pin down the table's error:
    // 1516 / 1011 is 98271.59 and gives 98272, but 1528 / 1019 is 98271.84 and gives 98271. An
    // exact rounded division would fail the last row.
    struct Case {
        uint32_t h;
        int32_t z;
        uint32_t n;
    } cases[] = {
        {0x100, 0x200, 0x8000},
        {1000, 1000, 0x10000},
        {0x8000, 0x8000, 0x10000},
        {1, 1, 0x10000},
        {0xFFFF, 0x8000, 0x1FFFE},
        {6, 7, 0xDB6E},
        {409, 1000, 0x68B4},
        {512, 1000, 0x8313},
        {300, 1000, 0x4CCD},
        {0xFFFF, 0xFFFF, 0xFFFF},
        {1, 0xFFFF, 1},
        {200, 150, 0x15555},
        {1000, 2000, 0x8000},
        {0, 5, 0},
        {1516, 1011, 0x17FE0},
        {1528, 1019, 0x17FDF},
    };
    for (const Case& k : cases) EXPECT_EQ(quotient(k.h, k.z), k.n) << k.h << "/" << k.z;
}

TEST(GteDivide, overflow_yields_0x1ffff_and_bit_17) {
    // Overflow means h >= 2 * z. 1000 / 500 hits the limit exactly, and 0 / 0 meets it as well, so
    // a zero depth never reaches a real division. By contrast 0xFFFF / 0x8000 in the previous test
    // still fits.
    struct Case {
        uint32_t h;
        int32_t z;
    } cases[] = {{1000, 500}, {1000, 0}, {1, 0}, {0, 0}, {0xFFFF, 0x7FFF}};
    for (const Case& k : cases) {
        Gte g;
        g.c(TRZ, u(k.z));
        g.c(H, k.h);
        g.c(DQA, 1);
        g.run(RTPS | SF);
        EXPECT_EQ(g.d(MAC0), 0x1FFFFu);
        EXPECT_EQ(g.c(FLAG), 0x80020000u);
    }
}

// ---- perspective transformation ----

TEST(GteRtps, projects_a_vertex_with_depth_cue) {
    Gte g;
    g.identity(0);
    g.c(TRZ, 1000);
    g.v(0, 100, 50, 0);
    // H equals the depth, so the quotient is 1.0 and the screen position is the vertex plus the
    // offset: 100 + 160 and 50 + 120.
    g.c(H, 1000);
    g.c(OFX, 160u << 16);
    g.c(OFY, 120u << 16);
    // MAC0 is 0x100 * 0x10000 + 0x100000 = 0x1100000.
    g.c(DQA, 0x100);
    g.c(DQB, 0x100000);
    // These two values sit at the end of each FIFO so that the push can be seen moving them to SZ2
    // and SXY1.
    g.d(SZ3, 77);
    g.d(SXY2, 0x12345678);
    g.run(RTPS | SF);
    EXPECT_EQ(g.d(SXY2), xy(260, 170));
    EXPECT_EQ(g.d(SXYP), xy(260, 170));
    EXPECT_EQ(g.d(SXY1), 0x12345678u);
    EXPECT_EQ(g.d(SZ3), 1000u);
    EXPECT_EQ(g.d(SZ2), 77u);
    EXPECT_EQ(g.mac(1), 100);
    EXPECT_EQ(g.mac(2), 50);
    EXPECT_EQ(g.mac(3), 1000);
    EXPECT_EQ(g.ir(3), 1000);
    EXPECT_EQ(g.mac(0), 0x1100000);
    EXPECT_EQ(g.ir(0), 0x1000);         // d >> 12 = 0x1100, clamped
    EXPECT_EQ(g.c(FLAG), 0x00001000u);  // IR0 is outside the summary
}

TEST(GteRtps, flag_cases) {
    // In the first row MAC3 is 10 * 4096 = 40960, so IR3 clamps to 0x7FFF, yet bit 22 stays clear
    // because it is judged on MAC3 >> 12 = 10. The same rule explains the lm row with depth -100:
    // IR3 becomes 0 without setting bit 22.
    struct Case {
        const char* what;
        int16_t vx, vy, vz;
        int32_t trz, ofx;
        uint32_t h, cmd;
        uint32_t flag;
        int32_t ir3;
        uint32_t sz3;
    } cases[] = {
        {"sf=0 MAC3 above 0x7FFF keeps bit 22 clear", 0, 0, 0, 10, 0, 0, RTPS, 0x00000000, 0x7FFF, 10},
        {"depth above 0x7FFF", 0, 0, 0, 0x10000, 0, 0, RTPS | SF, 0x80440000, 0x7FFF, 0xFFFF},
        {"negative depth", 0, 0, 0, -100, 0, 0, RTPS | SF, 0x80060000, -100, 0},
        {"negative depth with lm", 0, 0, 0, -100, 0, 0, RTPS | SF | LM, 0x80060000, 0, 0},
        {"SX and SY saturate", 2000, -2000, 0, 1000, 0, 1000, RTPS | SF, 0x80006000, 1000, 1000},
        {"X above 2^31-1", 100, 0, 0, 1000, 0x7FFF0000, 1000, RTPS | SF, 0x80014000, 1000, 1000},
        {"IR1 saturation", 0x7FFF, 0, 0, 1000, 0, 0, RTPS, 0x81000000, 0x7FFF, 1000},
        {"lm clamps IR1 and IR2 at 0", -5, -5, 0, 1000, 0, 0, RTPS | SF | LM, 0x81800000, 1000, 1000},
    };
    for (const Case& k : cases) {
        // Where h is 0 the quotient is 0 for a positive depth, which keeps the screen flags out of
        // the rows about IR and depth.
        Gte g;
        g.identity(0);
        g.c(TRZ, u(k.trz));
        g.c(OFX, u(k.ofx));
        g.c(H, k.h);
        g.v(0, k.vx, k.vy, k.vz);
        g.run(k.cmd);
        EXPECT_EQ(g.c(FLAG), k.flag) << k.what;
        EXPECT_EQ(g.ir(3), k.ir3) << k.what;
        EXPECT_EQ(g.d(SZ3), k.sz3) << k.what;
    }
}

TEST(GteRtps, sx_sy_limits_are_minus_0x400_and_0x3ff) {
    Gte g;
    g.identity(0);
    g.c(TRZ, 1000);
    g.c(H, 1000);
    g.v(0, 2000, -2000, 0);
    g.run(RTPS | SF);
    EXPECT_EQ(g.d(SXY2), xy(0x3FF, -0x400));
    // With H equal to the depth the vertex projects onto the limits themselves, which must give
    // the same coordinates as before but no flag. The zero FLAG also shows that bits from the
    // first run are cleared.
    g.v(0, 0x3FF, -0x400, 0);
    g.run(RTPS | SF);
    EXPECT_EQ(g.d(SXY2), xy(0x3FF, -0x400));
    EXPECT_EQ(g.c(FLAG), 0u);
}

TEST(GteRtps, zero_h_projects_onto_the_offset) {
    Gte g;
    g.identity(0);
    g.c(TRZ, 500);
    // H is still 0, so n is 0 and the vertex position drops out, leaving the integer part of the
    // offsets.
    g.v(0, 300, 200, 0);
    g.c(OFX, u(-5 << 16));
    g.c(OFY, 7u << 16);
    g.run(RTPS | SF);
    EXPECT_EQ(g.d(SXY2), xy(-5, 7));
    EXPECT_EQ(g.c(FLAG), 0u);
}

TEST(GteRtps, h_reads_signed_but_divides_unsigned) {
    Gte g;
    g.c(H, 0x00008000);
    EXPECT_EQ(g.c(H), 0xFFFF8000u);
    EXPECT_EQ(quotient(0x8000, 0x8000), 0x10000u);
}

TEST(GteRtps, depth_cue_limits) {
    // Row two wraps MAC0 to a negative word yet expects IR0 = 0x1000, so IR0 is clamped from the
    // full sum, not the wrapped one. Row three makes the same point: the sum -2^32 wraps to 0, but
    // bit 12 is still set. The last row, 0x800000 >> 12 = 0x800, is in range.
    struct Case {
        int16_t dqa;
        int32_t dqb;
        int32_t mac0;
        int32_t ir0;
        uint32_t flag;
    } cases[] = {
        {0, 0x7FFFFFFF, 0x7FFFFFFF, 0x1000, 0x00001000},  // d >> 12 clamps
        {0x7FFF, 0x7FFFFFFF, static_cast<int32_t>(0x7FFFFFFFu + 0x7FFF0000u), 0x1000, 0x80011000},
        {-0x8000, INT32_MIN, static_cast<int32_t>(0x80000000u - 0x80000000u), 0, 0x80009000},
        {0, -1, -1, 0, 0x00001000},
        {0, 0x800000, 0x800000, 0x800, 0},
    };
    for (const Case& k : cases) {
        Gte g;
        g.c(TRZ, 1000);
        g.c(H, 1000);  // n = 0x10000
        g.c(DQA, u(k.dqa));
        g.c(DQB, u(k.dqb));
        g.run(RTPS | SF);
        EXPECT_EQ(g.mac(0), k.mac0);
        EXPECT_EQ(g.ir(0), k.ir0);
        EXPECT_EQ(g.c(FLAG), k.flag);
    }
}

TEST(GteRtpt, three_vertices_fill_both_fifos_and_depth_cue_uses_the_last) {
    Gte g;
    g.identity(0);
    // With H = 1000 the quotients are 1.0, 0.5 and an overflow at depth 500. The second vertex
    // therefore lands on (-5, 15), and the third stays on (0, 0) even with the saturated quotient.
    g.v(0, 10, 20, 1000);
    g.v(1, -10, 30, 2000);
    g.v(2, 0, 0, 500);
    g.c(H, 1000);
    g.c(DQA, 1);
    // Three depth pushes move the old SZ3 all the way to SZ0, so the 7 must reappear there.
    g.d(SZ3, 7);
    g.run(RTPT | SF);
    EXPECT_EQ(g.d(SXY0), xy(10, 20));
    EXPECT_EQ(g.d(SXY1), xy(-5, 15));
    EXPECT_EQ(g.d(SXY2), xy(0, 0));
    EXPECT_EQ(g.d(SZ0), 7u);
    EXPECT_EQ(g.d(SZ1), 1000u);
    EXPECT_EQ(g.d(SZ2), 2000u);
    EXPECT_EQ(g.d(SZ3), 500u);
    EXPECT_EQ(g.mac(0), 0x1FFFF);  // the last vertex's divide overflowed
    EXPECT_EQ(g.ir(0), 0x1F);
    EXPECT_EQ(g.mac(3), 500);
    EXPECT_EQ(g.c(FLAG), 0x80020000u);
}

TEST(GteRtps, mac_overflow_sets_the_44_bit_flags) {
    Gte g;
    const int16_t m[9] = {0x7FFF, 0, 0, 0, 0x7FFF, 0, 0, 0, 0};
    g.matrix(0, m);
    // The translation enters the sum shifted left by 12, so these two values start MAC1 just under
    // 2^43 and MAC2 at -2^43. The products 0x7FFF * 0x7FFF and 0x7FFF * -0x8000 then push them
    // over in opposite directions.
    g.c(TRX, 0x7FFFFFFF);
    g.c(TRY, 0x80000000);
    g.v(0, 0x7FFF, -0x8000, 0);
    g.run(RTPS | SF);
    // Bit 30 (MAC1 positive), 26 (MAC2 negative), both IRs saturated, divide overflow.
    EXPECT_EQ(g.c(FLAG) & 0x7F800000u, 0x45800000u);
    // The sum passes 2^43 by 0x3FFEF001 and wraps to -2^43 + 0x3FFEF001; shifted by 12 that is
    // -2^31 + 262127 = -2147221521. IR1 saturates from this wrapped value.
    EXPECT_EQ(g.mac(1), -2147221521);  // wrapped to 44 bits, then shifted
    EXPECT_EQ(g.mac(2), 2147221512);
}

// ---- NCLIP, OP, SQR, AVSZ ----

TEST(GteNclip, cross_product_and_mac0_flags) {
    // The first two rows are one triangle in both windings, so the sign flips. In the fourth row
    // the true result is -65535 * 65535 = -4294836225: below -2^31, it sets bit 15 and wraps to
    // 131071. The fifth row mirrors it and sets bit 16.
    struct Case {
        int32_t x0, y0, x1, y1, x2, y2;
        int32_t mac0;
        uint32_t flag;
    } cases[] = {
        {0, 0, 10, 0, 0, 10, 100, 0},
        {0, 0, 0, 10, 10, 0, -100, 0},
        {5, 5, 6, 6, 7, 7, 0, 0},
        {32767, -32768, -32768, 32767, 32767, 32767, 131071, 0x80008000},
        {32767, -32768, 32767, 32767, -32768, 32767, -131071, 0x80010000},
    };
    for (const Case& k : cases) {
        Gte g;
        g.d(SXY0, xy(k.x0, k.y0));
        g.d(SXY1, xy(k.x1, k.y1));
        g.d(SXY2, xy(k.x2, k.y2));
        g.c(FLAG, 0x7FFFF000);  // every command starts with FLAG cleared
        g.run(NCLIP);
        EXPECT_EQ(g.mac(0), k.mac0);
        EXPECT_EQ(g.c(FLAG), k.flag);
    }
}

TEST(GteOp, cross_product_with_the_rotation_diagonal) {
    // MAC1 is IR3 * D2 - IR2 * D3 = 0x300 * 0x800 - 0x200 * 0x400 = 0x100000, or 0x100 after the
    // shift. MAC2 is negative, so it is the component that lm clamps and flags in bit 23.
    struct Case {
        uint32_t cmd;
        int32_t mac1, mac2, mac3, ir1, ir2, ir3;
        uint32_t flag;
    } cases[] = {
        {OP | SF, 0x100, -0x2C0, 0x180, 0x100, -0x2C0, 0x180, 0},
        {OP | SF | LM, 0x100, -0x2C0, 0x180, 0x100, 0, 0x180, 0x80800000},
        {OP, 0x100000, -0x2C0000, 0x180000, 0x7FFF, -0x8000, 0x7FFF, 0x81C00000},
    };
    for (const Case& k : cases) {
        Gte g;
        // The 9s are decoys: OP must read the diagonal alone, and an off-diagonal element used by
        // mistake would change the sums.
        const int16_t m[9] = {0x1000, 9, 9, 9, 0x800, 9, 9, 9, 0x400};
        g.matrix(0, m);
        g.d(IR1, 0x100);
        g.d(IR2, 0x200);
        g.d(IR3, 0x300);
        g.run(k.cmd);
        EXPECT_EQ(g.mac(1), k.mac1);
        EXPECT_EQ(g.mac(2), k.mac2);
        EXPECT_EQ(g.mac(3), k.mac3);
        EXPECT_EQ(g.ir(1), k.ir1);
        EXPECT_EQ(g.ir(2), k.ir2);
        EXPECT_EQ(g.ir(3), k.ir3);
        EXPECT_EQ(g.c(FLAG), k.flag);
    }
}

TEST(GteSqr, squares_ir) {
    Gte g;
    g.d(IR1, 0x1000);
    g.d(IR2, u(-0x2000));
    g.d(IR3, 3);
    g.run(SQR | SF);
    EXPECT_EQ(g.mac(1), 0x1000);
    EXPECT_EQ(g.mac(2), 0x4000);
    EXPECT_EQ(g.mac(3), 0);
    EXPECT_EQ(g.c(FLAG), 0u);
    // IR has to be loaded again because the first SQR replaced it with the squares. With SF clear
    // 0x1000 squared is 0x1000000 and saturates, while 3 * 3 = 9 is now kept instead of being
    // shifted away.
    g.d(IR1, 0x1000);
    g.d(IR2, u(-0x2000));
    g.d(IR3, 3);
    g.run(SQR);
    EXPECT_EQ(g.mac(1), 0x1000000);
    EXPECT_EQ(g.ir(1), 0x7FFF);
    EXPECT_EQ(g.ir(2), 0x7FFF);
    EXPECT_EQ(g.ir(3), 9);
    EXPECT_EQ(g.c(FLAG), 0x81800000u);
}

TEST(GteAvsz, average_depth_and_otz_saturation) {
    // The 9999 in SZ0 must not count for AVSZ3: 0x155 * (100 + 200 + 300) = 204600, and shifted by
    // 12 that is 49. In the 0x7FFF row MAC0 wraps and sets bit 16, while OTZ still saturates at
    // 0xFFFF and sets bit 18. The last row reaches exactly 0xFFFF without a flag.
    struct Case {
        uint32_t cmd;
        int16_t zsf;
        uint16_t sz0, sz1, sz2, sz3;
        int32_t mac0;
        uint32_t otz, flag;
    } cases[] = {
        {AVSZ3, 0x155, 9999, 100, 200, 300, 204600, 49, 0},
        {AVSZ3, -1, 0, 100, 200, 300, -600, 0, 0x80040000},
        {AVSZ3, 0x7FFF, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0x7FFB8003, 0xFFFF, 0x80050000},
        {AVSZ3, -0x8000, 0, 0xFFFF, 0xFFFF, 0xFFFF,
         static_cast<int32_t>(0xFFFFFFFFu & static_cast<uint32_t>(-0x8000 * 196605LL)), 0, 0x80048000},
        {AVSZ3, 0x1000, 0, 0xFFFF, 0xFFFF, 0xFFFF, 805294080, 0xFFFF, 0x80040000},
        {AVSZ3, 0x1000, 0, 0, 0, 0, 0, 0, 0},
        {AVSZ4, 0x100, 1000, 2000, 3000, 4000, 2560000, 625, 0},
        {AVSZ4, 0x1000, 0x4000, 0x4000, 0x4000, 0x3FFF, 0xFFFF000, 0xFFFF, 0},
    };
    for (const Case& k : cases) {
        Gte g;
        // The other scale factor stays 0, so a command that used the wrong one would give MAC0 = 0
        // and fail.
        g.c(k.cmd == AVSZ3 ? ZSF3 : ZSF4, u(k.zsf));
        g.d(SZ0, k.sz0);
        g.d(SZ1, k.sz1);
        g.d(SZ2, k.sz2);
        g.d(SZ3, k.sz3);
        g.run(k.cmd);
        EXPECT_EQ(g.mac(0), k.mac0);
        EXPECT_EQ(g.d(OTZ), k.otz);
        EXPECT_EQ(g.c(FLAG), k.flag);
    }
}

// ---- colour commands ----

TEST(GteGp, gpf_and_gpl) {
    Gte g;
    // The top byte is copied into each colour pushed. The channels are MAC / 16: 0x800 gives 0x80,
    // 0x1000 gives 0x100 and clamps to 0xFF (bit 20), and -0x800 clamps to 0 (bit 19).
    g.d(RGBC, 0x3C000000);
    g.d(IR0, 0x800);
    g.d(IR1, 0x1000);
    g.d(IR2, 0x2000);
    g.d(IR3, u(-0x1000));
    g.run(GPF | SF);
    EXPECT_EQ(g.mac(1), 0x800);
    EXPECT_EQ(g.mac(2), 0x1000);
    EXPECT_EQ(g.mac(3), -0x800);
    EXPECT_EQ(g.d(RGB2), 0x3C00FF80u);
    EXPECT_EQ(g.c(FLAG), 0x00180000u);  // colour saturation is outside the summary

    Gte p;
    p.d(RGBC, 0x01000000);
    p.d(MAC1, 0x100);
    p.d(MAC2, 0x200);
    p.d(MAC3, 0x300);
    // IR0 is 1.0, so each result is the old MAC plus IR: 0x100 + 0x10 = 0x110, whose sixteenth is
    // 0x11. MAC keeps its scale because it is shifted left by 12 before the final shift right.
    p.d(IR0, 0x1000);
    p.d(IR1, 0x10);
    p.d(IR2, 0x20);
    p.d(IR3, 0x30);
    p.run(GPL | SF);
    EXPECT_EQ(p.mac(1), 0x110);
    EXPECT_EQ(p.mac(2), 0x220);
    EXPECT_EQ(p.mac(3), 0x330);
    EXPECT_EQ(p.d(RGB2), 0x01332211u);
    EXPECT_EQ(p.c(FLAG), 0u);
}

TEST(GteGp, gpl_adds_in_32_bits_without_44_bit_checks) {
    Gte g;
    // SF is clear, so the sum is 0x7FFFFFFF + 1, one past the 32-bit range. It must wrap to
    // INT32_MIN, and IR1 and red then saturate from the wrapped negative value.
    g.d(MAC1, 0x7FFFFFFF);
    g.d(IR0, 1);
    g.d(IR1, 1);
    g.run(GPL);
    EXPECT_EQ(g.mac(1), INT32_MIN);
    EXPECT_EQ(g.ir(1), -0x8000);
    EXPECT_EQ(g.c(FLAG), 0x81200000u);  // IR1 and red saturated, no MAC1 overflow bit
}

TEST(GteDepthCue, dpcs_interpolates_towards_the_far_colour) {
    Gte g;
    g.d(RGBC, 0x12204080);
    g.c(RFC, 0xFF0);
    g.c(GFC, 0);
    g.c(BFC, 0x100);
    // IR0 = 0x800 is 0.5, so each channel ends halfway. Red starts at 0x80 * 16 = 0x800 and heads
    // for 0xFF0: 0x800 + 0x7F0 / 2 = 0xBF8, pushed as 0xBF.
    g.d(IR0, 0x800);
    g.run(DPCS | SF);
    EXPECT_EQ(g.mac(1), 0xBF8);
    EXPECT_EQ(g.mac(2), 0x200);
    EXPECT_EQ(g.mac(3), 0x180);
    EXPECT_EQ(g.d(RGB2), 0x121820BFu);
    EXPECT_EQ(g.c(FLAG), 0u);
}

TEST(GteDepthCue, first_stage_saturates_whatever_lm_says) {
    Gte g;
    g.d(RGBC, 0x00000080);
    // The difference is 0x100000 - 0x800, far above 0x7FFF, so the first stage flags IR1 in bit
    // 24. IR0 = 0 then cancels its effect on the colour, but the flag must remain.
    g.c(RFC, 0x100000);
    g.run(DPCS | SF);  // IR0 = 0: the result is the colour itself
    EXPECT_EQ(g.mac(1), 0x800);
    EXPECT_EQ(g.d(RGB2) & 0xFF, 0x80u);
    EXPECT_EQ(g.c(FLAG), 0x81000000u);

    Gte l;
    l.d(RGBC, 0x00000080);
    // IR0 = 1.0 makes the negative difference cancel the colour: -0x800 + 0x800 = 0. Had lm
    // clamped the difference to 0, MAC1 would have stayed at 0x800.
    l.d(IR0, 0x1000);
    l.run(DPCS | SF | LM);  // (0 - 0x800) stays negative in the first stage
    EXPECT_EQ(l.mac(1), 0);
    EXPECT_EQ(l.c(FLAG), 0u);
}

TEST(GteDepthCue, intpl_interpolates_ir) {
    Gte g;
    g.d(RGBC, 0x55000000);
    // Halfway again, this time starting from IR instead of RGBC: red goes from 0x1000 towards
    // 0x2000 and gives 0x1800. A sixteenth of that is 0x180, so red clamps to 0xFF and sets bit
    // 21.
    g.d(IR0, 0x800);
    g.d(IR1, 0x1000);
    g.d(IR2, 0x800);
    g.d(IR3, 0);
    g.c(RFC, 0x2000);
    g.c(BFC, 0x1000);
    g.run(INTPL | SF);
    EXPECT_EQ(g.mac(1), 0x1800);
    EXPECT_EQ(g.mac(2), 0x400);
    EXPECT_EQ(g.mac(3), 0x800);
    EXPECT_EQ(g.d(RGB2), 0x558040FFu);
    EXPECT_EQ(g.c(FLAG), 0x00200000u);
}

TEST(GteDepthCue, dcpl_and_dpct) {
    Gte g;
    g.d(RGBC, 0x09204080);
    // IR = 1.0 makes the product with the colour equal the colour, and IR0 = 0 then leaves it as
    // it is, so the pushed word matches RGBC.
    g.d(IR1, 0x1000);
    g.d(IR2, 0x1000);
    g.d(IR3, 0x1000);
    g.run(DCPL | SF);
    EXPECT_EQ(g.d(RGB2), 0x09204080u);
    // With IR0 = 1.0 the far colour replaces the product completely: red is 0xFF0 / 16 = 0xFF,
    // green and blue are 0. IR1..IR3 are loaded again because the previous command overwrote them.
    g.d(IR0, 0x1000);
    g.d(IR1, 0x1000);
    g.d(IR2, 0x1000);
    g.d(IR3, 0x1000);
    g.c(RFC, 0xFF0);
    g.run(DCPL | SF);
    EXPECT_EQ(g.d(RGB2), 0x090000FFu);

    Gte t;
    // DPCT takes its colours from the FIFO and its top byte from RGBC, so 0xAA, 0xBB and 0xCC must
    // all become 0x77. IR0 is 0, which leaves the colours themselves unchanged, and MAC3 keeps the
    // last pass: 0x30 * 16 = 0x300.
    t.d(RGBC, 0x77000000);
    t.d(RGB0, 0xAA000010);
    t.d(RGB1, 0xBB002000);
    t.d(RGB2, 0xCC300000);
    t.run(DPCT | SF);
    EXPECT_EQ(t.d(RGB0), 0x77000010u);
    EXPECT_EQ(t.d(RGB1), 0x77002000u);
    EXPECT_EQ(t.d(RGB2), 0x77300000u);
    EXPECT_EQ(t.mac(3), 0x300);
}

// Register results recorded on a console (inputs by MTC2/CTC2 on otherwise zero
// registers, results by MFC2/CFC2). In each the far-colour difference exceeds 32 bits
// at sf = 0, and the sign of its low word decides the saturation.
struct RecordedCue {
    // First row, red: 0x625896E9 << 12 has the low word 0x896E9000; less 0xC6 << 16 it is
    // 0x88A89000, negative, so the difference becomes -0x8000. Times IR0 = 0x1000 plus 0xC60000
    // this is 0xF8C60000, the recorded MAC1.
    uint32_t cmd, rgbc, ir0, ir_in[3], fc[3];
    uint32_t ir0_out, ir[3], mac[3], rgb2, flag;
};
// clang-format off
const RecordedCue kRecordedCues[] = {
    {0x0000C410, 0x000023C6, 0x00001000, {0, 0, 0}, {0x625896E9, 0x7FFFFFFF, 0x000046F2},
     0x00001000, {0, 0, 0x00007FFF}, {0xF8C60000, 0xF8230000, 0x07FFF000}, 0x00FF0000, 0x81F80000},
    {0x00018010, 0x707E6AD3, 0x0000A001, {0, 0, 0}, {0xEC120000, 0x2B797908, 0xF0030B44},
     0xFFFFA001, {0xFFFF8000, 0x00007FFF, 0xFFFF8000}, {0xD0D3DFFF, 0x30698000, 0xD07EDFFF},
     0x7000FF00, 0x81F80000},
    {0x0000C411, 0x000023C6, 0x00001000, {0xF00, 0x500, 0x200}, {0x625896E9, 0x7FFFFFFF, 0x000046F2},
     0x00001000, {0, 0, 0x00007FFF}, {0xF8F00000, 0xF8500000, 0x081FF000}, 0x00FF0000, 0x81F80000},
    {0x0000C429, 0x000023C6, 0x00001000, {0xF00, 0x500, 0x200}, {0x625896E9, 0x7FFFFFFF, 0x000046F2},
     0x00001000, {0, 0, 0x00007FFF}, {0xF8B9A000, 0xF80AF000, 0x07FFF000}, 0x00FF0000, 0x81F80000},
};
// clang-format on

TEST(GteDepthCue, recorded_console_results_at_sf_0) {
    for (const RecordedCue& k : kRecordedCues) {
        Gte g;
        g.d(RGBC, k.rgbc);
        g.d(IR0, k.ir0);
        for (int n = 0; n < 3; ++n) {
            g.d(IR1 + n, k.ir_in[n]);
            g.c(RFC + n, k.fc[n]);
        }
        g.run(k.cmd);
        SCOPED_TRACE(testing::Message() << std::hex << "command 0x" << k.cmd);
        // The command leaves IR0 alone. The second row reads 0xFFFFA001 because the register write
        // extended 0xA001.
        EXPECT_EQ(g.d(IR0), k.ir0_out);
        for (int n = 0; n < 3; ++n) {
            EXPECT_EQ(g.d(IR1 + n), k.ir[n]) << "IR" << n + 1;
            EXPECT_EQ(g.d(MAC1 + n), k.mac[n]) << "MAC" << n + 1;
        }
        EXPECT_EQ(g.d(RGB2), k.rgb2);
        EXPECT_EQ(g.c(FLAG), k.flag);
    }
}

// Every depth-cue command at sf 0/1 and lm 0/1. Light and light-colour matrices are
// diagonal with 1 (sf = 0) or 0x1000 (sf = 1) and BK is zero, so the lighting stages
// pass IR (or the normal) through, only lm clamping negatives to 0. NCDT lights V0 =
// `in`, V1 and V2 = `in` rotated left by one and two. m is the value the difference
// FC << 12 - m and the interpolation IR * IR0 + m start from.
//
// The sf = 0 rows use FC = (0xC0000, 0x201, -0xC0000) and IR0 = 0x800: red's FC << 12
// = 0xC0000000 minus a small m has a negative low word, so its difference saturates to
// -0x8000; blue's -0xC0000000 - m has a positive low word (0x40000000 - m) and gives
// 0x7FFF; green's 0x201000 - m is 0x1000 when m = 0x200000.
struct CueCase {
    // `in` is loaded both as IR1..IR3 and as the normals, so one row format serves the commands
    // that start from IR and those that start from vertices. rgb_in fills the colour FIFO
    // beforehand. rgb is the whole FIFO afterwards, so single-push rows expect zeros in the first
    // two slots.
    const char* what;
    uint32_t cmd, rgbc, ir0;
    int16_t in[3];
    uint32_t fc[3], rgb_in[3];
    uint32_t ir[3], mac[3], rgb[3], flag;
};
// clang-format off
const CueCase kCueCases[] = {
    // m = colour << 16 = (0x100000, 0x200000, 0x300000). MAC1 = -0x8000 * 0x800 + m1,
    // MAC2 = 0x1000 * 0x800 + m2, MAC3 = 0x7FFF * 0x800 + m3; IR1 is -0x8000, or 0 with lm.
    {"DPCS sf0", DPCS, 0x40302010, 0x800, {}, {0x000C0000, 0x201, 0xFFF40000}, {},
     {0xFFFF8000, 0x7FFF, 0x7FFF}, {0xFC100000, 0x00A00000, 0x042FF800}, {0, 0, 0x40FFFF00}, 0x81F80000},
    {"DPCS sf0 lm", DPCS | LM, 0x40302010, 0x800, {}, {0x000C0000, 0x201, 0xFFF40000}, {},
     {0, 0x7FFF, 0x7FFF}, {0xFC100000, 0x00A00000, 0x042FF800}, {0, 0, 0x40FFFF00}, 0x81F80000},
    // sf = 1 keeps the whole difference: red (0xC0000000 - 0x100000) >> 12 = 0xBFF00 saturates
    // to +0x7FFF (bit 24), MAC1 = 0x7FFF + 0x100; IR0 = 1.0 leaves green and blue at FC, and
    // MAC3 = -0x100 is clamped to 0 only with lm (bit 22).
    {"DPCS sf1", DPCS | SF, 0x40302010, 0x1000, {}, {0x000C0000, 0x100, 0xFFFFFF00}, {},
     {0x7FFF, 0x100, 0xFFFFFF00}, {0x80FF, 0x100, 0xFFFFFF00}, {0, 0, 0x400010FF}, 0x81280000},
    {"DPCS sf1 lm", DPCS | SF | LM, 0x40302010, 0x1000, {}, {0x000C0000, 0x100, 0xFFFFFF00}, {},
     {0x7FFF, 0x100, 0}, {0x80FF, 0x100, 0xFFFFFF00}, {0, 0, 0x400010FF}, 0x81680000},
    // m = IR << 12 = (0x100000, 0x200000, -0x300000); BFC = 0x7FFFFFFF: 0x7FFFFFFF000 + 0x300000
    // passes 2^43 (bit 28), wraps negative with the positive low word 0x2FF000 -> 0x7FFF,
    // MAC3 = 0x7FFF * 0x800 - 0x300000.
    {"INTPL sf0", INTPL, 0, 0x800, {0x100, 0x200, -0x300}, {0x000C0000, 0x201, 0x7FFFFFFF}, {},
     {0xFFFF8000, 0x7FFF, 0x7FFF}, {0xFC100000, 0x00A00000, 0x03CFF800}, {0, 0, 0x00FFFF00}, 0x91F80000},
    {"INTPL sf0 lm", INTPL | LM, 0, 0x800, {0x100, 0x200, -0x300}, {0x000C0000, 0x201, 0x7FFFFFFF}, {},
     {0, 0x7FFF, 0x7FFF}, {0xFC100000, 0x00A00000, 0x03CFF800}, {0, 0, 0x00FFFF00}, 0x91F80000},
    // red: (0x400000 - 0x100000) >> 12 = 0x300, MAC1 = 0x300 / 2 + 0x100; green: -2^43 - 0x200000
    // (bit 26) wraps to 2^43 - 0x200000 -> 0x7FFF, MAC2 = 0x7FFF / 2 + 0x200; blue overflows
    // up (bit 28) and wraps to -2^43 + 0x2FF000 -> -0x8000, MAC3 = -0x4000 - 0x300, 0 with lm.
    {"INTPL sf1", INTPL | SF, 0, 0x800, {0x100, 0x200, -0x300}, {0x400, 0x80000000, 0x7FFFFFFF}, {},
     {0x280, 0x41FF, 0xFFFFBD00}, {0x280, 0x41FF, 0xFFFFBD00}, {0, 0, 0x0000FF28}, 0x94D80000},
    {"INTPL sf1 lm", INTPL | SF | LM, 0, 0x800, {0x100, 0x200, -0x300}, {0x400, 0x80000000, 0x7FFFFFFF}, {},
     {0x280, 0x41FF, 0}, {0x280, 0x41FF, 0xFFFFBD00}, {0, 0, 0x0000FF28}, 0x94D80000},
    // m = (colour << 4) * IR = (0x80000, 0x200000, -0xC0000).
    {"DCPL sf0", DCPL, 0x50302010, 0x800, {0x800, 0x1000, -0x400}, {0x000C0000, 0x201, 0xFFF40000}, {},
     {0xFFFF8000, 0x7FFF, 0x7FFF}, {0xFC080000, 0x00A00000, 0x03F3F800}, {0, 0, 0x50FFFF00}, 0x81F80000},
    {"DCPL sf0 lm", DCPL | LM, 0x50302010, 0x800, {0x800, 0x1000, -0x400},
     {0x000C0000, 0x201, 0xFFF40000}, {},
     {0, 0x7FFF, 0x7FFF}, {0xFC080000, 0x00A00000, 0x03F3F800}, {0, 0, 0x50FFFF00}, 0x81F80000},
    // FC = (0x400, 0x100, -0x100), IR0 = 0.5: MACn = (FCn + mn / 4096) / 2 = (0x240, 0x180, -0xE0).
    {"DCPL sf1", DCPL | SF, 0x50302010, 0x800, {0x800, 0x1000, -0x400}, {0x400, 0x100, 0xFFFFFF00}, {},
     {0x240, 0x180, 0xFFFFFF20}, {0x240, 0x180, 0xFFFFFF20}, {0, 0, 0x50001824}, 0x00080000},
    {"DCPL sf1 lm", DCPL | SF | LM, 0x50302010, 0x800, {0x800, 0x1000, -0x400},
     {0x400, 0x100, 0xFFFFFF00}, {},
     {0x240, 0x180, 0}, {0x240, 0x180, 0xFFFFFF20}, {0, 0, 0x50001824}, 0x00480000},
    // As DCPL; with lm the light-colour stage already clamps IR3 to 0 (bit 22), so m3 = 0
    // and MAC3 = 0x7FFF * 0x800 at sf 0, -0x100 / 2 at sf 1.
    {"CDP sf0", CDP, 0x60302010, 0x800, {0x800, 0x1000, -0x400}, {0x000C0000, 0x201, 0xFFF40000}, {},
     {0xFFFF8000, 0x7FFF, 0x7FFF}, {0xFC080000, 0x00A00000, 0x03F3F800}, {0, 0, 0x60FFFF00}, 0x81F80000},
    {"CDP sf0 lm", CDP | LM, 0x60302010, 0x800, {0x800, 0x1000, -0x400}, {0x000C0000, 0x201, 0xFFF40000}, {},
     {0, 0x7FFF, 0x7FFF}, {0xFC080000, 0x00A00000, 0x03FFF800}, {0, 0, 0x60FFFF00}, 0x81F80000},
    {"CDP sf1", CDP | SF, 0x60302010, 0x800, {0x800, 0x1000, -0x400}, {0x400, 0x100, 0xFFFFFF00}, {},
     {0x240, 0x180, 0xFFFFFF20}, {0x240, 0x180, 0xFFFFFF20}, {0, 0, 0x60001824}, 0x00080000},
    {"CDP sf1 lm", CDP | SF | LM, 0x60302010, 0x800, {0x800, 0x1000, -0x400}, {0x400, 0x100, 0xFFFFFF00}, {},
     {0x240, 0x180, 0}, {0x240, 0x180, 0xFFFFFF80}, {0, 0, 0x60001824}, 0x00480000},
    // NCDS with the normal (0x800, 0x1000, -0x400): the same numbers as CDP.
    {"NCDS sf0", NCDS, 0x70302010, 0x800, {0x800, 0x1000, -0x400}, {0x000C0000, 0x201, 0xFFF40000}, {},
     {0xFFFF8000, 0x7FFF, 0x7FFF}, {0xFC080000, 0x00A00000, 0x03F3F800}, {0, 0, 0x70FFFF00}, 0x81F80000},
    {"NCDS sf0 lm", NCDS | LM, 0x70302010, 0x800, {0x800, 0x1000, -0x400},
     {0x000C0000, 0x201, 0xFFF40000}, {},
     {0, 0x7FFF, 0x7FFF}, {0xFC080000, 0x00A00000, 0x03FFF800}, {0, 0, 0x70FFFF00}, 0x81F80000},
    {"NCDS sf1", NCDS | SF, 0x70302010, 0x800, {0x800, 0x1000, -0x400}, {0x400, 0x100, 0xFFFFFF00}, {},
     {0x240, 0x180, 0xFFFFFF20}, {0x240, 0x180, 0xFFFFFF20}, {0, 0, 0x70001824}, 0x00080000},
    {"NCDS sf1 lm", NCDS | SF | LM, 0x70302010, 0x800, {0x800, 0x1000, -0x400},
     {0x400, 0x100, 0xFFFFFF00}, {},
     {0x240, 0x180, 0}, {0x240, 0x180, 0xFFFFFF80}, {0, 0, 0x70001824}, 0x00480000},
    // NCDT: the registers hold the last vertex, normal (-0x400, 0x800, 0x1000), m = (-0x40000,
    // 0x100000, 0x300000): sf 0 gives MAC1 = -0x8000 * 0x800 - 0x40000 (with lm the normal's
    // -0x400 is 0, so m1 = 0), and green 0x101000 and blue saturate to 0x7FFF; every push is
    // (0, 0xFF, 0xFF). sf 1: MAC = (FC + m / 4096) / 2 = (0x1E0, 0x100, 0x100); the pushes
    // are (0x24, 0x18, 0), (0x28, 0x04, 0x04), (0x1E, 0x10, 0x10). With lm each normal loses
    // its negative component (bits 22-24), so V1 and V2 push (0x28, 0x08, 0x04) and
    // (0x20, 0x10, 0x10), MAC1 = 0x200.
    {"NCDT sf0", NCDT, 0x80302010, 0x800, {0x800, 0x1000, -0x400}, {0x000C0000, 0x201, 0xFFF40000}, {},
     {0xFFFF8000, 0x7FFF, 0x7FFF}, {0xFBFC0000, 0x040FF800, 0x042FF800},
     {0x80FFFF00, 0x80FFFF00, 0x80FFFF00}, 0x81F80000},
    {"NCDT sf0 lm", NCDT | LM, 0x80302010, 0x800, {0x800, 0x1000, -0x400},
     {0x000C0000, 0x201, 0xFFF40000}, {},
     {0, 0x7FFF, 0x7FFF}, {0xFC000000, 0x040FF800, 0x042FF800},
     {0x80FFFF00, 0x80FFFF00, 0x80FFFF00}, 0x81F80000},
    {"NCDT sf1", NCDT | SF, 0x80302010, 0x800, {0x800, 0x1000, -0x400}, {0x400, 0x100, 0xFFFFFF00}, {},
     {0x1E0, 0x100, 0x100}, {0x1E0, 0x100, 0x100}, {0x80001824, 0x80040428, 0x8010101E}, 0x00080000},
    {"NCDT sf1 lm", NCDT | SF | LM, 0x80302010, 0x800, {0x800, 0x1000, -0x400},
     {0x400, 0x100, 0xFFFFFF00}, {},
     {0x200, 0x100, 0x100}, {0x200, 0x100, 0x100}, {0x80001824, 0x80040828, 0x80101020}, 0x81C80000},
    // DPCT takes m from RGB0, RGB1, RGB2 in turn; the registers hold the last pass, colour
    // (0x80, 0, 0xFF): sf 0 gives MAC1 = -0x8000 * 0x800 + 0x800000, green 0x201000 saturates,
    // MAC2 = 0x7FFF * 0x800, MAC3 = 0x7FFF * 0x800 + 0xFF0000. sf 1 with IR0 = 0.75: MAC =
    // 0.75 * FC + 0.25 * colour * 16; the second pass' blue is 0.75 * -0x100 + 0x40 = -0x80,
    // clamped to 0 under lm (bit 22).
    {"DPCT sf0", DPCT, 0x90000000, 0x800, {},
     {0x000C0000, 0x201, 0xFFF40000}, {0x00302010, 0x00102030, 0x00FF0080},
     {0xFFFF8000, 0x7FFF, 0x7FFF}, {0xFC800000, 0x03FFF800, 0x04FEF800},
     {0x90FFFF00, 0x90FFFF00, 0x90FFFF00}, 0x81F80000},
    {"DPCT sf0 lm", DPCT | LM, 0x90000000, 0x800, {},
     {0x000C0000, 0x201, 0xFFF40000}, {0x00302010, 0x00102030, 0x00FF0080},
     {0, 0x7FFF, 0x7FFF}, {0xFC800000, 0x03FFF800, 0x04FEF800},
     {0x90FFFF00, 0x90FFFF00, 0x90FFFF00}, 0x81F80000},
    {"DPCT sf1", DPCT | SF, 0x90000000, 0xC00, {},
     {0x400, 0x100, 0xFFFFFF00}, {0x00302010, 0x00102030, 0x00FF0080},
     {0x500, 0xC0, 0x33C}, {0x500, 0xC0, 0x33C}, {0x90001434, 0x9000143C, 0x90330C50}, 0x00080000},
    {"DPCT sf1 lm", DPCT | SF | LM, 0x90000000, 0xC00, {},
     {0x400, 0x100, 0xFFFFFF00}, {0x00302010, 0x00102030, 0x00FF0080},
     {0x500, 0xC0, 0x33C}, {0x500, 0xC0, 0x33C}, {0x90001434, 0x9000143C, 0x90330C50}, 0x00480000},
    // A difference far beyond IR range whose low word is in range is neither saturated nor
    // flagged: FC << 12 - m = 0x100000000 - 0x100 reads as -0x100, and with IR0 = -1
    // MAC1 = 0x100 + 0x100.
    {"DCPL sf0 low word in range", DCPL, 0x00000001, 0xFFFF, {0x10, 0, 0}, {0x00100000, 0, 0}, {},
     {0x200, 0, 0}, {0x200, 0, 0}, {0, 0, 0x00000020}, 0},
};
// clang-format on

TEST(GteDepthCue, every_depth_cue_command_at_both_sf_and_lm) {
    for (const CueCase& k : kCueCases) {
        SCOPED_TRACE(k.what);
        Gte g;
        // 1.0 depends on SF: without the final shift a factor of 0x1000 would scale the normal by
        // 4096 and saturate before the depth cue, which is the stage under test.
        const int16_t one = (k.cmd & SF) ? 0x1000 : 1;
        const int16_t diag[9] = {one, 0, 0, 0, one, 0, 0, 0, one};
        g.matrix(8, diag);
        g.matrix(16, diag);
        g.d(RGBC, k.rgbc);
        g.d(IR0, k.ir0);
        for (int n = 0; n < 3; ++n) {
            g.c(RFC + n, k.fc[n]);
            g.d(RGB0 + n, k.rgb_in[n]);
            g.d(IR1 + n, u(k.in[n]));
        }
        const int16_t* a = k.in;
        g.v(0, a[0], a[1], a[2]);
        // Rotating the components gives the three normals different results, so NCDT would fail if
        // it lit a vertex twice or pushed in the wrong order.
        g.v(1, a[1], a[2], a[0]);
        g.v(2, a[2], a[0], a[1]);
        g.run(k.cmd);
        for (int n = 0; n < 3; ++n) {
            EXPECT_EQ(g.d(IR1 + n), k.ir[n]) << "IR" << n + 1;
            EXPECT_EQ(g.d(MAC1 + n), k.mac[n]) << "MAC" << n + 1;
            EXPECT_EQ(g.d(RGB0 + n), k.rgb[n]) << "RGB" << n;
        }
        EXPECT_EQ(g.c(FLAG), k.flag);
    }
}

// Lighting fixture: identity light and light-colour matrices, background (0x10, 0x20, 0x30).
Gte lit() {
    // V0 is 0.5 along x, and the colour 0x30204080 is red 0x80, green 0x40, blue 0x20 with top
    // byte 0x30. Each call returns a new state by value, so a test can change its fixture without
    // affecting another.
    Gte g;
    g.identity(8);
    g.identity(16);
    g.c(RBK, 0x10);
    g.c(GBK, 0x20);
    g.c(BBK, 0x30);
    g.d(RGBC, 0x30204080);
    g.v(0, 0x800, 0, 0);
    return g;
}

TEST(GteLighting, ncs_nccs_ncds) {
    Gte s = lit();
    // Red is 0x800 + 0x10 and pushes 0x81; green and blue show just the background, 0x20 / 16 and
    // 0x30 / 16.
    s.run(NCS | SF);
    EXPECT_EQ(s.mac(1), 0x810);
    EXPECT_EQ(s.mac(2), 0x20);
    EXPECT_EQ(s.mac(3), 0x30);
    EXPECT_EQ(s.d(RGB2), 0x30030281u);

    Gte c = lit();
    // NCCS also multiplies by the colour times 16: red is 0x800 * 0x810 >> 12 = 0x408, green 0x400
    // * 0x20 >> 12 = 8, blue 0x200 * 0x30 >> 12 = 6. The last two are below 16, so their channels
    // push as 0.
    c.run(NCCS | SF);
    EXPECT_EQ(c.mac(1), 0x408);
    EXPECT_EQ(c.mac(2), 8);
    EXPECT_EQ(c.mac(3), 6);
    EXPECT_EQ(c.d(RGB2), 0x30000040u);

    Gte d = lit();
    d.run(NCDS | SF);  // IR0 = 0: as NCCS
    EXPECT_EQ(d.d(RGB2), 0x30000040u);
    Gte f = lit();
    f.d(IR0, 0x1000);
    f.c(RFC, 0x100);
    f.c(GFC, 0x100);
    f.c(BFC, 0x100);
    f.run(NCDS | SF);  // full depth cue: the far colour
    EXPECT_EQ(f.mac(1), 0x100);
    EXPECT_EQ(f.mac(2), 0x100);
    EXPECT_EQ(f.mac(3), 0x100);
    EXPECT_EQ(f.d(RGB2), 0x30101010u);
    EXPECT_EQ(f.c(FLAG), 0u);
}

TEST(GteLighting, light_colour_saturation_flags) {
    Gte g = lit();
    // The light stage yields IR1 = 0x7FFF without saturating and clamps IR2 to 0. Adding the
    // background 0x10 in the second stage takes IR1 past its limit, so one FLAG value must combine
    // bits from both stages.
    g.v(0, 0x7FFF, -0x8000, 0);
    g.run(NCS | SF | LM);  // IR2 of the normal clamps to 0 under lm
    EXPECT_EQ(g.mac(1), 0x10 + 0x7FFF);
    EXPECT_EQ(g.ir(1), 0x7FFF);
    EXPECT_EQ(g.mac(2), 0x20);
    EXPECT_EQ(g.c(FLAG), 0x81A00000u);  // IR1 (second stage), IR2 (first stage), red
}

TEST(GteLighting, three_vertex_forms_push_once_per_vertex) {
    const uint32_t cmds[] = {NCT, NCCT, NCDT};
    for (uint32_t cmd : cmds) {
        Gte g = lit();
        // Clearing the background leaves each vertex lighting one channel alone, so the position
        // of the non-zero byte tells which vertex made which FIFO entry.
        g.c(RBK, 0);
        g.c(GBK, 0);
        g.c(BBK, 0);
        // IR0 is still 0, so NCDT's depth cue changes nothing and it can share NCCT's expected
        // values.
        g.d(RGBC, 0x44FFFFFF);
        g.v(0, 0x800, 0, 0);
        g.v(1, 0, 0x800, 0);
        g.v(2, 0, 0, 0x800);
        g.run(cmd | SF);
        // NCCT/NCDT multiply by colour 0xFF: (0xFF0 * 0x800) >> 12 = 0x7F8 -> 0x7F.
        const uint32_t c = cmd == NCT ? 0x80 : 0x7F;
        EXPECT_EQ(g.d(RGB0), 0x44000000u | c) << cmd;
        EXPECT_EQ(g.d(RGB1), 0x44000000u | (c << 8)) << cmd;
        EXPECT_EQ(g.d(RGB2), 0x44000000u | (c << 16)) << cmd;
    }
}

TEST(GteLighting, cc_and_cdp_start_from_ir) {
    for (uint32_t cmd : {CC, CDP}) {
        Gte g;
        // The light matrix stays zero on purpose: a command that wrongly ran the light stage first
        // would lose IR and give 0. With IR0 = 0, CDP must match CC, for example 0x800 * 0x800 >>
        // 12 = 0x400 for red.
        g.identity(16);
        g.d(RGBC, 0x05204080);
        g.d(IR1, 0x800);
        g.d(IR2, 0x400);
        g.d(IR3, 0x200);
        g.run(cmd | SF);
        EXPECT_EQ(g.mac(1), 0x400) << cmd;
        EXPECT_EQ(g.mac(2), 0x100) << cmd;
        EXPECT_EQ(g.mac(3), 0x40) << cmd;
        EXPECT_EQ(g.d(RGB2), 0x05041040u) << cmd;
    }
}

// ---- MVMVA ----

TEST(GteMvmva, selects_matrix_vector_and_translation) {
    Gte g;
    g.identity(0);
    // The matrices are chosen to be told apart: the rotation is the identity, L mixes, doubles and
    // negates, and LC reverses the component order. A wrong selector therefore gives a visibly
    // different result.
    const int16_t l[9] = {0x1000, 0x1000, 0, 0, 0x2000, 0, 0, 0, -0x1000};
    g.matrix(8, l);
    const int16_t lc[9] = {0, 0, 0x1000, 0, 0x1000, 0, 0x1000, 0, 0};
    g.matrix(16, lc);
    g.c(TRX, 1);
    g.c(TRY, 2);
    g.c(TRZ, 3);
    g.c(RBK, 100);
    g.c(GBK, 200);
    g.c(BBK, 300);
    g.v(0, 10, 20, 30);
    g.v(1, 1, 2, 3);
    g.v(2, -4, -5, -6);

    g.run(mvmva(0, 0, 0, true));
    EXPECT_EQ(g.mac(1), 11);
    EXPECT_EQ(g.mac(2), 22);
    EXPECT_EQ(g.mac(3), 33);

    // L * (1, 2, 3) is (3, 4, -3), and the background (100, 200, 300) is added to that.
    g.run(mvmva(1, 1, 1, true));  // L * V1 + BK
    EXPECT_EQ(g.mac(1), 103);
    EXPECT_EQ(g.mac(2), 204);
    EXPECT_EQ(g.mac(3), 297);

    g.run(mvmva(2, 2, 3, true));  // LC * V2
    EXPECT_EQ(g.mac(1), -6);
    EXPECT_EQ(g.mac(2), -5);
    EXPECT_EQ(g.mac(3), -4);

    g.d(IR1, 7);
    g.d(IR2, 8);
    g.d(IR3, 9);
    // 7 * 4096 = 28672 still fits in IR1, but 8 * 4096 = 32768 is one too many, so IR2 and IR3
    // saturate and set bits 23 and 22.
    g.run(mvmva(0, 3, 3, false));  // RT * IR, sf = 0
    EXPECT_EQ(g.mac(1), 7 * 4096);
    EXPECT_EQ(g.ir(1), 7 * 4096);
    EXPECT_EQ(g.ir(2), 0x7FFF);
    EXPECT_EQ(g.c(FLAG), 0x80C00000u);

    // IR2 and IR3 still hold 0x7FFF from the previous command. The identity returns them unchanged
    // and unflagged, so bit 24 for the clamped -7 stands alone.
    g.d(IR1, u(-7));
    g.run(mvmva(0, 3, 3, true, true));
    EXPECT_EQ(g.mac(1), -7);
    EXPECT_EQ(g.ir(1), 0);
    EXPECT_EQ(g.c(FLAG), 0x81000000u);
}

TEST(GteMvmva, substitute_matrix) {
    Gte g;
    // Selector 3 builds its matrix from other registers: row 1 is -R * 16, R * 16 and IR0, row 2
    // repeats RT13 (7), and row 3 repeats RT22 (-3). The 1s are elements it should not read.
    const int16_t rt[9] = {1, 1, 7, 1, -3, 1, 1, 1, 1};
    g.matrix(0, rt);
    g.d(RGBC, 0x00000010);
    g.d(IR0, 5);
    g.v(0, 1, 2, 3);
    g.run(mvmva(3, 0, 3, false));
    EXPECT_EQ(g.mac(1), 271);  // -0x100*1 + 0x100*2 + 5*3
    EXPECT_EQ(g.mac(2), 42);   // RT13 * (1+2+3)
    EXPECT_EQ(g.mac(3), -18);  // RT22 * (1+2+3)
}

TEST(GteMvmva, far_colour_translation_keeps_only_the_flags_of_its_first_column) {
    Gte g;
    // With V0 = (0x7000, 1, 1) the full first row would give 0x7002 plus the translation. For the
    // far colour, the translation and the first column are dropped from the result, so 1 + 1 = 2
    // remains.
    const int16_t l[9] = {0x1000, 0x1000, 0x1000, 0, 0, 0, 0, 0, 0};
    g.matrix(8, l);
    g.c(RFC, 0x100000);
    g.v(0, 0x7000, 1, 1);
    g.run(mvmva(1, 0, 2, true));
    EXPECT_EQ(g.mac(1), 2);
    EXPECT_EQ(g.ir(1), 2);
    EXPECT_EQ(g.c(FLAG), 0x81000000u);  // IR1 saturated by the dropped partial

    // 0x7FFFFFFF << 12 plus 0x1000 * 0x7000 passes 2^43, so the discarded partial sum also leaves
    // bit 30 behind while the result stays 2.
    g.c(RFC, 0x7FFFFFFF);
    g.run(mvmva(1, 0, 2, true, true));
    EXPECT_EQ(g.mac(1), 2);
    EXPECT_EQ(g.c(FLAG), 0xC1000000u);  // MAC1 overflow too
}

TEST(GteMvmva, accumulator_overflow_both_ways) {
    struct Case {
        // Upward overflow sets bit 30 and downward sets bit 27. IR1 follows the wrapped sum, so it
        // saturates at the end opposite to the overflow: -0x8000 after going up, 0x7FFF after
        // going down.
        int32_t trx;
        int16_t x;
        int32_t mac1;
        int32_t ir1;
        uint32_t flag;
    } cases[] = {
        {0x7FFFFFFF, 0x7FFF, -2147221521, -0x8000, 0xC1000000},
        {INT32_MIN, -0x8000, 2147221512, 0x7FFF, 0x89000000},
    };
    for (const Case& k : cases) {
        Gte g;
        const int16_t m[9] = {0x7FFF, 0, 0, 0, 0, 0, 0, 0, 0};
        g.matrix(0, m);
        g.c(TRX, u(k.trx));
        g.v(0, k.x, 0, 0);
        g.run(mvmva(0, 0, 0, true));
        EXPECT_EQ(g.mac(1), k.mac1);
        EXPECT_EQ(g.ir(1), k.ir1);
        EXPECT_EQ(g.c(FLAG), k.flag);
    }
}

TEST(GteMvmva, sum_wraps_to_44_bits_after_each_term) {
    // TR1 + M11*X overflows upward; the wrapped sum plus M12*Y then falls below -2^43.
    Gte g;
    const int16_t m[9] = {0x7FFF, 0x7FFF, 0, 0, 0, 0, 0, 0, 0};
    g.matrix(0, m);
    // After the first product the sum wraps to -2^43 + 0x3FFEF001. Adding -0x3FFF8000 takes it
    // 0x8FFF below -2^43, and it wraps back to 2^43 - 0x8FFF, which shifts to 2147483639. The
    // exact total is in range, so a single check at the end would miss both overflow bits.
    g.c(TRX, 0x7FFFFFFF);
    g.v(0, 0x7FFF, -0x8000, 0);
    g.run(mvmva(0, 0, 0, true));
    EXPECT_EQ(g.mac(1), 2147483639);
    EXPECT_EQ(g.ir(1), 0x7FFF);
    EXPECT_EQ(g.c(FLAG), 0xC9000000u);
}

// ---- command decoding ----

TEST(GteDecode, command_bits_outside_the_fields_are_ignored) {
    Gte a, b;
    for (Gte* g : {&a, &b}) {
        g->identity(0);
        g->c(TRZ, 1000);
        g->c(H, 1000);
        g->v(0, 10, 20, 0);
    }
    a.run(RTPS | SF);
    // 0x41 & 0x3F is 1, so this is still RTPS. The equal data registers show that neither bit 6
    // nor the bits above SF affect the result.
    b.run(0x01F80000u | 0x41u | SF);  // high bits and bit 6 of the number set
    EXPECT_EQ(std::memcmp(a.cpu.gte_data, b.cpu.gte_data, sizeof a.cpu.gte_data), 0);
}

TEST(GteDecode, every_command_writes_back_the_canonical_form) {
    Gte g;
    g.d(IR1, 0x100);
    // SQR has no use for VZ0, so finding it extended afterwards shows that the write-back covers
    // the whole register set and not just the command's own results.
    g.cpu.gte_data[VZ0] = 0x00008000;  // raw, not yet extended
    g.run(SQR | SF);
    EXPECT_EQ(g.cpu.gte_data[VZ0], 0xFFFF8000u);
    EXPECT_EQ(g.cpu.gte_data[IRGB], 0u);
    EXPECT_EQ(g.cpu.gte_data[SXYP], g.cpu.gte_data[SXY2]);
}

using GteDeathTest = ::testing::Test;

TEST(GteDecode, every_defined_number_runs) {
    const uint32_t defined[] = {RTPS, NCLIP, OP,  DPCS, INTPL, MVMVA, NCDS,  CDP,  NCDT, NCCS, CC,
                                NCS,  NCT,   SQR, DCPL, DPCT,  AVSZ3, AVSZ4, RTPT, GPF,  GPL,  NCCT};
    for (uint32_t op : defined) {
        // There are no expectations here: the test passes if all 22 numbers return on a zeroed
        // state. That includes the 0 / 0 divide in RTPS and RTPT.
        CPUState cpu{};
        psx_hle_gte_execute(&cpu, op);
    }
}

// ---- entry points ----

TEST(GteExecute, timed_entry_sets_the_ready_cycle_and_hle_does_not) {
    CPUState cpu{};
    psx_hle_gte_execute(&cpu, RTPT);
    EXPECT_EQ(cpu.gte_ready, 0u);
    gte_execute(&cpu, RTPT);
    // The counter is read after the call, so the equality also relies on gte_execute not advancing
    // psx_cycle_count. RTPT is given 22 cycles.
    EXPECT_EQ(cpu.gte_ready, psx_cycle_count + 22);
}

int32_t s_hook_calls = 0;
int s_hook_result = 0;
// Writes the control array directly, as a pose override would, and counts its calls. The return
// value says whether the registers should be put back after the command.
int projection_hook(CPUState* cpu, uint32_t, int) {
    ++s_hook_calls;
    cpu->gte_ctrl[TRX] = 50;
    return s_hook_result;
}

TEST(GteExecute, projection_hook_may_rewrite_the_pose_for_one_command) {
    for (int restore : {1, 0}) {
        Gte g;
        g.identity(0);
        g.c(TRZ, 1000);
        g.c(H, 1000);
        s_hook_calls = 0;
        s_hook_result = restore;
        // The hook is a global pointer, so it is cleared before the checks, and later tests run
        // without it.
        g_psx_projection_command = projection_hook;
        g.run(RTPS | SF);
        g.run(NCLIP);  // not a projection: no hook
        g_psx_projection_command = nullptr;
        EXPECT_EQ(s_hook_calls, 1);
        EXPECT_EQ(g.mac(1), 50);
        // MAC1 is 50 in both rounds, as the command sees the changed TRX. A non-zero return brings
        // back the original 0, and a zero return leaves the 50 in place.
        EXPECT_EQ(g.c(TRX), restore ? 0u : 50u);
    }
}

// ---- presentation settings ----

struct PresentationReset {
    // Presentation settings are global, so a test that changes them declares this object first.
    // The destructor then runs even when an ASSERT leaves the test early, and the next test starts
    // from neutral values.
    ~PresentationReset() {
        gte_set_display_aspect(4, 3);
        gte_set_fov_scale(1, 1);
        gte_ws_configure_dome_sites(nullptr, 0);
        gte_ws_set_suppress(0);
        gte_ws_set_dome_expand(0, 1, 1);
        // The dome test probes depths 899 and 900 without setting the threshold itself, so it
        // depends on this value.
        gte_ws_set_far_threshold(900);
        DAZOreRenderView zero{};
        gte_render_pose_set(&zero);
        // Reading the statistics also clears them, so a read with null outputs is enough to
        // discard them.
        gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
    }
};

// H equals the depth, so without any presentation setting the result is vx itself and a deviation
// comes from the settings. ra goes into gpr[31], from which the call site is taken, and the cast
// restores the sign of the 16-bit coordinate.
int32_t projected_sx(uint32_t ra = 0, int16_t vx = 100, int32_t z = 1000) {
    Gte g;
    g.identity(0);
    g.c(TRZ, u(z));
    g.c(H, u(z));  // n = 0x10000 at every depth used here
    g.v(0, vx, 0, 0);
    g.cpu.gpr[31] = ra;
    gte_execute(&g.cpu, RTPS | SF);
    return static_cast<int16_t>(g.d(SXY2));
}

TEST(GtePresentation, display_aspect_squashes_x) {
    PresentationReset reset;
    EXPECT_EQ(projected_sx(), 100);
    gte_set_display_aspect(16, 9);
    // The squash is 4/3 divided by the display aspect: for 16:9 that is 3/4, so 100 becomes 75.
    // The zero width further down falls back to no squash.
    EXPECT_EQ(projected_sx(), 75);
    gte_set_display_aspect(21, 9);
    EXPECT_EQ(projected_sx(), 57);  // 100 * 4 / 7
    gte_set_display_aspect(0, 9);
    EXPECT_EQ(projected_sx(), 100);
}

TEST(GtePresentation, dome_call_sites_and_far_vertices_are_exempt) {
    PresentationReset reset;
    gte_set_display_aspect(16, 9);
    // Eight more sites than are kept, so the cut-off at 32 can be tested on both sides.
    std::vector<uint32_t> sites(40);
    for (int i = 0; i < 40; ++i) sites[i] = 0x80010000u + 4u * i;
    gte_ws_configure_dome_sites(sites.data(), 40);
    // The site is the return address minus 8, which skips the call and its delay slot: 0x80010008
    // stands for a call at 0x80010000.
    EXPECT_EQ(projected_sx(0x80010008u), 100);      // call at 0x80010000
    EXPECT_EQ(projected_sx(0x8001007Cu + 8), 100);  // 32nd entry kept
    EXPECT_EQ(projected_sx(0x80010080u + 8), 75);   // 33rd dropped
    gte_ws_configure_dome_sites(nullptr, 0);

    gte_ws_set_suppress(1);
    // The limit is inclusive: depth 899 is still squashed, while 900 counts as far and keeps its
    // x.
    EXPECT_EQ(projected_sx(0, 100, 899), 75);
    EXPECT_EQ(projected_sx(0, 100, 900), 100);
    // Far vertices are now widened instead of left alone. 16/9 over 4/3 is 4/3, so 90 becomes 120.
    gte_ws_set_dome_expand(1, 16, 9);  // 48/36
    EXPECT_EQ(projected_sx(0, 90, 900), 120);
    int mn = 0, mx = 0;
    uint32_t n = 0, far = 0;
    // The three projections since suppression was turned on are counted, two of them far. The
    // earlier ones at depth 1000 are absent, since the maximum is 900.
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(mn, 899);
    EXPECT_EQ(mx, 900);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(far, 2u);
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(mn, 0);
    EXPECT_EQ(n, 0u);
}

TEST(GtePresentation, fov_scale_divides_h) {
    PresentationReset reset;
    // 512 * 1000 / 1250 is 409.6 and truncates to 409, so the projection must give the same
    // quotient as a real H of 409. A large ratio is limited to 0xFFFF, and a non-positive one acts
    // as 1/1.
    gte_set_fov_scale(1000, 1250);
    EXPECT_EQ(Karvo::GTE::gte_h_scaled(512), 409u);
    EXPECT_EQ(Karvo::GTE::gte_h_scaled(0), 0u);
    EXPECT_EQ(quotient(512, 1000), 0x68B4u);  // as H = 409
    gte_set_fov_scale(8000, 1);
    EXPECT_EQ(Karvo::GTE::gte_h_scaled(0x1000), 0xFFFFu);
    gte_set_fov_scale(-1, 5);
    EXPECT_EQ(Karvo::GTE::gte_h_scaled(512), 512u);
}

TEST(GtePresentation, render_view_offsets_the_translation) {
    PresentationReset reset;
    DAZOreRenderView pose{};
    pose.size = 76;
    // An identity pose, so any change in MAC1..MAC3 comes from the view offset.
    pose.m[0] = pose.m[4] = pose.m[8] = 4096;
    pose.view[0] = 5;
    gte_render_pose_set(&pose);
    Gte g;
    g.identity(0);
    g.c(TRZ, 1000);
    g.run(RTPS | SF);
    EXPECT_EQ(g.mac(1), 5);
    const int32_t view[3] = {0, 0, 1000};
    // Replaces the whole offset, so the earlier 5 in x is gone, and keeps the matrix. Depth is TRZ
    // 1000 + 1000 = 2000.
    gte_render_view_set(view);
    g.run(RTPS | SF);
    EXPECT_EQ(g.mac(3), 2000);
    DAZOreRenderView out{};
    gte_render_pose_get(&out);
    EXPECT_EQ(out.view[2], 1000);
}

TEST(GtePresentation, render_pose_rotates_camera_space) {
    PresentationReset reset;
    DAZOreRenderView pose{};
    pose.size = 76;
    // The pose acts on the vertex after the rotation matrix, turning (10, 20, 1000) into (-20, 10,
    // 1000). Both signs and both axes change, so a transposed pose would fail.
    pose.m[1] = -4096;  // x' = -y, y' = x
    pose.m[3] = 4096;
    pose.m[8] = 4096;
    gte_render_pose_set(&pose);
    Gte g;
    g.identity(0);
    g.c(TRZ, 1000);
    g.v(0, 10, 20, 0);
    g.run(RTPS | SF);
    EXPECT_EQ(g.mac(1), -20);
    EXPECT_EQ(g.mac(2), 10);
    EXPECT_EQ(g.mac(3), 1000);
}

TEST(GtePresentation, pose_projection_replaces_x_and_y_unless_depth_is_zero) {
    PresentationReset reset;
    DAZOreRenderView pose{};
    pose.mode = 1;
    // The factors are 16.16 values that stand in for H and differ per axis: x is 100 * 1000 / 1000
    // + 3 = 103, y is 100 * 500 / 1000 = 50.
    pose.kx = 1000 << 16;
    pose.ky = 500 << 16;
    pose.xoff = 3 << 16;
    gte_render_pose_set(&pose);
    Gte g;
    g.identity(0);
    g.c(TRZ, 1000);
    g.c(H, 1000);
    g.v(0, 100, 100, 0);
    g.run(RTPS | SF);
    EXPECT_EQ(g.d(SXY2), xy(103, 50));  // IR * k / SZ3 + offsets
    // The pose projection divides by SZ3, so depth 0 has to use the normal path. There 0 / 0
    // overflows to 0x1FFFF, and 100 * 0x1FFFF >> 16 is 199.
    g.c(TRZ, 0);
    g.c(H, 0);
    g.run(RTPS | SF);  // SZ3 = 0: the console projection
    EXPECT_EQ(g.d(SXY2), xy(199, 199));
}

TEST(GtePresentation, dome_probe_records_sites_beyond_its_threshold) {
    PresentationReset reset;
    // Projections run while the probe is on are grouped by the raw return address, here without
    // subtracting 8.
    gte_dome_probe(1, 950);
    projected_sx(0x100, 1, 1000);
    projected_sx(0x100, 1, 1200);
    projected_sx(0x200, 1, 900);  // below the threshold
    projected_sx(0x300, 1, 960);
    // Turning the probe off keeps its records, so they can be dumped afterwards.
    gte_dome_probe(0, 0);
    uint32_t sites[4], counts[4];
    int32_t sz[4];
    // Fatal on purpose: the lines below read two entries that would be uninitialised if fewer had
    // been written.
    ASSERT_EQ(gte_dome_probe_dump(sites, counts, sz, 4), 2);
    EXPECT_EQ(sites[0], 0x100u);
    EXPECT_EQ(counts[0], 2u);
    EXPECT_EQ(sz[0], 1200);
    EXPECT_EQ(sites[1], 0x300u);
    EXPECT_EQ(gte_dome_probe_dump(sites, counts, sz, 0), 0);
}

// ---- NCLIP culling signs ----

TEST(GteNclipSign, without_a_precise_record_the_native_sign_is_used_and_counted_as_a_fallback) {
    // Site statistics are global and outlive a test, so they are cleared before the counts are
    // checked and again at the end.
    gte_nclip_stats_reset();
    Gte g;
    g.d(SXY1, xy(10, 0));
    g.d(SXY2, xy(0, 10));
    g.run(NCLIP);
    ASSERT_EQ(g.mac(0), 100);
    struct Case {
        int32_t mac0;
        uint32_t site;
        int sign;
    } cases[] = {
        {100, 0x80012340, 1},
        {-3, 0x80012340, -1},
        {0, 0x80012344, 0},
    };
    for (const Case& k : cases) EXPECT_EQ(gte_nclip_exact_sign(k.mac0, k.site), k.sign);
    // Disabling the exact path must not change the answer or the bookkeeping: this fourth query is
    // still counted as a use and as a fallback.
    gte_nclip_exact_set_enabled(0);
    EXPECT_EQ(gte_nclip_exact_enabled(), 0);
    EXPECT_EQ(gte_nclip_exact_sign(100, 0x80012344), 1);
    gte_nclip_exact_set_enabled(1);

    GteNclipStatRecord rec[4];
    ASSERT_EQ(gte_nclip_site_stats(rec, 4), 2);
    // Totals are taken over both records, so the test doesn't depend on the order in which the
    // sites are reported.
    uint32_t uses = 0, fallbacks = 0, overrides = 0;
    for (int i = 0; i < 2; ++i) {
        uses += rec[i].uses;
        fallbacks += rec[i].count_b;
        overrides += rec[i].count_a;
    }
    EXPECT_EQ(uses, 4u);
    EXPECT_EQ(fallbacks, 4u);
    EXPECT_EQ(overrides, 0u);
    EXPECT_EQ(gte_nclip_site_stats(rec, 1), 1);
    EXPECT_EQ(gte_nclip_site_stats(rec, 0), 0);
    gte_nclip_stats_reset();
    EXPECT_EQ(gte_nclip_site_stats(rec, 4), 0);
}

TEST(GteNclipSign, site_table_holds_256_keys_and_drops_the_rest) {
    gte_nclip_stats_reset();
    // 300 distinct non-zero keys go in and 256 must remain. The buffer has room for all 300, so
    // the limit comes from the table and not from the caller.
    for (uint32_t k = 1; k <= 300; ++k) gte_nclip_exact_sign(1, k * 4);
    std::vector<GteNclipStatRecord> rec(300);
    EXPECT_EQ(gte_nclip_site_stats(rec.data(), 300), 256);
    gte_nclip_stats_reset();
}

TEST(GteNclipSign, native_wide_queries_need_a_precise_saturated_record) {
    Gte g;
    g.run(NCLIP);
    // The 7 is no valid sign. It must survive, because a query that returns 0 leaves the output
    // untouched and the caller must check the return value first.
    int32_t sign = 7;
    EXPECT_EQ(gte_nclip_native_wide_sign(0, &sign), 0);
    EXPECT_EQ(gte_nclip_native_wide_previous_sign(0, &sign), 0);
    gte_precision_timeline_invalidate();
    EXPECT_EQ(gte_nclip_native_wide_sign(0, &sign), 0);
    EXPECT_EQ(sign, 7);
}

// ---- replay and speculative windows ----

TEST(GteWindows, replay_window_opens_once_and_restores_the_caller_site) {
    CPUState cpu{};
    cpu.gpr[31] = 0x111;
    // Makes 0x111 the current call site, which is the value the replay window has to save.
    gte_execute(&cpu, NCLIP);
    EXPECT_EQ(gte_replay_side_effects_begin(), 1);
    // Windows don't nest: a second begin is refused with 0 and must not overwrite the saved site.
    EXPECT_EQ(gte_replay_side_effects_begin(), 0);
    cpu.gpr[31] = 0x222;
    gte_execute(&cpu, NCLIP);
    // The end returns the site from before the window, although a command at 0x222 ran inside it.
    // With no window open, another end returns 0.
    EXPECT_EQ(gte_replay_side_effects_end(), 0x111u);
    EXPECT_EQ(gte_replay_side_effects_end(), 0u);
}

TEST(GteWindows, replay_leaves_results_but_no_side_effects) {
    PresentationReset reset;
    // The read discards leftover depth statistics, so the zeros expected after the window mean
    // that nothing was recorded inside it.
    gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
    gte_set_display_aspect(16, 9);
    gte_ws_set_suppress(1);
    gte_dome_probe(1, 100);
    gte_nclip_stats_reset();

    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    EXPECT_EQ(projected_sx(0x500, 100, 899), 75);  // the squash still applies
    // Results still follow the settings: this depth is past the far limit and keeps its x. Outside
    // a replay it would also count in the depth statistics and trip the probe, which is set to
    // 100.
    EXPECT_EQ(projected_sx(0x500, 100, 1000), 100);
    EXPECT_EQ(gte_nclip_exact_sign(-5, 0x80001000), -1);
    gte_replay_side_effects_end();

    // Started at 9 so that the zeros must come from the call rather than from the initial values.
    uint32_t n = 9, far = 9;
    gte_ws_get_sz_stats(nullptr, nullptr, &n, &far);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(far, 0u);
    uint32_t site;
    EXPECT_EQ(gte_dome_probe_dump(&site, nullptr, nullptr, 1), 0);
    GteNclipStatRecord rec;
    EXPECT_EQ(gte_nclip_site_stats(&rec, 1), 0);
    gte_dome_probe(0, 4000);
}

TEST(GteWindows, speculative_window_still_answers_but_counts_nothing) {
    gte_nclip_stats_reset();
    // Two begins need two ends. Only when the outermost window closes does counting resume, which
    // is why the checks come after both ends and one extra.
    gte_precision_speculative_begin();
    gte_precision_speculative_begin();
    EXPECT_EQ(gte_nclip_exact_sign(3, 0x80002000), 1);
    gte_precision_timeline_invalidate();  // deferred to the outermost end
    gte_precision_speculative_end();
    gte_precision_speculative_end();
    gte_precision_speculative_end();  // unbalanced end does nothing
    GteNclipStatRecord rec;
    EXPECT_EQ(gte_nclip_site_stats(&rec, 1), 0);
    // The same query now leaves one record, so the window has closed and the unbalanced end did
    // not disturb the nesting count.
    EXPECT_EQ(gte_nclip_exact_sign(3, 0x80002000), 1);
    EXPECT_EQ(gte_nclip_site_stats(&rec, 1), 1);
    gte_nclip_stats_reset();
}

}  // namespace
