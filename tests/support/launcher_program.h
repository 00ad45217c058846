// Tests that run the real program as the launcher (`karvo --launcher`) on a
// private Xvfb: a copy of the program in the test's own folder with the
// build's pictures and fonts beside it (the launcher looks there for them,
// so shots look like a user's), a fake zenity first on PATH (logs its
// arguments, answers what the test says), the program's output lines, and
// restarts in the same folder. Skips without Xvfb, the program, the demo
// disc or one of the launcher's fonts. A fixture made with `display` false
// starts no Xvfb (and needs none): its runs get no DISPLAY at all.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

namespace karvo_test {

class LauncherProgramTest : public ::testing::Test {
protected:
    static constexpr const char* kClosedLine = "karvo: launcher closed; exiting.";

    explicit LauncherProgramTest(bool display = true) : display_(display) {}

    void SetUp() override;
    void TearDown() override;

    // Starts the copy in the working folder: `karvo --launcher` and `args`,
    // `script` as VAV_SCRIPT (empty: none), `env` added to the child's
    // environment (after the fixture's own entries, so it wins).
    // A program still running from an earlier start is stopped first.
    bool start(const std::vector<std::string>& args, const std::string& script, std::string* why,
               const std::vector<std::string>& env = {});
    // The same with `args` alone, as a user starts `karvo` without asking
    // for the launcher.
    bool start_program(const std::vector<std::string>& args, const std::string& script, std::string* why,
                       const std::vector<std::string>& env = {});
    // The working folder of later starts (the program's folder until set).
    void work_in(const std::filesystem::path& folder) { work_ = folder; }
    // Waits for the program to end, keeping its output lines.
    platform::ExitStatus wait(int timeout_ms);
    // Reads output lines until one equals `line`; false when the program ends
    // or `timeout_ms` passes first.
    bool read_until(const std::string& line, int timeout_ms);
    platform::Process& process() { return *proc_; }
    // Both streams, for failure messages.
    std::string output() const;
    bool said(const std::string& line) const;  // a whole stdout or stderr line

    // The fake zenity's next answers: `text` on standard output, then exit
    // `code` (its --warning calls always exit 0).
    void zenity_answer(const std::string& text, int code);
    // Every zenity call so far, each its argument list.
    std::vector<std::vector<std::string>> zenity_calls() const;

    // "" when the PNG at `shot` is `width` by `height` and equals the golden
    // `name` (tests/launcher/golden), else what differs.
    std::string check_shot(const std::filesystem::path& shot, const std::string& name, unsigned width,
                           unsigned height) const;

    const std::filesystem::path& dir() const { return dir_.path(); }
    const std::filesystem::path& cue() const { return cue_; }  // the build's demo disc
    const XvfbDisplay& xvfb() const { return xvfb_; }

private:
    bool display_;
    XvfbDisplay xvfb_;
    TempDir dir_;   // the program's folder, and the working folder unless moved
    TempDir side_;  // the fake zenity and its log, outside the program's folder
    std::filesystem::path exe_, cue_, work_;
    std::unique_ptr<platform::Process> proc_;
    std::vector<std::string> out_, err_;
};

}  // namespace karvo_test
