// The real program on the demo disc, ended by a signal once its first frame
// is shown: each ending leaves a run report beside the program (not in the
// folder it was started from) that parses as JSON with its reason and
// origin, beside the heartbeat file, and the exit status fits.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "platform/fs.h"
#include "platform/process.h"
#include "state/json_lite.h"
#include "support/program_copy.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using json_lite::Value;

namespace {

// `dir` holds the program's copy; the run starts in `work`.
platform::ExitStatus run_demo_until_signal(const fs::path& dir, const fs::path& work, int sig) {
    const fs::path cue = karvo_test::binary_dir() / "demo" / "demo.cue";
    platform::SpawnOptions o;
    o.argv = {karvo_test::copy_program(dir).string(),
              "--headless",
              "--no-launcher",
              "--memcard-dir",
              dir.string(),
              "--disc",
              cue.string()};
    o.working_dir = work;
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    o.extra_env = {"PSX_HEADLESS", "PSX_NO_LAUNCHER",       "PSX_EXIT_HALT",
                   "APPIMAGE",     "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    platform::Process p;
    std::string error, line;
    platform::ExitStatus none;
    if (!p.start(o, &error)) {
        ADD_FAILURE() << error;
        return none;
    }
    platform::OutputStream stream;
    bool shown = false;
    while (p.read_line(line, &stream, 60000) == platform::Process::ReadResult::Line)
        if (line == "tty: demo: first frame shown") {
            shown = true;
            break;
        }
    EXPECT_TRUE(shown) << "the demo never showed its first frame";
    p.kill_group(sig);
    return p.wait(30000);
}

}  // namespace

TEST(RunReport, the_demo_ended_by_a_signal_leaves_its_report) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    ASSERT_TRUE(fs::exists(karvo_test::binary_dir() / "karvo"));
    struct Case {
        int sig;
        bool exits;  // exit code 0, else killed by the same signal
        const char* reason;
        const char* origin;
    };
    const Case cases[] = {
        {SIGTERM, true, "atexit", "signal_sigterm"},
        {SIGINT, true, "atexit", "signal_sigint"},
        {SIGSEGV, false, "seh", "unknown"},
        {SIGABRT, false, "signal_6", "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        karvo_test::TempDir d, work;
        const platform::ExitStatus st = run_demo_until_signal(d.path(), work.path(), c.sig);
        EXPECT_FALSE(st.timed_out);
        if (c.exits) {
            EXPECT_TRUE(st.exited) << st.describe();
            EXPECT_EQ(st.exit_code, 0);
        } else {
            EXPECT_EQ(st.signal, c.sig) << st.describe();
        }
        std::string text, err;
        ASSERT_TRUE(platform::read_text_file(d / "psx_last_run_report.json", text, &err)) << err;
        Value v;
        ASSERT_TRUE(json_lite::parse(text, v, &err)) << err << "\n" << text.substr(0, 2000);
        EXPECT_EQ(v["reason"].str, c.reason);
        EXPECT_EQ(v["exit_origin"].str, c.origin);
        EXPECT_EQ(v.has("seh"), c.sig == SIGSEGV);
        // A flagged exit is carried out by the frame loop, headless too, not
        // by the backstop alarm, whose in-handler report has no stdio members.
        EXPECT_EQ(v.has("stack_profile"), c.exits) << text.substr(0, 2000);
        if (c.sig == SIGSEGV) {
            // Sent by kill, not a fault: no access kind and no address.
            EXPECT_EQ(v["seh"]["access"].str, "?");
            EXPECT_EQ(v["seh"]["fault_addr"].str, "0x0");
        }
        EXPECT_GT(v["frame"].num, 0);
        EXPECT_EQ(v["cpu"].kind, Value::Object);
        EXPECT_EQ(v["native_stack"].kind, Value::Object);
        EXPECT_GT(v["native_stack"]["total_frames"].num, 0);
        ASSERT_TRUE(platform::read_text_file(d / "psx_freeze_heartbeat.json", text, &err)) << err;
        Value hb;
        ASSERT_TRUE(json_lite::parse(text, hb, &err)) << err;
        EXPECT_EQ(hb["backend"].str, "psx-runtime");
        // The folder the run started in keeps nothing of it.
        EXPECT_TRUE(fs::is_empty(work.path())) << fs::directory_iterator(work.path())->path();
    }
}
