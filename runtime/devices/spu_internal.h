// SPU state shared between the SPU's own files (spu.cpp registers and rings,
// spu_voice.cpp rendering, spu_reverb.cpp, spu_snapshot.cpp, spu_private.cpp).
// Nothing outside runtime/devices/spu*.cpp (and the SPU tests and benchmark)
// includes this header.
//
// Design notes:
// - Every register write and every observation catches up first, so the
//   renderer may read the control register and the masks once per batch.
// - Sound RAM addresses are masked to 0x7FFFF before use; ring indices stay
//   below their ring sizes; voice position stays in 0..28.
#pragma once
#include <cstdint>

#include "runtime/devices/spu.h"

namespace spu_internal {

constexpr uint32_t kRamMask = 0x7FFFF;
constexpr uint32_t kVoices = 24;
constexpr uint32_t kAllVoices = 48;
constexpr uint32_t kBatch = 2048;
constexpr uint32_t kBanks = 32;
constexpr uint32_t kCyclesPerSample = 768;

// Envelope phases of the ADSR.
enum EnvPhase : uint8_t {
    kAttack = 0,   // rising towards 0x7FFF
    kDecay = 1,    // falling towards the sustain level
    kSustain = 2,  // held until key off
    kRelease = 3,  // falling to 0, then the voice stops
};

struct SpuVoice {
    uint32_t active;        // non-zero while the voice sounds
    uint32_t cur_addr;      // byte address of the next block (0..0x7FFFF)
    uint32_t repeat_addr;   // byte address after a loop-end block
    uint32_t bank;          // 0 sound RAM, 1..31 sample bank
    uint32_t next_bank;     // bank the next key-on takes
    int16_t decoded[28];    // current block
    int16_t tail[3];        // samples 25..27 of the previous block
    int32_t position;       // sample index 0..27; 28 forces a fetch
    int32_t pitch_counter;  // 1/4096 sample
    int16_t hist1, hist2;   // ADPCM filter state
    uint8_t flags;          // bit 0 loop end, 1 repeat, 2 loop start
    int16_t env_level;      // ADSR level 0..0x7FFF
    int32_t env_counter;    // ADSR rate counter
    uint8_t env_phase;      // EnvPhase
};

struct SweepEnv {
    int16_t level;    // current volume
    int32_t counter;  // rate counter
};

struct SampleBank {
    uint8_t* data;  // owned copy, null when unregistered
    uint32_t len;   // bytes, multiple of 16
};

struct State {
    uint16_t regs[256];
    uint8_t ram[SPU_RAM_BYTES];
    uint32_t transfer_addr;
    uint8_t irq_flag;
    uint32_t kon_latch, koff_latch;
    uint32_t endx_latch;
    uint32_t key_on_count;

    uint64_t clock;           // guest cycle of the first sample not rendered
    int32_t clock_valid;      // 0 until anchored
    uint32_t clock_carry;     // phase restored by a snapshot load (0..767)
    int32_t catching_up;      // 1 while spu_catch_up runs
    spu_output_gate_fn gate;  // may be null

    SpuVoice voices[kAllVoices];
    SweepEnv sweep_voice_env[kAllVoices][2];
    SweepEnv sweep_main_env[2];
    uint16_t noise_lfsr;
    int32_t noise_timer;

    uint32_t rev_cur;
    uint8_t rev_phase;
    int32_t rev_in_hold_l, rev_in_hold_r;
    int32_t rev_out_l, rev_out_r;
    uint32_t capture_pos;

    SampleBank banks[kBanks];
    uint16_t private_regs[kVoices][8];
    uint8_t private_modes[kVoices];
    uint32_t private_enabled;

    uint64_t render_frames, nonzero_frames;
    int32_t last_peak, peak;

    int16_t out[SPU_OUT_FRAMES][2];
    uint32_t out_head, out_count;
    uint64_t out_drops;

    int16_t cd_ring[SPU_CD_RING_FRAMES][2];
    uint32_t cd_read_pos, cd_write_pos, cd_frame_count;
    uint64_t cd_push_frames, cd_overflow_frames, cd_underflow_frames;
};

extern State st;  // the one SPU

inline uint16_t reg_at(uint32_t address) {
    return st.regs[(address - 0x1F801C00u) >> 1 & 0xFF];
}
inline int16_t clamp16(int64_t v) {
    return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}
// Registers of voice v (0..47): guest voices from the register block, private
// voices from their private copy. Index 0..7 in register order.
inline uint16_t voice_reg(uint32_t v, uint32_t i) {
    return v < kVoices ? st.regs[v * 8 + i] : st.private_regs[v - kVoices][i];
}

// spu.cpp
void irq_check(uint32_t addr, uint32_t len);
// irq_check of a 2-byte access for the renderer, with the batch's interrupt
// enable (control bit 6) and interrupt unit (address / 8): the call happens
// only when it can raise the interrupt.
inline void irq_probe2(uint32_t addr, bool irq_on, uint32_t unit) {
    if (!irq_on || st.irq_flag) return;
    const uint32_t a = addr & kRamMask;
    if ((a >> 3) == unit || (((a + 1) >> 3) & 0xFFFF) == unit) irq_check(addr, 2);
}
void event_record(uint8_t kind, uint32_t voice, uint32_t value);
void output_append(const int16_t (*frames)[2], uint32_t n);
void reset_events();
void free_banks();

// One envelope rate worked out once per batch: the step and increment that
// envelope_step derives from it, for levels up to 0x5FFF and above (they
// differ only for an exponential increase). env_apply is envelope_step.
struct EnvRule {
    int32_t step, inc;        // level <= 0x5FFF, or any level when !exp_inc
    int32_t step_hi, inc_hi;  // level > 0x5FFF with exp_inc
    uint8_t exp_inc;          // exponential increase
    uint8_t exp_dec;          // exponential decrease: step scales with the level
};
EnvRule env_rule(uint32_t rate, bool decrease, bool exponential, uint32_t top_rate);
inline void env_apply(const EnvRule& r, int16_t& level, int32_t& counter) {
    const bool hi = r.exp_inc && level > 0x5FFF;
    int32_t step = hi ? r.step_hi : r.step;
    const int32_t inc = hi ? r.inc_hi : r.inc;
    if (r.exp_dec) step = (int32_t(level) * step) >> 15;
    counter = int32_t(uint32_t(counter) + uint32_t(inc));
    if (counter & 0x8000) {
        counter = 0;
        int32_t l = int32_t(level) + step;
        level = int16_t(l < 0 ? 0 : l > 0x7FFF ? 0x7FFF : l);
    }
}

// spu_voice.cpp
void render(uint32_t n, bool to_output);
// Tests and the benchmark set this to render every batch through the general
// mix (the one the audio shadow's tap uses) instead of the fast mix; both
// give the same bits.
extern bool force_general_mix;
// Batches the fast mix rendered voice by voice (for tests).
extern uint64_t voice_major_batches;
void key_on(uint32_t v);
void key_off(uint32_t v);
void write_volume(SweepEnv& env, uint16_t value);
void envelope_step(int16_t& level, int32_t& counter, uint32_t rate, bool decrease, bool exponential,
                   uint32_t top_rate);
void sweep_step(SweepEnv& env, uint16_t reg);
void adsr_step(SpuVoice& v, uint16_t lo, uint16_t hi);
int32_t voice_volume(const SweepEnv& env, uint16_t reg);
extern const int16_t spu_gauss_table[512];
void decode_block(SpuVoice& v, const uint8_t* block);
int32_t interpolate(const SpuVoice& v);

// spu_reverb.cpp
void reverb_sample(int32_t in_l, int32_t in_r, int32_t& out_l, int32_t& out_r);
void capture_write(int16_t cd_l, int16_t cd_r, int16_t v1, int16_t v3);

// The reverb registers of one batch with every work-area offset already
// reduced modulo the area size, for reverb_sample_fast (same bits as
// reverb_sample).
struct ReverbPlan {
    uint32_t base, size;  // work area start and length in bytes
    uint32_t off[32];     // per access in run order, 0..size-1
    int32_t in_l, in_r, wall, iir, c[4], ap1, ap2, out_l, out_r;
    bool writes;  // control bit 7
    bool irq_on;  // control bit 6
    uint32_t irq_unit;
    bool idle;  // no write, both output volumes 0, no interrupt to reach: no read can show
};
void reverb_plan(ReverbPlan& p, uint16_t ctrl);
void reverb_sample_fast(const ReverbPlan& p, int32_t in_l, int32_t in_r, int32_t& out_l, int32_t& out_r);
// reverb_sample_fast for samples 0..n-1 of in and out.
void reverb_batch_fast(const ReverbPlan& p, uint32_t n, const int32_t (*in)[2], int32_t (*out)[2]);

}  // namespace spu_internal
