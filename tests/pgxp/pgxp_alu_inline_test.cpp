// The interpreter's inline ALU hook against the full rules it short-cuts:
// from the same register shadows and scalars, every kind of operand the
// short cuts look at (stale, cleared, integral in one or both halves, on
// addresses and small values, precise, rounded, with depth, with a scalar),
// the hook and the rule must leave every register's shadow and scalar bit
// for bit the same.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "pgxp/pgxp_test_util.h"

namespace {

using namespace pgxpt;

struct Regs {
    PGXPValue v[34];
    PGXPScalar s[34];
};
Regs save() {
    Regs r;
    std::memcpy(r.v, pgxp_hot::gpr, sizeof r.v);
    std::memcpy(r.s, pgxp_hot::gpr_s, sizeof r.s);
    return r;
}
void load(const Regs& r) {
    std::memcpy(pgxp_hot::gpr, r.v, sizeof r.v);
    std::memcpy(pgxp_hot::gpr_s, r.s, sizeof r.s);
}

uint32_t value_of(std::mt19937& rng) {
    switch (rng() % 5) {
        case 0:
            return 0x80010000u + (rng() & 0x1FFFCu);  // an address
        case 1:
            return 0x8001FFF0u + (rng() & 0x1Cu);  // an address near a carry
        case 2:
            return rng() & 0x7FFFu;  // small
        case 3:
            return 0xFFFF0000u | (rng() & 0xFFFFu);  // small negative
        default:
            return rng();
    }
}

// Register reg's shadow and scalar in one of the states the hook tells apart.
void shape(std::mt19937& rng, uint32_t reg, uint32_t v) {
    PGXPValue& p = pgxp_hot::gpr[reg];
    PGXPScalar& s = pgxp_hot::gpr_s[reg];
    const uint32_t gen = pgxp_hot::gen;
    std::memset(&p, 0, sizeof p);
    std::memset(&s, 0, sizeof s);
    p.word = v;
    p.gen = gen;
    p.x = static_cast<int32_t>(v << 16);
    p.y = static_cast<int32_t>(v & 0xFFFF0000u);
    p.flags = PGXP_X_VALID | PGXP_Y_VALID;
    switch (rng() % 12) {
        case 0:
            p.gen = gen - 1;  // stale
            break;
        case 1:
            p.x = p.y = 0;
            p.flags = 0;  // cleared
            break;
        case 2:
            break;  // exact
        case 3:
            p.x += 0x4000;  // precise
            break;
        case 4:
            p.flags |= PGXP_X_ROUNDED;
            break;
        case 5:
            p.flags |= PGXP_Z_VALID;
            p.z = 300;
            break;
        case 6:
            p.flags = PGXP_Y_VALID;
            break;
        case 10:
            p.flags = PGXP_X_VALID;
            break;
        case 11:
            p.flags = PGXP_X_VALID;
            p.y = 0x12340000;  // the invalid half holds anything
            break;
        case 7:
            p.word = v ^ 0x10000u;  // another word
            break;
        case 8:
            s = PGXPScalar{static_cast<int32_t>(v) + 0.25, static_cast<int32_t>(v), gen};
            break;
        default:
            s = PGXPScalar{1.5, static_cast<int32_t>(v + 1), gen};  // a scalar for another value
            break;
    }
}

class PgxpAluInline : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        pgxp_set_enabled(1);
        if (!pgxp_active()) GTEST_SKIP() << "precision geometry could not be enabled";
        pgxp_set_cpu_mode(GetParam());
    }
    void TearDown() override {
        pgxp_set_cpu_mode(0);
        pgxp_set_enabled(0);
    }
};

// One instruction of each kind the hook short-cuts, with its operands as
// the interpreter passes them.
struct Case {
    int kind;
    uint32_t w, a, b, result, dest;
};
Case make_case(std::mt19937& rng, const uint32_t* vals) {
    static const uint32_t regs[] = {0, T0, T1, T2};
    const uint32_t rs = regs[rng() % 4], rt = regs[rng() % 4], dest = regs[1 + rng() % 3];
    const uint32_t a = vals[rs], b = vals[rt];
    const uint32_t imm = rng() % 4 == 0 ? 0u : (rng() % 2 ? rng() & 0xFFFFu : 4u);
    const uint32_t simm = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(imm)));
    switch (rng() % 6) {
        case 5: {  // MFHI, MFLO (from HI or LO), MTHI, MTLO (into them)
            const uint32_t funct = 0x10 + rng() % 4;
            if (funct & 1) return {PGXP_ALU_RULES, R(funct, rs, 0, 0), a, 0, a, funct == 0x11 ? 32u : 33u};
            const uint32_t v = vals[funct == 0x10 ? 32 : 33];
            return {PGXP_ALU_RULES, R(funct, 0, 0, dest), v, 0, v, dest};
        }
        case 0:  // ADDIU
            return {PGXP_ALU_ADD_IMM, I(0x09, rs, dest, imm), a, simm, a + simm, dest};
        case 1: {  // ADD, ADDU, SUB, SUBU
            const uint32_t funct = 0x20 + rng() % 4;
            return {PGXP_ALU_SUM, R(funct, rs, rt, dest), a, b, funct >= 0x22 ? a - b : a + b, dest};
        }
        case 2: {  // ANDI, ORI, XORI
            const uint32_t op = 0x0C + rng() % 3;
            const uint32_t r = op == 0x0C ? a & imm : op == 0x0D ? a | imm : a ^ imm;
            return {PGXP_ALU_BIT_IMM, I(op, rs, dest, imm), a, imm, r, dest};
        }
        case 3: {  // AND, OR, XOR, NOR
            const uint32_t funct = 0x24 + rng() % 4;
            const uint32_t r = funct == 0x24   ? a & b
                               : funct == 0x25 ? a | b
                               : funct == 0x26 ? a ^ b
                                               : ~(a | b);
            return {funct == 0x25 ? PGXP_ALU_OR : PGXP_ALU_BIT_REG, R(funct, rs, rt, dest), a, b, r, dest};
        }
        default: {  // SLL, SRL, SRA and the variable forms, 16 included
            static const uint32_t functs[] = {0x00, 0x02, 0x03, 0x04, 0x06, 0x07};
            const uint32_t funct = functs[rng() % 6], sa = rng() % 3 == 0 ? 16u : rng() % 32;
            const uint32_t amount = funct >= 0x04 ? (a & 31u) : sa;
            const bool left = funct == 0x00 || funct == 0x04, arith = funct == 0x03 || funct == 0x07;
            const uint32_t r = left    ? b << amount
                               : arith ? static_cast<uint32_t>(static_cast<int32_t>(b) >> amount)
                                       : b >> amount;
            // as the interpreter passes them: the shifted value, then the amount's source
            return {PGXP_ALU_SHIFT, R(funct, rs, rt, dest, sa), b, funct >= 0x04 ? a : sa, r, dest};
        }
    }
}

// Each kind through its own instance of the inline hook, as the generated code calls it.
template <int Kind>
void hook_of(const Case& c) {
    psx_pgxp_alu_kind<Kind>(c.w, c.dest, c.result, c.a, c.b);
}
const struct {
    int kind;
    void (*run)(const Case&);
} kHooks[] = {
    {PGXP_ALU_ADD_IMM, hook_of<PGXP_ALU_ADD_IMM>}, {PGXP_ALU_SUM, hook_of<PGXP_ALU_SUM>},
    {PGXP_ALU_BIT_IMM, hook_of<PGXP_ALU_BIT_IMM>}, {PGXP_ALU_OR, hook_of<PGXP_ALU_OR>},
    {PGXP_ALU_BIT_REG, hook_of<PGXP_ALU_BIT_REG>}, {PGXP_ALU_RULES, hook_of<PGXP_ALU_RULES>},
};
void run_hook(const Case& c) {
    for (const auto& h : kHooks)
        if (h.kind == c.kind) return h.run(c);
    hook_of<PGXP_ALU_SHIFT>(c);
}
void run_rule(const Case& c) {
    if (c.kind == PGXP_ALU_ADD_IMM) return pgxp_hot::rules_add_imm(c.w, c.result, c.a, c.b, c.dest);
    if (c.kind == PGXP_ALU_SUM) return pgxp_hot::rules_sum(c.w, c.result, c.a, c.b, c.dest);
    pgxp_hot::alu_rules(c.w, c.result, c.a, c.b, c.dest);
}

TEST_P(PgxpAluInline, short_cuts_match_the_rules) {
    std::mt19937 rng(0x5EED0u + static_cast<uint32_t>(GetParam()));
    int integral_operands = 0;
    for (int trial = 0; trial < 40000; ++trial) {
        uint32_t vals[34] = {};
        for (uint32_t r : {T0, T1, T2, 32u, 33u}) {
            vals[r] = value_of(rng);
            shape(rng, r, vals[r]);
        }
        const Case c = make_case(rng, vals);
        const uint32_t rs = (c.w >> 21) & 31, rt = (c.w >> 16) & 31;
        integral_operands +=
            (rs && pgxp_hot::integral(rs, vals[rs])) + (rt && pgxp_hot::integral(rt, vals[rt]));
        const Regs before = save();
        run_hook(c);
        const Regs by_hook = save();
        load(before);
        run_rule(c);
        const Regs by_rule = save();
        ASSERT_EQ(std::memcmp(by_hook.v, by_rule.v, sizeof by_hook.v), 0)
            << "shadows differ, trial " << trial << " word " << std::hex << c.w;
        ASSERT_EQ(std::memcmp(by_hook.s, by_rule.s, sizeof by_hook.s), 0)
            << "scalars differ, trial " << trial << " word " << std::hex << c.w;
        load(before);
    }
    EXPECT_GT(integral_operands, 1000) << "the integral short cuts were reached";
}

INSTANTIATE_TEST_SUITE_P(CpuMode, PgxpAluInline, ::testing::Values(0, 1));

}  // namespace
