// Render passes over a whole guest program on OpenGL: fg_world (a GTE-projected
// grid and boxes, a new frame every other VBlank) runs with a hook on its
// VBlank wait. The first wait after each frame closes the frame's projection
// capture, runs a frame request whose passes draw the frame again with the
// projections replayed at the pass phase, and starts the next capture; the
// presenter's clock is injected. The in-between pictures (the generation's
// phase images), a burst of the window's presents between and at the real
// frames, and a stereo pair's dumps (left, right, side by side) match
// reviewed goldens in tests/gl/golden, and the TTY, audio, both cards and the
// real frames equal those of a run without the hook byte for byte. When the
// stand-in OpenXR runtime is built, the pair's frame also goes through an
// OpenXR session on it, and the runtime's swapchain images hold the
// published eyes.
// KARVO_UPDATE_GOLDENS=1 rewrites the goldens (look at each before keeping it).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "gl/gl_fixture.h"
#include "include/psx_mod_api.h"
#include "include/psx_openxr.h"
#include "include/psx_render_pass.h"
#include "mods/mod_runtime_hooks.h"
#include "render/gl/gl_present_internal.h"
#include "render/gl/render_pass_internal.h"
#include "runtime/core/memory.h"
#include "runtime/core/render_transaction.h"
#include "support/e2e_harness.h"
#include "support/guest_elf.h"
#include "support/test_paths.h"
#include "xr/standin_runtime.h"

namespace fs = std::filesystem;
using namespace karvo_e2e;

namespace {

constexpr uint32_t kFrames = 40;   // VBlanks after "fg_world: start"
constexpr int kDumpFrame = 12;     // the guest frame whose passes are kept as pictures
constexpr int kStereoFrame = 14;   // the guest frame drawn as a stereo pair
constexpr int kEyeShift = 24;      // world units each eye moves sideways
constexpr uint32_t kBurstAt = 24;  // window pictures from this VBlank's present on
constexpr int kBurst = 8;

// What the hook in the child knows; set in the parent before the fork.
struct HookSetup {
    char out_dir[512] = {};
    char xr_runtime[512] = {};   // the stand-in's library; empty when it is not built
    char xr_manifest[512] = {};  // the manifest naming it
} g_setup;

// ---- the child's side ---------------------------------------------------------

// The presenter's clock: reads and waits move it, nothing else does, so the
// presents fall at the same phases in every run.
uint64_t g_now = 5000000;
uint64_t fake_now() {
    return g_now += 10;  // a spinning wait still moves on
}
uint64_t fake_freq() {
    return 1000000;
}
void fake_sleep(uint32_t us) {
    g_now += us;
}

struct Child {
    bool started = false;
    uint32_t first_ra = 0, last_ra = 0;
    uint32_t span_start = 0, span_stop = 0;
    int frame = -1;  // guest frames whose wait the hook has seen
    ProjectionHistory* history = nullptr;
    uint32_t kept = 0, frame_calls = 0, replayed = 0, matched = 0, stereo = 0, eyes = 0;
    uint32_t dump_phases[16] = {};
    uint32_t dump_count = 0;
    // OpenXR: session up, pairs submitted, each eye's swapchain image equal
    // to the published eye turned upside down.
    uint32_t xr_session = 0, xr_submitted = 0, xr_eyes_equal = 0;
    std::string failure;
} g_child;

void child_note() {
    // Rewritten after every frame: the parent reads the last one.
    const std::string p = std::string(g_setup.out_dir) + "/hook.txt";
    FILE* f = std::fopen(p.c_str(), "w");
    if (!f) return;
    std::fprintf(f, "frames %d\nframe_calls %u\nkept %u\nreplayed %u\nmatched %u\nstereo %u\neyes %u\n",
                 g_child.frame, g_child.frame_calls, g_child.kept, g_child.replayed, g_child.matched,
                 g_child.stereo, g_child.eyes);
    std::fprintf(f, "xr %u %u %u\n", g_child.xr_session, g_child.xr_submitted, g_child.xr_eyes_equal);
    std::fprintf(f, "dump");
    for (uint32_t i = 0; i < g_child.dump_count; ++i) std::fprintf(f, " %u", g_child.dump_phases[i]);
    std::fprintf(f, "\nfailure %s\n", g_child.failure.empty() ? "-" : g_child.failure.c_str());
    std::fclose(f);
}

// The frame's drawing again, from the loop head to the VBlank wait.
bool draw_again(CPUState* cpu) {
    return psx_mod_run_guest_span(cpu, g_child.span_start, g_child.span_stop) != 0;
}

int pass_cb(CPUState* cpu, void*, uint32_t alpha_q16) {
    psx_projection_replay_begin(g_child.history, alpha_q16);
    const bool ran = draw_again(cpu);
    ProjectionStats st{};
    psx_projection_stats(g_child.history, &st);
    g_child.replayed += st.replayed;
    psx_projection_replay_end(g_child.history);
    if (!ran && g_child.failure.empty()) g_child.failure = "span_failed";
    return ran ? 1 : 0;
}

int eye_cb(CPUState* cpu, void*, int eye) {
    psx_mod_render_view_offset(eye ? kEyeShift : -kEyeShift, 0, 0);
    g_child.eyes += 1;
    return draw_again(cpu) ? 1 : 0;
}

// The loop head: the target of the first backward unconditional branch
// after the wait's call.
uint32_t loop_head(uint32_t from) {
    for (uint32_t a = from; a < from + 0x200; a += 4) {
        const uint32_t w = psx_read_word_raw(a);
        if ((w >> 16) == 0x1000u && (w & 0x8000u))
            return a + 4 + (uint32_t(int32_t(int16_t(w & 0xFFFFu))) << 2);
    }
    return 0;
}

// RGB rows of a pass image (its rows run as VRAM's, top row first).
bool write_image(const rp::Image* im, const std::string& name) {
    if (!im || !im->fbo || im->w <= 0 || im->h <= 0) return false;
    std::vector<uint8_t> rgba(size_t(im->w) * im->h * 4);
    if (!rp::read_rgba(im->fbo, 0, 0, im->w, im->h, rgba.data())) return false;
    Frame f;
    f.width = uint32_t(im->w);
    f.height = uint32_t(im->h);
    f.rgb.resize(size_t(im->w) * im->h * 3);
    for (int y = 0; y < im->h; ++y)
        for (int x = 0; x < im->w; ++x)
            for (int c = 0; c < 3; ++c)
                f.rgb[(size_t(y) * im->w + x) * 3 + c] = rgba[(size_t(y) * im->w + x) * 4 + c];
    return write_png(fs::path(g_setup.out_dir) / (name + ".png"), f);
}

void dump_generation() {
    for (int s = 0; s < 3; ++s) {
        const rp::Generation* g = rp::generation(s);
        if (!g || !g->valid) continue;
        g_child.dump_count = 0;
        // Image 0 is the begin picture; the phases follow in order.
        for (uint32_t i = 1; i < g->count && g_child.dump_count < 16; ++i) {
            if (!write_image(rp::generation_image(s, int(i)), "phase_" + std::to_string(g->phases[i])))
                g_child.failure = "phase_image";
            g_child.dump_phases[g_child.dump_count++] = g->phases[i];
        }
        return;
    }
    g_child.failure = "no_generation";
}

struct Standin {
    standin_xr_log_fn log = nullptr;
    standin_xr_image_fn image = nullptr;
};

// The stand-in scripted for real GL images in the renderer's format, and an
// OpenXR session on it; the frame is begun.
bool xr_begin(Standin& s) {
    void* lib = dlopen(g_setup.xr_runtime, RTLD_NOW | RTLD_LOCAL);
    auto script = lib ? reinterpret_cast<standin_xr_script_fn>(dlsym(lib, "standin_xr_script")) : nullptr;
    auto defaults =
        lib ? reinterpret_cast<void (*)(StandinXrScript*)>(dlsym(lib, "standin_xr_default_script")) : nullptr;
    s.log = lib ? reinterpret_cast<standin_xr_log_fn>(dlsym(lib, "standin_xr_log")) : nullptr;
    s.image = lib ? reinterpret_cast<standin_xr_image_fn>(dlsym(lib, "standin_xr_image")) : nullptr;
    if (!script || !defaults || !s.log || !s.image) {
        g_child.failure = "standin_symbols";
        return false;
    }
    StandinXrScript sc{};
    defaults(&sc);
    sc.formats[0] = 0x8C43;  // GL_SRGB8_ALPHA8: the eyes arrive unconverted, compared byte for byte
    sc.format_count = 1;
    sc.real_images = 1;
    script(&sc);
    setenv("XR_RUNTIME_JSON", g_setup.xr_manifest, 1);
    g_child.xr_session = uint32_t(psx_mod_openxr_enable(1));
    return g_child.xr_session && psx_mod_openxr_begin(320, 240, 1);
}

void xr_end(const Standin& s) {
    psx_mod_openxr_end(1);
    PsxOpenxrStats st{};
    psx_openxr_stats(&st);
    g_child.xr_submitted = uint32_t(st.submitted);
    StandinXrLog l{};
    s.log(&l);
    const size_t row = size_t(320) * 4;
    for (int e = 0; e < 2; ++e) {
        std::vector<uint8_t> got(row * 240), eye(got.size());
        int32_t w = 0, h = 0;
        const uint32_t n = s.image(l.projection_images[e], got.data(), uint32_t(got.size()));
        gl_renderer_stereo_eye_pixels(e, eye.data(), eye.size(), &w, &h);
        bool same = n == got.size() && w == 320 && h == 240;
        for (int y = 0; y < h && same; ++y)
            same = std::memcmp(got.data() + size_t(y) * row, eye.data() + size_t(h - 1 - y) * row, row) == 0;
        g_child.xr_eyes_equal += same;
    }
    psx_mod_openxr_enable(0);
}

void on_wait(CPUState* cpu, uint32_t) {
    if (!g_child.started) {
        g_child.started = true;
        g_child.first_ra = cpu->gpr[31];
        g_child.span_stop = cpu->gpr[31] - 8;  // the call itself
        g_child.span_start = loop_head(cpu->gpr[31]);
        g_child.history = psx_projection_create(4096);
        glp::interp_set_clock(fake_now, fake_freq, fake_sleep);
        glp::interp_set_switches(glp::InterpSwitches{1, 1, 0, 0, 0, 0, 120.0, 60.0});
        if (!g_child.span_start) g_child.failure = "no_loop_head";
    }
    const uint32_t ra = cpu->gpr[31];
    const bool first_wait = ra == g_child.first_ra && g_child.last_ra != ra;
    g_child.last_ra = ra;
    if (!first_wait || !g_child.history || !g_child.span_start) return;
    g_child.frame += 1;
    psx_projection_capture_end(g_child.history, 1, 1000.0);
    if (g_child.frame >= 1) {
        ProjectionStats st{};
        psx_projection_stats(g_child.history, &st);
        g_child.matched += st.matched;
        // The frame just drawn lies in the buffer the next flip shows.
        const uint16_t y = uint16_t(g_child.frame & 1 ? 256 : 0);
        const DAZOreRenderPassFrame req{20, 2, 0, 0, y, 320, 240};
        g_child.frame_calls += 1;
        g_child.kept += psx_mod_render_pass_frame(cpu, &req, pass_cb, nullptr);
        if (g_child.frame == kDumpFrame) dump_generation();
        if (g_child.frame == kStereoFrame) {
            const std::string prefix = std::string(g_setup.out_dir) + "/stereo";
            gl_renderer_stereo_dump_arm(prefix.c_str(), 1);
            const DAZOreRenderPass pair{16, 8, 0, y, 320, 240};
            Standin xr;
            const bool with_xr = g_setup.xr_runtime[0] && xr_begin(xr);
            g_child.stereo += psx_mod_render_stereo(cpu, &pair, eye_cb, nullptr) != 0;
            if (with_xr) xr_end(xr);
        }
    }
    psx_projection_capture_begin(g_child.history);
    child_note();
}

// ---- the parent's side --------------------------------------------------------

std::string hook_value(const fs::path& file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

class RenderPassGolden : public karvo_gl::GlFixture {
protected:
    RunConfig config(const fs::path& dir) {
        RunConfig c;
        c.disc = karvo_test::guest_dir() / "fg_world.cue";
        c.bios_rom = karvo_test::binary_dir() / "bios" / "openbios.bin";
        c.work_dir = dir;
        c.anchor_text = "fg_world: start";
        c.frames = kFrames;
        c.renderer = 1;
        c.x_display = display();
        c.present_width = 320;
        for (uint32_t f = 20; f < kFrames; f += 3) c.capture.push_back(f);
        c.timeout_seconds = 300;
        return c;
    }
};

TEST_F(RenderPassGolden, replayed_frame_passes_and_a_stereo_pair_match_goldens_and_leave_the_run_unchanged) {
    uint32_t wait = 0;
    std::string why;
    ASSERT_TRUE(karvo_test::guest_elf_symbol(karvo_test::guest_elf("fg_world"), "k_test_event", &wait, &why))
        << why;

    karvo_test::TempDir plain_dir, pass_dir;
    const RunResult plain = run_disc(config(plain_dir.path()));
    ASSERT_TRUE(plain.ok) << plain.error;

    // The hook goes in before the fork; offline it runs only with the probe switch.
    std::snprintf(g_setup.out_dir, sizeof g_setup.out_dir, "%s", pass_dir.path().c_str());
    const fs::path standin = karvo_test::binary_dir() / "libkarvo_xr_standin.so";
    if (fs::exists(standin)) {
        const fs::path manifest = pass_dir.path() / "runtime.json";
        std::ofstream(manifest)
            << "{\"file_format_version\": \"1.0.0\", \"runtime\": {\"name\": \"karvo stand-in\", "
               "\"library_path\": \""
            << standin.string() << "\"}}\n";
        std::snprintf(g_setup.xr_runtime, sizeof g_setup.xr_runtime, "%s", standin.c_str());
        std::snprintf(g_setup.xr_manifest, sizeof g_setup.xr_manifest, "%s", manifest.c_str());
    }
    fs::create_directories(pass_dir.path() / "stereo");
    RunConfig pc = config(pass_dir.path());
    pc.burst.frame = kBurstAt;
    pc.burst.count = kBurst;
    pc.burst.folder = pass_dir.path() / "burst";
    fs::create_directories(pc.burst.folder);
    setenv("PSX_GAME_FILTER_OFFLINE_PROBE", "1", 1);
    const int hooked = psx_game_register_netplay_function_entry(wait, on_wait);
    const RunResult passes = hooked ? run_disc(pc) : RunResult{};
    KarvoV4::mod_runtime_hooks_reset_for_tests();
    unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
    ASSERT_EQ(hooked, 1) << "the hook on the VBlank wait was refused";
    ASSERT_TRUE(passes.ok) << passes.error;

    const fs::path note = pass_dir.path() / "hook.txt";
    ASSERT_TRUE(fs::exists(note)) << "the hook never ran";
    std::ifstream note_in(note);
    SCOPED_TRACE(std::string(std::istreambuf_iterator<char>(note_in), {}));
    EXPECT_EQ(hook_value(note, "failure"), "-");
    const int frames = std::atoi(hook_value(note, "frames").c_str());
    EXPECT_GE(frames, int(kFrames / 2) - 2) << "the hook missed guest frames";
    EXPECT_GT(std::atoi(hook_value(note, "kept").c_str()), frames / 2) << "passes kept";
    EXPECT_GT(std::atoi(hook_value(note, "matched").c_str()), 0)
        << "no projection matched its previous frame";
    EXPECT_GT(std::atoi(hook_value(note, "replayed").c_str()), 0) << "no projection was replayed";
    EXPECT_EQ(hook_value(note, "stereo"), "1") << "the stereo pair was not published";
    EXPECT_EQ(hook_value(note, "eyes"), "2");
    if (g_setup.xr_runtime[0]) {
        EXPECT_EQ(hook_value(note, "xr"), "1 1 2")
            << "session, submitted pairs, eyes equal to the published ones";
    } else {
        std::printf("note: the stand-in OpenXR runtime is not built; its check did not run\n");
    }

    // The passes leave no trace in what the guest does.
    EXPECT_EQ(passes.tty, plain.tty);
    EXPECT_TRUE(passes.audio == plain.audio) << "audio differs";
    EXPECT_TRUE(passes.card1 == plain.card1) << "card 1 differs";
    EXPECT_TRUE(passes.card2 == plain.card2) << "card 2 differs";
    ASSERT_EQ(passes.frames.size(), plain.frames.size());
    for (size_t i = 0; i < plain.frames.size(); ++i) {
        EXPECT_EQ(passes.frames[i].frame, plain.frames[i].frame);
        EXPECT_TRUE(passes.frames[i].rgb == plain.frames[i].rgb) << "real frame " << plain.frames[i].frame;
    }

    // The in-between pictures.
    const fs::path golden = karvo_test::source_dir() / "tests" / "gl" / "golden";
    std::istringstream phases(hook_value(note, "dump"));
    int pictures = 0;
    for (uint32_t phase; phases >> phase; ++pictures) {
        SCOPED_TRACE(phase);
        Frame f;
        ASSERT_TRUE(read_png(pass_dir.path() / ("phase_" + std::to_string(phase) + ".png"), f));
        const std::string w =
            check_golden(f, golden, "render_pass_fg_world_" + std::to_string(phase), pass_dir.path());
        EXPECT_TRUE(w.empty()) << w;
    }
    EXPECT_GE(pictures, 1) << "the dumped frame kept no pass";

    // The window's presents over a few guest frames: real frames and the
    // presenter's pictures between them, made from the phase images.
    std::vector<std::string> shots;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(pc.burst.folder, ec))
        shots.push_back(e.path().filename().string());
    std::sort(shots.begin(), shots.end());
    ASSERT_EQ(shots.size(), size_t(kBurst));
    std::vector<Frame> shown(shots.size());
    for (size_t i = 0; i < shots.size(); ++i) {
        SCOPED_TRACE(shots[i]);
        ASSERT_TRUE(read_png(pc.burst.folder / shots[i], shown[i]));
        const std::string w = check_golden(
            shown[i], golden, "render_pass_fg_world_present_" + std::to_string(i), pass_dir.path());
        EXPECT_TRUE(w.empty()) << w;
    }
    // Without the passes each guest frame would be shown twice in a row.
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_FALSE(shown[i].rgb == shown[i - 1].rgb) << shots[i];

    // The stereo pair.
    for (const char* eye : {"left", "right", "sbs"}) {
        SCOPED_TRACE(eye);
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(pass_dir.path() / "stereo", ec)) {
            const std::string n = e.path().filename().string();
            const std::string tail = std::string("_") + eye + ".png";
            if (n.size() > tail.size() && n.compare(n.size() - tail.size(), tail.size(), tail) == 0)
                found.push_back(e.path());
        }
        ASSERT_EQ(found.size(), 1u);
        Frame f;
        ASSERT_TRUE(read_png(found[0], f));
        const std::string w =
            check_golden(f, golden, std::string("render_pass_stereo_") + eye, pass_dir.path());
        EXPECT_TRUE(w.empty()) << w;
    }
}

}  // namespace
