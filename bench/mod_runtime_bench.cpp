// Dispatch with the mod runtime's entry hooks: the shared dispatcher's round
// trip behind the hook gate the RAM dispatcher uses, with no hooks and with
// 1,000 installed hooks that never match the dispatched addresses (the
// binary search per dispatch is the cost). Goal: within 1.02x of none.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/dispatch_table.h"
#include "include/psx_cpu_state.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_hooks.h"
#include "runtime/exec/psx_bios_backend.h"

namespace {

// Installs a plan whose one plugin hooks `count` entries between the rows.
void install_hooks(uint32_t count) {
    using namespace KarvoV4;
    static const std::filesystem::path root = std::filesystem::temp_directory_path() / "karvo_mod_runtime_bench";
    std::string error;
    mod_runtime_initialize(root, "BENCH", 0x80010000u, std::filesystem::path(), &error);
    mod_clear_plugins_for_tests();
    for (uint32_t i = 0; i < count; ++i)
        mod_register_function_entry_plugin("bench.hooks", 0x80001020u + 0x40u * i, [](CPUState*, uint32_t) {});
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = "bench";
    ModResolution::Plugin p;
    p.id = "bench.hooks";
    plan.plugins.push_back(p);
    install_plan(mod_runtime_record(), std::move(plan), false, false, &error);
    mod_runtime_activate_plugins();
}

void BM_dispatch_with_entry_hooks(benchmark::State& state) {
    install_hooks(uint32_t(state.range(0)));
    const PsxBiosDispatcher* d = &table().d;
    CPUState cpu{};
    cpu.gpr[29] = 0x801FFF00u;
    uint32_t i = 0;
    for (auto _ : state) {
        const uint32_t pc = 0x80001000u + 0x40u * (i++ % kRows);
        cpu.gpr[31] = 0x80FF0000u;
        if (g_psx_mod_function_entry_hooks && psx_mod_function_entry(&cpu, pc)) continue;
        psx_bios_dispatch_run(d, &cpu, pc, 0x80FF0000u);
        benchmark::DoNotOptimize(cpu.pc);
    }
    state.counters["hooks"] = double(g_psx_mod_function_entry_hooks);
}
BENCHMARK(BM_dispatch_with_entry_hooks)->Arg(0)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
