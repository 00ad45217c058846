// The fast mix against the general mix: random voice, envelope, noise,
// reverb, capture, CD and interrupt setups rendered both ways from the same
// state must leave every byte of SPU state, every event, the interrupt bits
// and every output sample equal. Also the envelope rules against the plain
// envelope step.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "runtime/devices/spu_internal.h"
#include "spu_test_util.h"

using namespace spu_test;

namespace {

TEST(SpuEnvRule, matches_the_envelope_step_for_every_rate_level_and_counter) {
    const int16_t levels[] = {0, 1, 0x100, 0x5FFE, 0x5FFF, 0x6000, 0x7000, 0x7FFE, 0x7FFF, -1, -0x8000};
    const int32_t counters[] = {0, 1, 0x4000, 0x7FFF, 0x8000, 0x7FFC, -1, 0x12345678, int32_t(0x80007FFF)};
    int mismatches = 0;
    for (uint32_t rate = 0; rate < 128; rate++)
        for (int mode = 0; mode < 8; mode++) {
            const bool decrease = mode & 1, exponential = mode & 2;
            const uint32_t top = mode & 4 ? 0x7C : 0x7F;
            const spu_internal::EnvRule r = spu_internal::env_rule(rate, decrease, exponential, top);
            for (int16_t level : levels)
                for (int32_t counter : counters) {
                    int16_t l1 = level, l2 = level;
                    int32_t c1 = counter, c2 = counter;
                    for (int step = 0; step < 3; step++) {
                        spu_internal::envelope_step(l1, c1, rate, decrease, exponential, top);
                        spu_internal::env_apply(r, l2, c2);
                    }
                    if ((l1 != l2 || c1 != c2) && mismatches++ < 10)
                        ADD_FAILURE() << "rate " << rate << " mode " << mode << " level " << level
                                      << " counter " << counter;
                }
        }
}

// Everything one render leaves behind.
struct Result {
    std::unique_ptr<spu_internal::State> state{new spu_internal::State};
    std::vector<SpuEvent> events;
    uint64_t event_total = 0;
    uint32_t irq_bits = 0;
    std::vector<int16_t> out;
};

// One scripted step: render some samples, then one register write (or a CD
// push) that lands between batches exactly as a guest's would.
struct Step {
    uint32_t samples, extra_cycles;
    int kind;  // 0 none, 1 register write, 2 CD push
    uint32_t addr, value;
};

class SpuFastMixTest : public SpuTest {
protected:
    std::mt19937 rng_;
    uint32_t u(uint32_t n) { return uint32_t(rng_() % n); }
    uint16_t r16() { return uint16_t(rng_()); }

    void random_ram() {
        uint8_t* ram = spu_get_ram_ptr();
        for (uint32_t i = 0; i < SPU_RAM_BYTES; i++) ram[i] = uint8_t(rng_());
        // Mostly plain blocks so voices live long; loops, starts and ends mixed in.
        for (uint32_t b = 0; b < SPU_RAM_BYTES / 16; b++) ram[16 * b + 1] = u(100) < 85 ? 0 : uint8_t(u(8));
    }

    uint32_t random_voice_reg(uint32_t off) {
        switch (off) {
            case 0x0:
            case 0x2:  // fixed volumes, sometimes sweeps of any kind
                return u(4) == 0 ? (0x8000 | r16()) : (r16() & 0x7FFF);
            case 0x4: {
                const uint16_t pitches[] = {0x1000, 0x3FFF, 0x4000, 0x0001, 0x0800, 0xFFFF};
                return u(3) == 0 ? pitches[u(6)] : u(0x3000);
            }
            case 0x6:
            case 0xE:  // now and then in the capture buffers
                return u(8) == 0 ? u(0x200) : 0x200 + u(0xD000);
            case 0x8:  // attack fast more often than not, so the decay and sustain run too
                return u(2) ? (r16() & 0x80FF) | (u(0x20) << 8) : r16();
            default:
                return r16();
        }
    }

    void random_setup() {
        random_ram();
        // The interrupt unit sometimes sits where a voice, the capture or the reverb will reach it.
        w(kIrqAddr, u(2) ? u(0x200) : r16());
        uint16_t ctrl = 0x8000 | (r16() & 0x3F85);
        if (u(3) == 0) ctrl |= 0x40;  // interrupt armed
        if (u(10) == 0) ctrl &= 0x7FFF;
        w(kCtrl, ctrl);
        w(kMainL, u(3) == 0 ? r16() : 0x3FFF);
        w(kMainR, u(3) == 0 ? r16() : 0x3FFF);
        w(0x1F801D84, r16());
        w(0x1F801D86, r16());
        for (uint32_t a = 0x1F801DC0; a < 0x1F801E00; a += 2) w(a, u(2) ? r16() : u(0x400));
        w(0x1F801DA2, u(3) ? 0xE000 + u(0x2000) : r16());
        w(0x1F801D94, r16());
        w(0x1F801D96, u(0x100));
        w(0x1F801D98, r16());
        w(0x1F801D9A, u(0x100));
        w(0x1F801DB0, r16());
        w(0x1F801DB2, r16());
        for (uint32_t v = 0; v < 24; v++)
            for (uint32_t off : {0x0u, 0x2u, 0x4u, 0x6u, 0x8u, 0xAu, 0xEu})
                w(vreg(v, off), random_voice_reg(off));
        if (u(3) == 0) {
            std::vector<uint8_t> bank(16 * (1 + u(400)));
            for (auto& x : bank) x = uint8_t(rng_());
            for (size_t b = 0; b < bank.size() / 16; b++) bank[16 * b + 1] = u(100) < 90 ? 0 : uint8_t(u(8));
            ASSERT_EQ(spu_register_sample_bank(1 + u(31), bank.data(), uint32_t(bank.size())), 1);
        }
        for (uint32_t id = 1; id < 32; id++) {
            if (u(2)) spu_bind_next_voice_bank(u(24), id);  // refused for an empty bank
            for (int k = 0; k < 3; k++) {
                uint16_t regs[8];
                for (uint32_t i = 0; i < 8; i++) regs[i] = uint16_t(random_voice_reg(2 * i));
                regs[3] = uint16_t(u(0x40));
                spu_private_voice_play(u(24), id, regs, u(4));  // refused for an empty bank
            }
        }
        w(kKonLo, r16());
        w(kKonHi, u(0x100));
    }

    std::vector<Step> random_script() {
        std::vector<Step> s;
        for (int k = 0; k < 12; k++) {
            Step step{};
            step.samples = u(4) == 0 ? 2048 + u(2500) : u(700);
            step.extra_cycles = u(768);
            step.kind = int(u(3));
            if (step.kind == 1) {
                const uint32_t choices[] = {0x1F801D88, 0x1F801D8C, vreg(u(24), 2 * u(8)),
                                            0x1F801DC0 + 2 * u(32), kCtrl};
                step.addr = choices[u(5)];
                step.value = r16();
                if (step.addr == kCtrl) step.value |= 0x8000;
            } else if (step.kind == 2) {
                step.value = 1 + u(600);
            }
            s.push_back(step);
        }
        return s;
    }

    void play(const std::vector<Step>& script, Result& r) {
        spu_event_reset();
        i_stat = 0;
        std::mt19937 cd(7);
        for (const Step& s : script) {
            psx_cycle_count += uint64_t(s.samples) * 768 + s.extra_cycles;
            spu_catch_up();
            std::vector<int16_t> o = pop_all();
            r.out.insert(r.out.end(), o.begin(), o.end());
            if (s.kind == 1) w(s.addr, s.value);
            if (s.kind == 2) {
                std::vector<int16_t> frames(2 * s.value);
                for (auto& f : frames) f = int16_t(cd());
                spu_cd_audio_push(frames.data(), int(s.value));
            }
        }
        memcpy(r.state.get(), &spu_internal::st, sizeof spu_internal::st);
        r.event_total = spu_event_total();
        r.events.resize(size_t(r.event_total < SPU_EVENT_RING_SIZE ? r.event_total : SPU_EVENT_RING_SIZE));
        r.events.resize(spu_event_get(r.events.data(), uint32_t(r.events.size())));
        r.irq_bits = i_stat;
    }

    // Renders the script from a saved state through one mix.
    void render_from(const spu_internal::State& start, uint64_t clock, const std::vector<Step>& script,
                     bool general, Result& r) {
        memcpy(&spu_internal::st, &start, sizeof start);
        psx_cycle_count = clock;
        spu_internal::force_general_mix = general;
        play(script, r);
        spu_internal::force_general_mix = false;
    }

    static void expect_same(const Result& x, const Result& y) {
        ASSERT_GT(y.out.size(), 0u);
        ASSERT_EQ(x.out.size(), y.out.size());
        size_t first = 0;
        while (first < x.out.size() && x.out[first] == y.out[first]) first++;
        EXPECT_EQ(first, x.out.size()) << "first differing output sample";
        EXPECT_EQ(memcmp(x.state->ram, y.state->ram, sizeof x.state->ram), 0) << "sound RAM";
        EXPECT_EQ(memcmp(x.state->voices, y.state->voices, sizeof x.state->voices), 0) << "voices";
        EXPECT_EQ(memcmp(x.state.get(), y.state.get(), sizeof(spu_internal::State)), 0) << "SPU state";
        EXPECT_EQ(x.event_total, y.event_total);
        ASSERT_EQ(x.events.size(), y.events.size());
        if (!x.events.empty())  // an empty vector's data() may be null
            EXPECT_EQ(memcmp(x.events.data(), y.events.data(), x.events.size() * sizeof(SpuEvent)), 0)
                << "events";
        EXPECT_EQ(x.irq_bits, y.irq_bits);
    }

    void TearDown() override {
        spu_internal::force_general_mix = false;
        SpuTest::TearDown();
    }
};

TEST_F(SpuFastMixTest, random_setups_render_the_same_bits_both_ways) {
    auto start = std::make_unique<spu_internal::State>();
    const uint64_t apart_before = spu_internal::voice_major_batches;
    for (uint32_t seed = 1; seed <= 16; seed++) {
        SCOPED_TRACE(seed);
        spu_init();
        spu_catch_up();
        rng_.seed(seed);
        random_setup();
        const std::vector<Step> script = random_script();
        memcpy(start.get(), &spu_internal::st, sizeof spu_internal::st);
        const uint64_t clock = psx_cycle_count;

        Result general, fast;
        render_from(*start, clock, script, true, general);
        render_from(*start, clock, script, false, fast);
        expect_same(fast, general);
    }
    // Both forms of the fast mix ran: voice by voice, and sample by sample
    // where a voice may read what the batch writes or reach the interrupt.
    EXPECT_GT(spu_internal::voice_major_batches, apart_before);
}

// The figures the benchmark renders: a busy setup, checked end to end.
TEST_F(SpuFastMixTest, looping_voices_with_reverb_and_an_interrupt_render_the_same_bits) {
    uint8_t* ram = spu_get_ram_ptr();
    for (uint32_t b = 0; b < 64; b++) {
        uint8_t* blk = ram + 0x10000 + 16 * b;
        blk[0] = uint8_t(0x08 | (b % 5) << 4);
        blk[1] = b == 0 ? 0x04 : b == 63 ? 0x03 : 0x00;
        for (int i = 2; i < 16; i++) blk[i] = uint8_t(b * 31 + i * 17);
    }
    w(kIrqAddr, 0x10000 / 8 + 41);  // second half of a block
    w(kCtrl, 0x8000 | 0x80 | 0x40 | 0x01);
    w(kMainL, 0x3FFF);
    w(kMainR, 0xC07F);
    w(0x1F801D84, 0x2000);
    w(0x1F801D86, 0x2000);
    w(0x1F801DA2, 0xC000);
    w(0x1F801DC4, 0x7000);
    w(0x1F801DC6, 0x5000);
    w(0x1F801DD0, 0x6000);
    w(0x1F801DD4, 0x0200);
    w(0x1F801DD8, 0x0400);
    w(0x1F801DF4, 0x0100);
    w(0x1F801DFC, 0x7FFF);
    w(0x1F801DFE, 0x7FFF);
    w(0x1F801D98, 0xFFFF);
    w(0x1F801D9A, 0x00FF);
    w(0x1F801D94, 0x0100);
    for (uint32_t v = 0; v < 24; v++) {
        w(vreg(v, 0x0), v & 1 ? 0x9040 : 0x1000);
        w(vreg(v, 0x2), v % 3 ? 0x1000 : 0xB020);
        w(vreg(v, 0x4), 0x0800 + v * 0x97);
        w(vreg(v, 0x6), 0x10000 / 8);
        w(vreg(v, 0x8), 0x0F00 | v);
        w(vreg(v, 0xA), v & 2 ? 0x5FC0 : 0x8000);
    }
    w(kKonLo, 0xFFFF);
    w(kKonHi, 0x00FF);
    auto start = std::make_unique<spu_internal::State>();
    memcpy(start.get(), &spu_internal::st, sizeof spu_internal::st);
    const uint64_t clock = psx_cycle_count;
    const std::vector<Step> script = {{5000, 0, 1, 0x1F801D8C, 0x00F0}, {3000, 0, 0, 0, 0}};
    // The interrupt unit in a voice block, in the reverb's work area where
    // its same-side reflection write reaches it after some 2,000 samples
    // (base 0x60000, SAME_L 0x1000 bytes on), or disarmed.
    enum Irq { kVoiceBlock, kReverbArea, kOff };
    for (Irq irq : {kVoiceBlock, kReverbArea, kOff}) {
        SCOPED_TRACE(irq);
        if (irq == kReverbArea) start->regs[0x1A4 / 2] = (0x60000 + 0x1000 + 0x800) / 8;
        if (irq == kOff) start->regs[0x1AA / 2] &= ~0x40;
        Result general, fast;
        render_from(*start, clock, script, true, general);
        const uint64_t apart_before = spu_internal::voice_major_batches;
        render_from(*start, clock, script, false, fast);
        expect_same(fast, general);
        if (irq != kVoiceBlock) {
            EXPECT_GT(spu_internal::voice_major_batches, apart_before);
        }
        EXPECT_GT(general.event_total, 30u);  // loop jumps and key offs
        EXPECT_EQ((general.irq_bits >> 9) & 1, irq != kOff ? 1u : 0u);
    }
}

// Batches without voices (CD audio through capture and reverb only), and
// the setups where the finish must keep its per-sample order: the reverb
// work area over the capture buffers, the interrupt unit in a capture
// buffer, an odd capture position, a noise timer left below 0.
TEST_F(SpuFastMixTest, cd_audio_without_voices_renders_the_same_bits_in_every_setup) {
    struct Case {
        const char* name;
        uint16_t base, irq;
        uint32_t capture_pos;
        int32_t noise_timer;
        uint32_t cd_frames;  // pushed before the script; the ring runs dry when short
        bool writes = true;  // reverb writes (control bit 7)
        bool irq_armed = true;
        uint16_t out_l = 0x3000, out_r = 0x2800;
    };
    const Case cases[] = {
        {"reverb_above_capture", 0xC000, 0x8000, 0, 0x1234, 20000},
        {"ring_runs_dry", 0xC000, 0x8000, 0x100, 5, 700},
        {"reverb_over_capture", 0x0080, 0x8000, 0, 0x1234, 20000},
        {"irq_in_capture", 0xC000, 0x0090, 0, 0x1234, 20000},
        {"irq_in_reverb_area", 0xC000, 0xC000 + 0x220, 0, 0x1234, 20000},
        {"odd_capture_position", 0xC000, 0x8000, 0x101, 0x1234, 20000},
        {"noise_timer_below_zero", 0xC000, 0x8000, 0, -100000, 20000},
        {"noise_timer_near_top", 0xC000, 0x8000, 0, 0x7FFFFFF0, 20000},
        // A reverb that cannot show: no writes, output volumes 0, no interrupt.
        {"silent_reverb_over_capture", 0x0000, 0x0010, 0, 0x1234, 20000, false, false, 0, 0},
        {"silent_reverb_irq_armed", 0x0000, 0x9000, 0, 0x1234, 20000, false, true, 0, 0},
        {"silent_reverb_one_volume", 0x0000, 0x9000, 0, 0x1234, 20000, false, false, 0, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spu_init();
        spu_catch_up();
        rng_.seed(99);
        random_ram();
        w(kIrqAddr, c.irq);
        w(kCtrl, 0x8000 | (c.irq_armed ? 0x40 : 0) | (c.writes ? 0x80 : 0) | 0x04 | 0x01 | 0x0300);
        w(kMainL, 0xC07F);  // sweeping
        w(kMainR, 0x3FFF);
        w(0x1F801D84, c.out_l);
        w(0x1F801D86, c.out_r);
        w(0x1F801DB0, 0x6000);
        w(0x1F801DB2, 0x5000);
        for (uint32_t a = 0x1F801DC0; a < 0x1F801E00; a += 2) w(a, u(0x400));
        w(0x1F801DC4, 0x7000);
        w(0x1F801DC6, 0x5000);
        w(0x1F801DA2, c.base);
        std::vector<int16_t> frames(2 * c.cd_frames);
        for (auto& x : frames) x = int16_t(rng_());
        spu_cd_audio_push(frames.data(), int(c.cd_frames));
        spu_internal::st.capture_pos = c.capture_pos;
        spu_internal::st.noise_timer = c.noise_timer;
        spu_internal::st.rev_out_l = -12345;  // a loaded state's last output, halved into the next
        spu_internal::st.rev_out_r = 23456;
        spu_internal::st.rev_cur = 0x7FFFE;
        auto start = std::make_unique<spu_internal::State>();
        memcpy(start.get(), &spu_internal::st, sizeof spu_internal::st);
        const uint64_t clock = psx_cycle_count;
        const std::vector<Step> script = {{3000, 100, 2, 0, 900}, {2500, 0, 0, 0, 0}, {600, 0, 0, 0, 0}};
        Result general, fast;
        render_from(*start, clock, script, true, general);
        render_from(*start, clock, script, false, fast);
        expect_same(fast, general);
    }
}

}  // namespace
