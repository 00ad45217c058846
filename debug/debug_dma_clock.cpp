/* DMA, clock and interrupt commands (see debug_dma_clock.h).
 *
 * Design notes:
 * - Every store is read through the owner's accessor; nothing here reads an
 *   I/O register through the bus, so a query has no device side effect.
 * - Ring records carry their number: a slot whose seq is not the number
 *   asked for (overwritten, or zeroed by a clear) is skipped.
 * - Replies built in one heap line stop adding records before their budget,
 *   so the closing members always fit. */
#include "debug/debug_dma_clock.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "debug/debug_hooks.h"
#include "debug/debug_request.h"
#include "debug/debug_text.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/timers.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/sio.h"
#include "runtime/gpu/gpu.h"

namespace {

using ull = unsigned long long;

// One reply line in a fixed heap buffer; an append that does not fit whole
// is dropped and ends further appends.

int clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// A frame passes when it lies within the bounds that are not negative.
bool frame_in(uint32_t frame, int lo, int hi) {
    // The sign test has to come before the cast, because -1 as an unsigned number is 4294967295
    // and would reject nearly every frame. Both bounds are inclusive: 10 to 20 passes frames 10
    // and 20.
    if (lo >= 0 && frame < uint32_t(lo)) return false;
    if (hi >= 0 && frame > uint32_t(hi)) return false;
    return true;
}

// The trace stores its kind as a character code; a code outside the three known ones is still
// printed, as unknown.
const char* trace_kind(uint32_t kind) {
    switch (kind) {
        case 'S':
            return "start";
        case 'W':
            return "write";
        case 'C':
            return "complete";
        default:
            return "unknown";
    }
}

}  // namespace

extern "C" {

void handle_dma_state(int id, const char*) {
    // Both entry loops stop starting new entries once the text reaches kEntryLimit, 192 bytes
    // before the end of the buffer.
    constexpr size_t kCap = 4096, kEntryLimit = 3904;
    DmaDebugState st;
    dma_debug_get_state(&st);
    DmaGpuOtStats ot;
    dma_debug_get_gpu_ot_stats(&ot);
    char buf[kCap];
    size_t n = 0;
    auto add = [&](const char* format, auto... args) {
        if (n >= kCap) return;
        // snprintf returns the length it wanted, not what it wrote, so n is capped at the last
        // byte. With n at 4000 and a 200-byte text it becomes 4095, and later calls can add
        // nothing more.
        const int k = std::snprintf(buf + n, kCap - n, format, args...);
        if (k > 0) n = std::min(kCap - 1, n + size_t(k));
    };
    add("{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, st.dpcr,
        st.dicr);
    // One entry for each of the console's seven DMA channels, numbered 0 to 6.
    for (int c = 0; c < 7 && n < kEntryLimit; ++c) {
        const DmaDebugChannel& ch = st.ch[c];
        add("%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
            "\"remaining_words\":%u,\"cycles_accum\":%u}",
            c ? "," : "", c, ch.madr, ch.bcr, ch.chcr, ch.in_progress, ch.remaining, ch.credit);
    }
    add("],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,"
        "\"nodes_last\":%u,\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,"
        "\"cycles_max\":%llu,\"active\":%u},\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,"
        "\"cancel_ring_count\":%u,\"initiator_pc\":\"0x%08X\"},\"gpu_ot_cancels\":[",
        ull(ot.starts), ull(ot.starts_dropped), ull(ot.completes), ull(ot.cancels), ot.last_nodes,
        ot.max_nodes, ot.last_words, ot.max_words, ull(ot.last_cycles), ull(ot.max_cycles), ot.walk_active,
        ull(ot.chcr2_reads), ull(ot.chcr2_reads_in_walk), ot.cancel_count, ot.initiator_pc);
    // The ring keeps the last 8: once it has wrapped, the oldest sits at count mod 8.
    const uint32_t shown = std::min<uint32_t>(ot.cancel_count, 8);
    // With 11 cancels the start is slot 3, so the order is 3 to 7 and then 0 to 2. With 5 cancels
    // nothing has been overwritten and slots 0 to 4 are read in order.
    const uint32_t first = ot.cancel_count >= 8 ? ot.cancel_count % 8 : 0;
    for (uint32_t i = 0; i < shown && n < kEntryLimit; ++i) {
        const DmaGpuOtCancel& c = ot.cancel_ring[(first + i) % 8];
        add("%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}",
            i ? "," : "", c.store_pc, c.chcr, c.nodes, c.words, c.cycles, c.chcr2_reads);
    }
    // The closing text is always written, even over the last bytes of an entry.
    if (n > kCap - 3) n = kCap - 3;
    // At worst n is 4093 here, so the two brackets take bytes 4093 and 4094 and the terminator
    // takes 4095, the last one.
    buf[n++] = ']';
    buf[n++] = '}';
    buf[n] = 0;
    debug_server_send_line(buf);
}

void handle_dma_trace_dump(int id, const char* line) {
    const int count = clamp(json_get_int(line, "count", 256), 1, int(DMA_TRACE_RING));
    // Allows 512 bytes for each record. The buffer is 256 bytes larger and the loop stops 256
    // bytes short of the budget, so at least 512 bytes are free whenever a record is started.
    const size_t budget = size_t(count) * 512;
    DebugText out(budget + 256);
    if (!out.ok()) return debug_reply_error(id, "oom");
    const DmaTraceRecord* ring = nullptr;
    const uint64_t total = dma_debug_get_trace(&ring);
    const uint64_t oldest = total > DMA_TRACE_RING ? total - DMA_TRACE_RING : 0;
    // Starts count records before the end, but not before the oldest one still held: total 1000
    // with count 256 starts at 744. The test before the subtraction keeps a short trace from
    // wrapping below zero.
    const uint64_t from = std::max<uint64_t>(total > uint64_t(count) ? total - uint64_t(count) : 0, oldest);
    out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, ull(total),
            ull(oldest));
    int emitted = 0;
    // The null test on ring is part of the loop condition, so a trace without storage gives a
    // reply with an empty list instead of an error.
    for (uint64_t s = from; ring && s < total && out.size() < budget - 256; ++s) {
        const DmaTraceRecord& r = ring[s % DMA_TRACE_RING];
        if (r.seq != s) continue;
        out.add(
            "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"madr\":\"0x%08X\","
            "\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\","
            "\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\","
            "\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
            emitted ? "," : "", ull(r.seq), r.frame, trace_kind(r.kind), r.channel, r.words, r.madr, r.bcr,
            r.chcr, r.dpcr, r.dicr_before, r.dicr_after, r.istat_before, r.istat_after, r.func, r.store_pc);
        // Leaves before the count goes up, so emitted matches the records that are really in the
        // text.
        if (out.full()) break;
        ++emitted;
    }
    // A text that has become full takes no more appends, so it must be reopened before the closing
    // members are added.
    out.reopen();
    out.add("],\"emitted\":%d}", emitted);
    debug_server_send_line(out.c_str());
}

void handle_dma_trace_clear(int id, const char*) {
    dma_debug_clear_trace();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_dma_cdrom_history(int id, const char* line) {
    const int count = clamp(json_get_int(line, "count", 256), 1, int(DMA_CDROM_HISTORY_RING));
    const int frame_lo = json_get_int(line, "frame_lo", -1);
    const int frame_hi = json_get_int(line, "frame_hi", -1);
    const int newest = json_get_int(line, "newest", 0);
    const size_t cap = size_t(count) * 1152 + 256;
    // The buffer is 1152 bytes longer than this limit, so that much room is free whenever a record
    // is started. For count 1 the buffer is 1408 bytes and the limit 256.
    const size_t budget = size_t(count) * 1152 - 896;
    DebugText out(cap);
    if (!out.ok()) return debug_reply_error(id, "oom");
    const DmaCdromHistoryEntry* ring = nullptr;
    const uint64_t total = dma_debug_get_cdrom_history(&ring);
    const uint64_t oldest = total > DMA_CDROM_HISTORY_RING ? total - DMA_CDROM_HISTORY_RING : 0;
    uint64_t from = oldest;
    // Without newest the walk begins at the oldest record and stops after count matches. With it
    // the walk covers only the last count records, so a frame filter may then return fewer matches
    // than the ring holds.
    if (newest) from = std::max<uint64_t>(total > uint64_t(count) ? total - uint64_t(count) : 0, oldest);
    out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, ull(total),
            ull(oldest));
    int emitted = 0;
    for (uint64_t s = from; ring && s < total && emitted < count && out.size() < budget; ++s) {
        const DmaCdromHistoryEntry& e = ring[s % DMA_CDROM_HISTORY_RING];
        // The frame filter looks at the start frame alone: a transfer that begins before frame_lo
        // and ends inside the range is left out.
        if (e.seq != s || !frame_in(e.start_frame, frame_lo, frame_hi)) continue;
        // Each record is put together by several appends, so its start is remembered and a record
        // that does not fit can be taken back whole.
        const size_t mark = out.size();
        out.add(
            "%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\","
            "\"final_addr\":\"0x%08X\",\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\","
            "\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\","
            "\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
            "\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,\"sector_read_pos_end\":%d,"
            "\"mode\":\"0x%02X\",\"sector_available_start\":%u,\"sector_available_end\":%u,"
            "\"completed\":%u,\"first_words\":",
            emitted ? "," : "", ull(e.seq), e.start_frame, e.end_frame, e.start_addr, e.end_addr,
            e.words_requested, e.moved, e.bcr, e.chcr, e.dpcr, e.dicr_start, e.dicr_end, e.istat_start,
            e.istat_end, e.func, e.store_pc, e.cd_lba, e.cd_sector_size, e.cd_read_pos, e.cd_read_pos_end,
            e.cd_mode & 0xFFu, unsigned(uint8_t(e.cd_available)), unsigned(uint8_t(e.cd_available_end)),
            unsigned(uint8_t(e.completed)));
        if (out.full()) {
            out.rewind(mark);
            break;
        }
        // Both word lists hold at most 16 words, and a shorter transfer lists only the words it
        // moved, so stale slots are not printed.
        const unsigned held = std::min<uint32_t>(e.moved, 16);
        out.words(e.first_words, held);
        // last_words is a ring by moved count: once it wrapped, the oldest is at moved mod 16.
        uint32_t last[16];
        // After 20 words the oldest kept word is in slot 4, so slots 4 to 15 are copied first and
        // then 0 to 3. With 16 words or fewer the copy starts at slot 0.
        const uint32_t start = e.moved > 16 ? e.moved % 16 : 0;
        for (unsigned i = 0; i < held; ++i) last[i] = e.last_words[(start + i) % 16];
        out.add(",\"last_words\":");
        out.words(last, held);
        out.add("}");
        if (out.full()) {
            // Never leave half a record behind the closing text.
            out.rewind(mark);
            break;
        }
        ++emitted;
    }
    out.reopen();
    out.add("],\"emitted\":%d}", emitted);
    debug_server_send_line(out.c_str());
}

void handle_dma_hold_stats(int id, const char*) {
    DmaGpuHoldStats st;
    // Only the totals are used here and the returned ring is ignored. The reply's count is the
    // same sequence number that handle_dma_hold_ring reports as total.
    dma_debug_get_gpu_hold(&st);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,"
        "\"host_us\":%llu,\"words\":%llu,\"steps\":%llu,\"exc_count\":%llu,"
        "\"exc_held_cycles\":%llu,\"exc_host_us\":%llu}",
        id, ull(s_frame_count), ull(st.seq), ull(st.total_cycles), ull(st.total_host_us), ull(st.total_words),
        ull(st.total_steps), ull(st.exc_count), ull(st.exc_cycles), ull(st.exc_host_us));
}

void handle_dma_hold_ring(int id, const char* line) {
    const int count = clamp(json_get_int(line, "count", 256), 1, int(DMA_HOLD_RING));
    const int frame_lo = json_get_int(line, "frame_lo", -1);
    const int frame_hi = json_get_int(line, "frame_hi", -1);
    DmaGpuHoldStats st;
    const DmaGpuHoldRecord* ring = dma_debug_get_gpu_hold(&st);
    // Limited by the request, by the number of holds recorded and by the ring size, so the
    // subtraction in the loop cannot wrap. Without a ring it is 0, the loop starts at its own end
    // and the null pointer is never indexed.
    const uint64_t walk = ring ? std::min<uint64_t>({uint64_t(count), st.seq, DMA_HOLD_RING}) : 0;
    const size_t budget = size_t(walk) * 260;
    DebugText out(budget + 256);
    if (!out.ok()) return debug_reply_error(id, "oom");
    out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(st.seq));
    int emitted = 0;
    for (uint64_t s = st.seq - walk; s < st.seq && out.size() + 4 < budget; ++s) {
        const DmaGpuHoldRecord& r = ring[s % DMA_HOLD_RING];
        // The filter applies within the walked window, so a frame range older than the last count
        // holds returns nothing even if the ring still has it.
        if (!frame_in(r.frame, frame_lo, frame_hi)) continue;
        out.add(
            "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"held_cycles\":%u,\"words\":%u,\"steps\":%u,"
            "\"host_us\":%u,\"kick_pc\":\"0x%08X\",\"madr\":\"0x%08X\",\"in_exc\":%u,\"still_active\":%u}",
            emitted ? "," : "", ull(r.seq), ull(r.start_cycle), r.frame, r.cycles, r.words, r.steps,
            r.host_us, r.store_pc, r.madr2, unsigned(r.in_exception), unsigned(r.still_active));
        if (out.full()) break;
        ++emitted;
    }
    out.reopen();
    out.add("],\"emitted\":%d}", emitted);
    debug_server_send_line(out.c_str());
}

void handle_irq_state(int id, const char*) {
    const CPUState* cpu = debug_server_cpu();
    // Register 12 of coprocessor 0 is the status register. Without a CPU it is taken as 0, so IEc,
    // IM2 and BEV all read 0. A value of 0x00400401 sets all three, from bits 0, 10 and 22.
    const uint32_t sr = cpu ? cpu->cop0[12] : 0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
        "\"cop0_sr\":\"0x%08X\",\"IEc\":%d,\"IM2\":%d,\"BEV\":%d,\"dpcr\":\"0x%08X\","
        "\"dicr\":\"0x%08X\"}",
        id, i_stat, i_mask, i_stat & i_mask, sr, int(sr & 1u), int((sr >> 10) & 1u), int((sr >> 22) & 1u),
        dma_get_dpcr(), dma_get_dicr());
}

void handle_vblank_rate(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,"
        "\"pollhack_raise\":%llu,\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%u,"
        "\"video_standard\":\"%s\",\"vblank_cycles\":%u,\"hblank_cycles\":%u,"
        "\"lines_per_frame\":%u,\"video_standard_changes\":%u}",
        id, ull(g_vblank_raise_count), ull(g_vblank_deliver_count), ull(g_pollhack_vblank_count),
        int(g_doff_min_last), int(g_doff_max_last), unsigned(g_doff_cnt_last),
        psx_video_timing_is_pal() ? "PAL" : "NTSC", g_psx_vblank_cycles, g_psx_hblank_cycles,
        g_psx_lines_per_frame, psx_video_timing_generation());
}

void handle_cycles_to_next_event(int id, const char*) {
    // The mask is copied once, so the four device figures are computed for the same mask that the
    // reply prints.
    const uint32_t m = i_mask;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
        "\"cycles_to_next_event\":%u,\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
        id, i_stat, m, cycles_to_next_event(), timers_cycles_to_irq(m), cdrom_cycles_to_irq(m),
        dma_cycles_to_irq(m), sio_cycles_to_irq(m));
}

void handle_timers_state(int id, const char*) {
    uint16_t count[3], target[3];
    uint32_t mode[3], toggle[3], frac[3];
    timers_get_snapshot(count, mode, target, toggle, frac);
    char buf[768];
    // n adds up the lengths snprintf reports, so the buffer must stay larger than the longest
    // text. An entry takes little more than 100 characters with its widest numbers, and three of
    // them fit well within 768 bytes.
    size_t n = size_t(std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"timers\":[", id));
    for (int c = 0; c < 3; ++c)
        n += size_t(std::snprintf(
            buf + n, sizeof buf - n,
            "%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,"
            "\"frac\":%u}",
            c ? "," : "", c, unsigned(count[c]), mode[c], unsigned(target[c]), int(toggle[c]), frac[c]));
    std::snprintf(buf + n, sizeof buf - n, "]}");
    debug_server_send_line(buf);
}

void handle_imask_trace(int id, const char* line) {
    const int asked = json_get_int(line, "count", 64);
    const int only_b7c = json_get_int(line, "only_b7c", 0);
    int next = 0, total = 0;
    const ImaskTraceRecord* ring = memory_get_imask_trace(&next, &total);
    int count = std::min({asked, total, int(PSX_IMASK_TRACE_SIZE)});
    // A request for 0 or fewer entries still returns one if the trace has any. Asking for 64 when
    // 10 are recorded gives 10.
    if (count < 1) count = total > 0 ? 1 : 0;
    if (!ring) count = 0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,\"total\":%d,\"count\":%d,"
        "\"entries\":[",
        id, int(memory_get_imask_bit7_set_count()), int(memory_get_imask_bit7_clear_count()), total, count);
    const int size = int(PSX_IMASK_TRACE_SIZE);
    // next is the slot to be written next, so the window starts count slots before it. The
    // remainder of a negative number is negative in C++, hence the added size: next 3 with count 5
    // gives -2, which becomes size - 2.
    const int start = ((next - count) % size + size) % size;
    bool first = true;
    for (int i = 0; i < count; ++i) {
        const ImaskTraceRecord& r = ring[(start + i) % size];
        // This filter runs after the header has been sent, so with only_b7c the header's count is
        // the window size and not the number of entries.
        if (only_b7c && !r.bit7_off) continue;
        if (!first) debug_server_send_line(",");
        // Cleared only when an entry passes the filter, so the comma, which is sent on its own,
        // comes between entries and never before the first.
        first = false;
        debug_server_send_fmt(
            "{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
            "\"w\":%d,\"b7s\":%d,\"b7c\":%d,\"exc\":%d}",
            r.old_mask, r.new_mask, r.func, r.store_pc, int(r.width), int(r.bit7_on), int(r.bit7_off),
            int(r.in_exception));
    }
    debug_server_send_line("]}\n");
}

}  // extern "C"
