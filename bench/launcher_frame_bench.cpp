// UI-thread CPU of one launcher frame at 1100x880 on the software GL driver:
// from draining the window's events to the GL submission of the draw data,
// without the wait for input or the buffer swap (the swap runs after each
// timed frame, untimed). Rows: every view 0-9 (the dashboard with the demo
// disc selected, settings, controller, netplay browser, mods, assist tools,
// credits, lobby, netplay mode, view 9) and the dashboard under the BIOS
// prompt modal. Font building and texture loading happen once
// before the rows. Needs an X display of at least 1280x1024, e.g.
//   xvfb-run -a -s "-screen 0 1280x1024x24" bench/bench_launcher_frame_bench
// The goal (under 4 ms, beside a 60 Hz frame's 16.7 ms) is printed at the end.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/launcher_imgui.h"
#include "launcher/screens/toolkit.h"

namespace fs = std::filesystem;

namespace {

double thread_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Window {
    LauncherPlatform* platform = nullptr;
    LauncherModel model{};
    LauncherTheme theme{};
    std::string error;

    Window() {
        if (!std::getenv("DISPLAY")) {
            error = "no X display (run under xvfb-run -a -s \"-screen 0 1280x1024x24\")";
            return;
        }
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        platform = launcher_platform_create("frame bench", 1100, 880);
        if (!platform) {
            error = "the launcher window did not open";
            return;
        }
        const fs::path exe = fs::read_symlink("/proc/self/exe");
        const std::string cue = (exe.parent_path().parent_path() / "demo" / "demo.cue").string();
        VantoLauncherCGameInfo gi{};
        gi.system_name = "PLAYSTATION";
        gi.system_id = "psx";
        gi.title = "Demo";
        gi.player_count = 2;
        gi.media_noun = "Disc";
        gi.bios_used = 1;
        gi.spu_hq_offered = 1;
        launcher_model_init(&model, nullptr, &gi, fs::exists(cue) ? cue.c_str() : nullptr);
        theme = launcher_theme_for_system("psx");
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        ImGui_ImplSDL2_InitForOpenGL(platform->window, platform->context);
        ImGui_ImplOpenGL3_Init("#version 330 core");
        launcher_ui::g_th = &theme;
        launcher_platform_refresh_metrics(platform);
        const std::string f[4] = {launcher_ui::asset("assets/fonts/LatoLatin-Regular.ttf"),
                                  launcher_ui::asset("assets/fonts/NotoSansJP-Subset.ttf"),
                                  launcher_ui::asset("assets/fonts/NotoSansSymbols2-Regular.ttf"),
                                  launcher_ui::asset("assets/fonts/OpenMoji-black-glyf.ttf")};
        launcher_ui::apply_scale(theme, platform->ui_scale, f[0].c_str(), f[1].c_str(), f[2].c_str(),
                                 f[3].c_str());
        if (platform->logical_width != 1100 || platform->logical_height != 880)
            error = "the window is " + std::to_string(platform->logical_width) + "x" +
                    std::to_string(platform->logical_height) + ", not 1100x880 (the screen is too small)";
    }
};

Window& window() {
    static Window w;
    return w;
}

std::map<std::string, double> g_ms;  // row -> UI-thread CPU per frame

void BM_Frame(benchmark::State& state, int32_t view, bool modal, const char* row) {
    Window& w = window();
    if (!w.error.empty()) {
        state.SkipWithError(w.error.c_str());
        return;
    }
    launcher_model_set_view(&w.model, view);
    w.model.bios_play_prompt_open = modal ? 1 : 0;
    for (int i = 0; i < 5; ++i) {  // settle the auto-sized columns
        launcher_frame_draw(w.platform, &w.model, &w.theme);
        launcher_platform_present(w.platform);
    }
    double cpu = 0.0;
    int64_t frames = 0;
    for (auto _ : state) {
        const double c0 = thread_cpu_s();
        const auto t0 = std::chrono::steady_clock::now();
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) ImGui_ImplSDL2_ProcessEvent(&ev);
        launcher_frame_draw(w.platform, &w.model, &w.theme);
        const auto t1 = std::chrono::steady_clock::now();
        const double c1 = thread_cpu_s();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        cpu += c1 - c0;
        ++frames;
        launcher_platform_present(w.platform);
    }
    w.model.bios_play_prompt_open = 0;
    const double ms = frames ? cpu / double(frames) * 1e3 : 0.0;
    state.counters["ui_cpu_ms"] = ms;
    g_ms[row] = ms;
}

void print_goals() {
    if (g_ms.empty()) return;
    std::printf(
        "\nUI-thread CPU per frame at 1100x880 (events to GL submission), goal under 4 ms "
        "beside a 60 Hz frame's 16.7 ms:\n");
    for (const auto& [row, ms] : g_ms)
        std::printf("  %-16s %6.3f ms  (%.2f of the goal, %.2f of a 60 Hz frame)  %s\n", row.c_str(), ms,
                    ms / 4.0, ms / 16.7, ms < 4.0 ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    static const struct {
        int32_t view;
        bool modal;
        const char* row;
    } kRows[] = {
        {0, false, "0 dashboard"}, {1, false, "1 settings"}, {2, false, "2 controller"},
        {3, false, "3 netplay"},   {4, false, "4 mods"},     {5, false, "5 assist tools"},
        {6, false, "6 credits"},   {7, false, "7 lobby"},    {8, false, "8 netplay mode"},
        {9, false, "9 view 9"},    {0, true, "bios modal"},
    };
    for (const auto& r : kRows)
        benchmark::RegisterBenchmark((std::string("BM_Frame/") + r.row).c_str(), BM_Frame, r.view, r.modal,
                                     r.row)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_goals();
    return 0;
}
