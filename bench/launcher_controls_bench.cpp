// The launcher's controls work, each beside a reference in the same run:
// - UI-thread CPU of the controller page in a headless Dear ImGui frame (no
//   back end, fonts built once): the PS1 keyboard table with its source and
//   dead-zone rows, the hotkey panel and an open source list of 32 pad rows,
//   beside an empty frame. Goal: under 0.5 ms (1/32 of a 60 Hz frame).
// - One binding change (store, atomic keybinds.ini rewrite, labels) beside
//   platform::write_file_atomic of the same bytes, the two alternating in
//   one loop. Goal: at most 1.25x.
// - Per-frame pad work: poll 8 SDL virtual pads and sync 8 gamepad players
//   with 16 known pads, beside the same poll plus the SDL name and GUID
//   lookups the poll used to make for every pad. Goal: under 20 us.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <imgui.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <memory>
#include <vector>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/psx_binds.h"
#include "platform/fs.h"
#include "support/input_virtual_pad.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_controls.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/controller_view.h"
#include "launcher/screens/panels.h"
#include "launcher/screens/source_list.h"
#include "launcher/screens/toolkit.h"

namespace fs = std::filesystem;

namespace {

double thread_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Page {
    LauncherModel model{};
    LauncherTheme theme{};
    ImGuiContext* ctx = nullptr;
    fs::path dir;
    LauncherGamepadInfo pads[16]{};

    Page() {
        dir = fs::temp_directory_path() / ("karvo_controls_bench_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        lm_set_exe_dir_for_tests(dir.c_str());
        VantoLauncherCGameInfo gi{};
        gi.system_name = "PLAYSTATION";
        gi.system_id = "psx";
        gi.player_count = 2;
        gi.gamepads_offered = 1;
        launcher_model_init(&model, nullptr, &gi, nullptr);
        launcher_binds_load(&model, (dir / "config.ini").c_str(), (dir / "keybinds.ini").c_str());
        model.settings.player_source[0] = 1;
        model.config_player = 0;
        // The store's 16 remembered pads and 16 more in the pad list: 32
        // gamepad rows, the list's cap (the live list holds at most 8).
        for (int i = 0; i < 16; ++i) {
            char id[40];
            std::snprintf(id, sizeof id, "0300000000000000000000000000%04d", i);
            vui_pad_binds_remember(&kPsxPadSpec, launcher_binds_psx_pad_path(), id, "Remembered Pad", 20);
        }
        for (int i = 0; i < 16; ++i) {
            pads[i].id = uint32_t(i + 1);
            std::snprintf(pads[i].name, sizeof pads[i].name, "Connected Pad %d", i + 1);
            std::snprintf(pads[i].guid, sizeof pads[i].guid, "0500000000000000000000000000%04d", i);
        }
        SourceCandidate rows[kSourceCandidateMax];
        if (source_candidates(&model, 0, pads, 16, rows, kSourceCandidateMax) != 32)
            std::fprintf(stderr, "the source list does not have 32 pad rows\n");
        ctx = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1300, 900);
        io.DeltaTime = 1.0f / 60.0f;
        theme = launcher_theme_for_system("psx");
        launcher_ui::g_th = &theme;
        launcher_ui::apply_scale(theme, 1.0f, nullptr, nullptr, nullptr, nullptr);
    }
    ~Page() {
        launcher_ui::g_th = nullptr;
        ImGui::DestroyContext(ctx);
        lm_set_exe_dir_for_tests(nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void frame(bool page) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1300, 900));
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        if (page) {
            draw_controller_config_view(&model, &theme);
            panel_hotkeys_draw(&model, &theme);
            ImGui::SetNextWindowPos(ImVec2(200, 60));
            ImGui::Begin("##source_list", nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize);
            draw_source_selectables_with(&model, 0, pads, 16);
            ImGui::End();
        }
        ImGui::End();
        ImGui::Render();
    }
};

Page& page() {
    static Page p;
    return p;
}

double g_cpu_ms[2] = {0, 0};

void BM_Frame(benchmark::State& state, bool full) {
    Page& p = page();
    for (int i = 0; i < 5; ++i) p.frame(full);  // auto-sized children settle
    double cpu = 0;
    for (auto _ : state) {
        const double t0 = thread_cpu_s();
        p.frame(full);
        cpu += thread_cpu_s() - t0;
    }
    const double ms = cpu * 1e3 / double(state.iterations());
    g_cpu_ms[full ? 1 : 0] = ms;
    state.counters["cpu_ms"] = ms;
}

BENCHMARK_CAPTURE(BM_Frame, empty_frame, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame, controller_page, true)->Unit(benchmark::kMicrosecond);

double now_us() {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double g_change_us = 0, g_write_us = 0;

void BM_BindingChange(benchmark::State& state) {
    Page& p = page();
    const std::string kb = launcher_binds_keybinds_path();
    const fs::path plain = p.dir / "keybinds_plain.ini";
    double change = 0, write = 0;
    int32_t code = SDL_SCANCODE_K;
    for (auto _ : state) {
        code = code == SDL_SCANCODE_K ? SDL_SCANCODE_J : SDL_SCANCODE_K;
        double t0 = now_us();
        launcher_binds_set_button_slot(&p.model, 1, 6, 0, code);
        change += now_us() - t0;
        state.PauseTiming();
        std::ifstream in(kb, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        state.ResumeTiming();
        t0 = now_us();
        std::string why;
        if (!platform::write_file_atomic(plain, bytes, &why)) state.SkipWithError(why.c_str());
        write += now_us() - t0;
    }
    g_change_us = change / double(state.iterations());
    g_write_us = write / double(state.iterations());
    state.counters["change_us"] = g_change_us;
    state.counters["atomic_write_us"] = g_write_us;
    state.counters["ratio"] = g_write_us > 0 ? g_change_us / g_write_us : 0;
}
BENCHMARK(BM_BindingChange)->Unit(benchmark::kMicrosecond)->Iterations(400);

struct PadRig {
    std::vector<std::unique_ptr<input_test::VirtualPad>> pads;
    LauncherGamepadInfo list[kLauncherMaxPads]{};
    bool ok = false;
    PadRig() {
        Page& p = page();
        if (!input_test::sdl_gamepads_up()) return;
        for (int i = 0; i < 8; ++i) {
            pads.push_back(std::make_unique<input_test::VirtualPad>(
                ("Bench Pad " + std::to_string(i)).c_str(), 0x7b00 + i));
            if (!pads.back()->ok()) return;
        }
        if (launcher_input_poll(list, kLauncherMaxPads, 0) != 8) return;
        // 16 known pads: the 8 connected and 8 that are not.
        for (int i = 0; i < 8; ++i) {
            vui_pad_binds_remember(&kPsxPadSpec, launcher_binds_psx_pad_path(), list[i].guid, list[i].name, 20);
            char id[40];
            std::snprintf(id, sizeof id, "0300000000000000000000000000a%03d", i);
            vui_pad_binds_remember(&kPsxPadSpec, launcher_binds_psx_pad_path(), id, "Away Pad", 20);
        }
        for (int i = 0; i < 8; ++i)
            launcher_model_set_source(&p.model, i, 2, int32_t(list[i].id), list[i].name, list[i].guid);
        ok = true;
    }
};

double g_pad_us[2] = {0, 0};

// with_lookups: also the two SDL lookups per pad the poll made every frame.
void BM_PadFrame(benchmark::State& state, bool with_lookups) {
    static PadRig rig;
    Page& p = page();
    if (!rig.ok) {
        state.SkipWithError("SDL virtual pads are not available");
        return;
    }
    for (int i = 0; i < 10; ++i) launcher_binds_sync_psx_pad_sources(&p.model, rig.list, 8);
    double total = 0;
    for (auto _ : state) {
        const double t0 = now_us();
        const int n = launcher_input_poll(rig.list, kLauncherMaxPads, 0);
        if (with_lookups) {
            for (int i = 0; i < SDL_NumJoysticks(); ++i) {
                if (!SDL_IsGameController(i)) continue;
                benchmark::DoNotOptimize(SDL_GameControllerNameForIndex(i));
                char guid[40];
                SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), guid, int(sizeof guid));
                benchmark::DoNotOptimize(guid[0]);
            }
        }
        launcher_binds_sync_psx_pad_sources(&p.model, rig.list, n);
        total += now_us() - t0;
    }
    g_pad_us[with_lookups ? 1 : 0] = total / double(state.iterations());
    state.counters["frame_us"] = g_pad_us[with_lookups ? 1 : 0];
}
// Three rows of each; the second makes the old per-frame lookups again.
BENCHMARK_CAPTURE(BM_PadFrame, poll_and_sync, false)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK_CAPTURE(BM_PadFrame, with_sdl_lookups, true)->Unit(benchmark::kMicrosecond)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_cpu_ms[1] > 0)
        std::printf(
            "controller page: %.3f ms CPU per frame (empty frame %.3f ms, %.1fx); goal under 0.5 ms: %s\n",
            g_cpu_ms[1], g_cpu_ms[0], g_cpu_ms[0] > 0 ? g_cpu_ms[1] / g_cpu_ms[0] : 0.0,
            g_cpu_ms[1] < 0.5 ? "met" : "NOT met");
    if (g_write_us > 0)
        std::printf("one binding change: %.0f us beside write_file_atomic %.0f us, %.2fx; goal 1.25x: %s\n",
                    g_change_us, g_write_us, g_change_us / g_write_us,
                    g_change_us <= 1.25 * g_write_us ? "met" : "NOT met");
    if (g_pad_us[0] > 0)
        std::printf("per-frame pad work: %.1f us (with the per-frame SDL lookups %.1f us); goal 20 us: %s\n",
                    g_pad_us[0], g_pad_us[1], g_pad_us[0] < 20.0 ? "met" : "NOT met");
    return 0;
}
