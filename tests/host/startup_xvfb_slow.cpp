// Start-up of the real karvo program against a private X server: the
// windowed software path runs the hello disc to its end, an OpenGL request
// (the default) presents through OpenGL in its window, and without GLX or
// with a context the driver refuses it says so once and runs on software; a
// Vulkan request presents through Vulkan, and without a loader, without a
// driver or with a loader that lacks vkCmdDraw says why in one Vulkan line
// and runs on software; the hidden window runs too, and the hidden OpenGL
// context of a headless run is validated and runs the disc. Without a
// reachable server the windowed and the hidden OpenGL paths fail with their
// SDL lines. Skipped when Xvfb is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "support/program_copy.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

enum class Server { Xvfb, XvfbNoGlx, None };

struct XCase {
    const char* label;
    std::vector<std::string> args;  // "@cue" stands for the hello disc
    Server server;
    int exit_code;
    // In order; a trailing "*" matches a prefix.
    std::vector<std::string> out;
    std::vector<std::string> err;
    // Lines (prefixes with "*") that must not appear on either stream.
    std::vector<std::string> never;
    // Files written beside the program first: name, text.
    std::vector<std::pair<std::string, std::string>> files = {};
    // Extra environment, NAME=value.
    std::vector<std::string> env = {};
    // When set, the only Vulkan line besides the chosen device (a pattern).
    const char* vulkan_reason = nullptr;
};

void PrintTo(const XCase& c, std::ostream* os) { *os << c.label; }

bool line_matches(const std::string& pattern, const std::string& line) {
    if (!pattern.empty() && pattern.back() == '*')
        return line.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return line == pattern;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

void expect_in_order(const std::vector<std::string>& golden, const std::vector<std::string>& lines,
                     const char* stream) {
    size_t at = 0;
    for (const std::string& g : golden) {
        while (at < lines.size() && !line_matches(g, lines[at])) ++at;
        EXPECT_LT(at, lines.size()) << stream << " lacks (in order): " << g << "\n" << joined(lines);
        if (at < lines.size()) ++at;
    }
}

// A display number nobody serves: no socket and no lock file.
std::string unserved_display() {
    for (int n = 90; n < 400; ++n) {
        const std::string s = std::to_string(n);
        std::error_code ec;
        if (!fs::exists("/tmp/.X11-unix/X" + s, ec) && !fs::exists("/tmp/.X" + s + "-lock", ec)) return ":" + s;
    }
    return ":399";
}

// Lines that mean a windowed start-up did not get its window or presenter.
const std::vector<std::string> kWindowFailures = {
    "SDL_Init failed*",         "SDL_CreateWindow failed*", "SDL_CreateRenderer failed*",
    "SDL_CreateTexture failed*", "Fullscreen setup failed*", "failed to allocate*",
    "karvo: hidden OpenGL*",     "karvo: headless frontend enabled"};

const std::string kLoadBios = "karvo runtime: loading BIOS from *";
// Xvfb reports no refresh rate: with vsync on, the pacer keeps the time.
const std::string kCadence =
    "karvo: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off (host refresh unknown)";
const std::string kShellDone = "tty: karvo shell: the boot program returned";
const std::string kRefused = "karvo: hidden OpenGL validation unavailable; refusing fallback";
const std::string kGlContext = "karvo: OpenGL context created (*";
const std::string kGlReady = "karvo: GL GPU pipeline ready (internal scale 1x*";
const std::string kVkLine = "karvo: vulkan: *";
const std::string kVkDevice = "karvo: vulkan: device = *";
const std::string kVkReady = "karvo: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready";
const std::string kLavapipe = "VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// An OpenGL window run: none of the fallback lines.
const std::vector<std::string> kGlWindowFailures =
    plus(kWindowFailures, {"karvo: OpenGL window failed*", "karvo: GL context creation failed*"});
// Without GLX: the window line only, then software.
const std::vector<std::string> kNoGlLines =
    plus(kWindowFailures, {kGlContext, "karvo: GL context creation failed*", "karvo: GL GPU pipeline*"});
// A refused context: its line only, then software.
const std::vector<std::string> kRefusedGlLines =
    plus(kWindowFailures, {kGlContext, "karvo: OpenGL window failed*", "karvo: GL GPU pipeline*"});

class XvfbStartup : public ::testing::TestWithParam<XCase> {};

TEST_P(XvfbStartup, program_answers_with_its_lines_and_exit_code) {
    const XCase& c = GetParam();
    if (!karvo_test::kBuiltinBios) GTEST_SKIP() << "this build has no built-in BIOS";
    karvo_test::XvfbDisplay xvfb;
    std::string why;
    const bool started = c.server == Server::XvfbNoGlx ? xvfb.start(&why, "640x480x24", 0, {"-extension", "GLX"})
                                                        : xvfb.start(&why);
    if (!started) GTEST_SKIP() << why;
    const fs::path cue = karvo_test::guest_dir() / "hello.cue";
    ASSERT_TRUE(fs::exists(cue)) << cue;

    // A private copy of the program with its bundled BIOS image, so the
    // settings and folders it keeps beside itself are the test's.
    karvo_test::TempDir dir;
    const fs::path exe = karvo_test::copy_program(dir.path());
    for (const auto& [name, text] : c.files) std::ofstream(dir / name, std::ios::binary) << text;
    platform::SpawnOptions o;
    o.argv.push_back(exe.string());
    for (const std::string& a : c.args) o.argv.push_back(a == "@cue" ? cue.string() : a);
    o.working_dir = dir.path();
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    const std::string display = c.server == Server::None ? unserved_display() : xvfb.display();
    o.extra_env = {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "XAUTHORITY",
                   "WAYLAND_DISPLAY",    "PSX_HEADLESS",        "PSX_NO_LAUNCHER",       "PSX_EXIT_HALT",
                   "PSX_GTE_FOV_SCALE",  "PSX_IDLE_SKIP",       "APPIMAGE"};
    o.extra_env.push_back(karvo_test::x11_child_lsan_env(dir.path()));
    for (const std::string& e : c.env) o.extra_env.push_back(e);
    // The GL driver keeps blocks past the context's end: runs that open one are not leak-checked.
    const auto r = std::find(c.args.begin(), c.args.end(), "--renderer");
    // The software Vulkan driver's LLVM keeps blocks the same way.
    const bool gl_window = c.server != Server::None && (r == c.args.end() || (r + 1 != c.args.end() &&
                                                                              (r[1] == "opengl" || r[1] == "vulkan")));
    if (std::find(c.args.begin(), c.args.end(), "--headless-opengl") != c.args.end() || gl_window)
        o.extra_env.push_back(karvo_test::gl_child_leak_env());
    platform::Process p;
    ASSERT_TRUE(p.start(o, &why)) << why;
    std::vector<std::string> out, err;
    const platform::ExitStatus st = p.wait(20000, [&](platform::OutputStream s, std::string_view line) {
        (s == platform::OutputStream::Stdout ? out : err).emplace_back(line);
    });
    ASSERT_TRUE(st.exited) << st.describe() << "\nstdout:\n" << joined(out) << "stderr:\n" << joined(err);
    EXPECT_EQ(st.exit_code, c.exit_code) << "stdout:\n" << joined(out) << "stderr:\n" << joined(err);
    expect_in_order(c.out, out, "stdout");
    expect_in_order(c.err, err, "stderr");
    for (const std::string& n : c.never)
        for (const auto* lines : {&out, &err})
            for (const std::string& l : *lines) EXPECT_FALSE(line_matches(n, l)) << "unexpected line: " << l;
    if (c.vulkan_reason) {
        std::vector<std::string> vk;
        for (const auto* lines : {&out, &err})
            for (const std::string& l : *lines)
                if (line_matches(kVkLine, l) && !line_matches(kVkDevice, l)) vk.push_back(l);
        ASSERT_EQ(vk.size(), 1u) << "Vulkan lines:\n" << joined(vk);
        EXPECT_TRUE(line_matches(c.vulkan_reason, vk[0])) << vk[0];
    }
}

const XCase kCases[] = {
    {"windowed_software_runs_hello_to_its_end",
     {"--no-launcher", "--renderer", "software", "--disc", "@cue"},
     Server::Xvfb,
     0,
     {kLoadBios, "karvo: renderer backend requested: software", kCadence},
     {"karvo: main() entered", "tty: karvo open BIOS", kShellDone},
     kWindowFailures},
    {"windowed_default_opengl_presents_through_opengl",  // OpenGL is the default setting
     {"--no-launcher", "--disc", "@cue"},
     Server::Xvfb,
     0,
     {"karvo: renderer backend requested: opengl", kGlContext, kGlReady, kCadence},
     {kShellDone},
     kGlWindowFailures},
    {"windowed_opengl_request_presents_through_opengl",
     {"--no-launcher", "--renderer", "opengl", "--disc", "@cue"},
     Server::Xvfb,
     0,
     {"karvo: renderer backend requested: opengl", kGlContext, kGlReady, kCadence},
     {kShellDone},
     kGlWindowFailures},
    {"windowed_opengl_with_dynamic_resolution_starts_its_controllers",
     {"--no-launcher", "--renderer", "opengl", "--disc", "@cue"},
     Server::Xvfb,
     0,
     {"karvo: renderer backend requested: opengl", kGlContext,
      "karvo: GL GPU pipeline ready (internal scale 2x*", "karvo: dynamic resolution on: 1x..2x (240..480 lines)",
      kCadence},
     {kShellDone},
     plus(kGlWindowFailures, {"karvo: dynamic resolution off*"}),
     {},
     {"PSX_INTERNAL_RESOLUTION=480", "PSX_DYNRES=1", "PSX_DYNRES_MIN=native"}},
    {"windowed_opengl_dynamic_resolution_with_the_floor_at_the_ceiling_is_inert",
     {"--no-launcher", "--renderer", "opengl", "--disc", "@cue"},
     Server::Xvfb,
     0,
     {"karvo: dynamic resolution inert (floor = ceiling): 2x..2x (480..480 lines)"},
     {kShellDone},
     kGlWindowFailures,
     {{"settings.toml", "[video]\ndynamic_resolution = true\ndynamic_resolution_min = \"720p\"\n"}},
     {"PSX_INTERNAL_RESOLUTION=480"}},
    {"windowed_opengl_dynamic_resolution_at_1x_says_it_is_off",
     {"--no-launcher", "--renderer", "opengl", "--disc", "@cue"},
     Server::Xvfb,
     0,
     {"karvo: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution window, or "
      "dual raster)"},
     {kShellDone},
     plus(kGlWindowFailures, {"karvo: dynamic resolution on*"}),
     {},
     {"PSX_INTERNAL_RESOLUTION=native", "PSX_DYNRES=1"}},
    {"windowed_opengl_without_glx_says_so_once_and_runs_on_software",
     {"--no-launcher", "--renderer", "opengl", "--disc", "@cue"},
     Server::XvfbNoGlx,
     0,
     {"karvo: renderer backend requested: opengl", "karvo: OpenGL window failed (*", kCadence},
     {kShellDone},
     kNoGlLines},
    {"windowed_opengl_with_a_refused_context_says_so_once_and_runs_on_software",
     {"--no-launcher", "--renderer", "opengl", "--disc", "@cue"},
     Server::Xvfb,
     0,
     {"karvo: renderer backend requested: opengl", "karvo: GL context creation failed (*", kCadence},
     {kShellDone},
     kRefusedGlLines,
     {},
     {"MESA_GL_VERSION_OVERRIDE=3.0"}},
    {"windowed_vulkan_request_presents_through_vulkan",
     {"--no-launcher", "--renderer", "vulkan", "--disc", "@cue"},
     Server::Xvfb,
     0,
     {"karvo: renderer backend requested: vulkan", "karvo: renderer = vulkan (vulkan)", kVkDevice, kVkReady,
      kCadence},
     {kShellDone},
     kWindowFailures,
     {},
     {kLavapipe}},
    {"windowed_vulkan_without_a_loader_says_so_once_and_runs_on_software",
     {"--no-launcher", "--renderer", "vulkan", "--disc", "@cue"},
     Server::Xvfb,
     0,
     {"karvo: renderer backend requested: vulkan", "karvo: vulkan: window failed (*", kCadence},
     {kShellDone},
     plus(kWindowFailures, {kVkDevice, kVkReady}),
     {},
     {"SDL_VULKAN_LIBRARY=/nonexistent/libvulkan.so.1"},
     "karvo: vulkan: window failed (*"},
    // The loader finds no driver: a manifest that is not there, or is empty.
    {"windowed_vulkan_without_a_driver_says_so_once_and_runs_on_software",
     {"--no-launcher", "--renderer", "vulkan", "--disc", "@cue"},
     Server::Xvfb,
     0,
     {"karvo: renderer backend requested: vulkan", "karvo: vulkan: window failed (*", kCadence},
     {kShellDone},
     plus(kWindowFailures, {kVkDevice, kVkReady}),
     {},
     {"VK_ICD_FILENAMES=/nonexistent/karvo_icd.json", "VK_DRIVER_FILES=/nonexistent/karvo_icd.json"},
     "karvo: vulkan: window failed (*"},
    {"windowed_vulkan_with_an_empty_driver_manifest_says_so_once_and_runs_on_software",
     {"--no-launcher", "--renderer", "vulkan", "--disc", "@cue"},
     Server::Xvfb,
     0,
     {"karvo: renderer backend requested: vulkan", "karvo: vulkan: window failed (*", kCadence},
     {kShellDone},
     plus(kWindowFailures, {kVkDevice, kVkReady}),
     {{"empty_icd.json", ""}},
     {"VK_ICD_FILENAMES=empty_icd.json", "VK_DRIVER_FILES=empty_icd.json"},  // found in the working folder
     "karvo: vulkan: window failed (*"},
    // A real driver behind a loader that cannot give vkCmdDraw: the device
    // is chosen, its entry points stop at the gap, and software takes over.
    {"windowed_vulkan_without_vkCmdDraw_says_so_once_and_runs_on_software",
     {"--no-launcher", "--renderer", "vulkan", "--disc", "@cue"},
     Server::Xvfb,
     0,
     {"karvo: renderer backend requested: vulkan", kVkDevice, "karvo: vulkan: missing vkCmdDraw", kCadence},
     {kShellDone},
     plus(kWindowFailures, {kVkReady}),
     {},
     {kLavapipe, "SDL_VULKAN_LIBRARY=" KARVO_VK_SHIM},
     "karvo: vulkan: missing vkCmdDraw"},
    {"hidden_window_runs_without_the_launcher",
     {"--hidden-window", "--disc", "@cue"},
     Server::Xvfb,
     0,
     {"karvo: renderer backend requested: opengl", kGlContext, kCadence},
     {kShellDone},
     kGlWindowFailures},
    {"borderless_full_screen_setting_applies_at_start_up",
     {"--no-launcher", "--renderer", "software", "--disc", "@cue"},
     Server::Xvfb,
     0,
     {"karvo: renderer backend requested: software", kCadence},
     {kShellDone},
     kWindowFailures,
     {{"settings.toml", "[video]\nfullscreen = 1\n"}}},
    {"exclusive_full_screen_setting_applies_at_start_up",
     {"--no-launcher", "--renderer", "software", "--disc", "@cue"},
     Server::Xvfb,
     0,
     {"karvo: renderer backend requested: software", kCadence},
     {kShellDone},
     kWindowFailures,
     {{"settings.toml", "[video]\nfullscreen = 2\n"}}},
    {"hidden_opengl_context_is_validated_and_runs_hello_to_its_end",
     {"--headless-opengl", "--disc", "@cue"},
     Server::Xvfb,
     0,
     {kLoadBios, "karvo: renderer backend requested: opengl (hidden context)",
      "karvo: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)"},
     {kShellDone},
     {"karvo: headless frontend enabled", kRefused, "karvo: hidden OpenGL window failed*",
      "karvo: hidden OpenGL SDL init failed*", "karvo: present cadence*"}},
    {"hidden_opengl_without_a_server_fails_in_sdl_init",
     {"--headless-opengl", "--disc", "@cue"},
     Server::None,
     1,
     {"karvo: renderer backend requested: opengl (hidden context)"},
     {"karvo: hidden OpenGL SDL init failed: *"},
     {kRefused, "karvo: hidden OpenGL window failed*", kShellDone}},
    {"windowed_without_a_server_fails_in_sdl_init",
     {"--no-launcher", "--disc", "@cue"},
     Server::None,
     1,
     {"karvo: renderer backend requested: opengl"},
     {"SDL_Init failed: *"},
     {"SDL_CreateWindow failed*", "karvo: present cadence*", kShellDone}},
};

INSTANTIATE_TEST_SUITE_P(Cases, XvfbStartup, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<XCase>& i) { return std::string(i.param.label); });

}  // namespace
