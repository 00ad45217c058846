// Debug server costs beside their yardsticks: the emulation thread's poll
// without a server and with an idle server, each beside an empty call; a
// ping answered by the I/O thread and a request answered on a polling
// emulation thread, both over a real loopback connection; one frame record;
// a reply of about 4 MiB; and `frame` beside the I/O thread's ping against
// the real program running the demo disc.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "debug/debug_history.h"
#include "debug/debug_server.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "psx_cpu_state.h"
#include "runtime/gpu/gpu.h"

namespace {

__attribute__((noinline)) void empty_call() {
    asm volatile("");
}

int server_port() {
    static const int port = [] {
        for (int attempt = 0; attempt < 8; attempt++) {
            int err = 0;
            const int fd = platform::socket_open_tcp(&err);
            if (fd < 0) continue;
            int p = -1;
            if (platform::socket_bind_loopback(fd, 0, &err)) p = platform::socket_local_port(fd);
            platform::socket_close(fd);
            if (p <= 0) continue;
            debug_server_init(p);
            int running = 0;
            debug_server_get_status(&running, nullptr, nullptr);
            if (running) return p;
        }
        return -1;
    }();
    return port;
}

size_t round_trip(int port, const char* line, size_t len) {
    int err = 0;
    const int fd = platform::socket_connect_loopback(port, &err);
    if (fd < 0) return 0;
    platform::socket_send(fd, line, len, &err);
    static char buf[1 << 16];
    size_t got = 0;
    for (;;) {
        const long n = platform::socket_recv(fd, buf, sizeof buf, 10000, &err);
        if (n <= 0) break;
        got += size_t(n);
    }
    platform::socket_close(fd);
    return got;
}

void BM_empty_call(benchmark::State& state) {
    for (auto _ : state) empty_call();
}

// Registered before anything starts the server.
void BM_poll_without_server(benchmark::State& state) {
    for (auto _ : state) debug_server_poll();
}

void BM_poll_idle_server(benchmark::State& state) {
    if (server_port() < 0) {
        state.SkipWithError("no loopback port");
        return;
    }
    for (auto _ : state) debug_server_poll();
}

void BM_ping_io_thread_round_trip(benchmark::State& state) {
    const int port = server_port();
    if (port < 0) {
        state.SkipWithError("no loopback port");
        return;
    }
    const std::string line = "{\"cmd\":\"ping\"}\n";
    for (auto _ : state) benchmark::DoNotOptimize(round_trip(port, line.data(), line.size()));
}

// A bare `ping` goes through the hand-off to a thread that polls in a loop.
void BM_ping_emulation_round_trip(benchmark::State& state) {
    const int port = server_port();
    if (port < 0) {
        state.SkipWithError("no loopback port");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread emu([&] {
        while (!stop.load(std::memory_order_relaxed)) debug_server_poll();
    });
    const std::string line = "ping\n";
    for (auto _ : state) benchmark::DoNotOptimize(round_trip(port, line.data(), line.size()));
    stop.store(true);
    emu.join();
}

// One host frame's record with the history rings allocated and a CPU set.
void BM_record_frame(benchmark::State& state) {
    if (server_port() < 0) {
        state.SkipWithError("no loopback port");
        return;
    }
    static CPUState cpu{};
    debug_server_set_cpu(&cpu);
    // A shown 320x240 picture, so each record also keeps it in the display ring.
    gpu_write_gp1(0x00000000);
    gpu_write_gp1(0x08000001);
    gpu_write_gp1(0x03000000);
    for (auto _ : state) debug_server_record_frame();
}

// A frame_fingerprint reply of about 4 MiB from a polling emulation thread.
void BM_reply_4mib(benchmark::State& state) {
    const int port = server_port();
    if (port < 0) {
        state.SkipWithError("no loopback port");
        return;
    }
    static CPUState cpu{};
    debug_server_set_cpu(&cpu);
    for (int i = 0; i < 20000; i++) debug_server_record_frame();
    std::atomic<bool> stop{false};
    std::thread emu([&] {
        while (!stop.load(std::memory_order_relaxed)) debug_server_poll();
    });
    const std::string probe = "{\"cmd\":\"frame_fingerprint\",\"count\":1000}\n";
    const size_t per_record = round_trip(port, probe.data(), probe.size()) / 1000;
    const size_t count = per_record ? (size_t(4) << 20) / per_record + 1 : 20000;
    const std::string line = "{\"cmd\":\"frame_fingerprint\",\"count\":" + std::to_string(count) + "}\n";
    size_t bytes = 0;
    for (auto _ : state) bytes = round_trip(port, line.data(), line.size());
    state.counters["reply_bytes"] = double(bytes);
    stop.store(true);
    emu.join();
}

#ifdef KARVO_BINARY_DIR
// The real program on the demo disc with the server on a free port; null when
// it cannot start.
struct DemoProgram {
    platform::Process process;
    int port = -1;
    std::thread drain;
    std::atomic<bool> stop{false};
    ~DemoProgram() {
        stop.store(true);
        process.kill_group(SIGKILL);
        if (drain.joinable()) drain.join();
        process.wait(10000);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::filesystem::path folder;
};

DemoProgram* demo_program() {
    static DemoProgram* demo = [] {
        const std::filesystem::path bin = KARVO_BINARY_DIR;
        if (!std::filesystem::exists(bin / "demo" / "demo.cue")) return (DemoProgram*)nullptr;
        auto* d = new DemoProgram;
        d->folder = std::filesystem::temp_directory_path() / ("karvo-dbg-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d->folder);
        int err = 0;
        const int fd = platform::socket_open_tcp(&err);
        if (fd >= 0 && platform::socket_bind_loopback(fd, 0, &err)) d->port = platform::socket_local_port(fd);
        if (fd >= 0) platform::socket_close(fd);
        platform::SpawnOptions o;
        // A window on SDL's dummy driver: the demo runs paced at its frame rate,
        // as a player sees it (headless runs are unpaced).
        o.argv = {(bin / "karvo").string(), "--no-launcher", "--renderer", "software", "--memcard-dir", d->folder.string(),
                  "--disc", (bin / "demo" / "demo.cue").string(), "--debug-port", std::to_string(d->port)};
        o.working_dir = d->folder;
        o.stdout_mode = platform::StdioMode::Pipe;
        o.stderr_mode = platform::StdioMode::Pipe;
        o.extra_env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
        std::string error;
        if (d->port <= 0 || !d->process.start(o, &error)) {
            delete d;
            return (DemoProgram*)nullptr;
        }
        d->drain = std::thread([d] {
            std::string line;
            while (!d->stop.load()) d->process.read_line(line, nullptr, 100);
        });
        const std::string ping = "ping\n";
        for (int i = 0; i < 100 && round_trip(d->port, ping.data(), ping.size()) == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return d;
    }();
    return demo;
}

void demo_round_trip(benchmark::State& state, const char* line) {
    DemoProgram* d = demo_program();
    if (!d) {
        state.SkipWithError("the demo program did not start");
        return;
    }
    const std::string text = std::string(line) + "\n";
    for (auto _ : state) benchmark::DoNotOptimize(round_trip(d->port, text.data(), text.size()));
}
void BM_demo_frame_round_trip(benchmark::State& state) {
    demo_round_trip(state, "frame");
}
void BM_demo_io_ping_round_trip(benchmark::State& state) {
    demo_round_trip(state, "{\"cmd\":\"ping\"}");
}
BENCHMARK(BM_demo_io_ping_round_trip)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_demo_frame_round_trip)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
#endif

BENCHMARK(BM_empty_call);
BENCHMARK(BM_poll_without_server);
BENCHMARK(BM_poll_idle_server);
BENCHMARK(BM_ping_io_thread_round_trip)->UseRealTime();
BENCHMARK(BM_ping_emulation_round_trip)->UseRealTime();
BENCHMARK(BM_record_frame);
BENCHMARK(BM_reply_4mib)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    debug_server_shutdown();
#ifdef KARVO_BINARY_DIR
    delete demo_program();
#endif
    return 0;
}
