/*
 * Finds usable UDP ports by trial binding, and reads or rewrites the port in "host:port" text. The
 * range scan and the guest bind text both rest on launcher_udp_port_available, so one probe
 * address governs all of them. A result holds only for the moment of the probe, since the port is
 * not kept and another process may take it before the real bind.
 */
#include "launcher/launcher_udp_port.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/socket.h"

namespace {

std::atomic<bool> g_net_started{false};
std::atomic<uint32_t> g_probe_address{0};  // 0 = every interface

constexpr size_t kHostMax = 63;

}  // namespace

// The atomic exchange lets exactly one caller see false, even when several threads race here.
int vav_net_startup() { return g_net_started.exchange(true) ? 1 : 0; }

void launcher_udp_set_probe_address(uint32_t ipv4) { g_probe_address.store(ipv4); }

int launcher_udp_port_available(int port) {
    if (port < 1 || port > 65535) return 0;
    vav_net_startup();
    return platform::udp_port_bindable(g_probe_address.load(), port) ? 1 : 0;
}

int launcher_udp_find_free_port(int start, int count) {
    if (start < 1 || start > 65535) start = kLauncherDefaultUdpPort;
    if (count <= 0) count = 32;
    for (int i = 0; i < count; ++i) {
        const int port = start + i;
        // A scan from 65530 over 32 ports tries 65530 to 65535 and then stops.
        if (port > 65535) break;
        if (launcher_udp_port_available(port)) return port;
    }
    return -1;
}

int launcher_udp_prepare_guest_bind(char* buffer, size_t size) {
    if (!buffer || size < 16) return -1;
    const int port = launcher_udp_find_free_port(7778, 32);
    if (port < 0) return -1;
    const int n = std::snprintf(buffer, size, "0.0.0.0:%d", port);
    return n > 0 && size_t(n) < size ? 0 : -1;
}

int launcher_endpoint_port(const char* text) {
    if (!text || !*text) return kLauncherDefaultUdpPort;
    const char* colon = std::strrchr(text, ':');
    if (!colon || !colon[1]) return kLauncherDefaultUdpPort;
    long v = 0;
    for (const char* p = colon + 1; *p; ++p) {
        if (*p < '0' || *p > '9') return kLauncherDefaultUdpPort;
        v = v * 10 + (*p - '0');
        // Checked after each digit, so v peaks at 655359 and a long run of digits cannot overflow
        // it.
        if (v > 65535) return kLauncherDefaultUdpPort;
    }
    return v >= 1 ? int(v) : kLauncherDefaultUdpPort;
}

int launcher_endpoint_set_port(char* buffer, size_t size, int port) {
    if (!buffer || size < 4 || port < 1 || port > 65535) return -1;
    const char* colon = std::strrchr(buffer, ':');
    const size_t host_len = colon ? size_t(colon - buffer) : std::strlen(buffer);
    // A shortened host would name another machine.
    if (host_len > kHostMax) return -1;
    std::string host(buffer, host_len);
    if (host.empty()) host = "0.0.0.0";
    // The longest result is 63 + 1 + 5 characters and a NUL, 70 of these 71 bytes. Building it
    // here leaves the caller's buffer untouched until the size check has passed.
    char out[kHostMax + 8];
    const int n = std::snprintf(out, sizeof out, "%s:%d", host.c_str(), port);
    if (n <= 0 || size_t(n) >= size) return -1;
    std::memcpy(buffer, out, size_t(n) + 1);
    return 0;
}
