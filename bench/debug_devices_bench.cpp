// Device commands of the debug server beside their yardsticks. Against the
// real program running the demo disc: each state query beside the run's
// `ping`, and the demo's frames per host second with and without one query
// per frame, measured in alternating windows. In process, with the devices'
// own recorders filling their rings: full command, sector and CD DMA
// histories, full SPU, MDEC and timing records, and the CD-ROM trace dump's
// throughput.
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
#include <vector>

#include "debug/debug_cdrom.h"
#include "debug/debug_disc_timing.h"
#include "debug/debug_dma_clock.h"
#include "debug/debug_hooks.h"
#include "debug/debug_mdec.h"
#include "debug/debug_request.h"
#include "debug/debug_spu.h"
#include "bench/bench_debug_program.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "runtime/core/dma.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/cdrom_internal.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/spu.h"
#include "runtime/devices/spu_internal.h"

namespace {

// ---- in process ------------------------------------------------------------

// Runs a handler as the server would and returns the reply's size.
size_t run_handler(DebugCommandHandler handler, const char* line) {
    debug_server_run_handler(handler, 1, line);
    return debug_reply_len();
}

// Records listed: the reply's "emitted" or "count" figure, else its "seq" keys.
size_t records_in(const std::string& reply) {
    for (const char* key : {"\"emitted\":", "\"count\":"}) {
        const size_t at = reply.rfind(key);
        if (at != std::string::npos) return size_t(std::atoll(reply.c_str() + at + std::strlen(key)));
    }
    size_t n = 0;
    for (size_t at = reply.find("\"seq\":"); at != std::string::npos; at = reply.find("\"seq\":", at + 1))
        ++n;
    return n;
}

void handler_row(benchmark::State& state, DebugCommandHandler handler, const char* line, size_t want_records,
                 size_t records) {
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
    state.counters["records"] = double(records_in(reply));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// One full lap of each CD-ROM ring through the controller's own recorders.
void fill_cdrom_rings() {
    static bool done = false;
    if (done) return;
    done = true;
    std::vector<uint8_t> sector(2352);
    for (size_t i = 0; i < sector.size(); ++i) sector[i] = uint8_t(i * 7 + 3);
    const uint8_t params[3] = {0x00, 0x02, 0x16};
    for (int i = 0; i < 65536; ++i) {
        s_frame_count = uint64_t(i / 64);
        cdrom_internal::trace(i & 1 ? 'R' : 'W', 0x1F801800u + uint32_t(i & 3), uint32_t(i), 1);
    }
    for (int i = 0; i < 8192; ++i) {
        s_frame_count = uint64_t(i / 8);
        cdrom_internal::note_command(i & 7 ? 'C' : 'Q', uint8_t(0x06 + (i & 3)), params, 3);
        cdrom_internal::note_sector(150 + i, 2048, true, false, sector.data());
    }
    for (int i = 0; i < 4096; ++i) {
        s_frame_count = uint64_t(i / 4);
        cdrom_internal::timing_open(150 + i);
        cdrom_internal::timing_int1_produced();
        cdrom_internal::timing_irq_raised();
    }
}

// 8,192 CD-ROM DMA starts, each cancelled a frame later: one history record each.
void fill_cd_dma_history() {
    static bool done = false;
    if (done) return;
    done = true;
    dma_init();
    dma_write(0x1F8010F0u, 0x00008000u);  // channel 3 enabled
    for (int i = 0; i < 8192; ++i) {
        s_frame_count = uint64_t(i);
        dma_write(0x1F8010B0u, 0x00010000u + uint32_t(i) * 4);
        dma_write(0x1F8010B4u, 0);
        dma_write(0x1F8010B8u, 0x11000000u);
        s_frame_count = uint64_t(i) + 1;
        dma_write(0x1F8010B8u, 0);
    }
}

void fill_spu_events() {
    static bool done = false;
    if (done) return;
    done = true;
    for (uint32_t i = 0; i < 4096; ++i) spu_internal::event_record(uint8_t(i % 3), i % 24, 0x1000 + i);
}

void fill_mdec_events() {
    static bool done = false;
    if (done) return;
    done = true;
    for (uint32_t i = 0; i < 4096; ++i) {
        MdecEventEntry e{};
        e.kind = uint8_t(1 + i % 11);
        e.frame = i / 4;
        e.macroblocks = i;
        mdec_debug_put_event_for_tests(&e);
    }
}

void BM_cdrom_command_history_8192(benchmark::State& state) {
    fill_cdrom_rings();
    const CdromCommandRecord* ring = nullptr;
    handler_row(state, handle_cdrom_command_history, "{\"count\":8192}", 8192,
                size_t(cdrom_debug_get_command_history(&ring)));
}
void BM_cdrom_sector_history_8192(benchmark::State& state) {
    fill_cdrom_rings();
    const CdromSectorRecord* ring = nullptr;
    handler_row(state, handle_cdrom_sector_history, "{\"count\":8192}", 8192,
                size_t(cdrom_debug_get_sector_history(&ring)));
}
void BM_dma_cdrom_history_8192(benchmark::State& state) {
    fill_cd_dma_history();
    const DmaCdromHistoryEntry* ring = nullptr;
    handler_row(state, handle_dma_cdrom_history, "{\"count\":8192}", 8192,
                size_t(dma_debug_get_cdrom_history(&ring)));
}
void BM_spu_events_4096(benchmark::State& state) {
    fill_spu_events();
    handler_row(state, handle_spu_events, "{\"count\":4096}", 4096, size_t(spu_event_total()));
}
void BM_mdec_trace_4096(benchmark::State& state) {
    fill_mdec_events();
    const std::string line =
        "{\"count\":4096,\"seq_lo\":0,\"seq_hi\":" + std::to_string(mdec_debug_get_event_total()) + "}";
    handler_row(state, handle_mdec_trace, line.c_str(), 4096, size_t(mdec_debug_get_event_total()));
}
void BM_cdrom_timing_dump_4096(benchmark::State& state) {
    fill_cdrom_rings();
    handler_row(state, handle_cdrom_timing_dump, "{\"tail\":4096}", 4096, size_t(cdrom_timing_total()));
}
// Throughput: bytes_per_second is the figure.
void BM_cdrom_trace_dump_65536(benchmark::State& state) {
    fill_cdrom_rings();
    const CdromTraceRecord* ring = nullptr;
    handler_row(state, handle_cdrom_trace_dump, "{\"count\":65536}", 65536,
                size_t(cdrom_debug_get_trace(&ring)));
}

BENCHMARK(BM_cdrom_command_history_8192)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cdrom_sector_history_8192)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dma_cdrom_history_8192)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_spu_events_4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mdec_trace_4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cdrom_timing_dump_4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cdrom_trace_dump_65536)->Unit(benchmark::kMillisecond);

// ---- the real program ------------------------------------------------------

#ifdef KARVO_BINARY_DIR
using bench_debug::round_trip;
using DemoProgram = bench_debug::Program;

// The demo in a window on SDL's dummy driver, so it runs paced at its frame
// rate as a player sees it (headless runs are unpaced); started once, past
// the boot so the devices have something to show; null when it cannot start.
DemoProgram* demo_program() {
    static DemoProgram* demo = [] {
        const std::filesystem::path bin = KARVO_BINARY_DIR;
        if (!std::filesystem::exists(bin / "demo" / "demo.cue")) return (DemoProgram*)nullptr;
        return bench_debug::start_program(
            bin, "dev-bench", {"--no-launcher", "--renderer", "software", "--disc", (bin / "demo" / "demo.cue").string()},
            std::chrono::seconds(3));
    }();
    return demo;
}

void demo_query(benchmark::State& state, const char* command) {
    DemoProgram* d = demo_program();
    if (!d) {
        state.SkipWithError("the demo program did not start");
        return;
    }
    const std::string line = std::string("{\"cmd\":\"") + command + "\"}\n";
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

#define DEMO_QUERY(name)                           \
    void BM_demo_##name(benchmark::State& state) { \
        demo_query(state, #name);                  \
    }                                              \
    BENCHMARK(BM_demo_##name)                      \
        ->UseManualTime()                          \
        ->Unit(benchmark::kMicrosecond)            \
        ->Repetitions(3)                           \
        ->ReportAggregatesOnly(true);

DEMO_QUERY(ping)
DEMO_QUERY(cdrom_state)
DEMO_QUERY(dma_state)
DEMO_QUERY(spu_status)
DEMO_QUERY(sio_state)
DEMO_QUERY(mc_status)
DEMO_QUERY(mdec_state)
DEMO_QUERY(irq_state)
DEMO_QUERY(timers_state)

long long demo_frame(int port) {
    std::string reply;
    round_trip(port, "frame\n", &reply);
    const size_t at = reply.find("\"frame\":");
    return at == std::string::npos ? -1 : std::atoll(reply.c_str() + at + 8);
}

// Frames per host second over `seconds`, with or without a state query sent
// each time the frame counter moves on.
double frames_per_second(int port, double seconds, bool query) {
    static const char* const kQueries[] = {"cdrom_state", "dma_state",  "spu_status", "sio_state",
                                           "mc_status",   "mdec_state", "irq_state",  "timers_state"};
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
        round_trip(port, std::string("{\"cmd\":\"") + kQueries[q++ % 8] + "\"}\n");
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
