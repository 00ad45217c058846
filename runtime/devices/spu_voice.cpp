// SPU voice engine: key on and off, ADPCM block fetch and decoding, Gaussian
// interpolation, noise, ADSR and sweep envelopes, and the per-sample mix of
// 24 guest plus 24 private voices with CD audio, capture, reverb and main
// volume. spu_catch_up (spu.cpp) calls render(); registers call key_on/off.
//
// Design notes: a batch renders through one of two mixes that give the same
// bits. mix_general decodes every register where it is used and feeds the
// audio shadow's tap; mix_fast (every batch without the tap) works the
// registers out once per batch, keeps each voice's block and previous tail
// in one window and steps a voice's volume envelopes just before the voice.
// Both keep the per-sample order of fetches, events, interrupt checks,
// capture and reverb accesses, so sound RAM, events and the interrupt match.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "runtime/devices/spu_internal.h"
#include "runtime/devices/spu_shadow.h"
#include "state/audio_trace.h"

namespace spu_internal {

const int16_t spu_gauss_table[512] = {
    // clang-format off
    -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1,
    0, 0, 0, 0, 0, 0, 0, 1,
    1, 1, 1, 2, 2, 2, 3, 3,
    3, 4, 4, 5, 5, 6, 7, 7,
    8, 9, 9, 10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 21, 22, 24,
    25, 27, 28, 30, 32, 33, 35, 37,
    39, 41, 44, 46, 48, 51, 53, 56,
    58, 61, 64, 67, 70, 73, 77, 80,
    84, 87, 91, 95, 99, 103, 107, 111,
    116, 120, 125, 130, 135, 140, 145, 150,
    156, 161, 167, 173, 179, 186, 192, 199,
    205, 212, 219, 227, 234, 242, 250, 257,
    266, 274, 283, 291, 300, 309, 319, 328,
    338, 348, 358, 369, 379, 390, 401, 412,
    424, 436, 448, 460, 473, 485, 498, 512,
    525, 539, 553, 567, 582, 597, 612, 627,
    643, 659, 675, 692, 708, 726, 743, 761,
    779, 797, 816, 835, 854, 874, 894, 914,
    935, 956, 977, 999, 1020, 1043, 1066, 1089,
    1112, 1136, 1160, 1184, 1209, 1234, 1260, 1286,
    1312, 1339, 1366, 1394, 1422, 1450, 1479, 1508,
    1537, 1567, 1598, 1628, 1660, 1691, 1723, 1756,
    1789, 1822, 1856, 1890, 1924, 1959, 1995, 2031,
    2067, 2104, 2141, 2179, 2217, 2256, 2295, 2334,
    2374, 2415, 2456, 2497, 2539, 2582, 2624, 2668,
    2712, 2756, 2801, 2846, 2892, 2938, 2985, 3032,
    3079, 3128, 3176, 3225, 3275, 3325, 3376, 3427,
    3479, 3531, 3584, 3637, 3691, 3745, 3799, 3855,
    3910, 3967, 4023, 4081, 4138, 4197, 4255, 4315,
    4374, 4435, 4495, 4557, 4619, 4681, 4744, 4807,
    4871, 4935, 5000, 5065, 5131, 5197, 5264, 5332,
    5399, 5468, 5536, 5606, 5676, 5746, 5817, 5888,
    5959, 6032, 6104, 6177, 6251, 6325, 6400, 6475,
    6550, 6626, 6702, 6779, 6856, 6934, 7012, 7091,
    7170, 7249, 7329, 7409, 7490, 7571, 7653, 7735,
    7817, 7900, 7983, 8066, 8150, 8234, 8319, 8404,
    8489, 8575, 8661, 8748, 8834, 8922, 9009, 9097,
    9185, 9273, 9362, 9451, 9541, 9630, 9720, 9811,
    9901, 9992, 10083, 10174, 10266, 10358, 10450, 10542,
    10635, 10727, 10820, 10913, 11007, 11100, 11194, 11288,
    11382, 11476, 11571, 11665, 11760, 11855, 11950, 12045,
    12140, 12236, 12331, 12427, 12522, 12618, 12714, 12809,
    12905, 13001, 13097, 13193, 13289, 13385, 13481, 13577,
    13673, 13769, 13865, 13961, 14056, 14152, 14248, 14343,
    14439, 14534, 14630, 14725, 14820, 14915, 15010, 15104,
    15199, 15293, 15387, 15481, 15575, 15669, 15762, 15855,
    15948, 16041, 16133, 16226, 16317, 16409, 16500, 16592,
    16682, 16773, 16863, 16953, 17042, 17131, 17220, 17308,
    17396, 17484, 17571, 17658, 17744, 17830, 17916, 18001,
    18086, 18170, 18254, 18337, 18420, 18502, 18584, 18665,
    18746, 18826, 18905, 18985, 19063, 19141, 19219, 19295,
    19372, 19447, 19522, 19597, 19671, 19744, 19816, 19888,
    19959, 20030, 20100, 20169, 20238, 20306, 20373, 20439,
    20505, 20570, 20634, 20698, 20760, 20822, 20884, 20944,
    21004, 21063, 21121, 21178, 21235, 21290, 21345, 21399,
    21452, 21505, 21556, 21607, 21657, 21706, 21754, 21801,
    21848, 21893, 21938, 21982, 22025, 22066, 22107, 22148,
    22187, 22225, 22262, 22299, 22334, 22369, 22402, 22435,
    22467, 22498, 22527, 22556, 22584, 22611, 22637, 22662,
    22686, 22709, 22731, 22752, 22772, 22791, 22809, 22826,
    22842, 22857, 22872, 22885, 22897, 22908, 22918, 22927,
    22935, 22942, 22948, 22953, 22957, 22960, 22962, 22963,
    // clang-format on
};

namespace {

constexpr int32_t kF0[5] = {0, 60, 115, 98, 122};
constexpr int32_t kF1[5] = {0, 0, -52, -55, -60};
constexpr uint8_t kSilentEnd[16] = {0, 0x01};

int16_t s_block[kBatch][2];  // finished frames of the batch
int16_t s_mix[kBatch][2];    // voice mix (trace tap 3)

// The four Gaussian weights of each pitch fraction, in tap order (oldest
// sample first), so one interpolation reads 8 contiguous bytes.
struct GaussTaps {
    int16_t w[256][4];
    GaussTaps() : w{} {
        for (int i = 0; i < 256; i++) {
            w[i][0] = spu_gauss_table[255 - i];
            w[i][1] = spu_gauss_table[511 - i];
            w[i][2] = spu_gauss_table[256 + i];
            w[i][3] = spu_gauss_table[i];
        }
    }
};

}  // namespace

bool force_general_mix = false;
uint64_t voice_major_batches = 0;

void envelope_step(int16_t& level, int32_t& counter, uint32_t rate, bool decrease, bool exponential,
                   uint32_t top_rate) {
    uint32_t shift = rate >> 2;
    int32_t step = decrease ? int32_t(rate & 3) - 8 : 7 - int32_t(rate & 3);
    int32_t inc = 0x8000;
    if (shift < 11)
        step *= 1 << (11 - shift);
    else if (shift >= 12)
        inc = 0x8000 >> (shift - 11);
    if (exponential && !decrease && level > 0x5FFF) {
        if (shift <= 9) {
            step >>= 2;
        } else if (shift == 10) {
            step >>= 1;
            inc = 0x4000;
        } else if (shift == 11) {
            inc = 0x2000;
        } else {
            inc >>= 2;
        }
    }
    if (exponential && decrease) step = (int32_t(level) * step) >> 15;
    if (inc == 0 && rate != top_rate) inc = 1;
    counter = int32_t(uint32_t(counter) + uint32_t(inc));  // a loaded counter may sit anywhere
    if (counter & 0x8000) {
        counter = 0;
        int32_t l = int32_t(level) + step;
        level = int16_t(l < 0 ? 0 : l > 0x7FFF ? 0x7FFF : l);
    }
}

EnvRule env_rule(uint32_t rate, bool decrease, bool exponential, uint32_t top_rate) {
    EnvRule r{};
    uint32_t shift = rate >> 2;
    int32_t step = decrease ? int32_t(rate & 3) - 8 : 7 - int32_t(rate & 3);
    int32_t inc = 0x8000;
    if (shift < 11)
        step *= 1 << (11 - shift);
    else if (shift >= 12)
        inc = 0x8000 >> (shift - 11);
    int32_t step_hi = step, inc_hi = inc;
    if (exponential && !decrease) {
        if (shift <= 9) {
            step_hi >>= 2;
        } else if (shift == 10) {
            step_hi >>= 1;
            inc_hi = 0x4000;
        } else if (shift == 11) {
            inc_hi = 0x2000;
        } else {
            inc_hi >>= 2;
        }
    }
    if (inc == 0 && rate != top_rate) inc = 1;
    if (inc_hi == 0 && rate != top_rate) inc_hi = 1;
    r.step = step;
    r.inc = inc;
    r.step_hi = step_hi;
    r.inc_hi = inc_hi;
    r.exp_inc = exponential && !decrease;
    r.exp_dec = exponential && decrease;
    return r;
}

void sweep_step(SweepEnv& env, uint16_t reg) {
    bool exponential = reg & 0x4000, decrease = reg & 0x2000, inverted = reg & 0x1000;
    uint32_t rate = reg & 0x7F;
    if (!inverted) {
        envelope_step(env.level, env.counter, rate, decrease, exponential, 0x7F);
        return;
    }
    int32_t neg = -int32_t(env.level);
    int16_t l = int16_t(neg < 0 ? 0 : neg > 0x7FFF ? 0x7FFF : neg);
    envelope_step(l, env.counter, rate, decrease, exponential, 0x7F);
    env.level = int16_t(-l);
}

void write_volume(SweepEnv& env, uint16_t value) {
    if (!(value & 0x8000)) env.level = int16_t(uint16_t(value * 2));
    env.counter = 0;
}

int32_t voice_volume(const SweepEnv& env, uint16_t reg) {
    return (reg & 0x8000) ? env.level : int16_t(uint16_t(reg * 2));
}

void adsr_step(SpuVoice& v, uint16_t lo, uint16_t hi) {
    switch (v.env_phase) {
        case kAttack:
            if (v.env_level != 0x7FFF) {
                envelope_step(v.env_level, v.env_counter, (lo >> 8) & 0x7F, false, lo & 0x8000, 0x7F);
                break;
            }
            v.env_phase = kDecay;
            [[fallthrough]];
        case kDecay:
            envelope_step(v.env_level, v.env_counter, ((lo >> 4) & 0xF) * 4, true, true, 0x7F);
            if (v.env_level < int32_t(((lo & 0xF) + 1) * 0x800)) v.env_phase = kSustain;
            break;
        case kSustain:
            envelope_step(v.env_level, v.env_counter, (hi >> 6) & 0x7F, hi & 0x4000, hi & 0x8000, 0x7F);
            break;
        default:
            envelope_step(v.env_level, v.env_counter, (hi & 0x1F) * 4, true, hi & 0x20, 0x7C);
            if (v.env_level == 0) v.active = 0;
            break;
    }
}

void decode_block(SpuVoice& v, const uint8_t* block) {
    uint8_t header = block[0];
    uint32_t shift = header & 0xF;
    if (shift > 12) shift = 12;
    uint32_t filter = header >> 4;
    int32_t f0 = header > 0x4F ? 0 : kF0[filter];
    int32_t f1 = header > 0x4F ? 0 : kF1[filter];
    v.tail[0] = v.decoded[25];
    v.tail[1] = v.decoded[26];
    v.tail[2] = v.decoded[27];
    int32_t h1 = v.hist1, h2 = v.hist2;
    for (int i = 0; i < 28; i++) {
        uint8_t byte = block[2 + i / 2];
        int32_t n = int8_t(uint8_t((i & 1 ? byte >> 4 : byte & 0xF) << 4)) >> 4;
        int32_t s = ((n * 4096) >> shift) + ((h1 * f0 + h2 * f1 + 32) >> 6);
        s = clamp16(s);
        h2 = h1;
        h1 = s;
        v.decoded[i] = int16_t(s);
    }
    v.hist1 = int16_t(h1);
    v.hist2 = int16_t(h2);
}

static inline int32_t block_sample(const SpuVoice& v, int32_t k) {
    return k < 0 ? v.tail[3 + k] : v.decoded[k];
}

int32_t interpolate(const SpuVoice& v) {
    const int16_t* g = spu_gauss_table;
    uint32_t i = (uint32_t(v.pitch_counter) >> 4) & 0xFF;
    int32_t p = v.position;
    int32_t sum = g[255 - i] * block_sample(v, p - 3) + g[511 - i] * block_sample(v, p - 2) +
                  g[256 + i] * block_sample(v, p - 1) + g[i] * block_sample(v, p);
    return sum >> 15;
}

void key_on(uint32_t idx) {
    SpuVoice& v = st.voices[idx];
    uint32_t bank = v.next_bank;
    v = SpuVoice{};
    v.bank = bank;
    v.env_phase = kAttack;
    v.active = 1;
    v.position = 28;
    v.cur_addr = (uint32_t(st.regs[idx * 8 + 3]) * 8) & 0x7FFF0;
    v.repeat_addr = (uint32_t(st.regs[idx * 8 + 7]) * 8) & 0x7FFF0;
    st.endx_latch &= ~(1u << idx);
    st.key_on_count++;
    event_record(1, idx, v.cur_addr);
}

void key_off(uint32_t idx) {
    SpuVoice& v = st.voices[idx];
    if (!v.active) return;
    event_record(2, idx, v.cur_addr);
    v.env_phase = kRelease;
    v.env_counter = 0;
}

namespace {

// Moves voice idx to its next block (position > 27), decode(block) filling
// the voice's samples; irq_on is the batch's interrupt enable (control bit 6).
// record(kind, voice, value) takes the loop events.
template <typename Decode, typename Record>
inline void fetch_with(uint32_t idx, SpuVoice& v, bool irq_on, Decode decode, Record record) {
    if (v.flags & 1) {
        v.cur_addr = v.repeat_addr;
        if (!(v.flags & 2)) {
            record(3, idx, v.repeat_addr);
            v.env_phase = kRelease;
            v.env_counter = 0;
            v.env_level = 0;
        } else {
            record(4, idx, v.repeat_addr);
        }
    }
    uint32_t a = v.cur_addr & kRamMask;
    uint32_t next;
    if (a + 16 > 0x80000) {
        a = 0;
        next = 16;
    } else {
        next = (a + 16) & kRamMask;
    }
    const uint8_t* block = kSilentEnd;
    if (v.bank == 0) {
        // irq_check does nothing once the flag is up.
        if (irq_on && !st.irq_flag) irq_check(a, 16);
        block = &st.ram[a];
    } else if (v.bank < kBanks) {
        const SampleBank& b = st.banks[v.bank];
        if (b.data && a <= b.len - 16) block = b.data + a;
    }
    decode(block);
    const uint8_t flags = block[1];
    if (flags & 4) {
        v.repeat_addr = a;
        if (idx < kVoices) st.regs[idx * 8 + 7] = uint16_t(a >> 3);
    }
    v.flags = flags;
    v.position = 0;
    v.cur_addr = next;
    if (idx < kVoices && (flags & 1)) st.endx_latch |= 1u << idx;
}

// Fetches and decodes the next block of voice idx (position > 27).
void fetch(uint32_t idx, SpuVoice& v) {
    fetch_with(idx, v, true, [&](const uint8_t* block) { decode_block(v, block); }, event_record);
}

void fill_tap(ShadowTapVoice& t, const SpuVoice& v) {
    for (int k = 0; k < 4; k++) {
        int32_t idx = v.position - 1 + k;
        idx = idx < 0 ? 0 : idx > 27 ? 27 : idx;
        t.s[k] = v.decoded[idx];
    }
    t.frac = float(v.pitch_counter) / 4096.0f;
    t.envelope = uint16_t(v.env_level);
    t.valid = 1;
}

struct BatchSetup {
    uint16_t ctrl;
    int32_t cd_vol_l, cd_vol_r;
    uint32_t reverb_mask, noise_mask;
    int32_t noise_step, noise_period;
    uint32_t voices;  // 24 or 48
};

// Pieces of a sample shared by both mixes.

inline void noise_step(const BatchSetup& b) {
    st.noise_timer = int32_t(int64_t(st.noise_timer) - b.noise_step);
    if (st.noise_timer < 0) {
        uint16_t l = st.noise_lfsr;
        uint32_t parity = ((l >> 15) ^ (l >> 12) ^ (l >> 11) ^ (l >> 10)) & 1;
        st.noise_lfsr = uint16_t((l << 1) | (1 - parity));
        st.noise_timer = int32_t(int64_t(st.noise_timer) + b.noise_period);
        if (st.noise_timer < 0) st.noise_timer += b.noise_period;
    }
}

// Takes the next CD audio frame (0, 0 when the ring is empty) and adds it
// to the dry and reverb sums as the control register asks.
inline void cd_frame(const BatchSetup& b, int32_t& dry_l, int32_t& dry_r, int32_t& rin_l, int32_t& rin_r,
                     int16_t& cd_l, int16_t& cd_r) {
    cd_l = 0;
    cd_r = 0;
    if (st.cd_frame_count) {
        cd_l = st.cd_ring[st.cd_read_pos][0];
        cd_r = st.cd_ring[st.cd_read_pos][1];
        st.cd_read_pos = st.cd_read_pos + 1 == SPU_CD_RING_FRAMES ? 0 : st.cd_read_pos + 1;
        st.cd_frame_count--;
        if (b.ctrl & 1) {
            int32_t cl = (cd_l * b.cd_vol_l) >> 15, cr = (cd_r * b.cd_vol_r) >> 15;
            dry_l += cl;
            dry_r += cr;
            if (b.ctrl & 4) {
                rin_l += cl;
                rin_r += cr;
            }
        }
    } else if ((b.ctrl & 1) && st.cd_push_frames) {
        st.cd_underflow_frames++;
    }
}

// Main volume and output of frame i, with the nonzero count and the peak.
inline void output_frame(uint32_t i, int32_t dry_l, int32_t dry_r, int32_t rout_l, int32_t rout_r,
                         const int32_t mvol[2], int32_t& batch_peak) {
    int32_t out[2];
    out[0] = (int32_t(clamp16(int64_t(dry_l) + rout_l)) * mvol[0]) >> 15;
    out[1] = (int32_t(clamp16(int64_t(dry_r) + rout_r)) * mvol[1]) >> 15;
    for (int s = 0; s < 2; s++) {
        if (out[s] > 32767) out[s] = 32767;
        s_block[i][s] = int16_t(out[s]);
    }
    if (out[0] || out[1]) {
        st.nonzero_frames++;
        int32_t m0 = out[0] < 0 ? -out[0] : out[0], m1 = out[1] < 0 ? -out[1] : out[1];
        int32_t m = m0 > m1 ? m0 : m1;
        if (m > batch_peak) batch_peak = m;
    }
}

// The mix in its plain form, every register decoded where it is used; it
// also fills the audio shadow's tap. Returns the batch peak.
int32_t mix_general(uint32_t n, const BatchSetup& b, ShadowTapFrame* tap, bool stage) {
    const bool enabled = b.ctrl & 0x8000;
    int32_t batch_peak = 0;
    for (uint32_t i = 0; i < n; i++) {
        const uint16_t mreg[2] = {reg_at(0x1F801D80), reg_at(0x1F801D82)};
        int32_t mvol[2];
        for (int s = 0; s < 2; s++) mvol[s] = voice_volume(st.sweep_main_env[s], mreg[s]);
        if (!enabled) {
            s_block[i][0] = s_block[i][1] = 0;
            if (tap) {
                tap[i].main_l = int16_t(mvol[0] >> 1);
                tap[i].main_r = int16_t(mvol[1] >> 1);
                tap[i].enabled = 0;
                spu_shadow_tap_set_count(i + 1);
            }
            continue;
        }
        for (int s = 0; s < 2; s++)
            if (mreg[s] & 0x8000) sweep_step(st.sweep_main_env[s], mreg[s]);

        int32_t dry_l = 0, dry_r = 0, rin_l = 0, rin_r = 0;
        int16_t cap_v1 = 0, cap_v3 = 0;
        if (stage) {
            for (uint32_t v = 0; v < b.voices; v++)
                for (uint32_t s = 0; s < 2; s++) {
                    uint16_t r = voice_reg(v, s);
                    if (r & 0x8000) sweep_step(st.sweep_voice_env[v][s], r);
                }
            for (uint32_t v = 0; v < b.voices; v++) {
                SpuVoice& vc = st.voices[v];
                int32_t sample = 0;
                if (vc.active) {
                    if (vc.position > 27) fetch(v, vc);
                    bool noise = v < kVoices ? (b.noise_mask >> v & 1) : (st.private_modes[v - kVoices] & 1);
                    int32_t raw = noise ? int32_t(int16_t(st.noise_lfsr)) : interpolate(vc);
                    sample = clamp16((raw * int32_t(vc.env_level)) >> 15);
                    if (tap) fill_tap(tap[i].voice[v], vc);
                    adsr_step(vc, voice_reg(v, 4), voice_reg(v, 5));
                    vc.pitch_counter = int32_t(uint32_t(vc.pitch_counter) + (voice_reg(v, 2) & 0x3FFFu));
                    while (vc.pitch_counter >= 0x1000) {
                        vc.pitch_counter -= 0x1000;
                        if (++vc.position > 27) break;
                    }
                }
                if (v == 1) cap_v1 = int16_t(sample);
                if (v == 3) cap_v3 = int16_t(sample);
                int32_t vl = voice_volume(st.sweep_voice_env[v][0], voice_reg(v, 0));
                int32_t vr = voice_volume(st.sweep_voice_env[v][1], voice_reg(v, 1));
                if (tap) {
                    tap[i].voice[v].vol_l = int16_t(vl >> 1);
                    tap[i].voice[v].vol_r = int16_t(vr >> 1);
                }
                if (sample) {
                    int32_t cl = (sample * vl) >> 15, cr = (sample * vr) >> 15;
                    dry_l += cl;
                    dry_r += cr;
                    bool rev = v < kVoices ? (b.reverb_mask >> v & 1) : (st.private_modes[v - kVoices] & 2);
                    if (rev) {
                        rin_l += cl;
                        rin_r += cr;
                    }
                }
            }
        }
        s_mix[i][0] = clamp16(dry_l);
        s_mix[i][1] = clamp16(dry_r);

        int16_t cd_l, cd_r;
        cd_frame(b, dry_l, dry_r, rin_l, rin_r, cd_l, cd_r);

        capture_write(cd_l, cd_r, cap_v1, cap_v3);

        noise_step(b);

        int32_t rout_l, rout_r;
        reverb_sample(rin_l, rin_r, rout_l, rout_r);

        output_frame(i, dry_l, dry_r, rout_l, rout_r, mvol, batch_peak);
        if (tap) {
            tap[i].main_l = int16_t(mvol[0] >> 1);
            tap[i].main_r = int16_t(mvol[1] >> 1);
            tap[i].enabled = 1;
            spu_shadow_tap_set_count(i + 1);
        }
    }

    return batch_peak;
}

// Per-voice constants of one batch for the fast mix.
struct VoicePlan {
    EnvRule adsr[4];        // by envelope phase
    int32_t sustain_level;  // the decay ends below this level
    EnvRule sweep[2];       // left and right volume envelopes
    uint8_t sweep_on[2];    // volume register bit 15
    uint8_t inverted[2];    // volume register bit 12
    int32_t fixed_vol[2];   // volume register x 2, when not sweeping
    uint32_t pitch;         // pitch register & 0x3FFF
    uint8_t noise;          // plays the noise generator
    uint8_t reverb;         // feeds the reverb input
};

VoicePlan s_plan[kAllVoices];
int16_t s_win[kAllVoices][32];  // previous tail (0..2), then the current block (3..30)
const GaussTaps s_taps;

void plan_voice(VoicePlan& p, uint32_t v, const BatchSetup& b) {
    const uint16_t lo = voice_reg(v, 4), hi = voice_reg(v, 5);
    p.adsr[kAttack] = env_rule((lo >> 8) & 0x7F, false, lo & 0x8000, 0x7F);
    p.adsr[kDecay] = env_rule(((lo >> 4) & 0xF) * 4, true, true, 0x7F);
    p.adsr[kSustain] = env_rule((hi >> 6) & 0x7F, hi & 0x4000, hi & 0x8000, 0x7F);
    p.adsr[kRelease] = env_rule((hi & 0x1F) * 4, true, hi & 0x20, 0x7C);
    p.sustain_level = int32_t(((lo & 0xF) + 1) * 0x800);
    for (uint32_t s = 0; s < 2; s++) {
        const uint16_t r = voice_reg(v, s);
        p.sweep_on[s] = uint8_t(r >> 15);
        p.inverted[s] = uint8_t((r >> 12) & 1);
        p.sweep[s] = env_rule(r & 0x7F, r & 0x2000, r & 0x4000, 0x7F);
        p.fixed_vol[s] = int16_t(uint16_t(r * 2));
    }
    p.pitch = voice_reg(v, 2) & 0x3FFFu;
    p.noise = uint8_t(v < kVoices ? (b.noise_mask >> v & 1) : (st.private_modes[v - kVoices] & 1));
    p.reverb = uint8_t(v < kVoices ? (b.reverb_mask >> v & 1) : (st.private_modes[v - kVoices] >> 1 & 1));
}

// sweep_step with the rule of its register.
inline void sweep_fast(SweepEnv& env, const EnvRule& r, bool inverted) {
    if (!inverted) {
        env_apply(r, env.level, env.counter);
        return;
    }
    int32_t neg = -int32_t(env.level);
    int16_t l = int16_t(neg < 0 ? 0 : neg > 0x7FFF ? 0x7FFF : neg);
    env_apply(r, l, env.counter);
    env.level = int16_t(-l);
}

// adsr_step with the rules of the voice's ADSR registers.
inline void adsr_fast(int16_t& level, int32_t& counter, uint8_t& phase, uint32_t& active,
                      const VoicePlan& p) {
    switch (phase) {
        case kAttack:
            if (level != 0x7FFF) {
                env_apply(p.adsr[kAttack], level, counter);
                break;
            }
            phase = kDecay;
            [[fallthrough]];
        case kDecay:
            env_apply(p.adsr[kDecay], level, counter);
            if (level < p.sustain_level) phase = kSustain;
            break;
        case kSustain:
            env_apply(p.adsr[kSustain], level, counter);
            break;
        default:
            env_apply(p.adsr[kRelease], level, counter);
            if (level == 0) active = 0;
            break;
    }
}

// decode_block into a voice window: the old block's last three samples
// become the tail, the new block follows them.
void decode_into(SpuVoice& v, int16_t* win, const uint8_t* block) {
    const uint8_t header = block[0];
    uint32_t shift = header & 0xF;
    if (shift > 12) shift = 12;
    const uint32_t filter = header >> 4;
    const int32_t f0 = header > 0x4F ? 0 : kF0[filter];
    const int32_t f1 = header > 0x4F ? 0 : kF1[filter];
    win[0] = win[28];
    win[1] = win[29];
    win[2] = win[30];
    int32_t h1 = v.hist1, h2 = v.hist2;
    int16_t* out = win + 3;
    for (int j = 0; j < 14; j++) {
        const uint8_t byte = block[2 + j];
        const int32_t nib[2] = {int32_t(int8_t(uint8_t(byte << 4))) * 256,
                                int32_t(int8_t(uint8_t(byte & 0xF0))) * 256};
        for (int k = 0; k < 2; k++) {
            int32_t s = (nib[k] >> shift) + ((h1 * f0 + h2 * f1 + 32) >> 6);
            s = s < -32768 ? -32768 : s > 32767 ? 32767 : s;
            h2 = h1;
            h1 = s;
            out[2 * j + k] = int16_t(s);
        }
    }
    v.hist1 = int16_t(h1);
    v.hist2 = int16_t(h2);
}

// fetch() for the fast mix: decodes into the voice window.
void fetch_fast(uint32_t idx, SpuVoice& v, int16_t* win, bool irq_on) {
    fetch_with(idx, v, irq_on, [&](const uint8_t* block) { decode_into(v, win, block); }, event_record);
}

// Batch constants of the fast mix.
struct FastSetup {
    bool msweep[2], minv[2];  // main volume sweeps, inverted
    EnvRule mrule[2];         // main volume sweep rules
    int32_t mfixed[2];        // fixed main volumes
    bool irq_on;              // control bit 6
    uint32_t irq_unit;        // interrupt address / 8
    bool irq_capture;         // armed, with the unit inside the capture buffers
    ReverbPlan rp;
};

void fast_setup(FastSetup& f, const BatchSetup& b) {
    for (uint32_t s = 0; s < 2; s++) {
        const uint16_t r = reg_at(0x1F801D80 + 2 * s);
        f.msweep[s] = r & 0x8000;
        f.minv[s] = r & 0x1000;
        f.mrule[s] = env_rule(r & 0x7F, r & 0x2000, r & 0x4000, 0x7F);
        f.mfixed[s] = int16_t(uint16_t(r * 2));
    }
    f.irq_on = b.ctrl & 0x40;
    f.irq_unit = reg_at(0x1F801DA4);
    f.irq_capture = f.irq_on && f.irq_unit < 0x1000 / 8;
    reverb_plan(f.rp, b.ctrl);
}

// The main volumes of a sample (the levels before its sweep step).
inline void main_volume(const FastSetup& f, int32_t mvol[2]) {
    for (uint32_t s = 0; s < 2; s++) {
        mvol[s] = f.msweep[s] ? int32_t(st.sweep_main_env[s].level) : f.mfixed[s];
        if (f.msweep[s]) sweep_fast(st.sweep_main_env[s], f.mrule[s], f.minv[s]);
    }
}

// Steps 4 to 10 of sample i after its voices: voice-mix trace, CD audio,
// capture, noise, reverb, output and peak.
template <bool Noise = true>
inline void finish_sample(uint32_t i, const BatchSetup& b, const FastSetup& f, const int32_t mvol[2],
                          int32_t dry_l, int32_t dry_r, int32_t rin_l, int32_t rin_r, int16_t cap_v1,
                          int16_t cap_v3, int32_t& batch_peak) {
    s_mix[i][0] = clamp16(dry_l);
    s_mix[i][1] = clamp16(dry_r);

    int16_t cd_l, cd_r;
    cd_frame(b, dry_l, dry_r, rin_l, rin_r, cd_l, cd_r);

    // The four buffers fill bytes 0 to 0xFFF (interrupt units 0 to 0x1FF);
    // at an even capture_pos below 0x400 each sample lies whole inside its
    // buffer.
    const int16_t cap[4] = {cd_l, cd_r, cap_v1, cap_v3};
    const uint32_t pos = st.capture_pos & 0x3FE;
    if (__builtin_expect(!f.irq_capture && pos == st.capture_pos, 1)) {
        for (uint32_t k = 0; k < 4; k++) memcpy(st.ram + pos + k * 0x400, &cap[k], 2);  // little-endian host
    } else {  // the interrupt unit may be reached, or a snapshot left an odd position
        for (uint32_t k = 0; k < 4; k++) {
            const uint32_t a = (st.capture_pos + k * 0x400) & kRamMask;
            irq_probe2(a, f.irq_on, f.irq_unit);
            st.ram[a] = uint8_t(cap[k]);
            st.ram[(a + 1) & kRamMask] = uint8_t(uint16_t(cap[k]) >> 8);
        }
    }
    st.capture_pos = (st.capture_pos + 2) & 0x3FF;

    if constexpr (Noise) noise_step(b);

    int32_t rout_l, rout_r;
    reverb_sample_fast(f.rp, rin_l, rin_r, rout_l, rout_r);

    output_frame(i, dry_l, dry_r, rout_l, rout_r, mvol, batch_peak);
}

void load_windows(uint32_t nv) {
    for (uint32_t v = 0; v < nv; v++) {
        memcpy(&s_win[v][0], st.voices[v].tail, sizeof st.voices[v].tail);
        memcpy(&s_win[v][3], st.voices[v].decoded, sizeof st.voices[v].decoded);
    }
}

void store_windows(uint32_t nv) {
    for (uint32_t v = 0; v < nv; v++) {
        memcpy(st.voices[v].tail, &s_win[v][0], sizeof st.voices[v].tail);
        memcpy(st.voices[v].decoded, &s_win[v][3], sizeof st.voices[v].decoded);
    }
}

// The pitch step of a voice at a position of 0..27: whole samples leave the
// counter until the position passes 27 (the rest waits for the next block),
// as a loop of single steps would, without its hard-to-predict branch.
inline void pitch_step(int32_t& counter, int32_t& position, uint32_t pitch) {
    counter = int32_t(uint32_t(counter) + pitch);
    const int32_t whole = counter >= 0x1000 ? counter >> 12 : 0;
    const int32_t room = 28 - position;
    const int32_t take = whole < room ? whole : room;
    counter -= take << 12;
    position += take;
}

inline int32_t interpolate_window(const int16_t* win, int32_t position, int32_t pitch_counter) {
    const int16_t* w = s_taps.w[(uint32_t(pitch_counter) >> 4) & 0xFF];
    const int16_t* x = win + position;
    return (w[0] * x[0] + w[1] * x[1] + w[2] * x[2] + w[3] * x[3]) >> 15;
}

// Voice by voice: each live voice renders the whole batch with its state in
// registers, into sums that the samples then finish in order. It gives the
// per-sample order's bits whenever nothing a voice reads can change inside
// the batch: no block it may fetch lies in the capture buffers or in a
// reverb work area being written, and no fetch can reach an armed interrupt
// unit. The voices' loop events wait and go out in per-sample order.
int32_t s_dry[kBatch][2], s_rin[kBatch][2];
int16_t s_cap[kBatch][2];  // voices 1 and 3
int16_t s_noise[kBatch];   // the noise level the voices of each sample hear

struct HeldEvent {
    uint32_t key;  // sample * 64 + voice: one fetch per voice and sample at most
    uint8_t kind;
    uint32_t value;
};
// A fetch leaves 28 positions to play and a sample moves at most 4.
constexpr uint32_t kMaxFetches = kBatch / 7 + 2;
HeldEvent s_held[kAllVoices * kMaxFetches];
uint32_t s_held_n;

bool voices_apart(uint64_t live, uint32_t n, const FastSetup& f) {
    const uint32_t span = (n / 7 + 2) * 16;  // every block a voice may fetch lies within span of
                                             // its address or its repeat address
    const bool irq_live = f.irq_on && !st.irq_flag;
    const uint32_t unit_at = f.irq_unit * 8;
    for (uint64_t m = live; m; m &= m - 1) {
        const SpuVoice& vc = st.voices[__builtin_ctzll(m)];
        if (!vc.active || vc.bank != 0) continue;
        for (const uint32_t start : {vc.cur_addr, vc.repeat_addr}) {
            if ((start & 15) || start < 0x1000 || start > 0x80000 - span) return false;
            if (f.rp.writes && start + span > f.rp.base) return false;
            if (irq_live && unit_at < start + span && unit_at + 8 > start) return false;
        }
    }
    return true;
}

// The finish of a batch stage by stage instead of sample by sample, from
// the voice sums in s_dry, s_rin and s_cap with the noise already stepped:
// CD audio, capture, reverb (which also sends the held voice events out in
// order), then main volume and output. Same bits as the per-sample order
// when the reverb work area lies above the capture buffers (the capture
// writes only what the reverb never reads) and the capture cannot reach the
// interrupt unit; the interrupt can then come from the reverb only.
int16_t s_cd[kBatch][2];
int32_t s_rout[kBatch][2];

bool staged_finish_ok(const FastSetup& f) {
    return (f.rp.idle || f.rp.base >= 0x1000) && !f.irq_capture && !(st.capture_pos & 1);
}

// The noise steps of n samples, jumping from one shift to the next.
void noise_skip(const BatchSetup& b, uint32_t n) {
    while (n) {
        const int64_t t = st.noise_timer;
        if (t < 0) {  // a snapshot's value
            noise_step(b);
            n--;
            continue;
        }
        const int64_t until = t / b.noise_step + 1;  // steps that take the timer below 0
        if (until > int64_t(n)) {
            st.noise_timer = int32_t(t - int64_t(n) * b.noise_step);
            return;
        }
        st.noise_timer = int32_t(t - (until - 1) * b.noise_step);
        noise_step(b);
        n -= uint32_t(until);
    }
}

int16_t s_mvol[kBatch][2];  // main volumes of each sample

// Main volume and output of the batch from s_dry and s_rout, with the voice
// mix trace, the nonzero count and the peak; output_frame four frames at a
// time. Sums stay far inside 32 bits (48 voices and CD audio); a saturating
// pack is clamp16, and a product shifted by 15 lies in -32767..32768.
int32_t output_staged(uint32_t n, const FastSetup& f) {
    for (uint32_t i = 0; i < n; i++) {
        int32_t mvol[2];
        main_volume(f, mvol);
        s_mvol[i][0] = int16_t(mvol[0]);
        s_mvol[i][1] = int16_t(mvol[1]);
    }
    const __m128i zero = _mm_setzero_si128();
    __m128i peak = zero;
    uint32_t i = 0, nonzero = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i d0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_dry[i]));
        const __m128i d1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_dry[i + 2]));
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_rout[i]));
        const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_rout[i + 2]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s_mix[i]), _mm_packs_epi32(d0, d1));
        const __m128i c = _mm_packs_epi32(_mm_add_epi32(d0, r0), _mm_add_epi32(d1, r1));
        const __m128i mv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_mvol[i]));
        const __m128i lo = _mm_mullo_epi16(c, mv), hi = _mm_mulhi_epi16(c, mv);
        const __m128i p0 = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 15);
        const __m128i p1 = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 15);
        const __m128i out = _mm_packs_epi32(p0, p1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s_block[i]), out);
        nonzero += 4 - uint32_t(__builtin_popcount(_mm_movemask_epi8(_mm_cmpeq_epi32(out, zero)))) / 4;
        peak = _mm_max_epi16(peak, _mm_max_epi16(out, _mm_sub_epi16(zero, out)));
    }
    alignas(16) int16_t pk[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(pk), peak);
    int32_t batch_peak = 0;
    for (int16_t x : pk) batch_peak = x > batch_peak ? x : batch_peak;
    st.nonzero_frames += nonzero;
    for (; i < n; i++) {
        const int32_t mvol[2] = {s_mvol[i][0], s_mvol[i][1]};
        s_mix[i][0] = clamp16(s_dry[i][0]);
        s_mix[i][1] = clamp16(s_dry[i][1]);
        output_frame(i, s_dry[i][0], s_dry[i][1], s_rout[i][0], s_rout[i][1], mvol, batch_peak);
    }
    return batch_peak;
}

int32_t finish_staged(uint32_t n, const BatchSetup& b, const FastSetup& f) {
    // CD audio: the ring's next frames, silence once it runs dry.
    const uint32_t take = n < st.cd_frame_count ? n : st.cd_frame_count;
    {
        const uint32_t at = st.cd_read_pos, first = take < SPU_CD_RING_FRAMES - at ? take : SPU_CD_RING_FRAMES - at;
        memcpy(s_cd, st.cd_ring[at], sizeof s_cd[0] * first);
        memcpy(s_cd + first, st.cd_ring[0], sizeof s_cd[0] * (take - first));
        memset(s_cd + take, 0, sizeof s_cd[0] * (n - take));
        st.cd_read_pos = at + take >= SPU_CD_RING_FRAMES ? at + take - SPU_CD_RING_FRAMES : at + take;
        st.cd_frame_count -= take;
        if (take < n && (b.ctrl & 1) && st.cd_push_frames) st.cd_underflow_frames += n - take;
    }
    if (b.ctrl & 1) {
        const bool rev = b.ctrl & 4;
        for (uint32_t i = 0; i < take; i++) {
            const int32_t cl = (s_cd[i][0] * b.cd_vol_l) >> 15, cr = (s_cd[i][1] * b.cd_vol_r) >> 15;
            s_dry[i][0] += cl;
            s_dry[i][1] += cr;
            if (rev) {
                s_rin[i][0] += cl;
                s_rin[i][1] += cr;
            }
        }
    }
    // Capture: an even position keeps each sample whole inside its buffer.
    {
        uint32_t pos = st.capture_pos;
        for (uint32_t i = 0; i < n; i++) {
            memcpy(st.ram + pos, &s_cd[i][0], 2);  // little-endian host
            memcpy(st.ram + pos + 0x400, &s_cd[i][1], 2);
            memcpy(st.ram + pos + 0x800, &s_cap[i][0], 2);
            memcpy(st.ram + pos + 0xC00, &s_cap[i][1], 2);
            pos = (pos + 2) & 0x3FF;
        }
        st.capture_pos = pos;
    }
    // Reverb, with the voice events of each sample before its accesses
    // while they may raise the interrupt (and its event).
    if (f.rp.idle || !f.rp.irq_on || st.irq_flag) {
        for (uint32_t e = 0; e < s_held_n; e++) event_record(s_held[e].kind, s_held[e].key & 63, s_held[e].value);
        reverb_batch_fast(f.rp, n, s_rin, s_rout);
    } else {
        uint32_t e = 0;
        for (uint32_t i = 0; i < n; i++) {
            for (; e < s_held_n && s_held[e].key >> 6 == i; e++)
                event_record(s_held[e].kind, s_held[e].key & 63, s_held[e].value);
            reverb_sample_fast(f.rp, s_rin[i][0], s_rin[i][1], s_rout[i][0], s_rout[i][1]);
        }
    }
    s_held_n = 0;
    return output_staged(n, f);
}

template <bool Noise>
void run_voice(uint32_t v, uint32_t n, int16_t* cap) {
    const VoicePlan& p = s_plan[v];
    SpuVoice& vc = st.voices[v];
    int16_t* win = s_win[v];
    const bool sw0 = p.sweep_on[0], sw1 = p.sweep_on[1], rev = p.reverb;
    SweepEnv e0 = st.sweep_voice_env[v][0], e1 = st.sweep_voice_env[v][1];
    int16_t level = vc.env_level;
    int32_t counter = vc.env_counter, pos = vc.position, pc = vc.pitch_counter;
    uint8_t phase = vc.env_phase;
    uint32_t active = vc.active;
    uint32_t i = 0;
    auto hold = [&](uint8_t kind, uint32_t, uint32_t value) { s_held[s_held_n++] = {i * 64 + v, kind, value}; };
    for (; i < n; i++) {
        if (sw0) sweep_fast(e0, p.sweep[0], p.inverted[0]);
        if (sw1) sweep_fast(e1, p.sweep[1], p.inverted[1]);
        if (!active) {
            if (!sw0 && !sw1) break;  // silent from here on
            continue;
        }
        if (pos > 27) {
            vc.env_level = level;
            vc.env_counter = counter;
            vc.env_phase = phase;
            fetch_with(v, vc, false, [&](const uint8_t* block) { decode_into(vc, win, block); }, hold);
            level = vc.env_level;
            counter = vc.env_counter;
            phase = vc.env_phase;
            pos = vc.position;
        }
        const int32_t raw = Noise ? int32_t(s_noise[i]) : interpolate_window(win, pos, pc);
        const int32_t sample = clamp16((raw * int32_t(level)) >> 15);
        adsr_fast(level, counter, phase, active, p);
        pitch_step(pc, pos, p.pitch);
        if (cap) cap[2 * i] = int16_t(sample);
        const int32_t vl = sw0 ? int32_t(e0.level) : p.fixed_vol[0];
        const int32_t vr = sw1 ? int32_t(e1.level) : p.fixed_vol[1];
        const int32_t cl = (sample * vl) >> 15, cr = (sample * vr) >> 15;
        s_dry[i][0] += cl;
        s_dry[i][1] += cr;
        if (rev) {
            s_rin[i][0] += cl;
            s_rin[i][1] += cr;
        }
    }
    st.sweep_voice_env[v][0] = e0;
    st.sweep_voice_env[v][1] = e1;
    vc.env_level = level;
    vc.env_counter = counter;
    vc.env_phase = phase;
    vc.active = active;
    vc.position = pos;
    vc.pitch_counter = pc;
}

int32_t mix_voices(uint32_t n, const BatchSetup& b, const FastSetup& f, uint64_t live, bool staged) {
    memset(s_dry, 0, sizeof s_dry[0] * n);
    memset(s_rin, 0, sizeof s_rin[0] * n);
    memset(s_cap, 0, sizeof s_cap[0] * n);
    for (uint32_t i = 0; i < n; i++) {
        s_noise[i] = int16_t(st.noise_lfsr);
        noise_step(b);
    }
    s_held_n = 0;
    for (uint64_t m = live; m; m &= m - 1) {
        const uint32_t v = uint32_t(__builtin_ctzll(m));
        int16_t* cap = v == 1 ? &s_cap[0][0] : v == 3 ? &s_cap[0][1] : nullptr;
        if (s_plan[v].noise)
            run_voice<true>(v, n, cap);
        else
            run_voice<false>(v, n, cap);
    }
    if (s_held_n > 1)
        std::sort(s_held, s_held + s_held_n, [](const HeldEvent& x, const HeldEvent& y) { return x.key < y.key; });
    voice_major_batches++;
    if (staged) return finish_staged(n, b, f);
    uint32_t e = 0;
    int32_t batch_peak = 0;
    for (uint32_t i = 0; i < n; i++) {
        int32_t mvol[2];
        main_volume(f, mvol);
        for (; e < s_held_n && s_held[e].key >> 6 == i; e++)
            event_record(s_held[e].kind, s_held[e].key & 63, s_held[e].value);
        finish_sample<false>(i, b, f, mvol, s_dry[i][0], s_dry[i][1], s_rin[i][0], s_rin[i][1], s_cap[i][0],
                             s_cap[i][1], batch_peak);
    }
    return batch_peak;
}

// The same mix as mix_general for a batch without the audio shadow's tap,
// with everything the registers decide worked out once per batch. Returns
// the batch peak.
int32_t mix_fast(uint32_t n, const BatchSetup& b, bool stage) {
    if (!(b.ctrl & 0x8000)) {
        memset(s_block, 0, sizeof(int16_t) * 2 * n);
        return 0;
    }
    FastSetup f;
    fast_setup(f, b);
    const uint32_t nv = stage ? b.voices : 0;
    for (uint32_t v = 0; v < nv; v++) plan_voice(s_plan[v], v, b);
    load_windows(nv);
    // The voices with work in this batch, in order: a silent voice whose
    // volumes do not sweep does nothing per sample, and no voice starts
    // within a batch (key on is a register write, which catches up first).
    uint64_t live = 0;
    for (uint32_t v = 0; v < nv; v++)
        if (st.voices[v].active || s_plan[v].sweep_on[0] || s_plan[v].sweep_on[1]) live |= uint64_t(1) << v;
    const uint32_t first = live ? uint32_t(__builtin_ctzll(live)) : 0;
    const uint32_t end = live ? 64 - uint32_t(__builtin_clzll(live)) : 0;
    const bool staged = staged_finish_ok(f);
    if (!live && staged) {
        memset(s_dry, 0, sizeof s_dry[0] * n);
        memset(s_rin, 0, sizeof s_rin[0] * n);
        memset(s_cap, 0, sizeof s_cap[0] * n);
        noise_skip(b, n);
        s_held_n = 0;
        const int32_t peak = finish_staged(n, b, f);
        store_windows(nv);
        return peak;
    }
    if (live && voices_apart(live, n, f)) {
        const int32_t peak = mix_voices(n, b, f, live, staged);
        store_windows(nv);
        return peak;
    }

    int32_t batch_peak = 0;
    for (uint32_t i = 0; i < n; i++) {
        int32_t mvol[2];
        main_volume(f, mvol);
        int32_t dry_l = 0, dry_r = 0, rin_l = 0, rin_r = 0;
        int16_t cap_v1 = 0, cap_v3 = 0;
        for (uint32_t v = first; v < end; v++) {
            if (!(live >> v & 1)) continue;
            const VoicePlan& p = s_plan[v];
            SweepEnv* env = st.sweep_voice_env[v];
            if (p.sweep_on[0]) sweep_fast(env[0], p.sweep[0], p.inverted[0]);
            if (p.sweep_on[1]) sweep_fast(env[1], p.sweep[1], p.inverted[1]);
            SpuVoice& vc = st.voices[v];
            if (!vc.active) continue;
            if (vc.position > 27) fetch_fast(v, vc, s_win[v], f.irq_on);
            const int32_t raw = p.noise ? int32_t(int16_t(st.noise_lfsr))
                                        : interpolate_window(s_win[v], vc.position, vc.pitch_counter);
            const int32_t sample = clamp16((raw * int32_t(vc.env_level)) >> 15);
            adsr_fast(vc.env_level, vc.env_counter, vc.env_phase, vc.active, p);
            pitch_step(vc.pitch_counter, vc.position, p.pitch);
            if (v == 1) cap_v1 = int16_t(sample);
            if (v == 3) cap_v3 = int16_t(sample);
            if (sample) {
                const int32_t vl = p.sweep_on[0] ? int32_t(env[0].level) : p.fixed_vol[0];
                const int32_t vr = p.sweep_on[1] ? int32_t(env[1].level) : p.fixed_vol[1];
                const int32_t cl = (sample * vl) >> 15, cr = (sample * vr) >> 15;
                dry_l += cl;
                dry_r += cr;
                if (p.reverb) {
                    rin_l += cl;
                    rin_r += cr;
                }
            }
        }
        finish_sample(i, b, f, mvol, dry_l, dry_r, rin_l, rin_r, cap_v1, cap_v3, batch_peak);
    }
    store_windows(nv);
    return batch_peak;
}

void render_batch(uint32_t n, bool to_output) {
    BatchSetup b;
    b.ctrl = reg_at(0x1F801DAA);
    b.cd_vol_l = int16_t(reg_at(0x1F801DB0));
    b.cd_vol_r = int16_t(reg_at(0x1F801DB2));
    b.reverb_mask = reg_at(0x1F801D98) | uint32_t(reg_at(0x1F801D9A)) << 16;
    b.noise_mask = reg_at(0x1F801D94) | uint32_t(reg_at(0x1F801D96)) << 16;
    b.noise_step = ((b.ctrl >> 8) & 3) + 4;
    b.noise_period = 0x20000 >> ((b.ctrl >> 10) & 0xF);
    b.voices = st.private_enabled ? kAllVoices : kVoices;
    const bool enabled = b.ctrl & 0x8000;

    const bool tap_on = spu_shadow_tap_begin() != 0;
    ShadowTapFrame* tap = tap_on ? spu_shadow_tap_buffer() : nullptr;
    bool stage = tap_on;
    for (uint32_t v = 0; v < b.voices && !stage; v++) stage = st.voices[v].active != 0;

    memset(s_mix, 0, sizeof(int16_t) * 2 * n);
    const int32_t batch_peak =
        tap_on || force_general_mix ? mix_general(n, b, tap, stage) : mix_fast(n, b, stage);

    st.render_frames += n;
    st.last_peak = batch_peak;
    if (batch_peak > st.peak) st.peak = batch_peak;
    if (enabled) audio_trace_pcm(3, &s_mix[0][0], int(n));
    spu_shadow_process(&s_block[0][0], int(n));
    audio_trace_pcm(0, &s_block[0][0], int(n));
    if (to_output) output_append(s_block, n);
}

}  // namespace

void render(uint32_t n, bool to_output) {
    while (n) {
        uint32_t b = n < kBatch ? n : kBatch;
        render_batch(b, to_output);
        n -= b;
    }
}

}  // namespace spu_internal
