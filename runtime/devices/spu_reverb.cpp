// SPU reverb (half-rate, work area at the top of sound RAM) and the four
// capture buffers at the start of sound RAM. Called once per rendered sample
// by the voice engine (spu_voice.cpp) while the SPU is enabled: the general
// mix calls reverb_sample, the fast mix reverb_sample_fast with a plan made
// once per batch (the registers cannot change inside a batch).
//
// Design notes: every work-area address is reduced modulo the area size and
// masked to an even address below 0x80000, so any register value stays inside
// sound RAM; writes happen only with control bit 7, checks and reads always.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "runtime/devices/spu_internal.h"

namespace spu_internal {
namespace {

// Register labels as offsets from 0x1F801C00 (in 16-bit registers).
enum : uint32_t {
    OUTL = 0x184 / 2,
    OUTR = 0x186 / 2,
    BASE = 0x1A2 / 2,
    DAP1 = 0x1C0 / 2,
    DAP2,
    IIR,
    C1,
    C2,
    C3,
    C4,
    WALL,
    AP1,
    AP2,
    SAME_L,
    SAME_R,
    COMB1_L,
    COMB1_R,
    COMB2_L,
    COMB2_R,
    SAME_SRC_L,
    SAME_SRC_R,
    DIFF_L,
    DIFF_R,
    COMB3_L,
    COMB3_R,
    COMB4_L,
    COMB4_R,
    DIFF_SRC_L,
    DIFF_SRC_R,
    APF1_L,
    APF1_R,
    APF2_L,
    APF2_R,
    INL,
    INR,
};

inline int32_t r(uint32_t label) {
    return int16_t(st.regs[label]);
}

uint32_t work_addr(uint32_t label, int32_t offset) {
    int64_t base = int64_t(st.regs[BASE]) * 8;
    int64_t size = 0x80000 - base;
    int64_t rel = (int64_t(st.rev_cur) - base + int64_t(r(label)) * 8 + offset) % size;
    if (rel < 0) rel += size;
    return uint32_t(base + rel) & 0x7FFFE;
}

int32_t rd(uint32_t label, int32_t offset = 0) {
    uint32_t a = work_addr(label, offset);
    irq_check(a, 2);
    return int16_t(st.ram[a] | st.ram[a + 1] << 8);
}

void wr(uint32_t label, int64_t value) {
    uint32_t a = work_addr(label, 0);
    irq_check(a, 2);
    if (!(st.regs[0x1AA / 2] & 0x80)) return;
    int16_t v = clamp16(value);
    st.ram[a] = uint8_t(v);
    st.ram[a + 1] = uint8_t(uint16_t(v) >> 8);
}

inline int32_t vol(int64_t x, int32_t volume) {
    return int32_t((x * volume) >> 15);
}

// One reflection write: [dst] <- [dst - 1] + ((in + [src] * WALL - [dst - 1]) * IIR).
void reflect(uint32_t dst, uint32_t src, int32_t in) {
    int32_t prev = rd(dst, -2);
    int32_t diff = in + vol(rd(src), r(WALL)) - prev;
    wr(dst, int64_t(prev) + ((int64_t(diff) * r(IIR)) >> 15));
}

int32_t all_pass(uint32_t label, uint32_t dap, uint32_t ap, int32_t x) {
    int32_t d = -r(dap) * 8;
    x = x - vol(rd(label, d), r(ap));
    wr(label, x);
    return rd(label, d) + vol(clamp16(x), r(ap));
}

void run(int32_t a, int32_t b) {
    int32_t lin = vol(a, r(INL)), rin = vol(b, r(INR));
    reflect(SAME_L, SAME_SRC_L, lin);
    reflect(SAME_R, SAME_SRC_R, rin);
    reflect(DIFF_L, DIFF_SRC_R, lin);
    reflect(DIFF_R, DIFF_SRC_L, rin);
    int32_t l =
        vol(rd(COMB1_L), r(C1)) + vol(rd(COMB2_L), r(C2)) + vol(rd(COMB3_L), r(C3)) + vol(rd(COMB4_L), r(C4));
    int32_t rr =
        vol(rd(COMB1_R), r(C1)) + vol(rd(COMB2_R), r(C2)) + vol(rd(COMB3_R), r(C3)) + vol(rd(COMB4_R), r(C4));
    l = all_pass(APF1_L, DAP1, AP1, l);
    rr = all_pass(APF1_R, DAP1, AP1, rr);
    l = all_pass(APF2_L, DAP2, AP2, l);
    rr = all_pass(APF2_R, DAP2, AP2, rr);
    st.rev_out_l = vol(clamp16(l), r(OUTL));
    st.rev_out_r = vol(clamp16(rr), r(OUTR));
    uint32_t base = uint32_t(st.regs[BASE]) * 8;
    uint32_t next = (st.rev_cur + 2) & 0x7FFFE;
    st.rev_cur = next > base ? next : base;
}

// The reverb runs at half rate: one sample holds its input, the next runs
// step(l, r) on the mean of both and answers with the mean of two outputs.
template <typename Step>
inline void half_rate(int32_t in_l, int32_t in_r, int32_t& out_l, int32_t& out_r, Step step) {
    if (st.rev_phase == 0) {
        st.rev_in_hold_l = in_l;
        st.rev_in_hold_r = in_r;
        out_l = st.rev_out_l;
        out_r = st.rev_out_r;
        st.rev_phase = 1;
        return;
    }
    int32_t prev_l = st.rev_out_l, prev_r = st.rev_out_r;
    step(clamp16((int64_t(in_l) + st.rev_in_hold_l) >> 1), clamp16((int64_t(in_r) + st.rev_in_hold_r) >> 1));
    out_l = int32_t((int64_t(prev_l) + st.rev_out_l) >> 1);  // prev may come from a snapshot
    out_r = int32_t((int64_t(prev_r) + st.rev_out_r) >> 1);
    st.rev_phase = 0;
}

}  // namespace

void reverb_sample(int32_t in_l, int32_t in_r, int32_t& out_l, int32_t& out_r) {
    half_rate(in_l, in_r, out_l, out_r, [](int32_t l, int32_t r) { run(l, r); });
}

void reverb_plan(ReverbPlan& p, uint16_t ctrl) {
    p.base = uint32_t(st.regs[BASE]) * 8;
    p.size = 0x80000 - p.base;
    // Register and byte offset of each access, in the order run() makes them;
    // the odd offsets 1 and 3 stand for minus the all-pass 1 and 2 delays.
    constexpr int32_t D1 = 1, D2 = 3;
    static constexpr struct {
        uint32_t label;
        int32_t offset;
    } kAccess[32] = {
        {SAME_L, -2}, {SAME_SRC_L, 0}, {SAME_L, 0},  {SAME_R, -2}, {SAME_SRC_R, 0}, {SAME_R, 0},
        {DIFF_L, -2}, {DIFF_SRC_R, 0}, {DIFF_L, 0},  {DIFF_R, -2}, {DIFF_SRC_L, 0}, {DIFF_R, 0},
        {COMB1_L, 0}, {COMB2_L, 0},    {COMB3_L, 0}, {COMB4_L, 0}, {COMB1_R, 0},    {COMB2_R, 0},
        {COMB3_R, 0}, {COMB4_R, 0},    {APF1_L, D1}, {APF1_L, 0},  {APF1_L, D1},    {APF1_R, D1},
        {APF1_R, 0},  {APF1_R, D1},    {APF2_L, D2}, {APF2_L, 0},  {APF2_L, D2},    {APF2_R, D2},
        {APF2_R, 0},  {APF2_R, D2},
    };
    for (uint32_t k = 0; k < 32; k++) {
        int64_t o = kAccess[k].offset;
        if (o == D1) o = -int64_t(r(DAP1)) * 8;
        if (o == D2) o = -int64_t(r(DAP2)) * 8;
        int64_t rel = (int64_t(r(kAccess[k].label)) * 8 + o) % int64_t(p.size);
        if (rel < 0) rel += p.size;
        p.off[k] = uint32_t(rel);
    }
    p.in_l = r(INL);
    p.in_r = r(INR);
    p.wall = r(WALL);
    p.iir = r(IIR);
    p.c[0] = r(C1);
    p.c[1] = r(C2);
    p.c[2] = r(C3);
    p.c[3] = r(C4);
    p.ap1 = r(AP1);
    p.ap2 = r(AP2);
    p.out_l = r(OUTL);
    p.out_r = r(OUTR);
    p.writes = ctrl & 0x80;
    p.irq_on = ctrl & 0x40;
    p.irq_unit = reg_at(0x1F801DA4);
    // With both output volumes 0 a run answers 0 whatever it reads; without
    // writes and without an interrupt to reach, its reads cannot show.
    p.idle = !p.writes && p.out_l == 0 && p.out_r == 0 && !(p.irq_on && !st.irq_flag);
}

namespace {

// One run of the reverb through a plan at work-area offset r0: the reads,
// writes and interrupt checks of run(), in its order. Probe is false when no
// access of the run can reach the interrupt unit, so the checks are left out.
template <bool Probe>
void run_planned_at(const ReverbPlan& p, const uint32_t* where, int32_t a, int32_t b) {
    auto rd = [&](uint32_t k) __attribute__((always_inline)) {
        uint32_t at = where[k];
        if constexpr (Probe) irq_probe2(at, p.irq_on, p.irq_unit);
        uint16_t x;
        memcpy(&x, st.ram + at, 2);  // at is even and below 0x80000: little-endian host
        return int32_t(int16_t(x));
    };
    auto wr = [&](uint32_t k, int64_t value) __attribute__((always_inline)) {
        uint32_t at = where[k];
        if constexpr (Probe) irq_probe2(at, p.irq_on, p.irq_unit);
        if (!p.writes) return;
        const uint16_t v = uint16_t(clamp16(value));
        memcpy(st.ram + at, &v, 2);
    };
    auto reflect = [&](uint32_t k, int32_t in) __attribute__((always_inline)) {
        int32_t prev = rd(k);
        int32_t diff = in + vol(rd(k + 1), p.wall) - prev;
        wr(k + 2, int64_t(prev) + ((int64_t(diff) * p.iir) >> 15));
    };
    auto all_pass = [&](uint32_t k, int32_t ap, int32_t x) __attribute__((always_inline)) {
        x = x - vol(rd(k), ap);
        wr(k + 1, x);
        return rd(k + 2) + vol(clamp16(x), ap);
    };
    int32_t lin = vol(a, p.in_l), rin = vol(b, p.in_r);
    reflect(0, lin);
    reflect(3, rin);
    reflect(6, lin);
    reflect(9, rin);
    int32_t l = 0, rr = 0;
    for (uint32_t c = 0; c < 4; c++) l += vol(rd(12 + c), p.c[c]);
    for (uint32_t c = 0; c < 4; c++) rr += vol(rd(16 + c), p.c[c]);
    l = all_pass(20, p.ap1, l);
    rr = all_pass(23, p.ap1, rr);
    l = all_pass(26, p.ap2, l);
    rr = all_pass(29, p.ap2, rr);
    st.rev_out_l = vol(clamp16(l), p.out_l);
    st.rev_out_r = vol(clamp16(rr), p.out_r);
}

void run_planned(const ReverbPlan& p, int32_t a, int32_t b) {
    // rev_cur stays inside the area (writing the base sets it there and each
    // run keeps it so); a snapshot may still hold any value.
    uint32_t r0;
    if (__builtin_expect(st.rev_cur >= p.base && st.rev_cur - p.base < p.size, 1)) {
        r0 = st.rev_cur - p.base;
    } else {
        int64_t rel0 = (int64_t(st.rev_cur) - int64_t(p.base)) % int64_t(p.size);
        if (rel0 < 0) rel0 += p.size;
        r0 = uint32_t(rel0);
    }
    // The 32 addresses depend on the position only, not on what the run
    // reads or writes: worked out together, four at a time (every offset
    // and r0 lie below the area size, itself below 2^20). An even address
    // and the byte after it lie in one 8-byte unit, the one compared with
    // the interrupt unit.
    alignas(16) uint32_t where[32];
    bool reach = false;
    {
        const __m128i rv = _mm_set1_epi32(int32_t(r0)), sizev = _mm_set1_epi32(int32_t(p.size));
        const __m128i last = _mm_set1_epi32(int32_t(p.size) - 1), basev = _mm_set1_epi32(int32_t(p.base));
        const __m128i mask = _mm_set1_epi32(0x7FFFE), unit = _mm_set1_epi32(int32_t(p.irq_unit));
        __m128i hit = _mm_setzero_si128();
        for (uint32_t k = 0; k < 32; k += 4) {
            __m128i rel = _mm_add_epi32(rv, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p.off + k)));
            rel = _mm_sub_epi32(rel, _mm_and_si128(_mm_cmpgt_epi32(rel, last), sizev));
            const __m128i at = _mm_and_si128(_mm_add_epi32(basev, rel), mask);
            _mm_store_si128(reinterpret_cast<__m128i*>(where + k), at);
            hit = _mm_or_si128(hit, _mm_cmpeq_epi32(_mm_srli_epi32(at, 3), unit));
        }
        reach = p.irq_on && !st.irq_flag && _mm_movemask_epi8(hit) != 0;
    }
    if (__builtin_expect(reach, 0))
        run_planned_at<true>(p, where, a, b);
    else
        run_planned_at<false>(p, where, a, b);
    uint32_t next = (st.rev_cur + 2) & 0x7FFFE;
    st.rev_cur = next > p.base ? next : p.base;
}

}  // namespace

namespace {

// A run of an idle plan: the output 0 and the next position.
inline void run_idle(const ReverbPlan& p) {
    st.rev_out_l = 0;
    st.rev_out_r = 0;
    uint32_t next = (st.rev_cur + 2) & 0x7FFFE;
    st.rev_cur = next > p.base ? next : p.base;
}

}  // namespace

void reverb_sample_fast(const ReverbPlan& p, int32_t in_l, int32_t in_r, int32_t& out_l, int32_t& out_r) {
    if (p.idle) {
        half_rate(in_l, in_r, out_l, out_r, [&p](int32_t, int32_t) { run_idle(p); });
        return;
    }
    half_rate(in_l, in_r, out_l, out_r, [&p](int32_t l, int32_t r) { run_planned(p, l, r); });
}

void reverb_batch_fast(const ReverbPlan& p, uint32_t n, const int32_t (*in)[2], int32_t (*out)[2]) {
    if (!p.idle) {
        for (uint32_t i = 0; i < n; i++) reverb_sample_fast(p, in[i][0], in[i][1], out[i][0], out[i][1]);
        return;
    }
    // half_rate with run_idle, its state held in locals.
    uint8_t phase = st.rev_phase;
    int32_t hold_l = st.rev_in_hold_l, hold_r = st.rev_in_hold_r, last_l = st.rev_out_l, last_r = st.rev_out_r;
    uint32_t cur = st.rev_cur;
    for (uint32_t i = 0; i < n; i++) {
        if (phase == 0) {
            hold_l = in[i][0];
            hold_r = in[i][1];
            out[i][0] = last_l;
            out[i][1] = last_r;
            phase = 1;
            continue;
        }
        out[i][0] = int32_t(int64_t(last_l) >> 1);
        out[i][1] = int32_t(int64_t(last_r) >> 1);
        last_l = last_r = 0;
        const uint32_t next = (cur + 2) & 0x7FFFE;
        cur = next > p.base ? next : p.base;
        phase = 0;
    }
    st.rev_phase = phase;
    st.rev_in_hold_l = hold_l;
    st.rev_in_hold_r = hold_r;
    st.rev_out_l = last_l;
    st.rev_out_r = last_r;
    st.rev_cur = cur;
}

void capture_write(int16_t cd_l, int16_t cd_r, int16_t v1, int16_t v3) {
    const int16_t values[4] = {cd_l, cd_r, v1, v3};
    for (uint32_t k = 0; k < 4; k++) {
        uint32_t a = (st.capture_pos + k * 0x400) & kRamMask;
        irq_check(a, 2);
        st.ram[a] = uint8_t(values[k]);
        st.ram[(a + 1) & kRamMask] = uint8_t(uint16_t(values[k]) >> 8);
    }
    st.capture_pos = (st.capture_pos + 2) & 0x3FF;
}

}  // namespace spu_internal
