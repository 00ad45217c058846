// The debug server on a real loopback socket inside the test program: a free
// port, a stand-in emulation loop that polls, and a client that sends raw
// bytes and reads the reply until the server closes.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "debug/debug_server.h"
#include "platform/socket.h"

namespace karvo_test {

// A port that was free a moment ago (bound to 0, read back, closed).
inline int free_loopback_port() {
    int err = 0;
    const int fd = platform::socket_open_tcp(&err);
    if (fd < 0) return -1;
    int port = -1;
    if (platform::socket_bind_loopback(fd, 0, &err)) port = platform::socket_local_port(fd);
    platform::socket_close(fd);
    return port;
}

// Starts the server on a free port, retrying when another program took the
// port in between ("bind FAILED"). Answers the port, or -1.
inline int start_debug_server() {
    for (int attempt = 0; attempt < 8; attempt++) {
        const int port = free_loopback_port();
        if (port <= 0) continue;
        debug_server_init(port);
        int running = 0, got = 0;
        debug_server_get_status(&running, &got, nullptr);
        if (running && got == port) return port;
        debug_server_shutdown();
    }
    return -1;
}

// Sends `bytes` and reads until the server closes. half_close ends the
// sending side after the bytes (the server then sees end of stream).
inline std::string send_request(int port, const std::string& bytes, bool half_close = false) {
    int err = 0;
    const int fd = platform::socket_connect_loopback(port, &err);
    if (fd < 0) {
        ADD_FAILURE() << "connect to " << port << " failed: errno " << err;
        return "<no connection>";
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const long n = platform::socket_send(fd, bytes.data() + done, bytes.size() - done, &err);
        if (n <= 0) break;
        done += size_t(n);
    }
    if (half_close) platform::socket_shutdown_send(fd);
    std::string reply;
    char buf[65536];
    for (;;) {
        const long n = platform::socket_recv(fd, buf, sizeof buf, 60000, &err);
        if (n <= 0) break;
        reply.append(buf, size_t(n));
    }
    platform::socket_close(fd);
    return reply;
}

// The emulation thread's side: polls until stopped.
class PollLoop {
public:
    PollLoop()
        : thread_([this] {
              while (!stop_.load()) {
                  debug_server_poll();
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          }) {}
    ~PollLoop() { stop(); }
    void stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace karvo_test
