// Boots the bundled demo disc in the real karvo program, twice with the same
// memory-card folder: each boot prints its progress through the TTY and
// counts itself into the save it writes on the card in slot 1, so the second
// boot loads 1 and saves 2, and the card image holds a proper save: the
// directory frame of block 1, the "SC" title frame and the counter.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/program_copy.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

// Runs the demo until its first frame is shown (the demo never ends by
// itself), then stops the program the way a user's Ctrl+C does.
std::vector<std::string> boot_demo(const fs::path& card_dir) {
    const fs::path cue = karvo_test::binary_dir() / "demo" / "demo.cue";
    platform::SpawnOptions o;
    o.argv = {(karvo_test::binary_dir() / "karvo").string(), "--headless", "--no-launcher", "--memcard-dir",
              card_dir.string(), "--disc", cue.string()};
    o.working_dir = card_dir;
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    o.extra_env = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "PSX_EXIT_HALT", "APPIMAGE", "SDL_VIDEODRIVER=dummy",
                   "SDL_AUDIODRIVER=dummy"};
    platform::Process p;
    std::string error;
    std::vector<std::string> tty;
    if (!p.start(o, &error)) {
        ADD_FAILURE() << error;
        return tty;
    }
    std::string line;
    platform::OutputStream stream;
    while (p.read_line(line, &stream, 60000) == platform::Process::ReadResult::Line) {
        if (line.rfind("tty: ", 0) == 0) tty.push_back(line.substr(5));
        if (line == "tty: demo: first frame shown") break;
    }
    p.kill_group(SIGINT);
    const platform::ExitStatus st = p.wait(20000);
    EXPECT_FALSE(st.timed_out);
    return tty;
}

std::string tty_text(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

uint8_t xor_of(const uint8_t* p, int n) {
    uint8_t x = 0;
    for (int i = 0; i < n; i++) x ^= p[i];
    return x;
}

TEST(DemoDisc, boots_prints_its_progress_and_counts_boots_on_the_memory_card) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    ASSERT_TRUE(fs::exists(karvo_test::binary_dir() / "demo" / "demo.cue"));
    karvo_test::TempDir dir;
    const auto text_size = fs::file_size(karvo_test::source_dir() / "demo" / "DEMO.TXT");

    const std::vector<std::string> first = boot_demo(dir.path());
    const std::vector<std::string> want_first = {
        "karvo open BIOS",
        "karvo shell",
        "karvo shell: boot cdrom:\\CRVO_000.01;1",
        "demo: start",
        "demo: file DEMO.TXT read " + std::to_string(text_size) + " bytes",
        "demo: memory card counter = 1",
        "demo: cd audio track 2 playing",
        "demo: first frame shown",
    };
    EXPECT_EQ(first, want_first) << tty_text(first);

    const std::vector<std::string> second = boot_demo(dir.path());
    std::vector<std::string> want_second = want_first;
    want_second[5] = "demo: memory card counter = 2";
    EXPECT_EQ(second, want_second) << tty_text(second);

    std::ifstream in(dir / "card1.mcd", std::ios::binary);
    const std::vector<uint8_t> card((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(card.size(), 131072u);
    const uint8_t* dirent = card.data() + 128;  // directory frame of block 1
    EXPECT_EQ(dirent[0], 0x51);
    EXPECT_EQ(dirent[4] | dirent[5] << 8 | dirent[6] << 16, 0x2000);
    EXPECT_EQ(dirent[8], 0xFF);
    EXPECT_EQ(dirent[9], 0xFF);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dirent + 10)), "BASCUS-99999KARVODEM");
    EXPECT_EQ(dirent[127], xor_of(dirent, 127));
    const uint8_t* title = card.data() + 64 * 128;
    EXPECT_EQ(title[0], 'S');
    EXPECT_EQ(title[1], 'C');
    EXPECT_EQ(title[2], 0x11);
    const uint8_t* data = card.data() + 66 * 128;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 4), "KRVO");
    EXPECT_EQ(data[4] | data[5] << 8 | data[6] << 16 | data[7] << 24, 2);
}

}  // namespace
