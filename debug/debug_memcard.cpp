/* Memory-card and event-callback commands.
 *
 * Design notes:
 * - One-line replies are built in a fixed buffer; a record goes in only
 *   when it fits whole with room for the closing text, so an answer is
 *   always a complete JSON object.
 * - The event table's address and size are guest data: an entry is read
 *   only when its end, computed in 64 bits, lies inside RAM. */
#include "debug/debug_memcard.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_hooks.h"
#include "debug/debug_request.h"
#include "debug/debug_text.h"
#include "debug/debug_server.h"
#include "runtime/core/memory.h"
#include "runtime/devices/memcard.h"
#include "runtime/devices/sio.h"

namespace {

// Answers requests about memory cards and the guest's event table by selecting records from rings
// and printing them as JSON. Ring dumps limit the count to what is held, find the first slot by
// modulo arithmetic and walk from old to new unless the request asks otherwise. Some replies are
// built whole in a DebugText and sent at the end, so a failure can still become an error reply.
// Transactions, handoffs and snapshots go out in pieces, so their checks must come before the
// first piece. The two push functions fill the manager trace and the event ring that the later
// handlers read.
constexpr uint32_t kTxnRing = 65536;
// Seven 32-bit words, the number debug_evcb_take_snapshot copies per entry.
constexpr uint32_t kEvcbEntryBytes = 28;
constexpr size_t kCardMgrRecordBudget = 800; /* the longest record is about 770 bytes */

CardMgrTraceEntry s_card_mgr_trace[DEBUG_CARD_MGR_SLOTS]; /* untouched pages cost nothing */
// Counts pushes since the last clear and is also the number of the next record; modulo the slot
// count it gives the slot to write.
uint64_t s_card_mgr_trace_seq;

uint64_t s_evcb_ring_entry_count, s_evcb_ring_exit_count, s_evcb_unwound_count;
int s_evcb_pending_active;

// Position matches the word index in the record's state array, so a change of order there must be
// made here too. A name missing from the list would leave a null pointer for the dump to print.
const char* const kCardMgrStateNames[DEBUG_CARD_MGR_STATE_WORDS] = {
    "s9f20", "s9f24", "s9f28", "s9f2c", "s9f30", "s9f34", "s7258", "s725c",
    "s7264", "s74bc", "s7500", "s7504", "s7508", "s750c", "s7510", "s7514",
    "s7518", "s751c", "s7520", "s7528", "s752c", "s7558", "s7568", "s756c"};

int clamp_int(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// A reply line in a fixed heap buffer; once an append does not fit whole,
// nothing more is added.

// Appends one record built by `fill` while the text is shorter than
// `limit`, and only when the whole record fits with room for the closing
// text; the text stays a complete prefix otherwise.
template <typename Fill>
bool add_record(DebugText& t, size_t limit, Fill fill) {
    // After one refused record the text is marked full, so a later, shorter record cannot slip in
    // behind the gap.
    if (t.full() || !t.ok() || t.size() >= limit) return false;
    const size_t mark = t.size();
    // A record that fits but leaves fewer than 8 bytes is refused as well, which keeps room for
    // the closing brackets.
    if (!fill(t) || t.room() < 8) {
        t.rewind(mark);
        // The full mark also blocks the closing text, so callers must call reopen before adding
        // it.
        t.set_full();
        return false;
    }
    return true;
}

void send_text(const DebugText& t) {
    debug_server_send_line(t.c_str());
}

const char* bool_text(int v) {
    return v ? "true" : "false";
}

void append_slot_status(DebugText& t, int slot) {
    const char* path = nullptr;
    uint8_t b0 = 0, b1 = 0;
    int present = 0, dirty = 0;
    if (memcard_debug_info(slot, &path, &b0, &b1, &present, &dirty) != 0) path = nullptr;
    char escaped[1024];
    json_escape_string(escaped, sizeof escaped, path);
    // The magic goes through the escaper too: '"' and '\' are printable.
    char magic[3] = {char(b0 >= 32 && b0 <= 126 ? b0 : '?'), char(b1 >= 32 && b1 <= 126 ? b1 : '?'), 0};
    // Two printable characters take at most four once escaped, so 16 bytes are enough. Unprintable
    // bytes show as '?', which is why the reply also carries the hex: 0x4D, 0x07 gives "M?" beside
    // 4D07.
    char magic_escaped[16];
    json_escape_string(magic_escaped, sizeof magic_escaped, magic);
    t.add(
        "\"slot%d\":{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%s\",\"magic_hex\":\"%02X%"
        "02X\"}",
        slot, bool_text(present), bool_text(dirty), escaped, magic_escaped, b0, b1);
}

// Codes are positions in the list, so its order is fixed by the values the recorder stores; 7 and
// above give "unknown".
const char* end_reason_name(uint8_t r) {
    static const char* const kNames[7] = {"open",       "success",       "abort_reselect", "abort_reset",
                                          "abort_slot", "abort_bad_cmd", "abort_other"};
    return r <= 6 ? kNames[r] : "unknown";
}

// Sends one object in several pieces; another line sent in between would land inside it.
void send_txn(const SioCardTxn& t, bool live) {
    debug_server_send_fmt(
        "{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
        "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
        "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
        t.num, t.port, t.cmd, uint16_t(t.frame), t.bytes, t.acks, t.seq_start, t.seq_end, t.func_start,
        t.func_end, end_reason_name(t.end_reason), t.end_state, bool_text(live));
    // Prints at most 256 bytes per direction while the bytes key keeps the full count, so a count
    // of 300 would come with 256 values.
    const unsigned n = t.bytes < 256 ? t.bytes : 256;
    for (unsigned i = 0; i < n; ++i) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("\"0x%02X\"", t.tx[i]);
    }
    debug_server_send_line("],\"rx\":[");
    for (unsigned i = 0; i < n; ++i) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("\"0x%02X\"", t.rx[i]);
    }
    debug_server_send_line("]}");
}

// Kind 0 and kinds above 5 both print as "?".
const char* handoff_kind_name(uint8_t k) {
    static const char* const kNames[6] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
    return k <= 5 ? kNames[k] : "?";
}

// A failed read gives 0, so a zero in a snapshot can also mean that the address could not be read.
uint32_t peek_word(uint32_t addr) {
    uint32_t w = 0;
    return psx_peek_word(addr, &w) ? w : 0;
}

// The offset counts from the start of the RAM array, not from a guest address, and the caller must
// have checked that four bytes from it lie inside. The copy by memcpy also works at an unaligned
// offset.
uint32_t ram_word(uint64_t offset) {
    uint32_t w;
    std::memcpy(&w, g_psx_ram + offset, 4);  // the guest is little-endian like the host
    return w;
}

void send_snapshot(const EvcbSnapshot& s) {
    debug_server_send_fmt(
        "{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"%s\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,"
        "\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,"
        "\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
        (unsigned long long)s.seq, (unsigned long long)s.fn_entry_seq, s.tag ? "exit" : "entry", s.evcb_base,
        s.evcb_total_bytes, s.entry_count, s.a0, s.a1, s.v0, s.counter_7514, s.flag_755A, s.flag_75C0,
        s.frame);
    // Bounds the walk by the size of the entries array, whatever count the snapshot carries.
    const uint32_t n = s.entry_count < DEBUG_EVCB_MAX_ENTRIES ? s.entry_count : DEBUG_EVCB_MAX_ENTRIES;
    for (uint32_t i = 0; i < n; ++i) {
        if (i) debug_server_send_line(",");
        // An entry holds seven words but only the first five are printed.
        const uint32_t* e = s.entries[i];
        debug_server_send_fmt(
            "{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":\"0x%08X\","
            "\"fhandler\":\"0x%08X\"}",
            i, e[0], e[1], e[2], e[3], e[4]);
    }
    debug_server_send_line("]}");
}

}  // namespace

extern "C" {

// The caller's seq is ignored. Once the ring is full, a push replaces the oldest record.
void debug_card_mgr_push(const CardMgrTraceEntry* entry) {
    if (!entry) return;
    CardMgrTraceEntry& slot = s_card_mgr_trace[s_card_mgr_trace_seq % DEBUG_CARD_MGR_SLOTS];
    slot = *entry;
    // The stored number lets the dump check that a slot still holds the record it expects.
    slot.seq = s_card_mgr_trace_seq++;
}

// Returns 1 when the snapshot was stored and 0 for a null snapshot or when no slots are available.
int debug_evcb_ring_push(const EvcbSnapshot* snap) {
    if (!snap) return 0;
    DebugRing* ring = debug_ring(DEBUG_RING_EVCB);
    auto* slots = static_cast<EvcbSnapshot*>(debug_ring_slots(DEBUG_RING_EVCB, sizeof(EvcbSnapshot)));
    // Leaving before seq and the counters move means a failed push leaves no gap in the numbering.
    if (!slots) return 0;
    EvcbSnapshot& s = slots[ring->seq % DEBUG_EVCB_RING_SLOTS];
    s = *snap;
    // The first record gets number 0, and head then points at the slot after the one just written.
    s.seq = ring->seq++;
    ring->head = ring->seq % DEBUG_EVCB_RING_SLOTS;
    if (snap->tag)
        s_evcb_ring_exit_count++;
    else
        s_evcb_ring_entry_count++;
    return 1;
}

// Touches only the counters; the ring's own seq runs on, so after a reset the entry and exit
// counts no longer add up to total.
void debug_evcb_counters_reset(void) {
    s_evcb_ring_entry_count = s_evcb_ring_exit_count = s_evcb_unwound_count = 0;
    s_evcb_pending_active = 0;
}

int debug_evcb_take_snapshot(EvcbSnapshot* out) {
    const CPUState* cpu = debug_cpu_ptr;
    if (!out || !cpu) return 0;
    std::memset(out, 0, sizeof *out);
    // All ones marks a snapshot that is not in the ring. debug_evcb_ring_push replaces seq but
    // leaves fn_entry_seq as the caller set it.
    out->seq = out->fn_entry_seq = ~0ull;
    out->tag = 0;
    // The words at 0x120 and 0x124 hold the table's address and its size in bytes. They are read
    // again on each call because the guest can change them.
    out->evcb_base = peek_word(0x120);
    out->evcb_total_bytes = peek_word(0x124);
    out->counter_7514 = peek_word(0x7514);
    // Picks the byte at 0x755A out of the aligned word at 0x7558; on a little-endian guest it sits
    // in bits 16 to 23. A word of 0x12AB5678 gives 0xAB.
    out->flag_755A = (peek_word(0x7558) >> 16) & 0xFFu;
    out->flag_75C0 = peek_word(0x75C0);
    // Registers 4, 5 and 2 are a0, a1 and v0 in the MIPS convention.
    out->a0 = cpu->gpr[4];
    out->a1 = cpu->gpr[5];
    out->v0 = cpu->gpr[2];
    out->frame = uint32_t(s_frame_count);
    const uint32_t size = out->evcb_total_bytes;
    // 923 / 28 is 32, the most the division can ask for; from 924 bytes on the constant takes
    // over, so a wild size cannot run past the entries array. A partial entry at the end is
    // dropped: 60 bytes give 2.
    const uint32_t want = size > 923 ? DEBUG_EVCB_MAX_ENTRIES : size / kEvcbEntryBytes;
    // Removes the segment bits to get an offset into RAM. With a RAM mask of 0x1FFFFF, 0x8000E028
    // becomes 0xE028.
    const uint64_t base = out->evcb_base & g_psx_ram_mask & 0x7FFFFFu;
    uint32_t n = 0;
    while (n < want) {
        const uint64_t at = base + uint64_t(n) * kEvcbEntryBytes;
        // With 0x200000 bytes of RAM and a base of 0x1FFFF0, the first entry would end at
        // 0x20000C, so none is read. Entries not reached keep the zeros from the memset.
        if (at + kEvcbEntryBytes > g_psx_ram_size) break;
        for (int w = 0; w < 7; ++w) out->entries[n][w] = ram_word(at + 4u * unsigned(w));
        ++n;
    }
    out->entry_count = n;  // the entries the copy holds
    return 1;
}

void handle_mc_status(int id, const char* line) {
    (void)line;
    DebugText t(4096);
    t.add("{\"id\":%d,\"ok\":true,", id);
    append_slot_status(t, 0);
    t.add(",");
    append_slot_status(t, 1);
    // One check at the end covers the earlier appends too, since nothing more is added after one
    // that did not fit.
    if (!t.add("}") || !t.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    send_text(t);
}

void handle_card_buffer_dump(int id, const char* line) {
    const int slot = json_get_int(line, "slot", 0);
    const int offset = json_get_int(line, "offset", 0);
    const int len = json_get_int(line, "len", 256);
    if (slot != 0 && slot != 1) {
        debug_reply_error(id, "bad slot");
        return;
    }
    // The cast makes a negative offset huge, so one comparison rejects both ends. An offset equal
    // to the image size passes, but leaves nothing to read and ends in the "slot empty or read
    // failed" reply.
    if (uint32_t(offset) > MEMCARD_IMAGE_BYTES) {
        debug_reply_error(id, "bad offset");
        return;
    }
    if (len <= 0) {
        debug_reply_error(id, "bad len");
        return;
    }
    uint32_t n = uint32_t(len) < MEMCARD_IMAGE_BYTES ? uint32_t(len) : MEMCARD_IMAGE_BYTES;
    // The offset is at most the image size here, so the subtraction cannot wrap. Sixteen bytes
    // before the end, a len of 256 is cut to 16.
    if (n > MEMCARD_IMAGE_BYTES - uint32_t(offset)) n = MEMCARD_IMAGE_BYTES - uint32_t(offset);
    // Asking for at least one byte keeps a null result meaning a failed allocation, even when n is
    // 0.
    auto* bytes = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (!bytes) {
        debug_reply_error(id, "alloc failed");
        return;
    }
    // The read may return fewer bytes than asked, so the buffer size, the len key and the hex text
    // below use got, not n.
    const uint32_t got = n ? memcard_debug_read_buffer(slot, uint32_t(offset), n, bytes) : 0;
    if (got == 0) {
        std::free(bytes);
        debug_reply_error(id, "slot empty or read failed");
        return;
    }
    DebugText t(size_t(got) * 2 + 128);
    t.add("{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%u,\"hex\":\"", id, slot, offset, got);
    // The hex goes in whole or not at all: two digits per byte plus 3 bytes for the closing quote,
    // the brace and the terminator. Otherwise the full mark makes the last append fail and the
    // request ends in an error.
    if (t.ok() && !t.full() && t.room() >= size_t(got) * 2 + 3)
        t.bytes(bytes, got);
    else
        t.set_full();
    std::free(bytes);
    if (!t.add("\"}")) {
        debug_reply_error(id, "alloc failed");
        return;
    }
    send_text(t);
}

// The entry list is always empty; the limited count is echoed, and filtered tells only whether an
// address bound was given.
void handle_card_trace_dump(int id, const char* line) {
    // The per-address card trace has no source in this runtime.
    int count = json_get_int(line, "count", 200);
    if (count > 65536) count = 65536;
    char lo[32], hi[32];
    const bool filtered = json_get_str(line, "addr_lo", lo, sizeof lo) != nullptr ||
                          json_get_str(line, "addr_hi", hi, sizeof hi) != nullptr;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":%d,\"filtered\":%d,\"entries\":[]}\n",
                          id, count, filtered ? 1 : 0);
}

void handle_card_txn_dump(int id, const char* line) {
    const int count = clamp_int(json_get_int(line, "count", 16), 1, int(kTxnRing));
    // A negative slot means no filter.
    const int slot = json_get_int(line, "slot", -1);
    const SioCardTxn* ring = nullptr;
    uint32_t idx = 0;
    const uint32_t closed = sio_get_card_txns(&ring, &idx, nullptr);
    const SioCardTxn* live = sio_get_card_txn_live();
    // The count is already limited to the ring size, so taking the smaller of it and closed keeps
    // the walk inside the ring even after it has wrapped.
    uint32_t n = ring ? uint32_t(count) : 0;
    if (n > closed) n = closed;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%d,\"entries\":"
        "[",
        id, closed, bool_text(live != nullptr), slot, int(n));
    int emitted = 0;
    // The filter works on the n records already chosen, so a slot filter can print fewer than
    // count. The comma follows emitted, not the loop index, because records may be skipped.
    auto emit = [&](const SioCardTxn& t, bool is_live) {
        if (slot >= 0 && t.port != slot) return;
        if (emitted++) debug_server_send_line(",");
        send_txn(t, is_live);
    };
    // idx is the slot after the newest record. With idx 2 and n 5 the walk visits 65533, 65534,
    // 65535, 0 and 1; adding the ring size first keeps the sum from going below zero. kTxnRing
    // must equal the real size of that ring.
    for (uint32_t i = 0; i < n; ++i) emit(ring[(idx + kTxnRing - n + i) % kTxnRing], false);
    // The open transaction comes last and is counted in emitted but not in count.
    if (live) emit(*live, true);
    debug_server_send_fmt("],\"emitted\":%d}\n", emitted);
}

void handle_card_read_summary(int id, const char* line) {
    (void)line;
    const CardReadSummaryRecord* recs = nullptr;
    uint32_t held = card_read_summary_get(&recs);
    if (!recs) held = 0;
    const uint32_t n = held < CARD_READ_SUMMARY_CAP ? held : CARD_READ_SUMMARY_CAP;
    DebugText t(16384);
    // count reports the records held, even if the loop prints fewer because of the cap or the text
    // limit.
    t.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%u,\"entries\":[", id, held, CARD_READ_SUMMARY_CAP);
    for (uint32_t i = 0; i < n; ++i) {
        const CardReadSummaryRecord& r = recs[i];
        const bool in = add_record(t, 15872, [&](DebugText& x) {
            char peek[33];
            // Each step writes two digits and a terminator that the next step overwrites; the last
            // one lands at index 32, which is why peek has 33 bytes.
            for (int b = 0; b < 16; ++b) std::snprintf(peek + 2 * b, 3, "%02X", r.data[b]);
            return x.add(
                "%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,"
                "\"checksum\":\"0x%02X\",\"data_idx\":%u,\"current_func\":\"0x%08X\","
                "\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\",\"data_peek\":\"%s\"}",
                i ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.port, r.command,
                r.frame, r.checksum, r.data_idx, r.func, r.last_store, r.dest, peek);
        });
        if (!in) break;
    }
    // Lifts the full mark a refused record leaves behind; without this the closing text would be
    // refused and a usable partial list would turn into an error.
    t.reopen();
    if (!t.add("]}")) {
        debug_reply_error(id, "oom");
        return;
    }
    send_text(t);
}

void handle_card_read_summary_reset(int id, const char* line) {
    (void)line;
    card_read_summary_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void handle_card_data_writes(int id, const char* line) {
    const int count = clamp_int(json_get_int(line, "count", 256), 1, int(CARD_DATA_WRITES_RING));
    const CardDataWriteRecord* ring = nullptr;
    uint64_t total = 0;
    uint32_t head = 0;
    uint32_t avail = card_data_writes_get(&ring, &total, &head);
    if (!ring) avail = 0;
    const uint32_t n = uint32_t(count) < avail ? uint32_t(count) : avail;
    // A record starts only while at least 512 bytes are left. The count in the header is the
    // number selected, so it can exceed the entries printed.
    constexpr size_t kCap = 65536, kLimit = 65024;
    DebugText t(kCap);
    t.add("{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%d,\"entries\":[", id,
          (unsigned long long)total, avail, int(n));
    for (uint32_t i = 0; i < n; ++i) {
        // Starts at the oldest selected record, so when the text limit is reached it is the newest
        // that are missing; a smaller count brings them into view.
        const CardDataWriteRecord& r = ring[(head + CARD_DATA_WRITES_RING - n + i) % CARD_DATA_WRITES_RING];
        const bool in = add_record(t, kLimit, [&](DebugText& x) {
            return x.add(
                "%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,"
                "\"mc_state\":%u,\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
                i ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.address, r.value,
                r.size, r.state, r.data_idx, r.port, r.last_store, r.func);
        });
        if (!in) break;
    }
    t.reopen();
    if (!t.add("]}")) {
        debug_reply_error(id, "oom");
        return;
    }
    send_text(t);
}

void handle_card_data_writes_reset(int id, const char* line) {
    (void)line;
    card_data_writes_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void handle_card_handoff(int id, const char* line) {
    const int count = json_get_int(line, "count", 64);
    uint32_t idx = 0, total = 0;
    const SioCardHandoff* ring = sio_get_card_handoff(&idx, &total);
    const uint32_t cap = sio_card_handoff_cap();
    // Signed 64 bits hold a negative count as well as the unsigned cap and total, so the
    // comparisons below do not wrap.
    int64_t n = count;
    if (n > int64_t(cap)) n = cap;
    if (n > int64_t(total)) n = total;
    // A zero cap must give n = 0, because the loop below divides by cap.
    if (n < 0 || !ring || cap == 0) n = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
                          sio_card_handoff_armed(), int(total), int(n));
    for (int64_t i = 0; i < n; ++i) {
        const SioCardHandoff& e = ring[(idx + cap - uint32_t(n) + uint32_t(i)) % cap];
        if (i) debug_server_send_line(",");
        // The masks hold ctrl and stat to 16 bits, so they keep to the four hex digits of their
        // format.
        debug_server_send_fmt(
            "{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
            "\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
            handoff_kind_name(e.kind), e.byte, e.imask, e.last_store, e.func, e.ctrl & 0xFFFFu,
            e.stat & 0xFFFFu, e.mc_state, (unsigned long long)e.cycle);
    }
    debug_server_send_line("]}\n");
}

void handle_card_mgr_trace(int id, const char* line) {
    const int count = clamp_int(json_get_int(line, "count", 256), 1, int(DEBUG_CARD_MGR_SLOTS));
    const int newest = json_get_int(line, "newest", 0);
    const int before = json_get_int(line, "before", -1);
    const uint64_t total = s_card_mgr_trace_seq;
    const uint64_t oldest = total > DEBUG_CARD_MGR_SLOTS ? total - DEBUG_CARD_MGR_SLOTS : 0;
    // Only records numbered below before are listed, which allows paging back: pass the lowest seq
    // already received. A missing, negative or too large value means start from the newest.
    const uint64_t limit = before >= 0 && uint64_t(before) < total ? uint64_t(before) : total;
    // If before lies below the oldest record held, top is raised to oldest, so the subtraction
    // below gives 0 instead of wrapping.
    const uint64_t top = limit > oldest ? limit : oldest;
    const uint64_t k = uint64_t(count) < top - oldest ? uint64_t(count) : top - oldest;
    const size_t cap = size_t(k) * kCardMgrRecordBudget + 256;
    DebugText t(cap);
    if (!t.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
          (unsigned long long)total, (unsigned long long)oldest);
    bool first = true;
    for (uint64_t i = 0; i < k; ++i) {
        // With total 1000, oldest 0, before 500 and count 256, this yields 244 up to 499, or 499
        // down to 244 when newest is set.
        const uint64_t s = newest ? top - 1 - i : top - k + i;
        const CardMgrTraceEntry& r = s_card_mgr_trace[s % DEBUG_CARD_MGR_SLOTS];
        // A slot holding another number is left out, which is why first, not i, decides the comma.
        if (r.seq != s) continue;
        // The limit leaves a full record budget free. For k = 1 the buffer is 1,056 bytes and the
        // limit 256, which the header stays under; for k = 0 the loop does not run.
        const bool in = add_record(t, cap - kCardMgrRecordBudget, [&](DebugText& x) {
            // The record is built from many appends; the first failure stops the rest, and
            // add_record then rewinds the whole record.
            bool ok = x.add(
                "%s{\"seq\":%llu,\"src\":%u,\"rep\":%u,\"frame\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                "\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                "\"v0\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\"",
                first ? "" : ",", (unsigned long long)r.seq, r.src, r.rep, r.frame, r.func, r.pc, r.ra, r.a0,
                r.a1, r.a2, r.a3, r.v0, r.t0, r.t1);
            for (unsigned w = 0; ok && w < DEBUG_CARD_MGR_STATE_WORDS; ++w)
                ok = x.add(",\"%s\":\"0x%08X\"", kCardMgrStateNames[w], r.state[w]);
            return ok && x.add("}");
        });
        if (!in) break;
        first = false;
    }
    t.reopen();
    if (!t.add("]}")) {
        debug_reply_error(id, "oom");
        return;
    }
    send_text(t);
}

void handle_card_mgr_clear(int id, const char* line) {
    (void)line;
    // Only slots that were written can be non-zero; the rest stay untouched pages.
    const uint64_t used =
        s_card_mgr_trace_seq < DEBUG_CARD_MGR_SLOTS ? s_card_mgr_trace_seq : DEBUG_CARD_MGR_SLOTS;
    std::memset(s_card_mgr_trace, 0, size_t(used) * sizeof(CardMgrTraceEntry));
    // Numbering starts again at 0, so a before value kept from an earlier dump no longer points at
    // the same records.
    s_card_mgr_trace_seq = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_evcb_snapshot(int id, const char* line) {
    (void)line;
    EvcbSnapshot snap;
    // snap is never null here, so a missing CPU pointer is the only way this fails, as the error
    // text says.
    if (!debug_evcb_take_snapshot(&snap)) {
        debug_reply_error(id, "no cpu ptr");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
    // This snapshot was never pushed, so its seq and fn_entry_seq print as 18446744073709551615.
    send_snapshot(snap);
    debug_server_send_line("}\n");
}

void handle_evcb_walk_dump(int id, const char* line) {
    const int count = clamp_int(json_get_int(line, "count", 8), 1, int(DEBUG_EVCB_RING_SLOTS));
    const DebugRing* ring = debug_ring(DEBUG_RING_EVCB);
    if (!ring->set_up) {
        debug_reply_error(id, "evcb ring not allocated");
        return;
    }
    const uint64_t total = ring->seq;
    // An empty ring gives null slots and so n = 0; the reply is then a valid empty list and the
    // loop does not touch the pointer.
    const auto* slots =
        total ? static_cast<const EvcbSnapshot*>(debug_ring_slots(DEBUG_RING_EVCB, sizeof(EvcbSnapshot)))
              : nullptr;
    uint64_t n = slots ? uint64_t(count) : 0;
    if (n > total) n = total;
    if (n > DEBUG_EVCB_RING_SLOTS) n = DEBUG_EVCB_RING_SLOTS;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"shown\":%d,"
        "\"snapshots\":[",
        id, (unsigned long long)total, (unsigned long long)s_evcb_ring_entry_count,
        (unsigned long long)s_evcb_ring_exit_count, int(n));
    // With total 100 and count 8 this prints numbers 92 to 99, oldest first.
    for (uint64_t s = total - n; s < total; ++s) {
        if (s != total - n) debug_server_send_line(",");
        send_snapshot(slots[s % DEBUG_EVCB_RING_SLOTS]);
    }
    debug_server_send_line("]}\n");
}

// Reads counters only and no slots, so unlike the dump it answers without checking that the ring
// is set up.
void handle_evcb_walk_stats(int id, const char* line) {
    (void)line;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"unwound_count\":%"
        "llu,"
        "\"pending_active\":%d,\"ring_cap\":%u,\"max_entries\":%u}\n",
        id, (unsigned long long)debug_ring(DEBUG_RING_EVCB)->seq, (unsigned long long)s_evcb_ring_entry_count,
        (unsigned long long)s_evcb_ring_exit_count, (unsigned long long)s_evcb_unwound_count,
        s_evcb_pending_active, DEBUG_EVCB_RING_SLOTS, DEBUG_EVCB_MAX_ENTRIES);
}

}  // extern "C"
