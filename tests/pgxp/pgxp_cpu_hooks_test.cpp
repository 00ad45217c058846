// The interpreter's hooks carrying precise vertices through loads, stores,
// ALU instructions, multiply/divide and COP2 transfers, with and without
// CPU mode, called as the interpreter calls them.
#include <gtest/gtest.h>

#include "pgxp_test_util.h"
#include "runtime/gpu/pgxp.h"

using namespace pgxpt;

namespace {

class PgxpCpu : public PgxpTest {};

constexpr uint32_t A = 0x80020000u;
const uint32_t W0 = xy(100, 50);

TEST_F(PgxpCpu, loads) {
    struct Case {
        const char* what;
        uint32_t op, offset, value;
        int flags;
        int32_t x, y;
        int16_t z;
    };
    const int XYZ = PGXP_X_VALID | PGXP_Y_VALID | PGXP_Z_VALID;
    const Case cases[] = {
        {"lw", 0x23, 0, W0, XYZ, fx(100.25), fx(50.5), 300},
        {"lwl at 3", 0x22, 3, W0, XYZ, fx(100.25), fx(50.5), 300},
        {"lwr at 0", 0x26, 0, W0, XYZ, fx(100.25), fx(50.5), 300},
        {"lwl at 1", 0x22, 1, W0, 0, 0, 0, 0},
        {"lwr at 2", 0x26, 2, W0, 0, 0, 0, 0},
        {"lb", 0x20, 0, 100, 0, 0, 0, 0},
        // LH of the high half: its precise value, an exact sign extension.
        {"lh high", 0x21, 2, 50, PGXP_X_VALID | PGXP_Y_VALID, fx(50.5), 0, 0},
        {"lhu low", 0x25, 0, 100, PGXP_X_VALID | PGXP_Y_VALID, fx(100.25), 0, 0},
        {"lh changed half", 0x21, 0, 0xFFFFFF00u, PGXP_Y_VALID, 0, -65536, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pgxp_invalidate_all();
        vertex_at(A, W0, fx(100.25), fx(50.5), 300);
        psx_pgxp_load(nullptr, I(c.op, 0, T0, 0), A + c.offset, c.value);
        const Shadow r = gpr(T0);
        EXPECT_EQ(r.current, 1);
        EXPECT_EQ(r.word, c.value);
        EXPECT_EQ(r.flags, c.flags);
        if (c.flags & PGXP_X_VALID) {
            EXPECT_EQ(r.x, c.x);
        }
        if (c.flags & PGXP_Y_VALID) {
            EXPECT_EQ(r.y, c.y);
        }
        EXPECT_EQ(r.z, c.z);
    }
    // Loads into register 0 leave it alone.
    psx_pgxp_load(nullptr, I(0x23, 0, 0, 0), A, W0);
    EXPECT_EQ(gpr(0).current, 0);
}

TEST_F(PgxpCpu, stores) {
    vertex_in(T0, W0, fx(100.25), fx(50.5), 300);
    // SW copies the register's shadow; from register 0 the slot is cleared.
    psx_pgxp_store(nullptr, I(0x2B, 0, T0, 0), A, W0);
    Shadow s = mem(A);
    EXPECT_EQ(s.x, fx(100.25));
    EXPECT_EQ(s.z, 300);
    psx_pgxp_store(nullptr, I(0x2B, 0, 0, 0), A, 0);
    s = mem(A);
    EXPECT_EQ(s.current, 1);
    EXPECT_EQ(s.flags, 0);
    EXPECT_EQ(s.word, 0u);
    // SB into the low half drops x and depth, keeps y.
    psx_pgxp_store(nullptr, I(0x2B, 0, T0, 0), A, W0);
    psx_pgxp_store(nullptr, I(0x28, 0, T0, 0), A + 1, 0x77);
    s = mem(A);
    EXPECT_EQ(s.word, (W0 & 0xFFFF00FFu) | 0x7700u);
    EXPECT_EQ(s.flags, PGXP_Y_VALID);
    EXPECT_EQ(s.y, fx(50.5));
    // SB into the high half keeps x.
    psx_pgxp_store(nullptr, I(0x2B, 0, T0, 0), A, W0);
    psx_pgxp_store(nullptr, I(0x28, 0, T0, 0), A + 3, 0x01);
    EXPECT_EQ(mem(A).flags, PGXP_X_VALID);
    // SH into a stale slot: only the stored half, precise from the register.
    pgxp_invalidate_all();
    vertex_in(T0, W0, fx(100.25), fx(50.5), 300);
    psx_pgxp_store(nullptr, I(0x29, 0, T0, 2), A + 2, 100);
    s = mem(A);
    EXPECT_EQ(s.current, 1);
    EXPECT_EQ(s.word, 100u << 16);
    EXPECT_EQ(s.flags, PGXP_Y_VALID);
    EXPECT_EQ(s.y, fx(100.25));
    EXPECT_EQ(s.z, 0);
    // SWL and SWR: the whole word at the right offset, else stale.
    psx_pgxp_store(nullptr, I(0x2A, 0, T0, 0), A + 3, W0);
    EXPECT_EQ(mem(A).x, fx(100.25));
    psx_pgxp_store(nullptr, I(0x2A, 0, T0, 0), A + 1, W0);
    EXPECT_EQ(mem(A).current, 0);
    psx_pgxp_store(nullptr, I(0x2E, 0, T0, 0), A, W0);
    EXPECT_EQ(mem(A).current, 1);
    psx_pgxp_store(nullptr, I(0x2E, 0, T0, 0), A + 2, W0);
    EXPECT_EQ(mem(A).current, 0);
    // The store trace records SW, SH and SWC2.
    void* ring = nullptr;
    uint32_t cap = 0;
    const uint64_t seq = pgxp_store_ring(&ring, &cap);
    psx_pgxp_store(nullptr, I(0x2B, 0, T0, 0), A, W0);
    ASSERT_EQ(pgxp_store_ring(&ring, &cap), seq + 1);
    const PGXPStoreTrace& t = static_cast<const PGXPStoreTrace*>(ring)[seq & (cap - 1)];
    EXPECT_EQ(t.sequence, seq);
    EXPECT_EQ(t.address, A);
    EXPECT_EQ(t.value, W0);
    EXPECT_EQ(t.opcode, 43);
    EXPECT_EQ(t.source_reg, T0);
    EXPECT_EQ(t.source_current, 1);
    EXPECT_EQ(t.x, fx(100.25));
}

TEST_F(PgxpCpu, alu_without_cpu_mode) {
    vertex_in(T0, W0, fx(100.25), fx(50.5), 300);
    // ADDU rd, rs, zero copies; ADDIU rt, zero, 5 clears.
    psx_pgxp_alu(nullptr, R(0x21, T0, 0, T1), W0, W0, 0);
    EXPECT_EQ(gpr(T1).x, fx(100.25));
    EXPECT_EQ(gpr(T1).z, 300);
    psx_pgxp_alu(nullptr, I(0x09, 0, T1, 5), 5, 0, 5);
    EXPECT_EQ(gpr(T1).flags, 0);
    EXPECT_EQ(gpr(T1).word, 5u);
    // ORI of 0x8000: low 11 bits unchanged, x moves by -32768 units.
    psx_pgxp_alu(nullptr, I(0x0D, T0, T1, 0x8000), W0 | 0x8000u, W0, 0x8000);
    Shadow s = gpr(T1);
    EXPECT_EQ(s.flags & PGXP_X_VALID, PGXP_X_VALID);
    EXPECT_EQ(s.x, static_cast<int32_t>(static_cast<uint32_t>(fx(100.25)) + 0x80000000u));
    EXPECT_EQ(s.y, fx(50.5));
    EXPECT_EQ(s.z, 300) << "both halves from one source with depth";
    // ORI into a zero low half: the immediate is exact.
    psx_pgxp_alu(nullptr, I(0x0F, 0, T2, 0x0032), 0x00320000u, 0, 0);
    psx_pgxp_alu(nullptr, I(0x0D, T2, T2, 0x0007), 0x00320007u, 0x00320000u, 7);
    EXPECT_EQ(gpr(T2).x, 7 * 65536);
    EXPECT_EQ(gpr(T2).y, 0x32 * 65536);
    // ANDI masking flag bits above bit 10 keeps the precise half.
    psx_pgxp_alu(nullptr, I(0x0C, T1, T2, 0x07FF), 100, W0 | 0x8000u, 0x07FF);
    EXPECT_EQ(gpr(T2).x, fx(100.25));
    EXPECT_EQ(gpr(T2).y, 0) << "the zeroed high half is exact";
    // AND of two registers, OR with one zero source.
    psx_pgxp_alu(nullptr, R(0x25, 0, T0, T3), W0, 0, W0);
    EXPECT_EQ(gpr(T3).x, fx(100.25));
    // SLT, shifts and ADDU of two registers clear without CPU mode.
    psx_pgxp_alu(nullptr, R(0x2A, T0, T1, T3), 1, W0, 5);
    EXPECT_EQ(gpr(T3).flags, 0);
    psx_pgxp_alu(nullptr, R(0x00, 0, T0, T3, 16), W0 << 16, W0, 16);
    EXPECT_EQ(gpr(T3).flags, 0);
    psx_pgxp_alu(nullptr, R(0x21, T0, T0, T3), W0 + W0, W0, W0);
    EXPECT_EQ(gpr(T3).flags, 0);
    // LUI: both halves exact.
    psx_pgxp_alu(nullptr, I(0x0F, 0, T3, 0x1234), 0x12340000u, 0, 0);
    s = gpr(T3);
    EXPECT_EQ(s.flags, PGXP_X_VALID | PGXP_Y_VALID);
    EXPECT_EQ(s.y, 0x1234 * 65536);
    // MFHI without CPU mode clears; a destination of register 0 is skipped.
    psx_pgxp_alu(nullptr, R(0x10, 0, 0, T3), 9, 9, 0);
    EXPECT_EQ(gpr(T3).flags, 0);
    psx_pgxp_alu(nullptr, R(0x21, T0, 0, 0), W0, W0, 0);
    EXPECT_EQ(gpr(0).current, 0);
}

TEST_F(PgxpCpu, alu_in_cpu_mode) {
    pgxp_set_cpu_mode(1);
    vertex_in(T0, W0, fx(100.25), fx(50.5), 300);
    // Offset rule: ADDIU +3 moves x, keeps y and depth.
    psx_pgxp_alu(nullptr, I(0x09, T0, T1, 3), W0 + 3, W0, 3);
    Shadow s = gpr(T1);
    EXPECT_EQ(s.x, fx(103.25));
    EXPECT_EQ(s.y, fx(50.5));
    EXPECT_EQ(s.z, 300);
    // A borrow out of the low half clears.
    psx_pgxp_alu(nullptr, I(0x0F, 0, T2, 0x0005), 0x00050000u, 0, 0);
    psx_pgxp_alu(nullptr, I(0x09, T2, T3, 0xFFFF), 0x0004FFFFu, 0x00050000u, 0xFFFFFFFFu);
    EXPECT_EQ(gpr(T3).flags, 0);
    // Sum rule: two precise vertices.
    vertex_in(T2, xy(3, 4), fx(3.5), fx(4.75), 0);
    psx_pgxp_alu(nullptr, R(0x21, T0, T2, T3), W0 + xy(3, 4), W0, xy(3, 4));
    s = gpr(T3);
    EXPECT_EQ(s.x, fx(103.75));
    EXPECT_EQ(s.y, fx(55.25));
    EXPECT_EQ(s.z, 300);
    // Difference rule.
    psx_pgxp_alu(nullptr, R(0x23, T0, T2, T3), W0 - xy(3, 4), W0, xy(3, 4));
    EXPECT_EQ(gpr(T3).x, fx(96.75));
    EXPECT_EQ(gpr(T3).y, fx(45.75));
    // SLL by 16 moves the usable x into y; SRA by 16 moves y into x.
    vertex_in(T2, 3, fx(3.5), 0, 0);
    psx_pgxp_alu(nullptr, R(0x00, 0, T2, T3, 16), 3u << 16, 3, 16);
    s = gpr(T3);
    EXPECT_EQ(s.y, fx(3.5));
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.flags, PGXP_X_VALID | PGXP_Y_VALID);
    psx_pgxp_alu(nullptr, R(0x03, 0, T0, T3, 16), 50, W0, 16);
    EXPECT_EQ(gpr(T3).x, fx(50.5));
    EXPECT_EQ(gpr(T3).y, 0);
    // MTLO copies the shadow, MFLO takes it back.
    psx_pgxp_alu(nullptr, R(0x13, T0, 0, 0), W0, W0, 0);
    psx_pgxp_alu(nullptr, R(0x12, 0, 0, T3), W0, W0, 0);
    EXPECT_EQ(gpr(T3).x, fx(100.25));
}

// Every ALU rule with its destination one of its sources gives what it
// gives into another register: the sources are read before the result is
// written. Naming one register twice is one source (AND of a register with
// itself keeps no depth, as two sources with depth would not).
TEST_F(PgxpCpu, alu_into_a_source_register_matches_another_destination) {
    const uint32_t W2 = xy(3, 4);
    struct Case {
        const char* what;
        uint32_t w;  // with rd (or rt) = T3; the in-place run renames it to T0
        uint32_t result, a, b;
    };
    const Case cases[] = {
        {"addiu", I(0x09, T0, T3, 3), W0 + 3, W0, 3},
        {"addiu 0", I(0x09, T0, T3, 0), W0, W0, 0},
        {"ori", I(0x0D, T0, T3, 0x8000), W0 | 0x8000u, W0, 0x8000},
        {"andi", I(0x0C, T0, T3, 0x07FF), W0 & 0x07FFu, W0, 0x07FF},
        {"addu", R(0x21, T0, T2, T3), W0 + W2, W0, W2},
        {"subu", R(0x23, T0, T2, T3), W0 - W2, W0, W2},
        {"addu of itself", R(0x21, T0, T0, T3), W0 + W0, W0, W0},
        {"and of itself", R(0x24, T0, T0, T3), W0, W0, W0},
        {"or with zero", R(0x25, T0, 0, T3), W0, W0, 0},
        {"xor", R(0x26, T0, T2, T3), W0 ^ W2, W0, W2},
        {"sll 16", R(0x00, 0, T0, T3, 16), W0 << 16, W0, 16},
        {"sra 16", R(0x03, 0, T0, T3, 16), uint32_t(int32_t(W0) >> 16), W0, 16},
        {"srl 1", R(0x02, 0, T0, T3, 1), W0 >> 1, W0, 1},
        {"slt", R(0x2A, T0, T2, T3), 0, W0, W2},
    };
    for (int cpu : {0, 1})
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.what << (cpu ? ", CPU mode" : ""));
            pgxp_set_cpu_mode(cpu);
            Shadow out[2];
            double scalar[2] = {0, 0};
            int has[2] = {0, 0};
            for (int in_place = 0; in_place < 2; ++in_place) {
                pgxp_invalidate_all();
                vertex_in(T0, W0, fx(100.25), fx(50.5), 300);
                vertex_in(T2, W2, fx(3.5), fx(4.75), 0);
                const bool special = (c.w >> 26) == 0;
                const uint32_t field = special ? 11u : 16u;
                const uint32_t w = in_place ? (c.w & ~(31u << field)) | (T0 << field) : c.w;
                const uint32_t dest = in_place ? T0 : T3;
                psx_pgxp_alu(nullptr, w, c.result, c.a, c.b);
                out[in_place] = gpr(dest);
                has[in_place] = pgxp_test_scalar(1, dest, &scalar[in_place], nullptr);
            }
            EXPECT_EQ(out[1].current, out[0].current);
            EXPECT_EQ(out[1].word, out[0].word);
            EXPECT_EQ(out[1].flags, out[0].flags);
            EXPECT_EQ(out[1].x, out[0].x);
            EXPECT_EQ(out[1].y, out[0].y);
            EXPECT_EQ(out[1].z, out[0].z);
            EXPECT_EQ(has[1], has[0]);
            EXPECT_EQ(scalar[1], scalar[0]);
        }
}

TEST_F(PgxpCpu, scalars_through_add_shift_multiply_and_divide) {
    pgxp_set_cpu_mode(1);
    vertex_in(T0, 10, fx(10.5), 0, 0);  // the number 10.5 behind the integer 10
    double v = 0;
    // ADDIU: 10.5 + 2.
    psx_pgxp_alu(nullptr, I(0x09, T0, T1, 2), 12, 10, 2);
    ASSERT_EQ(pgxp_test_scalar(1, T1, &v, nullptr), 1);
    EXPECT_DOUBLE_EQ(v, 12.5);
    // SLL by 2: x4.
    psx_pgxp_alu(nullptr, R(0x00, 0, T1, T2, 2), 48, 12, 2);
    ASSERT_EQ(pgxp_test_scalar(1, T2, &v, nullptr), 1);
    EXPECT_DOUBLE_EQ(v, 50.0);
    // MULT 12 * 3: LO = 37.5; HI gets none.
    psx_pgxp_muldiv(nullptr, R(0x18, T1, T3, 0), 0, 36, 12, 3);
    ASSERT_EQ(pgxp_test_scalar(1, 33, &v, nullptr), 1);
    EXPECT_DOUBLE_EQ(v, 37.5);
    EXPECT_EQ(pgxp_test_scalar(1, 32, nullptr, nullptr), 0);
    EXPECT_EQ(gpr(33).word, 36u);
    // A product beyond 32 bits leaves none; DIV by zero leaves none.
    psx_pgxp_muldiv(nullptr, R(0x18, T1, T3, 0), 0x2, 0x40000000u, 12, 0x40000000u);
    EXPECT_EQ(pgxp_test_scalar(1, 33, nullptr, nullptr), 0);
    psx_pgxp_muldiv(nullptr, R(0x1A, T1, T3, 0), 12, 0xFFFFFFFFu, 12, 0);
    EXPECT_EQ(pgxp_test_scalar(1, 33, nullptr, nullptr), 0);
    // DIV 12.5 / 5 is not truncated.
    psx_pgxp_muldiv(nullptr, R(0x1A, T1, T3, 0), 2, 2, 12, 5);
    ASSERT_EQ(pgxp_test_scalar(1, 33, &v, nullptr), 1);
    EXPECT_DOUBLE_EQ(v, 2.5);
    // MFLO hands the scalar on; SW stores it as a precise half.
    psx_pgxp_alu(nullptr, R(0x12, 0, 0, T2), 2, 2, 0);
    ASSERT_EQ(pgxp_test_scalar(1, T2, &v, nullptr), 1);
    psx_pgxp_store(nullptr, I(0x2B, 0, T2, 0), A, 2);
    const Shadow s = mem(A);
    EXPECT_EQ(s.x, fx(2.5));
    EXPECT_EQ(s.flags, PGXP_X_VALID | PGXP_Y_VALID);
    // Without CPU mode the loads still drop the scalar.
    pgxp_set_cpu_mode(0);
    psx_pgxp_load(nullptr, I(0x23, 0, T2, 0), A, 2);
    EXPECT_EQ(pgxp_test_scalar(1, T2, nullptr, nullptr), 0);
}

TEST_F(PgxpCpu, cop2_transfers) {
    vertex_in(T0, W0, fx(100.25), fx(50.5), 300);
    // MTC2 to SXYP: the GTE's write pushes, then the hook fills SXY2 and SXYP.
    pgxp_gte_reg_written(15, static_cast<int>(W0));
    psx_pgxp_cop2(nullptr, MTC2(T0, 15), W0, 0);
    EXPECT_EQ(gte(15).x, fx(100.25));
    EXPECT_EQ(gte(14).x, gte(15).x);
    EXPECT_EQ(gte(14).word, W0);
    // MTC2 to SXY2 mirrors into SXYP.
    vertex_in(T1, xy(1, 2), fx(1.5), fx(2.5), 0);
    pgxp_gte_reg_written(14, static_cast<int>(xy(1, 2)));
    psx_pgxp_cop2(nullptr, MTC2(T1, 14), xy(1, 2), 0);
    EXPECT_EQ(gte(15).x, fx(1.5));
    // LWC2 from a slot; SWC2 back to another.
    vertex_at(A, W0, fx(100.25), fx(50.5), 300);
    psx_pgxp_cop2(nullptr, I(0x32, 0, 9, 0), W0, A);
    EXPECT_EQ(gte(9).x, fx(100.25));
    psx_pgxp_cop2(nullptr, I(0x3A, 0, 9, 0), W0, A + 8);
    EXPECT_EQ(mem(A + 8).x, fx(100.25));
    // CFC2 and CTC2 without CPU mode clear.
    psx_pgxp_cop2(nullptr, CTC2(T0, 3), W0, 0);
    psx_pgxp_cop2(nullptr, CFC2(T2, 3), W0, 0);
    EXPECT_EQ(gpr(T2).flags, 0);
    pgxp_set_cpu_mode(1);
    psx_pgxp_cop2(nullptr, CTC2(T0, 3), W0, 0);
    psx_pgxp_cop2(nullptr, CFC2(T2, 3), W0, 0);
    EXPECT_EQ(gpr(T2).x, fx(100.25));
    // A GTE command word is not a transfer.
    const Shadow before = gpr(T2);
    psx_pgxp_cop2(nullptr, (0x12u << 26) | (1u << 25) | 0x30, 0, 0);
    EXPECT_EQ(gpr(T2).x, before.x);
}

TEST_F(PgxpCpu, hooks_do_nothing_while_inactive) {
    vertex_in(T0, W0, fx(100.25), fx(50.5), 300);
    pgxp_suppress_begin();
    EXPECT_EQ(psx_pgxp_interp_hooks_live(), 0);
    psx_pgxp_alu(nullptr, R(0x21, T0, 0, T1), W0, W0, 0);
    psx_pgxp_store(nullptr, I(0x2B, 0, T0, 0), A + 12, W0);
    pgxp_suppress_end();
    EXPECT_EQ(psx_pgxp_interp_hooks_live(), 1);
    EXPECT_EQ(gpr(T1).current, 0);
    EXPECT_EQ(mem(A + 12).current, 0);
    const PGXPHooks* h = pgxp_hooks_table();
    EXPECT_EQ(h->load, &psx_pgxp_load);
    EXPECT_EQ(h->store, &psx_pgxp_store);
    EXPECT_EQ(h->alu, &psx_pgxp_alu);
    EXPECT_EQ(h->muldiv, &psx_pgxp_muldiv);
    EXPECT_EQ(h->cop2, &psx_pgxp_cop2);
}

}  // namespace
