// The rate-adaptive resampling buffer: configuration checks, priming and
// fades, the fill controller's bounds, overflow and clamping.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/audio_resampler.h"

namespace {

// Owns one resampler state for the length of a test, so the buffer is freed on each way out. A
// failed rab_init is only recorded by EXPECT_EQ, as a constructor cannot use ASSERT; the test body
// still runs afterwards.
struct Rab {
    RabState st{};
    explicit Rab(RabConfig c) { EXPECT_EQ(rab_init(&st, &c), 0); }
    ~Rab() { rab_free(&st); }
};

// Tests start from the library defaults and override only what they measure, so kp, ki, taps,
// phases and the slew limit keep their default values unless a test sets them on the returned
// copy.
RabConfig cfg(double in, double out, double target_ms, uint32_t channels = 2) {
    RabConfig c;
    rab_config_defaults(&c);
    c.in_rate = in;
    c.out_rate = out;
    c.target_ms = target_ms;
    c.channels = channels;
    return c;
}

std::vector<int16_t> dc(int frames, int16_t v, int ch = 2) { return std::vector<int16_t>(size_t(frames) * ch, v); }

// rab_pull must report the full request even when input runs short: the missing frames are filled
// with a fade or silence, never left out of the count.
std::vector<int16_t> pull(RabState& st, int frames, int ch = 2) {
    std::vector<int16_t> out(size_t(frames) * ch);
    EXPECT_EQ(rab_pull(&st, out.data(), frames), frames);
    return out;
}

// Goertzel power of `f` Hz relative to the signal's total power.
double tone_share(const std::vector<double>& x, double rate, double f) {
    const double w = 2 * M_PI * f / rate, k = 2 * std::cos(w);
    double s1 = 0, s2 = 0, energy = 0;
    for (double v : x) {
        const double s0 = v + k * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += v * v;
    }
    const double p = s1 * s1 + s2 * s2 - k * s1 * s2;
    // Scaled so that a pure sine at f gives about 1. With amplitude A over N samples, p is
    // (A*N/2)^2 and energy is N*A*A/2, so both sides of the division come to A*A*N*N/4.
    return p / (energy * x.size() / 2);
}

TEST(AudioResampler, init_validates_in_order) {
    struct Case {
        const char* what;
        uint32_t channels;
        int taps, phases;
        double in, out;
        // The expected return code tells which check refused the config. The "0 channels" row
        // breaks the taps, phases and rate rules as well, yet expects 2, which pins the channel
        // check ahead of the others.
        int code;
    } cases[] = {
        {"33 taps", 2, 33, 512, 44100, 48000, 3},   {"2 taps", 2, 2, 512, 44100, 48000, 3},
        {"15 phases", 2, 32, 15, 44100, 48000, 4},  {"3 channels", 3, 32, 512, 44100, 48000, 2},
        {"0 channels", 0, 33, 15, 0, 0, 2},         {"zero in rate", 2, 32, 512, 0, 48000, 5},
        {"zero out rate", 2, 32, 512, 44100, 0, 5}, {"NaN rate", 2, 32, 512, NAN, 48000, 5},
        {"4 taps 16 phases", 1, 4, 16, 44100, 48000, 0},
    };
    for (const Case& c : cases) {
        RabConfig k = cfg(c.in, c.out, 180, c.channels);
        k.taps = c.taps;
        k.phases = c.phases;
        RabState st{};
        EXPECT_EQ(rab_init(&st, &k), c.code) << c.what;
        // Runs after refused configs too, so rab_free has to cope with a state whose init stopped
        // early.
        rab_free(&st);
    }
    RabConfig k = cfg(44100, 48000, 180);
    RabState st{};
    EXPECT_EQ(rab_init(nullptr, &k), 1);
    EXPECT_EQ(rab_init(&st, nullptr), 1);
    rab_free(nullptr);
}

TEST(AudioResampler, capacity_and_start_position) {
    struct Case {
        double target_ms;
        // Targets of 30 and 180 ms give the same capacity, so short targets share a lower bound;
        // 500 ms goes beyond it.
        int64_t capacity;
    } cases[] = {{180, 12382}, {500, 23848}, {30, 12382}};
    for (const Case& c : cases) {
        Rab r(cfg(44100, 48000, c.target_ms));
        EXPECT_EQ(r.st.capacity, c.capacity) << c.target_ms;
        EXPECT_EQ(r.st.read_pos, 15.0);
        EXPECT_DOUBLE_EQ(r.st.step, 44100.0 / 48000.0);
        EXPECT_EQ(r.st.gain, 0.0);
    }
}

TEST(AudioResampler, every_filter_phase_has_unity_dc_gain) {
    // The two rates cover upsampling and downsampling. Coefficients of each phase must sum to 1,
    // otherwise a constant input would change level as the read position moves between phases.
    for (double out : {48000.0, 22050.0}) {
        Rab r(cfg(44100, out, 180));
        for (int p = 0; p < r.st.cfg.phases; p += 37) {
            double sum = 0;
            for (int t = 0; t < r.st.cfg.taps; t++) sum += r.st.filter[p * r.st.cfg.taps + t];
            EXPECT_NEAR(sum, 1.0, 1e-5) << "phase " << p << " out " << out;
        }
    }
}

TEST(AudioResampler, fresh_buffer_pulls_silence_without_underruns) {
    Rab r(cfg(44100, 48000, 180));
    const std::vector<int16_t> in = dc(1000, 12000);
    rab_push(&r.st, in.data(), 1000);
    // The 1000 frames leave 985 beyond the start position, about 22 ms against a target of 180 ms.
    // Playback has not begun, so this silence is waiting and must not count as underruns.
    for (int16_t v : pull(r.st, 256)) EXPECT_EQ(v, 0);
    RabStats s;
    rab_get_stats(&r.st, &s);
    EXPECT_EQ(s.frames_pulled, 256u);
    EXPECT_EQ(s.frames_pushed, 1000u);
    EXPECT_EQ(s.underruns, 0u);
    EXPECT_EQ(r.st.primed, 0);
}

TEST(AudioResampler, primes_when_fill_reaches_target_then_fades_in_over_3ms) {
    // 48 kHz both sides: 480 frames beyond read_pos (15) are exactly 10 ms.
    struct Case {
        int pushed;
        int primed;
    } cases[] = {{494, 0}, {495, 1}, {600, 1}};
    for (const Case& c : cases) {
        Rab r(cfg(48000, 48000, 10));
        const std::vector<int16_t> in = dc(c.pushed, 16384);
        rab_push(&r.st, in.data(), c.pushed);
        const std::vector<int16_t> out = pull(r.st, 1);
        EXPECT_EQ(r.st.primed, c.primed) << c.pushed;
    }
    Rab r(cfg(48000, 48000, 10));
    const std::vector<int16_t> in = dc(2000, 16384);
    rab_push(&r.st, in.data(), 2000);
    const std::vector<int16_t> out = pull(r.st, 300);
    for (int i = 0; i < 300; i++) {
        // The gain steps up before a frame is written, so the first frame is already 16384/144,
        // about 114, and frame 143 is the first at full level.
        const double want = 16384.0 * std::fmin(1.0, (i + 1) / 144.0);  // ramp 1/(48000*0.003)
        EXPECT_NEAR(out[2 * i], want, 1.5) << i;
        EXPECT_EQ(out[2 * i], out[2 * i + 1]);
    }
}

TEST(AudioResampler, shortage_holds_the_last_sample_fades_out_and_counts_underruns) {
    Rab r(cfg(48000, 48000, 10));
    const std::vector<int16_t> in = dc(700, 16384);
    rab_push(&r.st, in.data(), 700);
    // 700 pushed, read_pos 15, window needs write_pos > H + 16: 669 frames play.
    pull(r.st, 669);
    EXPECT_EQ(r.st.underruns, 0u);
    const std::vector<int16_t> dry = pull(r.st, 200);
    // Every frame without input counts, including those after the 144-frame fade-out has reached
    // silence.
    EXPECT_EQ(r.st.underruns, 200u);
    for (int i = 0; i < 200; i++) {
        const double want = 16384.0 * std::fmax(0.0, 1.0 - (i + 1) / 144.0);
        EXPECT_NEAR(dry[2 * i], want, 1.5) << i;
    }
    rab_push(&r.st, in.data(), 700);
    const std::vector<int16_t> back = pull(r.st, 200);
    // Playback resumes with a new fade-in from zero gain. The second push adds about 14.6 ms,
    // above the 10 ms target, so there is enough to start at once.
    EXPECT_NEAR(back[0], 16384.0 / 144.0, 1.5);
    EXPECT_NEAR(back[2 * 199], 16384.0, 1.5);
    EXPECT_EQ(r.st.underruns, 200u);
}

// Holds the fill fixed by pulling 0 frames: each such pull is one 0.1 ms step.
void steps(RabState& st, int n) {
    // A pull of 0 frames must accept a null output pointer and still run the controller.
    for (int i = 0; i < n; i++) EXPECT_EQ(rab_pull(&st, nullptr, 0), 0);
}

// Moves the positions without writing samples, so it suits tests of the controller, not of the
// audio. For example, 198 ms at 44100 Hz is 8731.8 frames, which puts read_pos at 91268.2; a
// fractional position is allowed.
void set_fill_ms(RabState& st, double ms) {
    st.write_pos = 100000;
    st.read_pos = 100000 - ms * st.cfg.in_rate / 1000.0;
}

TEST(AudioResampler, controller_bounds) {
    struct Case {
        const char* what;
        double fill_over_ms;  // fill - target
        int steps;            // 0.1 ms controller steps
        // The error is relative to the target: 18 ms over 180 ms is 0.1. Once settled, the
        // correction is 0.02 times that, 0.002, unless the slew rate or the maximum holds it back.
        double err_smoothed, correction;
    } cases[] = {
        // one step: error 0.1 smoothed by 0.1/75.1, correction slewed by 0.0075 %/s x 0.1 ms
        {"10% over, one step", 18.0, 1, 0.1 * 0.1 / 75.1, 0.0075 * 0.0001},
        {"10% under, one step", -18.0, 1, -0.1 * 0.1 / 75.1, -0.0075 * 0.0001},
        {"inside the dead band", 0.9, 1, 0.0, 0.0},
        // 3 s: the smoothing has settled at 0.1, the slew still limits (0.0075/s x 3 s > 0.002)
        {"10% over, settled", 18.0, 30000, 0.1, 0.002},
        // 60% over wants 0.012: limited to max_correction
        {"60% over, limited", 108.0, 30000, 0.6, 0.005},
    };
    for (const Case& c : cases) {
        Rab r(cfg(44100, 48000, 180));
        set_fill_ms(r.st, 180.0 + c.fill_over_ms);
        steps(r.st, c.steps);
        EXPECT_NEAR(r.st.err_smoothed, c.err_smoothed, 1e-9 + std::fabs(c.err_smoothed) * 1e-6) << c.what;
        EXPECT_NEAR(r.st.correction, c.correction, 1e-12 + std::fabs(c.correction) * 1e-6) << c.what;
        EXPECT_EQ(r.st.stat_correction, r.st.correction);
        // A positive correction enlarges the step, so an overfull buffer is read faster and drains
        // towards the target.
        EXPECT_DOUBLE_EQ(r.st.step, 44100.0 / 48000.0 * (1 + r.st.correction)) << c.what;
    }
}

TEST(AudioResampler, correction_slews_back_to_zero_inside_the_dead_band) {
    Rab r(cfg(44100, 48000, 180));
    set_fill_ms(r.st, 198.0);
    steps(r.st, 30000);
    ASSERT_NEAR(r.st.correction, 0.002, 1e-9);
    set_fill_ms(r.st, 180.5);
    steps(r.st, 10000);  // 1 s
    // The discrete smoothing multiplies the error by 75/75.1 per step, which decays slightly
    // slower than the exact exponential. Over 10000 steps the difference is about 0.9 %, hence the
    // factor 1.01.
    EXPECT_LT(r.st.err_smoothed, 0.1 * std::exp(-1000.0 / 75.0) * 1.01);
    EXPECT_NEAR(r.st.correction, 0.0, 1e-6);
    // A large pull is one step capped at 100 ms.
    set_fill_ms(r.st, 198.0);
    const double before = r.st.correction;
    rab_pull(&r.st, std::vector<int16_t>(2 * 48000).data(), 48000);
    // After the capped 100 ms step the smoothed error is about 0.1 * 100/175 = 0.057, which asks
    // for 0.00114. The slew limit allows only 0.00075, so that is the change seen.
    EXPECT_NEAR(r.st.correction - before, 0.0075 * 0.1, 1e-9);
}

TEST(AudioResampler, integral_path_with_anti_windup) {
    RabConfig c = cfg(44100, 48000, 180);
    c.ki = 1.0;
    c.kp = 0.0;
    c.slew_pct_per_s = 1000;  // no slew limit in the way
    {
        Rab r(c);
        // A fill of 360 ms against a target of 180 ms is an error of (360 - 180) / 180 = 1.
        set_fill_ms(r.st, 360.0);  // error +1
        steps(r.st, 200000);       // 20 s
        EXPECT_NEAR(r.st.integral, 0.005, 1e-12);  // limited to max_correction
        EXPECT_NEAR(r.st.correction, 0.005, 1e-12);
        set_fill_ms(r.st, 0.0);    // error -1: winds down through zero
        steps(r.st, 200000);
        EXPECT_NEAR(r.st.integral, -0.005, 1e-12);
    }
    // With the proportional term alone past the limit the integral freezes.
    c.kp = 0.02;
    // An error of 1 times kp 0.02 asks for 0.02, four times the 0.005 limit. The integral can grow
    // only briefly while the smoothed error is still climbing, so it ends below 0.005.
    Rab r(c);
    set_fill_ms(r.st, 360.0);
    steps(r.st, 100000);
    const double frozen = r.st.integral;
    steps(r.st, 100000);
    // Exact equality is intended: a frozen integral is not updated at all, so not even rounding
    // may change it.
    EXPECT_EQ(r.st.integral, frozen);
    EXPECT_LT(frozen, 0.005);
    EXPECT_NEAR(r.st.correction, 0.005, 1e-12);
}

TEST(AudioResampler, overflow_drops_the_oldest_once_per_excess_frame) {
    Rab r(cfg(44100, 48000, 180));
    const int64_t cap = r.st.capacity;
    struct Case {
        int64_t pushed;
        uint64_t drops;
    } cases[] = {{cap + 14, 0}, {cap + 15, 1}, {cap + 1014, 1000}};
    for (const Case& c : cases) {
        Rab b(cfg(44100, 48000, 180));
        std::vector<int16_t> in(size_t(c.pushed) * 2);
        for (int64_t i = 0; i < c.pushed; i++) in[2 * i] = in[2 * i + 1] = int16_t(i % 30000);
        rab_push(&b.st, in.data(), int(c.pushed));
        EXPECT_EQ(b.st.overflow_drops, c.drops) << c.pushed;
        EXPECT_EQ(b.st.read_pos, 15.0 + double(c.drops));
        // The newest frame is in its slot.
        const int64_t last = c.pushed - 1;
        // Frames live at their absolute index modulo the capacity, as floats scaled by 1/32768.
        // With cap + 14 pushed, the last index is cap + 13 and lands in slot 13.
        EXPECT_EQ(b.st.ring[2 * (last % cap)], float(int16_t(last % 30000)) / 32768.0f);
        EXPECT_LT(double(b.st.write_pos) - b.st.read_pos, double(cap - 1) + 1e-9);
    }
}

TEST(AudioResampler, full_scale_square_wave_clamps_instead_of_wrapping) {
    RabConfig c = cfg(48000, 48000, 10);
    c.kp = 0.0;  // step stays 1, so output j sits on input frame 15 + j
    Rab r(c);
    const int n = 6000;
    std::vector<int16_t> in(2 * n);
    auto high = [](int k) { return (k / 128) % 2 == 0; };
    for (int k = 0; k < n; k++) in[2 * k] = in[2 * k + 1] = high(k) ? 32767 : -32768;
    rab_push(&r.st, in.data(), n);
    const std::vector<int16_t> out = pull(r.st, 5000);
    int at_max = 0, at_min = 0;
    // Skips the 144-frame fade-in, where the level is still rising.
    for (int j = 200; j < 5000; j++) {
        const int k = 15 + j;  // output j is centred on input frame 15 + j
        const int d = k % 128;
        // The filter smears each edge of the square wave, so the sign is checked only away from
        // the transitions. A wrapped overshoot would show up here as a flipped sign.
        if (d >= 4 && d <= 124) {
            EXPECT_EQ(out[2 * j] > 0, high(k)) << j;
        }
        at_max += out[2 * j] == 32767;
        at_min += out[2 * j] == -32768;
    }
    EXPECT_GT(at_max, 0);
    EXPECT_GT(at_min, 0);
}

TEST(AudioResampler, mono_reads_and_writes_one_sample_per_frame) {
    Rab r(cfg(48000, 48000, 10, 1));
    const std::vector<int16_t> in = dc(2000, -8192, 1);
    rab_push(&r.st, in.data(), 2000);
    std::vector<int16_t> out(301, 0x55);
    rab_pull(&r.st, out.data(), 300);
    EXPECT_EQ(out[300], 0x55);  // nothing written past 300 samples
    EXPECT_NEAR(out[299], -8192, 1.5);
    // In mono the right channel's held sample must stay untouched.
    EXPECT_EQ(r.st.last_right, 0.0f);
}

TEST(AudioResampler, a_44k_sine_comes_out_at_the_device_rate_with_its_frequency) {
    for (double out_rate : {48000.0, 32000.0}) {
        Rab r(cfg(44100, out_rate, 100));
        const int n = 12000;
        std::vector<int16_t> in(2 * n);
        for (int k = 0; k < n; k++) in[2 * k] = in[2 * k + 1] = int16_t(20000 * std::sin(2 * M_PI * 1000.0 * k / 44100));
        rab_push(&r.st, in.data(), n);
        // 12000 input frames last about 272 ms, so pulling 100 ms leaves the buffer well supplied.
        const std::vector<int16_t> out = pull(r.st, int(out_rate / 10));  // 100 ms
        std::vector<double> tail;
        // The size counts samples of both channels, so these bounds select the second half of the
        // frames, past the fade-in. That is 50 ms at either rate: 50 whole cycles of 1000 Hz and
        // 55 of 1100 Hz, which keeps the two tones apart.
        for (size_t j = out.size() / 4; j < out.size() / 2; j++) tail.push_back(out[2 * j]);
        // Without rate conversion the tone would come out near 1088 Hz at 48000 and 726 Hz at
        // 32000, and this share would collapse.
        EXPECT_GT(tone_share(tail, out_rate, 1000.0), 0.95) << out_rate;
        EXPECT_LT(tone_share(tail, out_rate, 1100.0), 0.05) << out_rate;
    }
}

}  // namespace
