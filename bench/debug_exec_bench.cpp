// Execution-layer commands of the debug server beside their yardsticks.
// Against the real program running the demo disc: each family's usual
// queries (interpreter, function trace and dispatch, overlays, BIOS calls,
// threads and interrupts, profiling) beside the run's `ping`, and the demo's
// frames per host second with and without one query per frame, measured in
// alternating windows. In process, with the rings filled to capacity (by
// their own recorders where those run without a machine): the full BIOS-call
// ring, interrupt-context ring, function trace window and a per-address table
// with every slot taken.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "debug/debug_bios.h"
#include "debug/debug_fntrace.h"
#include "debug/debug_interp.h"
#include "debug/debug_overlay.h"
#include "debug/debug_profile.h"
#include "debug/debug_request.h"
#include "debug/debug_threads.h"
#include "include/psx_cpu_state.h"
#include "bench/bench_debug_program.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "runtime/core/interrupts.h"
#include "runtime/exec/bios_hle.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"

extern "C" uint64_t s_frame_count;

namespace {

// ---- in process ------------------------------------------------------------

size_t run_handler(DebugCommandHandler handler, const char* line) {
    debug_server_run_handler(handler, 1, line);
    return debug_reply_len();
}

// Records listed: the times a record's key shows in the reply.
size_t records_in(const std::string& reply, const char* key) {
    size_t n = 0;
    for (size_t at = reply.find(key); at != std::string::npos; at = reply.find(key, at + 1)) ++n;
    return n;
}

void handler_row(benchmark::State& state, DebugCommandHandler handler, const char* line, size_t want_records,
                 size_t records, const char* record_key = "\"seq\":") {
    if (records < want_records) {
        state.SkipWithError("the ring holds fewer records than asked for");
        return;
    }
    run_handler(handler, line);
    const std::string reply(debug_reply_data(), debug_reply_len());
    if (reply.find("\"ok\":true") == std::string::npos) {
        state.SkipWithError(("no ok reply: " + reply.substr(0, 120)).c_str());
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) bytes = run_handler(handler, line);
    state.counters["reply_bytes"] = double(bytes);
    state.counters["records_listed"] = double(records_in(reply, record_key));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

uint32_t no_memory(uint32_t) {
    return 0;  // no process control block: the records carry tcb 0
}

// A full BIOS-call ring through the high-level-emulation hook: A0 calls
// passed on to the BIOS, each with its own a0 so none folds into the last.
void fill_hle_ring() {
    static bool done = false;
    if (done) return;
    done = true;
    psx_bios_hle_configure(0, 0);
    CPUState cpu{};
    cpu.read_word = no_memory;
    cpu.gpr[29] = 0x801FFF00u;
    for (uint32_t i = 0; i < PSX_HLE_RING; ++i) {
        cpu.gpr[9] = 0x13u + (i & 0x3Fu);
        cpu.gpr[4] = 0x80100000u + i * 4;
        cpu.gpr[31] = 0x80010000u + (i & 0xFFu) * 8;
        bios_hle_dispatch(&cpu, 0xA0u);
    }
}

// The interrupt controller's delivery needs a whole machine: the ring is
// written as it would be, one VBlank delivery per frame.
void fill_irqctx_ring() {
    static bool done = false;
    if (done) return;
    done = true;
    for (uint64_t seq = 0; seq < PSX_IRQCTX_RING; ++seq) {
        PsxIrqCtxRecord& r = g_irqctx_ring[seq % PSX_IRQCTX_RING];
        r = PsxIrqCtxRecord{};
        r.seq = seq;
        r.cycle_entry = seq * 564480u;
        r.cycle_exit = r.cycle_entry + 2000;
        r.frame = uint32_t(seq);
        r.vblank_pending = 1;
        r.i_stat_entry = 1;
        r.i_mask_entry = 0x0Du;
        r.sr_entry = 0x40000401u;
        r.resume_candidate = 0x80012340u + uint32_t(seq & 0xFF) * 4;
        r.pc_exit = r.resume_candidate;
        r.sp_entry = 0x801FFE00u;
    }
    g_irqctx_seq = PSX_IRQCTX_RING;
}

// 65,536 dispatches through the trace recorder with every target armed.
void fill_fntrace() {
    static bool done = false;
    if (done) return;
    done = true;
    fntrace_arm(0xFFFFFFFFu);
    CPUState cpu{};
    cpu.read_word = no_memory;
    cpu.gpr[29] = 0x801FFF00u;
    for (uint32_t i = 0; i < 65536; ++i) {
        s_frame_count = i / 256;
        cpu.gpr[4] = i;
        cpu.gpr[31] = 0x80010000u + (i & 0xFFu) * 8;
        fntrace_record(&cpu, 0x80020000u + (i & 0x3FFu) * 16);
    }
    fntrace_arm(0);
}

// Every slot of the per-address table taken, so the scan visits them all.
void fill_pc_table() {
    static bool done = false;
    if (done) return;
    done = true;
    if (!g_dirty_ram_pc_table)
        g_dirty_ram_pc_table =
            static_cast<DirtyRamPcSlot*>(std::calloc(DIRTY_RAM_PC_SLOTS, sizeof(DirtyRamPcSlot)));
    if (!g_dirty_ram_pc_table) return;
    for (uint32_t i = 0; i < DIRTY_RAM_PC_SLOTS; ++i) {
        DirtyRamPcSlot& s = g_dirty_ram_pc_table[i];
        s.addr = 0x00010000u + i * 4;
        s.dispatches = 1 + i % 97;
        s.insns = s.dispatches * 12;
        s.entries = s.dispatches;
        s.last_ra = 0x80010000u;
    }
}

void BM_hle_dump_16384(benchmark::State& state) {
    fill_hle_ring();
    handler_row(state, handle_hle_dump, "{\"tail\":16384}", PSX_HLE_RING, size_t(psx_hle_ring_seq()));
}
void BM_irqctx_ring_4096(benchmark::State& state) {
    fill_irqctx_ring();
    handler_row(state, handle_irqctx_ring, "{\"count\":4096}", PSX_IRQCTX_RING, size_t(g_irqctx_seq));
}
// The reply's 4 MiB budget ends the listing well before 65,536 records.
void BM_fntrace_dump_65536(benchmark::State& state) {
    fill_fntrace();
    handler_row(state, handle_fntrace_dump, "{\"count\":65536}", 65536, size_t(g_fntrace_seq));
}
// The whole table is scanned and counted; the listed slots stop at the budget.
void BM_dirty_ram_stats_full_table(benchmark::State& state) {
    fill_pc_table();
    handler_row(state, handle_dirty_ram_stats, "{}", DIRTY_RAM_PC_SLOTS,
                g_dirty_ram_pc_table ? DIRTY_RAM_PC_SLOTS : 0, "\"hits\":");
}

// Each family's usual query run as the server runs it, without the socket
// and the hand-off to the emulation thread: the handler's own share of the
// round trips below.
void typical_row(benchmark::State& state, DebugCommandHandler handler, const char* line) {
    size_t bytes = 0;
    for (auto _ : state) bytes = run_handler(handler, line);
    state.counters["reply_bytes"] = double(bytes);
}
void BM_handler_dirty_ram_unsupported(benchmark::State& state) {
    typical_row(state, handle_dirty_ram_unsupported, "{}");
}
void BM_handler_dispatch_stats(benchmark::State& state) {
    typical_row(state, handle_dispatch_stats, "{}");
}
void BM_handler_overlay_loader_status(benchmark::State& state) {
    typical_row(state, handle_overlay_loader_status, "{}");
}
void BM_handler_bios_info(benchmark::State& state) {
    typical_row(state, handle_bios_info, "{}");
}
void BM_handler_freeze_check(benchmark::State& state) {
    typical_row(state, handle_freeze_check, "{}");
}
void BM_handler_phase_profile(benchmark::State& state) {
    typical_row(state, handle_phase_profile, "{}");
}
BENCHMARK(BM_handler_dirty_ram_unsupported)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_handler_dispatch_stats)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_handler_overlay_loader_status)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_handler_bios_info)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_handler_freeze_check)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_handler_phase_profile)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_hle_dump_16384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_irqctx_ring_4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fntrace_dump_65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dirty_ram_stats_full_table)->Unit(benchmark::kMillisecond);

// ---- the real program ------------------------------------------------------

#ifdef KARVO_BINARY_DIR
using bench_debug::round_trip;
using DemoProgram = bench_debug::Program;

// The demo in a window on SDL's dummy driver, so it runs paced at its frame
// rate as a player sees it (headless runs are unpaced); started once, past
// the boot so the rings and counters have something to show; null when it cannot start.
DemoProgram* demo_program() {
    static DemoProgram* demo = [] {
        const std::filesystem::path bin = KARVO_BINARY_DIR;
        if (!std::filesystem::exists(bin / "demo" / "demo.cue")) return (DemoProgram*)nullptr;
        return bench_debug::start_program(
            bin, "exec-bench", {"--no-launcher", "--renderer", "software", "--disc", (bin / "demo" / "demo.cue").string()},
            std::chrono::seconds(3));
    }();
    return demo;
}

void demo_query(benchmark::State& state, const std::string& request) {
    DemoProgram* d = demo_program();
    if (!d) {
        state.SkipWithError("the demo program did not start");
        return;
    }
    const std::string line = request + "\n";
    std::string reply;
    round_trip(d->port, line, &reply);
    if (reply.find("\"ok\":true") == std::string::npos) {
        state.SkipWithError(("no ok reply: " + reply.substr(0, 120)).c_str());
        return;
    }
    // Each query is paired with a ping sent right after it; the ping is
    // timed outside the row's time and gives the x_ping ratio.
    using clock = std::chrono::steady_clock;
    const std::string ping = "{\"cmd\":\"ping\"}\n";
    size_t bytes = 0;
    double query_s = 0, ping_s = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        bytes = round_trip(d->port, line);
        const auto t1 = clock::now();
        round_trip(d->port, ping);
        const auto t2 = clock::now();
        const double q = std::chrono::duration<double>(t1 - t0).count();
        query_s += q;
        ping_s += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(q);
    }
    state.counters["reply_bytes"] = double(bytes);
    state.counters["ping_us"] = ping_s / double(state.iterations()) * 1e6;
    state.counters["x_ping"] = ping_s > 0 ? query_s / ping_s : 0.0;
}

// One row per query; `keys` is the rest of the request object.
#define DEMO_QUERY(name, keys)                                               \
    void BM_demo_##name(benchmark::State& state) {                           \
        demo_query(state, std::string("{\"cmd\":\"" #name "\"") + keys "}"); \
    }                                                                        \
    BENCHMARK(BM_demo_##name)                                                \
        ->UseManualTime()                                                    \
        ->Unit(benchmark::kMicrosecond)                                      \
        ->Repetitions(3)                                                     \
        ->ReportAggregatesOnly(true);

DEMO_QUERY(ping, "")
// The core's cheapest command that goes through the emulation thread (ping is
// answered on the I/O thread): the floor every row below shares.
DEMO_QUERY(frame, "")
// interpreter and dirty RAM
DEMO_QUERY(dirty_ram_stats, "")
DEMO_QUERY(dirty_ram_unsupported, "")
DEMO_QUERY(insn_freeze_status, "")
// function trace and dispatch
DEMO_QUERY(fntrace_dump, "")
DEMO_QUERY(fn_stats, "")
DEMO_QUERY(dispatch_stats, "")
DEMO_QUERY(disp_ring, "")
// overlays and autocompile
DEMO_QUERY(overlay_loader_status, "")
DEMO_QUERY(autocompile_status, "")
DEMO_QUERY(data_shards, "")
// BIOS and kernel calls
DEMO_QUERY(bios_info, "")
DEMO_QUERY(hle_dump, ",\"tail\":64")
DEMO_QUERY(guest_tty_dump, "")
// threads and interrupts
DEMO_QUERY(freeze_check, "")
DEMO_QUERY(irqctx_ring, "")
DEMO_QUERY(irq_exc_stats, "")
DEMO_QUERY(d44_ring, "")
// profiling
DEMO_QUERY(phase_profile, "")
DEMO_QUERY(phase_hot, "")
DEMO_QUERY(ce_profile, "")

long long demo_frame(int port) {
    std::string reply;
    round_trip(port, "frame\n", &reply);
    const size_t at = reply.find("\"frame\":");
    return at == std::string::npos ? -1 : std::atoll(reply.c_str() + at + 8);
}

// Frames per host second over `seconds`, with or without a query (one
// family after another) sent each time the frame counter moves on.
double frames_per_second(int port, double seconds, bool query) {
    static const char* const kQueries[] = {"dirty_ram_stats", "dispatch_stats", "overlay_loader_status",
                                           "bios_info",       "freeze_check",   "phase_profile"};
    constexpr size_t kFamilies = sizeof kQueries / sizeof kQueries[0];
    using clock = std::chrono::steady_clock;
    const long long f0 = demo_frame(port);
    const auto t0 = clock::now();
    const auto end = t0 + std::chrono::duration<double>(seconds);
    long long seen = f0;
    size_t q = 0;
    while (clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!query) continue;
        const long long f = demo_frame(port);
        if (f <= seen) continue;
        seen = f;
        round_trip(port, std::string("{\"cmd\":\"") + kQueries[q++ % kFamilies] + "\"}\n");
    }
    const long long f1 = demo_frame(port);
    const double dt = std::chrono::duration<double>(clock::now() - t0).count();
    return f0 < 0 || f1 < 0 ? 0.0 : double(f1 - f0) / dt;
}

// Alternating windows, so drift in the host's load falls on both sides.
void BM_demo_query_per_frame_cost(benchmark::State& state) {
    DemoProgram* d = demo_program();
    if (!d) {
        state.SkipWithError("the demo program did not start");
        return;
    }
    double without = 0, with = 0;
    int laps = 0;
    for (auto _ : state) {
        for (int i = 0; i < 4; ++i) {
            without += frames_per_second(d->port, 2.0, false);
            with += frames_per_second(d->port, 2.0, true);
            ++laps;
        }
    }
    without /= laps;
    with /= laps;
    state.counters["fps_without"] = without;
    state.counters["fps_with_query"] = with;
    state.counters["cost_pct"] = without > 0 ? (without - with) / without * 100.0 : 0.0;
}
BENCHMARK(BM_demo_query_per_frame_cost)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#ifdef KARVO_BINARY_DIR
    delete demo_program();
#endif
    return 0;
}
