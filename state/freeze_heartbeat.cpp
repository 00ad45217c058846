// Freeze heartbeat and freeze dumps.
//
// The main thread's stack is walked inside its own signal handler: the
// heartbeat thread signals it, the handler records return addresses with an
// unwinder warmed up at start (no locks, no allocation) and raises a flag;
// symbols and modules are looked up afterwards on the heartbeat thread.
#include "state/freeze_heartbeat.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <execinfo.h>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "debug/debug_freeze.h"
#include "debug/debug_hooks.h"
#include "include/psx_cpu_state.h"
#include "runtime/core/bus_deps.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/core/timers.h"
#include "runtime/core/traps.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/psx_bios_backend.h"
#include "state/crash_trace.h"
#include "state/run_files.h"

// The program's own code, as the linker lays it out.
extern "C" char __executable_start;
// Only the addresses of these two symbols are used, as the bounds freeze_walk_safe_at checks a
// program counter against; the characters stored there mean nothing.
extern "C" char etext;

// The presenter's counters, weak: programs without the host link without them.
extern int g_present_slow_count __attribute__((weak));
// An undefined weak symbol has a null address, so test &g_present_vsync_disabled before reading
// the value, as freeze_dump_write does; reading it untested would dereference null.
extern bool g_present_vsync_disabled __attribute__((weak));

namespace {

constexpr const char* kHeartbeatPath = "psx_freeze_heartbeat.json";

// Written in place by heartbeat_write and read back by ring_members.
FreezeSample s_ring[64];
// s_ring_head is the slot the next sample goes into, so the newest sample sits one before it.
// s_ring_count stops at 64 and falls back to 0 while classification is paused.
uint32_t s_ring_head = 0, s_ring_count = 0;
FreezeDumpPolicy s_dump_policy;
char s_backend[32] = "psx-runtime";
std::atomic<int> s_started{0};
std::atomic<int> s_stop{0};
// Zero until freeze_heartbeat_start runs; write_main_stack takes zero to mean there is no thread
// to signal.
pid_t s_main_thread_id = 0;
pthread_t s_main_thread;
pthread_t s_thread;
std::atomic<int> s_wedge_classification_paused{0};
// Passed to freeze_dump_write through this variable, not as an argument: set it before asking for
// a dump, since it picks the wedge name and how the stack is sampled.
uint32_t s_last_wedge_kind = 0;
// Taken once per dump attempt, failed ones included, so two dumps of one run in the same second
// still get different file names.
std::atomic<uint32_t> s_dump_sequence{0};
// Owns s_dump_text, s_dump_cpu_block and the stream buffer in write_dump_file. A second dump is
// refused, not queued, because its caller may be a signal handler that must not wait.
std::atomic<int> s_dump_in_progress{0};
// Set once and not cleared by stop or start, so a process writes at most one fatal dump.
std::atomic<int> s_fatal_dumped{0};
int s_period_ms = 100;
char s_heartbeat_text[65536];
char s_dump_text[1 << 20];  // a dump with eight stack walks
// The heartbeat thread and a dump (perhaps from a fatal signal on another
// thread) build their CPU blocks at the same time: one buffer each.
char s_cpu_block[6144];
char s_dump_cpu_block[6144];

// Stack walk taken by the main thread's own handler.
int s_walk_signal = 0;
void* s_walk_frames[128];
// Handshake with walk_handler: -1 means asked and not yet answered, 0 means the handler declined
// to walk, and a positive value is the number of valid entries in s_walk_frames.
std::atomic<int> s_walk_count{-1};

// Text under construction. len leaves out the closing NUL and cap includes it, so p[len] must stay
// a NUL within cap.
struct Buf {
    char* p;
    size_t cap, len;
};
// Appends a piece only when it fits completely.
bool add(Buf& b, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool add(Buf& b, const char* fmt, ...) {
    if (b.len >= b.cap) return false;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(b.p + b.len, b.cap - b.len, fmt, ap);
    va_end(ap);
    // vsnprintf answers the length it wanted to write, without the NUL. With cap 8 and len 5 three
    // bytes are left: "ab" fits, while "abc" answers 3 and is rejected because the NUL would have
    // no place. Putting the NUL back at the old end removes the partial piece.
    if (n < 0 || size_t(n) >= b.cap - b.len) {
        b.p[b.len] = '\0';
        return false;
    }
    b.len += size_t(n);
    return true;
}

// The CPU's exception and the serial port's interrupt diagnostics, read together.
struct CoreDiag {
    uint64_t checks = 0, cooldown = 0, entries = 0, reentry = 0;
    uint32_t dispatch = 0;
    int in_exc = 0, sio_pending = 0, sio_countdown = 0, card = 0;
    uint16_t sio_stat = 0, sio_ctrl = 0;
};

CoreDiag read_core_diag() {
    CoreDiag d;
    psx_get_freeze_diag(&d.checks, &d.dispatch, &d.in_exc, &d.cooldown, &d.entries, &d.reentry);
    sio_get_freeze_diag(&d.sio_pending, &d.sio_countdown, &d.sio_stat, &d.sio_ctrl, &d.card);
    return d;
}

// Fields are read one after another while the emulation may be running, so a sample is a close
// sequence of readings and not one frozen instant.
void take_sample(FreezeSample& s) {
    const CoreDiag d = read_core_diag();
    uint16_t t1c = 0, t1t = 0;
    uint32_t t1m = 0;
    uint64_t t1f = 0;
    timers_get_debug(1, &t1c, &t1t, &t1m, &t1f);
    s.frame = s_frame_count;
    s.cycle = psx_get_cycle_count();
    s.reentry_blocks = d.reentry;
    s.interp_insns = g_dirty_ram_insns_run;
    s.cur_fn = g_debug_current_func_addr;
    s.store_pc = g_debug_last_store_pc;
    s.i_stat = i_stat;
    s.sio_stat = d.sio_stat;
    s.sio_ctrl = d.sio_ctrl;
    s.in_exc = uint8_t(d.in_exc);
    s.mc_max = uint8_t(sio_get_mc_max_state());
    s.wall = int64_t(std::time(nullptr));
    s.tcp_ms = debug_server_get_tcp_stall_ms();
    s.t1_count = t1c;
    s.t1_irq_fired = t1f;
    s.program_stores = psx_program_store_count();
}

// Produces a whole JSON value, either null or a string with its quotes, so the caller prints it
// with a bare %s and adds no quotes.
void escape_fatal(char* out, size_t size) {
    const char* r = g_psx_fatal_reason;
    if (!r) {
        std::snprintf(out, size, "null");
        return;
    }
    // With two quotes and the NUL, the longest escaped text needs 386 bytes, which fits the
    // caller's 400. Keep that margin if either size changes, or the closing quote is lost.
    char esc[384];
    crash_trace_escape(r, esc, sizeof esc, 1);
    std::snprintf(out, size, "\"%s\"", esc);
}

// The heartbeat header members (without the opening brace).
void header_members(Buf& b, bool full, int64_t wall, uint64_t frame, uint64_t cycle, uint32_t cur_fn,
                    uint32_t store_pc, uint32_t istat, uint32_t imask, uint64_t checks, uint32_t dispatch,
                    int in_exc, uint64_t cooldown, uint64_t entries, uint64_t reentry, int sio_pending,
                    int sio_countdown, uint16_t sio_stat, uint16_t sio_ctrl, int card, uint32_t mc_max,
                    uint32_t tx_writes) {
    add(b, "  \"backend\": \"%s\",\n  \"wall_clock_epoch\": %lld,\n  \"frame_count\": %llu,\n", s_backend,
        (long long)wall, (unsigned long long)frame);
    add(b,
        "  \"psx_cycle_count\": %llu,\n  \"current_func\": \"0x%08X\",\n  \"last_store_pc\": \"0x%08X\",\n",
        (unsigned long long)cycle, cur_fn, store_pc);
    add(b, "  \"total_checks\": %llu,\n  \"dispatch_count\": %u,\n  \"in_exception\": \"0x%08X\",\n",
        (unsigned long long)checks, dispatch, uint32_t(in_exc));
    if (full) add(b, "  \"post_exception_cooldown\": %d,\n", int(cooldown));
    add(b, "  \"exception_entries\": \"0x%08X\",\n  \"exception_reentry_blocks\": %llu,\n", uint32_t(entries),
        (unsigned long long)reentry);
    if (full)
        add(b, "  \"sio_irq_pending\": \"0x%08X\",\n  \"sio_irq_countdown\": %d,\n", uint32_t(sio_pending),
            sio_countdown);
    add(b, "  \"sio_stat\": \"0x%04X\",\n  \"sio_ctrl\": \"0x%04X\",\n  \"sio_card_active\": %d,\n", sio_stat,
        sio_ctrl, card);
    add(b, "  \"i_stat\": \"0x%08X\",\n  \"i_mask\": \"0x%08X\",\n  \"mc_max_state\": \"0x%08X\",\n", istat,
        imask, mc_max);
    add(b, "  \"tx_writes\": %d,\n  \"dirty_ram_blocks\": %llu,\n  \"dirty_ram_insns\": %llu,\n",
        int(tx_writes), (unsigned long long)g_dirty_ram_blocks_run,
        (unsigned long long)g_dirty_ram_insns_run);
    add(b, "  \"dirty_pump_max_gap_insns\": %llu,\n  \"dirty_pump_count\": %llu,\n",
        (unsigned long long)g_dirty_pump_max_gap_insns, (unsigned long long)g_dirty_pump_count);
    // These counters are read here, not passed in, and go only into the heartbeat file.
    if (full) {
        uint16_t c = 0, t = 0;
        uint32_t m = 0;
        uint64_t fired = 0;
        timers_get_debug(1, &c, &t, &m, &fired);
        add(b, "  \"t1_count\": %u,\n  \"t1_target\": %u,\n  \"t1_mode\": \"0x%04X\",\n", c, t, m & 0xFFFFu);
        // Clock source is bits 8 and 9 of the mode, interrupt on target is bit 4. A mode of 0x0158
        // gives source 1 and interrupt on target 1.
        add(b, "  \"t1_clock_src\": %u,\n  \"t1_irq_on_target\": %u,\n  \"t1_irq_fired\": %llu,\n",
            (m >> 8) & 3u, (m >> 4) & 1u, (unsigned long long)fired);
        uint32_t ra = 0, pc = 0, ssp = 0, gsp = 0, unique = 0;
        uint64_t count = 0;
        psx_bail_ledger_top(&ra, &pc, &ssp, &gsp, &count, &unique);
        add(b,
            "  \"bail_top_site_ra\": \"0x%08X\",\n  \"bail_top_wild_pc\": \"0x%08X\",\n"
            "  \"bail_top_site_sp\": \"0x%08X\",\n  \"bail_top_guest_sp\": \"0x%08X\",\n"
            "  \"bail_top_count\": %llu,\n  \"bail_unique_keys\": %u,\n",
            ra, pc, ssp, gsp, (unsigned long long)count, unique);
        add(b,
            "  \"bail_first_site_ra\": \"0x%08X\",\n  \"bail_first_wild_pc\": \"0x%08X\",\n"
            "  \"bail_first_frame\": \"0x%08X\",\n  \"bail_first_in_exc\": %u,\n",
            g_bail_first_site_ra, g_bail_first_wild_pc, g_bail_first_frame, g_bail_first_in_exc);
        // No return-address tripwire exists in this system.
        add(b,
            "  \"ra_tw_latched\": \"0x00000000\",\n  \"ra_tw_site\": 0,\n  \"ra_tw_pc\": \"0x00000000\",\n"
            "  \"ra_tw_prev_ra\": \"0x00000000\",\n  \"ra_tw_frame\": \"0x00000000\",\n  \"ra_tw_in_exc\": "
            "0,\n"
            "  \"ra_tw_sp\": \"0x00000000\",\n");
        add(b,
            "  \"vblank_raise_count\": \"0x%08X\",\n  \"vblank_deliver_count\": \"0x%08X\",\n"
            "  \"vblank_ack_count\": \"0x%08X\",\n  \"irq_deliver_count\": \"0x%08X\",\n",
            uint32_t(g_vblank_raise_count), uint32_t(g_vblank_deliver_count), uint32_t(g_vblank_ack_count),
            uint32_t(g_irq_deliver_count));
    }
    add(b, "  \"tcp_send_stall_ms\": %llu,\n  \"tcp_clients_dropped\": %d,\n",
        (unsigned long long)debug_server_get_tcp_stall_ms(), debug_server_get_tcp_drops());
    add(b,
        "  \"bail_first\": %llu,\n  \"bail_resolved\": %llu,\n  \"bail_flattened\": %llu,\n  "
        "\"bail_anomaly\": %llu",
        (unsigned long long)g_psx_bail_first, (unsigned long long)g_psx_bail_resolved,
        (unsigned long long)g_psx_bail_flattened, (unsigned long long)g_psx_bail_anomaly);
}

void ring_members(Buf& b, const char* name) {
    add(b, "  \"%s\": [", name);
    const uint32_t n = s_ring_count < 64 ? s_ring_count : 64;
    for (uint32_t i = 0; i < n; ++i) {
        // Walks from oldest to newest. With head 5 and count 3 the first index is (5 + 64 - 3) %
        // 64 = 2, then 3 and 4; adding 64 keeps the unsigned subtraction from wrapping.
        const FreezeSample& s = s_ring[(s_ring_head + 64 - n + i) % 64];
        // Remembered so that an entry can be taken back whole. An entry that leaves under 80 bytes
        // is removed too, keeping room for the closing bracket. Its leading comma goes with it, so
        // the array stays well formed and merely lacks its newest samples.
        const size_t before = b.len;
        if (!add(
                b,
                "%s\n    {\"wall\":%lld,\"frame\":%llu,\"cyc\":%llu,\"exc_re\":%llu,\"dirty_insns\":%llu,"
                "\"cur_fn\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"sio_stat\":\"0x%04X\","
                "\"sio_ctrl\":\"0x%04X\",\"in_exc\":%u,\"mc_max\":%u,\"t1_count\":%u,\"t1_irq_fired\":%llu,"
                "\"tcp_ms\":%llu,\"program_stores\":%llu}",
                i ? "," : "", (long long)s.wall, (unsigned long long)s.frame, (unsigned long long)s.cycle,
                (unsigned long long)s.reentry_blocks, (unsigned long long)s.interp_insns, s.cur_fn,
                s.store_pc, s.i_stat, s.sio_stat, s.sio_ctrl, s.in_exc, s.mc_max, s.t1_count,
                (unsigned long long)s.t1_irq_fired, (unsigned long long)s.tcp_ms,
                (unsigned long long)s.program_stores) ||
            b.cap - b.len < 80) {
            b.len = before;
            b.p[b.len] = '\0';
            break;
        }
    }
    add(b, "\n  ]");
}

// len must not exceed the 64 bytes of the local buffer. The "len" member reports what
// crash_peek_guest delivered, not what was asked for; a len of 0 reads nothing and gives an empty
// hex string.
void hex_peek(Buf& b, const char* name, uint32_t addr, int len, bool comma) {
    unsigned char bytes[64];
    const int got = len > 0 ? crash_peek_guest(addr, bytes, len) : 0;
    add(b, "%s\"%s\":{\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", comma ? "," : "", name, addr, got);
    for (int i = 0; i < got; ++i) add(b, "%02x", bytes[i]);
    add(b, "\"}");
}

// The CPU block shared by the heartbeat file and the dump.
void cpu_block(Buf& b) {
    const CPUState* c = debug_cpu_ptr;
    CPUState zero;
    std::memset(&zero, 0, sizeof zero);
    // Without a CPU the block is still written, with zero registers, so readers find the same
    // members either way.
    if (!c) c = &zero;
    // iec is bit 0 of the status register, the current interrupt enable, and im2 is bit 10, one of
    // the interrupt mask bits. A status of 0x00000401 shows both as 1.
    add(b,
        "  \"cpu\": "
        "{\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\",\"cause\":\"0x%08X\","
        "\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":[",
        c->pc, c->hi, c->lo, c->cop0[PSX_CPU_SR], c->cop0[PSX_CPU_CAUSE], c->cop0[PSX_CPU_EPC],
        c->cop0[PSX_CPU_SR] & 1u, (c->cop0[PSX_CPU_SR] >> 10) & 1u);
    for (int i = 0; i < 32; ++i) add(b, "%s\"0x%08X\"", i ? "," : "", c->gpr[i]);
    add(b, "]},\n  \"scratchpad\": \"");
    if (const uint8_t* sp = memory_get_scratchpad_ptr()) {
        static const char* d = "0123456789abcdef";
        // 1024 bytes become 2048 digits plus the NUL. The digits bypass add(), so this test is
        // their only bounds check; without room the string stays empty.
        if (b.cap - b.len > 2049) {
            for (int i = 0; i < 1024; ++i) {
                b.p[b.len++] = d[sp[i] >> 4];
                b.p[b.len++] = d[sp[i] & 15];
            }
            b.p[b.len] = '\0';
        }
    }
    add(b, "\",\n  \"ram_peeks\": {");
    // Registers 31 and 16 are the return address and s0; both are rounded down to a word boundary.
    const uint32_t ra = c->gpr[31] & ~3u, s0 = c->gpr[16] & ~3u;
    // The window opens 32 bytes before the return address to show the code around the call. Small
    // addresses are used as they are, because the subtraction would wrap to the top of the address
    // space.
    hex_peek(b, "ra", ra < 32 ? ra : ra - 32, 64, false);
    hex_peek(b, "s0", s0 < 16 ? s0 : s0 - 16, 48, true);
    uint32_t target = 0;
    if (ra >= 8) {
        // A MIPS call returns past its delay slot, so the jump itself lies 8 bytes before the
        // return address. The mask strips the segment bits, so the range test works on the
        // physical address.
        const uint32_t at = ra - 8, phys = at & 0x1FFFFFFFu;
        const bool readable = (phys >= 0x1F800000u && phys <= 0x1F8003FCu) || phys <= 0x7FFFFFu;
        uint32_t w = 0;
        // Opcodes 2 and 3 are j and jal, whose low 26 bits count words. With ra 0x80010008 and the
        // word 0x0C005000 at 0x80010000, the opcode is 3 and the target is 0x80000000 | 0x14000 =
        // 0x80014000. Register jumps leave the target at 0.
        if (readable && crash_peek_guest(at, &w, 4) == 4 && ((w >> 26) == 2 || (w >> 26) == 3))
            target = (at & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
    }
    hex_peek(b, "jal_target", target, target ? 64 : 0, true);
    hex_peek(b, "overlay_80165000", 0x80165000u, 64, true);
    add(b, "}");
}

void write_heartbeat_file() {
    const CoreDiag d = read_core_diag();
    Buf b{s_heartbeat_text, sizeof s_heartbeat_text, 0};
    s_heartbeat_text[0] = '\0';
    add(b, "{\n");
    header_members(b, true, int64_t(std::time(nullptr)), s_frame_count, psx_get_cycle_count(),
                   g_debug_current_func_addr, g_debug_last_store_pc, i_stat, i_mask, d.checks, d.dispatch,
                   d.in_exc, d.cooldown, d.entries, d.reentry, d.sio_pending, d.sio_countdown, d.sio_stat,
                   d.sio_ctrl, d.card, sio_get_mc_max_state(), sio_get_tx_writes());
    char fatal[400];
    escape_fatal(fatal, sizeof fatal);
    if (!add(b,
             ",\n  \"automatic_freeze_dumps\": %u,\n  \"failed_freeze_dumps\": %u,\n"
             "  \"suppressed_freeze_events\": %u,\n  \"automatic_freeze_dump_limit\": 2,\n  \"fatal\": %s",
             s_dump_policy.dumps_written, s_dump_policy.dumps_failed, s_dump_policy.events_suppressed, fatal))
        return;  // the header alone does not fit
    add(b, ",\n");
    ring_members(b, "ring");
    if (b.cap - b.len >= 63) {
        // The block is built in its own buffer and appended with a single add(), so the file gets
        // all of it or none; appending it member by member could cut it in the middle.
        Buf cb{s_cpu_block, sizeof s_cpu_block, 0};
        s_cpu_block[0] = '\0';
        cpu_block(cb);
        add(b, ",\n%s", s_cpu_block);
    }
    add(b, "\n}\n");
    char path[4096];
    if (!psx_run_file_path(kHeartbeatPath, path, sizeof path)) return;
    // The temporary name sits beside the target, so the rename stays on one file system and
    // replaces the old heartbeat in one step. The process id keeps two running programs from
    // writing the same temporary file.
    const std::string tmp = std::string(path) + "." + std::to_string(getpid()) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return;
    const bool ok = std::fwrite(b.p, 1, b.len, f) == b.len;
    // fclose flushes what stdio still holds, so a full disk may show up only here. On failure the
    // previous heartbeat file is left as it was.
    if (std::fclose(f) != 0 || !ok) {
        std::remove(tmp.c_str());
        return;
    }
    std::rename(tmp.c_str(), path);
}

void walk_handler(int, siginfo_t*, void* context) {
    // The interrupted code may be about to read errno after a failed call, so the handler has to
    // leave it unchanged.
    const int saved = errno;
    const auto* uc = static_cast<const ucontext_t*>(context);
    // This is where the main thread was interrupted, not the handler's own position; the decision
    // to walk depends on it.
    const uintptr_t pc = uc ? uintptr_t(uc->uc_mcontext.gregs[REG_RIP]) : 0;
    // The frames are filled in before the count is stored, and the release store pairs with the
    // acquire load in write_main_stack, so a reader that sees the count also sees the addresses.
    s_walk_count.store(freeze_walk_safe_at(pc) ? backtrace(s_walk_frames, 128) : 0, std::memory_order_release);
    errno = saved;
}

// One walk of the main thread; writes "[]" when it cannot be taken.
void write_main_stack(Buf& out) {
    // A caller on the main thread gets an empty list, as does one before start or after the
    // handler could not be installed.
    if (!s_main_thread_id || pid_t(syscall(SYS_gettid)) == s_main_thread_id || !s_walk_signal) {
        add(out, "[]");
        return;
    }
    // Must come before the signal: a count left from the last walk would be taken for the answer
    // to this one.
    s_walk_count.store(-1, std::memory_order_release);
    // tgkill reaches exactly this thread; a signal sent to the process could be handled by another
    // one, and the wrong stack would be recorded.
    if (syscall(SYS_tgkill, getpid(), s_main_thread_id, s_walk_signal) != 0) {
        add(out, "[]");
        return;
    }
    int n = -1;
    // Polls about once a millisecond for up to 200 tries, so a main thread that cannot take the
    // signal delays the dump by roughly 0.2 seconds instead of blocking it.
    for (int i = 0; i < 200 && (n = s_walk_count.load(std::memory_order_acquire)) < 0; ++i) usleep(1000);
    if (n < 0) {
        add(out, "[]");
        return;
    }
    // The thread runs on again: symbols are looked up now.
    add(out, "[");
    for (int i = 0; i < n; ++i) {
        const uintptr_t a = reinterpret_cast<uintptr_t>(s_walk_frames[i]);
        add(out, "%s{\"depth\":%u,\"addr\":\"0x%016llX\"", i ? "," : "", unsigned(i), (unsigned long long)a);
        Dl_info info;
        // dladdr can know the module without knowing a symbol, as for functions missing from the
        // dynamic symbol table, so name and module are tested separately.
        if (dladdr(s_walk_frames[i], &info)) {
            if (info.dli_sname) {
                char sym[511];
                size_t k = 0;
                for (const char* p = info.dli_sname; *p && k < 510; ++p) {
                    const unsigned char ch = static_cast<unsigned char>(*p);
                    // Characters that would need JSON escaping become an underscore, so the text
                    // cannot grow past the 510 bytes copied.
                    sym[k++] = (ch == '"' || ch == '\\' || ch < 32) ? '_' : char(ch);
                }
                sym[k] = '\0';
                // Distance from the start of the symbol: address 0x401234 in a function at
                // 0x401200 gives 52.
                add(out, ",\"symbol\":\"%s\",\"displacement\":%llu", sym,
                    (unsigned long long)(a - reinterpret_cast<uintptr_t>(info.dli_saddr)));
            }
            if (info.dli_fname && *info.dli_fname) {
                const char* base = std::strrchr(info.dli_fname, '/');
                // The offset from the module's load base stays the same between runs, while the
                // absolute address moves with address space randomisation.
                add(out, ",\"module\":\"%s\",\"rva\":\"0x%llX\"", base ? base + 1 : info.dli_fname,
                    (unsigned long long)(a - reinterpret_cast<uintptr_t>(info.dli_fbase)));
            }
        }
        add(out, "}");
    }
    add(out, "]");
}

// The eight debug rings, each after its key, with the dump's caps.
void write_debug_rings(FILE* f) {
    // The limits are repeated as text in the "caps" member of freeze_dump_write; change both
    // together, or the dump will state limits it did not use.
    const struct {
        const char* key;
        void (*writer)(FILE*, unsigned);
        unsigned max;
    } rings[] = {
        {"wtrace_all", debug_server_freeze_dump_wtrace_all_json, 262144},
        {"wtrace", debug_server_freeze_dump_wtrace_json, 65536},
        {"frame_history", debug_server_freeze_dump_frame_history_json, 3600},
        {"sio_pc_trace", debug_server_freeze_dump_sio_pc_json, 65536},
        {"thread_trace", debug_server_freeze_dump_thread_trace_json, 65536},
        {"restore_trace", debug_server_freeze_dump_restore_trace_json, 65536},
        {"fn_entry", debug_server_freeze_dump_fn_entry_json, 65536},
        {"dirty_block", debug_server_freeze_dump_dirty_block_json, 262144},
    };
    for (const auto& r : rings) {
        // The comma comes first because the text written before the rings ends without one.
        std::fprintf(f, ",\n  \"%s\": ", r.key);
        r.writer(f, r.max);
    }
}

// The dump text up to `split`, the debug rings, then the rest; written to a
// temporary file renamed into place, so a reader never sees half a dump. The
// fatal dump may get here inside a signal handler; the crash backstop's
// alarm bounds a stdio call that cannot finish there.
bool write_dump_file(const char* file_name, const char* text, size_t split, size_t len) {
    char name[4096], tmp[4200];
    if (!psx_run_file_path(file_name, name, sizeof name)) return false;
    const int n = std::snprintf(tmp, sizeof tmp, "%s.tmp", name);
    if (n < 0 || size_t(n) >= sizeof tmp) return false;
    const int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        // Until fdopen succeeds the descriptor belongs to this function; afterwards fclose closes
        // it, and closing it here as well would be a second close.
        close(fd);
        unlink(tmp);
        return false;
    }
    // Static, so the stream does not need a buffer of its own from the allocator;
    // s_dump_in_progress keeps two dumps from sharing it. setvbuf has to run before the first
    // write.
    static char s_stream_buf[65536];
    setvbuf(f, s_stream_buf, _IOFBF, sizeof s_stream_buf);
    std::fwrite(text, 1, split, f);
    write_debug_rings(f);
    std::fwrite(text + split, 1, len - split, f);
    // The stream's error flag stays set once a write fails, so one test here covers both halves
    // and the rings between them.
    bool ok = std::ferror(f) == 0;
    if (std::fclose(f) != 0) ok = false;
    if (ok && rename(tmp, name) == 0) return true;
    unlink(tmp);
    return false;
}

void* heartbeat_thread(void*) {
    // The flag is looked at once per round, so a stop waits for the current step and sleep to
    // finish.
    while (!s_stop.load()) {
        heartbeat_write();
        usleep(useconds_t(s_period_ms) * 1000u);
    }
    return nullptr;
}

// Values held in the sample come from the sample; the interrupt mask, the check counters and the
// card state are read anew at dump time.
int write_dump_for(const FreezeSample& s) {
    const CoreDiag d = read_core_diag();
    return freeze_dump_write(s.wall, s.frame, s.cycle, s.reentry_blocks, s.cur_fn, s.store_pc, s.i_stat,
                             i_mask, s.in_exc, d.checks, d.dispatch, d.entries, s.sio_stat, s.sio_ctrl, d.card,
                             s.mc_max, sio_get_tx_writes());
}

}  // namespace

extern "C" {

/* The unwinder takes the loader's and its own frame-table locks. A thread
 * stopped inside a library (the GL driver compiling and registering code, the
 * dynamic loader, the allocator) may hold one of them, and walking it from
 * its own signal handler would then wait forever; a thread in our own code,
 * or one blocked in a system call, holds none of those. */
int freeze_walk_safe_at(uintptr_t pc) {
    if (pc >= uintptr_t(&__executable_start) && pc < uintptr_t(&etext)) return 1;
    // In a system call: the kernel leaves pc just after the instruction, or on
    // it when the call will be restarted. Bytes are read only on pc's page.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pc);
    // 0F 05 is the x86-64 syscall instruction. Only bytes on pc's own page are touched, since a
    // neighbouring page may be unmapped: at page offset 1 the two bytes before pc are skipped, and
    // at offset 4095 the two from pc on.
    const uintptr_t in_page = pc & 4095u;
    if (in_page >= 2 && p[-2] == 0x0F && p[-1] == 0x05) return 1;
    return pc && in_page <= 4094u && p[0] == 0x0F && p[1] == 0x05;
}

const char* freeze_kind_name(uint32_t kind) {
    switch (kind) {
        case 0:
            return "(none)";
        case 1:
            return "hard_freeze";
        case 2:
            return "reentry_storm";
        case 3:
            return "slow_frames";
        case 4:
            return "fatal";
        case 5:
            return "spin_freeze";
    }
    return "unknown";
}

// The order of the tests sets the priority: hard, then storm, then slow, then spin.
// heartbeat_write passes samples 19 periods apart, about 1.9 seconds at the default rate.
int freeze_classify(const FreezeSample* now, const FreezeSample* then) {
    // A frame count that went backwards would wrap the unsigned difference below into a huge
    // number. The zero case must also return before the division.
    if (now->frame < then->frame) return FREEZE_KIND_HARD;
    const uint64_t frames = now->frame - then->frame;
    if (frames == 0) return FREEZE_KIND_HARD;
    // Average blocked re-entries per frame, by whole division: over 5 frames, 100004 blocks give
    // 20000 and pass, 100005 give 20001 and count as a storm. A counter that went backwards skips
    // the test.
    if (now->reentry_blocks >= then->reentry_blocks &&
        (now->reentry_blocks - then->reentry_blocks) / frames > 20000)
        return FREEZE_KIND_REENTRY_STORM;
    // A program waiting each frame in the same place (native code names no
    // function and runs no interpreted instruction) still does its own work
    // between two samples; a wedged one stores nothing outside its
    // interrupt handlers.
    const bool stationary = now->cur_fn == then->cur_fn && now->store_pc == then->store_pc &&
                            now->interp_insns == then->interp_insns &&
                            now->program_stores == then->program_stores;
    // Tested before `stationary`, so a program that stands still at under 10 frames in the window
    // is reported as slow, not as spinning.
    if (frames < 10) return FREEZE_KIND_SLOW_FRAMES;
    // Recent activity of the video decoder explains a program that stands still, so it is not
    // reported as a wedge.
    if (stationary) return mdec_recently_active(uint32_t(frames + 1)) ? FREEZE_KIND_NONE : FREEZE_KIND_SPIN;
    return FREEZE_KIND_NONE;
}

// Decides whether this sample deserves a dump. An answer of 1 leaves pending_kind set, and the
// caller must report the outcome through freeze_dump_policy_record_result. While blocked, nothing
// in the policy changes.
int freeze_dump_policy_observe(FreezeDumpPolicy* p, uint32_t kind, int blocked) {
    if (!p || blocked) return 0;
    // Fatal and unknown kinds neither open an episode nor count as calm.
    const bool dumpable = kind == 1 || kind == 2 || kind == 3 || kind == 5;
    if (kind == 0) {
        // An episode ends after 20 calm samples, and a dumpable kind in between starts the count
        // again. A wedge that flickers on and off therefore stays one episode.
        if (p->in_episode && ++p->calm_samples >= 20) {
            p->calm_samples = 0;
            p->episode_kind = 0;
            p->in_episode = 0;
        }
        return 0;
    }
    if (!dumpable) return 0;
    p->calm_samples = 0;
    if (p->in_episode) {
        // Within an episode only a step up to a hard freeze gets through. For kinds 3, 3, 1, 1 the
        // first opens the episode, the second is ignored, the third escalates and the fourth is
        // ignored.
        if (!(kind == 1 && p->episode_kind != 1)) return 0;
        p->episode_kind = 1;
    } else {
        p->in_episode = 1;
        p->episode_kind = kind;
    }
    // There are two dump budgets, one for hard freezes and one shared by the storm, slow and spin
    // kinds, which makes the limit of 2 shown in the heartbeat file. An event whose budget is
    // spent is only counted.
    if (kind == 1) {
        if (p->hard_done) {
            p->events_suppressed++;
            return 0;
        }
    } else if (p->other_done) {
        p->events_suppressed++;
        return 0;
    }
    p->pending_kind = kind;
    return 1;
}

void freeze_dump_policy_record_result(FreezeDumpPolicy* p, int ok) {
    if (!p || !p->pending_kind) return;
    const bool hard = p->pending_kind == 1;
    if (ok) {
        p->dumps_written++;
        if (hard)
            p->hard_done = 1;
        else
            p->other_done = 1;
    } else {
        p->dumps_failed++;
        if (hard) {
            // The third failure spends the budget, so a disk that cannot be written is not tried
            // for ever.
            if (++p->hard_failures > 2) p->hard_done = 1;
        } else if (++p->other_failures > 2) {
            p->other_done = 1;
        }
        // Closing the episode after a failure lets the next sample of the same kind open a new one
        // and try again; otherwise it would be ignored as part of the old episode.
        p->calm_samples = 0;
        p->episode_kind = 0;
        p->in_episode = 0;
    }
    p->pending_kind = 0;
}

// Answers 1 only when the whole name fits. Backend "psx-runtime", time 1000 and sequence 0 give
// psx_freeze_dump_psx-runtime_1000_0.json.
int freeze_dump_format_path(char* buf, size_t size, const char* backend, long long wall, uint32_t seq) {
    if (!buf || !size) return 0;
    const int n =
        std::snprintf(buf, size, "psx_freeze_dump_%s_%lld_%u.json", backend ? backend : "", wall, seq);
    return n > 0 && size_t(n) < size;
}

void freeze_dump_main_stack_json(FILE* f) {
    if (!f) return;
    // Static, so callers must not overlap; the walk also shares s_walk_frames and s_walk_count
    // with the dumps.
    static char text[131072];
    Buf b{text, sizeof text, 0};
    text[0] = '\0';
    write_main_stack(b);
    std::fwrite(b.p, 1, b.len, f);
}

int freeze_dump_write(int64_t wall, uint64_t frame, uint64_t cycle, uint64_t reentry_blocks, uint32_t cur_fn,
                      uint32_t store_pc, uint32_t istat, uint32_t imask, int in_exception,
                      uint64_t total_checks, uint32_t dispatch_count, uint64_t exc_entries, uint16_t sio_stat,
                      uint16_t sio_ctrl, int card_active, uint32_t mc_max_state, uint32_t tx_writes) {
    int expected = 0;
    if (!s_dump_in_progress.compare_exchange_strong(expected, 1)) return 0;
    const uint32_t seq = s_dump_sequence.fetch_add(1);
    char name[128];
    if (!freeze_dump_format_path(name, sizeof name, s_backend, (long long)wall, seq)) {
        // Each way out after the flag is taken has to clear it, or every later dump would be
        // refused.
        s_dump_in_progress.store(0);
        return 0;
    }
    Buf b{s_dump_text, sizeof s_dump_text, 0};
    s_dump_text[0] = '\0';
    add(b, "{\n");
    header_members(b, false, wall, frame, cycle, cur_fn, store_pc, istat, imask, total_checks, dispatch_count,
                   in_exception, 0, exc_entries, reentry_blocks, 0, 0, sio_stat, sio_ctrl, card_active,
                   mc_max_state, tx_writes);
    // Copied once so that the name in the header and the stack sampling below go by the same kind.
    const uint32_t kind = s_last_wedge_kind;
    add(b,
        ",\n  \"present_slow_count\": %u,\n  \"present_vsync_disabled\": %d,\n  \"wedge_kind\": %u,\n"
        "  \"wedge_kind_name\": \"%s\",\n",
        &g_present_slow_count ? unsigned(g_present_slow_count) : 0u,
        &g_present_vsync_disabled && g_present_vsync_disabled ? 1 : 0, kind, freeze_kind_name(kind));
    add(b,
        "  \"caps\": "
        "{\"wtrace_all\":262144,\"wtrace\":65536,\"frames\":3600,\"sio_pc\":65536,\"thread\":65536,"
        "\"restore\":65536,\"fn_entry\":65536,\"dirty_block\":262144},\n");
    ring_members(b, "heartbeat_ring");
    // The debug rings are streamed into the file between the two halves of
    // the text: with the server running they can hold megabytes.
    const size_t rings_at = b.len;
    add(b, ",\n  \"main_stack\": ");
    const bool other_thread = pid_t(syscall(SYS_gettid)) != s_main_thread_id;
    // A hard freeze gets one walk. The other wedges may still be moving, so several walks show
    // where the time goes. A fatal dump takes none.
    if (kind == 1) {
        write_main_stack(b);
        add(b, ",\n  \"main_stack_samples\": []");
    } else if ((kind == 2 || kind == 3 || kind == 5) && other_thread) {
        add(b, "[],\n  \"main_stack_samples\": [");
        // Eight walks with seven pauses of 2 ms. If the main thread answers none of them, the
        // waits add up to about 1.6 seconds.
        for (int i = 0; i < 8; ++i) {
            if (i) {
                add(b, ",");
                usleep(2000);
            }
            write_main_stack(b);
        }
        add(b, "]");
    } else {
        add(b, "[],\n  \"main_stack_samples\": []");
    }
    Buf cb{s_dump_cpu_block, sizeof s_dump_cpu_block, 0};
    s_dump_cpu_block[0] = '\0';
    cpu_block(cb);
    // A dump cut short by a full buffer is not valid JSON: it fails whole.
    const bool complete = add(b, "\n,\n%s\n}\n", s_dump_cpu_block);
    // An incomplete text stops here, before any file is created.
    const bool ok = complete && write_dump_file(name, b.p, rings_at, b.len);
    s_dump_in_progress.store(0);
    return ok ? 1 : 0;
}

void heartbeat_write(void) {
    // The sample is taken straight into the ring, and `now` keeps naming that slot after the head
    // moves on.
    FreezeSample& now = s_ring[s_ring_head];
    take_sample(now);
    s_ring_head = (s_ring_head + 1) % 64;
    if (s_ring_count < 64) s_ring_count++;
    uint32_t kind = 0;
    const bool paused = s_wedge_classification_paused.load() != 0;
    if (paused) {
        // Dropping the history means 20 new samples are needed after a pause, so no comparison
        // reaches back across the time the guest was held.
        s_ring_count = 0;
        s_last_wedge_kind = 0;
    } else if (s_ring_count >= 20) {
        // The head has already moved past `now`, so this is the sample 19 before it: with head 20
        // `now` is slot 19 and `then` is slot 0. With fewer than 20 samples the kind stays 0,
        // which the policy counts as calm.
        const FreezeSample& then = s_ring[(s_ring_head + 64 - 1 - 19) % 64];
        kind = uint32_t(freeze_classify(&now, &then));
    }
    if (!paused && freeze_dump_policy_observe(&s_dump_policy, kind, g_psx_fatal_reason != nullptr)) {
        // Has to be set before write_dump_for, which reads it by way of freeze_dump_write.
        s_last_wedge_kind = kind;
        freeze_dump_policy_record_result(&s_dump_policy, write_dump_for(now));
    }
    // Comes last so that the file shows the dump counters as this step left them. It is written
    // while paused and after a fatal error too.
    write_heartbeat_file();
}

// Call it from the thread to be watched: the caller's id is recorded as the main thread and
// receives the walk signal.
uintptr_t freeze_heartbeat_start(const char* backend) {
    int expected = 0;
    if (!s_started.compare_exchange_strong(expected, 1)) return 1;
    if (backend && *backend) {
        std::strncpy(s_backend, backend, sizeof s_backend - 1);
        s_backend[sizeof s_backend - 1] = '\0';
    }
    s_main_thread_id = pid_t(syscall(SYS_gettid));
    s_main_thread = pthread_self();
    // Warm the unwinder here: its first call loads libgcc, unsafe in a handler.
    void* warm[2];
    backtrace(warm, 2);
    s_walk_signal = SIGRTMIN + 4;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = walk_handler;
    // SA_SIGINFO hands the handler the interrupted context it reads the program counter from.
    // SA_RESTART resumes many interrupted system calls, so a walk disturbs the main thread less.
    sa.sa_flags = SA_RESTART | SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    // Not fatal to the heartbeat: with the signal number at 0 the stack lists come out empty and
    // everything else works.
    if (sigaction(s_walk_signal, &sa, nullptr) != 0) s_walk_signal = 0;
    // Cleared before the thread is created, or a start after a stop would yield a thread that
    // leaves at once.
    s_stop.store(0);
    if (s_period_ms == 0) return 2;  // stepped by the caller (tests)
    if (pthread_create(&s_thread, nullptr, heartbeat_thread, nullptr) != 0) {
        // Undone so that a later call can try again.
        s_started.store(0);
        return 0;
    }
    pthread_setname_np(s_thread, "psx-heartbeat");
    return uintptr_t(s_thread) ? uintptr_t(s_thread) : 2;
}

void freeze_heartbeat_stop(void) {
    if (!s_started.load()) return;
    s_stop.store(1);
    // The period also tells whether a thread exists to join, so it must not change between start
    // and stop.
    if (s_period_ms) pthread_join(s_thread, nullptr);
    s_started.store(0);
}

int freeze_heartbeat_set_paused(int paused) {
    s_wedge_classification_paused.store(paused ? 1 : 0);
    return paused ? 1 : 0;
}

void freeze_heartbeat_set_period_ms(int ms) {
    s_period_ms = ms >= 0 ? ms : 100;
}

void freeze_heartbeat_fatal_dump(const char*) {
    int expected = 0;
    // Also stops a fault raised while the dump is being written from starting another dump.
    if (!s_fatal_dumped.compare_exchange_strong(expected, 1)) return;
    // Kept out of the ring, which the heartbeat thread may be writing at this moment.
    FreezeSample s;
    take_sample(s);
    s_last_wedge_kind = FREEZE_KIND_FATAL;
    write_dump_for(s);
}

}  // extern "C"
