// The padword program (PAD_init2's button word) under a scripted digital pad
// on port 1, with its generated title unit linked: natively (text guard
// armed) and interpreted it prints the same word changes on the same frames,
// and the changes follow the script.
#include <gtest/gtest.h>

#ifdef KARVO_E2E_NATIVE_UNIT

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/e2e_harness.h"
#include "support/test_paths.h"

using namespace karvo_e2e;

namespace {

RunConfig padword_config(const std::filesystem::path& work_dir, bool native) {
    RunConfig c;
    c.disc = karvo_test::guest_dir() / "padword.cue";
    c.bios_rom = karvo_test::binary_dir() / "bios" / "openbios.bin";
    c.work_dir = work_dir;
    c.anchor_text = "padword: start";
    c.frames = 70;
    c.pad1.press(kRight, 10, 5).press(kCross | kStart, 20, 3).press(kL1 | kSquare, 30, 1);
    c.native = native;
    return c;
}

// "padword: frame N WORD" lines as (N, WORD).
std::vector<std::pair<int, std::string>> changes(const RunResult& r) {
    std::vector<std::pair<int, std::string>> out;
    for (const std::string& l : r.tty_lines()) {
        int f = 0;
        char w[16] = {};
        if (std::sscanf(l.c_str(), "padword: frame %d %15s", &f, w) == 2) out.emplace_back(f, w);
    }
    return out;
}

TEST(PadNative, pad_init2_word_follows_the_script_natively_and_interpreted) {
    karvo_test::TempDir a, b;
    const RunResult native = run_disc(padword_config(a.path(), true));
    const RunResult interp = run_disc(padword_config(b.path(), false));
    ASSERT_TRUE(native.ok) << native.error;
    ASSERT_TRUE(interp.ok) << interp.error;
    EXPECT_TRUE(native.stats.text_guard_armed);
    // The program waits inside the kernel at every VBlank, so the sign that
    // its own code ran natively is that no RAM instruction was interpreted.
    EXPECT_EQ(native.stats.interp_insns, 0u);
    EXPECT_GT(interp.stats.interp_insns, 0u);
    EXPECT_EQ(native.tty, interp.tty);
    EXPECT_EQ(native.stats.guest_cycles, interp.stats.guest_cycles);

    const std::vector<std::string> lines = interp.tty_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "padword: filled FFFFFFFF"), lines.end()) << interp.tty;
    // Pad 2 is absent (FFFFh high); pad 1's first button byte is high.
    const auto got = changes(interp);
    ASSERT_EQ(got.size(), 6u) << interp.tty;
    const char* want[] = {"FFFFDFFF", "FFFFFFFF", "FFFFF7BF", "FFFFFFFF", "FFFFFF7B", "FFFFFFFF"};
    const int gap[] = {0, 5, 5, 3, 7, 1};  // frames since the previous change
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].second, want[i]);
        if (i) {
            EXPECT_EQ(got[i].first - got[i - 1].first, gap[i]);
        }
    }
}

}  // namespace

#endif  // KARVO_E2E_NATIVE_UNIT
