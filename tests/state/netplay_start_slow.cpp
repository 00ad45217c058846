// The real program asked for a netplay session on the demo disc.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/demo_script.h"
#include "platform/process.h"
#include "support/program_copy.h"
#include "support/test_paths.h"

namespace {

#if defined(KARVO_E2E_DEMO)
// The real program asked for a session on the demo: the disc passes the
// online checks, the start fails (this build has no transport), the line
// says why with the peer's control bytes shown as '?', and main ends with 1.
TEST(NetplayProgram, a_requested_session_fails_to_start_and_the_program_exits_one) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    karvo_test::TempDir dir;
    const std::filesystem::path toml = dir / "game.toml";
    std::FILE* f = std::fopen(toml.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "[game]\nname = \"demo\"\nexe = \"%s\"\n\n[rovedeiler]\nseeds = \"seeds.txt\"\n",
                 (karvo_test::guest_dir() / "demo.exe").c_str());
    std::fclose(f);
    platform::SpawnOptions o;
    o.argv = {(karvo_test::binary_dir() / "karvo").string(),
              "--headless",
              "--no-launcher",
              "--memcard-dir",
              dir.path().string(),
              "--game",
              toml.string(),
              "--disc",
              karvo_e2e::demo_disc().string(),
              "--netplay",
              "--net-peer",
              "evil\x1b[2J"};
    o.working_dir = dir.path();
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    o.extra_env = {"PSX_HEADLESS",  "PSX_NO_LAUNCHER",       "PSX_EXIT_HALT",
                   "PSX_LOAD_SLOT", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    platform::Process p;
    std::string error, line;
    ASSERT_TRUE(p.start(o, &error)) << error;
    std::vector<std::string> lines;
    platform::OutputStream stream;
    while (p.read_line(line, &stream, 60000) == platform::Process::ReadResult::Line) lines.push_back(line);
    const auto st = p.wait(30000);
    ASSERT_FALSE(st.timed_out);
    EXPECT_TRUE(st.exited);
    EXPECT_EQ(st.exit_code, 1);
    std::string failed;
    for (const std::string& l : lines)
        if (l.find("karvo: netplay start failed (-1)") != std::string::npos) failed = l;
    EXPECT_EQ(
        failed,
        "karvo: netplay start failed (-1) \xE2\x80\x94 This build has no netplay: it was built without the "
        "netplay library. (slot=0 bind=0.0.0.0:7777 peer=evil?[2J)");
    for (const std::string& l : lines) EXPECT_EQ(l.find("runtime: executing from"), std::string::npos) << l;
}
#endif

}  // namespace
