/* Serial-port and pad commands. The port's rings are read by their write
 * index; windows by sequence skip slots that a later lap overwrote. Replies
 * spread over lines put each record and each separating comma on a line of
 * their own, so a client can read them without a JSON parser. */
#include "debug/debug_sio.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "debug/debug_request.h"
#include "runtime/devices/sio.h"

namespace {

// Answers serial-port debug commands by reading state through the port's query functions and
// printing it as JSON. List handlers send an opening part, then one piece per record, then a
// closing part, so figures in the opening must be settled before the loop starts, while the
// emitted count can only come at the end. The byte and interrupt rings belong to the port and are
// walked modulo the slot count here, which must therefore match the port's own. The
// control-register trace is owned here: debug_sio_ctrl_reg_push fills it, two handlers read it and
// one clears it, all through one running counter.
constexpr uint32_t kSioRing = 1u << 20; /* byte trace and interrupt ring slots */

SioCtrlRegEntry s_sio_ctrl_reg_trace[DEBUG_SIO_CTRL_REG_SLOTS]; /* untouched pages cost nothing */
// Counts pushes since start or the last clear, and is also the sequence number the next record
// gets. It keeps growing past the slot count, so slots are found by the remainder: after 65,540
// pushes, slots 0 to 3 hold records 65,536 to 65,539 and the oldest record kept is number 4.
uint64_t s_sio_ctrl_reg_trace_seq;

// Needs lo <= hi. A request's count goes through here before it is cast to unsigned, so a negative
// number cannot turn into a huge one.
int clamp_int(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Writes one byte-trace record without a separator; the caller sends the comma first, because only
// it knows whether a record came before.
void send_trace_entry(const SioTraceRecord& r) {
    debug_server_send_fmt(
        "{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,\"dev_pre\":%d,"
        "\"dev_post\":%d,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,\"irq_cd\":%d,\"in_exc\":%d,"
        "\"ctr\":%d,\"sr\":\"0x%08X\",\"slot0\":%d,\"slot1\":%d}",
        r.seq, r.tx, r.rx, r.mc_before, r.mc_after, r.dev_before, r.dev_after, r.ctrl, r.func, r.aborted,
        r.countdown, r.in_exception, r.ram_7514, r.sr, r.slot_state[0], r.slot_state[1]);
}

// The src filter of the interrupt commands compares against these same numbers, so src 1 selects
// card records and src 2 pad records.
const char* irq_source_name(uint8_t src) {
    return src == 1 ? "card" : src == 2 ? "pad" : "unknown";
}

void send_irq_entry(const SioIrqRecord& r) {
    debug_server_send_fmt(
        "{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
        "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,"
        "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}",
        r.num, irq_source_name(r.source), r.port, r.delay, r.byte_seq, r.mc_state, r.active_device,
        r.ctrl & 0xFFFFu, r.func, r.ram_7514, r.istat_before, r.istat_after);
}

// Unlike the two senders above, the separating comma goes out in the same piece as the record, so
// the caller must pass first as true for exactly the first record it sends.
void send_ctrl_reg_entry(const SioCtrlRegEntry& r, bool first) {
    debug_server_send_fmt(
        "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"value\":\"0x%08X\",\"byte_seq\":%u,"
        "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
        "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\","
        "\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"width\":%u,\"in_exc\":%u,\"ctr\":%u}",
        first ? "" : ",", (unsigned long long)r.seq, r.pc, r.func, r.value, r.byte_seq, r.cpu_pc, r.ra, r.sp,
        r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.sr, r.epc, r.istat, r.imask, r.width, r.in_exc, r.ctr);
}

// Number of records still held: the counter until the ring fills, then the slot count. It never
// exceeds the counter, so total minus this value cannot wrap below zero.
uint64_t ctrl_reg_available() {
    return s_sio_ctrl_reg_trace_seq < DEBUG_SIO_CTRL_REG_SLOTS ? s_sio_ctrl_reg_trace_seq
                                                               : DEBUG_SIO_CTRL_REG_SLOTS;
}

// Inclusive byte-sequence window of the window commands, as unsigned numbers.
struct ByteWindow {
    // Both ends are 64-bit, so the upper one may lie beyond the largest 32-bit byte number without
    // wrapping; such a window simply has no upper limit in practice.
    uint64_t lo, hi;
    bool holds(uint32_t v) const { return v >= lo && v <= hi; }
};

// Expects byte_seq >= 0, which the callers check first. A negative before or after counts as zero,
// and the low end stops at 0: byte_seq 5 with before 8 and after 16 gives 0 to 21. The sums are
// done in 64 bits because byte_seq plus after can exceed an int.
ByteWindow byte_window(int byte_seq, int before, int after) {
    const int64_t b = before < 0 ? 0 : before;
    const int64_t lo = int64_t(byte_seq) - b;
    return {lo > 0 ? uint64_t(lo) : 0, after >= 0 ? uint64_t(int64_t(byte_seq) + after) : uint64_t(byte_seq)};
}

}  // namespace

extern "C" {

// A null entry is ignored and uses up no sequence number. Once the ring is full, each push
// replaces the oldest record.
void debug_sio_ctrl_reg_push(const SioCtrlRegEntry* entry) {
    if (!entry) return;
    SioCtrlRegEntry& slot = s_sio_ctrl_reg_trace[s_sio_ctrl_reg_trace_seq % DEBUG_SIO_CTRL_REG_SLOTS];
    slot = *entry;
    // Must follow the copy, which would otherwise put the caller's seq back over the assigned one.
    // The counter moves on after its value is taken, so the first record is number 0.
    slot.seq = s_sio_ctrl_reg_trace_seq++;
}

uint64_t debug_sio_ctrl_reg_total(void) {
    return s_sio_ctrl_reg_trace_seq;
}

void handle_sio_state(int id, const char* line) {
    (void)line;
    // The 0xFFFF masks hold the control values to four hex digits, since %04X sets only a minimum
    // width.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
        "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%d,\"mc_acks\":%d,\"mc_cmds\":%d,\"mc_reads\":%d,"
        "\"mc_read_done\":%d,\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%d,\"mc_abort_state\":%d,"
        "\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%d,\"tx_writes\":%d,\"tx_gated\":%d,"
        "\"last_ctrl_on_tx\":\"0x%04X\"}",
        id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), sio_get_pad_buttons(),
        int(sio_get_mc_probe_count()), int(sio_get_mc_ack_count()), int(sio_get_mc_cmd_count()),
        int(sio_get_mc_read_count()), int(sio_get_mc_read_done()), sio_get_mc_last_caller(),
        int(sio_get_mc_abort_count()), int(sio_get_mc_abort_state()), sio_get_mc_abort_ctrl() & 0xFFFFu,
        int(sio_get_mc_max_state()), int(sio_get_tx_writes()), int(sio_get_tx_gated()),
        sio_get_last_ctrl_on_tx() & 0xFFFFu);
}

void handle_sio_trace(int id, const char* line) {
    // A count of 0 or less still asks for one record. The upper limit also keeps the slot
    // arithmetic below from going negative, as it subtracts the count from the ring size.
    const int count = clamp_int(json_get_int(line, "count", 64), 1, int(kSioRing));
    const SioTraceRecord* ring = nullptr;
    uint32_t idx = 0;
    const uint32_t total = sio_get_trace(&ring, &idx);
    // A null ring yields an empty list, and a ring that has seen fewer records than asked for
    // yields just those, so unwritten slots are not printed.
    uint32_t n = ring ? uint32_t(count) : 0;
    if (n > total) n = total;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total,
                          int(n));
    for (uint32_t i = 0; i < n; ++i) {
        if (i) debug_server_send_line(",");
        // idx is the slot to be written next, so the newest n records end just before it and come
        // out oldest first. Adding the ring size before subtracting keeps the unsigned sum from
        // wrapping: idx 1 with n 3 reads slots 1,048,574, 1,048,575 and 0.
        send_trace_entry(ring[(idx + kSioRing - n + i) % kSioRing]);
    }
    debug_server_send_line("]}\n");
}

// Prints the records around one sequence number. The write index is not requested, because record
// s is looked up directly in slot s modulo the ring size.
void handle_sio_trace_window(int id, const char* line) {
    const int seq = json_get_int(line, "seq", -1);
    if (seq < 0) {
        debug_reply_error(id, "missing seq");
        return;
    }
    int before = json_get_int(line, "before", 8);
    const int after = json_get_int(line, "after", 16);
    if (before < 0) before = 0;
    const SioTraceRecord* ring = nullptr;
    const uint32_t total = sio_get_trace(&ring, nullptr);
    // First sequence number that can still be in the ring: 0 until it has wrapped, and 24 once
    // 1,048,600 records have been written.
    const uint64_t oldest = total > kSioRing ? total - kSioRing : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%d,\"entries\":[", id,
                          total, uint32_t(oldest), seq);
    int emitted = 0;
    // The check on total also protects the end limit below, where total - 1 would wrap to a huge
    // number if nothing had been recorded.
    if (total > 0 && ring) {
        const int64_t want = int64_t(seq) - before;
        // Falls back to the oldest record when the window would begin before it. With seq 100 and
        // before 8 the start is 92; with seq 5 and before 8 it is the oldest record.
        const uint64_t start = (before < seq && want >= int64_t(oldest)) ? uint64_t(want) : oldest;
        uint64_t end = after < 0 ? uint64_t(seq) : uint64_t(seq) + uint64_t(after);
        // Stops at the newest record. If seq minus before already lies past it, start is greater
        // than end and the list stays empty.
        if (end > uint64_t(total) - 1) end = uint64_t(total) - 1;
        for (uint64_t s = start; s <= end; ++s) {
            const SioTraceRecord& r = ring[s % kSioRing];
            // A slot whose own number differs does not hold record s, so it is skipped; emitted
            // may then be smaller than the window is wide.
            if (r.seq != uint32_t(s)) continue;
            if (emitted++) debug_server_send_line(",");
            send_trace_entry(r);
        }
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

void handle_sio_pc_trace(int id, const char* line) {
    // The per-PC serial access trace has no source in this runtime; the keys
    // are still read so a malformed request behaves like a good one.
    char lo[32], hi[32];
    (void)json_get_int(line, "count", 200);
    (void)json_get_str(line, "addr_lo", lo, sizeof lo);
    (void)json_get_str(line, "addr_hi", hi, sizeof hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[", id);
    debug_server_send_line("]}\n");
}

void handle_sio_pc_window(int id, const char* line) {
    const int byte_seq = json_get_int(line, "byte_seq", -1);
    // The byte number is still required although the list is empty, so leaving it out gives the
    // same error as in the other window commands.
    if (byte_seq < 0) {
        debug_reply_error(id, "missing byte_seq");
        return;
    }
    char lo[32], hi[32];
    (void)json_get_int(line, "before", 8);
    (void)json_get_int(line, "after", 16);
    (void)json_get_str(line, "addr_lo", lo, sizeof lo);
    (void)json_get_str(line, "addr_hi", hi, sizeof hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[",
                          id, byte_seq);
    debug_server_send_line("],\"emitted\":0}\n");
}

void handle_sio_ctrl_reg_trace(int id, const char* line) {
    // Unlike the byte trace, a count of 0 is allowed here and returns just the totals with an
    // empty list.
    const int count = clamp_int(json_get_int(line, "count", 200), 0, int(DEBUG_SIO_CTRL_REG_SLOTS));
    const uint64_t total = s_sio_ctrl_reg_trace_seq, avail = ctrl_reg_available();
    const uint64_t n = uint64_t(count) < avail ? uint64_t(count) : avail;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                          (unsigned long long)total, (unsigned long long)avail);
    // Walks the newest n records, oldest first. With total 70,000 and n 200 these are records
    // 69,800 to 69,999, in slots 4,264 to 4,463.
    for (uint64_t s = total - n; s < total; ++s)
        send_ctrl_reg_entry(s_sio_ctrl_reg_trace[s % DEBUG_SIO_CTRL_REG_SLOTS], s == total - n);
    debug_server_send_line("]}\n");
}

void handle_sio_ctrl_reg_window(int id, const char* line) {
    const int byte_seq = json_get_int(line, "byte_seq", -1);
    if (byte_seq < 0) {
        debug_reply_error(id, "missing byte_seq");
        return;
    }
    const ByteWindow w =
        byte_window(byte_seq, json_get_int(line, "before", 8), json_get_int(line, "after", 16));
    const uint64_t total = s_sio_ctrl_reg_trace_seq, avail = ctrl_reg_available();
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
        (unsigned long long)total, (unsigned long long)avail, byte_seq);
    int emitted = 0;
    // Checks all records held, since the window is in serial byte numbers while slots follow the
    // trace's own numbering, so the matching slots cannot be worked out directly.
    for (uint64_t s = total - avail; s < total; ++s) {
        const SioCtrlRegEntry& r = s_sio_ctrl_reg_trace[s % DEBUG_SIO_CTRL_REG_SLOTS];
        if (!w.holds(r.byte_seq)) continue;
        // The old value of emitted tells whether this is the first match, and the same step counts
        // it. The loop position would not do, as earlier records may have been filtered out.
        send_ctrl_reg_entry(r, emitted++ == 0);
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

void handle_sio_ctrl_reg_clear(int id, const char* line) {
    (void)line;
    // Only slots that were written can be non-zero; the rest stay untouched pages.
    std::memset(s_sio_ctrl_reg_trace, 0, size_t(ctrl_reg_available()) * sizeof(SioCtrlRegEntry));
    // Must come after the memset, whose length is derived from this counter; resetting first would
    // clear nothing. Numbering then restarts at 0.
    s_sio_ctrl_reg_trace_seq = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// The src filter runs after the newest count records are chosen, so shown is how many were
// examined and emitted how many passed. If 10 of the newest 64 records are from the pad, src 2
// gives shown 64 and emitted 10; it does not search further back. A negative src turns the filter
// off.
void handle_sio_irq_dump(int id, const char* line) {
    const int count = clamp_int(json_get_int(line, "count", 64), 1, int(kSioRing));
    const int src = json_get_int(line, "src", -1);
    const SioIrqRecord* ring = nullptr;
    uint32_t idx = 0;
    const uint32_t total = sio_get_irq_ring(&ring, &idx);
    uint32_t n = ring ? uint32_t(count) : 0;
    if (n > total) n = total;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%d,\"src_filter\":%d,\"entries\":[",
                          id, total, int(n), src);
    int emitted = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const SioIrqRecord& r = ring[(idx + kSioRing - n + i) % kSioRing];
        if (src >= 0 && r.source != src) continue;
        if (emitted++) debug_server_send_line(",");
        send_irq_entry(r);
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

void handle_sio_irq_window(int id, const char* line) {
    const int byte_seq = json_get_int(line, "byte_seq", -1);
    if (byte_seq < 0) {
        debug_reply_error(id, "missing byte_seq");
        return;
    }
    const ByteWindow w =
        byte_window(byte_seq, json_get_int(line, "before", 8), json_get_int(line, "after", 16));
    const int src = json_get_int(line, "src", -1);
    const SioIrqRecord* ring = nullptr;
    uint32_t idx = 0;
    const uint32_t total = sio_get_irq_ring(&ring, &idx);
    // The null test comes first, so a missing ring gives 0 whatever total says and the loop never
    // indexes it.
    const uint32_t avail = !ring ? 0 : total < kSioRing ? total : kSioRing;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,\"entries\":"
        "[",
        id, total, avail, byte_seq, src);
    int emitted = 0;
    for (uint32_t i = 0; i < avail; ++i) {
        // With a full ring avail equals the ring size, so the walk starts at idx itself, which
        // then holds the oldest record. Before the ring fills it starts at slot 0.
        const SioIrqRecord& r = ring[(idx + kSioRing - avail + i) % kSioRing];
        if (!w.holds(r.byte_seq) || (src >= 0 && r.source != src)) continue;
        if (emitted++) debug_server_send_line(",");
        send_irq_entry(r);
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

void handle_sio_arm_audit(int id, const char* line) {
    (void)line;
    SioArmAudit audit[3];
    // Any field the query leaves alone is printed as zero instead of stack contents.
    std::memset(audit, 0, sizeof audit);
    sio_get_card_arm_audit(audit);
    // The order must follow the index of the audit array, as the name is picked by position alone.
    static const char* const kGroups[3] = {"card", "pad", "none"};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
                          int(sio_get_card_arm_countdown_after()));
    for (int g = 0; g < 3; ++g) {
        const SioArmAudit& a = audit[g];
        if (g) debug_server_send_line(",");
        debug_server_send_fmt(
            "\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
            "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
            kGroups[g], a.exchanges, a.armed, a.no_ack, a.ack_no_irq, a.ctrl, a.stat_before, a.stat_after);
    }
    debug_server_send_line("}}\n");
}

void handle_sio_burst_stats(int id, const char* line) {
    (void)line;
    // Record: calls, iterations total, maximum and last, breaks idle,
    // mode-clear and capped, fires inside a burst, last break reason.
    uint8_t raw[80];
    std::memset(raw, 0, sizeof raw);
    sio_get_burst_stats(raw);
    uint64_t v[10];
    // Copying the 80 bytes into ten 64-bit words avoids reading a byte array through a pointer of
    // another type, which could break alignment and aliasing rules.
    std::memcpy(v, raw, sizeof v);
    static const char* const kReasons[4] = {"n/a", "idle", "mode_clear", "capped"};
    // The range test precedes the lookup, so a reason of 0 or above 3 becomes "n/a" rather than an
    // index past the table; 2 gives "mode_clear".
    const char* reason = v[8] >= 1 && v[8] <= 3 ? kReasons[v[8]] : kReasons[0];
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,\"break_idle\":%llu,"
        "\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,\"last_iters\":%llu,"
        "\"last_break_reason\":\"%s\"}\n",
        id, (unsigned long long)v[0], (unsigned long long)v[1], (unsigned long long)v[2],
        (unsigned long long)v[4], (unsigned long long)v[5], (unsigned long long)v[6],
        (unsigned long long)v[7], (unsigned long long)v[3], reason);
}

void handle_pace_state(int id, const char* line) {
    (void)line;
    SioPaceState p;
    std::memset(&p, 0, sizeof p);
    sio_get_pace_state(&p);
    static const char* const kOwners[3] = {"none", "card", "pad"};
    // An owner outside 0 to 2 is shown as "unknown" and never used as an index.
    const char* owner = p.bus_owner >= 0 && p.bus_owner <= 2 ? kOwners[p.bus_owner] : "unknown";
    // Widens with the sign kept, so a negative field is printed as a very large unsigned number:
    // -1 comes out as 18446744073709551615.
    auto u = [](int32_t v) { return (unsigned long long)(int64_t)v; };
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,"
        "\"shift_active\":%llu,\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,"
        "\"ack_remaining\":%llu,\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,"
        "\"tx_writes_dropped_busy\":%llu,\"tx_writes_dropped_cross_device\":0,\"tx_buffer_promoted\":%llu,"
        "\"tx_buffer_promoted_during_card\":%llu,\"pad_byte_processed_in_card_data\":%llu,"
        "\"cross_device_pad_during_card\":0}\n",
        id, p.constant_1 ? "cycle_paced" : "access_legacy", (unsigned long long)p.constant_64,
        g_sio_timing_active, u(p.shift_active), u(p.shift_remaining), u(p.tx_buffered), u(p.pending_ack),
        u(p.ack_remaining), owner, u(p.bus_byte_index), (unsigned long long)p.buffered,
        (unsigned long long)p.dropped, (unsigned long long)p.promoted_total,
        (unsigned long long)p.promoted_card, (unsigned long long)p.pad_in_card_read);
}

// Gives a well-formed empty list whatever count is asked for.
void handle_chain_trace(int id, const char* line) {
    (void)json_get_int(line, "count", 200);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

}  // extern "C"
