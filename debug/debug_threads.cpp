/* Thread, exception and interrupt-context trace commands.
 *
 * Design notes:
 * - A ring slot counts as record n only when its stored seq equals n, so a
 *   slot never written (or overwritten later) is skipped rather than shown
 *   with a wrong number.
 * - Each listing is one line in a heap buffer sized from the request. A
 *   record is formatted on the stack first and appended whole or not at all,
 *   so the line is always one JSON object and `emitted` says how many
 *   records it holds. Budgets are signed 64-bit: a count of 0 gives a
 *   negative budget and writes nothing. */
#include "debug/debug_threads.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_hooks.h"
#include "debug/debug_request.h"
#include "debug/debug_text.h"
#include "runtime/core/bus_deps.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_kernel.h"
#include "runtime/core/traps.h"
#include "runtime/devices/sio.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/psx_precise_slice.h"

namespace {

using u64 = unsigned long long;

// One reply line. An append that does not fit (with its NUL) is dropped whole.

// A num-kind key: present keys are read with base 0 (bare numbers arrive as hex text).
bool get_num(const char* line, const char* key, uint32_t* out) {
    // When the key is absent, *out is left untouched, so a default the caller stored there
    // beforehand survives. The frame bounds of ThreadFilter rely on this.
    char text[32];
    if (!json_get_str(line, key, text, sizeof text)) return false;
    *out = uint32_t(std::strtoul(text, nullptr, 0));
    return true;
}

bool get_num64(const char* line, const char* key, uint64_t* out) {
    char text[32];
    if (!json_get_str(line, key, text, sizeof text)) return false;
    *out = std::strtoull(text, nullptr, 0);
    return true;
}

int clamp_int(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// The record's text with a leading comma for every record but the first.
int format_thread(char* out, size_t size, const ThreadTraceRecord& r, bool first) {
    // Returns what snprintf returns: the length the whole record needs, which may exceed size.
    // put_record uses that to tell a cut record from a complete one, so the value must be passed
    // on unchanged.
    return std::snprintf(
        out, size,
        "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\",\"target_tcb\":\"0x%08X\","
        "\"current_state\":\"0x%08X\",\"target_state\":\"0x%08X\",\"current_ptr\":\"0x%08X\","
        "\"target_pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"ra\":\"0x%08X\","
        "\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
        "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"sr\":\"0x%08X\","
        "\"epc\":\"0x%08X\",\"saved_a0\":\"0x%08X\",\"saved_a1\":\"0x%08X\",\"saved_a2\":\"0x%08X\","
        "\"saved_a3\":\"0x%08X\",\"saved_s0\":\"0x%08X\",\"saved_s1\":\"0x%08X\",\"saved_s2\":\"0x%08X\","
        "\"saved_s3\":\"0x%08X\",\"saved_sp\":\"0x%08X\",\"saved_ra\":\"0x%08X\",\"saved_pc\":\"0x%08X\","
        "\"saved_sr\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\","
        "\"task_submode\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
        first ? "" : ",", u64(r.seq), r.kind, debug_thread_kind_name(r.kind), r.current_tcb, r.target_tcb,
        r.current_state, r.target_state, r.current_ptr, r.target_pc, r.func, r.store_pc, r.ra, r.sp, r.a0,
        r.a1, r.a2, r.a3, r.s0, r.s1, r.s2, r.s3, r.sr, r.epc, r.saved_a0, r.saved_a1, r.saved_a2, r.saved_a3,
        r.saved_s0, r.saved_s1, r.saved_s2, r.saved_s3, r.saved_sp, r.saved_ra, r.saved_pc, r.saved_sr,
        r.task_ptr, r.task_state, r.task_mode, r.task_submode, r.istat, r.imask, r.frame, unsigned(r.in_exc));
}

// Same contract as format_thread: the result is the wanted length, not the stored one, and
// put_record judges it.
int format_restore(char* out, size_t size, const RestoreTraceRecord& r, bool first) {
    return std::snprintf(
        out, size,
        "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
        "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
        "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
        "\"a3\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\","
        "\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
        first ? "" : ",", u64(r.seq), r.kind, debug_restore_kind_name(r.kind), r.jmp, r.target, r.cpu_pc,
        r.func, r.store_pc, r.byte_seq, r.ra, r.sp, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.s0, r.s1, r.sr,
        r.epc, r.istat, r.imask, r.frame, unsigned(r.in_exc));
}

// Appends a formatted record whole; false when it was cut or did not fit.
bool put_record(DebugText& out, const char* text, size_t size, int n) {
    // A negative n is a formatting error and n >= size means the stack text was cut; both are
    // refused before anything reaches the reply. add_keep leaves the full mark clear on refusal,
    // so the caller can still append its closing text.
    return n > 0 && size_t(n) < size && out.add_keep(0, "%.*s", n, text);
}

// Looks a record up by its running number; null when the slot holds another one. A zeroed slot 0
// also carries seq 0 and would match, so callers must keep seq below the push counter, which is 0
// after a clear.
const ThreadTraceRecord* thread_at(uint64_t seq) {
    const ThreadTraceRecord* r = &s_thread_trace[seq % DEBUG_THREAD_TRACE_SLOTS];
    return r->seq == seq ? r : nullptr;
}

// Counterpart of thread_at for the restore ring, with the same need to stay below
// s_restore_trace_seq.
const RestoreTraceRecord* restore_at(uint64_t seq) {
    const RestoreTraceRecord* r = &s_restore_trace[seq % DEBUG_RESTORE_TRACE_SLOTS];
    return r->seq == seq ? r : nullptr;
}

// The conditions of one thread-trace request, joined by AND. The defaults let every record pass.
// `active` is not read by pass; it tells the handler that records may be turned down, so it has to
// scan more than the number asked for.
struct ThreadFilter {
    bool active = false;
    uint32_t frame_lo = 0, frame_hi = 0xFFFFFFFFu;
    bool has_kind = false, has_cur = false, has_target = false, has_tcb = false;
    uint32_t kind = 0, cur = 0, target = 0, tcb = 0;

    bool pass(const ThreadTraceRecord& r) const {
        // Both frame bounds are inclusive: frame_lo = frame_hi = 50 selects exactly frame 50.
        if (r.frame < frame_lo || r.frame > frame_hi) return false;
        if (has_kind && r.kind != kind) return false;
        if (has_cur && r.current_tcb != cur) return false;
        if (has_target && r.target_tcb != target) return false;
        // tcb matches a record on either side of the switch, while current_tcb and target_tcb each
        // test one side. Combined keys must all hold.
        if (has_tcb && r.current_tcb != tcb && r.target_tcb != tcb) return false;
        return true;
    }
};

}  // namespace

extern "C" {

// Stores a copy in the slot the running number picks, writing over the record that was there one
// ring length earlier.
void debug_thread_trace_push(const ThreadTraceRecord* rec) {
    if (!rec) return;
    const uint64_t seq = s_thread_trace_seq++;
    ThreadTraceRecord& slot = s_thread_trace[seq % DEBUG_THREAD_TRACE_SLOTS];
    slot = *rec;
    // Set after the copy, because the copy brings the caller's own seq along. Without this the
    // lookup by number would not find the record.
    slot.seq = seq;
}

void debug_restore_trace_push(const RestoreTraceRecord* rec) {
    if (!rec) return;
    const uint64_t seq = s_restore_trace_seq++;
    RestoreTraceRecord& slot = s_restore_trace[seq % DEBUG_RESTORE_TRACE_SLOTS];
    slot = *rec;
    slot.seq = seq;
}

// Lists thread-trace records by number. Without a filter the range scanned is exactly the d
// records wanted; with one, it runs on to the newest record and stops after d matches. The reply
// is built completely before it is sent, so an error can still take its place.
void handle_thread_trace(int id, const char* line) {
    // Clamped while still signed: a negative count converted to uint64_t first would become a huge
    // one.
    const int count = clamp_int(json_get_int(line, "count", 200), 0, 2048);
    const int newest = json_get_int(line, "newest", 0);
    ThreadFilter f;
    uint64_t seq_lo = 0;
    const bool has_seq_lo = get_num64(line, "seq_lo", &seq_lo);
    get_num(line, "frame_lo", &f.frame_lo);
    get_num(line, "frame_hi", &f.frame_hi);
    f.has_kind = get_num(line, "kind", &f.kind);
    f.has_cur = get_num(line, "current_tcb", &f.cur);
    f.has_target = get_num(line, "target_tcb", &f.target);
    f.has_tcb = get_num(line, "tcb", &f.tcb);
    // An explicit frame_lo of 0 or frame_hi of 0xFFFFFFFF excludes nothing, so it counts as no
    // filter.
    f.active =
        f.has_kind || f.has_cur || f.has_target || f.has_tcb || f.frame_lo != 0 || f.frame_hi != 0xFFFFFFFFu;

    const uint64_t total = s_thread_trace_seq;
    const uint64_t available = total < DEBUG_THREAD_TRACE_SLOTS ? total : DEBUG_THREAD_TRACE_SLOTS;
    // Number of the oldest record the ring can still hold; smaller ones have been written over.
    const uint64_t oldest = total - available;
    uint64_t d = available < uint64_t(count) ? available : uint64_t(count);
    uint64_t start = total - d;
    if (has_seq_lo) {
        // A seq_lo that has left the ring is raised to the oldest record, and one beyond the end
        // becomes an empty range. d then shrinks to what is left: with total 1000, count 200 and
        // seq_lo 900, start is 900 and d is 100.
        start = seq_lo < oldest ? oldest : seq_lo > total ? total : seq_lo;
        if (start + d > total) d = total - start;
    }
    uint64_t lo = start, hi = start + d;  // scan range [lo, hi)
    // Matches may lie anywhere, so the scan covers everything from seq_lo, or from the oldest
    // record, up to the newest. d still limits how many are listed, and the buffer is sized from
    // it.
    if (f.active) {
        lo = has_seq_lo ? start : oldest;
        hi = total;
    }

    // Each wanted record gets as many bytes as the stack buffer rec holds, with 256 more for the
    // opening and closing text.
    DebugText out(size_t(d) * 1152 + 256);
    if (!out.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    // While the text is no longer than this, at least 1152 bytes are free, enough for the longest
    // text rec can hold with its NUL. For d = 200 the budget is 229504 of 230656 bytes.
    const int64_t budget = int64_t(d) * 1152 - 896;
    out.add_keep(0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, u64(total),
            u64(available));
    char rec[1152];
    int emitted = 0;
    for (uint64_t k = 0; k < hi - lo && uint64_t(emitted) < d; k++) {
        if (int64_t(out.size()) > budget) break;
        // newest walks down from the top. Without a filter that just reverses the same records;
        // with one it also changes which are kept: the newest d matches instead of the oldest d in
        // the range.
        const uint64_t seq = newest ? hi - 1 - k : lo + k;
        const ThreadTraceRecord* r = thread_at(seq);
        // Skipped records do not count towards d, so an unfiltered listing can come out shorter
        // than asked, whereas a filtered one goes on looking.
        if (!r || !f.pass(*r)) continue;
        // The comma depends on emitted rather than on k, since the first numbers scanned may have
        // been skipped.
        if (!put_record(out, rec, sizeof rec, format_thread(rec, sizeof rec, *r, emitted == 0))) break;
        emitted++;
    }
    if (!out.add_keep(0, "],\"emitted\":%d,\"oldest_seq\":%llu}", emitted, u64(oldest))) {
        debug_reply_error(id, "oom");
        return;
    }
    debug_server_send_line(out.c_str());
}

void handle_thread_trace_clear(int id, const char*) {
    // Slots and counter are reset together, so the next push is record 0 again and `total` in
    // later replies counts from this clear.
    std::memset(s_thread_trace, 0, sizeof s_thread_trace);
    s_thread_trace_seq = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// Lists the newest n restore records, oldest of them first. There is no filter and no emitted
// count; skipped slots simply leave gaps in the seq values.
void handle_restore_trace(int id, const char* line) {
    const uint64_t total = s_restore_trace_seq;
    const uint64_t available = total < DEBUG_RESTORE_TRACE_SLOTS ? total : DEBUG_RESTORE_TRACE_SLOTS;
    // Clamping before the cast keeps a negative count from turning huge, and the cut to available
    // keeps total - n from wrapping below zero: with total 30 and count 200, n is 30 and the scan
    // starts at 0.
    uint64_t n = uint64_t(clamp_int(json_get_int(line, "count", 200), 0, 65536));
    if (n > available) n = available;
    // 512 bytes a record is a shared budget, not a limit on one record: rec holds up to 1023
    // characters, and a long record uses space the shorter ones left. When the space runs out,
    // put_record refuses and the listing ends there.
    DebugText out(size_t(n) * 512 + 256);
    if (!out.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    out.add_keep(0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, u64(total),
            u64(available));
    char rec[1024];
    bool first = true;
    for (uint64_t seq = total - n; seq < total; seq++) {
        const RestoreTraceRecord* r = restore_at(seq);
        if (!r) continue;
        if (!put_record(out, rec, sizeof rec, format_restore(rec, sizeof rec, *r, first))) break;
        first = false;
    }
    // put needs room for its NUL too, so 3 bytes must be free. If the records used them up, an
    // error is sent instead of an unclosed object.
    if (!out.put("]}", 2)) {
        debug_reply_error(id, "oom");
        return;
    }
    debug_server_send_line(out.c_str());
}

// Lists the restore records whose byte_seq lies around a given one, both ends included. With
// byte_seq 100 and the default before and after, the window is 92 to 116.
void handle_restore_trace_window(int id, const char* line) {
    const int byte_seq = json_get_int(line, "byte_seq", -1);
    if (byte_seq < 0) {
        debug_reply_error(id, "missing byte_seq");
        return;
    }
    int before = json_get_int(line, "before", 8);
    int after = json_get_int(line, "after", 16);
    if (before < 0) before = 0;
    if (after < 0) after = 0;
    // Stops at 0 instead of going negative, which as unsigned would be a huge lower bound:
    // byte_seq 5 with before 8 gives 0.
    const uint64_t lower = before < byte_seq ? uint64_t(byte_seq - before) : 0;
    // Added in 64 bits because the sum of two ints can exceed the int range.
    const uint64_t upper = uint64_t(byte_seq) + uint64_t(after);

    const uint64_t total = s_restore_trace_seq;
    const uint64_t available = total < DEBUG_RESTORE_TRACE_SLOTS ? total : DEBUG_RESTORE_TRACE_SLOTS;
    // The number of matches is not known before the scan, so the buffer is a fixed 4 MiB rather
    // than sized from the request.
    DebugText out(size_t(4) << 20);
    if (!out.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    out.add_keep(0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
            u64(total), u64(available), byte_seq);
    char rec[1024];
    int emitted = 0;
    // byte_seq is a field of the record, not its ring number, so the scan visits the whole ring
    // instead of computing a start position.
    for (uint64_t seq = total - available; seq < total; seq++) {
        // 0x3FFE00 is 4 MiB less 512 bytes: once fewer than 512 are free, no further record is
        // tried, which leaves space for the closing text.
        if (out.size() > 0x3FFE00u) break;
        const RestoreTraceRecord* r = restore_at(seq);
        if (!r || r->byte_seq < lower || r->byte_seq > upper) continue;
        if (!put_record(out, rec, sizeof rec, format_restore(rec, sizeof rec, *r, emitted == 0))) break;
        emitted++;
    }
    if (!out.add_keep(0, "],\"emitted\":%d}", emitted)) {
        debug_reply_error(id, "oom");
        return;
    }
    debug_server_send_line(out.c_str());
}

void handle_restore_trace_clear(int id, const char*) {
    std::memset(s_restore_trace, 0, sizeof s_restore_trace);
    s_restore_trace_seq = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_thread_ctx_ring(int id, const char* line) {
    const uint64_t total = g_thread_ctx_ring_seq;
    const uint64_t available = total < PSX_THREAD_CTX_RING ? total : PSX_THREAD_CTX_RING;
    // The upper clamp is the ring size, so one request can cover the whole ring but no slot is
    // visited twice.
    uint64_t n = uint64_t(clamp_int(json_get_int(line, "count", 64), 0, int(PSX_THREAD_CTX_RING)));
    if (n > available) n = available;
    DebugText out(size_t(n) * 240 + 256);
    if (!out.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    out.add_keep(0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, u64(total),
            u64(available));
    bool first = true;
    for (uint64_t seq = total - n; seq < total; seq++) {
        const PsxThreadCtxRecord& r = g_thread_ctx_ring[seq % PSX_THREAD_CTX_RING];
        // The stored seq has 32 bits while the counter has 64, so only the low half is compared.
        // Record number 0x100000005 is stored as 5 and still matches.
        if (r.seq != uint32_t(seq)) continue;
        // Formatted straight into the reply without a stack copy; add_keep drops a record that
        // does not fit and puts the NUL back, so the text still ends after the previous one.
        if (!out.add_keep(0, "%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\","
                     "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
                     first ? "" : ",", r.seq, r.frame, r.kind == 0 ? "save" : "restore", r.tcb, r.resume_pc,
                     r.sp, r.ra, r.sr, r.epc))
            break;
        first = false;
    }
    // The object carries its own newline, so the reply ends in an empty line.
    if (!out.put("]}\n", 3)) {
        debug_reply_error(id, "oom");
        return;
    }
    debug_server_send_line(out.c_str());
}

// Lists interrupt-context records, optionally within a frame range; a negative bound, the default,
// switches that side off.
void handle_irqctx_ring(int id, const char* line) {
    const int frame_lo = json_get_int(line, "frame_lo", -1);
    const int frame_hi = json_get_int(line, "frame_hi", -1);
    const uint64_t total = g_irqctx_seq;
    // The frame range is applied to the newest n records and does not make the scan reach further
    // back. To find older frames a request must raise count as well.
    uint64_t n = uint64_t(clamp_int(json_get_int(line, "count", 128), 1, int(PSX_IRQCTX_RING)));
    if (n > total) n = total;
    DebugText out(size_t(n) * 480 + 512);
    if (!out.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    out.add_keep(0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, u64(total));
    int emitted = 0;
    for (uint64_t seq = total - n; seq < total; seq++) {
        // Ends the listing once the records' share of the buffer is used, so the extra 512 bytes
        // remain for the last record and the closing text.
        if (out.size() >= size_t(n) * 480) break;
        const PsxIrqCtxRecord& r = g_irqctx_ring[seq % PSX_IRQCTX_RING];
        if (r.seq != seq) continue;
        const int32_t frame = int32_t(r.frame);
        if (frame_lo >= 0 && frame < frame_lo) continue;
        if (frame_hi >= 0 && frame > frame_hi) continue;
        if (!out.add_keep(0, 
                "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\","
                "\"cdrom_active\":%u,\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\","
                "\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\",\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\","
                "\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,\"v0_exit\":\"0x%08X\","
                "\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\","
                "\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\","
                "\"pump_site\":%u,\"exit_cycle\":%llu}",
                emitted ? "," : "", u64(r.seq), u64(r.cycle_entry), r.frame, r.vblank_pending,
                r.word_80079d44, r.cdrom_dma_active, int32_t(r.dma_exec_depth), r.sr_entry, r.i_stat_entry,
                r.i_mask_entry, r.resume_candidate, r.epc_given, r.pc_exit, r.reason_exit, r.same_thread,
                r.regs_restored, r.v0_exit, r.v0_entry, r.v1_exit, r.v1_entry, r.ra_exit, r.ra_entry,
                r.abandonments, r.sp_entry, r.resume_site, u64(r.cycle_exit)))
            break;
        emitted++;
    }
    if (!out.add_keep(0, "],\"emitted\":%d}", emitted)) {
        debug_reply_error(id, "oom");
        return;
    }
    debug_server_send_line(out.c_str());
}

void handle_irq_exc_stats(int id, const char*) {
    // The name at index i labels entry i of both g_exc_src_deliveries and g_exc_src_cycles, so the
    // order here has to follow those arrays.
    static const char* const kSources[12] = {"vblank", "gpu",  "cdrom", "dma", "tmr0",     "tmr1",
                                             "tmr2",   "sio0", "sio1",  "spu", "lightpen", "sw"};
    // An entry takes at most 65 characters with two 20-digit numbers, so twelve take 780. With the
    // opening text the reply stays well inside 2048, and the results of the appends need no check.
    DebugText out(2048);
    if (!out.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    out.add_keep(0, 
        "{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,"
        "\"exc_cycles\":%llu,\"src\":{",
        id, u64(psx_get_cycle_count()), u64(s_frame_count), u64(g_irqctx_seq), u64(g_exc_exits_total),
        u64(g_exc_cycles_total));
    for (int i = 0; i < 12; i++)
        out.add_keep(0, "%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", i ? "," : "", kSources[i], u64(g_exc_src_deliveries[i]),
                u64(g_exc_src_cycles[i]));
    out.put("}}", 2);
    debug_server_send_line(out.c_str());
}

// Takes no request keys: it goes through as much of the ring as has been filled, oldest first,
// until the fixed buffer refuses a record.
void handle_d44_ring(int id, const char*) {
    const uint64_t total = g_d44_seq;
    const uint64_t n = total < PSX_D44_RING_SIZE ? total : PSX_D44_RING_SIZE;
    DebugText out(8192);
    if (!out.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    out.add_keep(0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, u64(total));
    bool first = true;
    for (uint64_t seq = total - n; seq < total; seq++) {
        const PsxD44Record& r = g_d44_ring[seq % PSX_D44_RING_SIZE];
        if (r.seq != seq) continue;
        if (!out.add_keep(0, 
                "%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                "\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
                first ? "" : ",", u64(r.seq), r.frame, r.prev, r.value, r.store_pc, int(r.dma_depth),
                int32_t(r.dma_ch), r.dma_madr, r.dma_bcr))
            break;
        first = false;
    }
    out.put("]}", 2);
    debug_server_send_line(out.c_str());
}

// One snapshot for a run that seems stuck: a histogram of the functions entered most recently,
// followed by the counters of the exception, serial and interpreter code. A few functions with
// high counts and a narrow address range point to a loop.
void handle_freeze_check(int id, const char* line) {
    const int window = clamp_int(json_get_int(line, "window", 256), 1, 65536);

    // Histogram of the newest `window` function entries, oldest first.
    struct Slot {
        // One function address and how often it was seen. Slots from `used` upward are
        // uninitialised, so nothing may read them.
        uint32_t func, count;
    } hist[16];
    int used = 0;
    uint32_t recent_total = 0, fmin = 0, fmax = 0;
    // Without an entry ring, or before the first entry, the histogram stays empty and the address
    // range and recent_total are reported as 0.
    if (s_fn_entry && s_fn_entry_seq) {
        const uint64_t total = s_fn_entry_seq;
        const uint64_t avail = total < DEBUG_FN_ENTRY_SLOTS ? total : DEBUG_FN_ENTRY_SLOTS;
        const uint64_t w = avail < uint64_t(window) ? avail : uint64_t(window);
        for (uint64_t seq = total - w; seq < total; seq++) {
            const uint32_t fn = s_fn_entry[seq % DEBUG_FN_ENTRY_SLOTS].func;
            // The first entry sets both bounds. Otherwise fmin would stay at its initial 0, below
            // any real address.
            if (recent_total == 0 || fn < fmin) fmin = fn;
            if (recent_total == 0 || fn > fmax) fmax = fn;
            recent_total++;
            int at = -1;
            for (int i = 0; i < used; i++)
                if (hist[i].func == fn) {
                    at = i;
                    break;
                }
            if (at >= 0) {
                hist[at].count++;
            } else if (used < 16) {
                hist[used++] = {fn, 1};
            } else {
                int low = 0;
                // The table is full: look for the smallest count, the earliest slot winning a tie.
                // A new function takes that slot only if it was seen once. When all 16 have two or
                // more, newcomers are dropped yet still counted in recent_total, so the counts
                // need not add up to it.
                for (int i = 1; i < 16; i++)
                    if (hist[i].count < hist[low].count) low = i;
                if (hist[low].count <= 1) hist[low] = {fn, 1};
            }
        }
        // Stable: equal counts keep their slot order.
        for (int i = 1; i < used; i++) {
            // Insertion sort into descending order, so the busiest function is listed first:
            // counts 3, 5, 1 become 5, 3, 1.
            const Slot s = hist[i];
            int j = i;
            while (j > 0 && hist[j - 1].count < s.count) {
                hist[j] = hist[j - 1];
                j--;
            }
            hist[j] = s;
        }
    }

    uint64_t checks = 0, cooldown = 0, entries = 0, reentry = 0;
    uint32_t dispatch = 0;
    int in_exc = 0;
    psx_get_freeze_diag(&checks, &dispatch, &in_exc, &cooldown, &entries, &reentry);
    int sio_pending = 0, sio_countdown = 0, card = 0;
    uint16_t sio_stat = 0, sio_ctrl = 0;
    sio_get_freeze_diag(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &card);
    // The call hands out its ring and index through these arguments; the reply uses just the
    // returned total.
    const SioIrqRecord* sio_ring = nullptr;
    uint32_t sio_idx = 0;
    const uint32_t sio_irq_total = sio_get_irq_ring(&sio_ring, &sio_idx);

    DebugText out(8192);
    if (!out.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    // The interpreter never holds an asynchronous RFE return address (its sentinel exit
    // outside a handler finds none), so that address, its set count, the sentinel reaches
    // with one pending and the PC-zero catch's copy of it read 0.
    const bool head =
        out.add_keep(0, 
            "{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\","
            "\"total_checks\":%llu,\"dispatch_count\":%u,\"in_exception\":%d,\"post_exception_cooldown\":%d,"
            "\"exception_entries\":%llu,\"exception_reentry_blocks\":%llu,\"sio_irq_pending\":%d,"
            "\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":%"
            "d,",
            id, g_debug_current_func_addr, g_debug_last_store_pc, u64(checks), dispatch, in_exc,
            int(cooldown), u64(entries), u64(reentry), sio_pending, sio_countdown, unsigned(sio_stat),
            unsigned(sio_ctrl), card) &&
        out.add_keep(0, 
            "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"async_rfe_resume_pc\":\"0x%08X\","
            "\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":%llu,\"async_rfe_fire\":%llu,"
            "\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":\"0x%08X\",\"dirty_ram_blocks\":%llu,"
            "\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu,"
            "\"slice_fired\":%llu,\"slice_irq_taken\":%llu,",
            i_stat, i_mask, 0u, g_dirty_safe_resume_pc, 0ull, u64(g_async_rfe_fire_count),
            u64(g_sentinel_reach_dirty), u64(g_sentinel_reach_traps), 0u, u64(g_dirty_ram_blocks_run),
            u64(g_dirty_ram_insns_run), u64(g_dirty_ram_aborts), u64(g_dirty_ram_guard_yields),
            u64(g_slice_fired), u64(g_slice_irq_taken)) &&
        out.add_keep(0, 
            "\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\",\"slice_first_insn\":\"0x%08X\","
            "\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\",\"slice_imask\":\"0x%08X\","
            "\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u,\"fn_entry_total\":%llu,"
            "\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%d,\"mc_aborts\":%d,"
            "\"mc_read_done\":%d,\"tx_writes\":%d,",
            g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn, g_slice_last_committed,
            g_slice_last_istat, g_slice_last_imask, g_slice_last_sr, unsigned(g_slice_entry_deliverable),
            u64(s_fn_entry_seq), sio_irq_total, sio_get_seq(), int(sio_get_mc_max_state()),
            int(sio_get_mc_abort_count()), int(sio_get_mc_read_done()), int(sio_get_tx_writes())) &&
        // Pause and step are removed and no client socket is kept on this thread.
        out.add_keep(0, 
            "\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":0,\"step_count\":0,\"run_to\":0,"
            "\"client_connected\":0,\"window\":%d,\"recent_func_min\":\"0x%08X\","
            "\"recent_func_max\":\"0x%08X\",\"recent_total\":%u,\"pczero_count\":%llu,"
            "\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\",\"pczero_in_exc\":%u,"
            "\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\",\"nestgate_depth\":%llu,"
            "\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,\"hist\":[",
            u64(psx_get_cycle_count()), u64(s_frame_count), window, fmin, fmax, recent_total,
            u64(g_pczero_count), g_pczero_addr, g_pczero_ra, g_pczero_in_exc, 0u, g_pczero_dirty_safe,
            u64(g_nestgate_depth), u64(g_nestgate_rfepend), u64(g_nestgate_escreason), u64(g_nestgate_iec));
    // The head is four appends joined by &&, so a refused one stops those after it. A partial head
    // could not be closed into valid JSON, hence the error reply.
    if (!head) {
        debug_reply_error(id, "oom");
        return;
    }
    for (int i = 0; i < used; i++) {
        // Past this point 64 bytes or fewer are free. An entry needs at most 36, since a count
        // cannot exceed the window's 65536, so one that starts below the limit leaves room for the
        // closing text.
        if (out.size() >= 8128) break;
        if (!out.add_keep(0, "%s{\"func\":\"0x%08X\",\"count\":%u}", i ? "," : "", hist[i].func, hist[i].count))
            break;
    }
    out.put("]}", 2);
    debug_server_send_line(out.c_str());
}

}  // extern "C"
