// The debug server's every-run state: CPU pointer, frame counter, the
// unknown-dispatch and BIOS-call rings, the RAM read watch, the call-entry
// profile, send statistics, FMV quiet and the empty hooks.
#include "debug/debug_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_history.h"
#include "debug/debug_request.h"
#include "runtime/core/bus_deps.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cpu.h"
#include "state/guest_cycle_profile.h"

extern "C" {
// Collects small pieces of state while the guest runs, for the commands and the crash report to
// read. Unknown dispatches and BIOS calls follow the same path: the event fills the ring slot
// given by a running sequence number, the number is published, and a hash table then counts the
// distinct target. The RAM read watch filters by address and passes hits to the history recorder.
// Sequence numbers and send statistics use atomic access, while the tables of distinct targets are
// plain memory. The hooks at the end have empty bodies.
CPUState* debug_cpu_ptr;
uint64_t s_frame_count;
// Half-open range: lo is watched, hi is not.
uint32_t s_rwatch_lo, s_rwatch_hi;
int g_ram_read_watch_active;
uint64_t s_tcp_send_stall_ms;
}

namespace {

// Holds the same pointer as debug_cpu_ptr; debug_server_set_cpu sets both, and code that replaces
// one must replace the other.
CPUState* s_cpu;

// Slots are plain static storage: zero at start, never allocated.
UnknownDispatchRecord s_unknown_ring[DEBUG_UNKNOWN_RING_SLOTS];
// Total recorded since the last clear, and also the write position: the next record goes to this
// number modulo the ring size.
uint64_t s_unknown_seq;
UnknownDispatchTarget s_unknown_unique[DEBUG_UNKNOWN_UNIQUE_SLOTS];
int s_unknown_unique_count;

uint32_t s_dispatch_ring[DEBUG_DISPATCH_RING_SLOTS];  // nothing writes it here

BiosCallRecord s_bioscall_ring[DEBUG_BIOSCALL_RING_SLOTS];
uint64_t s_bioscall_seq;
BiosCallTarget s_bioscall_unique[DEBUG_BIOSCALL_UNIQUE_SLOTS];
int s_bioscall_unique_count;

int s_fmv_quiet;
int s_fmv_switch = -1;  // PSX_DEBUG_FMV_QUIET, read on the first set

// The counts are read from other threads (crash report): published after the slot.
uint64_t load_count(const uint64_t& v) {
    // Acquire pairs with the release in store_count, so a thread that sees count n also sees the
    // slot contents written before n was published.
    return __atomic_load_n(&v, __ATOMIC_ACQUIRE);
}
void store_count(uint64_t& v, uint64_t n) {
    __atomic_store_n(&v, n, __ATOMIC_RELEASE);
}

}  // namespace

extern "C" {

int debug_server_set_cpu(CPUState* cpu) {
    s_cpu = cpu;
    debug_cpu_ptr = cpu;
    // The result is that of the profile install, not a sign of whether the CPU pointer was
    // accepted. A null CPU is stored as it is, and the register readers below then give 0.
    return int(guest_cycle_profile_install());
}

CPUState* debug_server_cpu(void) {
    return s_cpu;
}

uint32_t debug_guest_ra(void) {
    const CPUState* c = debug_cpu_ptr;
    // r31 is the MIPS return address register, r29 below the stack pointer.
    return c ? c->gpr[31] : 0;
}

uint32_t debug_guest_sp(void) {
    const CPUState* c = debug_cpu_ptr;
    return c ? c->gpr[29] : 0;
}

// ---- unknown dispatches ----

int debug_unknown_unique_add(uint32_t phys) {
    // Dividing by 4 drops the two bits that are zero in an aligned code address, so neighbouring
    // instructions start at neighbouring slots: 0x100 starts at 64 and 0x104 at 65, modulo the
    // table size. Collisions move on to the next slot.
    uint32_t slot = (phys / 4) % DEBUG_UNKNOWN_UNIQUE_SLOTS;
    for (uint32_t n = 0; n < DEBUG_UNKNOWN_UNIQUE_SLOTS;
         ++n, slot = (slot + 1) % DEBUG_UNKNOWN_UNIQUE_SLOTS) {
        UnknownDispatchTarget& e = s_unknown_unique[slot];
        // A free entry is target 0 with no count, so that target 0 can be counted too.
        const bool free_entry = e.phys == 0 && e.count == 0;
        if (!free_entry && e.phys == phys) {
            e.count++;
            return 1;
        }
        // The first free entry ends the search, because entries are never removed singly; only a
        // clear of the whole table empties them. Removing one alone would hide targets stored
        // beyond it.
        if (free_entry) {
            e.phys = phys;
            e.count = 1;
            s_unknown_unique_count++;
            return 1;
        }
    }
    // Every slot was tried and belongs to another target, so this one is not counted.
    return 0;
}

void psx_unknown_dispatch_record(uint32_t target, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
    const uint64_t seq = s_unknown_seq;
    // The slot is filled before the count is raised; in the other order a reader could take an
    // unfinished record for a new one. The sequence number inside the record lets a reader tell
    // which lap the slot belongs to.
    s_unknown_ring[seq % DEBUG_UNKNOWN_RING_SLOTS] =
        UnknownDispatchRecord{seq, target, phys, ra, a0, a1, uint32_t(s_frame_count)};
    store_count(s_unknown_seq, seq + 1);
    debug_unknown_unique_add(phys);
}

uint64_t crash_trace_unknown_seq_get(void) {
    return load_count(s_unknown_seq);
}

UnknownDispatchRecord* crash_trace_unknown_get(UnknownDispatchRecord* out, uint16_t index) {
    // The index is a slot, not a sequence number, so a caller reduces the latter modulo the ring
    // size first. A null out copies nothing and is returned as null.
    if (out) *out = s_unknown_ring[index];
    return out;
}

int debug_unknown_unique_count(void) {
    return s_unknown_unique_count;
}

UnknownDispatchTarget* debug_unknown_unique_table(void) {
    return s_unknown_unique;
}

void debug_unknown_unique_clear(void) {
    std::memset(s_unknown_unique, 0, sizeof s_unknown_unique);
    s_unknown_unique_count = 0;
}

void debug_unknown_ring_clear(void) {
    // The count goes to zero before the slots are wiped, so that a reader loading it finds nothing
    // to list.
    store_count(s_unknown_seq, 0);
    std::memset(s_unknown_ring, 0, sizeof s_unknown_ring);
    debug_unknown_unique_clear();
}

uint32_t crash_trace_dispatch_ring_get(uint16_t index) {
    return s_dispatch_ring[index];
}

uint64_t crash_trace_dispatch_seq_get(void) {
    return 0;  // the ring is never written, so its readers list nothing
}

// ---- BIOS calls ----

void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                         uint32_t a3, uint32_t ra) {
    const uint64_t seq = s_bioscall_seq;
    BiosCallRecord& r = s_bioscall_ring[seq % DEBUG_BIOSCALL_RING_SLOTS];
    r.seq = seq;
    r.table = table;
    r.index = index;
    r.func = func;
    r.a0 = a0;
    r.a1 = a1;
    r.a2 = a2;
    r.a3 = a3;
    r.ra = ra;
    // The function recorded is the one current at the time of the call, separate from func, which
    // the caller passes in.
    r.current_func = g_debug_current_func_addr;
    r.frame = uint32_t(s_frame_count);
    r.in_exc = psx_get_in_exception() ? 1 : 0;
    store_count(s_bioscall_seq, seq + 1);

    // The product wraps at 32 bits, and the table number is mixed in so that equal indexes of
    // different tables start apart: index 0 starts at 40 for table 0xA0 and at 44 for 0xB0, modulo
    // the table size.
    uint32_t slot = ((index * 0x9E3779B1u) ^ (table / 4)) % DEBUG_BIOSCALL_UNIQUE_SLOTS;
    for (uint32_t n = 0; n < DEBUG_BIOSCALL_UNIQUE_SLOTS;
         ++n, slot = (slot + 1) % DEBUG_BIOSCALL_UNIQUE_SLOTS) {
        BiosCallTarget& e = s_bioscall_unique[slot];
        // A free entry is recognised by its count before its key is compared, so table 0 with
        // index 0 is a valid target. When all slots hold other targets the call stays in the ring
        // but is not counted here.
        if (e.count == 0) {
            e.table = table;
            e.index = index;
            e.count = 1;
            s_bioscall_unique_count++;
            return;
        }
        if (e.table == table && e.index == index) {
            e.count++;
            return;
        }
    }
}

uint64_t psx_bioscall_seq_get(void) {
    return load_count(s_bioscall_seq);
}

BiosCallRecord* psx_bioscall_get(BiosCallRecord* out, uint16_t index) {
    if (out) *out = s_bioscall_ring[index];
    return out;
}

int debug_bioscall_unique_count(void) {
    return s_bioscall_unique_count;
}

const BiosCallTarget* debug_bioscall_unique_table(void) {
    return s_bioscall_unique;
}

void debug_bioscall_ring_clear(void) {
    store_count(s_bioscall_seq, 0);
    std::memset(s_bioscall_ring, 0, sizeof s_bioscall_ring);
    std::memset(s_bioscall_unique, 0, sizeof s_bioscall_unique);
    s_bioscall_unique_count = 0;
}

// ---- RAM read watch ----

void debug_server_set_read_watch(uint32_t lo, uint32_t hi) {
    s_rwatch_lo = lo;
    s_rwatch_hi = hi;
    // An empty or reversed range, such as 0 and 0, switches the watch off.
    g_ram_read_watch_active = lo < hi ? 1 : 0;
}

void debug_server_trace_ram_read_watch(uint32_t addr, uint32_t value) {
    // The address is compared exactly as passed in, with no mirror or segment folding, so the
    // range must use the same form. Whether the hit is kept depends on the armed frame.
    if (addr < s_rwatch_lo || addr >= s_rwatch_hi) return;
    debug_history_record_read(addr, value);
}

// ---- call-entry profile ----

int ce_profile_json(char* buf, int size) {
    // The result is the length of the complete text, as with snprintf, even if less was written. A
    // caller finds truncation by comparing it with size; a null buffer or a size of 0 only
    // measures.
    if (size < 0) size = 0;
    char scratch[1];
    char* out = buf && size > 0 ? buf : scratch;
    const size_t cap = buf && size > 0 ? size_t(size) : 0;
    const int head =
        std::snprintf(out, cap,
                      "{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,"
                      "\"kb\":%u,\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},"
                      "\"frames\":[",
                      0xFFFFFFFFu, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull);
    if (head < 0) return 0;
    // The tail goes after whatever of the head fitted.
    const size_t at = size_t(head) < cap ? size_t(head) : (cap ? cap - 1 : 0);
    const int tail = std::snprintf(cap ? out + at : out, cap ? cap - at : 0, "]}");
    return head + (tail > 0 ? tail : 0);
}

void handle_ce_profile(int id, const char*) {
    // Static, to keep 48 KB off the stack; two calls must therefore not overlap.
    static char s_ce[49152];
    s_ce[0] = '\0';
    ce_profile_json(s_ce, int(sizeof s_ce));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ce\":%s}", id, s_ce);
}

// ---- send statistics ----

void debug_server_add_tcp_stall_ms(uint64_t ms) {
    // Relaxed order is enough, since the total stands alone and no other data is published through
    // it.
    __atomic_fetch_add(&s_tcp_send_stall_ms, ms, __ATOMIC_RELAXED);
}

uint64_t debug_server_get_tcp_stall_ms(void) {
    return __atomic_load_n(&s_tcp_send_stall_ms, __ATOMIC_RELAXED);
}

namespace {
int s_tcp_drops;
}

void debug_server_add_tcp_drop(void) {
    __atomic_fetch_add(&s_tcp_drops, 1, __ATOMIC_RELAXED);
}

int debug_server_get_tcp_drops(void) {
    return __atomic_load_n(&s_tcp_drops, __ATOMIC_RELAXED);
}

// ---- FMV quiet, watchpoints, call entries ----

int debug_server_set_fmv_quiet(int on) {
    if (s_fmv_switch < 0) {
        const char* v = std::getenv("PSX_DEBUG_FMV_QUIET");
        // Only a value beginning with the character 0 forbids quiet mode; an unset variable allows
        // it. The answer is kept, so later changes to the environment have no effect.
        s_fmv_switch = v && v[0] == '0' ? 0 : 1;
    }
    s_fmv_quiet = s_fmv_switch && on ? 1 : 0;
    // Returns the state in force, which is 0 despite a request to switch on when the variable
    // forbids it.
    return s_fmv_quiet;
}

int debug_server_fmv_quiet(void) {
    return s_fmv_quiet ? 1 : 0;
}

void debug_server_fmv_quiet_reset_for_tests(void) {
    // Back to -1, so the next set reads the environment again.
    s_fmv_switch = -1;
    s_fmv_quiet = 0;
}

// debug_server_check_watchpoints lives with the watchpoints (debug_memory.cpp).

void debug_server_log_call_entry_fn(uint32_t fn) {
    // Keeps just the latest entry; each call overwrites the one before.
    g_psx_last_fn_entry = fn;
}

// ---- hooks that do nothing here ----

void debug_server_log_probe(uint32_t, uint32_t) {}
void debug_server_log_restore_event(int, uint32_t, int) {}
void debug_server_log_thread_event(int, CPUState*, uint32_t, uint32_t, uint32_t) {}
void debug_server_log_sio_write(uint32_t, uint32_t, int) {}
void debug_server_trace_dispatch(uint32_t) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, uint32_t) {}
// debug_server_trace_mmio_read lives with the read trace (debug_mmio.cpp).
void debug_server_wait_if_paused(void) {}
void debug_server_cyc_observe(void) {}
void debug_server_log_call_entry_cpu(void) {}
void debug_server_trace_write_check(void) {}

}  // extern "C"
