/* Debug server transport: start-up with its environment switches, the I/O
 * thread "psx-dbg-io" that accepts loopback connections and moves bytes,
 * and the hand-off that runs every request on the emulation thread inside
 * debug_server_poll. The command table and the reply buffer are
 * debug_request's; this module only carries lines in and replies out.
 *
 * Design notes:
 * - Hand-off: s_io_state 0 idle, 1 request pending, 2 answer ready, changed
 *   only under s_io_mutex. Every posted request gets a number; the poll takes
 *   a request once and answers only the number it took, so a request
 *   withdrawn after the busy reply is never run later and a late answer
 *   never lands on a newer request.
 * - The I/O thread copies the answer out under the mutex and sends after
 *   releasing it: a slow client never holds up a poll.
 * - Each side watches the other in a short bounded spin before sleeping on
 *   its condition: a waking thread costs tens of microseconds, far more than
 *   a handler. The I/O thread spins after posting, the serving loop after an
 *   answer (the client's next request tends to follow within a round trip)
 *   and through the pacer's final stretch, which the pacer would spin anyway.
 *   Nothing spins while no request comes.
 * - Outside the pacer, the guest's interrupt checks and the host frame's
 *   serving points (between its steps and around the present) read
 *   g_debug_request_waiting, a plain load, and poll only while it is set: a
 *   request that comes while the guest runs or the frame is built waits for
 *   the next such point, not for the cadence poll. A read-only request also
 *   raises g_debug_request_quick, which the guest's block ends read. A draw
 *   and render-thread work have no such point inside them.
 * - Nor do the calls that wait on the graphics driver (a present, a swap,
 *   a read-back), but inside them the emulation thread changes nothing the
 *   read-only commands read: renderers mark them (platform/driver_wait), the
 *   host points the marks at park_begin/park_end, and a request of the kinds
 *   debug_command_runs_parked names that comes meanwhile is run by the I/O
 *   thread itself. The mutex orders it after everything before park_begin,
 *   and park_end waits for it, so it sees and leaves the state exactly as a
 *   poll at either end would. VRAM peeks run so too while what they read
 *   needs nothing of the renderer: the CPU copy is exact (vram_peek), or
 *   the frame's display capture still holds the renderer's VRAM (gl_fbo_peek;
 *   the present follows the capture with nothing drawn between).
 * - The I/O thread serves every connection at once from one poll: nothing it
 *   does blocks on a client. A request line must be complete 10 s after the
 *   connect; complete lines are handed over one at a time in the order they
 *   came, each with its own 30 s busy deadline from its arrival; a reply
 *   send that makes no progress for 2 s, or takes over 15 s, is given up
 *   (that client loses its reply, counted as a drop). After the reply the
 *   sending side is shut and unread input is drained until the client
 *   closes (2 s at most): closing with unread input would reset the
 *   connection and the client could lose the reply. At 64 connections a
 *   newcomer takes the place of the oldest one still sending its line.
 *   Shutdown wakes the poll through its wake channel.
 * - The listener binds 127.0.0.1 only (platform/socket). */
#include "debug/debug_server.h"
#include "runtime/core/psx_cycles.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <immintrin.h>

#include "debug/debug_freeze.h"
#include "debug/debug_fntrace.h"
#include "debug/debug_history.h"
#include "debug/debug_input.h"
#include "debug/debug_memcard.h"
#include "debug/debug_memory.h"
#include "debug/debug_mmio.h"
#include "debug/debug_probes.h"
#include "debug/debug_hooks.h"
#include "debug/debug_request.h"
#include "debug/debug_sampler.h"
#include "debug/debug_wtrace.h"
#include "platform/env.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "runtime/exec/fntrace.h"
#include "runtime/gpu/pgxp.h"
#include "state/starvation_ring.h"

extern "C" {
void ls_suppress_begin(void);
void ls_suppress_end(void);
}
extern uint32_t g_debug_last_store_pc;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int k_backlog = 16;
constexpr size_t k_line_buf = 8192;
constexpr size_t k_max_conns = 64;
constexpr int k_recv_timeout_ms = 10000;  // a whole request line, from the connect
constexpr int k_send_timeout_ms = 2000;   // a reply send that makes no progress
constexpr uint64_t k_send_budget_ms = 15000;
constexpr int k_drain_ms = 2000;          // after the reply, for the client to close
constexpr size_t k_send_chunk = 1u << 20;
constexpr uint32_t k_busy_budget_ms = 30000;
// Covers a poll that is already spinning or waking from its condition.
constexpr auto k_io_spin = std::chrono::microseconds(200);
// Covers a client's reply read, close and next connect.
constexpr auto k_serve_spin = std::chrono::microseconds(600);
constexpr char k_pong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
constexpr char k_busy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";
static_assert(DEBUG_SERVER_LINE_MAX == DEBUG_REQUEST_LINE_MAX && k_line_buf == DEBUG_REQUEST_LINE_MAX + 1,
              "one request line limit");
static_assert(sizeof k_pong - 1 == 48 && sizeof k_busy - 1 == 40, "fixed I/O-thread replies");

int s_port = DEBUG_SERVER_DEFAULT_PORT;
int s_listen = platform::kNoSocket;
int s_listen_err;
int s_client = platform::kNoSocket;  // never set: connections stay the I/O thread's
std::atomic<int> s_io_running{0};
platform::Thread* s_io_thread;
bool s_sampler_started;

// Hand-off. The mutex is made once and never freed; its existence is the
// sign that the server was set up.
std::mutex* s_io_mutex;
std::condition_variable* s_io_resp_cv;  // answer ready, reply sent, shutdown
std::condition_variable* s_io_req_cv;   // request posted, shutdown
std::atomic<int> s_io_state{0};
char s_io_req[k_line_buf];
uint64_t s_io_req_seq;       // requests posted
uint64_t s_io_taken_seq;     // the last request the poll took
uint64_t s_io_done_seq;      // the last request whose reply was sent or given up on
int s_wake = platform::kNoSocket;  // wakes the I/O thread's poll
std::atomic<uint32_t> s_busy_budget_ms{k_busy_budget_ms};
std::atomic<int> s_test_send_buffer{0};
bool s_polling;
std::atomic<bool> s_parked{false};  // the emulation thread waits on the driver
bool s_parked_busy;                 // the I/O thread runs a request meanwhile
thread_local bool t_emulation;      // set on the thread that called init
thread_local int t_park_depth;      // park brackets open on it
thread_local bool t_parked_run;     // the I/O thread runs a request for a parked poll

std::atomic<uint64_t> s_commands_run{0};
DebugInitSwitches s_switches;

struct RingSpec {
    uint64_t capacity;
};
constexpr RingSpec k_rings[DEBUG_RING_COUNT] = {
    {262144}, {1048576}, {262144}, {1048576}, {4096}, {262144}, {524288}, {262144},
};
DebugRing s_rings[DEBUG_RING_COUNT];

// Spins until done() or the deadline; answers done().
template <class Done>
bool spin_until(Clock::time_point until, Done done) {
    for (;;) {
        if (done()) return true;
        if (Clock::now() >= until) return done();
        for (int i = 0; i < 8; i++) _mm_pause();
    }
}

// ---- environment switches -------------------------------------------------

const char* env_text(const char* name) {
    const char* v = platform::env_get(name);
    return v && *v ? v : nullptr;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
const char* skip_blanks(const char* p) {
    while (is_blank(*p)) p++;
    return p;
}

// A base-prefixed unsigned number that must begin with a digit.
bool read_number(const char*& p, uint32_t* out) {
    if (!is_digit(*p)) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(p, &end, 0);
    if (end == p || errno == ERANGE || v > 0xFFFFFFFFull) return false;
    *out = uint32_t(v);
    p = end;
    return true;
}

bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Hexadecimal with an optional 0x; at least one digit.
bool read_hex(const char*& p, uint32_t* out) {
    const char* q = p;
    if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X') && is_hex_digit(q[2])) q += 2;
    if (!is_hex_digit(*q)) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(q, &end, 16);
    if (errno == ERANGE || v > 0xFFFFFFFFull) return false;
    *out = uint32_t(v);
    p = end;
    return true;
}

void switch_pad_type() {
    const char* v = env_text("PSX_DEBUG_INITIAL_PAD_TYPE");
    if (!v) return;
    char* end = nullptr;
    errno = 0;
    const long t = std::strtol(v, &end, 0);
    if (end == v || *end != '\0' || errno == ERANGE || t < 0 || t > 2) {
        std::fprintf(stderr, "karvo: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n", v);
        return;
    }
    s_switches.pad_type = int(t);
    s_switches.pad_override_armed = 1;
    std::printf("karvo: debug cold-boot pad type=%ld\n", t);
}

void switch_record_frame() {
    const char* v = env_text("PSX_RECORD_FRAME");
    if (!v) return;
    s_switches.record_frame = std::strtoll(v, nullptr, 0);
    debug_history_arm_record_frame(s_switches.record_frame);
}

void switch_read_watch() {
    const char* v = env_text("PSX_READ_WATCH");
    if (!v) return;
    char text[64];
    std::snprintf(text, sizeof text, "%s", v);
    char* comma = std::strchr(text, ',');
    if (!comma) return;
    *comma = '\0';
    s_switches.read_watch_lo = uint32_t(std::strtoul(text, nullptr, 0));
    s_switches.read_watch_hi = uint32_t(std::strtoul(comma + 1, nullptr, 0));
    s_switches.read_watch_set = 1;
    debug_server_set_read_watch(s_switches.read_watch_lo, s_switches.read_watch_hi);
}

constexpr uint32_t k_probe_preset1[] = {0x80044580, 0x80044C80, 0x80044CB0, 0x80044CDC, 0x80044D10,
                                        0x80044D18, 0x80044DA4, 0x80044E58, 0x80044EC8};
constexpr uint32_t k_probe_preset2[] = {0x80044580, 0x800440A0, 0x80044120, 0x80044154,
                                        0x800441A8, 0x800441C0, 0x80044268, 0x80044DA4};
constexpr uint32_t k_probe_preset3[] = {0x8006A52C, 0x8006A564, 0x8006A57C, 0x8006A590,
                                        0x8006A5B4, 0x8006A610, 0x8006A69C, 0x8006A6B8};
constexpr uint32_t k_probe_preset4[] = {0x8006A608, 0x80023094, 0x80053E10, 0x800440A0, 0x80044580,
                                        0x800441A8, 0x80052F98, 0x800444EC, 0x80044DA4};
constexpr uint32_t k_probe_preset5[] = {0x8006AAF0, 0x8006AB58, 0x8006ACE0, 0x8006A52C,
                                        0x8006A608, 0x8006AE90, 0x8006AD20, 0x80044580};

void probe_add(uint32_t addr) {
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (phys == 0 || s_switches.pc_probe_count >= 16) return;
    for (int i = 0; i < s_switches.pc_probe_count; i++)
        if (s_switches.pc_probe[i] == phys) return;
    s_switches.pc_probe[s_switches.pc_probe_count++] = phys;
}

struct ProbePreset {
    const uint32_t* pcs;
    int count;
};
// Index 0 is preset 1, which also stands for any number outside 2..5.
constexpr ProbePreset k_probe_presets[] = {
    {k_probe_preset1, int(std::size(k_probe_preset1))}, {k_probe_preset2, int(std::size(k_probe_preset2))},
    {k_probe_preset3, int(std::size(k_probe_preset3))}, {k_probe_preset4, int(std::size(k_probe_preset4))},
    {k_probe_preset5, int(std::size(k_probe_preset5))},
};

void probe_add_preset(long which) {
    int count = 0;
    const uint32_t* list = debug_server_probe_preset(int(which >= 1 && which <= 5 ? which : 1), &count);
    for (int i = 0; i < count; i++) probe_add(list[i]);
}

void switch_pc_probe() {
    const char* tq = env_text("PSX_TQ_INTRO_PROBE");
    const char* pcs = env_text("PSX_PC_PROBE");
    const bool tq_on = tq && tq[0] != '0';
    if (!tq_on && !pcs) return;
    s_switches.pc_probe_set = 1;
    s_switches.pc_probe_armed = 0;
    s_switches.pc_probe_count = 0;
    std::memset(s_switches.pc_probe, 0, sizeof s_switches.pc_probe);
    s_switches.pc_probe_sample_max = 48;
    if (tq_on) probe_add_preset(std::strtol(tq, nullptr, 0));
    if (pcs) {
        char text[512];
        std::snprintf(text, sizeof text, "%s", pcs);
        char* save = nullptr;
        for (char* tok = strtok_r(text, ", \t\n", &save); tok; tok = strtok_r(nullptr, ", \t\n", &save))
            probe_add(uint32_t(std::strtoul(tok, nullptr, 0)));
    }
    if (s_switches.pc_probe_count > 0) {
        s_switches.pc_probe_armed = 1;
        std::printf("karvo: pc_probe armed (%d pcs)\n", s_switches.pc_probe_count);
    }
}

void switch_cyc_watch() {
    const char* v = env_text("PSX_CYC_WATCH");
    if (!v) return;
    const char* p = skip_blanks(v);
    uint32_t pc = 0, end = 0;
    bool ok = read_number(p, &pc);
    if (ok) {
        p = skip_blanks(p);
        if (*p == '-') {
            p = skip_blanks(p + 1);
            ok = read_number(p, &end);
            p = skip_blanks(p);
        }
        ok = ok && *p == '\0';
    }
    if (!ok) {
        std::fprintf(stderr,
                     "karvo: invalid PSX_CYC_WATCH='%s' (expected pc or pc-end); cyc_watch not armed\n", v);
        return;
    }
    uint32_t n = 16;
    if (const char* nv = env_text("PSX_CYC_WATCH_N")) {
        const long long want = std::strtoll(nv, nullptr, 0);
        n = want < 1 ? 1u : want > 1024 ? 1024u : uint32_t(want);
    }
    s_switches.cyc_watch_armed = 1;
    s_switches.cyc_watch_anchor = pc;
    s_switches.cyc_watch_anchor_phys = pc & 0x1FFFFFFFu;
    s_switches.cyc_watch_end = end;
    s_switches.cyc_watch_end_phys = end & 0x1FFFFFFFu;
    s_switches.cyc_watch_max_hits = n;
    std::printf("karvo: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", pc, end, n);
}

void switch_fn_filter() {
    s_switches.fn_filter_active = 0;
    s_switches.fn_filter_lo = 0;
    s_switches.fn_filter_hi = 0xFFFFFFFFu;
    const char* v = env_text("PSX_FN_FILTER");
    if (!v) return;
    const char* p = skip_blanks(v);
    uint32_t lo = 0, hi = 0;
    if (!read_number(p, &lo)) return;
    p = skip_blanks(p);
    if (*p != ':' && *p != ';' && *p != ',' && *p != '-') return;
    p = skip_blanks(p + 1);
    if (!read_number(p, &hi) || lo >= hi) return;
    s_switches.fn_filter_active = 1;
    s_switches.fn_filter_lo = lo;
    s_switches.fn_filter_hi = hi;
}

// Validates the whole list; the first error wins and nothing is added.
void switch_wtrace_boot_ranges() {
    const char* v = env_text("PSX_WTRACE_BOOT_RANGES");
    if (!v) return;
    uint32_t lo[8], hi[8];
    int n = 0;
    char error[80] = "";
    const char* p = v;
    for (;;) {
        if (n == 8) {
            std::snprintf(error, sizeof error, "more than %d ranges", 8);
            break;
        }
        p = skip_blanks(p);
        uint32_t a = 0, b = 0;
        bool ok = read_hex(p, &a);
        if (ok) {
            p = skip_blanks(p);
            ok = *p == '-';
            if (ok) {
                p = skip_blanks(p + 1);
                ok = read_hex(p, &b);
                p = skip_blanks(p);
            }
        }
        if (!ok || (*p != ',' && *p != '\0')) {
            std::snprintf(error, sizeof error, "range %d: expected hex lo-hi", n + 1);
            break;
        }
        if ((b & 0x1FFFFFFFu) <= (a & 0x1FFFFFFFu)) {
            std::snprintf(error, sizeof error, "range %d: hi must exceed lo (physical)", n + 1);
            break;
        }
        lo[n] = a;
        hi[n] = b;
        n++;
        if (*p == '\0') break;
        p++;
    }
    if (error[0]) {
        std::snprintf(s_switches.wtrace_env_error, sizeof s_switches.wtrace_env_error, "%s", error);
        std::printf("karvo: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n", error);
        return;
    }
    s_switches.wtrace_boot_env_ranges = n;
    std::memcpy(s_switches.wtrace_boot_lo, lo, sizeof(uint32_t) * size_t(n));
    std::memcpy(s_switches.wtrace_boot_hi, hi, sizeof(uint32_t) * size_t(n));
    s_switches.wtrace_boot_range_count += n;
    s_switches.wtrace_trans_range_count += n;
}

void reset_switches() {
    const uint32_t generation = s_switches.generation + 1;
    std::memset(&s_switches, 0, sizeof s_switches);
    s_switches.generation = generation;
    s_switches.pad_type = -1;
    s_switches.record_frame = -1;
    s_switches.pc_probe_sample_max = 32;
    s_switches.cyc_watch_max_hits = 16;
    s_switches.fn_filter_hi = 0xFFFFFFFFu;
}

void setup_rings() {
    for (int i = 0; i < DEBUG_RING_COUNT; i++) {
        DebugRing& r = s_rings[i];
        r.capacity = k_rings[i].capacity;
        r.head = 0;
        r.seq = 0;
        r.set_up = 1;
    }
}

// ---- I/O thread -------------------------------------------------------------

void wake_io() {
    platform::wake_channel_signal(s_wake);
}

bool pending_untaken();

// Every serving point reads the first flag. The guest's block ends read the
// second, raised only for the read-only kinds: their handlers cost nothing
// mid-frame, where a VRAM reader would force a renderer sync each time.
void set_waiting(bool on, bool quick) {
    __atomic_store_n(&g_debug_request_waiting, on ? 1 : 0, __ATOMIC_RELAXED);
    __atomic_store_n(&g_debug_request_quick, on && quick ? 1 : 0, __ATOMIC_RELAXED);
}

// Lock held: takes the pending request's line; answers its number.
uint64_t take_request(char (&line)[k_line_buf]) {
    std::memcpy(line, s_io_req, sizeof line);
    s_io_taken_seq = s_io_req_seq;
    set_waiting(false, false);
    return s_io_taken_seq;
}

// Runs a taken request's command, as no other command runs.
void run_taken(const char* line) {
    s_polling = true;
    ls_suppress_begin();
    debug_server_run_line(line);
    psx_devices_event_drop();  // a command may have changed a device
    ls_suppress_end();
    s_polling = false;
    s_commands_run.fetch_add(1, std::memory_order_relaxed);
}

// I/O thread, lock held, the emulation thread parked: runs request `mine`
// (the pending one) as the poll would.
void run_parked(std::unique_lock<std::mutex>& lk, uint64_t mine) {
    char line[k_line_buf];
    take_request(line);
    s_parked_busy = true;
    lk.unlock();
    t_parked_run = true;
    run_taken(line);
    t_parked_run = false;
    lk.lock();
    s_parked_busy = false;
    if (s_io_state.load() == 1 && s_io_req_seq == mine) s_io_state.store(2);
    s_io_resp_cv->notify_all();
}

// One client connection from accept to close. Everything here belongs to
// the I/O thread.
struct Conn {
    enum Phase { Reading, Waiting, Sending, Draining };
    int fd = platform::kNoSocket;  // kNoSocket once closed
    Phase phase = Reading;
    char line[k_line_buf];
    size_t have = 0;
    bool peer_done = false;     // end of stream after the line: nothing more to read
    Clock::time_point deadline; // Reading: the whole line; Waiting: the busy reply; Draining: the close
    uint64_t order = 0;         // Waiting: lines are handed over in the order they were complete
    uint64_t seq = 0;           // hand-off number once posted; 0 for the I/O thread's own replies
    int park_kind = DEBUG_PARK_NEVER;
    std::vector<char> out;
    size_t sent = 0;
    Clock::time_point send_start, send_progress;
};

class IoLoop {
public:
    void run();

private:
    void accept_new(Clock::time_point now);
    void evict_oldest_reader();
    void post(Conn* c);
    void check_posted(Clock::time_point now);
    void line_complete(Conn* c, Clock::time_point now);
    void on_readable(Conn* c, Clock::time_point now);
    void discard_input(Conn* c);
    void start_send(Conn* c, std::vector<char>&& bytes, Clock::time_point now);
    void start_send(Conn* c, const char* text, size_t len, Clock::time_point now);
    void try_send(Conn* c, Clock::time_point now);
    void reply_done(Conn* c, bool delivered, Clock::time_point now);
    void expire(Clock::time_point now);
    int poll_timeout_ms(Clock::time_point now) const;
    void close_conn(Conn* c);
    void close_all();

    std::vector<std::unique_ptr<Conn>> conns_;
    Conn* posted_ = nullptr;  // the connection whose request is handed over
    uint64_t next_order_ = 0;
};

void IoLoop::close_conn(Conn* c) {
    if (c->fd >= 0) platform::socket_close(c->fd);
    c->fd = platform::kNoSocket;
}

void IoLoop::accept_new(Clock::time_point now) {
    for (;;) {
        if (conns_.size() >= k_max_conns) evict_oldest_reader();
        if (conns_.size() >= k_max_conns) return;
        int err = 0;
        const int fd = platform::socket_accept(s_listen, &err);
        if (fd < 0) return;  // none left (the listener is non-blocking), or shut down
        platform::socket_set_nonblocking(fd, true);
        if (const int b = s_test_send_buffer.load(std::memory_order_relaxed)) platform::socket_set_buffer_sizes(fd, b, 0);
        auto c = std::make_unique<Conn>();
        c->fd = fd;
        c->deadline = now + std::chrono::milliseconds(k_recv_timeout_ms);
        conns_.push_back(std::move(c));
    }
}

// At the connection limit a newcomer takes the place of the oldest client
// that has not finished its request line.
void IoLoop::evict_oldest_reader() {
    for (size_t i = 0; i < conns_.size(); i++) {
        if (conns_[i]->phase != Conn::Reading) continue;
        close_conn(conns_[i].get());
        conns_.erase(conns_.begin() + long(i));
        return;
    }
}

void IoLoop::post(Conn* c) {
    c->park_kind = debug_command_runs_parked(c->line);
    const bool parkable = c->park_kind != DEBUG_PARK_NEVER;
    {
        std::lock_guard<std::mutex> lk(*s_io_mutex);
        std::memcpy(s_io_req, c->line, std::strlen(c->line) + 1);
        c->seq = ++s_io_req_seq;
        s_io_state.store(1);
        set_waiting(true, c->park_kind == DEBUG_PARK_ALWAYS);
    }
    s_io_req_cv->notify_all();
    posted_ = c;
    spin_until(Clock::now() + k_io_spin, [parkable] {
        return s_io_state.load() != 1 || !s_io_running.load() || (parkable && s_parked.load());
    });
}

// The handed-over request: its answer, a parked run, or the busy reply.
void IoLoop::check_posted(Clock::time_point now) {
    Conn* c = posted_;
    std::unique_lock<std::mutex> lk(*s_io_mutex);
    for (;;) {
        if (s_io_state.load() == 2) {
            const char* data = debug_reply_data();
            const size_t len = debug_reply_len();
            std::vector<char> bytes(data, data + (data ? len : 0));
            s_io_state.store(0);
            lk.unlock();
            posted_ = nullptr;
            start_send(c, std::move(bytes), now);
            return;
        }
        if (c->park_kind != DEBUG_PARK_NEVER && s_parked.load() && pending_untaken() &&
            s_io_req_seq == c->seq && debug_command_parked_ready(c->park_kind)) {
            run_parked(lk, c->seq);
            continue;
        }
        break;
    }
    if (now < c->deadline && s_io_running.load()) return;
    // Withdrawn: the poll will not take it any more.
    if (s_io_state.load() == 1 && s_io_req_seq == c->seq) {
        s_io_state.store(0);
        set_waiting(false, false);
    }
    lk.unlock();
    posted_ = nullptr;
    start_send(c, k_busy, sizeof k_busy - 1, now);
}

void IoLoop::line_complete(Conn* c, Clock::time_point now) {
    if (std::strstr(c->line, "\"ping\"")) {
        start_send(c, k_pong, sizeof k_pong - 1, now);
        return;
    }
    c->phase = Conn::Waiting;
    c->order = ++next_order_;
    c->deadline = now + std::chrono::milliseconds(s_busy_budget_ms.load(std::memory_order_relaxed));
}

// Reading: collects the request line; it ends at the first newline or after
// DEBUG_SERVER_LINE_MAX bytes. A peer that closes or fails first gets nothing.
void IoLoop::on_readable(Conn* c, Clock::time_point now) {
    if (c->phase != Conn::Reading) {
        discard_input(c);
        return;
    }
    int err = 0;
    const long got = platform::socket_recv(c->fd, c->line + c->have, debug_request_line_room(c->have), 0, &err);
    if (got < 0 && err == ETIMEDOUT) return;  // nothing after all
    if (got <= 0) {
        close_conn(c);
        return;
    }
    if (debug_request_line_received(c->line, &c->have, size_t(got))) line_complete(c, now);
}

// After the line: whatever else the client sends is read and dropped, so it
// never fills the socket (a client blocked in its send reads no reply) and
// the close after the reply finds nothing unread (which would reset the
// connection and lose the reply on the client's side).
void IoLoop::discard_input(Conn* c) {
    char scratch[65536];
    for (int i = 0; i < 16; i++) {
        int err = 0;
        const long got = platform::socket_recv(c->fd, scratch, sizeof scratch, 0, &err);
        if (got > 0) continue;
        if (got < 0 && err == ETIMEDOUT) return;
        // End of stream or failure.
        if (c->phase == Conn::Draining || got < 0) {
            if (c->phase == Conn::Sending) reply_done(c, false, Clock::now());
            close_conn(c);
            return;
        }
        c->peer_done = true;
        return;
    }
}

void IoLoop::start_send(Conn* c, const char* text, size_t len, Clock::time_point now) {
    start_send(c, std::vector<char>(text, text + len), now);
}

void IoLoop::start_send(Conn* c, std::vector<char>&& bytes, Clock::time_point now) {
    c->out = std::move(bytes);
    c->sent = 0;
    c->phase = Conn::Sending;
    c->send_start = c->send_progress = now;
    if (c->fd < 0) {
        reply_done(c, false, now);  // the client went away meanwhile
        return;
    }
    try_send(c, now);
}

// Sends what the socket takes now, in chunks of at most k_send_chunk.
void IoLoop::try_send(Conn* c, Clock::time_point now) {
    while (c->sent < c->out.size()) {
        const size_t left = c->out.size() - c->sent;
        int err = 0;
        const long n = platform::socket_send(c->fd, c->out.data() + c->sent, left < k_send_chunk ? left : k_send_chunk, &err);
        if (n > 0) {
            c->sent += size_t(n);
            c->send_progress = now;
            continue;
        }
        if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) return;
        reply_done(c, false, now);
        close_conn(c);
        return;
    }
    reply_done(c, true, now);
    // The end of the reply; the connection closes once the client has closed
    // its side or the drain time is up.
    platform::socket_shutdown_send(c->fd);
    c->phase = Conn::Draining;
    c->deadline = now + std::chrono::milliseconds(k_drain_ms);
    if (c->peer_done) close_conn(c);
}

// A reply went out whole (delivered) or was given up on.
void IoLoop::reply_done(Conn* c, bool delivered, Clock::time_point now) {
    debug_server_add_tcp_stall_ms(uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now - c->send_start).count()));
    if (!delivered) debug_server_add_tcp_drop();
    std::vector<char>().swap(c->out);
    if (c->seq == 0) return;
    {
        std::lock_guard<std::mutex> lk(*s_io_mutex);
        if (c->seq > s_io_done_seq) s_io_done_seq = c->seq;
    }
    s_io_resp_cv->notify_all();
    c->seq = 0;
}

void IoLoop::expire(Clock::time_point now) {
    for (auto& up : conns_) {
        Conn* c = up.get();
        if (c->fd < 0 || c == posted_) continue;
        switch (c->phase) {
            case Conn::Reading:
                if (now >= c->deadline) close_conn(c);  // fell silent: no reply
                break;
            case Conn::Waiting:
                // Never handed over: the emulation thread is busy with others.
                if (now >= c->deadline) start_send(c, k_busy, sizeof k_busy - 1, now);
                break;
            case Conn::Sending:
                if (now - c->send_progress >= std::chrono::milliseconds(k_send_timeout_ms) ||
                    now - c->send_start > std::chrono::milliseconds(k_send_budget_ms)) {
                    reply_done(c, false, now);  // a client that stopped reading loses its reply
                    close_conn(c);
                }
                break;
            case Conn::Draining:
                if (now >= c->deadline) close_conn(c);
                break;
        }
    }
}

int IoLoop::poll_timeout_ms(Clock::time_point now) const {
    Clock::time_point until = now + std::chrono::milliseconds(1000);
    for (const auto& up : conns_) {
        const Conn* c = up.get();
        if (c->fd < 0 && c != posted_) continue;
        Clock::time_point t = c->deadline;
        if (c->phase == Conn::Sending) {
            const Clock::time_point stall = c->send_progress + std::chrono::milliseconds(k_send_timeout_ms);
            const Clock::time_point budget = c->send_start + std::chrono::milliseconds(k_send_budget_ms + 1);
            t = stall < budget ? stall : budget;
        }
        if (t < until) until = t;
    }
    if (until <= now) return 0;
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) + 1;
}

void IoLoop::close_all() {
    if (posted_) {
        std::lock_guard<std::mutex> lk(*s_io_mutex);
        if (s_io_state.load() == 1 && s_io_req_seq == posted_->seq) {
            s_io_state.store(0);
            set_waiting(false, false);
        }
        posted_ = nullptr;
    }
    for (auto& c : conns_) {
        if (c->seq) reply_done(c.get(), false, Clock::now());
        close_conn(c.get());
    }
    conns_.clear();
}

void IoLoop::run() {
    std::vector<platform::SocketPoll> items;
    std::vector<Conn*> polled;
    while (s_io_running.load()) {
        Clock::time_point now = Clock::now();
        if (posted_) check_posted(now);
        if (!posted_) {
            // The next complete request, in the order the lines came.
            Conn* next = nullptr;
            for (auto& c : conns_)
                if (c->phase == Conn::Waiting && c->fd >= 0 && (!next || c->order < next->order)) next = c.get();
            if (next) {
                post(next);
                continue;
            }
        }
        expire(now);
        conns_.erase(std::remove_if(conns_.begin(), conns_.end(),
                                    [this](const std::unique_ptr<Conn>& c) { return c->fd < 0 && c.get() != posted_; }),
                     conns_.end());

        items.clear();
        polled.clear();
        platform::SocketPoll w;
        w.fd = s_wake;
        w.want_read = true;
        items.push_back(w);
        platform::SocketPoll l;
        l.fd = s_listen;
        l.want_read = conns_.size() < k_max_conns ||
                      std::any_of(conns_.begin(), conns_.end(), [](const std::unique_ptr<Conn>& c) { return c->phase == Conn::Reading; });
        items.push_back(l);
        for (auto& up : conns_) {
            Conn* c = up.get();
            if (c->fd < 0) continue;
            platform::SocketPoll p;
            p.fd = c->fd;
            p.want_read = !c->peer_done;
            p.want_write = c->phase == Conn::Sending;
            if (!p.want_read && !p.want_write) continue;
            items.push_back(p);
            polled.push_back(c);
        }
        int err = 0;
        const int ready = platform::socket_poll(items.data(), items.size(), poll_timeout_ms(now), &err);
        if (!s_io_running.load()) break;
        if (ready < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (ready == 0) continue;
        if (items[0].readable) platform::wake_channel_clear(s_wake);
        now = Clock::now();
        for (size_t i = 0; i < polled.size(); i++) {
            Conn* c = polled[i];
            const platform::SocketPoll& p = items[i + 2];
            if (c->fd < 0) continue;
            if (p.writable && c->phase == Conn::Sending) try_send(c, now);
            if (c->fd >= 0 && (p.readable || p.failed)) on_readable(c, now);
        }
        if (items[1].readable || items[1].failed) accept_new(now);
    }
    close_all();
}

void io_thread_main(void*) {
    IoLoop loop;
    loop.run();
}

bool pending_untaken() {
    return s_io_state.load() == 1 && s_io_req_seq != s_io_taken_seq;
}

}  // namespace

extern "C" {

int g_debug_request_waiting;
int g_debug_request_quick;

void debug_server_init(int port) {
    t_emulation = true;  // the caller goes on to run the guest
    // 1. Port (kept while a listener from an earlier init is open).
    if (port > 0 && s_listen < 0) s_port = port;

    // 2. Environment switches.
    reset_switches();
    switch_pad_type();
    switch_record_frame();
    switch_read_watch();
    switch_pc_probe();
    switch_cyc_watch();
    s_commands_run.store(0);

    // 3-5. Listening socket.
    if (s_listen < 0) {
        int err = 0;
        const int fd = platform::socket_open_tcp(&err);
        if (fd < 0) {
            s_listen_err = err;
            std::printf("karvo: debug server socket() FAILED: %s\n", std::strerror(err));
            std::fflush(stdout);
            return;
        }
        if (!platform::socket_bind_loopback(fd, s_port, &err)) {
            s_listen_err = err;
            std::printf("karvo: debug server bind(%d) FAILED: %s\n", s_port, std::strerror(err));
            std::fflush(stdout);
            platform::socket_close(fd);
            s_listen = platform::kNoSocket;
            return;
        }
        if (!platform::socket_listen(fd, k_backlog, &err)) {
            s_listen_err = err;
            std::printf("karvo: debug server listen(%d) FAILED: %s\n", s_port, std::strerror(err));
            std::fflush(stdout);
            platform::socket_close(fd);
            return;
        }
        s_listen_err = 0;
        s_listen = fd;
        platform::socket_set_nonblocking(fd, true);  // the I/O thread accepts only what poll reported
        std::printf("karvo: debug server LISTENING on 127.0.0.1:%d\n", s_port);
        std::fflush(stdout);
    }

    // 6. Phase sampler.
    if (!s_sampler_started) s_sampler_started = debug_sampler_start() != 0;

    // 7. Hand-off and the I/O thread.
    if (!s_io_mutex) {
        s_io_mutex = new (std::nothrow) std::mutex;
        s_io_resp_cv = new (std::nothrow) std::condition_variable;
        s_io_req_cv = new (std::nothrow) std::condition_variable;
    }
    if (s_wake < 0) {
        int err = 0;
        s_wake = platform::wake_channel_open(&err);
        if (s_wake < 0) std::fprintf(stderr, "karvo: debug server wake channel not made: %s\n", std::strerror(err));
    }
    if (s_io_mutex && s_io_resp_cv && s_io_req_cv) {
        std::lock_guard<std::mutex> lk(*s_io_mutex);
        s_io_state.store(0);
        s_io_taken_seq = s_io_req_seq;
        set_waiting(false, false);
    }
    if (s_io_mutex && s_io_resp_cv && s_io_req_cv && s_wake >= 0 && !s_io_thread) {
        s_io_running.store(1);
        std::string error;
        s_io_thread = platform::thread_start("psx-dbg-io", platform::ThreadPriority::Normal, io_thread_main,
                                             nullptr, &error);
        if (!s_io_thread) {
            s_io_running.store(0);
            std::fprintf(stderr, "karvo: debug server I/O thread not started: %s\n", error.c_str());
        }
    }

    // 8. Trace rings.
    debug_history_init_rings();
    debug_freeze_rings_setup();
    setup_rings();
    debug_evcb_counters_reset();

    // 9. Function trace, its filter, the precision-geometry trace sources and
    // the write-trace range counts.
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
    switch_fn_filter();
    debug_fntrace_init();
    pgxp_set_trace_sources(&g_debug_last_store_pc, reinterpret_cast<const int32_t*>(&s_frame_count));
    s_switches.wtrace_boot_range_count = 1;
    s_switches.wtrace_trans_range_count = 1;

    // 10. Extra boot write-trace ranges.
    switch_wtrace_boot_ranges();

    // 11. MMIO read-trace ranges (the CD-ROM controller's registers and the
    // interrupt registers); watchpoints and snapshot regions follow the
    // generation.
    s_switches.mmio_rtrace_count = 2;
    s_switches.mmio_rtrace_lo[0] = 0x1F801800u;
    s_switches.mmio_rtrace_hi[0] = 0x1F801804u;
    s_switches.mmio_rtrace_lo[1] = 0x1F801070u;
    s_switches.mmio_rtrace_hi[1] = 0x1F801078u;

    // 12. Families that take the switches: write-trace defaults and the store
    // recorder, the read trace, probes and cycle watch, the initial pad type,
    // the watch table.
    debug_wtrace_init();
    debug_mmio_init();
    debug_probes_init();
    debug_input_init();
    debug_memory_init();
    std::fflush(stdout);
}

void debug_server_poll(void) {
    starvation_watchdog_heartbeat();
    if (!s_io_mutex || s_parked.load(std::memory_order_acquire) || s_polling || debug_reply_in_command()) return;
    if (s_io_state.load(std::memory_order_acquire) != 1) return;
    char line[k_line_buf];
    uint64_t seq = 0;
    {
        std::lock_guard<std::mutex> lk(*s_io_mutex);
        if (!pending_untaken()) return;
        seq = take_request(line);
    }
    run_taken(line);
    const bool quit = debug_server_quit_requested() != 0;
    std::unique_lock<std::mutex> lk(*s_io_mutex);
    if (s_io_state.load() != 1 || s_io_req_seq != seq) {
        // Withdrawn meanwhile: the client already has the busy reply.
        lk.unlock();
        if (quit) debug_server_quit_exit();
        return;
    }
    s_io_state.store(2);
    if (!quit) {
        lk.unlock();
        wake_io();
        s_io_resp_cv->notify_all();
        return;
    }
    wake_io();
    s_io_resp_cv->notify_all();
    // The quit answer goes out before the process ends.
    s_io_resp_cv->wait_for(lk, std::chrono::milliseconds(k_send_budget_ms + 1000),
                           [&] { return s_io_done_seq >= seq || !s_io_running.load(); });
    lk.unlock();
    debug_server_quit_exit();
}

void debug_server_park_begin(void) {
    // Only the emulation thread parks: a swap on the render thread happens
    // while the guest runs. Inner brackets only count.
    if (!t_emulation || t_park_depth++ > 0) return;
    if (!s_io_mutex || !s_io_running.load(std::memory_order_relaxed) || s_polling) return;
    bool pending;
    {
        std::lock_guard<std::mutex> lk(*s_io_mutex);
        s_parked.store(true);
        pending = pending_untaken();
    }
    if (pending) wake_io();  // the I/O thread may run it now
}

int debug_server_running_parked(void) {
    return t_parked_run ? 1 : 0;
}

void debug_server_park_end(void) {
    if (!t_emulation || t_park_depth == 0 || --t_park_depth > 0) return;
    if (!s_io_mutex || !s_parked.load(std::memory_order_relaxed)) return;
    std::unique_lock<std::mutex> lk(*s_io_mutex);
    s_parked.store(false);
    s_io_resp_cv->wait(lk, [] { return !s_parked_busy; });
}

void debug_server_serve_for_ms(uint32_t ms) {
    debug_server_serve_for_us(uint64_t(ms) * 1000u, 0);
}

void debug_server_serve_for_us(uint64_t us, uint32_t spin_tail_us) {
    if (!s_io_mutex || !s_io_running.load() || us == 0) return;
    const Clock::time_point until = Clock::now() + std::chrono::microseconds(us);
    const Clock::time_point sleep_until =
        until - std::chrono::microseconds(spin_tail_us < us ? spin_tail_us : us);
    const auto request_or_stop = [] { return s_io_state.load() == 1 || !s_io_running.load(); };
    Clock::time_point watch_until{};  // the spin after an answer
    for (;;) {
        const uint64_t ran = s_commands_run.load(std::memory_order_relaxed);
        debug_server_poll();
        if (!s_io_running.load()) return;
        const Clock::time_point now = Clock::now();
        if (now >= until) return;
        if (s_commands_run.load(std::memory_order_relaxed) != ran) watch_until = now + k_serve_spin;
        if (now >= sleep_until) {
            if (!spin_until(until, request_or_stop)) return;
            continue;
        }
        if (now < watch_until) {
            spin_until(watch_until < sleep_until ? watch_until : sleep_until, request_or_stop);
            continue;
        }
        std::unique_lock<std::mutex> lk(*s_io_mutex);
        s_io_req_cv->wait_until(lk, sleep_until, [] { return pending_untaken() || !s_io_running.load(); });
    }
}

void debug_server_shutdown(void) {
    s_io_running.store(0);
    platform::socket_wake(s_listen);
    wake_io();
    if (s_io_thread) {
        {
            std::lock_guard<std::mutex> lk(*s_io_mutex);
            s_io_resp_cv->notify_all();
            s_io_req_cv->notify_all();
        }
        platform::thread_join(s_io_thread);
        s_io_thread = nullptr;
    }
    // Closed only after the thread is gone, so it never accepts on a reused number.
    if (s_listen >= 0) {
        platform::socket_close(s_listen);
        s_listen = platform::kNoSocket;
    }
    if (s_client >= 0) {
        platform::socket_close(s_client);
        s_client = platform::kNoSocket;
    }
}

void debug_server_get_status(int* running, int* port, int* listen_error) {
    if (running) *running = s_listen >= 0 ? 1 : 0;
    if (port) *port = s_port;
    if (listen_error) *listen_error = s_listen_err;
}

int debug_server_is_connected(void) {
    return s_client >= 0 ? 1 : 0;
}

int debug_server_active(void) {
    return s_io_running.load(std::memory_order_relaxed);
}

uint64_t debug_server_commands_run(void) {
    return s_commands_run.load(std::memory_order_relaxed);
}

const DebugInitSwitches* debug_server_init_switches(void) {
    return &s_switches;
}

const uint32_t* debug_server_probe_preset(int which, int* count) {
    const ProbePreset& p = k_probe_presets[which >= 1 && which <= 5 ? which - 1 : 0];
    if (count) *count = p.count;
    return p.pcs;
}

DebugRing* debug_ring(DebugRingId id) {
    return &s_rings[int(id) < 0 || id >= DEBUG_RING_COUNT ? 0 : int(id)];
}

void* debug_ring_slots(DebugRingId id, uint32_t record_bytes) {
    if (int(id) < 0 || id >= DEBUG_RING_COUNT || record_bytes == 0) return nullptr;
    DebugRing& r = s_rings[id];
    if (!r.set_up) return nullptr;
    if (r.slots) return r.record_bytes == record_bytes ? r.slots : nullptr;
    // calloc of this size maps fresh zero pages: untouched slots cost nothing.
    void* p = std::calloc(size_t(r.capacity), record_bytes);
    if (!p) return nullptr;
    r.record_bytes = record_bytes;
    __atomic_store_n(&r.slots, p, __ATOMIC_RELEASE);
    return p;
}

void debug_server_set_busy_wait_for_tests(uint32_t ms) {
    s_busy_budget_ms.store(ms ? ms : k_busy_budget_ms);
}

void debug_server_set_send_buffer_for_tests(int bytes) {
    s_test_send_buffer.store(bytes > 0 ? bytes : 0);
}

}  // extern "C"
