/* Frame history, access recording, fingerprints and the frame commands.
 * debug_server_record_frame runs once per host frame while the server is up;
 * the commands read what it kept. Emulation thread only.
 *
 * Design notes:
 * - Frame f is available when max(0, count - 36,000) <= f < count and slot
 *   f mod 36,000 carries f's low 32 bits; a slot left from an older lap or
 *   from before a second init is never mistaken for f.
 * - Snapshot windows are read with bus peeks (RAM, scratchpad, BIOS), never
 *   through the device read path, so recording a frame changes no device
 *   state; I/O addresses read as 0.
 * - Replies built in fixed buffers stop adding entries before the end of
 *   the buffer, so an answer is always a whole JSON object. */
#include "debug/debug_history.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_hooks.h"
#include "debug/debug_image.h"
#include "debug/debug_request.h"
#include "debug/debug_text.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/devices/sio.h"
#include "runtime/gpu/gpu.h"

namespace {

// Once per host frame the recorder copies CPU, interrupt, display and pad state into slot frame
// mod 36,000, then advances the history and frame counters and appends a fingerprint record. The
// frame commands read those slots back, checking first that the frame is inside the window and
// then that the slot still carries its number. Separately, arming one frame lets the RAM read
// watch fill a flat access buffer while s_frame_count equals that frame. The dump commands list
// the buffer and the fingerprint ring in bounded replies. Rings must be initialised first: without
// them the recorder only counts frames.
struct Fingerprint {
    uint64_t wr, pc, wc, ws, mmio, mc, sp, sc, qc;
};
constexpr uint64_t kFpBasis = 0x14650FB0739D0383ull;  // 1,469,598,103,934,665,603
// The values follow the field order of the struct: wr, pc, mmio and sp start at the basis, the
// other five at zero. Reordering the fields without reordering this list would silently seed the
// wrong accumulators.
constexpr Fingerprint kFpStart = {kFpBasis, kFpBasis, 0, 0, kFpBasis, 0, kFpBasis, 0, 0};

// One entry of the fingerprint ring. The accumulators are copied as they stand at the end of
// recording, so the entry labelled 101 describes the state after frame 100.
struct FingerprintRecord {
    uint64_t frame;  /* frame number after the recorded frame */
    Fingerprint acc; /* accumulators at that point */
    uint64_t cycle;  /* guest cycle count */
};

DebugFrameRecord* s_frame_history; /* DEBUG_HISTORY_FRAMES slots, null before init */
// Also the exclusive upper end of the readable window. It can jump by more than one, because
// frames counted without a ring or a CPU do not advance it, while the next recorded frame sets it
// to its own number plus one.
uint64_t s_history_count;          /* next frame to record */
uint32_t s_snapshot_addrs[DEBUG_SNAPSHOT_REGIONS];
// Set to 1 for a non-zero address. A window is read only when its flag and its address are both
// non-zero.
int s_snapshot_active[DEBUG_SNAPSHOT_REGIONS];

DebugAccessRecord s_rec_buf[DEBUG_REC_CAPACITY]; /* untouched pages cost nothing */
int64_t s_rec_frame = -1;                        /* armed frame, -1 none */
// Records in use, from index 0 upward. The buffer is not a ring: once full it keeps the earliest
// accesses and counts the later ones in s_rec_overflow.
uint32_t s_rec_count;
uint32_t s_rec_overflow;

Fingerprint s_fp = kFpStart;
FingerprintRecord s_fp_ring[DEBUG_FP_RING];
uint32_t s_fp_head;     /* next slot */
uint64_t s_fp_total;    /* records written */
int s_fp_reset_on_load; /* armed by frame_fingerprint */

// Indexed by DebugAccessKind, so the order must match the enum. The dump prints "?" for a kind of
// 5 or more instead of indexing past the end.
const char* const kKindNames[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};

// A reply line in a fixed heap buffer; once an append does not fit whole,
// nothing more is added.

uint8_t peek_byte(uint32_t addr) {
    uint32_t w = 0;
    // The bus is peeked a whole aligned word at a time and the byte is then picked in
    // little-endian order. For address 0x80010006 the word at 0x80010004 is read and shifted right
    // by 16. A failed peek gives 0, which a client cannot tell from a stored zero.
    if (!psx_peek_word(addr & ~3u, &w)) return 0;
    return uint8_t(w >> ((addr & 3u) * 8));
}

uint64_t oldest_frame() {
    // With 36,005 frames counted the oldest is 5, since frames 0 to 4 share slots with 36,000 to
    // 36,004. Up to 36,000 frames nothing has been overwritten and the answer is 0.
    return s_history_count > DEBUG_HISTORY_FRAMES ? s_history_count - DEBUG_HISTORY_FRAMES : 0;
}

bool in_window(int64_t f) {
    // This tests the number range only. A frame inside the window may still have no record, as
    // after FMV quiet, so a reader must also compare the slot's frame field.
    return s_frame_history && f >= 0 && uint64_t(f) >= oldest_frame() && uint64_t(f) < s_history_count;
}

const DebugFrameRecord* available(int64_t f) {
    if (!in_window(f)) return nullptr;
    const DebugFrameRecord& r = s_frame_history[uint64_t(f) % DEBUG_HISTORY_FRAMES];
    // If frame 36,010 was skipped, slot 10 may still hold frame 10; the comparison turns that
    // stale slot into null instead of answering with the wrong frame.
    return r.frame == uint32_t(f) ? &r : nullptr;
}

// "hex" key: an optional 0x/0X prefix, then base 16, saturating at 32 bits.
uint32_t parse_hex(const char* text) {
    // The prefix is optional, so "0x1F80" and "1F80" both give 0x1F80. Text without hex digits
    // gives 0, and nine digits such as "123456789" saturate to 0xFFFFFFFF instead of dropping the
    // top digit.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    const unsigned long long v = std::strtoull(text, nullptr, 16);
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
}

int clamp_count(int v, int hi) {
    return v < 1 ? 1 : v > hi ? hi : v;
}

// Checks start and end of the range commands; false after answering.
bool range_args(int id, const char* line, int* start, int* end) {
    *start = json_get_int(line, "start", -1);
    *end = json_get_int(line, "end", -1);
    if (*start < 0 || *end < 0) {
        debug_reply_error(id, "missing start/end");
        return false;
    }
    // The range includes both ends: 0 to 199 is 200 frames and passes, 0 to 200 is refused. An end
    // below the start also passes, and the callers then answer with an empty list.
    if (int64_t(*end) - *start >= 200) {
        debug_reply_error(id, "max 200 frames per request");
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

void debug_history_init_rings(void) {
    // The ring is kept across repeated inits, and its old slots are not wiped. Setting the count
    // to 0 is what puts them outside the window. The armed frame and the fingerprint state are
    // left as they are.
    if (!s_frame_history)
        s_frame_history =
            static_cast<DebugFrameRecord*>(std::calloc(DEBUG_HISTORY_FRAMES, sizeof(DebugFrameRecord)));
    s_history_count = 0;
    s_rec_count = 0;
    s_rec_overflow = 0;
    std::memset(s_snapshot_addrs, 0, sizeof s_snapshot_addrs);
    std::memset(s_snapshot_active, 0, sizeof s_snapshot_active);
}

const DebugFrameRecord* debug_history_ring(void) {
    return s_frame_history;
}

uint64_t debug_history_count(void) {
    return s_history_count;
}

void debug_server_record_frame(void) {
    if (debug_server_fmv_quiet()) {
        // Both counters advance but no slot is written and no display image or fingerprint is
        // taken. The quiet frame falls inside the window, and the slot check then reports it as
        // unavailable unless the slot happens to carry its number.
        s_history_count = s_frame_count + 1;
        s_frame_count += 1;
        return;
    }
    const CPUState* cpu = debug_cpu_ptr;
    // The history count stays behind here, unlike in the quiet case, so these frames are outside
    // the window until a later frame is recorded.
    if (!s_frame_history || !cpu) {
        s_frame_count += 1;  // the host counts frames whether or not they are kept
        return;
    }
    const uint64_t f = s_frame_count;
    DebugFrameRecord& r = s_frame_history[f % DEBUG_HISTORY_FRAMES];
    // The slot is reused from 36,000 frames ago, so it is cleared whole. Fields not set below,
    // such as diff_count, dispatch_count and the bytes of inactive windows, therefore read as zero
    // and not as leftovers.
    std::memset(&r, 0, sizeof r);
    r.frame = uint32_t(f);
    // Zero would mean a failed verification to handle_first_failure, so the cleared value has to
    // be replaced.
    r.verify = -1;
    std::memcpy(r.gpr, cpu->gpr, sizeof r.gpr);
    r.hi = cpu->hi;
    r.lo = cpu->lo;
    r.cop0_sr = cpu->cop0[12];
    r.cop0_cause = cpu->cop0[13];
    r.cop0_epc = cpu->cop0[14];
    r.i_stat = i_stat;
    r.i_mask = i_mask;
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    r.disp_x = uint16_t(d.display_x);
    r.disp_y = uint16_t(d.display_y);
    r.disp_w = uint16_t(d.width);
    r.disp_h = uint16_t(d.height);
    r.disp_off = d.disabled ? 1 : 0;
    r.pad_buttons = sio_get_pad_buttons();
    r.sio_stat = sio_peek_stat();
    r.sio_ctrl = sio_peek_ctrl();
    // Read before the counter advances below, so it equals the full 64-bit frame number, of which
    // the frame field keeps only the low half.
    r.total_dispatches = s_frame_count;
    std::snprintf(r.last_func, sizeof r.last_func, "(no tracking)");
    for (int i = 0; i < DEBUG_SNAPSHOT_REGIONS; ++i) {
        const uint32_t a = s_snapshot_addrs[i];
        // The address is stored with the record, so a later set_snapshot does not change how older
        // frames are read. Zero marks a window that holds nothing.
        r.snap_addr[i] = a;
        if (!s_snapshot_active[i] || !a) continue;
        for (uint32_t b = 0; b < DEBUG_SNAPSHOT_BYTES; ++b) r.snap_data[i][b] = peek_byte(a + b);
    }
    // The capture gets the number of the frame just recorded, and runs before the counters move on
    // to the next one.
    debug_image_capture_display(f);
    s_history_count = s_frame_count = f + 1;
    FingerprintRecord& fp = s_fp_ring[s_fp_head];
    // Labelled with the number after the recorded frame, matching the counter value just set.
    fp.frame = f + 1;
    fp.acc = s_fp;
    fp.cycle = psx_get_cycle_count();
    s_fp_total += 1;
    // The head wraps while s_fp_total keeps growing; the reader needs both to tell a full ring
    // from one still filling.
    s_fp_head = (s_fp_head + 1) % DEBUG_FP_RING;
}

void debug_history_record_read(uint32_t addr, uint32_t value) {
    // Accesses belong to the frame whose number s_frame_count holds now. The recorder advances
    // that counter at the end of a frame, so recording starts and stops by itself once a frame is
    // armed.
    if (s_rec_frame < 0 || uint64_t(s_rec_frame) != s_frame_count) return;
    if (s_rec_count >= DEBUG_REC_CAPACITY) {
        // The earliest 400,000 accesses are kept and the rest only counted, so a dump can show how
        // many are missing.
        s_rec_overflow += 1;
        return;
    }
    s_rec_buf[s_rec_count++] = {DEBUG_ACCESS_RAMR, addr, value, 0, 0, psx_get_cycle_count()};
}

void debug_history_arm_record_frame(int64_t frame) {
    // Any negative number becomes -1, the single disarmed value that the dumps print. Arming also
    // drops the previous recording, so it has to be dumped first.
    s_rec_frame = frame < 0 ? -1 : frame;
    s_rec_count = 0;
    s_rec_overflow = 0;
}

int debug_server_note_savestate_loaded(void) {
    // The switch works once: it is cleared here, so a second savestate load leaves the fingerprint
    // running unless a client arms it again.
    if (!s_fp_reset_on_load) return 0;
    s_fp_reset_on_load = 0;
    s_fp = kFpStart;
    // Old records stay in memory, but a total of zero hides them, and the next one goes into slot
    // 0.
    s_fp_head = 0;
    s_fp_total = 0;
    return 1;
}

void handle_frame(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, (unsigned long long)s_frame_count);
}

void handle_history(int id, const char*) {
    const uint64_t c = s_history_count;
    // With nothing recorded, newest is given as 0 to avoid wrapping below zero; count tells the
    // client whether frame 0 exists.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
                          (unsigned long long)c, (unsigned long long)oldest_frame(),
                          (unsigned long long)(c ? c - 1 : 0));
}

void handle_get_frame(int id, const char* line) {
    const int f = json_get_int(line, "frame", -1);
    if (f < 0) return debug_reply_error(id, "missing frame");
    // The two errors differ: this one means the number is too old or not yet reached, the next one
    // that the slot belongs to another frame.
    if (!in_window(f)) return debug_reply_error(id, "frame not in buffer");
    const DebugFrameRecord& r = s_frame_history[uint64_t(f) % DEBUG_HISTORY_FRAMES];
    if (r.frame != uint32_t(f)) return debug_reply_error(id, "frame record mismatch");
    DebugText t(8192);
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    char func[sizeof r.last_func * 6];
    char name[sizeof r.last_func + 1];
    std::memcpy(name, r.last_func, sizeof r.last_func);
    // The extra byte guarantees a terminator even if the field were filled to its last character.
    name[sizeof r.last_func] = 0;
    json_escape_string(func, sizeof func, name);
    t.add(
        "{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
        "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
        "\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\","
        "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
        "\"last_func\":\"%s\",\"gpr\":",
        id, r.frame, r.verify, r.diff_count, r.cop0_sr, r.cop0_cause, r.cop0_epc, r.i_stat, r.i_mask,
        r.disp_x, r.disp_y, r.disp_w, r.disp_h, r.disp_off, r.pad_buttons, r.sio_stat, r.sio_ctrl,
        r.dispatch_count, (unsigned long long)r.total_dispatches, func);
    t.words(r.gpr, 32, 2);
    t.add("}");
    debug_server_send_line(t.c_str());
}

void handle_frame_range(int id, const char* line) {
    int start = 0, end = 0;
    if (!range_args(id, line, &start, &end)) return;
    // 51,456 is 256 characters for each of at most 200 frames, plus 256.
    DebugText t(51456);
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"frames\":[", id);
    // The 64-bit loop variable lets the loop end even when end is the largest int. An entry is
    // started only with more than 136 characters of room, so 128 for it still leaves space for the
    // closing brackets.
    for (int64_t f = start; f <= end && (!t.full() && t.room() > 128 + 8); ++f) {
        const char* sep = f == start ? "" : ",";
        if (const DebugFrameRecord* r = available(f))
            t.add("%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}",
                  sep, r->frame, r->verify, r->cop0_sr, r->i_stat, r->pad_buttons);
        else
            t.add("%s{\"frame\":%d,\"available\":false}", sep, int(f));
    }
    t.reopen();
    t.add("]}");
    debug_server_send_line(t.c_str());
}

void handle_frame_timeseries(int id, const char* line) {
    int start = 0, end = 0;
    if (!range_args(id, line, &start, &end)) return;
    // Missing frames become null entries here, so position k of the list is frame start + k as
    // long as the list is not cut short.
    DebugText t(64256);
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"ts\":[", id);
    for (int64_t f = start; f <= end && (!t.full() && t.room() > 160 + 8); ++f) {
        const char* sep = f == start ? "" : ",";
        if (const DebugFrameRecord* r = available(f))
            t.add(
                "%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":\"0x%"
                "04X\","
                "\"dc\":%u}",
                sep, r->frame, r->verify, r->cop0_sr, r->i_stat, r->i_mask, r->pad_buttons,
                r->dispatch_count);
        else
            t.add("%snull", sep);
    }
    t.reopen();
    t.add("]}");
    debug_server_send_line(t.c_str());
}

void handle_first_failure(int id, const char*) {
    // The scan runs from the oldest frame, so the answer is the earliest failure still held. Only
    // a verify of 0 counts; the recorder's -1 does not.
    for (uint64_t f = oldest_frame(); s_frame_history && f < s_history_count; ++f) {
        const DebugFrameRecord* r = available(int64_t(f));
        if (r && r->verify == 0)
            return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id,
                                         r->frame, r->diff_count);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

void handle_set_snapshot(int id, const char* line) {
    const int slot = json_get_int(line, "slot", -1);
    if (slot < 0 || slot >= DEBUG_SNAPSHOT_REGIONS) return debug_reply_error(id, "invalid slot (0-3)");
    char text[32];
    if (!json_get_str(line, "addr", text, sizeof text)) return debug_reply_error(id, "missing addr");
    // Address 0 switches the slot off, so guest address 0 cannot be watched in this form. The
    // change applies to frames recorded from now on.
    const uint32_t addr = parse_hex(text);
    s_snapshot_addrs[slot] = addr;
    s_snapshot_active[slot] = addr != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

void handle_get_snapshots(int id, const char*) {
    // Four entries of about 45 characters and the head stay well below 512, which is why the
    // running length is not checked.
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"snapshots\":[", id);
    for (int i = 0; i < DEBUG_SNAPSHOT_REGIONS; ++i)
        n += std::snprintf(buf + n, sizeof buf - size_t(n),
                           "%s{\"slot\":%d,\"addr\":\"0x%08X\",\"active\":%d}", i ? "," : "", i,
                           s_snapshot_addrs[i], s_snapshot_active[i]);
    std::snprintf(buf + n, sizeof buf - size_t(n), "]}");
    debug_server_send_line(buf);
}

void handle_read_frame_ram(int id, const char* line) {
    const int f = json_get_int(line, "frame", -1);
    if (f < 0) return debug_reply_error(id, "missing frame");
    if (!s_frame_history) return debug_reply_error(id, "ring buffer not allocated");
    char text[32];
    if (!json_get_str(line, "addr", text, sizeof text)) return debug_reply_error(id, "missing addr");
    const uint32_t addr = parse_hex(text);
    // Length is clamped, not refused: 0 becomes 1 and 500 becomes 128. The reply states the length
    // used.
    const int len = std::clamp(json_get_int(line, "len", 1), 1, int(DEBUG_SNAPSHOT_BYTES));
    const DebugFrameRecord* r = available(f);
    if (!r) return debug_reply_error(id, "frame not in buffer");
    for (int i = 0; i < DEBUG_SNAPSHOT_REGIONS; ++i) {
        const uint32_t base = r->snap_addr[i];
        // The whole span must lie in one window; two neighbouring windows are not joined. For base
        // 0x80010000, address 0x80010070 with length 16 ends exactly at base + 128 and fits, while
        // 17 does not. The sums are 64-bit so that a window near the top of the address space does
        // not wrap.
        if (!base || base > addr || uint64_t(addr) + uint64_t(len) > uint64_t(base) + DEBUG_SNAPSHOT_BYTES)
            continue;
        char hex[DEBUG_SNAPSHOT_BYTES * 2 + 1];
        for (int b = 0; b < len; ++b)
            std::snprintf(hex + b * 2, 3, "%02x", r->snap_data[i][addr - base + uint32_t(b)]);
        hex[len * 2] = 0;
        return debug_server_send_fmt(
            "{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}", id, f, addr,
            len, hex);
    }
    debug_reply_error(id, "address not in any snapshot region for this frame");
}

void handle_record_frame(int id, const char* line) {
    debug_history_arm_record_frame(json_get_int(line, "frame", -1));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
                          (long long)s_rec_frame, (unsigned long long)s_frame_count);
}

void handle_record_frame_dump(int id, const char* line) {
    const int offset = std::max(0, json_get_int(line, "offset", 0));
    const int count = clamp_count(json_get_int(line, "count", 1500), 4000);
    const int kind = json_get_int(line, "kind", -1);
    DebugText t(size_t(count) * 160 + 512);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[",
          id, (long long)s_rec_frame, s_rec_count, s_rec_overflow, offset);
    int listed = 0;
    // Offset is an index into the raw buffer, before the kind filter. Each entry prints its own
    // index, so a client asks for the last index plus one to continue, whatever filter it uses.
    for (uint32_t i = uint32_t(offset); i < s_rec_count && listed < count && (!t.full() && t.room() > 160 + 8); ++i) {
        const DebugAccessRecord& r = s_rec_buf[i];
        if (kind >= 0 && r.kind != kind) continue;
        t.add(
            "%s{\"i\":%d,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":"
            "\"0x%08X\","
            "\"cyc\":%llu}",
            listed ? "," : "", int(i), r.kind < 5 ? kKindNames[r.kind] : "?", r.addr, r.value, r.pc, r.ra,
            (unsigned long long)r.cycle);
        ++listed;
    }
    t.reopen();
    t.add("]}");
    debug_server_send_line(t.c_str());
}

void handle_record_reads_dump(int id, const char* line) {
    const int offset = std::max(0, json_get_int(line, "offset", 0));
    const int count = clamp_count(json_get_int(line, "count", 1500), 4000);
    DebugText t(size_t(count) * 112 + 512);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
          (long long)s_rec_frame, s_rec_count, offset);
    int skipped = 0, listed = 0;
    for (uint32_t i = 0; i < s_rec_count && listed < count && (!t.full() && t.room() > 112 + 8); ++i) {
        const DebugAccessRecord& r = s_rec_buf[i];
        // Only records of kind 3 are listed, while total in the head counts every kind.
        if (r.kind != DEBUG_ACCESS_MMIOR) continue;
        // Here the offset counts matching records, unlike in the other dump. For kinds 4, 3, 3, 4,
        // 3 an offset of 2 skips records 1 and 2 and lists record 4.
        if (skipped < offset) {
            ++skipped;
            continue;
        }
        t.add("%s{\"i\":%d,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}", listed ? "," : "",
              int(i), r.addr, r.value, r.pc);
        ++listed;
    }
    t.reopen();
    t.add("]}");
    debug_server_send_line(t.c_str());
}

void handle_frame_fingerprint(int id, const char* line) {
    // Arming is a request of its own: it answers at once, lists nothing and leaves the present
    // records alone until the load happens.
    if (json_get_int(line, "reset_on_load", 0)) {
        s_fp_reset_on_load = 1;
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1}", id);
    }
    const int count = clamp_count(json_get_int(line, "count", 1024), int(DEBUG_FP_RING));
    const int lo = json_get_int(line, "frame_lo", -1);
    const int hi = json_get_int(line, "frame_hi", -1);
    DebugText t(size_t(count) * 320 + 512);
    if (!t.ok()) return debug_reply_error(id, "oom");
    const uint32_t in_ring = s_fp_total < DEBUG_FP_RING ? uint32_t(s_fp_total) : DEBUG_FP_RING;
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
          (unsigned long long)s_fp_total, in_ring);
    // In a full ring the head is the slot to be overwritten next, hence the oldest. After 32,770
    // records the head is 2 and slot 2 holds the third record written, the earliest left. Before
    // that, slot 0 is the oldest.
    const uint32_t first = s_fp_total > DEBUG_FP_RING - 1 ? s_fp_head : 0;
    int listed = 0;
    // Listing goes from oldest to newest and stops at count, so with more matches than count the
    // newest are left out; frame_lo moves the start forward.
    for (uint32_t k = 0; k < in_ring && listed < count && (!t.full() && t.room() > 320 + 8); ++k) {
        const FingerprintRecord& r = s_fp_ring[(first + k) % DEBUG_FP_RING];
        // Both limits are inclusive and a negative one is open. They compare the label, so the
        // state after frame 100 is found with 101.
        if (lo >= 0) {
            if (r.frame < uint64_t(lo) || (hi >= 0 && r.frame > uint64_t(hi))) continue;
        } else if (hi >= 0 && r.frame > uint64_t(hi)) {
            continue;
        }
        const Fingerprint& a = r.acc;
        t.add(
            "%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"ws\":\"0x%016llx\","
            "\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"qc\":%llu,\"cyc\":%llu}",
            listed ? "," : "", uint32_t(r.frame), (unsigned long long)a.wr, (unsigned long long)a.pc,
            (unsigned long long)a.wc, (unsigned long long)a.ws, (unsigned long long)a.mmio,
            (unsigned long long)a.mc, (unsigned long long)a.sp, (unsigned long long)a.sc,
            (unsigned long long)a.qc, (unsigned long long)r.cycle);
        ++listed;
    }
    t.reopen();
    t.add("]}");
    debug_server_send_line(t.c_str());
}

void debug_history_reset_for_tests(int display_ring) {
    // Init must run again before frames are kept. s_frame_count is not touched here.
    std::free(s_frame_history);
    s_frame_history = nullptr;
    s_history_count = 0;
    std::memset(s_snapshot_addrs, 0, sizeof s_snapshot_addrs);
    std::memset(s_snapshot_active, 0, sizeof s_snapshot_active);
    s_rec_frame = -1;
    s_rec_count = 0;
    s_rec_overflow = 0;
    s_fp = kFpStart;
    std::memset(s_fp_ring, 0, sizeof s_fp_ring);
    s_fp_head = 0;
    s_fp_total = 0;
    s_fp_reset_on_load = 0;
    debug_image_reset_for_tests(display_ring);
}

const DebugAccessRecord* debug_history_access_for_tests(uint32_t i) {
    // The pointer leads into the shared buffer, whose records are reused after the next arming.
    return i < s_rec_count ? &s_rec_buf[i] : nullptr;
}

void debug_history_put_access_for_tests(uint8_t kind, uint32_t addr, uint32_t value, uint32_t pc,
                                        uint32_t ra) {
    // The armed frame is not checked, so a test can store records at any time. A full buffer drops
    // the record without counting an overflow.
    if (s_rec_count < DEBUG_REC_CAPACITY)
        s_rec_buf[s_rec_count++] = {kind, addr, value, pc, ra, psx_get_cycle_count()};
}

}  // extern "C"
