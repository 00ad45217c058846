// The scripted run of the e2e_draw program shared by the interpreted and
// the native end-to-end tests: frames count from the program's first TTY
// line; the D-pad moves the square, Cross is held for 30 frames.
#pragma once
#include <array>
#include <utility>

#include "support/e2e_harness.h"
#include "support/test_paths.h"

namespace karvo_e2e {

constexpr uint32_t kDrawStart = 10;      // the first golden
constexpr uint32_t kDrawMoved = 60;      // after Right x20, Down x10
constexpr uint32_t kDrawCrossFrom = 80;  // Cross held from here
constexpr uint32_t kDrawCrossFrames = 30;
constexpr uint32_t kDrawCrossHeld = 90;
constexpr uint32_t kDrawFrames = 120;

inline const std::array<std::pair<uint32_t, const char*>, 3> kDrawGoldens = {{
    {kDrawStart, "e2e_draw_start"},
    {kDrawMoved, "e2e_draw_moved"},
    {kDrawCrossHeld, "e2e_draw_cross"},
}};

inline std::filesystem::path draw_golden_dir() { return karvo_test::source_dir() / "tests" / "e2e" / "golden"; }

inline RunConfig e2e_draw_config(const std::filesystem::path& work_dir, bool native = false) {
    RunConfig c;
    c.disc = karvo_test::guest_dir() / "e2e_draw.cue";
    c.bios_rom = karvo_test::binary_dir() / "bios" / "openbios.bin";
    c.work_dir = work_dir;
    c.anchor_text = "e2e_draw: start";
    c.frames = kDrawFrames;
    c.capture = {kDrawStart, kDrawMoved, kDrawCrossHeld};
    c.pad1.press(kRight, 20, 20).press(kDown, 40, 10).press(kCross, kDrawCrossFrom, kDrawCrossFrames);
    c.native = native;
    return c;
}

}  // namespace karvo_e2e
