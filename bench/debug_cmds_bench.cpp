// Write-trace, memory and register commands of the debug server against the
// real program running the demo disc headless (unpaced, so a cost on the
// store path shows in its frame rate): the demo's frames per host second with
// the 22 default store ranges armed against none armed, in alternating
// windows of one run; a 2,048-record `wtrace_dump` and a 2 MiB `read_ram`,
// each timed end to end (connect, request, whole reply); and the
// `get_registers` round trip beside `ping`'s and the bare `frame`'s, medians
// of interleaved runs, on the demo paced as a player runs it and unpaced.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "debug/debug_request.h"
#include "bench/bench_debug_program.h"
#include "platform/process.h"
#include "platform/socket.h"

namespace {

#ifdef KARVO_BINARY_DIR
using Clock = std::chrono::steady_clock;

// The 22 store ranges the server arms at start-up, [lo, hi) physical.
constexpr uint32_t kDefaultRanges[22][2] = {
    {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04}, {0xE044, 0xE054},   {0x66940, 0x66954}, {0x1B6810, 0x1B6830},
    {0x7514, 0x7518},     {0x7528, 0x7530},   {0x755A, 0x755C},   {0x7520, 0x7524},   {0x74A4, 0x74A8},
    {0x75C0, 0x75C8},     {0x74B8, 0x74C0},   {0x72F0, 0x72F4},   {0xB9D0, 0xB9F0},   {0x66BC0, 0x66BD0},
    {0x97420, 0x97430},   {0xB4E2C, 0xB4E40}, {0xB4E50, 0xB4E68}, {0xB4ECC, 0xB4ED4}, {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60}, {0x7260, 0x7270},
};

// One request, its line ended here.
size_t round_trip(int port, const std::string& line, std::string* reply = nullptr) {
    return bench_debug::round_trip(port, line + "\n", reply);
}

long long number_after(const std::string& reply, const char* key) {
    const std::string tag = std::string("\"") + key + "\":";
    const size_t at = reply.find(tag);
    return at == std::string::npos ? -1 : std::atoll(reply.c_str() + at + tag.size());
}

std::string hex(uint32_t v) {
    char t[16];
    std::snprintf(t, sizeof t, "%X", v);
    return t;
}

// The real program on the demo disc with the server on a free port, started
// once per kind; null when it cannot start. Headless runs are unpaced, so a
// cost on the store path shows in the frame rate; the paced one (a window on
// SDL's dummy driver) is the demo as a player runs it, for round trips.
using DemoProgram = bench_debug::Program;

DemoProgram* start_demo(bool paced) {
    const std::filesystem::path bin = KARVO_BINARY_DIR;
    if (!std::filesystem::exists(bin / "demo" / "demo.cue")) return nullptr;
    std::vector<std::string> args = {"--no-launcher", "--disc", (bin / "demo" / "demo.cue").string()};
    if (!paced) args.insert(args.begin(), "--headless");
    // Past the boot, into the demo's frame loop.
    return bench_debug::start_program(bin, paced ? "cmds-bench-paced" : "cmds-bench", args, std::chrono::seconds(3));
}

DemoProgram* g_demo[2] = {};  // unpaced, paced

DemoProgram* demo_program(bool paced = false) {
    DemoProgram*& d = g_demo[paced ? 1 : 0];
    if (!d) d = start_demo(paced);
    return d;
}

// The program, or null with the row skipped: not started, or one of the
// commands has no handler in this build's table yet.
DemoProgram* program_for(benchmark::State& state, std::initializer_list<const char*> commands,
                         bool paced = false) {
    for (const char* name : commands) {
        for (const DebugCommandRow* row = debug_command_table(); row->name; row++) {
            if (std::strcmp(row->name, name) != 0) continue;
            if (!row->handler) {
                state.SkipWithError((std::string("command not wired yet: ") + name).c_str());
                return nullptr;
            }
            break;
        }
    }
    DemoProgram* d = demo_program(paced);
    if (!d) state.SkipWithError("the demo program did not start");
    return d;
}

std::string cmd(const char* name, const std::string& keys = "") {
    return std::string("{\"cmd\":\"") + name + "\"" + (keys.empty() ? "" : "," + keys) + "}";
}

void arm_defaults(int port) {
    round_trip(port, cmd("wtrace_disarm_all"));
    for (const auto& r : kDefaultRanges)
        round_trip(port, cmd("wtrace_add", "\"lo\":\"" + hex(r[0]) + "\",\"hi\":\"" + hex(r[1]) + "\""));
}

long long demo_frame(int port) {
    std::string reply;
    round_trip(port, "frame", &reply);
    return number_after(reply, "frame");
}

double frames_per_second(int port, double seconds) {
    const long long f0 = demo_frame(port);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long long f1 = demo_frame(port);
    const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
    return f0 < 0 || f1 < 0 ? 0.0 : double(f1 - f0) / dt;
}

// Alternating windows (the order swapped every lap, so a steady drift in the
// host's load falls on both sides); the cost is the median of the laps'.
void BM_store_ranges_frame_rate(benchmark::State& state) {
    DemoProgram* d = program_for(state, {"wtrace_add", "wtrace_disarm_all", "wtrace_stats"});
    if (!d) return;
    constexpr int kLaps = 12;
    double none = 0, armed = 0;
    std::vector<double> costs;
    long long records = 0;
    std::string stats;
    auto total = [&] {
        round_trip(d->port, cmd("wtrace_stats"), &stats);
        return number_after(stats, "total");
    };
    for (auto _ : state) {
        for (int i = 0; i < kLaps; ++i) {
            double fps[2];
            for (int k = 0; k < 2; ++k) {
                const bool arm = (k == 0) == (i % 2 == 1);
                if (arm) {
                    arm_defaults(d->port);
                    const long long t0 = total();
                    fps[1] = frames_per_second(d->port, 1.5);
                    records += total() - t0;
                } else {
                    round_trip(d->port, cmd("wtrace_disarm_all"));
                    fps[0] = frames_per_second(d->port, 1.5);
                }
            }
            none += fps[0];
            armed += fps[1];
            if (fps[0] > 0) costs.push_back((fps[0] - fps[1]) / fps[0] * 100.0);
        }
    }
    std::sort(costs.begin(), costs.end());
    state.counters["fps_none_armed"] = none / kLaps;
    state.counters["fps_22_armed"] = armed / kLaps;
    state.counters["cost_pct_median"] = costs.empty() ? 0.0 : costs[costs.size() / 2];
    state.counters["cost_pct_of_means"] = none > 0 ? (none - armed) / none * 100.0 : 0.0;
    state.counters["records_while_armed"] = double(records);
}
BENCHMARK(BM_store_ranges_frame_rate)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

// Times `line` end to end; the reply must hold `want` and be `min_bytes` long.
void end_to_end(benchmark::State& state, DemoProgram* d, const std::string& line, const char* want,
                size_t min_bytes) {
    std::string reply;
    round_trip(d->port, line, &reply);
    if (reply.find(want) == std::string::npos || reply.size() < min_bytes) {
        state.SkipWithError(("unexpected reply: " + reply.substr(0, 160)).c_str());
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        bytes = round_trip(d->port, line);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    state.counters["reply_bytes"] = double(bytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_wtrace_dump_2048_records(benchmark::State& state) {
    DemoProgram* d = program_for(state, {"wtrace_add", "wtrace_disarm_all", "wtrace_stats", "wtrace_dump"});
    if (!d) return;
    // Every store to main RAM for a few frames fills the ring well past 2,048.
    round_trip(d->port, cmd("wtrace_disarm_all"));
    round_trip(d->port, cmd("wtrace_add", "\"lo\":\"0\",\"hi\":\"200000\""));
    std::string stats;
    for (int i = 0; i < 200; ++i) {
        round_trip(d->port, cmd("wtrace_stats"), &stats);
        if (number_after(stats, "total") >= 4096) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    arm_defaults(d->port);
    end_to_end(state, d, cmd("wtrace_dump", "\"count\":2048"), "\"emitted\":2048}", 2048 * 300);
}
BENCHMARK(BM_wtrace_dump_2048_records)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_read_ram_2MiB(benchmark::State& state) {
    DemoProgram* d = program_for(state, {"read_ram"});
    if (!d) return;
    end_to_end(state, d, cmd("read_ram", "\"addr\":\"80000000\",\"len\":2097152"), "\"len\":2097152",
               2 * 2097152);
}
BENCHMARK(BM_read_ram_2MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Interleaved with `ping` (answered by the server's I/O thread) and the bare
// `frame` (the emulation thread's shortest answer), so all three see the
// same load; medians of each.
void BM_get_registers_beside_ping_and_frame(benchmark::State& state) {
    DemoProgram* d = program_for(state, {"get_registers"}, state.range(0) != 0);
    if (!d) return;
    const std::string regs = cmd("get_registers"), ping = cmd("ping");
    std::string reply;
    round_trip(d->port, regs, &reply);
    if (reply.find("\"gpr\":[") == std::string::npos) {
        state.SkipWithError(("unexpected reply: " + reply.substr(0, 160)).c_str());
        return;
    }
    std::vector<double> r_us, p_us, f_us;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        round_trip(d->port, regs);
        const auto t1 = Clock::now();
        round_trip(d->port, ping);
        const auto t2 = Clock::now();
        round_trip(d->port, "frame");
        const auto t3 = Clock::now();
        r_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        p_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        f_us.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double r = median(r_us), p = median(p_us), f = median(f_us);
    state.counters["get_registers_median_us"] = r;
    state.counters["ping_median_us"] = p;
    state.counters["frame_median_us"] = f;
    state.counters["x_ping"] = p > 0 ? r / p : 0.0;
    state.counters["x_frame"] = f > 0 ? r / f : 0.0;
}
BENCHMARK(BM_get_registers_beside_ping_and_frame)
    ->ArgName("paced")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(500);
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#ifdef KARVO_BINARY_DIR
    delete g_demo[0];
    delete g_demo[1];
#endif
    return 0;
}
