/*
 * Tests the launcher's UDP helpers: reading and rewriting the port in a "host:port" text, probing
 * whether a port is free, searching upwards for a free one and preparing a guest's bind address.
 * The text tests are plain tables. The probe tests use real sockets: HeldPort occupies a loopback
 * port for as long as it lives, and the fixture points the probe at that same address. Ports also
 * belong to the rest of the machine, so several searches accept -1 as well as a port in the
 * expected range.
 */
#include "launcher/launcher_udp_port.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// A UDP socket holding 127.0.0.1:port (0 = any free port); -1 when the port
// is already taken by someone else.
struct HeldPort {
    int fd = -1;
    int port = 0;
    explicit HeldPort(int want) {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(want));
        a.sin_addr.s_addr = htonl(kLoopback);
        // A failed bind leaves fd at -1 and port at 0, so a test that needs the port checks fd
        // first.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (fd >= 0) ::close(fd);
            fd = -1;
            return;
        }
        // With port 0 the kernel picks one, and getsockname is how the test learns which.
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~HeldPort() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same descriptor a second time.
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
};

// The probe address is a setting that outlives a test, so TearDown puts it back to 0. While it is
// loopback, the probe meets HeldPort's sockets on the same address.
class UdpProbe : public testing::Test {
protected:
    void SetUp() override { launcher_udp_set_probe_address(kLoopback); }
    void TearDown() override { launcher_udp_set_probe_address(0); }
};

// 7777 is the answer whenever the text has no usable port: no colon, no digits, stray characters
// or a space, zero, or a number above 65535, even one too long for an integer type.
TEST(UdpEndpoint, PortIsTheDecimalAfterTheLastColon) {
    struct Case {
        const char* text;
        int port;
    } const cases[] = {
        {nullptr, 7777},        {"", 7777},           {"example.org", 7777}, {"example.org:", 7777},
        {"example.org:0", 7777}, {"host:70000", 7777}, {"host:65536", 7777},  {"host:12ab", 7777},
        {"host:-5", 7777},      {"host: 80", 7777},   {"host:65535", 65535}, {"host:1", 1},
        {"a:b:7000", 7000},     {"[::1]:9000", 9000}, {"host:99999999999999999999", 7777},
    };
    for (const Case& c : cases) EXPECT_EQ(launcher_endpoint_port(c.text), c.port) << (c.text ? c.text : "(null)");
}

TEST(UdpEndpoint, SetPortRewritesTheHostAndPort) {
    struct Case {
        const char* before;
        int port;
        const char* after;
    } const cases[] = {
        {":1234", 7000, "0.0.0.0:7000"},
        {"", 7000, "0.0.0.0:7000"},
        {"example.org:1234", 7000, "example.org:7000"},
        {"example.org", 65535, "example.org:65535"},
        {"a:b:1", 2, "a:b:2"},
    };
    for (const Case& c : cases) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%s", c.before);
        ASSERT_EQ(launcher_endpoint_set_port(buf, sizeof buf, c.port), 0) << c.before;
        EXPECT_STREQ(buf, c.after);
    }
}

TEST(UdpEndpoint, SetPortRefusesAndLeavesTheBufferAlone) {
    const std::string host63(63, 'h'), host64(64, 'h');
    struct Case {
        std::string before;
        size_t size;
        int port;
    } const cases[] = {
        {"host:1", 3, 7000},     // below 4
        {"host:1", 64, 0},       // port range
        {"host:1", 64, 65536},   //
        {"host:1", 9, 7000},     // "host:7000" needs 10 bytes with its terminator
        {host64 + ":1", 96, 7},  // a host over 63 characters is not shortened
    };
    // The real buffer is 96 bytes in each case; only the size passed on is small. The text must
    // come back unchanged after a refusal.
    for (const Case& c : cases) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%s", c.before.c_str());
        EXPECT_EQ(launcher_endpoint_set_port(buf, c.size, c.port), -1) << c.before << " " << c.size;
        EXPECT_EQ(std::string(buf), c.before);
    }
    EXPECT_EQ(launcher_endpoint_set_port(nullptr, 64, 7000), -1);
    // "host:7000" is nine characters and a terminator, so ten bytes are just enough.
    char fits[10] = "host:1";
    EXPECT_EQ(launcher_endpoint_set_port(fits, sizeof fits, 7000), 0);
    EXPECT_STREQ(fits, "host:7000");
    char longest[96];
    std::snprintf(longest, sizeof longest, "%s", host63.c_str());
    EXPECT_EQ(launcher_endpoint_set_port(longest, sizeof longest, 5), 0);
    EXPECT_EQ(std::string(longest), host63 + ":5");
}

TEST_F(UdpProbe, AHeldPortIsTakenAndFreeAgainOnceClosed) {
    int port = 0;
    {
        HeldPort held(0);
        ASSERT_GE(held.fd, 0);
        // Kept outside the block, because the held socket closes at its end and the port is asked
        // about again afterwards.
        port = held.port;
        EXPECT_EQ(launcher_udp_port_available(port), 0);
        // The probe does not hold it either: asking twice gives the same.
        EXPECT_EQ(launcher_udp_port_available(port), 0);
    }
    EXPECT_EQ(launcher_udp_port_available(port), 1);
    EXPECT_EQ(launcher_udp_port_available(port), 1);
    for (int bad : {0, -1, 65536, 100000}) EXPECT_EQ(launcher_udp_port_available(bad), 0) << bad;
}

TEST_F(UdpProbe, FindFreePortSkipsTakenPortsAndStopsAt65535) {
    HeldPort held(0);
    ASSERT_GE(held.fd, 0);
    const int found = launcher_udp_find_free_port(held.port, 1);
    EXPECT_EQ(found, -1);  // one try, and that port is held
    // Eight tries cover held.port to held.port + 7. They may all be taken, or run past 65535, so
    // -1 is accepted.
    const int next = launcher_udp_find_free_port(held.port, 8);
    EXPECT_NE(next, held.port);
    if (next != -1) {
        EXPECT_GT(next, held.port);
        EXPECT_LE(next, held.port + 7);
    }

    // With 65530..65535 all held, 32 tries find nothing rather than going on.
    std::vector<HeldPort*> top;
    // HeldPort cannot be copied, so the vector holds pointers. A port that someone else already
    // has fails to bind here, which serves just as well: it is taken either way.
    for (int p = 65530; p <= 65535; ++p) top.push_back(new HeldPort(p));
    EXPECT_EQ(launcher_udp_find_free_port(65530, 32), -1);
    for (HeldPort* h : top) delete h;
}

TEST_F(UdpProbe, FindFreePortDefaults) {
    // start outside the range means 7777; count 0 means 32
    const int a = launcher_udp_find_free_port(0, 0);
    // 70000 and -3 fall back just as 0 and 0 do, so both searches cover the 32 ports 7777 to 7808.
    const int b = launcher_udp_find_free_port(70000, -3);
    for (int r : {a, b}) {
        if (r == -1) continue;
        EXPECT_GE(r, 7777);
        EXPECT_LE(r, 7777 + 31);
    }
}

TEST_F(UdpProbe, GuestBindAddress) {
    // 15 bytes are refused and 16 are enough. The fill of 'x' shows that a refusal writes nothing.
    char small[15];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(launcher_udp_prepare_guest_bind(small, sizeof small), -1);
    EXPECT_EQ(small[0], 'x');
    EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 64), -1);

    char buf[16];
    // Failure is allowed, since the ports may all be in use. On success the port lies among the 32
    // from 7778 to 7809.
    if (launcher_udp_prepare_guest_bind(buf, sizeof buf) == 0) {
        int port = 0;
        ASSERT_EQ(std::sscanf(buf, "0.0.0.0:%d", &port), 1) << buf;
        EXPECT_GE(port, 7778);
        EXPECT_LE(port, 7809);
    }
}

TEST(UdpStartup, RecordedOnce) {
    // The first result is not checked; only the repeated call has to report 1.
    vav_net_startup();
    EXPECT_EQ(vav_net_startup(), 1);
}

}  // namespace
