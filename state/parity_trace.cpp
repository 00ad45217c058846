// Parity trace. Both rings are allocated when the trace is first armed.
#include "state/parity_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/psx_cycles.h"
#include "state/freeze_heartbeat.h"

int g_parity_trace_store_watch = 0;

namespace {

ParityTraceEvent* s_ring = nullptr;
ParityTraceEvent* s_rring = nullptr;
// Number of events stored in each ring since it was last cleared; the value is also the next
// event's seq and, masked, its slot.
uint64_t s_seq = 0, s_rseq = 0;
uint32_t s_watched_tcb = 0, s_trigger = 0, s_epc_off = 136, s_state_off = 0;
uint32_t s_watch[PARITY_TRACE_WATCHES];
int s_watch_count = 0;
// Last store seen to each watched word, by the same index as s_watch; parity_trace_record copies
// it into the events it stores.
uint32_t s_wpc[PARITY_TRACE_WATCHES], s_wframe[PARITY_TRACE_WATCHES], s_wtcb[PARITY_TRACE_WATCHES];
uint64_t s_wcycle[PARITY_TRACE_WATCHES];
int s_armed = 0, s_frozen = 0;
// Thread found by the latest parity_trace_record; stores are credited to it because
// parity_trace_note_write has no reader to look it up.
uint32_t s_last_current_tcb = 0;

// Kept equal to what parity_trace_note_write tests first, so that inline
// RAM stores of native code need one load to know it would do nothing.
void sync_store_watch() {
    g_parity_trace_store_watch = (s_armed && !s_frozen && s_watch_count) ? 1 : 0;
}

void clear_last_writes() {
    std::memset(s_wpc, 0, sizeof s_wpc);
    std::memset(s_wcycle, 0, sizeof s_wcycle);
    std::memset(s_wframe, 0, sizeof s_wframe);
    std::memset(s_wtcb, 0, sizeof s_wtcb);
}

bool rings() {
    // Each ring is tried separately, so if one allocation fails the other is kept and a later
    // arming only asks for what is missing.
    if (!s_ring)
        s_ring = static_cast<ParityTraceEvent*>(std::calloc(PARITY_TRACE_SIZE, sizeof(ParityTraceEvent)));
    if (!s_rring)
        s_rring = static_cast<ParityTraceEvent*>(std::calloc(PARITY_TRACE_SIZE, sizeof(ParityTraceEvent)));
    return s_ring && s_rring;
}

uint64_t copy_newest(const ParityTraceEvent* ring, uint64_t total, ParityTraceEvent* out, uint64_t n) {
    if (!out || !ring) return 0;
    uint64_t count = total < PARITY_TRACE_SIZE ? total : PARITY_TRACE_SIZE;
    if (n < count) count = n;
    // Oldest first: with total 131075 and n 2 this copies events 131073 and 131074 from slots 1
    // and 2.
    for (uint64_t i = 0; i < count; ++i) out[i] = ring[(total - count + i) & (PARITY_TRACE_SIZE - 1)];
    return count;
}

bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && *v != '0';
}

uint32_t env_u32(const char* name, uint32_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? uint32_t(std::strtoul(v, nullptr, 0)) : fallback;
}

}  // namespace

extern "C" {

const char* parity_kind_str(uint32_t kind) {
    static const char* const names[] = {"dispatch", "changethread", "rfe",    "yield",
                                        "save",     "restore",      "trigger"};
    return kind < 7 ? names[kind] : "?";
}

void parity_trace_config(uint32_t tcb_filter, uint32_t trigger, uint32_t epc_off, uint32_t state_off,
                         const uint32_t* watch, int watch_count) {
    s_watched_tcb = tcb_filter;
    s_trigger = trigger;
    s_epc_off = epc_off;
    s_state_off = state_off;
    s_watch_count = watch_count < 0                      ? 0
                    : watch_count > PARITY_TRACE_WATCHES ? PARITY_TRACE_WATCHES
                                                         : watch_count;
    for (int i = 0; i < PARITY_TRACE_WATCHES; ++i) s_watch[i] = (watch && i < s_watch_count) ? watch[i] : 0;
    // The indexes may now belong to other addresses, so the old last writes and the stored reads
    // would be misattributed; the main ring is kept.
    clear_last_writes();
    s_rseq = 0;
    sync_store_watch();
}

void parity_trace_arm(int on) {
    // Rings are asked for only when arming; without both of them the trace stays off, so the
    // recorders need no null test.
    s_armed = on && rings() ? 1 : 0;
    sync_store_watch();
}

void parity_trace_reset(void) {
    if (s_ring) std::memset(s_ring, 0, PARITY_TRACE_SIZE * sizeof(ParityTraceEvent));
    if (s_rring) std::memset(s_rring, 0, PARITY_TRACE_SIZE * sizeof(ParityTraceEvent));
    s_seq = s_rseq = 0;
    // Arming and configuration survive a reset, so an armed trace that had frozen starts recording
    // again.
    s_frozen = 0;
    clear_last_writes();
    s_last_current_tcb = 0;
    sync_store_watch();
}

int parity_trace_is_armed(void) {
    return s_armed;
}
int parity_trace_is_frozen(void) {
    return s_frozen;
}
uint64_t parity_trace_total(void) {
    return s_seq;
}
uint64_t parity_trace_reads_total(void) {
    return s_rseq;
}

void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t address,
                         parity_trace_reader_fn reader, void* user) {
    if (!s_armed || s_frozen || !reader) return;
    // The current thread is found in two steps: the word at 0x108 points to the word that holds
    // tcb; a null pointer skips the second read.
    const uint32_t head = reader(user, 0x108);
    const uint32_t tcb = head ? reader(user, head) : 0;
    // Set before the filter, so that it also follows threads whose events are not stored.
    s_last_current_tcb = tcb;
    if (s_watched_tcb && tcb != s_watched_tcb) return;
    ParityTraceEvent& e = s_ring[s_seq & (PARITY_TRACE_SIZE - 1)];
    e.seq = s_seq;
    e.frame = uint32_t(s_frame_count);
    e.kind = kind;
    e.cycle = psx_get_cycle_count();
    e.cur_tcb = tcb;
    e.pc = pc;
    e.ra = ra;
    e.sp = sp;
    // With a filter on, tcb equals s_watched_tcb here; without one both words are stored as 0.
    e.tcb_word0 = s_watched_tcb ? reader(user, s_watched_tcb + s_epc_off) : 0;
    e.tcb_word1 = s_watched_tcb ? reader(user, s_watched_tcb + s_state_off) : 0;
    e.address = address;
    for (int i = 0; i < PARITY_TRACE_WATCHES; ++i) {
        // The value is read now, while the watch_pc group tells of the last store noted before
        // this event.
        e.watch_value[i] = (i < s_watch_count && s_watch[i]) ? reader(user, s_watch[i]) : 0;
        e.watch_pc[i] = s_wpc[i];
        e.watch_cycle[i] = s_wcycle[i];
        e.watch_frame[i] = s_wframe[i];
        e.watch_tcb[i] = s_wtcb[i];
    }
    s_seq++;
    // The event that hits the trigger is stored first and then relabelled, so it is the last one
    // before recording stops; a trigger of 0 never freezes.
    if (s_trigger && address == s_trigger) {
        s_frozen = 1;
        sync_store_watch();
        e.kind = 6;
    }
}

void parity_trace_note_write(uint32_t phys, uint32_t size, uint32_t pc) {
    if (!s_armed || s_frozen || !s_watch_count) return;
    if (!size) size = 1;
    // Dropping the top three bits makes the cached and uncached views of RAM compare equal:
    // 0x800CD3F8 and 0xA00CD3F8 both become 0x000CD3F8.
    const uint32_t lo = phys & 0x1FFFFFFFu, hi = lo + size;
    for (int i = 0; i < s_watch_count; ++i) {
        if (!s_watch[i]) continue;
        const uint32_t w = s_watch[i] & 0x1FFFFFFFu;
        // Overlap with the four watched bytes: a one-byte store at w + 3 counts, one at w + 4 does
        // not.
        if (lo < w + 4 && w < hi) {
            s_wpc[i] = pc;
            s_wcycle[i] = psx_get_cycle_count();
            s_wframe[i] = uint32_t(s_frame_count);
            s_wtcb[i] = s_last_current_tcb;
        }
    }
}

void parity_trace_note_read(uint32_t address, uint32_t value, uint32_t pc) {
    if (!s_armed || s_frozen) return;
    int slot = -1;
    for (int i = 0; i < s_watch_count && slot < 0; ++i)
        if (s_watch[i] && address < s_watch[i] + 4 && s_watch[i] < address + 4) slot = i;
    if (slot < 0) return;
    ParityTraceEvent& e = s_rring[s_rseq & (PARITY_TRACE_SIZE - 1)];
    // Slots are reused, so the clearing keeps old data out of the fields a read leaves unset, such
    // as ra and the other watches.
    std::memset(&e, 0, sizeof e);
    e.seq = s_rseq;
    e.frame = uint32_t(s_frame_count);
    e.cycle = psx_get_cycle_count();
    e.kind = 0;
    e.pc = pc;
    // Read events reuse fields: tcb_word0 carries the address read and address carries the value.
    e.tcb_word0 = address;
    e.address = value;
    e.watch_value[slot] = value;
    e.watch_pc[slot] = s_wpc[slot];
    e.watch_cycle[slot] = s_wcycle[slot];
    e.watch_frame[slot] = s_wframe[slot];
    e.watch_tcb[slot] = s_wtcb[slot];
    s_rseq++;
}

uint64_t parity_trace_get(ParityTraceEvent* out, uint64_t n) {
    return copy_newest(s_ring, s_seq, out, n);
}

uint64_t parity_trace_reads_get(ParityTraceEvent* out, uint64_t n) {
    return copy_newest(s_rring, s_rseq, out, n);
}

int parity_trace_configure_from_env(void) {
    if (!env_on("PSX_PARITY_TRACE")) return 0;
    uint32_t watch[PARITY_TRACE_WATCHES] = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u,
                                            0x800CD3FCu, 0x800CD404u, 0x800200F4u};
    int count = PARITY_TRACE_WATCHES;
    if (const char* w = std::getenv("PSX_PARITY_WATCH"); w && *w) {
        // Comma-separated items, empty ones skipped; the first six count.
        count = 0;
        const char* p = w;
        while (*p && count < PARITY_TRACE_WATCHES) {
            const char* end = std::strchr(p, ',');
            const size_t n = end ? size_t(end - p) : std::strlen(p);
            // Each item is copied out to end it at its comma; text beyond 63 characters is cut.
            char item[64];
            const size_t k = n < sizeof item - 1 ? n : sizeof item - 1;
            std::memcpy(item, p, k);
            item[k] = '\0';
            const char* b = item;
            while (*b == ' ' || *b == '\t') ++b;
            if (*b) watch[count++] = uint32_t(std::strtoul(b, nullptr, 0));
            if (!end) break;
            p = end + 1;
        }
    }
    // A variable set to 0 is honoured rather than defaulted: PSX_PARITY_TCB=0 records every thread
    // and PSX_PARITY_TRIGGER=0 never freezes.
    const uint32_t tcb = env_u32("PSX_PARITY_TCB", 0xA000E35Cu);
    const uint32_t trigger = env_u32("PSX_PARITY_TRIGGER", 0x800CD3F8u);
    parity_trace_config(tcb, trigger, 136, 0, watch, count);
    parity_trace_arm(1);
    if (!parity_trace_is_armed()) {
        std::fprintf(stderr, "karvo: parity trace not armed: no memory for its rings\n");
        return 0;
    }
    std::printf("karvo: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
    return 1;
}

}  // extern "C"
