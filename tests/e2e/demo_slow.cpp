// The bundled demo disc run headless through the built-in BIOS with a
// scripted analog pad: the title's first frame and the cube after moves and
// a spin against reviewed goldens, the translucent panel, the Cross sound
// effect (isolated as the difference to the same run without Cross), the
// CD-DA music before any press, and the counter saved to the card in slot 1.
#include <gtest/gtest.h>

#ifdef KARVO_E2E_DEMO

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "e2e/demo_script.h"

using namespace karvo_e2e;

namespace {

class E2eDemo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new karvo_test::TempDir;
        quiet_dir_ = new karvo_test::TempDir;
        run_ = new RunResult(run_disc(demo_config(dir_->path())));
        RunConfig quiet = demo_config(quiet_dir_->path(), false, false);
        quiet.frames = kDemoCross + 26;  // far enough for the effect's windows
        quiet_ = new RunResult(run_disc(quiet));
    }
    static void TearDownTestSuite() {
        delete run_;
        delete quiet_;
        delete dir_;
        delete quiet_dir_;
    }
    void SetUp() override {
        ASSERT_TRUE(run_->ok) << run_->error;
        ASSERT_TRUE(quiet_->ok) << quiet_->error;
    }
    static karvo_test::TempDir *dir_, *quiet_dir_;
    static RunResult *run_, *quiet_;  // the script, and the script without Cross
};
karvo_test::TempDir* E2eDemo::dir_ = nullptr;
karvo_test::TempDir* E2eDemo::quiet_dir_ = nullptr;
RunResult* E2eDemo::run_ = nullptr;
RunResult* E2eDemo::quiet_ = nullptr;

std::array<int, 3> pixel(const Frame& f, uint32_t x, uint32_t y) {
    const size_t i = (size_t(y) * f.width + x) * 3;
    return {f.rgb[i], f.rgb[i + 1], f.rgb[i + 2]};
}

TEST_F(E2eDemo, title_and_moved_cube_match_the_goldens_under_a_translucent_panel) {
    for (const auto& [k, name] : kDemoGoldens) {
        SCOPED_TRACE(name);
        const Frame* f = run_->frame(k);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->width, 320u);
        EXPECT_EQ(f->height, 240u);
        EXPECT_EQ(check_golden(*f, demo_golden_dir(), name, karvo_test::binary_dir() / "e2e_frames"), "");
    }
    // The first frame shown is the demo's frame 0 in both runs.
    ASSERT_NE(quiet_->frame(kDemoTitle), nullptr);
    EXPECT_EQ(quiet_->frame(kDemoTitle)->rgb, run_->frame(kDemoTitle)->rgb);
    EXPECT_EQ(quiet_->anchor, run_->anchor);

    // Top band of the panel (8..311 x 150..231), right of the text: half the
    // panel colour (0x18, 0x28, 0x70) and half the gradient beside it.
    const Frame& f = *run_->frame(kDemoTitle);
    const std::array<int, 3> panel{0x18, 0x28, 0x70};
    const auto bg = pixel(f, 4, 152), mixed = pixel(f, 309, 152);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(mixed[ch], (bg[ch] + panel[ch]) / 2, 12) << "channel " << ch;
    EXPECT_NE(mixed, bg);
}

TEST_F(E2eDemo, music_plays_from_the_start_and_cross_adds_the_falling_ping) {
    // Same run without Cross: everything before the press is sample-exact,
    // and the difference after it is the effect alone (the mix is a sum).
    EXPECT_EQ(run_->channel(0, 0, kDemoCross), quiet_->channel(0, 0, kDemoCross));
    const uint32_t to = kDemoCross + 25;
    const std::vector<int16_t> a = run_->channel(0, kDemoCross, to), b = quiet_->channel(0, kDemoCross, to);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(a.size(), 15000u);
    std::vector<int16_t> sfx(a.size());
    size_t onset = a.size();
    for (size_t i = 0; i < a.size(); ++i) {
        sfx[i] = int16_t(std::clamp(int(a[i]) - int(b[i]), -32768, 32767));
        if (onset == a.size() && std::abs(sfx[i]) > 1000) onset = i;
    }
    ASSERT_LT(onset, size_t(44100 / 10)) << "the effect starts within 100 ms of the press";
    // The sample falls an octave every 0.2 s from 1320 Hz: the first 25 ms
    // average about 1264 Hz, 100-125 ms about 894 Hz.
    auto window = [&](double from_s, double to_s) {
        return std::vector<int16_t>(sfx.begin() + long(onset + from_s * 44100), sfx.begin() + long(onset + to_s * 44100));
    };
    const double early = zero_cross_hz(window(0.0, 0.025)), later = zero_cross_hz(window(0.1, 0.125));
    std::printf("sound effect: onset %.1f ms after the press's VBlank, %.0f Hz then %.0f Hz\n",
                1000.0 * double(onset) / 44100.0, early, later);
    EXPECT_NEAR(early, 1264.0, 40.0);
    EXPECT_NEAR(later, 894.0, 40.0);
    EXPECT_GT(rms(window(0.0, 0.025)), 4.0 * rms(window(0.3, 0.35)) + 1.0) << "the ping decays";
    EXPECT_NE(run_->tty.find("demo: sound effect"), std::string::npos);
    EXPECT_EQ(quiet_->tty.find("demo: sound effect"), std::string::npos);

    // CD-DA music before any press.
    const std::vector<int16_t> left = run_->channel(0, 5, 95), right = run_->channel(1, 5, 95);
    ASSERT_GT(left.size(), 60000u);
    EXPECT_GT(rms(left), 300.0);
    EXPECT_NE(left, right) << "the track mixes its voices differently left and right";
    // Its notes lie between the bass (82-110 Hz) and the melody's third
    // harmonics; far above them there is next to nothing.
    double band = 0;
    for (double hz : {82.4, 87.3, 98.0, 110.0, 220.0, 392.0, 440.0, 523.3, 587.3, 659.3, 784.0, 880.0})
        band = std::max(band, tone_level(left, hz));
    EXPECT_GT(band, 100.0);
    EXPECT_GT(band, 20.0 * std::max(tone_level(left, 9000.0), tone_level(left, 15000.0)));
    EXPECT_NE(run_->tty.find("demo: cd audio track 2 playing"), std::string::npos) << run_->tty;
}

TEST_F(E2eDemo, boot_reads_the_text_file_and_circle_saves_the_counter_to_slot_1) {
    // A blank card: the boot saves 1, Circle saves 2.
    ASSERT_EQ(run_->card1.size(), 131072u);
    const uint8_t* d = run_->card1.data() + kDemoCardDataFrame * 128;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), 4), "KRVO");
    EXPECT_EQ(d[4] | d[5] << 8 | d[6] << 16 | d[7] << 24, 2);
    uint8_t x = 0;
    for (int i = 0; i < 8; ++i) x ^= d[i];
    EXPECT_EQ(d[8], x);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(run_->card1.data() + 128 + 10), 20), "BASCUS-99999KARVODEM");
    // The card file holds what the card holds.
    std::ifstream in(dir_->path() / "card1.mcd", std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(file, run_->card1);
    EXPECT_NE(run_->tty.find("demo: memory card saved, counter = 2"), std::string::npos) << run_->tty;

    // The boot read DEMO.TXT before the first frame.
    const uint32_t read_at = run_->tty_frame("demo: file DEMO.TXT read"), shown = run_->anchor;
    EXPECT_GT(read_at, 0u) << run_->tty;
    EXPECT_LE(read_at, shown);
    EXPECT_LT(run_->tty_frame("karvo shell: boot cdrom:\\CRVO_000.01;1"), read_at);
}

}  // namespace

#endif  // KARVO_E2E_DEMO
