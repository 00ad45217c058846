// GPU commands of the debug server against the real program running the demo
// at its own pace (a window on SDL's dummy driver in software; a window on a
// private Xvfb with OpenGL): the whole of VRAM as 32 `vram_peek` 128 x 128
// requests (and `gl_fbo_peek` on OpenGL), `gpu_timeline` and `gpu_state`
// latencies at the 99th percentile, each beside bare `ping` round trips in
// the same run, and the demo's frames per host second with and without
// those queries every frame, measured in alternating windows.
//
// KARVO_GPU_BENCH_BASELINE=<another karvo> adds the latency rows again
// against that program ("baseline_" rows, each followed by an "again_" row
// of this build), in the same run, so a change can be judged side by side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/bench_debug_program.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "support/xvfb_display.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kPing = "{\"cmd\":\"ping\"}\n";

using bench_debug::round_trip;

double seconds_of(const std::string& line, int port) {
    const auto t0 = Clock::now();
    round_trip(port, line);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The demo in the real program with the server on a free port, started once
// per backend; null when it cannot start.
// The display is a base listed first, so it outlives the program the
// shared teardown kills.
struct DemoDisplay {
    std::unique_ptr<karvo_test::XvfbDisplay> x;
};
struct DemoProgram : DemoDisplay, bench_debug::Program {};

// The program the rows run: this build's, or the baseline's.
std::filesystem::path program(bool baseline) {
    const char* other = std::getenv("KARVO_GPU_BENCH_BASELINE");
    if (baseline && other && *other) return other;
    return std::filesystem::path(KARVO_BINARY_DIR) / "karvo";
}

DemoProgram* start_demo(bool opengl, bool baseline) {
    const std::filesystem::path bin = KARVO_BINARY_DIR;
    if (!std::filesystem::exists(bin / "demo" / "demo.cue")) return nullptr;
    auto d = std::make_unique<DemoProgram>();
    std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "PSX_HEADLESS",
                                    "PSX_NO_LAUNCHER"};
    if (opengl) {
        d->x = std::make_unique<karvo_test::XvfbDisplay>();
        std::string why;
        if (!karvo_test::XvfbDisplay::installed() || !d->x->start(&why, "1024x768x24", 3600)) return nullptr;
        env = {"DISPLAY=" + d->x->display(), "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "PSX_HEADLESS",
               "PSX_NO_LAUNCHER", "LIBGL_ALWAYS_SOFTWARE=1"};
    }
    d->folder = std::filesystem::temp_directory_path() /
                ("karvo-gpu-bench-" + std::to_string(::getpid()) + (opengl ? "-gl" : "-sw") + (baseline ? "-base" : ""));
    std::filesystem::create_directories(d->folder);
    int err = 0;
    const int fd = platform::socket_open_tcp(&err);
    if (fd >= 0 && platform::socket_bind_loopback(fd, 0, &err)) d->port = platform::socket_local_port(fd);
    if (fd >= 0) platform::socket_close(fd);
    platform::SpawnOptions o;
    // A window, so the demo runs paced at its frame rate (headless runs are unpaced).
    o.argv = {program(baseline).string(),
              "--no-launcher",
              "--renderer",
              opengl ? "opengl" : "software",
              "--memcard-dir",
              d->folder.string(),
              "--disc",
              (bin / "demo" / "demo.cue").string(),
              "--debug-port",
              std::to_string(d->port)};
    o.working_dir = d->folder;
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    o.extra_env = env;
    std::string error;
    if (d->port <= 0 || !d->process.start(o, &error)) return nullptr;
    DemoProgram* p = d.get();
    d->drain = std::thread([p] {
        std::string line;
        while (!p->stop.load()) p->process.read_line(line, nullptr, 100);
    });
    for (int i = 0; i < 200 && round_trip(d->port, "ping\n") == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::seconds(3));  // past the boot, into the cube
    return d.release();
}

DemoProgram*& demo_slot(bool opengl, bool baseline = false) {
    static DemoProgram* demos[4] = {nullptr, nullptr, nullptr, nullptr};
    return demos[(opengl ? 1 : 0) + (baseline ? 2 : 0)];
}

DemoProgram* demo(bool opengl, bool baseline = false) {
    static bool tried[4] = {false, false, false, false};
    const int i = (opengl ? 1 : 0) + (baseline ? 2 : 0);
    if (!tried[i]) {
        tried[i] = true;
        demo_slot(opengl, baseline) = start_demo(opengl, baseline);
    }
    return demo_slot(opengl, baseline);
}

// False (the row skipped) unless the command answers ok.
bool answers(benchmark::State& state, int port, const std::string& line) {
    std::string reply;
    round_trip(port, line, &reply);
    if (reply.find("\"ok\":true") != std::string::npos) return true;
    state.SkipWithError(("no ok reply: " + reply.substr(0, 120)).c_str());
    return false;
}

std::string peek_line(const char* cmd, int x, int y) {
    return std::string("{\"cmd\":\"") + cmd + "\",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
           ",\"w\":128,\"h\":128}\n";
}

// The whole of VRAM as 32 tiles of 128 x 128, one request each; beside it
// 32 bare pings. Goal: under 30 ms for the 32.
void whole_vram(benchmark::State& state, bool opengl, const char* cmd) {
    DemoProgram* d = demo(opengl);
    if (!d) {
        state.SkipWithError("the demo program did not start");
        return;
    }
    if (!answers(state, d->port, peek_line(cmd, 0, 0))) return;
    double peek_s = 0, ping_s = 0, worst = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        bytes = 0;
        for (int ty = 0; ty < 512; ty += 128)
            for (int tx = 0; tx < 1024; tx += 128) bytes += round_trip(d->port, peek_line(cmd, tx, ty));
        const double q = std::chrono::duration<double>(Clock::now() - t0).count();
        double p = 0;
        for (int i = 0; i < 32; ++i) p += seconds_of(kPing, d->port);
        peek_s += q;
        ping_s += p;
        worst = std::max(worst, q);
        state.SetIterationTime(q);
    }
    const double n = double(state.iterations());
    state.counters["whole_ms"] = peek_s / n * 1e3;
    state.counters["worst_ms"] = worst * 1e3;
    state.counters["pings32_ms"] = ping_s / n * 1e3;
    state.counters["x_ping"] = ping_s > 0 ? peek_s / ping_s : 0.0;
    state.counters["reply_kb"] = double(bytes) / 1024.0;
}

void BM_software_vram_peek_whole(benchmark::State& state) { whole_vram(state, false, "vram_peek"); }
void BM_opengl_vram_peek_whole(benchmark::State& state) { whole_vram(state, true, "vram_peek"); }
void BM_opengl_gl_fbo_peek_whole(benchmark::State& state) { whole_vram(state, true, "gl_fbo_peek"); }
BENCHMARK(BM_software_vram_peek_whole)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_opengl_vram_peek_whole)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_opengl_gl_fbo_peek_whole)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// One query paired with a ping right after it; p99 of both. Goal: the
// query's p99 under 1 ms.
void latency(benchmark::State& state, bool opengl, const char* cmd, bool baseline = false) {
    DemoProgram* d = demo(opengl, baseline);
    if (!d) {
        state.SkipWithError("the demo program did not start");
        return;
    }
    const std::string line = std::string("{\"cmd\":\"") + cmd + "\"}\n";
    if (!answers(state, d->port, line)) return;
    std::vector<double> q, p;
    for (auto _ : state) {
        const double s = seconds_of(line, d->port);
        p.push_back(seconds_of(kPing, d->port));
        q.push_back(s);
        state.SetIterationTime(s);
    }
    state.counters["p50_us"] = percentile(q, 0.50) * 1e6;
    state.counters["p99_us"] = percentile(q, 0.99) * 1e6;
    state.counters["ping_p99_us"] = percentile(p, 0.99) * 1e6;
    state.counters["x_ping_p99"] = percentile(p, 0.99) > 0 ? percentile(q, 0.99) / percentile(p, 0.99) : 0.0;
}

void BM_software_gpu_timeline(benchmark::State& state) { latency(state, false, "gpu_timeline"); }
void BM_software_gpu_state(benchmark::State& state) { latency(state, false, "gpu_state"); }
void BM_software_ping(benchmark::State& state) { latency(state, false, "ping"); }
void BM_opengl_gpu_timeline(benchmark::State& state) { latency(state, true, "gpu_timeline"); }
void BM_opengl_gpu_state(benchmark::State& state) { latency(state, true, "gpu_state"); }
BENCHMARK(BM_software_ping)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_software_gpu_timeline)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_software_gpu_state)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_opengl_gpu_timeline)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_opengl_gpu_state)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

long long demo_frame(int port) {
    std::string reply;
    round_trip(port, "ping\n", &reply);
    const size_t at = reply.find("\"frame\":");
    return at == std::string::npos ? -1 : std::atoll(reply.c_str() + at + 8);
}

// Frames per host second over `seconds`, with or without the GPU queries
// (state, timeline and one 128 x 128 tile) each time the frame counter moves.
double frames_per_second(int port, double seconds, bool query, const char* peek) {
    const long long f0 = demo_frame(port);
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration<double>(seconds);
    long long seen = f0;
    int tile = 0;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!query) continue;
        const long long f = demo_frame(port);
        if (f <= seen) continue;
        seen = f;
        round_trip(port, "{\"cmd\":\"gpu_state\"}\n");
        round_trip(port, "{\"cmd\":\"gpu_timeline\"}\n");
        round_trip(port, peek_line(peek, tile % 8 * 128, tile / 8 % 4 * 128));
        ++tile;
    }
    const long long f1 = demo_frame(port);
    const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
    return f0 < 0 || f1 < 0 ? 0.0 : double(f1 - f0) / dt;
}

// Alternating windows, so drift in the host's load falls on both sides.
// Goal: fps_ratio at least 0.95.
void frame_rate(benchmark::State& state, bool opengl, const char* peek) {
    DemoProgram* d = demo(opengl);
    if (!d) {
        state.SkipWithError("the demo program did not start");
        return;
    }
    for (const char* cmd : {"gpu_state", "gpu_timeline"})
        if (!answers(state, d->port, std::string("{\"cmd\":\"") + cmd + "\"}\n")) return;
    if (!answers(state, d->port, peek_line(peek, 0, 0))) return;
    double without = 0, with = 0;
    int laps = 0;
    for (auto _ : state) {
        for (int i = 0; i < 4; ++i) {
            without += frames_per_second(d->port, 2.0, false, peek);
            with += frames_per_second(d->port, 2.0, true, peek);
            ++laps;
        }
    }
    without /= laps;
    with /= laps;
    state.counters["fps_without"] = without;
    state.counters["fps_queried"] = with;
    state.counters["fps_ratio"] = without > 0 ? with / without : 0.0;
}

void BM_software_demo_queried_frame_rate(benchmark::State& state) { frame_rate(state, false, "vram_peek"); }
void BM_opengl_demo_queried_frame_rate(benchmark::State& state) { frame_rate(state, true, "gl_fbo_peek"); }
BENCHMARK(BM_software_demo_queried_frame_rate)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_opengl_demo_queried_frame_rate)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (const char* other = std::getenv("KARVO_GPU_BENCH_BASELINE"); other && *other) {
        for (const bool gl : {false, true})
            for (const char* cmd : {"gpu_timeline", "gpu_state"}) {
                const std::string side = gl ? "opengl_" : "software_";
                for (const bool base : {true, false})
                    benchmark::RegisterBenchmark(((base ? "BM_baseline_" : "BM_again_") + side + cmd).c_str(),
                                                 [gl, cmd, base](benchmark::State& s) { latency(s, gl, cmd, base); })
                        ->UseManualTime()
                        ->Unit(benchmark::kMicrosecond)
                        ->Iterations(2000);
            }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const bool base : {false, true}) {
        delete demo_slot(false, base);
        delete demo_slot(true, base);
    }
    return 0;
}
