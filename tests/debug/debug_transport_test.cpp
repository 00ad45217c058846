// The debug server's transport on a real loopback socket in this program:
// the I/O thread's own ping answer, line rules (CRLF, 8,191-byte cut, bytes
// after the newline, early close), the hand-off to a stand-in emulation
// loop, the busy reply and its withdrawn request, a second init, shutdown
// with a blocked accept and receive, the environment switches of init and
// the --debug-port option.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "debug/debug_hooks.h"
#include "host/command_line.h"
#include "runtime/core/memory.h"
#include "support/device_bringup.h"
#include "support/test_bios.h"
#include "platform/driver_wait.h"
#include "platform/env.h"
#include "state/crash_trace.h"
#include "support/test_paths.h"
#include "tests/debug/transport_fixture.h"

using karvo_test::PollLoop;
using karvo_test::send_request;

namespace {

// The id is 0 whatever the request carried: the tests send ids such as 7 and 1 to 150 and expect
// these same bytes. The io_thread key tells this answer from the one the command table gives to a
// bare ping.
const std::string k_pong = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
// This reply carries no id and uses the key err, where the command replies use error, so a client
// cannot match it to a request by its contents.
const std::string k_busy = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

// The expected answer for a name the command table lacks. Most tests use it as a probe, because it
// shows both that the request was run and which id was read. An id of 0 means that none was found,
// as for a bare line or one whose id was cut off.
std::string unknown(int id) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"unknown command\"}\n";
}

// Holds across the whole process. Once a server was started, the port and status values that the
// first test expects can no longer be assumed, and test order may change with shuffling or
// repeats.
bool g_server_started_here = false;

// Gives each test its own server on a port picked at run time. The start happens on the test's
// main thread, which matters for the driver-wait test: the thread that called init counts as the
// emulation thread there.
class Transport : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the start, so that an attempt that fails is recorded too.
        g_server_started_here = true;
        port_ = karvo_test::start_debug_server();
        // A fatal failure here skips the test body, but TearDown still runs, so the teardown calls
        // must also work when no server came up.
        ASSERT_GT(port_, 0) << "no free loopback port could be bound";
    }
    void TearDown() override {
        // The wait is state of the server and not of the fixture. Without this call, the 1,500 or
        // 3,000 ms chosen by one test would carry over to the next.
        debug_server_set_busy_wait_for_tests(0);
        // Some tests have already shut the server down themselves by now, so a second shutdown in
        // a row has to be accepted.
        debug_server_shutdown();
    }
    int port_ = -1;
};

}  // namespace

TEST(TransportWithoutInit, poll_status_and_shutdown_do_nothing) {
    if (g_server_started_here) GTEST_SKIP() << "the server was started earlier in this process";
    const auto t0 = std::chrono::steady_clock::now();
    // A thousand polls in under 100 ms allows 0.1 ms for each on average, so a poll without a
    // server must not wait for anything. An emulation loop can then call it unconditionally.
    for (int i = 0; i < 1000; i++) debug_server_poll();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    // Starting at -1 exposes an output that the call leaves unwritten, since none of the expected
    // values is -1.
    int running = -1, port = -1, err = -1;
    debug_server_get_status(&running, &port, &err);
    EXPECT_EQ(running, 0);
    // The port reads 4370 even before any init, so a port number in the status does not mean that
    // something listens; running is the value to check.
    EXPECT_EQ(port, 4370);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(debug_server_is_connected(), 0);
    EXPECT_EQ(debug_server_active(), 0);
    // Each output pointer may be null; later tests rely on this to ask for a single value.
    debug_server_get_status(nullptr, nullptr, nullptr);
    debug_server_shutdown();
    debug_server_serve_for_ms(50);  // returns at once
}

TEST_F(Transport, quoted_ping_is_answered_by_the_io_thread_while_nothing_polls) {
    EXPECT_EQ(send_request(port_, "{\"cmd\":\"ping\",\"id\":7}\n"), k_pong);
    EXPECT_EQ(k_pong.size(), 48u);
    // Nothing polls in this test, so the reply can come from the I/O thread alone, and such a ping
    // is not counted as a command run.
    EXPECT_EQ(debug_server_commands_run(), 0u);
    EXPECT_EQ(debug_server_is_connected(), 0);
}

TEST_F(Transport, request_lines_reach_the_emulation_thread) {
    PollLoop loop;
    struct Row {
        const char* label;
        std::string bytes;
        std::string want;
    };
    // An empty want means the connection is closed without a byte of reply. The row with a second
    // line after the newline expects one answer, since a connection carries one request and the
    // rest is ignored. The bare unknown word has no id and therefore gets 0.
    const std::vector<Row> rows = {
        {"unknown with id 9", "{\"cmd\":\"nope\",\"id\":9}\n", unknown(9)},
        {"CRLF", "{\"cmd\":\"nope\",\"id\":9}\r\n", unknown(9)},
        {"bytes after the newline ignored", "{\"cmd\":\"nope\",\"id\":9}\nsynth_recurse\n", unknown(9)},
        {"empty command name", "{\"cmd\":\"\",\"id\":4}\n", unknown(4)},
        {"bare line", "synth_recurse\n", ""},
        {"bare line with spaces and CR", "synth_recurse   \r\n", ""},
        {"bare unknown", "nope\n", unknown(0)},
        {"empty line", "\n", ""},
    };
    for (const Row& r : rows) EXPECT_EQ(send_request(port_, r.bytes), r.want) << r.label;

    // Without quotes the word ping is the table's command, answered with the
    // frame counters on the emulation thread.
    const std::string bare = send_request(port_, "ping\n");
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
    // The frame number after it varies and is left out.
    EXPECT_EQ(bare.rfind("{\"id\":0,\"ok\":true,\"frame\":", 0), 0u) << bare;
    EXPECT_NE(bare.find("\"dispatch_miss_total\":"), std::string::npos) << bare;
    EXPECT_EQ(bare.find("io_thread"), std::string::npos) << bare;
    // Nine lines were sent, the eight rows and the bare ping. The lower bound of eight leaves open
    // whether the empty line counts as a command.
    EXPECT_GE(debug_server_commands_run(), rows.size());
}

TEST_F(Transport, a_line_is_cut_at_8191_bytes_without_a_newline) {
    PollLoop loop;
    // The id's last digit is byte 8,191 (served though the client neither
    // sends a newline nor closes) or byte 8,192 (cut off).
    auto line_ending = [](const std::string& tail, size_t total) {
        const std::string head = "{\"cmd\":\"nope\",\"x\":\"";
        const std::string mid = "\",\"id\":" + tail;
        // The filler makes up the exact length. The head takes 19 bytes and the middle 7 plus the
        // tail, so "12" at 8,191 bytes needs 8,163 fillers, and "123" at 8,192 needs the same
        // number. The total must not be less than head and middle together, or the unsigned
        // subtraction wraps.
        return head + std::string(total - head.size() - mid.size(), 'a') + mid;
    };
    const std::string exact = line_ending("12", 8191);
    ASSERT_EQ(exact.size(), 8191u);
    EXPECT_EQ(send_request(port_, exact), unknown(12));
    const std::string longer = line_ending("123", 8192);
    ASSERT_EQ(longer.size(), 8192u);
    // Only the final 3 of 123 lies past the limit, so the id reads as 12. A limit one byte higher
    // would answer 123 and one byte lower would answer 1, which pins the limit from both sides.
    EXPECT_EQ(send_request(port_, longer), unknown(12));
    // A newline after the cut changes nothing: the digit 3 and the newline are both dropped.
    EXPECT_EQ(send_request(port_, longer + "\n"), unknown(12));
}

TEST_F(Transport, a_client_closing_before_its_newline_gets_nothing_and_the_next_is_served) {
    PollLoop loop;
    // The object is complete as JSON, yet without a newline it is no request. What ends a line is
    // the newline or the length limit, not a closing brace or the end of the client's data.
    EXPECT_EQ(send_request(port_, "{\"cmd\":\"nope\",\"id\":3}", true), "");
    EXPECT_EQ(send_request(port_, "", true), "");
    EXPECT_EQ(debug_server_commands_run(), 0u);
    // A good request on the same server shows that the two abandoned connections left the I/O
    // thread working.
    EXPECT_EQ(send_request(port_, "{\"cmd\":\"nope\",\"id\":3}\n"), unknown(3));
}

TEST_F(Transport, busy_reply_withdraws_the_request) {
    // No poll loop exists yet, so the request finds nobody to run it and has to wait out these
    // 1,500 ms. The check below accepts 1,400 to leave room for timer differences.
    debug_server_set_busy_wait_for_tests(1500);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(send_request(port_, "{\"cmd\":\"nope\",\"id\":3}\n"), k_busy);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1400));
    EXPECT_EQ(k_busy.size(), 40u);
    {
        // The loop starts only after the busy reply was received. If the timed-out request were
        // still queued, this loop would pick it up and the count would become 1 before the next
        // request is sent.
        PollLoop loop;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(debug_server_commands_run(), 0u);  // never run later
        EXPECT_EQ(send_request(port_, "{\"cmd\":\"nope\",\"id\":5}\n"), unknown(5));
    }
    // One run, for id 5. The request with id 3 would have made it two.
    EXPECT_EQ(debug_server_commands_run(), 1u);
}

TEST_F(Transport, serve_for_ms_answers_requests_on_the_calling_thread) {
    std::string reply;
    std::thread client([&] { reply = send_request(port_, "{\"cmd\":\"nope\",\"id\":8}\n"); });
    const auto t0 = std::chrono::steady_clock::now();
    while (reply.empty() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
        debug_server_serve_for_ms(20);
    client.join();
    EXPECT_EQ(reply, unknown(8));
    // Idle, it waits about as long as asked.
    const auto t1 = std::chrono::steady_clock::now();
    debug_server_serve_for_ms(30);
    const auto waited = std::chrono::steady_clock::now() - t1;
    // Five milliseconds less than asked are tolerated. The lower bound shows that an idle call
    // really waits, so a loop built on it does not spin.
    EXPECT_GE(waited, std::chrono::milliseconds(25));
}

// Requests back to back, mixed with the I/O thread's pings, while the serving
// loop sleeps, watches after each answer or spins through its tail: every
// reply belongs to its own request and each runs once.
TEST_F(Transport, serve_for_us_answers_quick_requests_in_order) {
    struct Case {
        uint64_t us;
        uint32_t spin_tail_us;
    };
    // The tail is the last part of the window that is spent spinning. The three cases cover no
    // tail, half of the 2,000 us window, and a tail of 5,000 us that is longer than the window
    // itself.
    const Case cases[] = {{2000, 0}, {2000, 1000}, {2000, 5000}};
    // The server is not restarted between the cases, so the count keeps growing: 150, 300, then
    // 450. The pings in between add nothing, as the I/O thread answers them.
    uint64_t expected_runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("tail " + std::to_string(c.spin_tail_us));
        std::atomic<bool> stop{false};
        std::thread emu([&] {
            while (!stop.load()) debug_server_serve_for_us(c.us, c.spin_tail_us);
        });
        for (int id = 1; id <= 150; id++) {
            ASSERT_EQ(send_request(port_, "{\"cmd\":\"nope\",\"id\":" + std::to_string(id) + "}\n"),
                      unknown(id));
            ASSERT_EQ(send_request(port_, "{\"cmd\":\"ping\",\"id\":" + std::to_string(id) + "}\n"), k_pong);
        }
        // Joining the serving thread before the count is read means no command can still be
        // running at that moment.
        stop.store(true);
        emu.join();
        expected_runs += 150;
        EXPECT_EQ(debug_server_commands_run(), expected_runs);
    }
    // Idle, the spinning tail still lasts as long as asked.
    const auto t0 = std::chrono::steady_clock::now();
    // Here 3,000 us of waiting are followed by 2,000 us of spinning. The tail must not make the
    // call return early.
    debug_server_serve_for_us(5000, 2000);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::microseconds(5000));
}

// While the emulation thread waits on the driver (a present, a read-back
// inside it), the I/O thread itself answers the read-only GPU requests, and
// VRAM reads whose source needs nothing of the renderer; any other request
// waits for a poll after the outer bracket, and a bracket opened on another
// thread parks nothing.
TEST_F(Transport, read_only_requests_are_answered_while_the_emulation_thread_waits_on_the_driver) {
    // The hooks tie the platform's wait brackets to the server's parking. They are process-wide,
    // so the test removes them again at its end.
    platform::set_driver_wait_hooks(debug_server_park_begin, debug_server_park_end);
    debug_server_set_busy_wait_for_tests(3000);  // a request nobody runs fails in 3 s
    // Waits for the flag and returns early once it is set. Most uses expect false, which means no
    // reply came during the whole period. The final load also catches a flag set right at the
    // deadline.
    const auto answered_within = [](std::atomic<bool>& done, int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done.load();
    };
    // Serves on the thread that called init, in slices of 5 ms, so the flag is checked often. With
    // 2,000 rounds it gives up after about 10 s and cannot hang if the reply never comes.
    const auto serve_until = [](std::atomic<bool>& done) {
        for (int i = 0; i < 2000 && !done.load(); ++i) debug_server_serve_for_ms(5);
    };
    const std::string timeline = "{\"cmd\":\"gpu_timeline\",\"id\":4}\n";
    // Checks the start of the reply only, because what follows depends on the state of the GPU.
    const auto is_timeline = [](const std::string& r) { return r.rfind("{\"id\":4,\"ok\":true,\"", 0) == 0; };

    // This thread called init, so it is the emulation thread.
    platform::driver_wait_begin();  // the present
    // The depth is two now. The scoped DriverWait below raises it to three and drops it back to
    // two before the request is sent, so an inner end must not unpark the thread; only the
    // outermost one may.
    platform::driver_wait_begin();  // a read-back inside it
    { platform::DriverWait nested; }
    const std::string reply = send_request(port_, timeline);  // nothing polls
    EXPECT_TRUE(is_timeline(reply)) << reply;
    // A VRAM read too, while what it reads needs nothing of the renderer:
    // software's CPU copy always is.
    const std::string vram = send_request(port_, "{\"cmd\":\"vram_peek\",\"id\":5,\"w\":1}\n");
    EXPECT_EQ(vram.rfind("{\"id\":5,\"ok\":true,\"x\":0,\"y\":0,\"w\":1,\"h\":1,\"hex\":\"", 0), 0u) << vram;
    // Commands run by the I/O thread for a parked emulation thread count like the others, unlike
    // the quoted ping, which bypasses the command table.
    EXPECT_EQ(debug_server_commands_run(), 2u);

    std::string other;
    std::atomic<bool> done{false};
    // send_request blocks until its reply arrives, so the request goes out on a thread of its own
    // while this thread keeps control of the brackets and of when it polls.
    std::thread client([&] {
        other = send_request(port_, "{\"cmd\":\"nope\",\"id\":6}\n");
        done.store(true);
    });
    // The 150 ms here and the 50 ms further down stay well below the 3,000 ms busy wait, so the
    // request is still pending afterwards and has not been withdrawn.
    EXPECT_FALSE(answered_within(done, 150)) << "only read-only commands run parked";
    debug_server_poll();  // a poll inside the bracket does not take it either
    platform::driver_wait_end();  // the read-back ends; the present still holds
    EXPECT_FALSE(answered_within(done, 50));
    // This ends the outermost bracket. From here on the emulation thread serves for itself again,
    // and the waiting request is run by the loop below.
    platform::driver_wait_end();
    serve_until(done);
    client.join();
    EXPECT_EQ(other, unknown(6));
    EXPECT_EQ(debug_server_commands_run(), 3u);

    // A GL peek runs parked only from a display capture that still holds;
    // without a pipeline there is none, so it waits for the poll.
    std::string gl_peek;
    std::atomic<bool> gl_done{false};
    platform::driver_wait_begin();
    std::thread gl_client([&] {
        gl_peek = send_request(port_, "{\"cmd\":\"gl_fbo_peek\",\"id\":8}\n");
        gl_done.store(true);
    });
    // The request is held back, not refused at once. The error text expected further down is the
    // command's own answer, given once this thread serves again.
    EXPECT_FALSE(answered_within(gl_done, 150));
    platform::driver_wait_end();
    serve_until(gl_done);
    gl_client.join();
    EXPECT_EQ(gl_peek, "{\"id\":8,\"ok\":false,\"error\":\"GL pipeline inactive or rect out of range\"}\n");
    EXPECT_EQ(debug_server_commands_run(), 4u);

    // Another thread's bracket (a render thread's swap) parks nothing.
    std::atomic<bool> hold{true}, holding{false};
    // The bracket stays open until hold is cleared. The holding flag makes the test wait until it
    // is really open, or the request could be sent too early and the check would prove nothing.
    std::thread render([&] {
        platform::DriverWait swap;
        holding.store(true);
        while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!holding.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string late;
    std::atomic<bool> late_done{false};
    std::thread client2([&] {
        // The very request that was answered while this thread was parked now stays unanswered, so
        // what counts is which thread opened the bracket and not merely that one is open.
        late = send_request(port_, timeline);
        late_done.store(true);
    });
    EXPECT_FALSE(answered_within(late_done, 150));
    hold.store(false);
    render.join();
    serve_until(late_done);
    client2.join();
    EXPECT_TRUE(is_timeline(late)) << late;
    platform::set_driver_wait_hooks(nullptr, nullptr);
}

TEST_F(Transport, second_init_keeps_socket_thread_and_rings_and_resets_counters) {
    {
        // The inner block ends the poll loop before the rings and counters are looked at, so no
        // other thread is running commands meanwhile.
        PollLoop loop;
        EXPECT_EQ(send_request(port_, "nope\n"), unknown(0));
    }
    EXPECT_EQ(debug_server_commands_run(), 1u);
    // The 16 is the record size. The pointer is kept to show later that the second init reuses the
    // same storage.
    void* slots = debug_ring_slots(DEBUG_RING_EVCB, 16);
    ASSERT_NE(slots, nullptr);
    EXPECT_EQ(debug_ring(DEBUG_RING_EVCB)->capacity, 4096u);
    EXPECT_EQ(debug_ring_slots(DEBUG_RING_EVCB, 32), nullptr);  // another record size is refused
    // Made-up values, different from zero, so that the reset by the second init can be seen.
    debug_ring(DEBUG_RING_EVCB)->seq = 77;
    debug_ring(DEBUG_RING_EVCB)->head = 77;
    // Copied before the init, because the structure behind the pointer is updated in place of
    // being handed out anew for the comparison.
    const uint32_t generation = debug_server_init_switches()->generation;

    testing::internal::CaptureStdout();
    // A different port is passed on purpose. With a server already listening it is ignored: no
    // LISTENING line is printed and the status keeps naming the first port.
    debug_server_init(port_ + 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("LISTENING"), std::string::npos) << out;
    int running = 0, port = 0;
    debug_server_get_status(&running, &port, nullptr);
    EXPECT_EQ(running, 1);
    EXPECT_EQ(port, port_);
    EXPECT_EQ(debug_server_commands_run(), 0u);
    EXPECT_EQ(debug_ring(DEBUG_RING_EVCB)->seq, 0u);
    EXPECT_EQ(debug_ring(DEBUG_RING_EVCB)->head, 0u);
    EXPECT_EQ(debug_ring_slots(DEBUG_RING_EVCB, 16), slots);
    EXPECT_EQ(debug_server_init_switches()->generation, generation + 1);
    // Nothing polls at this point, so this pong also proves that the I/O thread survived the
    // second init.
    EXPECT_EQ(send_request(port_, "{\"cmd\":\"ping\"}\n"), k_pong);
}

TEST_F(Transport, shutdown_wakes_a_blocked_accept) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the I/O thread sits in accept
    const auto t0 = std::chrono::steady_clock::now();
    debug_server_shutdown();
    // The shutdown has to interrupt the accept itself. No client connects here, so a thread left
    // waiting for one would not return.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    int running = 1;
    debug_server_get_status(&running, nullptr, nullptr);
    EXPECT_EQ(running, 0);
    EXPECT_EQ(debug_server_active(), 0);
    int err = 0;
    const int fd = platform::socket_connect_loopback(port_, &err);
    // The failed connect shows that the listening socket is gone, not just that the status says
    // so.
    EXPECT_LT(fd, 0);
    platform::socket_close(fd);
}

TEST_F(Transport, shutdown_wakes_a_receive_that_waits_for_a_newline) {
    int err = 0;
    const int fd = platform::socket_connect_loopback(port_, &err);
    ASSERT_GE(fd, 0);
    // Seven bytes without a newline leave the server waiting for the rest of the line. The sleep
    // gives its thread time to get into that receive.
    ASSERT_EQ(platform::socket_send(fd, "{\"cmd\":", 7, &err), 7);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto t0 = std::chrono::steady_clock::now();
    debug_server_shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    char c;
    // A result of 0 is the orderly end of the stream, so the client sees a close and no partial
    // reply.
    EXPECT_EQ(platform::socket_recv(fd, &c, 1, 2000, &err), 0);  // closed without a reply
    platform::socket_close(fd);
}

TEST_F(Transport, shutdown_ends_a_request_waiting_for_the_emulation_thread) {
    std::string reply;
    // Nothing polls, so the line is received in full and then waits for the hand-off to the
    // emulation thread, a different wait from those in the two tests before.
    std::thread client([&] { reply = send_request(port_, "{\"cmd\":\"nope\",\"id\":2}\n"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const auto t0 = std::chrono::steady_clock::now();
    debug_server_shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    // The reply string belongs to the client thread until the join; after it the string may be
    // read.
    client.join();
    // Both endings are accepted, a close without a reply or the busy line, since the shutdown and
    // the waiting request may finish in either order.
    EXPECT_TRUE(reply.empty() || reply == k_busy) << reply;
}

// ---- many connections at once ----------------------------------------------

namespace {

// A client connection held open by the test.
struct Client {
    int fd = platform::kNoSocket;
    // A receive_buffer of 0 keeps the system's size. The check is an EXPECT because GoogleTest's
    // fatal assertions cannot be used in a constructor.
    explicit Client(int port, int receive_buffer = 0) {
        int err = 0;
        fd = receive_buffer > 0 ? connect_small(port, receive_buffer) : platform::socket_connect_loopback(port, &err);
        EXPECT_GE(fd, 0) << "connect failed: errno " << err;
    }
    ~Client() { close(); }
    void close() {
        platform::socket_close(fd);
        // Forgetting the number keeps a later close, such as the destructor's, from hitting a
        // descriptor that the system has meanwhile given to someone else.
        fd = platform::kNoSocket;
    }
    void send(const std::string& bytes) {
        size_t done = 0;
        int err = 0;
        // A send may take only part of the data, which is to be expected with 1 MiB, so the loop
        // continues from the first byte not yet taken. An error ends it, and the byte count below
        // reports the shortfall.
        while (done < bytes.size()) {
            const long n = platform::socket_send(fd, bytes.data() + done, bytes.size() - done, &err);
            if (n <= 0) break;
            done += size_t(n);
        }
        EXPECT_EQ(done, bytes.size()) << "errno " << err;
    }
    // Reads until the server closes; `clean` tells an orderly end of stream
    // from a reset.
    std::string read_all(bool* clean = nullptr, int timeout_ms = 20000) {
        std::string reply;
        char buf[65536];
        int err = 0;
        long n;
        while ((n = platform::socket_recv(fd, buf, sizeof buf, timeout_ms, &err)) > 0) reply.append(buf, size_t(n));
        // After the loop n holds the last result: 0 for an orderly end, anything else for a
        // failure. Bytes that arrived before a failure are still returned.
        if (clean) *clean = n == 0;
        return reply;
    }

private:
    static int connect_small(int port, int receive_buffer);
};

// A client socket whose receive buffer is set before it connects.
int Client::connect_small(int port, int receive_buffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return platform::kNoSocket;
    // Has to come before the connect, because TCP settles the window scaling in its handshake from
    // the buffer size at that time.
    platform::socket_set_buffer_sizes(fd, 0, receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return platform::kNoSocket;
    }
    return fd;
}

using Ms = std::chrono::milliseconds;

Ms since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - t0);
}

}  // namespace

// Clients that connect and then send nothing, half a line, or a line without
// its end hold nobody up: each is served on its own.
TEST_F(Transport, idle_connections_do_not_delay_another_client) {
    PollLoop loop;
    // These are declared after the poll loop and so are destroyed before it: the connections close
    // while requests can still be served.
    Client silent(port_), partial(port_), unfinished(port_);
    partial.send("{\"cmd\":");
    // A complete object that lacks only its newline. The server must keep waiting for this client
    // without answering it and without making others wait.
    unfinished.send("{\"cmd\":\"frame\",\"id\":3}");
    std::this_thread::sleep_for(Ms(100));  // all three are accepted and waiting
    const auto t0 = std::chrono::steady_clock::now();
    const std::string reply = send_request(port_, "frame\n");
    EXPECT_LT(since(t0), Ms(2000));
    EXPECT_EQ(reply.rfind("{\"id\":0,\"ok\":true,\"frame\":", 0), 0u) << reply;
    // The half-sent line still completes and is answered.
    unfinished.send("\n");
    EXPECT_EQ(unfinished.read_all().rfind("{\"id\":3,\"ok\":true,\"frame\":", 0), 0u);
}

// More idle connections than the server keeps: the oldest idle ones make
// room, so a client with a request is still answered.
TEST_F(Transport, a_crowd_of_idle_connections_makes_room_for_a_request) {
    PollLoop loop;
    std::vector<std::unique_ptr<Client>> crowd;
    // The number has to stay above the count of connections the server keeps. With a higher server
    // limit nothing would be evicted, and the check on the oldest connection below would fail.
    for (int i = 0; i < 80; i++) crowd.push_back(std::make_unique<Client>(port_));
    std::this_thread::sleep_for(Ms(200));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(send_request(port_, "{\"cmd\":\"nope\",\"id\":21}\n"), unknown(21));
    EXPECT_LT(since(t0), Ms(2000));
    bool clean = false;
    // The first connection made is the first to go. It ends without a byte of reply and without a
    // reset.
    EXPECT_EQ(crowd.front()->read_all(&clean, 2000), "") << "the oldest idle connection was closed";
    EXPECT_TRUE(clean);
}

// Many clients at once, each with its own request: every one gets its own
// reply, the I/O thread's pings among them.
TEST_F(Transport, many_clients_at_once_each_get_their_own_reply) {
    PollLoop loop;
    // All of these hold half a line at the same time and each must be answered, so the number has
    // to stay within what the server keeps open.
    constexpr int kClients = 48;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; i++) clients.push_back(std::make_unique<Client>(port_));
    // Lines arrive interleaved: first halves from everyone, then the rest.
    std::vector<std::string> lines;
    for (int i = 0; i < kClients; i++)
        lines.push_back(i % 4 == 3 ? "{\"cmd\":\"ping\",\"id\":" + std::to_string(i) + "}\n"
                                   : "{\"cmd\":\"nope\",\"id\":" + std::to_string(100 + i) + "}\n");
    // Nine bytes reach just into the command name, {"cmd":"n or {"cmd":"p, so no line is complete
    // until the second pass.
    for (int i = 0; i < kClients; i++) clients[size_t(i)]->send(lines[size_t(i)].substr(0, 9));
    // The rest goes out in reverse order, so the lines are completed in the opposite order to the
    // connects. A reply sent by position and not by connection would show up.
    for (int i = kClients - 1; i >= 0; i--) clients[size_t(i)]->send(lines[size_t(i)].substr(9));
    for (int i = 0; i < kClients; i++) {
        bool clean = false;
        EXPECT_EQ(clients[size_t(i)]->read_all(&clean), i % 4 == 3 ? k_pong : unknown(100 + i)) << i;
        EXPECT_TRUE(clean) << i;
    }
    // Every fourth client sends a ping, 12 of 48, and pings are not counted, which leaves 36
    // commands.
    EXPECT_EQ(debug_server_commands_run(), uint64_t(kClients - kClients / 4));
}

// A request line over the 8,191-byte limit is cut and answered; the rest of
// what the client sends is read and dropped, so the reply arrives whole and
// the connection ends cleanly (no reset), also when the client only starts
// reading after it has sent everything.
TEST_F(Transport, an_over_long_request_gets_its_whole_reply_and_a_clean_close) {
    PollLoop loop;
    struct Case {
        const char* what;
        std::string bytes;
        std::string want;
    };
    const std::string junk(65536, 'j');
    // A cut line of junk is still run as a bare command name, unknown and without an id, hence 0.
    // In the last row the name stands at the start and survives the cut, while the id behind 9,000
    // fillers does not, so its 7 must not appear.
    const Case cases[] = {
        {"64 KiB junk without a newline", junk, unknown(0)},
        {"64 KiB junk and a newline", junk + "\n", unknown(0)},
        {"1 MiB junk", std::string(1 << 20, 'k'), unknown(0)},
        {"a request followed by 64 KiB after its newline", "{\"cmd\":\"nope\",\"id\":5}\n" + junk, unknown(5)},
        {"a long request whose id lies past the cut",
         "{\"cmd\":\"nope\",\"x\":\"" + std::string(9000, 'a') + "\",\"id\":7}\n", unknown(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Client client(port_);
        client.send(c.bytes);
        std::this_thread::sleep_for(Ms(150));  // the reply is sent before the client reads
        bool clean = false;
        // Closing a TCP socket that still holds unread input makes the system send a reset, which
        // can destroy a reply the client has not read yet. That is why the surplus has to be
        // drained before the close.
        EXPECT_EQ(client.read_all(&clean), c.want);
        EXPECT_TRUE(clean) << "the connection was reset";
    }
}

// A client that asks for a large reply and stops reading loses that reply
// after the send stall limit; meanwhile every other client is served, and a
// client that reads gets the same large reply whole.
TEST_F(Transport, a_client_that_stops_reading_loses_only_its_own_reply) {
    CPUState cpu{};
    // The large reply comes from reading guest memory, so a machine has to be set up first.
    device_bringup(test_blank_bios_file().c_str(), nullptr, &cpu);
    // A small buffer on the server's side makes sends to a client that does not read block soon,
    // so the reply cannot simply vanish into the system's buffers.
    debug_server_set_send_buffer_for_tests(32768);
    PollLoop loop;
    const std::string big = "{\"cmd\":\"read_ram\",\"id\":2,\"addr\":\"0x80000000\",\"len\":" +
                            std::to_string(g_psx_ram_size) + "}\n";
    // The first run supplies the reference size. The data comes as hex text, two characters for
    // each byte, and with the text around it the reply must be longer than twice the RAM size.
    const size_t big_size = send_request(port_, big).size();
    ASSERT_GT(big_size, 2u * g_psx_ram_size);
    // The drop counter is compared with this starting value, so drops counted earlier do not
    // matter.
    const int drops = debug_server_get_tcp_drops();

    // The small receive buffer does the same on the client's side: together the two hold only a
    // fraction of the reply.
    Client stalled(port_, 16384);
    stalled.send(big);
    std::this_thread::sleep_for(Ms(300));  // its reply fills the buffers and stalls
    for (int id = 30; id < 40; id++) {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(send_request(port_, "{\"cmd\":\"nope\",\"id\":" + std::to_string(id) + "}\n"), unknown(id));
        EXPECT_LT(since(t0), Ms(2000));
    }
    EXPECT_EQ(send_request(port_, big).size(), big_size) << "a reading client gets it whole";
    std::this_thread::sleep_for(Ms(2500));  // past the stall limit
    // Exactly one more drop, so neither the ten small requests nor the second large one was given
    // up along with the stalled one.
    EXPECT_EQ(debug_server_get_tcp_drops(), drops + 1);
    // What was already in the buffers can still be read, so some bytes may arrive, but not the
    // whole reply.
    EXPECT_LT(stalled.read_all(nullptr, 5000).size(), big_size) << "the stalled reply was given up";
    debug_server_set_send_buffer_for_tests(0);
    test_machine_release();
}

TEST(TransportBind, a_taken_port_is_reported_and_nothing_runs) {
    g_server_started_here = true;
    int err = 0;
    const int holder = platform::socket_open_tcp(&err);
    ASSERT_GE(holder, 0);
    ASSERT_TRUE(platform::socket_bind_loopback(holder, 0, &err));
    // The holder listens and is not merely bound. On Linux two sockets with SO_REUSEADDR may share
    // a port as long as neither listens, and the second bind could then succeed.
    ASSERT_TRUE(platform::socket_listen(holder, 1, &err));
    // Binding to port 0 let the system choose a free port; this reads back which one it was.
    const int port = platform::socket_local_port(holder);
    testing::internal::CaptureStdout();
    debug_server_init(port);
    const std::string out = testing::internal::GetCapturedStdout();
    // The line carries the system's reason.
    EXPECT_NE(
        out.find("karvo: debug server bind(" + std::to_string(port) + ") FAILED: Address already in use\n"),
        std::string::npos)
        << out;
    // Each variable starts with a value that the expected result differs from, so an output left
    // unwritten fails the test.
    int running = 1, got = 0, listen_err = 0;
    debug_server_get_status(&running, &got, &listen_err);
    EXPECT_EQ(running, 0);
    // The requested port is still reported after a failed start, together with the error.
    EXPECT_EQ(got, port);
    EXPECT_NE(listen_err, 0);
    EXPECT_EQ(debug_server_active(), 0);
    debug_server_poll();
    debug_server_shutdown();
    platform::socket_close(holder);
}

// A halted machine keeps its server: the halt loop polls, so the
// emulation-thread ping is still answered (in a child, since the halt never
// returns).
TEST(TransportFatalHalt, the_halt_loop_keeps_answering_requests) {
    g_server_started_here = true;
    // The child changes into this directory, so whatever it writes under a relative path stays out
    // of the source tree.
    karvo_test::TempDir dir;
    int err_pipe[2];
    ASSERT_EQ(::pipe(err_pipe), 0);
    // Picked before the fork, because the parent needs the number to connect to the child's
    // server.
    const int port = karvo_test::free_loopback_port();
    ASSERT_GT(port, 0);
    // A fork copies only the calling thread. The server is therefore started in the child, after
    // the fork, so that its I/O thread exists there.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child leaves through _exit, which skips the exit handlers and buffered output
        // inherited from the test program. The codes 97 and 96 tell the two failures apart.
        if (::chdir(dir.path().c_str()) != 0) _exit(97);
        ::dup2(err_pipe[1], 2);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 1);
        debug_server_init(port);
        int running = 0;
        debug_server_get_status(&running, nullptr, nullptr);
        if (!running) _exit(96);
        // The child must not get past this call, or it would go on with the parent's half of the
        // test.
        psx_fatal_halt("test halt");
    }
    ::close(err_pipe[1]);
    // With the parent's copy of the write end closed, the read below reaches end of file if the
    // child dies early. With it open, that read would block forever.
    std::string err;
    char buf[512];
    const std::string want =
        "FATAL: test halt \u2014 emulation halted; TCP debug server stays live on port " +
        std::to_string(port) + " for post-mortem ring queries.\n";
    // A read may return any part of the message, so the text is gathered until its last words
    // appear. Other output on stderr may come first, which is why the full message is searched for
    // and not compared.
    while (err.find("ring queries.\n") == std::string::npos) {
        const ssize_t n = ::read(err_pipe[0], buf, sizeof buf);
        if (n <= 0) break;
        err.append(buf, size_t(n));
    }
    ::close(err_pipe[0]);
    EXPECT_NE(err.find(want), std::string::npos) << err;
    // The bare ping has to be run by a poll. The quoted form would be answered by the I/O thread
    // and would say nothing about the halt loop.
    const std::string reply = send_request(port, "ping\n");
    EXPECT_EQ(reply.rfind("{\"id\":0,\"ok\":true,\"frame\":", 0), 0u) << reply;
    ::kill(pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
    // A child that ended through an exit would not count as signaled, so this tells the kill above
    // from a halt that returned or gave up.
    EXPECT_TRUE(WIFSIGNALED(st)) << "the halt loop ended by itself";
}

// ---- environment switches ---------------------------------------------------

namespace {

// Both the init helper and the teardown clear the environment from this list. A switch used by a
// test but absent here would stay set and leak into later tests.
const char* const k_switch_names[] = {
    "PSX_DEBUG_INITIAL_PAD_TYPE",
    "PSX_RECORD_FRAME",
    "PSX_READ_WATCH",
    "PSX_TQ_INTRO_PROBE",
    "PSX_PC_PROBE",
    "PSX_CYC_WATCH",
    "PSX_CYC_WATCH_N",
    "PSX_FNTRACE_ARM",
    "PSX_FN_FILTER",
    "PSX_WTRACE_BOOT_RANGES",
};

struct InitOutput {
    std::string out, err;
};

// Runs init with exactly these switches set (the server already listens, so
// only the switches print).
InitOutput init_with(int port, const std::vector<std::pair<const char*, std::string>>& vars) {
    // Clears first, so values from the developer's own shell or an earlier call cannot mix with
    // the given ones.
    for (const char* n : k_switch_names) unsetenv(n);
    for (const auto& [name, value] : vars) setenv(name, value.c_str(), 1);
    // Values are cached once read, so the cache must be dropped after the environment changes and
    // before init, or init would see the old settings.
    platform::env_reset_cache_for_tests();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    debug_server_init(port);
    InitOutput o;
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    // The parsed result stays available through debug_server_init_switches, so the variables are
    // no longer needed and can go at once.
    for (const char* n : k_switch_names) unsetenv(n);
    platform::env_reset_cache_for_tests();
    return o;
}

}  // namespace

class TransportSwitches : public Transport {
protected:
    // The read watch lives in globals outside the fixture and would affect later tests. The
    // environment is cleared here too, and the base class shuts the server down last.
    void TearDown() override {
        debug_server_set_read_watch(0, 0);
        g_ram_read_watch_active = 0;
        for (const char* n : k_switch_names) unsetenv(n);
        platform::env_reset_cache_for_tests();
        Transport::TearDown();
    }
};

TEST_F(TransportSwitches, pad_type) {
    struct Row {
        const char* text;
        int type;  // -1: refused or unset
        std::string out, err;
    };
    const std::string bad = "karvo: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%' (expected 0, 1, or 2)\n";
    // Puts the rejected text in place of the percent sign, as the message quotes it unchanged.
    auto refusal = [&](const std::string& t) {
        std::string m = bad;
        return m.replace(m.find('%'), 1, t);
    };
    // Prefixes and leading zeros are accepted as long as the whole text is a number from 0 to 2,
    // so 1abc is refused despite its valid start. An empty value counts as unset and prints
    // nothing.
    const Row rows[] = {
        {"1", 1, "karvo: debug cold-boot pad type=1\n", ""},
        {"0", 0, "karvo: debug cold-boot pad type=0\n", ""},
        {"0x2", 2, "karvo: debug cold-boot pad type=2\n", ""},
        {"02", 2, "karvo: debug cold-boot pad type=2\n", ""},
        {"3", -1, "", refusal("3")},
        {"-1", -1, "", refusal("-1")},
        {"1abc", -1, "", refusal("1abc")},
        {"pad", -1, "", refusal("pad")},
        {"", -1, "", ""},
    };
    for (const Row& r : rows) {
        const InitOutput o = init_with(port_, {{"PSX_DEBUG_INITIAL_PAD_TYPE", r.text}});
        const DebugInitSwitches* s = debug_server_init_switches();
        EXPECT_EQ(s->pad_type, r.type) << r.text;
        // Type 0 is a valid choice, so being armed is a flag of its own and cannot be read from a
        // nonzero type.
        EXPECT_EQ(s->pad_override_armed, r.type >= 0 ? 1 : 0) << r.text;
        EXPECT_EQ(o.out, r.out) << r.text;
        EXPECT_EQ(o.err, r.err) << r.text;
    }
}

TEST_F(TransportSwitches, record_frame_and_read_watch) {
    init_with(port_, {{"PSX_RECORD_FRAME", "0x10"}, {"PSX_READ_WATCH", "0x100,0x200"}});
    const DebugInitSwitches* s = debug_server_init_switches();
    EXPECT_EQ(s->record_frame, 16);
    EXPECT_EQ(s->read_watch_set, 1);
    EXPECT_EQ(s->read_watch_lo, 0x100u);
    EXPECT_EQ(s->read_watch_hi, 0x200u);
    EXPECT_EQ(s_rwatch_lo, 0x100u);
    EXPECT_EQ(s_rwatch_hi, 0x200u);
    EXPECT_NE(g_ram_read_watch_active, 0);
    // Cleared by hand, so that a zero after the next init shows that the malformed value armed
    // nothing.
    debug_server_set_read_watch(0, 0);
    g_ram_read_watch_active = 0;

    init_with(port_, {{"PSX_READ_WATCH", "256 512"}});  // no comma: nothing
    EXPECT_EQ(debug_server_init_switches()->read_watch_set, 0);
    // The frame number is back at -1 although the previous init set 16: each init parses the
    // switches afresh.
    EXPECT_EQ(debug_server_init_switches()->record_frame, -1);
    EXPECT_EQ(g_ram_read_watch_active, 0);
}

TEST_F(TransportSwitches, pc_probe_lists) {
    struct Row {
        const char* tq;
        const char* pcs;
        int count;
        uint32_t first;
    };
    // Addresses are compared by their physical part. In the row with four entries 0x80010000 and
    // 0x00010000 are the same address and the 0 is dropped, which leaves two. The numbered list
    // comes first, so its first entry stays in front when both switches are given.
    const Row rows[] = {
        {"1", nullptr, 9, 0x00044580},
        {"2", nullptr, 8, 0x00044580},
        {"3", nullptr, 8, 0x0006A52C},
        {"4", nullptr, 9, 0x0006A608},
        {"5", nullptr, 8, 0x0006AAF0},
        {"9", nullptr, 9, 0x00044580},  // any other number: list 1
        {"0", nullptr, 0, 0},           // off
        {nullptr, "0x80010000, 0x00010000\t0x80020000,0", 2, 0x00010000},
        {"0", "0x80010000", 1, 0x00010000},
        // 9 from list 4 and 8 more: the list stops at 16.
        {"4", "0x100 0x104 0x108 0x10C 0x110 0x114 0x118 0x11C", 16, 0x0006A608},
    };
    for (const Row& r : rows) {
        // A null column leaves its variable unset, which differs from setting it to "0".
        std::vector<std::pair<const char*, std::string>> vars;
        if (r.tq) vars.push_back({"PSX_TQ_INTRO_PROBE", r.tq});
        if (r.pcs) vars.push_back({"PSX_PC_PROBE", r.pcs});
        const InitOutput o = init_with(port_, vars);
        const DebugInitSwitches* s = debug_server_init_switches();
        const std::string label = std::string(r.tq ? r.tq : "-") + " / " + (r.pcs ? r.pcs : "-");
        EXPECT_EQ(s->pc_probe_count, r.count) << label;
        EXPECT_EQ(s->pc_probe_armed, r.count > 0 ? 1 : 0) << label;
        if (r.count) {
            EXPECT_EQ(s->pc_probe[0], r.first) << label;
            EXPECT_EQ(s->pc_probe_sample_max, 48u) << label;
            EXPECT_EQ(o.out, "karvo: pc_probe armed (" + std::to_string(r.count) + " pcs)\n") << label;
        } else {
            EXPECT_EQ(o.out, "") << label;
        }
    }
}

TEST_F(TransportSwitches, cycle_watch) {
    struct Row {
        const char* pc;
        const char* n;
        int armed;
        uint32_t anchor, end, hits;
        std::string out;
    };
    // The hit limit defaults to 16 and is held between 1 and 1,024, so 5000 becomes 1024 and 0
    // becomes 1. Decimal and hex may be mixed. A dash without an end refuses the whole value, and
    // the start address is not kept either.
    const Row rows[] = {
        {"0x80010000", nullptr, 1, 0x80010000, 0, 16,
         "karvo: cyc_watch armed from boot pc=0x80010000 end=0x00000000 n=16\n"},
        {"0x80010000-0x80010100", "5000", 1, 0x80010000, 0x80010100, 1024,
         "karvo: cyc_watch armed from boot pc=0x80010000 end=0x80010100 n=1024\n"},
        {"65536 - 0x20000", "0", 1, 0x10000, 0x20000, 1,
         "karvo: cyc_watch armed from boot pc=0x00010000 end=0x00020000 n=1\n"},
        {"zz", nullptr, 0, 0, 0, 16, ""},
        {"0x100-", nullptr, 0, 0, 0, 16, ""},
    };
    for (const Row& r : rows) {
        std::vector<std::pair<const char*, std::string>> vars = {{"PSX_CYC_WATCH", r.pc}};
        if (r.n) vars.push_back({"PSX_CYC_WATCH_N", r.n});
        const InitOutput o = init_with(port_, vars);
        const DebugInitSwitches* s = debug_server_init_switches();
        EXPECT_EQ(s->cyc_watch_armed, r.armed) << r.pc;
        EXPECT_EQ(s->cyc_watch_anchor, r.anchor) << r.pc;
        // The mask drops the top three address bits, so 0x80010000 becomes 0x00010000 and the
        // mirrors of one address compare equal.
        EXPECT_EQ(s->cyc_watch_anchor_phys, r.anchor & 0x1FFFFFFFu) << r.pc;
        EXPECT_EQ(s->cyc_watch_end, r.end) << r.pc;
        EXPECT_EQ(s->cyc_watch_end_phys, r.end & 0x1FFFFFFFu) << r.pc;
        EXPECT_EQ(s->cyc_watch_max_hits, r.hits) << r.pc;
        EXPECT_EQ(o.out, r.out) << r.pc;
        if (!r.armed) {
            // A refused value is reported on stderr. Only the switch name is checked, not the
            // wording.
            EXPECT_NE(o.err.find("PSX_CYC_WATCH"), std::string::npos) << r.pc;
        }
    }
}

TEST_F(TransportSwitches, function_filter) {
    struct Row {
        const char* text;
        int active;
        uint32_t lo, hi;
    };
    // Numbers follow the C prefixes, so 010-020 is octal and means 8 to 16. The upper end must be
    // greater than the lower; an equal or reversed pair is refused. After a refusal the bounds
    // span the full 32 bits and the filter is off.
    const Row rows[] = {
        {"0x100:0x200", 1, 0x100, 0x200},
        {"0x100 ; 0x200", 1, 0x100, 0x200},
        {"256,\t512", 1, 256, 512},
        {"0x100 - 0x200", 1, 0x100, 0x200},
        {"010-020", 1, 8, 16},
        {"0x200-0x100", 0, 0, 0xFFFFFFFF},
        {"0x100/0x200", 0, 0, 0xFFFFFFFF},
        {"0x100:", 0, 0, 0xFFFFFFFF},
        {"0x100-0x100", 0, 0, 0xFFFFFFFF},
        {"x:0x200", 0, 0, 0xFFFFFFFF},
    };
    for (const Row& r : rows) {
        init_with(port_, {{"PSX_FN_FILTER", r.text}});
        const DebugInitSwitches* s = debug_server_init_switches();
        EXPECT_EQ(s->fn_filter_active, r.active) << r.text;
        EXPECT_EQ(s->fn_filter_lo, r.lo) << r.text;
        EXPECT_EQ(s->fn_filter_hi, r.hi) << r.text;
    }
}

TEST_F(TransportSwitches, boot_write_trace_ranges) {
    // Builds 100-200, 300-400 and so on up to 1700-1800, which is one range more than the eight
    // allowed.
    std::string nine;
    for (int i = 0; i < 9; i++)
        nine += (i ? "," : "") + std::to_string(i * 2 + 1) + "00-" + std::to_string(i * 2 + 2) + "00";
    const std::string refused = "karvo: PSX_WTRACE_BOOT_RANGES refused (";
    const std::string tail = "); no extra write-ring ranges armed\n";
    struct Row {
        std::string text;
        int ranges;
        std::string out;
    };
    // Numbers are hex with or without a prefix. Order is judged on physical addresses:
    // 80000100-00000200 passes as 0x100 to 0x200, while 00000200-80000100 looks ascending but is
    // refused. One bad entry rejects the whole list, so 100-200,zz arms nothing extra, and the
    // message counts ranges from 1.
    const Row rows[] = {
        {"0x100-0x200, 300 - 400", 2, ""},
        {"80000100-00000200", 1, ""},  // compared physical
        {"100-200,300-400,500-600,700-800,900-A00,B00-C00,D00-E00,F00-1000", 8, ""},
        {nine, 0, refused + "more than 8 ranges" + tail},
        {"200-100", 0, refused + "range 1: hi must exceed lo (physical)" + tail},
        {"00000200-80000100", 0, refused + "range 1: hi must exceed lo (physical)" + tail},
        {"100-200,zz", 0, refused + "range 2: expected hex lo-hi" + tail},
        {"100-200,", 0, refused + "range 2: expected hex lo-hi" + tail},
        {"100", 0, refused + "range 1: expected hex lo-hi" + tail},
        {"100-200-300", 0, refused + "range 1: expected hex lo-hi" + tail},
    };
    for (const Row& r : rows) {
        const InitOutput o = init_with(port_, {{"PSX_WTRACE_BOOT_RANGES", r.text}});
        const DebugInitSwitches* s = debug_server_init_switches();
        EXPECT_EQ(s->wtrace_boot_env_ranges, r.ranges) << r.text;
        // One range is present in each case, also after a refusal; the listed ones come on top of
        // it.
        EXPECT_EQ(s->wtrace_boot_range_count, 1 + r.ranges) << r.text;
        EXPECT_EQ(s->wtrace_trans_range_count, 1 + r.ranges) << r.text;
        EXPECT_EQ(o.out, r.out) << r.text;
    }
    init_with(port_, {{"PSX_WTRACE_BOOT_RANGES", "0x100-0x200, 300 - 400"}});
    const DebugInitSwitches* s = debug_server_init_switches();
    // The second listed range is at index 1. A standing range placed in front would have pushed it
    // to index 2.
    EXPECT_EQ(s->wtrace_boot_lo[1], 0x300u);
    EXPECT_EQ(s->wtrace_boot_hi[1], 0x400u);
}

TEST_F(TransportSwitches, defaults_without_switches) {
    const InitOutput o = init_with(port_, {});
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    const DebugInitSwitches* s = debug_server_init_switches();
    EXPECT_EQ(s->pad_type, -1);
    EXPECT_EQ(s->record_frame, -1);
    EXPECT_EQ(s->pc_probe_count, 0);
    EXPECT_EQ(s->cyc_watch_armed, 0);
    EXPECT_EQ(s->fn_filter_active, 0);
    EXPECT_EQ(s->fn_filter_hi, 0xFFFFFFFFu);
    EXPECT_EQ(s->wtrace_boot_range_count, 1);
    // A fatal check, because the lines after it index two entries.
    ASSERT_EQ(s->mmio_rtrace_count, 2);
    EXPECT_EQ(s->mmio_rtrace_lo[0], 0x1F801800u);
    EXPECT_EQ(s->mmio_rtrace_hi[0], 0x1F801804u);
    EXPECT_EQ(s->mmio_rtrace_lo[1], 0x1F801070u);
    EXPECT_EQ(s->mmio_rtrace_hi[1], 0x1F801078u);
    // The order must follow DebugRingId. A new ring without a number here would be compared with
    // 0, as C++ zero-fills the missing elements, and so would fail until its capacity is entered.
    const uint64_t capacities[DEBUG_RING_COUNT] = {262144, 1048576, 262144, 1048576,
                                                   4096,   262144,  524288, 262144};
    for (int i = 0; i < DEBUG_RING_COUNT; i++) {
        EXPECT_EQ(debug_ring(DebugRingId(i))->set_up, 1) << i;
        EXPECT_EQ(debug_ring(DebugRingId(i))->capacity, capacities[i]) << i;
    }
}

// ---- the option -------------------------------------------------------------

TEST(DebugPortOption, only_ports_1_to_65535_start_the_server) {
    auto msg_for = [](const std::string& word) {
        return "karvo: --debug-port " + word + " not understood (a port from 1 to 65535); no debug server\n";
    };
    // A result of 0 means no server, so port 0 cannot be asked for. The whole word has to be a
    // number: trailing letters, a leading blank, an empty word and a value too large for 32 bits
    // are refused like one out of range.
    const std::pair<const char*, int> rows[] = {
        {"4370", 4370}, {"1", 1},  {"65535", 65535}, {"0", 0},           {"65536", 0},
        {"12ab", 0},    {"-5", 0}, {"", 0},          {"99999999999", 0}, {" 80", 0},
    };
    for (const auto& [text, want] : rows) {
        // The parser takes a writable char pointer, so each word gets its own copy that lives
        // through the call.
        std::string word = text;
        std::vector<char*> argv = {const_cast<char*>("karvo"), const_cast<char*>("--debug-port"),
                                   word.data()};
        CommandLine cl;
        parse_command_line(int(argv.size()), argv.data(), cl);
        EXPECT_EQ(cl.debug_port, want) << text;
        // A valid port leaves no message at all, and a refused one leaves exactly this single
        // message.
        EXPECT_EQ(cl.messages, want ? std::vector<std::string>{} : std::vector<std::string>{msg_for(text)}) << text;
        EXPECT_FALSE(cl.bios_chosen) << text;  // the value is consumed
    }
    CommandLine none;
    std::vector<char*> argv = {const_cast<char*>("karvo")};
    parse_command_line(1, argv.data(), none);
    EXPECT_EQ(none.debug_port, 0);
}
