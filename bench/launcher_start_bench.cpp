// Start to the launcher's first frame: wall time from spawning
// `karvo --launcher --disc demo/demo.cue` until it reports "vui:first_swap"
// (its boot-timing mark after the first present), beside a bare SDL program
// (this benchmark started again as a child) that opens a window with an
// OpenGL context and presents once. The two rows alternate in one run. The
// program runs from a folder of its own (program, BIOS, assets, demo disc)
// and is stopped right after the mark, so nothing is written beside the
// build. Needs an X display, e.g.
//   xvfb-run -a -s "-screen 0 1280x1024x24" bench/bench_launcher_start_bench
// The goal (under 500 ms) and the ratio are printed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <SDL2/SDL.h>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kBareFlag = "--bare-window";
constexpr const char* kBareMark = "bare: first_swap";

// The child form: a window, a GL context, one present, the mark.
int bare_window() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_Window* w = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1100, 880,
                                     SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!w) return 1;
    SDL_GLContext c = SDL_GL_CreateContext(w);
    if (!c) return 1;
    SDL_GL_SwapWindow(w);
    std::fprintf(stderr, "%s\n", kBareMark);
    std::fflush(stderr);
    SDL_GL_DeleteContext(c);
    SDL_DestroyWindow(w);
    SDL_Quit();
    return 0;
}

fs::path self() {
    return fs::read_symlink("/proc/self/exe");
}

// A program folder of the launcher's own in the temporary folder.
struct Folder {
    fs::path dir, exe;
    std::string error;
    Folder() {
        const fs::path build = self().parent_path().parent_path();
        if (!fs::exists(build / "karvo") || !fs::exists(build / "demo" / "demo.cue")) {
            error = "karvo or the demo disc is not built in " + build.string();
            return;
        }
        char tmpl[] = "/tmp/karvo-start-bench-XXXXXX";
        if (!mkdtemp(tmpl)) {
            error = "no temporary folder";
            return;
        }
        dir = tmpl;
        const auto put = [&](const fs::path& from, const fs::path& to) {
            std::error_code ec;
            fs::create_directories(to.parent_path(), ec);
            fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::create_hard_links, ec);
            if (ec) fs::copy(from, to, fs::copy_options::recursive, ec);
        };
        put(build / "karvo", dir / "karvo");
        put(build / "bios" / "openbios.bin", dir / "bios" / "openbios.bin");
        put(build / "assets", dir / "assets");
        put(build / "demo" / "demo.cue", dir / "demo" / "demo.cue");
        put(build / "demo" / "demo.bin", dir / "demo" / "demo.bin");
        exe = dir / "karvo";
    }
    ~Folder() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

Folder& folder() {
    static Folder f;
    return f;
}

// Milliseconds from spawn to a stderr line containing `mark`; negative when
// the child ended or took over 60 s first.
double time_to_mark(const std::vector<std::string>& argv, const fs::path& cwd, const char* mark) {
    platform::SpawnOptions o;
    o.argv = argv;
    o.working_dir = cwd;
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    o.extra_env = {"SDL_VIDEODRIVER=x11",
                   "SDL_AUDIODRIVER=dummy",
                   "LIBGL_ALWAYS_SOFTWARE=1",
                   "VAV_BOOT_TIMING=1",
                   "PSX_HEADLESS",
                   "PSX_NO_LAUNCHER",
                   "VAV_SMOKE_FRAMES",
                   "VAV_SCRIPT",
                   "APPIMAGE"};
    platform::Process p;
    std::string why;
    const auto t0 = std::chrono::steady_clock::now();
    if (!p.start(o, &why)) return -1.0;
    std::string line;
    platform::OutputStream stream;
    double ms = -1.0;
    while (p.read_line(line, &stream, 60000) == platform::Process::ReadResult::Line) {
        if (line.find(mark) != std::string::npos) {
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            break;
        }
    }
    p.kill_group(SIGKILL);
    p.wait(30000);
    return ms;
}

double g_launcher_ms = 0.0, g_bare_ms = 0.0;

void BM_Start(benchmark::State& state) {
    Folder& f = folder();
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no X display (run under xvfb-run -a -s \"-screen 0 1280x1024x24\")");
        return;
    }
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const std::vector<std::string> launcher = {f.exe.string(), "--launcher", "--disc",
                                               (f.dir / "demo" / "demo.cue").string()};
    const std::vector<std::string> bare = {self().string(), kBareFlag};
    double sum_l = 0.0, sum_b = 0.0;
    int64_t n = 0;
    for (auto _ : state) {
        // Alternate, so both rows see the same machine load.
        const double b = time_to_mark(bare, f.dir, kBareMark);
        const double l = time_to_mark(launcher, f.dir, "vui:first_swap");
        if (b < 0.0 || l < 0.0) {
            state.SkipWithError("a child ended before its first present");
            return;
        }
        state.SetIterationTime(l / 1e3);
        sum_l += l;
        sum_b += b;
        ++n;
    }
    g_launcher_ms = sum_l / double(n);
    g_bare_ms = sum_b / double(n);
    state.counters["launcher_ms"] = g_launcher_ms;
    state.counters["bare_window_ms"] = g_bare_ms;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], kBareFlag) == 0) return bare_window();
    benchmark::RegisterBenchmark("BM_Start/launcher_first_swap_vs_bare_window", BM_Start)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_launcher_ms > 0.0)
        std::printf(
            "\nStart to \"vui:first_swap\": karvo --launcher %.1f ms, bare SDL window with GL and one "
            "present "
            "%.1f ms (%.2fx), goal under 500 ms: %s\n",
            g_launcher_ms, g_bare_ms, g_launcher_ms / g_bare_ms, g_launcher_ms < 500.0 ? "met" : "NOT met");
    return 0;
}
