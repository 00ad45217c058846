// Device commands of the debug server against the real karvo program: the
// demo disc (its text file's sector, CD audio, the DMA 4 sound effect, GPU
// list walks, pad polls and the boot save, then rows of keys and bad values)
// and a two-disc roster from game.toml (listing, swaps, a missing image and
// the lid cycle), each driven by a Python client that parses every reply.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/program_copy.h"
#include "support/test_paths.h"
#include "tests/debug/program_fixture.h"

namespace fs = std::filesystem;

namespace {

fs::path client_script() {
    return karvo_test::source_dir() / "tests" / "debug" / "debug_devices_client.py";
}

std::vector<uint8_t> file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// The value after "name " on a line of the client's output, or "".
std::string client_value(const std::string& out, const std::string& name) {
    const std::string key = "\n" + name + " ";
    const std::string text = "\n" + out;
    const size_t at = text.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size();
    return text.substr(from, text.find('\n', from) - from);
}

std::string hex_of(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

}  // namespace

TEST(DebugDevicesSlow, demo_devices_answer_as_the_guest_used_them) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    const fs::path bin = karvo_test::binary_dir() / "demo" / "demo.bin";
    const fs::path sfx = karvo_test::binary_dir() / "demo" / "assets" / "sfx.adpcm";
    ASSERT_TRUE(fs::exists(karvo_test::demo_cue()) && fs::exists(bin) && fs::exists(sfx));
    karvo_test::TempDir dir;
    karvo_test::DebugProgram karvo;
    ASSERT_TRUE(karvo.start(dir.path(), karvo_test::demo_args(dir.path())));

    const karvo_test::ClientRun run = karvo.run_client(
        client_script(),
        {"demo", bin.string(), (karvo_test::source_dir() / "demo" / "DEMO.TXT").string(), sfx.string()});
    EXPECT_TRUE(run.passed()) << run.status.describe() << "\n" << run.output;
    EXPECT_NE(run.output.find("ok quit"), std::string::npos) << run.output;
    const platform::ExitStatus st = karvo.wait();
    EXPECT_TRUE(st.exited && st.exit_code == 0) << st.describe() << "\n" << karvo.log();

    // The bytes the server showed at 0x2000 are those the card file keeps.
    const std::vector<uint8_t> card = file_bytes(dir / "card1.mcd");
    ASSERT_EQ(card.size(), 131072u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(card.data() + 0x2000), 2), "SC");
    EXPECT_EQ(client_value(run.output, "card_hex"), hex_of(card.data() + 0x2000, 256)) << run.output;
}

TEST(DebugDevicesSlow, a_two_disc_roster_swaps_refuses_and_reinserts) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    ASSERT_TRUE(fs::exists(karvo_test::demo_cue()));
    karvo_test::TempDir dir;

    // Disc 2: a small data image of its own, so a swap shows in the sizes.
    fs::create_directories(dir / "disc2");
    std::ofstream(dir / "disc2" / "README.TXT") << "second disc\n";
    const fs::path disc2 = dir / "disc2.iso";
    platform::ExitStatus made;
    std::string out, error;
    platform::SpawnOptions o;
    o.argv = {"genisoimage", "-quiet", "-o", disc2.string(), (dir / "disc2").string()};
    o.stderr_mode = platform::StdioMode::ToStdout;
    if (!platform::run_process(o, 60000, made, &out, &error)) GTEST_SKIP() << "genisoimage: " << error;
    ASSERT_TRUE(made.exited && made.exit_code == 0) << made.describe() << "\n" << out;

    const fs::path disc1 = karvo_test::demo_cue();
    std::ofstream(dir / "game.toml") << "[game]\nname = \"demo\"\nexe = \""
                                     << (karvo_test::guest_dir() / "demo.exe").string() << "\"\ndiscs = [\""
                                     << disc1.string() << "\", \"" << disc2.string()
                                     << "\"]\n\n[rovedeiler]\nseeds = \"seeds.txt\"\n";
    karvo_test::DebugProgram karvo;
    ASSERT_TRUE(karvo.start(dir.path(), {"--headless", "--no-launcher", "--memcard-dir", dir.path().string(),
                                         "--game", (dir / "game.toml").string()}));

    const karvo_test::ClientRun run =
        karvo.run_client(client_script(), {"roster", disc1.string(), disc2.string()});
    EXPECT_TRUE(run.passed()) << run.status.describe() << "\n" << run.output;
    EXPECT_NE(run.output.find("ok quit"), std::string::npos) << run.output;
    const platform::ExitStatus st = karvo.wait();
    EXPECT_TRUE(st.exited && st.exit_code == 0) << st.describe() << "\n" << karvo.log();
}
