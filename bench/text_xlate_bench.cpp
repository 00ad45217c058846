// Text translation benchmark: the dispatch hook per call with translation
// off, and armed with 10,000 table rows while no argument register points at
// text (the common case of every dispatch); then the xlate guest program
// (tests/guest/xlate) booted and run to its end by the end-to-end harness
// with no tables and armed with the 10,000 rows (none of which matches, so
// both runs draw the same frames), best of twenty runs each ("off_s",
// "armed_s", "armed_over_off"; goal: within 3%).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_data.h"
#include "include/psx_cpu_state.h"
#include "mods/text_xlate.h"
#include "runtime/core/memory.h"
#ifdef KARVO_BENCH_XLATE
#include "support/e2e_harness.h"
#endif

namespace fs = std::filesystem;

namespace {

fs::path make_root() {
    char tmpl[] = "/tmp/karvo-xlate-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return {};
    return tmpl;
}

// `rows` table rows that match none of the program's texts, so an armed run
// draws what an unarmed one does.
void write_table(const fs::path& root, int rows) {
    fs::create_directories(root / "translations");
    std::ofstream f(root / "translations" / "bench.toml");
    char hex[32];
    for (int i = 0; i < rows; ++i) {
        std::snprintf(hex, sizeof hex, "8365%08X", unsigned(i));
        f << "[[entry]]\nsrc_hex = \"" << hex << "\"\nen = \"Row " << i << "\"\n";
    }
}

void BM_dispatch_off(benchmark::State& state) {
    text_xlate_reset_for_tests();
    CPUState cpu{};
    cpu.gpr[29] = 0x801FF000u;
    uint32_t pc = 0x80010000u;
    for (auto _ : state) {
        text_xlate_on_dispatch(&cpu, pc);
        benchmark::DoNotOptimize(cpu.gpr[4]);
        pc += 4;
    }
}
BENCHMARK(BM_dispatch_off);

void BM_dispatch_armed_miss(benchmark::State& state) {
    text_xlate_reset_for_tests();
    const fs::path root = make_root();
    if (root.empty()) {
        state.SkipWithError("cannot make a folder in /tmp");
        return;
    }
    write_table(root, 10000);
    text_xlate_init(root.c_str(), "en");
    CPUState cpu{};
    cpu.gpr[29] = 0x801FF000u;
    // Typical arguments: a count, a zeroed buffer, a negative value, a flag.
    cpu.gpr[4] = 3;
    cpu.gpr[5] = 0x80100000u;
    cpu.gpr[6] = 0xFFFFFFF0u;
    cpu.gpr[7] = 1;
    memory_get_ram_ptr()[0x100000] = 0;
    uint32_t pc = 0x80010000u;
    for (auto _ : state) {
        text_xlate_on_dispatch(&cpu, pc);
        benchmark::DoNotOptimize(cpu.gpr[4]);
        pc += 4;
    }
    text_xlate_reset_for_tests();
    std::error_code ec;
    fs::remove_all(root, ec);
}
BENCHMARK(BM_dispatch_armed_miss);

#ifdef KARVO_BENCH_XLATE
using namespace karvo_e2e;

void BM_program(benchmark::State& state) {
    const fs::path work = make_root(), root = make_root();
    if (work.empty() || root.empty()) {
        state.SkipWithError("cannot make a folder in /tmp");
        return;
    }
    write_table(root, 10000);
    RunConfig c;
    c.disc = data_dir() / "guest" / "xlate.cue";
    c.bios_rom = data_dir() / "bios" / "openbios.bin";
    c.work_dir = work;
    c.frames = 1200;  // more than the program needs: its return ends the run
    c.timeout_seconds = 600;
    double off = 1e9, armed = 1e9;
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i) {
            for (int k = 0; k < 2; ++k) {
                const int with_table = (i + k) & 1;  // alternate which goes first
                c.xlate_root = with_table ? root : fs::path();
                const RunResult r = run_disc(c);
                if (!r.ok) {
                    state.SkipWithError(r.error.c_str());
                    return;
                }
                double& best = with_table ? armed : off;
                best = std::min(best, r.stats.run_seconds);
            }
        }
        state.SetIterationTime(armed);
    }
    state.counters["off_s"] = off;
    state.counters["armed_s"] = armed;
    state.counters["armed_over_off"] = armed / off;
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::remove_all(root, ec);
}
BENCHMARK(BM_program)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
