// The e2e_draw program booted from its disc through the built-in BIOS and
// run headless with a scripted pad: its frames against reviewed goldens, the
// square the D-pad moves, the tone Cross keys, the TTY, the memory-card
// images, the run's determinism and the harness's refusals.
// KARVO_UPDATE_GOLDENS=1 rewrites the goldens in tests/e2e/golden (look at
// each one before keeping it); a mismatching frame lands in e2e_frames/ of
// the build folder.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "e2e/e2e_draw_script.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using namespace karvo_e2e;

namespace {

// Boots the e2e_draw disc once and keeps the result in static members, which the tests then read
// from several sides: picture, sound, TTY and memory cards. Two tests run the disc again in a
// folder of their own and compare with that shared result, once with the same configuration and
// once with fast_boot. The E2eHarness tests at the end do without the shared run and try the
// refusals, the PNG files and the tone measures.
class E2eDraw : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The folder has to last as long as the suite, because the memory-card test reads
        // card1.mcd and card2.mcd back from it.
        dir_ = new karvo_test::TempDir;
        run_ = new RunResult(run_disc(e2e_draw_config(dir_->path())));
    }
    static void TearDownTestSuite() {
        delete run_;
        delete dir_;
        run_ = nullptr;
        dir_ = nullptr;
    }
    // A fatal failure here keeps the test body from running, so the bodies can rely on a finished
    // run.
    void SetUp() override { ASSERT_TRUE(run_->ok) << run_->error; }
    // ASSERT_NE needs a function that returns void, so a missing frame is reported with EXPECT_NE
    // and an empty frame is handed back to keep the reference valid.
    static const Frame& frame(uint32_t k) {
        const Frame* f = run_->frame(k);
        EXPECT_NE(f, nullptr) << "frame " << k << " was not captured";
        static const Frame none;
        return f ? *f : none;
    }
    static karvo_test::TempDir* dir_;
    static RunResult* run_;
};
karvo_test::TempDir* E2eDraw::dir_ = nullptr;
RunResult* E2eDraw::run_ = nullptr;

std::array<uint8_t, 3> pixel(const Frame& f, uint32_t x, uint32_t y) {
    const size_t i = (size_t(y) * f.width + x) * 3;
    // The empty frame from frame() ends here as black instead of a read past the buffer.
    if (i + 2 >= f.rgb.size()) return {0, 0, 0};
    return {f.rgb[i], f.rgb[i + 1], f.rgb[i + 2]};
}

TEST_F(E2eDraw, frames_match_the_goldens_as_the_pad_moves_the_square_under_a_blended_bar) {
    for (const auto& [k, name] : kDrawGoldens) {
        SCOPED_TRACE(name);
        const Frame& f = frame(k);
        EXPECT_EQ(f.width, 320u);
        EXPECT_EQ(f.height, 240u);
        EXPECT_FALSE(f.display_off);
        EXPECT_EQ(check_golden(f, draw_golden_dir(), name, karvo_test::binary_dir() / "e2e_frames"), "");
    }

    // The D-pad moves the square, Cross recolours it.
    constexpr std::array<uint8_t, 3> yellow{248, 248, 0}, cyan{0, 248, 248};
    // Start (140, 100); Right for 20 frames, Down for 10, at 2 pixels a frame.
    struct Case {
        uint32_t frame;
        uint32_t x, y;
        std::array<uint8_t, 3> colour;
    } cases[] = {
        {kDrawStart, 160, 120, {248, 248, 120}},  // under the bar: (yellow + white) / 2
        {kDrawMoved, 180 + 20, 120 + 30, yellow},
        {kDrawCrossHeld, 180 + 20, 120 + 30, cyan},
    };
    // The move is 20 * 2 = 40 right and 10 * 2 = 20 down, so the corner goes from (140, 100) to
    // (180, 120) and the probe (200, 150) lies inside the square. Under the bar, blue is halved in
    // 5 bits: (0 + 31) / 2 = 15, and 15 * 8 = 120.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(pixel(frame(c.frame), c.x, c.y), c.colour);
    }
    EXPECT_NE(pixel(frame(kDrawStart), 200, 150), yellow) << "the square was already at its new place";

    // Inside the semi-transparent bar over the dark fill: (fill + white) / 2.
    const auto p = pixel(frame(kDrawStart), 30, 110);
    // The fill is sampled 20 rows higher in the same column, so its colour is not written into the
    // test.
    const std::array<uint8_t, 3> fill = pixel(frame(kDrawStart), 30, 90);
    // The tolerance of 8 is one step of a 5-bit channel: a fill of 40 gives (40 + 248) / 2 = 144
    // and accepts 136 to 152.
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(p[ch], (fill[ch] + 248) / 2, 8) << "channel " << ch;
}

TEST_F(E2eDraw, cross_keys_a_787_hz_tone_and_the_tty_shows_the_boot_in_order) {
    const std::vector<int16_t> before = run_->channel(0, 1, kDrawCrossFrom);
    EXPECT_EQ(rms(before), 0.0) << "the program makes no sound before Cross";
    // The window leaves out the first two frames after the press and ends at the release: frames
    // 82 to 110.
    const std::vector<int16_t> tone = run_->channel(0, kDrawCrossFrom + 2, kDrawCrossFrom + kDrawCrossFrames);
    ASSERT_GT(tone.size(), 10000u);
    EXPECT_NEAR(zero_cross_hz(tone), 787.5, 787.5 * 0.01);
    // Zero crossings alone could come out right for a noisy signal, so the level at 787.5 Hz must
    // also stand well above that at an unrelated 1200 Hz.
    EXPECT_GT(tone_level(tone, 787.5), 8.0 * tone_level(tone, 1200.0));
    EXPECT_GT(rms(tone), 5000.0);
    EXPECT_EQ(run_->channel(0, kDrawCrossFrom + 2, kDrawCrossFrom + 10), run_->channel(1, kDrawCrossFrom + 2, kDrawCrossFrom + 10))
        << "a centred voice";
    EXPECT_NE(run_->tty.find("e2e_draw: cross at frame"), std::string::npos) << run_->tty;

    const std::vector<std::string> want = {"karvo open BIOS", "karvo shell", "karvo shell: boot cdrom:\\E2E_DRAW.EXE;1",
                                           "e2e_draw: start"};
    const std::vector<std::string> lines = run_->tty_lines();
    // Must stay fatal, since the loop indexes lines by want's size. These have to be the very
    // first TTY lines; later ones are free.
    ASSERT_GE(lines.size(), want.size()) << run_->tty;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i], want[i]);
    EXPECT_EQ(run_->tty_frame("e2e_draw: start"), run_->anchor);
}

TEST_F(E2eDraw, memory_cards_come_out_formatted_and_written_back) {
    for (const auto& [card, file] : {std::pair{&run_->card1, "card1.mcd"}, std::pair{&run_->card2, "card2.mcd"}}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(card->size(), 131072u);
        EXPECT_EQ((*card)[0], 'M');
        EXPECT_EQ((*card)[1], 'C');
        std::ifstream in(dir_->path() / file, std::ios::binary);
        // A file that cannot be opened gives an empty vector, which then fails the comparison.
        const std::vector<uint8_t> on_disk((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(on_disk, *card);
    }
}

TEST_F(E2eDraw, the_same_script_gives_the_same_frames_and_samples) {
    // A separate folder keeps this run apart from the card files the shared run wrote.
    karvo_test::TempDir again;
    const RunResult r = run_disc(e2e_draw_config(again.path()));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.anchor, run_->anchor);
    ASSERT_EQ(r.frames.size(), run_->frames.size());
    for (size_t i = 0; i < r.frames.size(); ++i) EXPECT_EQ(r.frames[i].rgb, run_->frames[i].rgb) << "frame " << r.frames[i].frame;
    EXPECT_EQ(r.audio, run_->audio);
    EXPECT_EQ(r.audio_at_frame, run_->audio_at_frame);
    // Equal cycle counts also catch a timing difference that changes no pixel or sample.
    EXPECT_EQ(r.stats.guest_cycles, run_->stats.guest_cycles);
}

// Skipping the intro changes only how soon the program starts: from its
// first frame on, frames, sound and TTY are those of the full boot.
TEST_F(E2eDraw, a_boot_that_skips_the_intro_gives_the_same_program_run) {
    karvo_test::TempDir again;
    RunConfig c = e2e_draw_config(again.path());
    c.fast_boot = true;
    const RunResult r = run_disc(c);
    ASSERT_TRUE(r.ok) << r.error;
    // The anchor and the cycle count are left out of this comparison because a shorter intro is
    // expected to change them. Frames can still be paired by index, as they count from the
    // program's first line.
    ASSERT_EQ(r.frames.size(), run_->frames.size());
    for (size_t i = 0; i < r.frames.size(); ++i)
        EXPECT_EQ(r.frames[i].rgb, run_->frames[i].rgb) << "frame " << r.frames[i].frame;
    EXPECT_EQ(r.audio, run_->audio);
    const std::string boot = "karvo shell: boot ";
    // Both logs are cut at the shell's boot line, so what was printed before it may differ.
    const size_t a = r.tty.find(boot), b = run_->tty.find(boot);
    ASSERT_NE(a, std::string::npos) << r.tty;
    ASSERT_NE(b, std::string::npos) << run_->tty;
    EXPECT_EQ(r.tty.substr(a), run_->tty.substr(b));
}

TEST(E2eHarness, refuses_bad_runs_with_one_sentence) {
    karvo_test::TempDir dir;
    struct Case {
        const char* what;
        RunConfig cfg;
        const char* says;
    };
    // Each bad configuration is a copy of this one with a single thing broken, so the error can be
    // tied to that change.
    RunConfig good = e2e_draw_config(dir.path());
    RunConfig no_disc = good, no_bios = good, no_dir = good, no_frames = good, no_anchor = good;
    no_disc.disc = dir.path() / "missing.cue";
    no_bios.bios_rom = dir.path() / "missing.bin";
    no_dir.work_dir = dir.path() / "missing";
    no_frames.frames = 0;
    no_anchor.anchor_text = "never printed";
    // The limit shortens the wait for a line that never comes, and its 90 is part of the expected
    // message.
    no_anchor.anchor_limit = 90;
    const Case cases[] = {
        {"no disc", no_disc, "no disc image at"},
        {"no BIOS", no_bios, "no BIOS image at"},
        {"no work folder", no_dir, "does not exist"},
        {"no frames", no_frames, "at least one frame"},
        {"no anchor", no_anchor, "the TTY never printed \"never printed\" in 90 VBlanks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = run_disc(c.cfg);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
    }
}

TEST(E2eHarness, png_files_round_trip) {
    karvo_test::TempDir dir;
    Frame f;
    f.width = 5;
    f.height = 3;
    // Each of the 5 * 3 pixels gets its own colour, such as (17, 254, 3) for i = 1, so swapped
    // rows, columns or channels would show. The largest product is 14 * 17 = 238, which still fits
    // a byte.
    for (uint32_t i = 0; i < 15; ++i) f.rgb.insert(f.rgb.end(), {uint8_t(i * 17), uint8_t(255 - i), uint8_t(i * 3)});
    ASSERT_TRUE(write_png(dir / "f.png", f));
    Frame back;
    ASSERT_TRUE(read_png(dir / "f.png", back));
    EXPECT_EQ(back.width, 5u);
    EXPECT_EQ(back.height, 3u);
    EXPECT_EQ(back.rgb, f.rgb);
    EXPECT_FALSE(read_png(dir / "missing.png", back));
    // Leaves 44 bytes where 5 * 3 * 3 = 45 are needed.
    f.rgb.pop_back();
    EXPECT_FALSE(write_png(dir / "bad.png", f)) << "a short pixel buffer is refused";
}

TEST(E2eHarness, tone_measures_find_a_synthetic_tone) {
    std::vector<int16_t> s(44100);
    // One second holds exactly 441 cycles of 100 samples each, so no partial cycle blurs the
    // expected values.
    for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(10000.0 * std::sin(2.0 * M_PI * 441.0 * double(i) / 44100.0));
    EXPECT_NEAR(zero_cross_hz(s), 441.0, 0.5);
    EXPECT_NEAR(tone_level(s, 441.0), 10000.0, 50.0);
    EXPECT_LT(tone_level(s, 1000.0), 100.0);
    EXPECT_NEAR(rms(s), 10000.0 / std::sqrt(2.0), 10.0);
    // Silence has no crossings and must read as exactly 0.
    EXPECT_EQ(zero_cross_hz(std::vector<int16_t>(1000, 0)), 0.0);
}

}  // namespace
