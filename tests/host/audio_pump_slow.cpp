// Host audio output: the legacy switch, the pumps, the mute/sink gate with
// its fades, the volume stage and the statistics. Device tests run through
// SDL's "disk" audio driver and read back what reached the file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/audio_pump.h"
#include "host/host_osd.h"
#include "host/host_settings.h"
#include "host/psx_sdl_audio.h"
#include "runtime/core/interrupts.h"
#include "runtime/devices/spu_test_util.h"

namespace {

namespace fs = std::filesystem;
using spu_test::kCtrl;
using spu_test::kMainL;
using spu_test::kMainR;

struct Stats {
    double fill = -1, target = -1, correction = -1;
    uint64_t underruns = 99, drops = 99;
    int legacy = -1, rate = -1, result = -1;
};
Stats stats() {
    Stats s;
    s.result = psx_audio_out_stats(&s.fill, &s.target, &s.underruns, &s.drops, &s.correction, &s.legacy, &s.rate);
    return s;
}

// Keeps the device's callback out (the stream lock is recursive) so that a
// sequence of pumps reaches the device without gaps of silence in between.
struct DeviceHold {
    DeviceHold() { psx_sdl_audio_lock(1); }
    ~DeviceHold() { psx_sdl_audio_unlock(1); }
};

class AudioPump : public spu_test::SpuTest {
protected:
    void SetUp() override {
        SpuTest::SetUp();
        // CD volume -32768 with main volume 0x4000 passes CD frames through unchanged.
        w(kCtrl, 0x8001);
        w(kMainL, 0x4000);
        w(kMainR, 0x4000);
        w(0x1F801DB0, 0x8000);
        w(0x1F801DB2, 0x8000);
        unsetenv("KARVO_AUDIO_LEGACY");
        host_audio_reset_for_tests();
        host_volume_set(100);
        g_turbo_audio_sink_enabled = 0;
        g_audio_freq = 44100;
    }
    void TearDown() override {
        host_audio_teardown();
        if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        psx_set_midframe_audio_pump(nullptr);
        unsetenv("KARVO_AUDIO_LEGACY");
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        unsetenv("SDL_DISKAUDIODELAY");
        host_audio_reset_for_tests();
        host_volume_set(100);
        g_audio_freq = 44100;
        if (!file_.empty()) fs::remove(file_);
        SpuTest::TearDown();
    }
    // Frames appear in the SPU output ring exactly as given.
    void feed(const std::vector<int16_t>& f) {
        spu_cd_audio_push(f.data(), int(f.size() / 2));
        run(f.size() / 2);
    }
    static std::vector<int16_t> ramp(int n, int start = 1) {
        std::vector<int16_t> f(2 * size_t(n));
        for (int i = 0; i < n; i++) {
            f[2 * i] = int16_t(1000 + (start + i) % 20000);
            f[2 * i + 1] = int16_t(-1000 - (start + i) % 20000);
        }
        return f;
    }
    // Opens the disk device (legacy or bridge); false when SDL audio is unavailable.
    bool open_disk(bool legacy, int freq, const char* delay_ms = "0") {
        file_ = (fs::temp_directory_path() /
                 ("karvo_audio_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".raw"))
                    .string();
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", delay_ms, 1);
        if (legacy) setenv("KARVO_AUDIO_LEGACY", "1", 1);
        host_audio_reset_for_tests();
        g_audio_freq = freq;
        return host_audio_startup(false, 180.0) == 1;
    }
    template <class F>
    static void wait_for(F pred) {
        for (long i = 0; i < 400000000L && !pred(); i++) std::this_thread::yield();
        ASSERT_TRUE(pred());
    }
    // Closes the device and returns every sample the device wrote.
    std::vector<int16_t> close_and_read() {
        host_audio_teardown();
        std::ifstream in(file_, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<int16_t> s(bytes.size() / 2);
        std::memcpy(s.data(), bytes.data(), s.size() * 2);
        return s;
    }
    // Legacy: waits until the queue is drained and the device has moved on.
    void drain_legacy() {
        wait_for([] { return psx_sdl_audio_queued_size(1) == 0; });
        const auto size0 = fs::exists(file_) ? fs::file_size(file_) : 0;
        // The device thread may still hold the last queued block when the queue
        // reads empty; once it has written a few more blocks, that one is out.
        wait_for([&] { return fs::exists(file_) && fs::file_size(file_) >= size0 + 4 * 65536; });
    }
    static size_t first_nonzero(const std::vector<int16_t>& s) {
        size_t i = 0;
        while (i < s.size() && s[i] == 0) i++;
        return i & ~size_t(1);
    }
    std::string file_;
};

TEST_F(AudioPump, legacy_switch_values) {
    struct Case {
        const char* value;  // nullptr = unset
        bool legacy;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"0yes", false}, {"1", true}, {"yes", true}};
    for (const Case& c : cases) {
        if (c.value) setenv("KARVO_AUDIO_LEGACY", c.value, 1);
        else unsetenv("KARVO_AUDIO_LEGACY");
        host_audio_reset_for_tests();
        EXPECT_EQ(audio_legacy_mode(), c.legacy) << (c.value ? c.value : "(unset)");
        setenv("KARVO_AUDIO_LEGACY", c.legacy ? "0" : "1", 1);
        EXPECT_EQ(audio_legacy_mode(), c.legacy) << "read once";
    }
}

TEST_F(AudioPump, without_a_device_pumps_discard_and_stats_report_nothing) {
    ASSERT_EQ(host_audio_startup(true, 180.0), 0);
    feed(ramp(5000));
    sdl_audio_update(0, 0);
    EXPECT_EQ(spu_output_available(), 0u);
    const Stats s = stats();
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.fill, 0.0);
    EXPECT_EQ(s.target, 0.0);
    EXPECT_EQ(s.legacy, 0);
}

TEST_F(AudioPump, device_callback_before_the_buffer_is_ready_yields_zeros) {
    std::vector<uint8_t> buf(4099, 0xAA);
    sdl_drc_callback(nullptr, buf.data(), int(buf.size()));
    for (uint8_t b : buf) ASSERT_EQ(b, 0);
}

TEST_F(AudioPump, one_frame_mute_gates_for_eight_more_frames) {
    ASSERT_EQ(host_audio_startup(true, 180.0), 0);
    sdl_audio_update(1, 0);
    for (int frame = 1; frame <= 9; frame++) {
        EXPECT_EQ(host_audio_gate(), 1) << frame;
        EXPECT_EQ(spu_output_suppressed(), 1) << frame;
        feed(ramp(100));  // suppressed: nothing reaches the ring
        EXPECT_EQ(spu_output_available(), 0u) << frame;
        sdl_audio_update(0, 0);
    }
    EXPECT_EQ(host_audio_gate(), 0);
    EXPECT_EQ(spu_output_suppressed(), 0);
}

TEST_F(AudioPump, load_acceleration_sinks_only_when_enabled) {
    ASSERT_EQ(host_audio_startup(true, 180.0), 0);
    feed(ramp(3000));
    sdl_audio_update(0, 1);
    EXPECT_EQ(host_audio_gate(), 0);
    EXPECT_EQ(g_turbo_audio_sink_frames, 0u);
    g_turbo_audio_sink_enabled = 1;
    feed(ramp(3000));
    sdl_audio_update(0, 1);
    EXPECT_EQ(host_audio_gate(), 2);
    EXPECT_EQ(g_turbo_audio_sink_active, 1);
    EXPECT_EQ(g_turbo_audio_sink_frames, 3000u);  // 952 dropped + 2048 popped
    EXPECT_EQ(spu_output_suppressed(), 0);
    sdl_audio_update(0, 0);
    EXPECT_EQ(host_audio_gate(), 0);
    EXPECT_EQ(g_turbo_audio_sink_active, 0);
    EXPECT_EQ(g_audio_unmute_resync, 1);
    g_turbo_audio_sink_enabled = 0;
}

TEST_F(AudioPump, legacy_delivers_the_newest_2048_frames_bit_exact_and_scales_volume) {
    struct Case {
        int volume;
    } cases[] = {{100}, {50}, {0}};
    for (const Case& c : cases) {
        if (!open_disk(true, 44100)) GTEST_SKIP() << "SDL audio unavailable: " << SDL_GetError();
        host_volume_set(c.volume);
        const std::vector<int16_t> in = ramp(5000);
        feed(in);
        sdl_audio_update(0, 0);
        EXPECT_EQ(spu_output_available(), 0u);
        drain_legacy();
        const std::vector<int16_t> out = close_and_read();
        const size_t at = first_nonzero(out);
        if (c.volume == 0) {
            EXPECT_EQ(at, out.size() & ~size_t(1)) << "volume 0 is silence";
        } else {
            ASSERT_GE(out.size(), at + 2 * 2048 + 2);
            for (int i = 0; i < 2 * 2048; i++)
                ASSERT_EQ(out[at + i], int16_t(in[2 * 2952 + i] * c.volume / 100)) << "volume " << c.volume << " sample " << i;
            EXPECT_EQ(out[at + 2 * 2048], 0);
        }
        if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        host_volume_set(100);
    }
}

TEST_F(AudioPump, legacy_mute_fades_out_holds_then_fades_in) {
    if (!open_disk(true, 44100)) GTEST_SKIP() << "SDL audio unavailable: " << SDL_GetError();
    const std::vector<int16_t> a = ramp(1000, 1), b = ramp(2000, 5000), c = ramp(2000, 9000);
    auto hold = std::make_unique<DeviceHold>();
    feed(a);
    sdl_audio_update(0, 0);  // plain
    feed(b);
    sdl_audio_update(1, 0);  // fade-out: the first 1764 frames of b
    for (int i = 0; i < 8; i++) sdl_audio_update(0, 0);
    EXPECT_EQ(host_audio_gate(), 1);
    spu_output_flush();  // the 236 frames of b left behind
    sdl_audio_update(0, 0);  // unmute; nothing waiting yet
    EXPECT_EQ(host_audio_gate(), 0);
    feed(c);
    sdl_audio_update(0, 0);  // 2000 frames: 1764 with fade-in, then plain
    hold.reset();
    drain_legacy();
    const std::vector<int16_t> out = close_and_read();
    const size_t at = first_nonzero(out);
    ASSERT_GE(out.size(), at + 2 * (1000 + 1764 + 2000));
    const int16_t* p = out.data() + at;
    for (int i = 0; i < 2000; i++) ASSERT_EQ(p[i], a[i]) << i;
    p += 2000;
    double g = 1.0;
    for (int i = 0; i < 1764; i++, g -= 1.0 / 1764) {
        ASSERT_EQ(p[2 * i], int16_t(b[2 * i] * g)) << "fade-out " << i;
        ASSERT_EQ(p[2 * i + 1], int16_t(b[2 * i + 1] * g)) << "fade-out " << i;
    }
    p += 2 * 1764;
    g = 0.0;
    for (int i = 0; i < 2000; i++) {
        const double gi = i < 1764 ? g : 1.0;
        ASSERT_EQ(p[2 * i], int16_t(c[2 * i] * gi)) << "fade-in " << i;
        if (i < 1764) g += 1.0 / 1764;
    }
}

TEST_F(AudioPump, mute_during_a_fade_in_starts_from_the_partly_faded_level) {
    if (!open_disk(true, 44100)) GTEST_SKIP() << "SDL audio unavailable: " << SDL_GetError();
    sdl_audio_update(1, 0);
    for (int i = 0; i < 9; i++) sdl_audio_update(0, 0);  // unmuted, fade-in armed
    // Large samples, so that the fade-in's second frame is already non-zero.
    const std::vector<int16_t> a = ramp(882, 19000), b = ramp(1764, 3000);
    {
        DeviceHold hold;
        feed(a);
        sdl_audio_update(0, 0);  // half the fade-in
        feed(b);
        sdl_audio_update(1, 0);
    }
    drain_legacy();
    const std::vector<int16_t> out = close_and_read();
    const size_t at = first_nonzero(out);
    // The fade-in's first frame has gain 0, so the file starts at its second frame.
    const int16_t* p = out.data() + at - 2;
    const int16_t* q = p + 2 * 882;
    ASSERT_GE(out.size(), at + 2 * (882 + 1764));
    EXPECT_EQ(q[0], int16_t(b[0] * 0.5));
    EXPECT_EQ(q[1], int16_t(b[1] * 0.5));
    EXPECT_EQ(q[2 * 882], int16_t(b[2 * 882] * (0.5 - 0.5 * 882 / 1764)));
}

TEST_F(AudioPump, legacy_empty_queue_after_audio_counts_one_underrun) {
    if (!open_disk(true, 44100)) GTEST_SKIP() << "SDL audio unavailable: " << SDL_GetError();
    sdl_audio_update(0, 0);
    EXPECT_EQ(stats().underruns, 0u) << "no audio queued yet";
    feed(ramp(500));
    sdl_audio_update(0, 0);
    drain_legacy();
    sdl_audio_update(0, 0);
    const Stats s = stats();
    EXPECT_EQ(s.underruns, 1u);
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.legacy, 1);
    EXPECT_EQ(s.rate, 44100);
}

TEST_F(AudioPump, legacy_over_200ms_queued_discards_the_pump) {
    if (!open_disk(true, 44100)) GTEST_SKIP() << "SDL audio unavailable: " << SDL_GetError();
    DeviceHold hold;  // the device drains nothing meanwhile
    for (int i = 0; i < 6; i++) {
        feed(ramp(2048));
        sdl_audio_update(0, 0);
    }
    const uint32_t q = psx_sdl_audio_queued_size(1);
    ASSERT_GT(q, 35280u);
    feed(ramp(2048));
    sdl_audio_update(0, 0);
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(psx_sdl_audio_queued_size(1), q);
}

TEST_F(AudioPump, bridge_plays_a_44k_sine_at_the_device_rate_and_fades_on_underrun) {
    // The device thread sleeps 250 ms between its own pulls: until the hold
    // below it pulls at most once from the empty ring, each such pull winding
    // the rate controller down a little (a busy host, reaching the hold late,
    // used to let it pull many times and the pitch came out 1 % low).
    if (!open_disk(false, 48000, "250")) GTEST_SKIP() << "SDL audio unavailable: " << SDL_GetError();
    ASSERT_EQ(stats().rate, 48000);
    const int total = 6 * 2048;
    std::vector<int16_t> sine(2 * total);
    for (int k = 0; k < total; k++) sine[2 * k] = sine[2 * k + 1] = int16_t(16000 * std::sin(2 * M_PI * 1000.0 * k / 44100));
    // The device thread is held for the whole run and the test pulls as the
    // device would, in device-sized blocks: the result does not depend on how
    // the host schedules the audio thread.
    std::vector<int16_t> out;
    {
        DeviceHold hold;
        for (int p = 0; p < 6; p++) {
            feed(std::vector<int16_t>(sine.begin() + 2 * 2048 * p, sine.begin() + 2 * 2048 * (p + 1)));
            sdl_audio_update(0, 0);
        }
        std::vector<uint8_t> block(4096);
        while (stats().underruns < 8000) {
            sdl_drc_callback(nullptr, block.data(), int(block.size()));
            const int16_t* s16 = reinterpret_cast<const int16_t*>(block.data());
            out.insert(out.end(), s16, s16 + block.size() / 2);
            ASSERT_LT(out.size(), size_t(4) << 20) << "no underrun reported";
        }
    }
    const Stats s = stats();
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.target, 180.0);
    EXPECT_EQ(s.legacy, 0);
    host_audio_teardown();
    const size_t start = first_nonzero(out);
    size_t end = out.size();
    while (end > start && out[end - 1] == 0) end--;
    const size_t frames = (end - start) / 2;
    // About 12288 input frames at 48/44.1, less the filter's edge.
    EXPECT_NEAR(double(frames), total * 48000.0 / 44100, 200);
    // Frequency by zero crossings over the steady middle: 1 kHz within the
    // controller's 0.5 % (a missing rate conversion would give 919 Hz).
    const size_t j0 = frames / 4, j1 = 3 * frames / 4;
    int crossings = 0;
    for (size_t j = j0 + 1; j < j1; j++)
        crossings += (out[start + 2 * j - 2] < 0) != (out[start + 2 * j] < 0);
    EXPECT_NEAR(crossings / 2.0 / ((j1 - j0) / 48000.0), 1000.0, 7.0);
    // Fades: 3 ms (144 frames) in at the start and out at the underrun.
    for (size_t i = 0; i < 144; i++) {
        const double env = 16000.0 * (i + 1) / 144 + 2;
        EXPECT_LE(std::abs(out[start + 2 * i]), env) << "fade-in " << i;
        EXPECT_LE(std::abs(out[end - 2 - 2 * i]), env) << "fade-out " << i;
    }
}

TEST_F(AudioPump, legacy_resync_drops_the_replaced_queue_and_plays_the_loaded_ring) {
    if (!open_disk(true, 44100)) GTEST_SKIP() << "SDL audio unavailable: " << SDL_GetError();
    const std::vector<int16_t> old_run = ramp(1500, 1), loaded = ramp(1500, 7001);
    {
        DeviceHold hold;
        feed(old_run);
        sdl_audio_update(0, 0);
        ASSERT_EQ(psx_sdl_audio_queued_size(1), 1500u * 4);
        feed(loaded);  // what the loaded snapshot put back into the ring
        g_audio_cycle_resync = 1;
        sdl_audio_update(0, 0);
        EXPECT_EQ(psx_sdl_audio_queued_size(1), 1500u * 4) << "only the loaded frames are queued";
    }
    drain_legacy();
    const std::vector<int16_t> out = close_and_read();
    const size_t at = first_nonzero(out);
    ASSERT_LE(at + loaded.size(), out.size());
    EXPECT_TRUE(std::equal(loaded.begin(), loaded.end(), out.begin() + long(at)))
        << "the device plays the loaded ring first, sample for sample";
}

TEST_F(AudioPump, savestate_resync_delivers_the_loaded_ring_and_rebases) {
    if (!open_disk(false, 48000)) GTEST_SKIP() << "SDL audio unavailable: " << SDL_GetError();
    // After a load the ring holds the loaded machine's queued frames: they
    // are audio still to come, so the resync keeps and delivers them.
    feed(ramp(1000));
    g_audio_cycle_resync = 1;
    sdl_audio_update(0, 0);
    EXPECT_EQ(spu_output_available(), 0u) << "delivered, not dropped";
    EXPECT_EQ(g_audio_cycle_resync, 0);
    EXPECT_EQ(g_audio_unmute_resync, 1);
    feed(ramp(1000));
    sdl_audio_update(0, 0);
    EXPECT_EQ(g_audio_unmute_resync, 0);
    EXPECT_EQ(spu_output_available(), 0u);
}

}  // namespace
