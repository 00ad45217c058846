/* MDEC and movie commands: decoder state, the decoder's event ring and its
 * clear, and the movie-skip view.
 *
 * Design notes:
 * - The event ring holds the last 4,096 events; a listing's lower bound is
 *   raised to the oldest one held, its upper bound lowered to the total.
 * - mdec_trace copies the events first, then formats them into a buffer
 *   sized from the copy; an event is added only while the text is below the
 *   budget, which leaves room for the longest event and the closing text, so
 *   the line is always whole. `emitted` is the number copied. */
#include "debug/debug_mdec.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "debug/debug_request.h"
#include "debug/debug_text.h"
#include "host/frontend_control.h"
#include "runtime/core/interrupts.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"

namespace {

constexpr uint64_t kEventSlots = 4096;
constexpr size_t kEventText = 384; /* budget per event */

// A reply line in a fixed heap buffer; an append that does not fit whole is
// dropped and marks the line lost.

const char* event_kind(uint32_t kind) {
    static const char* const kNames[] = {"reset",       "ctrl_write",     "cmd_begin",     "cmd_done",
                                         "decode_done", "dma_in_start",   "dma_in_end",    "dma_out_start",
                                         "dma_out_end", "output_drained", "read_underflow"};
    return kind >= 1 && kind <= 11 ? kNames[kind - 1] : "unknown";
}

// "num" key: base-prefixed text (a bare JSON number arrives as hex text).
uint64_t num_key(const char* line, const char* key, uint64_t def) {
    char text[32];
    if (!json_get_str(line, key, text, sizeof text)) return def;
    return std::strtoull(text, nullptr, 0);
}

}  // namespace

extern "C" {

void handle_mdec_state(int id, const char*) {
    MdecDebugState s{};
    mdec_debug_get_state(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,"
        "\"output_size\":%u,\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,"
        "\"busy\":%u,\"input_full\":%u,\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\","
        "\"decode_macroblocks\":%u,\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,"
        "\"decode_input_end\":%u,\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,"
        "\"trace_total\":%llu}",
        id, s.command, s.param_capacity, s.param_count, s.output_length, s.output_pos, s.depth,
        s.signed_output, s.set_bit15, s.busy, s.spare, s.data_in_enable, s.data_out_enable, s.last_status,
        s.macroblocks, s.blocks, s.end_state, s.consumed, s.given, s.dma_in_words, s.words_read, s.underruns,
        (unsigned long long)mdec_debug_get_event_total());
}

void handle_mdec_trace(int id, const char* line) {
    const uint64_t total = mdec_debug_get_event_total();
    const uint64_t oldest = total > kEventSlots ? total - kEventSlots : 0;
    uint64_t lo = num_key(line, "seq_lo", total > 256 ? total - 256 : 0);
    uint64_t hi = num_key(line, "seq_hi", total);
    if (hi > total) hi = total;
    if (lo < oldest) lo = oldest;
    int count = json_get_int(line, "count", 256);
    count = count < 1 ? 1 : count > int(kEventSlots) ? int(kEventSlots) : count;

    MdecEventEntry* events = static_cast<MdecEventEntry*>(std::calloc(size_t(count), sizeof(MdecEventEntry)));
    if (!events) {
        debug_reply_error(id, "oom");
        return;
    }
    const uint32_t copied = lo < hi ? mdec_debug_copy_events(lo, hi, events, uint32_t(count)) : 0;
    DebugText t(size_t(copied) * kEventText + 256);
    if (!t.ok()) {
        std::free(events);
        debug_reply_error(id, "oom");
        return;
    }
    t.add(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[",
        id, (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)lo,
        (unsigned long long)hi);
    const int64_t budget = int64_t(copied) * int64_t(kEventText) - 128;
    for (uint32_t k = 0; k < copied && int64_t(t.size()) < budget; ++k) {
        const MdecEventEntry& e = events[k];
        t.add(
            "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":\"0x%08X\",\"command\":\"0x%08X\","
            "\"input_count\":%u,\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,"
            "\"macroblocks\":%u,\"blocks\":%u,\"stop_reason\":%u,\"underruns\":%u}",
            k ? "," : "", (unsigned long long)e.seq, e.frame, event_kind(e.kind), e.value, e.command,
            e.input_count, e.expected_halfwords, e.output_size, e.output_pos, e.macroblocks, e.blocks,
            e.stop_reason, e.underruns);
    }
    t.add("],\"emitted\":%u}", copied);
    std::free(events);
    if (t.full()) {
        debug_reply_error(id, "oom");  // cannot happen within the budget; never send a cut object
        return;
    }
    debug_server_send_line(t.c_str());
}

void handle_mdec_trace_clear(int id, const char*) {
    mdec_debug_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_fmv_state(int id, const char*) {
    int32_t auto_skip = 0, no_xa_hold = 0;
    uint32_t table = 0, movie = 0;
    const char* path = nullptr;
    debug_get_fmv_config(&auto_skip, &table, &movie, &no_xa_hold, &path);
    char escaped[1024];
    json_escape_string(escaped, sizeof escaped, path ? path : "(null)");
    MdecDebugState s{};
    mdec_debug_get_state(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
        "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
        "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,"
        "\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
        id, escaped, auto_skip, no_xa_hold, table, movie, mdec_get_decode_count(), s.macroblocks,
        s.words_read, cdrom_xa_stream_active(), (unsigned long long)cdrom_get_dataready_fires(),
        (unsigned long long)g_cdrom_deliver_count, unsigned(sio_get_pad_buttons()));
}

}  // extern "C"
