// RAM interpreter throughput: the CPU-bound guest loop (tests/guest/interp_loop)
// run from its entry through the fallback dispatcher, reported as guest
// instructions per host second and as a multiple of the console's 33.8688 MHz
// (the "x_console" counter; one instruction per cycle at best on the console).
// The guest program is looked up next to this program's build folder
// (../guest/interp_loop.exe) or in KARVO_GUEST_DIR.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "include/psx_cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/exec/dirty_ram_interp.h"

namespace {

constexpr double kConsoleHz = 33868800.0;

std::string guest_path() {
    if (const char* d = std::getenv("KARVO_GUEST_DIR")) return std::string(d) + "/interp_loop.exe";
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "interp_loop.exe";
    self[n] = 0;
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../guest/interp_loop.exe";
}

struct Machine {
    CPUState cpu{};
    std::vector<uint8_t> text;
    uint32_t entry = 0, gp = 0, load = 0;
    bool ok = false;

    Machine() {
        const std::string bios = "/tmp/karvo_interp_bench_bios.bin";
        if (FILE* f = std::fopen(bios.c_str(), "wb")) {
            std::vector<uint8_t> zero(0x80000);
            std::fwrite(zero.data(), 1, zero.size(), f);
            std::fclose(f);
        }
        memory_init(bios.c_str());
        psx_cycles_reset_for_boot();
        interrupts_init();
        psx_cpu_state_create(&cpu);
        psx_cpu_state_attach(&cpu);
        std::ifstream in(guest_path(), std::ios::binary);
        std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (b.size() < 2048 || std::memcmp(b.data(), "PS-X EXE", 8) != 0) return;
        std::memcpy(&entry, b.data() + 0x10, 4);
        std::memcpy(&gp, b.data() + 0x14, 4);
        std::memcpy(&load, b.data() + 0x18, 4);
        text.assign(b.begin() + 2048, b.end());
        ok = true;
    }

    // One whole program run; returns the instructions interpreted.
    uint64_t run() {
        std::memcpy(g_psx_ram + (load & g_psx_ram_mask), text.data(), text.size());
        std::memset(g_psx_ram + (load & g_psx_ram_mask) + 8, 0, 8);  // the exit mailbox
        dirty_ram_mark_executable_range(load & g_psx_ram_mask, (uint32_t)text.size());
        cpu.pc = entry;
        cpu.gpr[28] = gp;
        cpu.gpr[29] = 0x801FFFF0u;
        const uint64_t i0 = g_dirty_ram_insns_run;
        uint32_t done = 0;
        while (done != 0x454E4F44u && cpu.pc && dirty_ram_dispatch(&cpu, cpu.pc, 0))
            std::memcpy(&done, g_psx_ram + (load & g_psx_ram_mask) + 8, 4);
        return g_dirty_ram_insns_run - i0;
    }
};

Machine& machine() {
    static Machine m;
    return m;
}

void BM_interp_guest_loop(benchmark::State& state) {
    Machine& m = machine();
    if (!m.ok) {
        state.SkipWithError(("guest program not found: " + guest_path()).c_str());
        return;
    }
    psx_icache_reset();
    g_psx_icache_active = state.range(0) ? 1 : 0;
    uint64_t insns = 0;
    for (auto _ : state) insns += m.run();
    state.counters["guest_insn_per_s"] = benchmark::Counter((double)insns, benchmark::Counter::kIsRate);
    state.counters["x_console"] = benchmark::Counter((double)insns / kConsoleHz, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_interp_guest_loop)->ArgName("icache")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
