// UI-thread CPU of the controller page in a headless Dear ImGui frame (no
// back end, fonts built once): the PS1 keyboard table with its source and
// dead-zone rows, the hotkey panel and an open source list of 32 pad rows,
// beside an empty frame measured in the same run. The goal (under 0.5 ms,
// 1/32 of a 60 Hz frame) is printed at the end.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <imgui.h>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/pad_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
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
    return 0;
}
