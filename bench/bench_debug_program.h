// The real program with its debug server on a free loopback port, shared by
// the debug command benchmarks, and one request's round trip to it.
#ifndef KARVO_BENCH_DEBUG_PROGRAM_H
#define KARVO_BENCH_DEBUG_PROGRAM_H

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/socket.h"

namespace bench_debug {

// One request on its own connection; the whole reply into *reply. Answers
// the bytes received (0 when nothing listens).
inline size_t round_trip(int port, const std::string& line, std::string* reply = nullptr) {
    int err = 0;
    const int fd = platform::socket_connect_loopback(port, &err);
    if (fd < 0) return 0;
    platform::socket_send(fd, line.data(), line.size(), &err);
    static thread_local std::vector<char> buf(1 << 20);
    size_t got = 0;
    if (reply) reply->clear();
    for (;;) {
        const long n = platform::socket_recv(fd, buf.data(), buf.size(), 10000, &err);
        if (n <= 0) break;
        if (reply) reply->append(buf.data(), size_t(n));
        got += size_t(n);
    }
    platform::socket_close(fd);
    return got;
}

struct Program {
    platform::Process process;
    int port = -1;
    std::thread drain;
    std::atomic<bool> stop{false};
    std::filesystem::path folder;
    ~Program() {
        stop.store(true);
        process.kill_group(SIGKILL);
        if (drain.joinable()) drain.join();
        process.wait(10000);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

// Starts `karvo args... --memcard-dir <own folder> --debug-port <free port>`
// from `bin` with SDL's dummy drivers, waits for its first ping and then
// `settle` (past the boot); null when it cannot start.
inline Program* start_program(const std::filesystem::path& bin, const std::string& tag,
                              const std::vector<std::string>& args, std::chrono::milliseconds settle) {
    auto* d = new Program;
    d->folder = std::filesystem::temp_directory_path() / ("karvo-" + tag + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d->folder);
    int err = 0;
    const int fd = platform::socket_open_tcp(&err);
    if (fd >= 0 && platform::socket_bind_loopback(fd, 0, &err)) d->port = platform::socket_local_port(fd);
    if (fd >= 0) platform::socket_close(fd);
    platform::SpawnOptions o;
    o.argv = {(bin / "karvo").string()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.argv.insert(o.argv.end(), {"--memcard-dir", d->folder.string(), "--debug-port", std::to_string(d->port)});
    o.working_dir = d->folder;
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    o.extra_env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    std::string error;
    if (d->port <= 0 || !d->process.start(o, &error)) {
        delete d;
        return nullptr;
    }
    d->drain = std::thread([d] {
        std::string line;
        while (!d->stop.load()) d->process.read_line(line, nullptr, 100);
    });
    for (int i = 0; i < 100 && round_trip(d->port, "ping\n") == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(settle);
    return d;
}

}  // namespace bench_debug

#endif
