// The real program asked to show the launcher on the demo disc with a
// netplay launch record waiting: this host has no netplay table, so the
// record is answered without a window by a status file saying why, one line
// on standard error, and a normal exit. Skipped when Xvfb is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/program_copy.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kWhy =
    "this build of the game cannot start a match it did not negotiate itself; update the game";

using karvo_test::slurp;

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

}  // namespace

TEST(LauncherNetplayRecord, program_answers_the_record_and_exits) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    karvo_test::XvfbDisplay xvfb;
    std::string why;
    if (!xvfb.start(&why)) GTEST_SKIP() << why;
    const fs::path cue = karvo_test::binary_dir() / "demo" / "demo.cue";
    ASSERT_TRUE(fs::exists(cue)) << cue;

    struct Case {
        const char* what;
        const char* name;
        std::string record;
    } cases[] = {
        {"a settled match", "match.json", "{\"session\":7,\"slot\":1}\n"},
        {"an empty record", "empty.json", ""},
        {"a name with a quote", "it's \"here\".json", "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        karvo_test::TempDir dir;
        const fs::path exe = karvo_test::copy_program(dir.path());
        const fs::path record = dir / c.name;
        std::ofstream(record, std::ios::binary) << c.record;

        platform::SpawnOptions o;
        o.argv = {exe.string(), "--launcher", "--disc", cue.string()};
        o.working_dir = dir.path();
        o.stdout_mode = platform::StdioMode::Pipe;
        o.stderr_mode = platform::StdioMode::Pipe;
        o.extra_env = {"DISPLAY=" + xvfb.display(),
                       "SDL_VIDEODRIVER=x11",
                       "SDL_AUDIODRIVER=dummy",
                       "VANTO_NETPLAY_LAUNCH=" + record.string(),
                       "XAUTHORITY",
                       "WAYLAND_DISPLAY",
                       "PSX_HEADLESS",
                       "PSX_NO_LAUNCHER",
                       "PSX_EXIT_HALT",
                       "APPIMAGE"};
        o.extra_env.push_back(karvo_test::x11_child_lsan_env(dir.path()));
        platform::Process p;
        ASSERT_TRUE(p.start(o, &why)) << why;
        std::vector<std::string> out, err;
        const platform::ExitStatus st = p.wait(30000, [&](platform::OutputStream s, std::string_view line) {
            (s == platform::OutputStream::Stdout ? out : err).emplace_back(line);
        });
        ASSERT_TRUE(st.exited) << st.describe() << "\nstdout:\n" << joined(out) << "stderr:\n" << joined(err);
        EXPECT_EQ(st.exit_code, 0) << "stdout:\n" << joined(out) << "stderr:\n" << joined(err);

        // The status beside the record, whole; the record itself is left alone.
        const fs::path status = record.string() + ".status";
        EXPECT_EQ(slurp(status), std::string("{\"ok\":false,\"why\":\"") + kWhy + "\"}\n");
        EXPECT_EQ(slurp(record), c.record);
        std::vector<fs::path> leftovers;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().find(".tmp") != std::string::npos) leftovers.push_back(e.path());
        EXPECT_TRUE(leftovers.empty()) << leftovers.front();

        // One hand-off line, and the launcher closed without a window.
        int lines = 0;
        for (const std::string& l : err)
            if (l.rfind("netplay handoff: ", 0) == 0) {
                ++lines;
                EXPECT_EQ(l, std::string("netplay handoff: ") + kWhy);
            }
        EXPECT_EQ(lines, 1) << joined(err);
        EXPECT_NE(std::find(out.begin(), out.end(), "karvo: launcher closed; exiting."), out.end())
            << joined(out);
        EXPECT_FALSE(fs::exists(dir / "launcher-window.ini"));  // no window was opened
    }
}
