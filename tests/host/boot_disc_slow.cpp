// Boots the hello disc in the real karvo program through the built-in open
// BIOS: the program picks the compiled-in backend with no --bios, the kernel
// and the shell print through the TTY ("tty: " lines on standard error) and
// the shell loads the disc's program. The hello program prints nothing and
// returns from its entry point; the shell then ends the dispatch chain, so
// the run returns normally with exit code 0.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/program_copy.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

bool has_line(const std::vector<std::string>& lines, const std::string& want) {
    for (const std::string& l : lines)
        if (l == want) return true;
    return false;
}

TEST(BootDisc, hello_disc_boots_through_the_builtin_bios) {
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    const fs::path cue = karvo_test::guest_dir() / "hello.cue";
    ASSERT_TRUE(fs::exists(cue)) << cue;
    karvo_test::TempDir dir;
    platform::SpawnOptions o;
    o.argv = {(karvo_test::binary_dir() / "karvo").string(), "--headless", "--no-launcher", "--disc", cue.string()};
    o.working_dir = dir.path();
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    o.extra_env = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "PSX_EXIT_HALT", "APPIMAGE", "SDL_VIDEODRIVER=dummy",
                   "SDL_AUDIODRIVER=dummy"};
    platform::Process p;
    std::string error;
    ASSERT_TRUE(p.start(o, &error)) << error;

    const std::string boot = "tty: karvo shell: boot cdrom:\\HELLO.EXE;1";
    std::vector<std::string> out, err;
    const platform::ExitStatus st = p.wait(60000, [&](platform::OutputStream s, std::string_view line) {
        (s == platform::OutputStream::Stdout ? out : err).emplace_back(line);
    });
    std::string all;
    for (const std::string& l : err) all += l + "\n";
    ASSERT_TRUE(st.exited) << st.describe() << "\n" << all;
    EXPECT_EQ(st.exit_code, 0) << all;
    EXPECT_TRUE(has_line(out, "karvo: bios_backend=LLE (rovedeiled BIOS)  bios_boot=LLE (real intro)  image=OPENBIOS"));
    EXPECT_TRUE(has_line(err, "tty: karvo open BIOS")) << all;
    EXPECT_TRUE(has_line(err, "tty: karvo shell")) << all;
    EXPECT_TRUE(has_line(err, boot)) << all;
    EXPECT_TRUE(has_line(err, "tty: karvo shell: the boot program returned")) << all;
}

}  // namespace
