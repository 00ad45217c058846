// The launcher's generate job on the demo disc beside the same generator
// command run directly: what the job adds (preflight, Python and toolchain
// checks, side files, the pipe and its progress lines) over the generator's
// own time. Goal: at most 5% more. Both run in one project root made under
// the build folder, whose karvo/karvo_cli.py enters tools/generator.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_data.h"
#include "launcher/karvo_codegen_host.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace codegen;

namespace {

struct Project {
    fs::path root, disc;
    bool ok = false;
    std::string why;
};

void noop_progress(void*, float, const char*) {}

Project& project() {
    static Project p = [] {
        Project r;
        const fs::path build = data_dir();
        r.disc = build / "demo/demo.cue";
        const fs::path bios = build / "bios/openbios.bin", layout = build / "bios/openbios.json";
        if (!fs::exists(r.disc) || !fs::exists(bios) || !fs::exists(layout)) {
            r.why = "the demo disc or the built-in BIOS is not built in " + build.string();
            return r;
        }
        r.root = build / "bench_codegen_project";
        fs::remove_all(r.root);
        fs::create_directories(r.root / "karvo");
        std::ofstream(r.root / "game.toml") << "[game]\n[bios]\nopenbios = \"" << bios.string()
                                            << "\"\nopenbios_layout = \"" << layout.string() << "\"\n";
        std::ofstream(r.root / "karvo/karvo_cli.py")
            << "import sys\nsys.path.insert(0, " << fs::path(KARVO_SOURCE_DIR "/tools/generator") << ")\n"
            << "import karvo_gen\nsys.exit(karvo_gen.main(sys.argv[1:]))\n";
        codegen_state_reset();
        g_cfg = &kCodegenConfig;
        copy_text(g_project_root, sizeof g_project_root, r.root.c_str());
        copy_text(g_cli_path, sizeof g_cli_path, (r.root / "karvo/karvo_cli.py").c_str());
        copy_text(g_game_toml, sizeof g_game_toml, (r.root / "game.toml").c_str());
        copy_text(g_display, sizeof g_display, cfg_display_name(&kCodegenConfig));
        copy_text(g_cmake_target, sizeof g_cmake_target, kCodegenConfig.cmake_target);
        copy_text(g_exe_basename, sizeof g_exe_basename, kCodegenConfig.exe_basename);
        g_ready = 1;
        g_wizard_bios_explicit = 1;  // the built-in BIOS, as after "no retail BIOS"
        resolve_build_paths();
        // The job writes disc.cfg in the current folder too.
        if (::chdir(r.root.c_str()) != 0) {
            r.why = "cannot enter " + r.root.string();
            return r;
        }
        r.ok = true;
        return r;
    }();
    return p;
}

void BM_GenerateJob(benchmark::State& state) {
    Project& p = project();
    if (!p.ok) {
        state.SkipWithError(p.why.c_str());
        return;
    }
    for (auto _ : state) {
        char out[512], err[256];
        if (!host_prepare_generate(p.disc.c_str(), out, sizeof out, err, sizeof err, noop_progress,
                                   nullptr)) {
            state.SkipWithError(err);
            return;
        }
    }
}

void BM_GeneratorDirect(benchmark::State& state) {
    Project& p = project();
    if (!p.ok) {
        state.SkipWithError(p.why.c_str());
        return;
    }
    if (!g_python[0]) find_python();
    const std::vector<std::string> argv = generate_argv(p.disc.c_str(), nullptr);
    for (auto _ : state) {
        platform::SpawnOptions o;
        o.argv = argv;
        o.working_dir = p.root;
        o.extra_env = codegen_child_env();
        o.stdin_mode = platform::StdioMode::Inherit;
        o.stdout_mode = platform::StdioMode::Pipe;
        o.stderr_mode = platform::StdioMode::ToStdout;
        platform::Process proc;
        std::string why, line, last;
        if (!proc.start(o, &why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        while (proc.read_line(line, nullptr, -1) != platform::Process::ReadResult::End) last = line;
        const platform::ExitStatus st = proc.wait(-1);
        if (!st.exited || st.exit_code != 0) {
            state.SkipWithError(("the generator failed: " + last).c_str());
            return;
        }
    }
}

// Run with --benchmark_enable_random_interleaving=true so drift on a shared
// machine hits both alike.
BENCHMARK(BM_GeneratorDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4)->Repetitions(6);
BENCHMARK(BM_GenerateJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4)->Repetitions(6);

}  // namespace

BENCHMARK_MAIN();
