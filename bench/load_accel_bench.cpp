// The demo's first disc load by the wall clock, with and without the bundled
// fast-loading mod: the real program in a window (SDL's dummy video driver,
// paced as a player's run is), its guest TTY read as it arrives. The time is
// from "demo: start" to the line that reports DEMO.TXT read, the load the
// demo makes once it runs. Each iteration runs both folders, the order
// flipping every iteration, so the machine's noise moves both alike.
//
//   bench_load_accel_bench --benchmark_filter=DemoFirstLoad
//
// Counters: plain_ms and fast_ms (mean per run), ratio (plain / fast; above
// 1 means the mod loads faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "mods/mod_packages.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

const fs::path kBuild = KARVO_BINARY_DIR;
const fs::path kSource = KARVO_SOURCE_DIR;

void link_or_copy(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to.parent_path());
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// A program folder as a player has it: the program, its BIOS, the demo disc
// and the bundled mods; with `fast`, the fast-loading mod switched on.
struct ProgramFolder {
    fs::path dir;
    std::string error;
    ProgramFolder(const char* tag, bool fast) {
        std::string tmpl = (fs::temp_directory_path() / (std::string("karvo-") + tag + "-XXXXXX")).string();
        if (!mkdtemp(tmpl.data())) {
            error = "cannot make a work folder";
            return;
        }
        dir = tmpl;
        try {
            link_or_copy(kBuild / "karvo", dir / "karvo");
            link_or_copy(kBuild / "bios" / "openbios.bin", dir / "bios" / "openbios.bin");
            link_or_copy(kBuild / "demo" / "demo.cue", dir / "demo" / "demo.cue");
            link_or_copy(kBuild / "demo" / "demo.bin", dir / "demo" / "demo.bin");
            fs::create_directories(dir / "mods");
            fs::copy(kSource / "mods" / "bundled", dir / "mods" / "bundled", fs::copy_options::recursive);
        } catch (const fs::filesystem_error& e) {
            error = e.what();
            return;
        }
        if (!fast) return;
        KarvoV4::ModPackageManager m(dir / "mods");
        if (!m.scan(&error) ||
            !m.set_feature_enabled("psx.enhancement.fast-loading", "fast-loading", true, &error) ||
            !m.save_state(&error))
            return;
        error.clear();
    }
    ~ProgramFolder() {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

// Milliseconds between the two TTY lines of one run; negative when the run
// ended or stalled for 60 s first.
double first_load_ms(const ProgramFolder& f) {
    platform::SpawnOptions o;
    o.argv = {(f.dir / "karvo").string(),
              "--no-launcher",
              "--hidden-window",
              "--memcard-dir",
              (f.dir / "cards").string(),
              "--disc",
              (f.dir / "demo" / "demo.cue").string()};
    o.working_dir = f.dir;
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    o.extra_env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "PSX_HEADLESS", "PSX_NO_LAUNCHER",
                   "APPIMAGE"};
    platform::Process p;
    std::string why, line;
    if (!p.start(o, &why)) return -1.0;
    platform::OutputStream stream;
    std::chrono::steady_clock::time_point start{};
    bool started = false;
    double ms = -1.0;
    while (p.read_line(line, &stream, 60000) == platform::Process::ReadResult::Line) {
        if (line == "tty: demo: start") {
            start = std::chrono::steady_clock::now();
            started = true;
        } else if (started && line.rfind("tty: demo: file DEMO.TXT read ", 0) == 0) {
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            break;
        }
    }
    p.kill_group(SIGKILL);
    p.wait(30000);
    return ms;
}

void BM_DemoFirstLoad(benchmark::State& state) {
    static ProgramFolder plain("load-plain", false), fast("load-fast", true);
    for (const ProgramFolder* f : {&plain, &fast})
        if (!f->error.empty()) {
            state.SkipWithError(f->error.c_str());
            return;
        }
    double plain_ms = 0, fast_ms = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        const bool plain_first = runs % 2 == 0;
        double a = first_load_ms(plain_first ? plain : fast);
        double b = first_load_ms(plain_first ? fast : plain);
        if (!plain_first) std::swap(a, b);
        if (a < 0 || b < 0) {
            state.SkipWithError("a run ended before its first disc load");
            return;
        }
        plain_ms += a;
        fast_ms += b;
        ++runs;
        state.SetIterationTime(b / 1000.0);
    }
    if (runs == 0) return;
    state.counters["plain_ms"] = plain_ms / double(runs);
    state.counters["fast_ms"] = fast_ms / double(runs);
    state.counters["ratio"] = fast_ms > 0 ? plain_ms / fast_ms : 0.0;
}
BENCHMARK(BM_DemoFirstLoad)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
