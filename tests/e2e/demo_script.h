// The scripted run of the bundled demo disc shared by the interpreted and
// the native end-to-end tests and the whole-system benchmark's checks:
// frames count from the VBlank that shows the demo's first frame; the pad is
// analog; the D-pad and the right stick move and spin the cube, Cross plays
// the sound effect, Circle saves the counter.
#pragma once
#include <array>
#include <utility>

#include "support/e2e_harness.h"
#include "support/test_paths.h"

namespace karvo_e2e {

constexpr uint32_t kDemoTitle = 0;      // the first frame of the title
constexpr uint32_t kDemoMoved = 80;     // after Right x20, Up x10 and a spin
constexpr uint32_t kDemoCross = 100;    // Cross pressed for one frame
constexpr uint32_t kDemoCircle = 150;   // Circle: counter + 1, saved
constexpr uint32_t kDemoFrames = 160;
constexpr uint32_t kDemoCardDataFrame = 66;  // block 1's data frame: "KRVO", counter, check byte

inline const std::array<std::pair<uint32_t, const char*>, 2> kDemoGoldens = {{
    {kDemoTitle, "demo_title"},
    {kDemoMoved, "demo_moved"},
}};

inline std::filesystem::path demo_golden_dir() { return karvo_test::source_dir() / "tests" / "e2e" / "golden"; }
inline std::filesystem::path demo_disc() { return karvo_test::binary_dir() / "demo" / "demo.cue"; }

inline RunConfig demo_config(const std::filesystem::path& work_dir, bool native = false, bool cross = true) {
    RunConfig c;
    c.disc = demo_disc();
    c.bios_rom = karvo_test::binary_dir() / "bios" / "openbios.bin";
    c.work_dir = work_dir;
    c.anchor_text = "demo: first frame shown";
    c.frames = kDemoFrames;
    c.capture = {kDemoTitle, kDemoMoved};
    c.pad1.sticks(128, 128, 128, 128, 0, kDemoFrames + 1)
        .press(kRight, 10, 20)
        .press(kUp, 35, 10)
        .sticks(128, 128, 255, 128, 50, 20)
        .press(kCircle, kDemoCircle, 1);
    if (cross) c.pad1.press(kCross, kDemoCross, 1);
    c.native = native;
    return c;
}

}  // namespace karvo_e2e
