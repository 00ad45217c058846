// Boot benchmark: a 1.5 MiB boot program (tests/guest bigboot) booted from
// reset through the built-in BIOS by the end-to-end harness (one child
// process per run), interpreted and with its title unit linked whole, each
// with the idle skip off and on (PSX_IDLE_SKIP=1). Counters: the guest time
// from reset to the program's first TTY line, to a VBlank ("guest_s"; a real
// double-speed drive needs about 5.1 s for its 770 sectors alone; the line
// comes after the program's own check of its 1.5 MiB, ~0.2 s), the host time
// of that boot ("host_s", also the iteration time), the VBlank it came at and
// the VBlank by which the kernel had read SYSTEM.CNF ("cnf_vblank").
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench/bench_data.h"
#include "support/e2e_harness.h"

namespace fs = std::filesystem;
using namespace karvo_e2e;

namespace {

constexpr double kVblankHz = 59.94;  // NTSC

void BM_boot(benchmark::State& state, bool native, bool idle_skip) {
    if (idle_skip)
        setenv("PSX_IDLE_SKIP", "1", 1);
    else
        unsetenv("PSX_IDLE_SKIP");
    char tmpl[] = "/tmp/karvo-boot-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("cannot make a work folder in /tmp");
        return;
    }
    const fs::path work = tmpl;
    RunConfig c;
    c.disc = data_dir() / "guest" / "bigboot.cue";
    c.bios_rom = data_dir() / "bios" / "openbios.bin";
    c.work_dir = work;
    c.frames = 1200;  // more than the boot needs: the program's return ends the run
    c.timeout_seconds = 600;
    c.native = native;
    double guest = 0, host = 0, vblank = 0, shell = 0;
    for (auto _ : state) {
        const RunResult r = run_disc(c);
        if (!r.ok) {
            state.SkipWithError(r.error.c_str());
            break;
        }
        // The program prints its line and returns: the run ends right there,
        // so the run's host time is the boot's.
        const uint32_t at = r.tty_frame("big: ");
        if (!at) {
            state.SkipWithError("the boot program never printed its line");
            break;
        }
        guest = at / kVblankHz;
        host = r.stats.run_seconds;
        vblank = at;
        shell = r.tty_frame("karvo shell: boot ");
        state.SetIterationTime(host);
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    state.counters["guest_s"] = guest;
    state.counters["host_s"] = host;
    state.counters["line_vblank"] = vblank;
    // When the kernel had read SYSTEM.CNF: what start-up and the first reads took.
    state.counters["cnf_vblank"] = shell;
}

#ifdef KARVO_BENCH_BOOT
BENCHMARK_CAPTURE(BM_boot, interpreted, false, false)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_boot, interpreted_idle_skip, false, true)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
#ifdef KARVO_BENCH_BOOT_NATIVE
BENCHMARK_CAPTURE(BM_boot, native, true, false)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_boot, native_idle_skip, true, true)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
#endif
#else
void BM_boot_missing(benchmark::State& state) {
    for (auto _ : state) state.SkipWithError("this build has no built-in BIOS unit or no bigboot disc");
}
BENCHMARK(BM_boot_missing)->Iterations(1);
#endif

}  // namespace

BENCHMARK_MAIN();
