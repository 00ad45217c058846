// Cost of the overlay loader to interpreted code: the CPU-bound guest loop
// (tests/guest/interp_loop) run through the fallback dispatcher with the
// loader inactive and active over an empty cache, where every dispatch it
// sees ends in a miss-cache hit and every interpreted call in a failed
// candidate lookup. Reported as guest instructions per host second; the
// active run should stay within 2% of the inactive one.
// Native overlay speed: the overlay routine of tests/guest/ovl_shard, which
// calls a helper in its inner loop, placed above the overlay-region floor,
// run through the same dispatcher interpreted and natively from its
// generator-built shard library, in guest instructions per host second (the
// interpreted run's count for both); it shows what the calls cost. As a game
// does, the overlay is loaded once and then called many times (recopy 0); the recopy 1
// rows store the code in again through the bus before every call, as a game
// that reloads it would, so each native call first revalidates it (its
// page generations changed, so its CRC is computed again).
// The CPU-bound loop itself (tests/guest/interp_loop's sieve and multiply
// mix, ovl_loop in the same shard, no call in it) gets the same pair of
// rows: native at least 10x interpreted, the goal.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "bench/guest_loop_bench.h"
#include "tests/guest/ovl_shard/ovl_shard.h"
#include "runtime/core/memory.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/overlay_loader.h"

namespace {

struct Machine : GuestLoopMachine {
    Machine() : GuestLoopMachine("/tmp/karvo_overlay_bench_bios.bin") {}

    uint64_t run() { return run_interpreted(); }
};

// This process's own folder under /tmp, made once and removed at exit, with
// sub/ in it: benches run side by side on a shared machine, and one's copy
// must not replace files another has loaded.
std::string own_tmp_dir(const char* sub) {
    static const std::string base = [] {
        char tmpl[] = "/tmp/karvo_overlay_bench.XXXXXX";
        if (mkdtemp(tmpl)) return std::string(tmpl);
        std::string d = "/tmp/karvo_overlay_bench." + std::to_string(::getpid());
        mkdir(d.c_str(), 0700);
        return d;
    }();
    static const struct Cleanup {
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(base, ec);
        }
    } cleanup;
    const std::string d = base + "/" + sub;
    mkdir(d.c_str(), 0700);
    return d;
}

Machine& machine() {
    static Machine m;
    return m;
}

void BM_overlay_loader_cost(benchmark::State& state) {
    Machine& m = machine();
    if (!m.ok) {
        state.SkipWithError(("guest program not found: " + guest_path()).c_str());
        return;
    }
    const bool active = state.range(0) != 0;
    if (active) {
        if (!overlay_loader_init(own_tmp_dir("cache").c_str(), "BENCH", 0)) {
            state.SkipWithError(overlay_loader_last_msg());
            return;
        }
    }
    uint64_t insns = 0;
    for (auto _ : state) insns += m.run();
    overlay_loader_shutdown();
    state.counters["guest_insn_per_s"] = benchmark::Counter((double)insns, benchmark::Counter::kIsRate);
}
// loader 1 against loader 0, side by side in one run: at most 2% slower.
BENCHMARK(BM_overlay_loader_cost)
    ->ArgNames({"loader"})
    ->Arg(0)
    ->Arg(1)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

#ifdef KARVO_OVL_SHARD_ROOT
constexpr uint32_t kShardBuf = 0x80140000u;  // the routine's work buffer
constexpr uint32_t kShardWords = 4000;

struct ShardMachine : GuestLoopMachine {
    ShardMachine() : GuestLoopMachine("/tmp/karvo_overlay_bench_bios.bin", "ovl_shard") {}

    // The code copied in as a loader would leave it; through the bus, the
    // stores reach the loader's watch on its pages as guest stores would.
    void place(bool through_bus = false) {
        if (through_bus) {
            for (size_t i = 0; i + 4 <= text.size(); i += 4) {
                uint32_t w;
                std::memcpy(&w, text.data() + i, 4);
                psx_host_write_word(load + (uint32_t)i, w);
            }
        } else {
            std::memcpy(g_psx_ram + (load & g_psx_ram_mask), text.data(), text.size());
        }
        dirty_ram_mark_executable_range(load & g_psx_ram_mask, (uint32_t)text.size());
    }
    // One call of the routine at pc with its three arguments; ra 0 ends it.
    // Answers the instructions the interpreter ran.
    uint64_t call(uint32_t pc, uint32_t a0, uint32_t a1, uint32_t a2) {
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[6] = a2;
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = 0;
        cpu.pc = pc;
        const uint64_t i0 = g_dirty_ram_insns_run;
        for (int n = 0; n < 10000000 && cpu.pc; ++n)
            if (!dirty_ram_dispatch(&cpu, cpu.pc, 0)) break;
        return g_dirty_ram_insns_run - i0;
    }
    // The routine, from a fresh copy of its code when asked.
    uint64_t run(bool recopy = true) {
        if (recopy) place(true);
        return call(entry, kShardBuf, kShardWords, 12345u);
    }
    // The loop over the work buffer, one round.
    uint64_t run_loop() { return call(OVL_SHARD_LOOP, kShardBuf, 1, 0); }
};

ShardMachine& shard_machine() {
    static ShardMachine m;
    return m;
}

// The shard cache to copy: an overlay_shards folder beside the bench's
// folder when there is one (a bench copied out of its build tree keeps the
// shards it was built with), else the build's.
std::string shard_source() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        std::string dir(self);
        dir = dir.substr(0, dir.rfind('/'));
        const std::string beside = dir + "/../overlay_shards";
        std::error_code ec;
        if (std::filesystem::is_directory(beside, ec)) return beside;
    }
    return KARVO_OVL_SHARD_ROOT;
}

// A copy of the shard cache with the modes the loader accepts, in this
// process's own folder, and the loader on it.
bool shard_loader_init(benchmark::State& state) {
    namespace fs = std::filesystem;
    const std::string root = own_tmp_dir("shards");
    std::error_code ec;
    fs::remove_all(root, ec);
    ec.clear();
    fs::copy(shard_source(), root, fs::copy_options::recursive, ec);
    for (const auto& e : fs::recursive_directory_iterator(root, ec))
        chmod(e.path().c_str(), e.is_directory() || e.path().extension() == ".so" ? 0755 : 0644);
    chmod(root.c_str(), 0755);
    if (ec || !overlay_loader_init(root.c_str(), "SHARDTEST", 0x5A4D0001u)) {
        state.SkipWithError(ec ? ec.message().c_str() : overlay_loader_last_msg());
        return false;
    }
    return true;
}

// The loader on, and `run` served natively (no instruction interpreted);
// else the row is skipped.
template <class Run>
bool start_native(benchmark::State& state, Run run, const char* what) {
    if (!shard_loader_init(state)) return false;
    if (run() == 0) return true;
    state.SkipWithError((std::string("the shard did not serve the ") + what + " natively").c_str());
    overlay_loader_shutdown();
    return false;
}

void BM_overlay_native_vs_interp(benchmark::State& state) {
    ShardMachine& m = shard_machine();
    if (!m.ok) {
        state.SkipWithError(("guest program not found: " + guest_path("ovl_shard")).c_str());
        return;
    }
    static const uint64_t insns_per_run = m.run();  // interpreted: the routine's length
    const bool native = state.range(0) != 0;
    const bool recopy = state.range(1) != 0;
    if (native && !start_native(state, [&] { return m.run(); }, "routine")) return;
    m.place();
    const uint64_t rehashes0 = native ? overlay_loader_counters()->rehashes : 0;
    uint64_t insns = 0;
    for (auto _ : state) {
        m.run(recopy);
        insns += insns_per_run;
    }
    if (native && state.iterations())
        state.counters["crc_per_call"] =
            (double)(overlay_loader_counters()->rehashes - rehashes0) / (double)state.iterations();
    overlay_loader_shutdown();
    state.counters["guest_insn_per_s"] = benchmark::Counter((double)insns, benchmark::Counter::kIsRate);
}
// The CPU-bound loop with no call in it (ovl_loop: tests/guest/interp_loop's
// sieve and multiply mix over a caller's buffer), from the same shard,
// natively and interpreted.
void BM_overlay_loop_native_vs_interp(benchmark::State& state) {
    ShardMachine& m = shard_machine();
    if (!m.ok) {
        state.SkipWithError(("guest program not found: " + guest_path("ovl_shard")).c_str());
        return;
    }
    m.place();
    static const uint64_t insns_per_run = m.run_loop();  // interpreted: the loop's length
    if (state.range(0) != 0 && !start_native(state, [&] { return m.run_loop(); }, "loop")) return;
    uint64_t insns = 0;
    for (auto _ : state) {
        m.run_loop();
        insns += insns_per_run;
    }
    overlay_loader_shutdown();
    state.counters["guest_insn_per_s"] = benchmark::Counter((double)insns, benchmark::Counter::kIsRate);
}
// native 1 against native 0 with the same recopy, side by side in one run.
BENCHMARK(BM_overlay_native_vs_interp)
    ->ArgNames({"native", "recopy"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);
// native 1 against native 0, side by side in one run: at least 10x.
BENCHMARK(BM_overlay_loop_native_vs_interp)
    ->ArgNames({"native"})
    ->Arg(0)
    ->Arg(1)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
