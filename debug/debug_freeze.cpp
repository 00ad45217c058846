// Freeze-report writers and the storage of the trace rings they read.
//
// Three selection rules: head-relative for the write traces (the last n slots
// before the head, printed as they are), sequence-matched for the frame
// history and the function-entry ring (a slot is printed only when it still
// holds the record asked for) and tail for the thread and restore traces.
#include "debug/debug_freeze.h"

#include <cstdio>
#include <cstdlib>

#include "debug/debug_history.h"

extern "C" {
// Stays null until debug_freeze_rings_setup allocates it, and the dump then prints an empty array.
// The seq counter holds how many records were ever written, and the head is the slot the next
// record goes into, so the newest record sits just before it.
WtraceRecord* s_wtrace;
uint64_t s_wtrace_seq;
uint32_t s_wtrace_head;
WtraceAllRecord* s_wtrace_all;
uint64_t s_wtrace_all_seq;
uint32_t s_wtrace_all_head;
// This ring has no head: record i belongs in slot i % DEBUG_FN_ENTRY_SLOTS, and the dump relies on
// that placement when it looks a record up by number.
FnEntryRecord* s_fn_entry;
uint64_t s_fn_entry_seq;
// The thread and restore traces are static arrays, so they need no setup call and their dumps need
// no null test. Their counters alone give the position: record i is read from slot i modulo the
// slot count.
ThreadTraceRecord s_thread_trace[DEBUG_THREAD_TRACE_SLOTS];
uint64_t s_thread_trace_seq;
RestoreTraceRecord s_restore_trace[DEBUG_RESTORE_TRACE_SLOTS];
uint64_t s_restore_trace_seq;
// The interpreter's log; weak so that an interpreter that keeps it wins.
__attribute__((weak)) DirtyBlockLogRecord g_dirty_ram_block_log;
__attribute__((weak)) uint64_t g_dirty_ram_block_log_seq;
}

namespace {

// The ring may be written while the dump runs on another thread.
uint64_t load64(const uint64_t& v) {
    // The acquire load pairs with a release store of the counter: records filled in before that
    // store are then visible to the dumping thread.
    return __atomic_load_n(&v, __ATOMIC_ACQUIRE);
}
uint32_t load32(const uint32_t& v) {
    return __atomic_load_n(&v, __ATOMIC_ACQUIRE);
}

template <typename T>
T* load_ring(T* const& p) {
    // Pairs with the release store in alloc_ring, so a reader that sees a non-null pointer also
    // sees the zeroed slots behind it.
    return __atomic_load_n(&p, __ATOMIC_ACQUIRE);
}

// First record of the sequence-matched window [start, end).
uint64_t matched_start(uint64_t end, uint64_t capacity, uint64_t max) {
    // The window never reaches further back than one full ring. With end 10 and capacity 8, low is
    // 2: a max of 3 starts at 7, while a max of 20 starts at 2. Testing max < end first keeps the
    // unsigned subtraction from wrapping.
    const uint64_t low = end > capacity ? end - capacity : 0;
    if (max < end && end - max > low) return end - max;
    return low;
}

const char* sep(bool first) {
    return first ? "" : ",";
}

// Returns null only when calloc fails. A ring that already exists is kept with its contents, so a
// repeated setup neither leaks it nor moves it under a reader.
template <typename T>
void* alloc_ring(T*& ring, size_t slots) {
    if (!ring) {
        T* p = static_cast<T*>(std::calloc(slots, sizeof(T)));
        __atomic_store_n(&ring, p, __ATOMIC_RELEASE);
    }
    return ring;
}

}  // namespace

extern "C" {

int debug_freeze_rings_setup(void) {
    // Each ring on its own: one failed allocation does not skip the others.
    const bool main_ok = alloc_ring(s_wtrace, DEBUG_WTRACE_SLOTS) != nullptr;
    const bool all_ok = alloc_ring(s_wtrace_all, DEBUG_WTRACE_ALL_SLOTS) != nullptr;
    const bool fn_ok = alloc_ring(s_fn_entry, DEBUG_FN_ENTRY_SLOTS) != nullptr;
    const bool ok = main_ok && all_ok && fn_ok;
    // The counters restart even for a ring that was kept, which hides its old records from the
    // dumps. Count and head must be reset together: until a write trace has filled up once, its
    // dump assumes that record 0 went into slot 0.
    s_wtrace_seq = s_wtrace_all_seq = s_fn_entry_seq = 0;
    s_wtrace_head = s_wtrace_all_head = 0;
    return ok ? 1 : 0;
}

// The codes have gaps, so the table is searched instead of indexed; 14, for instance, yields
// "unknown". The result is never null and goes into the JSON unescaped, so a new name must not
// contain quotes or backslashes.
const char* debug_thread_kind_name(uint32_t kind) {
    static const struct {
        uint32_t kind;
        const char* name;
    } kNames[] = {
        {1, "save"},
        {2, "restore"},
        {3, "change_enter"},
        {4, "invalid"},
        {5, "same"},
        {6, "inactive_current"},
        {7, "target_missing"},
        {8, "switch_to"},
        {9, "switch_back"},
        {10, "fiber_entry"},
        {11, "fiber_done"},
        {12, "fiber_return_restore"},
        {13, "fiber_dispatch_exit"},
        {20, "syscall3_enter"},
        {24, "syscall3_enter_in_exc"},
        {26, "fiber_dispatch_exit_in_exc"},
        {30, "inexc_switch_escape"},
        {31, "inexc_switch_defer"},
        {32, "deferred_switch_escape"},
        {33, "deferred_switch_stale"},
    };
    for (const auto& n : kNames)
        if (n.kind == kind) return n.name;
    return "unknown";
}

const char* debug_restore_kind_name(uint32_t kind) {
    static const char* const kNames[] = {"unknown", "restore_escape", "rfe_escape", "restore_resume",
                                         "rfe_resume"};
    // Here the code is the index itself, so the bound must change whenever a name is added to the
    // table.
    return kind < 5 ? kNames[kind] : "unknown";
}

void debug_server_freeze_dump_wtrace_all_json(FILE* f, unsigned max) {
    if (!f) return;
    const WtraceAllRecord* ring = load_ring(s_wtrace_all);
    const uint64_t total = load64(s_wtrace_all_seq), cap = DEBUG_WTRACE_ALL_SLOTS;
    // n ends up as the smallest of the records written, the ring size and the caller's max, so a
    // huge max simply means everything still held.
    uint64_t n = total < cap ? total : cap;
    if (max < n) n = max;
    std::fputc('[', f);
    if (ring && n) {
        // Start slot of the newest n records, oldest first. With a ring of 8, a total of 5 and n 3
        // it is 2. With a total of 20, head 4 and n 3 it is (4 + 8 - 3) % 8 = 1, giving slots 1, 2
        // and 3. Adding cap before subtracting n avoids going below zero when the head is smaller
        // than n.
        const uint64_t first = total < cap ? total - n : (load32(s_wtrace_all_head) + cap - n) % cap;
        for (uint64_t i = 0; i < n; ++i) {
            const WtraceAllRecord& r = ring[(first + i) % cap];
            // Addresses and values are quoted strings because JSON has no hexadecimal numbers. The
            // cast on seq matches %llu on platforms where uint64_t is a plain unsigned long.
            std::fprintf(
                f,
                "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                "\"frame\":%u,\"w\":%u}",
                sep(i == 0), (unsigned long long)r.seq, r.addr, r.new_value, r.pc, r.ra, r.frame,
                unsigned(r.w));
        }
    }
    std::fputc(']', f);
}

void debug_server_freeze_dump_wtrace_json(FILE* f, unsigned max) {
    if (!f) return;
    const WtraceRecord* ring = load_ring(s_wtrace);
    const uint64_t total = load64(s_wtrace_seq), cap = DEBUG_WTRACE_SLOTS;
    uint64_t n = total < cap ? total : cap;
    if (max < n) n = max;
    std::fputc('[', f);
    if (ring && n) {
        // The same window as in the other write trace, but from this ring's own count and head;
        // the two traces advance independently.
        const uint64_t first = total < cap ? total - n : (load32(s_wtrace_head) + cap - n) % cap;
        for (uint64_t i = 0; i < n; ++i) {
            const WtraceRecord& r = ring[(first + i) % cap];
            std::fprintf(
                f,
                "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
                "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\","
                "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                sep(i == 0), (unsigned long long)r.seq, r.addr, r.old_value, r.new_value, r.ra, r.func, r.pc,
                r.cpu_pc, r.sp, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.frame, unsigned(r.w));
        }
    }
    std::fputc(']', f);
}

void debug_server_freeze_dump_frame_history_json(FILE* f, unsigned max) {
    if (!f) return;
    const DebugFrameRecord* ring = debug_history_ring();
    const uint64_t end = debug_history_count();
    std::fputc('[', f);
    if (ring && end && max) {
        bool first = true;
        // Here i is the frame number as well as the position, so it selects the slot and also says
        // which frame that slot should hold.
        for (uint64_t i = matched_start(end, DEBUG_HISTORY_FRAMES, max); i < end; ++i) {
            const DebugFrameRecord& r = ring[i % DEBUG_HISTORY_FRAMES];
            // The count is 64 bits wide, so only its low 32 bits are compared with the stored
            // frame number.
            if (r.frame != uint32_t(i)) continue;  // overwritten or never written
            // The precision passed to %.*s limits the read to the size of last_func, so a name
            // that fills the whole array needs no terminator.
            std::fprintf(
                f,
                "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"epc\":\"0x%08X\","
                "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pad\":\"0x%04X\",\"sio_stat\":\"0x%04X\","
                "\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                "\"disp\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"off\":%u},\"last_func\":\"%.*s\"}",
                sep(first), r.frame, r.verify, r.cop0_sr, r.cop0_cause, r.cop0_epc, r.i_stat, r.i_mask,
                unsigned(r.pad_buttons), unsigned(r.sio_stat), unsigned(r.sio_ctrl), r.dispatch_count,
                (unsigned long long)r.total_dispatches, unsigned(r.disp_x), unsigned(r.disp_y),
                unsigned(r.disp_w), unsigned(r.disp_h), unsigned(r.disp_off), int(sizeof r.last_func),
                r.last_func);
            // Cleared only after a record was printed. Going by the loop index instead would leave
            // a leading comma when the first slots are skipped.
            first = false;
        }
    }
    std::fputc(']', f);
}

// Still writes an empty array, so a report that embeds the result stays valid JSON.
void debug_server_freeze_dump_sio_pc_json(FILE* f, unsigned) {
    if (f) std::fputs("[]", f);  // no serial-port PC trace is kept
}

void debug_server_freeze_dump_thread_trace_json(FILE* f, unsigned max) {
    if (!f) return;
    const uint64_t seq = load64(s_thread_trace_seq), cap = DEBUG_THREAD_TRACE_SLOTS;
    uint64_t n = seq < cap ? seq : cap;
    if (max < n) n = max;
    std::fputc('[', f);
    for (uint64_t i = 0; i < n; ++i) {
        // n is at most seq, so the subtraction cannot wrap. With 8 slots, seq 20 and n 3, this
        // reads records 17, 18 and 19 from slots 1, 2 and 3.
        const ThreadTraceRecord& r = s_thread_trace[(seq - n + i) % cap];
        // The number is printed beside the name so that a kind the table does not know can still
        // be told apart.
        std::fprintf(
            f,
            "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\",\"target_tcb\":\"0x%"
            "08X\","
            "\"current_state\":\"0x%08X\",\"target_state\":\"0x%08X\",\"target_pc\":\"0x%08X\","
            "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
            "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\","
            "\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
            sep(i == 0), (unsigned long long)r.seq, r.kind, debug_thread_kind_name(r.kind), r.current_tcb,
            r.target_tcb, r.current_state, r.target_state, r.target_pc, r.func, r.store_pc, r.ra, r.sp, r.a0,
            r.a1, r.sr, r.epc, r.istat, r.imask, r.frame, unsigned(r.in_exc));
    }
    std::fputc(']', f);
}

void debug_server_freeze_dump_restore_trace_json(FILE* f, unsigned max) {
    if (!f) return;
    const uint64_t seq = load64(s_restore_trace_seq), cap = DEBUG_RESTORE_TRACE_SLOTS;
    uint64_t n = seq < cap ? seq : cap;
    if (max < n) n = max;
    std::fputc('[', f);
    for (uint64_t i = 0; i < n; ++i) {
        // Same tail arithmetic as the thread trace, running oldest to newest.
        const RestoreTraceRecord& r = s_restore_trace[(seq - n + i) % cap];
        std::fprintf(
            f,
            "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\","
            "\"cpu_pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,"
            "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\","
            "\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
            sep(i == 0), (unsigned long long)r.seq, r.kind, debug_restore_kind_name(r.kind), r.jmp, r.target,
            r.cpu_pc, r.func, r.store_pc, r.byte_seq, r.ra, r.sp, r.sr, r.epc, r.istat, r.imask, r.frame,
            unsigned(r.in_exc));
    }
    std::fputc(']', f);
}

void debug_server_freeze_dump_fn_entry_json(FILE* f, unsigned max) {
    if (!f) return;
    const FnEntryRecord* ring = load_ring(s_fn_entry);
    const uint64_t end = load64(s_fn_entry_seq);
    std::fputc('[', f);
    if (ring && end && max) {
        bool first = true;
        for (uint64_t i = matched_start(end, DEBUG_FN_ENTRY_SLOTS, max); i < end; ++i) {
            const FnEntryRecord& r = ring[i % DEBUG_FN_ENTRY_SLOTS];
            // In a ring of 8, slot 2 holds record 10 once the writer has lapped it, so a search
            // for record 2 skips it. A slot still zeroed from allocation carries seq 0 and is
            // skipped for every other number.
            if (r.seq != i) continue;
            std::fprintf(
                f,
                "%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u}",
                sep(first), (unsigned long long)r.seq, r.func, r.ra, r.a0, r.a1, r.a2, r.a3, r.t1, r.frame);
            first = false;
        }
    }
    std::fputc(']', f);
}

// At most one record is kept, so max only switches the output on or off and no separator is
// needed.
void debug_server_freeze_dump_dirty_block_json(FILE* f, unsigned max) {
    if (!f) return;
    const uint64_t end = load64(g_dirty_ram_block_log_seq);
    // Copied once, so the check below and the printing work on the same values.
    const DirtyBlockLogRecord r = g_dirty_ram_block_log;
    std::fputc('[', f);
    // The counter is one past the last record: a count of 7 expects seq 6. Testing end > 0 first
    // keeps end - 1 from wrapping, and with nothing logged the array stays empty.
    if (end > 0 && max > 0 && r.seq == end - 1)
        std::fprintf(
            f,
            "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
            "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"sp\":\"0x%08X\","
            "\"frame\":%u}",
            (unsigned long long)r.seq, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.sp, r.frame);
    std::fputc(']', f);
}

}  // extern "C"
