// Start-up of the real karvo program with a hidden OpenGL context on a
// private X server: the headless OpenGL run prints its success line, runs
// the hello disc to its end and exits 0, also at 4x and with the render
// thread started by the host frame; a server without GLX
// gets one of the hidden context's failure lines and exit 1, and nothing
// runs in software instead. Skipped when Xvfb is not installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "gl/gl_fixture.h"
#include "platform/process.h"
#include "support/program_copy.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

// Compared as a whole line, bracketed values included, so a change to any of the printed text has
// to be repeated here.
const std::string kEnabled = "karvo: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)";
const std::string kRefused = "karvo: hidden OpenGL validation unavailable; refusing fallback";
// Ends where the reason begins. The counts append "*" to it, so any reason matches.
const std::string kNoWindow = "karvo: hidden OpenGL window failed: ";
// Looked for on stderr: the sign that the disc ran through, and that it did not run at all where
// the context is refused.
const std::string kShellDone = "tty: karvo shell: the boot program returned";

struct GlStartCase {
    const char* label;
    bool glx;         // the server offers GLX
    std::string settings;  // settings.toml beside the program
    int exit_code;
    // Lines the list does not name may stand before, between and after these; only the order
    // counts.
    std::vector<std::string> out;  // in order; a trailing "*" matches a prefix
    // Empty asks for no line in order; the exact counts in the test body still apply.
    std::vector<std::string> err;
};
// googletest finds this by its name and argument type and prints the label in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const GlStartCase& c, std::ostream* os) { *os << c.label; }

// Only a "*" at the very end is special. "scale 1x*" accepts every line that starts with "scale
// 1x", because rfind with position 0 can match nowhere but at the start. The empty check keeps
// back() off an empty pattern, which then equals only an empty line.
bool matches(const std::string& pattern, const std::string& line) {
    if (!pattern.empty() && pattern.back() == '*') return line.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0;
    return line == pattern;
}
std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}
// One cursor walks the lines and never goes back: each wanted entry takes the first match after
// the previous one, and a line cannot serve two entries. A missing entry moves the cursor to the
// end, so the entries after it are reported as lacking too; the first message is the one to read.
void expect_in_order(const std::vector<std::string>& want, const std::vector<std::string>& lines, const char* what) {
    size_t at = 0;
    for (const std::string& w : want) {
        while (at < lines.size() && !matches(w, lines[at])) ++at;
        EXPECT_LT(at, lines.size()) << what << " lacks (in order): " << w << "\n" << joined(lines);
        if (at < lines.size()) ++at;
    }
}
size_t count_of(const std::vector<std::string>& lines, const std::string& pattern) {
    size_t n = 0;
    for (const std::string& l : lines) n += matches(pattern, l);
    return n;
}

class GlStartup : public karvo_gl::GlFixture, public ::testing::WithParamInterface<GlStartCase> {};

TEST_P(GlStartup, program_answers_with_its_lines_and_exit_code) {
    const GlStartCase& c = GetParam();
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    // The fixture's server offers GLX; the refusal needs one of its own without it.
    karvo_test::XvfbDisplay no_glx;
    std::string why;
    // The server object is declared outside this branch so that it lives until the test body ends;
    // the child connects to it much later. Cases with GLX leave it unstarted.
    if (!c.glx) {
        ASSERT_TRUE(no_glx.start(&why, "640x480x24", 120, {"-extension", "GLX"})) << why;
    }
    const std::string server = c.glx ? display() : no_glx.display();
    const fs::path cue = karvo_test::guest_dir() / "hello.cue";
    ASSERT_TRUE(fs::exists(cue)) << cue;

    karvo_test::TempDir dir;
    const fs::path exe = karvo_test::copy_program(dir.path());
    // The temporary stream is flushed and closed at the end of this statement, before the child
    // can look for the file. Without settings no file is written.
    if (!c.settings.empty()) std::ofstream(dir / "settings.toml", std::ios::binary) << c.settings;
    platform::SpawnOptions o;
    o.argv = {exe.string(), "--headless-opengl", "--disc", cue.string()};
    o.working_dir = dir.path();
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    // SDL is pinned to X11 so that the window goes to the server chosen above, and to the dummy
    // audio driver so that no sound device is needed.
    o.extra_env = {"DISPLAY=" + server, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "XAUTHORITY",
                   "WAYLAND_DISPLAY", "PSX_HEADLESS", "PSX_NO_LAUNCHER", "PSX_EXIT_HALT", "PSX_GL_MAX_DIM",
                   "PSX_GL_VRAM_BUDGET_MB", "PSX_GL_HIRES_WINDOW", "PSX_INTERNAL_RESOLUTION", "PSX_IDLE_SKIP"};
    o.extra_env.push_back(karvo_test::x11_child_lsan_env(dir.path()));
    o.extra_env.push_back(karvo_test::gl_child_leak_env());
    platform::Process p;
    ASSERT_TRUE(p.start(o, &why)) << why;
    std::vector<std::string> out, err;
    // Lines are sorted by stream, so the order within stdout and within stderr is kept, but not
    // the order between them; that is why a case has two lists. Each view is copied into a string
    // of its own.
    const platform::ExitStatus st = p.wait(60000, [&](platform::OutputStream s, std::string_view line) {
        (s == platform::OutputStream::Stdout ? out : err).emplace_back(line);
    });
    // Without a normal exit there is no exit code to compare, so the test stops here and shows
    // both streams. The checks after it use EXPECT, so that one run reports every mismatch.
    ASSERT_TRUE(st.exited) << st.describe() << "\nstdout:\n" << joined(out) << "stderr:\n" << joined(err);
    EXPECT_EQ(st.exit_code, c.exit_code) << "stdout:\n" << joined(out) << "stderr:\n" << joined(err);
    expect_in_order(c.out, out, "stdout");
    expect_in_order(c.err, err, "stderr");
    // The ordered search tolerates extra lines, so a repeated success line or a failure line
    // beside it would pass. The exact counts close that gap.
    if (c.exit_code == 0) {
        EXPECT_EQ(count_of(out, kEnabled), 1u);
        EXPECT_EQ(count_of(err, kRefused) + count_of(err, kNoWindow + "*"), 0u) << joined(err);
    } else {
        // Exactly one of the failure lines, and nothing ran.
        EXPECT_EQ(count_of(err, kRefused) + count_of(err, kNoWindow + "*"), 1u) << joined(err);
        EXPECT_EQ(count_of(out, kEnabled), 0u);
        EXPECT_EQ(count_of(err, kShellDone), 0u);
        EXPECT_EQ(count_of(out, "karvo: headless frontend enabled"), 0u);
    }
}

// The "*" after "1x" or "4x" leaves the rest of the pipeline line open while still pinning the
// scale that the settings ask for. The row without GLX names no stderr line because either failure
// line is acceptable there; the test body checks that there is exactly one.
const GlStartCase kCases[] = {
    {"headless_opengl_runs_hello_to_its_end",
     true,
     "",
     0,
     {"karvo: renderer backend requested: opengl (hidden context)", "karvo: GL GPU pipeline ready (internal scale 1x*",
      kEnabled},
     {kShellDone}},
    {"headless_opengl_at_4x_runs_hello_to_its_end",
     true,
     "[video]\nsupersampling = 4\n",
     0,
     {"karvo: renderer backend requested: opengl (hidden context)", "karvo: GL GPU pipeline ready (internal scale 4x*",
      kEnabled},
     {kShellDone}},
    {"headless_opengl_with_the_render_thread_runs_hello_to_its_end",
     true,
     "[video]\nrender_thread = true\n",
     0,
     {"karvo: GL GPU pipeline ready (internal scale 1x*", kEnabled,
      "karvo: render thread on (OpenGL, 2 frame(s) in flight)"},
     {kShellDone}},
    {"headless_opengl_with_smooth_motion_runs_hello_to_its_end",
     true,
     "[video]\nrender_thread = true\nframe_generation = true\n",
     0,
     {"karvo: GL GPU pipeline ready (internal scale 1x*", kEnabled,
      "karvo: render thread on (OpenGL, 2 frame(s) in flight)",
      "karvo: Smooth motion (frame generation) on (render thread, from surplus only)"},
     {kShellDone}},
    {"a_server_without_glx_refuses_the_hidden_context",
     false,
     "",
     1,
     {"karvo: renderer backend requested: opengl (hidden context)"},
     {}},
};

// The label becomes part of the test name, so googletest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, GlStartup, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GlStartCase>& i) { return std::string(i.param.label); });

}  // namespace
