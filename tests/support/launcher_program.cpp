/*
 * Runs a private copy of the built program in a scratch folder, answers its dialogs, collects its
 * output and checks its screenshots. SetUp makes the copy, links the assets and writes a fake
 * zenity script, which start_program puts first on PATH. Test and script talk through files in one
 * side folder: zenity_answer writes answer and code, the script appends to log, and zenity_calls
 * parses that log. Reading the program's pipes, in wait or read_until, is what fills out_ and
 * err_, so output and said know only the lines read so far.
 */
#include "support/launcher_program.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "support/e2e_harness.h"
#include "support/program_copy.h"

namespace fs = std::filesystem;

namespace karvo_test {

namespace {

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

// The build's assets folder into `to`, file by file (hard links where the
// file system allows them).
void copy_assets(const fs::path& from, const fs::path& to) {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(from)) {
        // The path below from is kept, so a font at from/fonts/x lands at to/fonts/x.
        const fs::path dest = to / fs::relative(e.path(), from);
        if (e.is_directory()) {
            fs::create_directories(dest);
            continue;
        }
        fs::create_directories(dest.parent_path());
        std::error_code ec;
        // Linking fails across file systems and also when dest exists, which is why the fallback
        // may overwrite. A linked file shares its contents with the build's own, so a test must
        // not edit an asset in place.
        fs::create_hard_link(e.path(), dest, ec);
        if (ec) fs::copy_file(e.path(), dest, fs::copy_options::overwrite_existing);
    }
}

}  // namespace

void LauncherProgramTest::SetUp() {
    // The GTEST_SKIP and ASSERT macros return from the function they stand in, so these checks
    // have to be in SetUp itself and not in a helper.
    if (display_ && !XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
    const fs::path program = binary_dir() / "karvo";
    cue_ = binary_dir() / "demo" / "demo.cue";
    const fs::path assets = binary_dir() / "assets";
    if (!fs::exists(program)) GTEST_SKIP() << "the program is not built: " << program;
    if (!fs::exists(cue_)) GTEST_SKIP() << "the demo disc is not built: " << cue_;
    if (!fs::is_directory(assets)) GTEST_SKIP() << "the launcher's assets are not built: " << assets;
    // The goldens were shot with every font; one missing changes the atlas.
    for (const char* font :
         {"LatoLatin-Regular.ttf", "NotoSansJP-Subset.ttf", "NotoSansSymbols2-Regular.ttf"})
        if (!fs::exists(assets / "fonts" / font))
            GTEST_SKIP() << "the build left out a launcher font the goldens were shot with: " << font;
    std::string why;
    // The display starts only after the checks above, so a skipped test does not launch a server.
    if (display_) {
        ASSERT_TRUE(xvfb_.start(&why, "1280x1024x24", 300)) << why;
    }
    exe_ = copy_program(dir_.path());
    work_ = dir_.path();
    copy_assets(assets, dir_ / "assets");

    const fs::path bin = side_ / "bin";
    fs::create_directories(bin);
    // The script logs every call first. It then exits 0 for --warning without looking at the
    // answer; otherwise it prints the answer file if there is one and exits with the number in
    // code. Before the first zenity_answer neither file exists, so such a dialog prints nothing
    // and exits 1.
    const fs::path zenity = bin / "zenity";
    // Arguments go to the log NUL-separated, each call ended by "\x01\n".
    std::ofstream(zenity) << "#!/bin/sh\n"
                             "d='"
                          << side_.path().string()
                          << "'\n"
                             "printf '%s\\0' \"$@\" >> \"$d/log\"\n"
                             "printf '\\001\\n' >> \"$d/log\"\n"
                             "case \"$1\" in --warning) exit 0;; esac\n"
                             "[ -f \"$d/answer\" ] && cat \"$d/answer\"\n"
                             "exit \"$(cat \"$d/code\" 2>/dev/null || echo 1)\"\n";
    ::chmod(zenity.c_str(), 0755);
    // wait and read_until use proc_ without a null test, so there is an object even before the
    // first start.
    proc_ = std::make_unique<platform::Process>();
}

void LauncherProgramTest::TearDown() {
    proc_.reset();  // a program still running is killed with its group
}

bool LauncherProgramTest::start(const std::vector<std::string>& args, const std::string& script,
                                std::string* why, const std::vector<std::string>& env) {
    std::vector<std::string> all = {"--launcher"};
    all.insert(all.end(), args.begin(), args.end());
    return start_program(all, script, why, env);
}

bool LauncherProgramTest::start_program(const std::vector<std::string>& args, const std::string& script,
                                        std::string* why, const std::vector<std::string>& env) {
    // A new start replaces the process and forgets the lines of the last one. The files in the
    // side folder stay, so an old answer still applies and zenity_calls goes on counting across
    // starts.
    proc_ = std::make_unique<platform::Process>();
    out_.clear();
    err_.clear();
    const char* path = std::getenv("PATH");
    platform::SpawnOptions o;
    o.argv = {exe_.string()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.working_dir = work_;
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    // Some entries are NAME=value and others the bare name with no value; DISPLAY, SDL_VIDEODRIVER
    // and VAV_SCRIPT switch between the two forms. The side folder's bin must come first in PATH,
    // or an installed zenity would be found before the fake one.
    o.extra_env = {display_ ? "DISPLAY=" + xvfb_.display() : std::string("DISPLAY"),
                   "PATH=" + (side_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"),
                   display_ ? "SDL_VIDEODRIVER=x11" : "SDL_VIDEODRIVER",
                   "SDL_AUDIODRIVER=dummy",
                   "LIBGL_ALWAYS_SOFTWARE=1",
                   "XAUTHORITY",
                   "WAYLAND_DISPLAY",
                   "PSX_HEADLESS",
                   "PSX_NO_LAUNCHER",
                   "PSX_EXIT_HALT",
                   "VANTO_NETPLAY_LAUNCH",
                   "VANTO_DISC_HINT",
                   "VAV_SMOKE_FRAMES",
                   "VAV_FORCE_USABLE_BOUNDS",
                   "VAV_FORCE_SCALE",
                   "VAV_TEST_HIDDEN",
                   "APPIMAGE",
                   "VANTO_APPIMAGE_PATH",
                   gl_child_leak_env(),
                   script.empty() ? std::string("VAV_SCRIPT") : "VAV_SCRIPT=" + script};
    // The caller's entries follow the fixed ones, so a test that repeats a name adds a second
    // entry behind the first.
    o.extra_env.insert(o.extra_env.end(), env.begin(), env.end());
    return proc_->start(o, why);
}

platform::ExitStatus LauncherProgramTest::wait(int timeout_ms) {
    return proc_->wait(timeout_ms, [&](platform::OutputStream s, std::string_view line) {
        (s == platform::OutputStream::Stdout ? out_ : err_).emplace_back(line);
    });
}

// Takes lines from both streams up to and including the wanted one, which must match in full.
// Lines read earlier are not looked at again; said() finds those. The timeout applies to each read
// and not to the whole call: with 1,000 ms, a program that prints every 900 ms can keep this
// waiting for much longer.
bool LauncherProgramTest::read_until(const std::string& want, int timeout_ms) {
    std::string line;
    platform::OutputStream stream;
    while (proc_->read_line(line, &stream, timeout_ms) == platform::Process::ReadResult::Line) {
        (stream == platform::OutputStream::Stdout ? out_ : err_).push_back(line);
        if (line == want) return true;
    }
    // Any result other than a line ends the search, whether the streams ended or the time ran out.
    return false;
}

std::string LauncherProgramTest::output() const {
    return "stdout:\n" + joined(out_) + "stderr:\n" + joined(err_);
}

bool LauncherProgramTest::said(const std::string& line) const {
    return std::find(out_.begin(), out_.end(), line) != out_.end() ||
           std::find(err_.begin(), err_.end(), line) != err_.end();
}

void LauncherProgramTest::zenity_answer(const std::string& text, int code) {
    // The text is written as it is, with no newline added. It replaces the previous answer and
    // serves every later dialog until the next call.
    std::ofstream(side_ / "answer", std::ios::binary) << text;
    std::ofstream(side_ / "code") << code;
}

// A call with --info and --text=a is logged as --info, NUL, --text=a, NUL, then the two end bytes,
// and comes back as two strings. A call without arguments comes back as one empty string, because
// printf still runs its format once. With no log file there are no calls.
std::vector<std::vector<std::string>> LauncherProgramTest::zenity_calls() const {
    std::ifstream in(side_ / "log", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string all = ss.str();
    std::vector<std::vector<std::string>> calls;
    size_t at = 0;
    // end + 2 steps over both end bytes to the start of the next call. A call whose end mark is
    // not written yet is left out.
    for (size_t end; (end = all.find("\x01\n", at)) != std::string::npos; at = end + 2) {
        std::vector<std::string> argv;
        for (size_t i = at; i < end;) {
            const size_t z = all.find('\0', i);
            argv.push_back(all.substr(i, z - i));
            // After the last argument this equals end, because its NUL stands right before the end
            // mark, and the inner loop stops.
            i = z + 1;
        }
        calls.push_back(argv);
    }
    return calls;
}

// Problems come back as text and not as a test failure, so the caller does the asserting.
std::string LauncherProgramTest::check_shot(const fs::path& shot, const std::string& name, unsigned width,
                                            unsigned height) const {
    karvo_e2e::Frame f;
    // The program's output is added here because it may tell why no picture was written.
    if (!karvo_e2e::read_png(shot, f)) return "no screenshot at " + shot.string() + "\n" + output();
    // The size is compared first, so a wrong window size is reported as such and not as a picture
    // that differs.
    if (f.width != width || f.height != height)
        return "the shot is " + std::to_string(f.width) + "x" + std::to_string(f.height) + ", not " +
               std::to_string(width) + "x" + std::to_string(height);
    return karvo_e2e::check_golden(f, source_dir() / "tests/launcher/golden", name, dir_.path());
}

}  // namespace karvo_test
