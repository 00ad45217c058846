/* CD-ROM controller commands: snapshot, trace, command and sector
 * histories, last-sector bytes and the clears.
 *
 * Design notes:
 * - A ring slot counts as record n only when its stored seq equals n; the
 *   oldest readable record is count - capacity (0 while the count is
 *   smaller). A ring the controller never wrote (count 0) is not fetched, so
 *   a reply never allocates it.
 * - Every listing is one line built in a heap buffer sized from the request;
 *   records are added only while the text is below the row's budget, which
 *   leaves room for the longest record and the closing text, so the line is
 *   always a whole JSON object and `emitted` tells how many records it holds.
 * - The trace dump prints up to 65,536 records: it is formatted by hand
 *   rather than through printf. */
#include "debug/debug_cdrom.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "debug/debug_request.h"
#include "debug/debug_text.h"
#include "runtime/devices/cdrom.h"

namespace {

// This and the next constant have to equal the capacities of the controller's rings, because
// readers index with seq % slots and derive the oldest readable record from them. With a different
// number the seq check on a slot would reject records that are still there.
constexpr uint64_t kTraceSlots = 65536;
// Shared by the command and the sector history; it is also the largest count a request for either
// can ask for.
constexpr uint64_t kHistorySlots = 8192;
constexpr int kSectorBytes = 2340; /* bytes the controller keeps of the last sector */
// Upper limit on the preview bytes printed per sector record. The 760 bytes reserved per sector
// record depend on it, since 128 bytes take 256 hex digits.
constexpr unsigned kPreviewBytes = 128;


void reply_ok(int id) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// One reply line in a heap buffer of fixed size. An append that does not fit
// (with its NUL) is dropped and marks the line lost.

int clamp_count(int v, int hi) {
    // The lower limit of 1 matters beyond tidiness: the listings compute budgets such as count *
    // 640 - 384 in unsigned arithmetic, and a count of 0 would wrap that to a huge number and
    // disable the size check.
    return v < 1 ? 1 : v > hi ? hi : v;
}

// For example, 70,000 records written to 65,536 slots leave 4,464 as the oldest number; 100
// records in the same ring leave 0. The test comes before the subtraction because the values are
// unsigned.
uint64_t oldest_of(uint64_t total, uint64_t slots) {
    return total > slots ? total - slots : 0;
}

// Frame bounds of the trace and command history; a negative bound is none.
struct FrameBounds {
    // Both ends are inclusive, so lo = 10 and hi = 10 keep exactly frame 10.
    int lo, hi;
    bool keeps(uint32_t frame) const {
        // The frame is widened to 64 bits so that a counter above 2,147,483,647 still compares as
        // a large positive number and not as a negative one.
        if (lo >= 0 && int64_t(frame) < lo) return false;
        if (hi >= 0 && int64_t(frame) > hi) return false;
        return true;
    }
};

// A missing key becomes -1, which keeps() reads as no bound, so a request may give one end, both
// or neither.
FrameBounds frame_bounds(const char* line) {
    return {json_get_int(line, "frame_lo", -1), json_get_int(line, "frame_hi", -1)};
}

// Codes are case-sensitive: 'S' is a sector and 's' a skipped one, 'D' is dma and 'd' a cdda
// sector. A new code needs a row here, otherwise its records are listed as unknown.
const char* trace_kind(uint8_t code) {
    static const struct {
        char code;
        const char* name;
    } kKinds[] = {{'A', "xa_audio"}, {'C', "cmd"},         {'D', "dma"},        {'F', "fire_irq"},
                  {'I', "set_irq"},  {'N', "init"},        {'O', "overwrite"},  {'P', "int1_lost"},
                  {'R', "read"},     {'S', "sector"},      {'W', "write"},      {'X', "xa_unsupported"},
                  {'a', "xa_skip"},  {'d', "cdda_sector"}, {'f', "irq_masked"}, {'s', "sector_skip"}};
    for (const auto& k : kKinds)
        if (uint8_t(k.code) == code) return k.name;
    return "unknown";  // also the disc-swap record
}

// The command history has its own codes, separate from the trace's: 'C' is cmd in the trace but
// exec here.
const char* command_kind(uint8_t code) {
    return code == 'C' ? "exec" : code == 'Q' ? "queued" : "unknown";
}

void put_str(DebugText& o, const char* s) {
    o.put(s, std::strlen(s));
}

// Appends one complete object without a separating comma; the caller adds that. The loop reserves
// 640 bytes for the last record together with the closing text, so a key added here has to fit in
// that reserve or the reserve has to grow.
void put_trace_record(DebugText& o, const CdromTraceRecord& r) {
    o.lit("{\"seq\":");
    o.u(r.seq);
    o.lit(",\"kind\":\"");
    put_str(o, trace_kind(r.type));
    o.lit("\",\"addr\":");
    o.hex(r.a, 8);
    o.lit(",\"val\":");
    o.hex(r.b, 8);
    o.lit(",\"w\":");
    o.u(r.size);
    o.lit(",\"func\":");
    o.hex(r.func, 8);
    o.lit(",\"pc\":");
    o.hex(r.store_pc, 8);
    o.lit(",\"frame\":");
    o.u(r.frame);
    o.lit(",\"i_stat\":");
    o.hex(r.istat, 8);
    o.lit(",\"index\":");
    o.u(r.index_reg);
    o.lit(",\"stat\":");
    o.hex(r.stat_reg, 2);
    o.lit(",\"request\":");
    o.hex(r.request_reg, 2);
    o.lit(",\"irq_enable\":");
    o.hex(r.irq_enable, 2);
    o.lit(",\"irq_flag\":");
    o.hex(r.irq_flag, 2);
    o.lit(",\"mode\":");
    o.hex(r.mode_reg, 2);
    o.lit(",\"param\":");
    o.u(r.param_count);
    o.lit(",\"resp_read\":");
    o.u(r.response_read);
    o.lit(",\"resp_count\":");
    o.u(r.response_count);
    o.lit(",\"sector_avail\":");
    o.u(r.slot_unread);
    o.lit(",\"sector_pos\":");
    // The position and size are printed as signed numbers, so a stored 0xFFFFFFFF appears as -1.
    o.i(int32_t(r.slot_pos));
    o.lit(",\"sector_size\":");
    o.i(int32_t(r.slot_len));
    o.lit(",\"pending_cmd\":");
    o.hex(r.pending_cmd, 2);
    o.lit(",\"pending\":");
    o.u(r.pending_active);
    o.lit(",\"pending_delay\":");
    o.i(r.pending_in);
    o.lit(",\"reading\":");
    o.u(r.reading);
    o.lit(",\"read_cmd\":");
    o.hex(r.read_cmd, 2);
    o.lit(",\"read_delay\":");
    o.i(r.read_delay);
    o.lit("}");
}

void put_msf(DebugText& o, const uint8_t* m) {
    o.lit("[");
    o.u(m[0]);
    o.lit(",");
    o.u(m[1]);
    o.lit(",");
    o.u(m[2]);
    o.lit("]");
}

// "0x%02X" items while the text is shorter than `limit`.
void put_byte_array(DebugText& o, const uint8_t* p, unsigned n, size_t limit) {
    o.lit("[");
    // The limit is compared with the length of the whole text, not of this array. When it is
    // reached the remaining items are left out, but the bracket below still closes the array and
    // the JSON stays well formed.
    for (unsigned k = 0; k < n && o.size() < limit; ++k) {
        if (k) o.lit(",");
        o.hex(p[k], 2);
    }
    o.lit("]");
}

// base is count * 800, the same value the handler sizes its buffer from. It is passed in because
// the limits of the two byte arrays are positions in the whole reply, close to the buffer's end at
// base + 256.
void put_command_record(DebugText& o, const CdromCommandRecord& r, size_t base) {
    o.lit("{\"seq\":");
    o.u(r.seq);
    o.lit(",\"cycle\":");
    o.u(r.cycle);
    o.lit(",\"frame\":");
    o.u(r.frame);
    o.lit(",\"kind\":\"");
    put_str(o, command_kind(r.kind));
    o.lit("\",\"cmd\":");
    o.hex(r.command, 2);
    o.lit(",\"param_count\":");
    o.u(r.param_count);
    o.lit(",\"params\":");
    // At most 16 parameters are read whatever param_count says, while the param_count key above
    // prints the stored number unchanged. A stored 20 would show param_count 20 with 16 items.
    put_byte_array(o, r.params, r.param_count < 16 ? r.param_count : 16, base + 160);
    o.lit(",\"stat\":");
    o.hex(r.stat_reg, 2);
    o.lit(",\"request\":");
    o.hex(r.request_reg, 2);
    o.lit(",\"irq_enable\":");
    o.hex(r.irq_enable, 2);
    o.lit(",\"irq_flag\":");
    o.hex(r.irq_flag, 2);
    o.lit(",\"mode\":");
    o.hex(r.mode_reg, 2);
    o.lit(",\"seek_msf\":");
    put_msf(o, r.seek);
    o.lit(",\"read_msf\":");
    put_msf(o, r.read_pos);
    o.lit(",\"read_cmd\":");
    o.hex(r.read_cmd, 2);
    o.lit(",\"reading\":");
    o.u(r.reading);
    o.lit(",\"pending_cmd\":");
    o.hex(r.pending_cmd, 2);
    o.lit(",\"pending\":");
    o.u(r.pending_active);
    o.lit(",\"queued_cmd\":");
    o.hex(r.queued_cmd, 2);
    o.lit(",\"queued\":");
    o.u(r.queued_busy);
    o.lit(",\"func\":");
    o.hex(r.func, 8);
    o.lit(",\"pc\":");
    o.hex(r.store_pc, 8);
    o.lit(",\"i_stat\":");
    o.hex(r.istat, 8);
    o.lit(",\"response\":");
    // The response is the last field and gets the later limit, base + 240, which leaves 16 bytes
    // before the buffer's end for what follows.
    put_byte_array(o, r.response, r.response_count < 16 ? r.response_count : 16, base + 240);
    o.lit("}");
}

void put_sector_record(DebugText& o, const CdromSectorRecord& r) {
    // A stored preview_len of 200 is cut to 128, and the cut number is what bytes_len reports, so
    // bytes_len agrees with the bytes handed to the hex field.
    const unsigned kept = r.preview_len < kPreviewBytes ? r.preview_len : kPreviewBytes;
    o.lit("{\"seq\":");
    o.u(r.seq);
    o.lit(",\"lba\":");
    o.i(r.lba);
    o.lit(",\"size\":");
    o.i(r.length);
    o.lit(",\"frame\":");
    o.u(uint32_t(r.frame));
    o.lit(",\"mode\":");
    o.hex(r.mode, 2);
    o.lit(",\"have_raw\":");
    o.u(r.have_raw);
    o.lit(",\"raw_mode\":");
    o.hex(r.raw_mode, 2);
    o.lit(",\"xa_file\":");
    o.u(r.file);
    o.lit(",\"xa_channel\":");
    o.u(r.channel);
    o.lit(",\"xa_submode\":");
    o.hex(r.submode, 2);
    o.lit(",\"xa_coding\":");
    o.hex(r.coding, 2);
    o.lit(",\"data_delivered\":");
    o.u(r.delivered);
    o.lit(",\"xa_audio_delivered\":");
    o.u(r.xa);
    o.lit(",\"skip_reason\":");
    o.u(r.withheld);
    o.lit(",\"bytes_len\":");
    o.u(kept);
    o.lit(",\"hex\":\"");
    o.bytes(r.preview, kept);
    o.lit("\"}");
}

// Leaves the entries array and the outer object open; send_listing closes both. The text written
// here is shorter than 256 bytes, the smallest budget a listing can have, so a request for one
// record still gets past the first size check.
void put_head(DebugText& o, int id, uint64_t total, uint64_t oldest) {
    o.lit("{\"id\":");
    o.i(id);
    o.lit(",\"ok\":true,\"total\":");
    o.u(total);
    o.lit(",\"oldest\":");
    o.u(oldest);
    o.lit(",\"entries\":[");
}

// emitted comes after the array because its value is known only when the loop has ended.
void send_listing(int id, DebugText& o, int emitted) {
    o.lit("],\"emitted\":");
    o.i(emitted);
    o.lit("}");
    // Tested after the closing text is appended, so a lost bracket is caught as well as a lost
    // record.
    if (o.full()) {
        debug_reply_error(id, "oom");  // cannot happen within the budgets; never send a cut object
        return;
    }
    debug_server_send_line(o.c_str());
}

// "lba" filter: hex text, 0x optional; -1 (none) when absent or when it does
// not fit a non-negative 32-bit signed number.
int64_t lba_filter(const char* line) {
    char text[32];
    // Absent text means no filter. Text without any hex digit parses to 0 and therefore selects
    // sector 0.
    if (!json_get_str(line, "lba", text, sizeof text)) return -1;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    const unsigned long long v = std::strtoull(p, nullptr, 16);
    // 0x7FFFFFFF is the highest sector that can be asked for; 0x80000000 gives no filter. So does
    // text too long for 64 bits, because strtoull then returns its maximum, and so does "-1",
    // which it wraps to that same maximum.
    return v > 0x7FFFFFFFull ? -1 : int64_t(v);
}

}  // namespace

extern "C" {

void handle_cdrom_state(int id, const char*) {
    CdromDebugRecord r;
    cdrom_debug_snapshot(&r);
    // The reply's seq is the trace's record count, which lets a client relate the snapshot to a
    // trace dump. read_hold_cycles, read_hold_events and the pending phase are constant zeros
    // here, not controller values. Arguments have to stay in the order of the format, with 64-bit
    // counters cast for %llu.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\","
        "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
        "\"param_count\":%d,\"response_read\":%d,\"response_count\":%d,\"sector_available\":%d,"
        "\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":%d,\"read_msf\":[%d,%d,%d],"
        "\"read_cmd\":\"0x%02X\",\"read_delay\":%d,\"read_hold_cycles\":%llu,\"read_hold_events\":%llu,"
        "\"int1_pended\":%llu,\"int1_lost\":%llu,\"int1_pending_now\":%u,\"accel_consumer_waits\":%llu,"
        "\"accel_consumer_wait_cycles\":%llu,\"ring_starved\":%llu,\"ring_dropped\":%llu,"
        "\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],"
        "\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,\"delay\":%d,\"phase\":%d},"
        "\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
        "\"i_stat\":\"0x%08X\"}",
        id, (unsigned long long)r.trace_count, int(r.disc_present), unsigned(r.index_reg), r.stat_reg,
        r.request_reg, r.irq_enable, r.irq_flag, r.mode_reg, r.param_count, r.response_read, r.response_count,
        r.slot_unread, r.slot_pos, r.slot_len, int(r.reading), r.read_min, r.read_sec, r.read_sect,
        r.read_cmd, r.read_delay, 0ull, 0ull, (unsigned long long)r.int1_pended,
        (unsigned long long)r.int1_lost, unsigned(r.pending_dataready),
        (unsigned long long)r.accel_consumer_waits, (unsigned long long)r.accel_consumer_wait_cycles,
        (unsigned long long)r.ring_starved, (unsigned long long)r.ring_dropped, unsigned(r.filter_file),
        unsigned(r.filter_channel), unsigned(r.muted), unsigned(r.seek_min), unsigned(r.seek_sec),
        unsigned(r.seek_sect), r.pending_cmd, int(r.pending_active), r.pending_in,
        0 /* the controller has one response stage */, r.last_lba, r.last_size, uint32_t(r.last_frame),
        r.last_mode, unsigned(r.last_have_raw), r.istat);
}

// Lists oldest first. It picks the newest count sequence numbers and then applies the frame bounds
// inside that window, so a filtered reply can hold fewer than count records even when older ones
// would match. The two histories count matches instead.
void handle_cdrom_trace_dump(int id, const char* line) {
    const uint64_t count = uint64_t(clamp_count(json_get_int(line, "count", 256), int(kTraceSlots)));
    const FrameBounds bounds = frame_bounds(line);
    const CdromTraceRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_trace(nullptr);
    // ring stays null when nothing was recorded, and the loop below tests it before indexing.
    if (total) cdrom_debug_get_trace(&ring);
    const uint64_t oldest = oldest_of(total, kTraceSlots);
    DebugText o(count * 640 + 256);
    if (!o.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    // The buffer ends 640 bytes beyond this budget, room for one more record and the closing text.
    // For count = 256 the buffer is 164,096 bytes and records start only below 163,456; for count
    // = 1 the budget is 256.
    const size_t budget = count * 640 - 384;
    put_head(o, id, total, oldest);
    int emitted = 0;
    // With total = 1,000 and count = 256 the listing starts at 744. The first comparison keeps the
    // unsigned subtraction from wrapping when fewer than count records exist, and the second keeps
    // the start from falling before the oldest readable record.
    const uint64_t from = total > count && total - count > oldest ? total - count : oldest;
    for (uint64_t seq = from; ring && seq < total && o.size() < budget; ++seq) {
        const CdromTraceRecord& r = ring[seq % kTraceSlots];
        if (r.seq != seq || !bounds.keeps(r.frame)) continue;
        if (emitted) o.lit(",");
        put_trace_record(o, r);
        ++emitted;
    }
    send_listing(id, o, emitted);
}

void handle_cdrom_trace_clear(int id, const char*) {
    cdrom_debug_clear_trace();
    reply_ok(id);
}

// Lists newest first and walks back until count records have passed the frame bounds, so a narrow
// filter may search the whole ring.
void handle_cdrom_command_history(int id, const char* line) {
    const uint64_t count = uint64_t(clamp_count(json_get_int(line, "count", 128), int(kHistorySlots)));
    const FrameBounds bounds = frame_bounds(line);
    const CdromCommandRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_command_history(nullptr);
    if (total) cdrom_debug_get_command_history(&ring);
    const uint64_t oldest = oldest_of(total, kHistorySlots);
    const size_t base = count * 800;
    DebugText o(base + 256);
    if (!o.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    put_head(o, id, total, oldest);
    int emitted = 0;
    // The loop has no step expression; seq starts one past the newest record and is lowered first
    // thing in the body. The decrement has to stay ahead of the continue, or a skipped record
    // would be examined forever. Stopping at base - 544 leaves 800 bytes to the buffer's end.
    for (uint64_t seq = total; ring && seq > oldest && uint64_t(emitted) < count && o.size() < base - 544;) {
        --seq;
        const CdromCommandRecord& r = ring[seq % kHistorySlots];
        if (r.seq != seq || !bounds.keeps(r.frame)) continue;
        if (emitted) o.lit(",");
        put_command_record(o, r, base);
        ++emitted;
    }
    send_listing(id, o, emitted);
}

void handle_cdrom_command_history_clear(int id, const char*) {
    cdrom_debug_clear_command_history();
    reply_ok(id);
}

// Works like the command history, newest first with count applied to matches, but filters by
// sector number instead of frame. A sector delivered several times yields one entry for each
// delivery still in the ring.
void handle_cdrom_sector_history(int id, const char* line) {
    const uint64_t count = uint64_t(clamp_count(json_get_int(line, "count", 64), int(kHistorySlots)));
    const int64_t lba = lba_filter(line);
    const CdromSectorRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_sector_history(nullptr);
    if (total) cdrom_debug_get_sector_history(&ring);
    const uint64_t oldest = oldest_of(total, kHistorySlots);
    DebugText o(count * 760 + 256);
    if (!o.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    // Leaves 760 bytes to the buffer's end; a full preview takes 256 of them.
    const size_t budget = count * 760 - 504;
    put_head(o, id, total, oldest);
    int emitted = 0;
    for (uint64_t seq = total; ring && seq > oldest && uint64_t(emitted) < count && o.size() < budget;) {
        --seq;
        const CdromSectorRecord& r = ring[seq % kHistorySlots];
        if (r.seq != seq || (lba >= 0 && r.lba != lba)) continue;
        if (emitted) o.lit(",");
        put_sector_record(o, r);
        ++emitted;
    }
    send_listing(id, o, emitted);
}

void handle_cdrom_sector_history_clear(int id, const char*) {
    cdrom_debug_clear_sector_history();
    reply_ok(id);
}

// Returns a piece of the last sector's bytes as hex, with two descriptions beside it: current is
// the controller's sector slot, last is the sector kept for debugging.
void handle_cdrom_sector_dump(int id, const char* line) {
    int offset = json_get_int(line, "offset", 0);
    if (offset < 0) offset = 0;
    // A len of 0 or less becomes 1 and 5,000 becomes 2,340, so the allocation is never of size
    // zero and stays small.
    const int len = clamp_count(json_get_int(line, "len", 128), kSectorBytes);
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size_t(len)));
    if (!copy) {
        debug_reply_error(id, "oom");
        return;
    }
    CdromLastSectorInfo info;
    int n = cdrom_debug_copy_last_sector(offset, len, copy, &info);
    // The copy's result is held to 0..len before it is used as a size. A negative result produces
    // an empty hex string with len 0 rather than an error reply.
    if (n < 0) n = 0;
    if (n > len) n = len;
    // Two hex digits per byte plus 512 for the keys and numbers: 128 bytes need 768.
    DebugText o(size_t(n) * 2 + 512);
    if (!o.ok()) {
        std::free(copy);
        debug_reply_error(id, "oom");
        return;
    }
    o.lit("{\"id\":");
    o.i(id);
    o.lit(",\"ok\":true,\"current\":{\"available\":");
    o.i(info.slot_unread);
    o.lit(",\"read_pos\":");
    o.i(info.slot_pos);
    o.lit(",\"size\":");
    o.i(info.slot_len);
    o.lit("},\"last\":{\"lba\":");
    o.i(info.lba);
    o.lit(",\"size\":");
    o.i(info.size);
    o.lit(",\"frame\":");
    o.u(uint32_t(info.frame));
    o.lit(",\"mode\":");
    o.hex(info.mode, 2);
    o.lit(",\"have_raw\":");
    o.u(info.have_raw);
    o.lit("},\"offset\":");
    o.i(offset);
    // This is the number of bytes copied, which may be less than the len asked for.
    o.lit(",\"len\":");
    o.u(unsigned(n));
    o.lit(",\"hex\":\"");
    o.bytes(copy, size_t(n));
    o.lit("\"}");
    // The bytes are already in the text as hex, so the copy can go before the check below and both
    // exits are covered by one free.
    std::free(copy);
    if (o.full()) {
        debug_reply_error(id, "oom");
        return;
    }
    debug_server_send_line(o.c_str());
}

}  // extern "C"
