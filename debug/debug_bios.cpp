/* BIOS, kernel-call and VRAM-transfer history commands.
 *
 * Design notes:
 * - Every reader here only copies: the rings and records belong to the
 *   execution layer, the GPU and the TTY, and the emulation thread that
 *   runs the handlers is their only writer.
 * - Long replies are built in one heap buffer of the command's fixed size
 *   and stop adding records at a set length, so the object always closes. */
#include "debug/debug_bios.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_hooks.h"
#include "debug/debug_request.h"
#include "debug/debug_text.h"
#include "runtime/core/memory.h"
#include "runtime/exec/bios_hle.h"
#include "runtime/exec/kernel_patch_ranges.h"
#include "runtime/exec/load_accel.h"
#include "runtime/exec/psx_bios_backend.h"
#include "runtime/gpu/gpu.h"
#include "state/guest_tty.h"

namespace {

constexpr size_t kHleBuf = 8u << 20;
// The stop length is tested before a record is appended, so the gap to the buffer's end has to
// hold one more record and the closing text: 0x800000 - 0x7FFE00 leaves 512 bytes. A record format
// that grows needs a lower stop.
constexpr size_t kHleStop = 0x7FFE00;
constexpr size_t kBioscallBuf = 2u << 20;
constexpr size_t kBioscallCountsStop = 0x1FFF00;
constexpr size_t kBioscallFilteredStop = 0x1FFE00;
constexpr size_t kBioscallAllStop = 2096641;
constexpr uint64_t kBioscallTailMax = 65536;
constexpr size_t kHistoryBuf = 64u << 10;
// The same rule with less room: 65536 - 65236 leaves 300 bytes for a c0 record, and kA0Stop leaves
// 500 for the longer a0 one with its ten stack words.
constexpr size_t kC0Stop = 65236;
constexpr size_t kA0Stop = 65036;
constexpr int kTtyMax = 65536;

// A reply in a fixed heap buffer; an append that does not fit is dropped
// whole. The sizes used leave room for the closing text after the stop length.

// "table" is a number text (base prefix allowed); text that is no number reads as 0.
bool read_table(const char* line, uint32_t* out) {
    // Any text found gives true, so a "table" that is no number still turns the filter on, for
    // table 0. Without the field *out stays as it was. Base 0 also means that "010" is read as
    // octal 8.
    char text[32];
    if (!json_get_str(line, "table", text, sizeof text)) return false;
    *out = uint32_t(std::strtoul(text, nullptr, 0));
    return true;
}

}  // namespace

extern "C" {

void handle_bios_info(int id, const char*) {
    const PsxBiosImage& img = psx_bios_image;
    const uint32_t loaded = memory_get_bios_checksum();
    char text[1024];
    // snprintf cuts at 1023 characters and still terminates the text. "match" compares the sum
    // recorded in psx_bios_image with the one memory_get_bios_checksum returns.
    std::snprintf(
        text, sizeof text,
        "{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,"
        "\"bundled\":%d,\"kbless_ram_lo\":\"0x%08X\",\"kbless_ram_hi\":\"0x%08X\","
        "\"kbless_rom_off\":\"0x%08X\",\"shell_entry_phys\":\"0x%08X\",\"deliver_event_ret\":\"0x%X\","
        "\"image_wordsum\":\"%08X\",\"loaded_wordsum\":\"%08X\",\"match\":%d}\n",
        id, img.image_id ? img.image_id : "", img.sha256 ? img.sha256 : "", img.crc32, img.size,
        img.builtin ? 1 : 0, img.kernel_bless_ram_start, img.kernel_bless_ram_end,
        img.kernel_bless_rom_offset, img.shell_entry, img.deliver_event_anchor, img.word_sum, loaded,
        img.word_sum == loaded ? 1 : 0);
    debug_server_send_line(text);
}

void handle_kernel_bless(int id, const char*) {
    // The reply names the counters by position, s[0] as entries up to s[7] as patch_skips, so the
    // order must follow what psx_kernel_bless_stats fills in.
    uint64_t s[8] = {};
    psx_kernel_bless_stats(s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,"
        "\"verifies\":%llu,\"invalidations\":%llu,\"patch_ranges\":%llu,\"patch_skips\":%llu}",
        id, (unsigned long long)s[0], (unsigned long long)s[1], (unsigned long long)s[2],
        (unsigned long long)s[3], (unsigned long long)s[4], (unsigned long long)s[5],
        (unsigned long long)s[6], (unsigned long long)s[7]);
}

// Without a positive tail only the summary is sent. With one, records are listed: the newest when
// since is absent, or those from sequence number since onwards, in which case the size of tail no
// longer matters.
void handle_hle_dump(int id, const char* line) {
    const int tail = json_get_int(line, "tail", 0);
    const uint64_t total = psx_hle_ring_seq();
    if (tail < 1) {
        debug_server_send_fmt(
            "{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,"
            "\"boot_turbo_active\":%d,\"total\":%llu}\n",
            id, psx_bios_hle_backend_name(), psx_bios_hle_boot_skip_enabled(),
            psx_bios_hle_boot_turbo_active(), (unsigned long long)total);
        return;
    }
    const int since = json_get_int(line, "since", -1);
    const int fn = json_get_int(line, "fn", -1);
    const int route = json_get_int(line, "route", -1);
    uint64_t start;
    if (since < 0) {
        // Limited by what was recorded, what the ring still holds and what was asked for. With
        // 1000 calls recorded and a ring of at least 50 slots, tail 50 starts at 950.
        uint64_t n = total < PSX_HLE_RING ? total : PSX_HLE_RING;
        if (uint64_t(tail) < n) n = uint64_t(tail);
        start = total - n;
    } else {
        start = uint64_t(since);
        // Records older than one ring length have been overwritten, so start moves up to the
        // oldest one left. A since at or beyond total lists nothing.
        if (start + PSX_HLE_RING < total) start = total - PSX_HLE_RING;
    }
    DebugText t(kHleBuf);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)start);
    int truncated = 0;
    // This flag, not the index, decides on the comma, because records skipped at the start would
    // otherwise leave a leading one.
    bool first = true;
    for (uint64_t n = start; n < total; n++) {
        const PsxHleCallRecord* r = psx_hle_ring_entry(n);
        if (!r) continue;
        if (fn >= 0 && uint32_t(fn) != r->function) continue;
        if (route >= 0 && route != int(r->kind)) continue;
        // Tested after the filters, so truncated becomes 1 only if a matching record was really
        // left out.
        if (t.size() > kHleStop) {
            truncated = 1;
            break;
        }
        t.add(
            "%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\","
            "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
            "\"v0\":\"0x%08X\",\"repeat\":%u,\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
            first ? "" : ",", (unsigned long long)r->seq, (unsigned long long)r->cycle_first,
            (unsigned long long)r->cycle_last, r->vector, r->function, r->a[0], r->a[1], r->a[2], r->a[3],
            r->ra, r->result, r->repeat, r->tcb, unsigned(r->in_exc), unsigned(r->kind));
        first = false;
    }
    t.add("],\"truncated\":%d}\n", truncated);
    debug_server_send_line(t.c_str());
}

// Without tail the reply holds one count per call target; with it, the latest calls in order.
// index and table filter both forms.
void handle_bioscall_dump(int id, const char* line) {
    const int tail = json_get_int(line, "tail", 0);
    const int index = json_get_int(line, "index", -1);
    uint32_t table = 0;
    const bool by_table = read_table(line, &table);
    const uint64_t total = psx_bioscall_seq_get();
    DebugText t(kBioscallBuf);
    if (!t.ok()) return debug_reply_error(id, "oom");
    bool first = true;
    if (tail < 1) {
        t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"counts\":[", id,
              (unsigned long long)total, debug_bioscall_unique_count());
        const BiosCallTarget* u = debug_bioscall_unique_table();
        // Slots with a count of 0 are passed over, so the used ones need not lie together; a null
        // table gives an empty list.
        for (uint32_t i = 0; u && i < DEBUG_BIOSCALL_UNIQUE_SLOTS; i++) {
            if (!u[i].count) continue;
            if (index >= 0 && u[i].index != uint32_t(index)) continue;
            if (by_table && u[i].table != table) continue;
            if (t.size() > kBioscallCountsStop) break;
            t.add("%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", first ? "" : ",", u[i].table,
                  u[i].index, (unsigned long long)u[i].count);
            first = false;
        }
        t.add("]}\n");
        debug_server_send_line(t.c_str());
        return;
    }
    // The window is cut to 65536 and then to the calls made: tail 100000 with 300 calls gives 300.
    // Filters apply inside it, so fewer entries may follow, while the reply's "tail" stays the
    // window size.
    uint64_t n = uint64_t(tail) < kBioscallTailMax ? uint64_t(tail) : kBioscallTailMax;
    if (total < n) n = total;
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%d,\"entries\":[", id, (unsigned long long)total,
          int(n));
    const bool filtered = index >= 0 || by_table;
    for (uint64_t s = total - n; s < total; s++) {
        BiosCallRecord r;
        if (!psx_bioscall_get(&r, uint16_t(s % DEBUG_BIOSCALL_RING_SLOTS))) continue;
        if (index >= 0 && r.index != uint32_t(index)) continue;
        if (by_table && r.table != table) continue;
        // Both tests end at the same length: 0x1FFE00 is 2096640, and above that is the same as
        // from 2096641 on.
        if (filtered ? t.size() > kBioscallFilteredStop : t.size() >= kBioscallAllStop) break;
        t.add(
            "%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
            "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"current_func\":\"0x%"
            "08X\","
            "\"in_exc\":%u,\"frame\":%u}",
            first ? "" : ",", (unsigned long long)r.seq, r.table, r.index, r.func, r.a0, r.a1, r.a2, r.a3,
            r.ra, r.current_func, unsigned(r.in_exc), r.frame);
        first = false;
    }
    t.add("]}\n");
    debug_server_send_line(t.c_str());
}

void handle_guest_tty_dump(int id, const char* line) {
    int want = json_get_int(line, "tail", 4096);
    if (want < 0) want = 0;
    if (want > kTtyMax) want = kTtyMax;
    // The extra byte keeps the request above zero: malloc(0) may return null, which would be
    // reported as out of memory.
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size_t(want) + 1));
    if (!bytes) return debug_reply_error(id, "oom");
    uint64_t total = 0;
    const uint64_t got = psx_guest_tty_snapshot(bytes, uint64_t(want), &total);
    // Two characters for each byte and 160 for the text around them; at the limit of 65536 bytes
    // that is 131232.
    DebugText t(size_t(want) * 2 + 160);
    if (!t.ok()) {
        std::free(bytes);
        return debug_reply_error(id, "oom");
    }
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"hex\":\"", id, (unsigned long long)total,
          (unsigned long long)got);
    // Only the first got bytes were filled, which may be fewer than want. The raw buffer is freed
    // by hand, right after this and on the failure path above.
    t.bytes(bytes, size_t(got));
    std::free(bytes);
    t.add("\"}\n");
    debug_server_send_line(t.c_str());
}

// Each switch changes only on exactly 0 or 1; an absent field reads as -1 and leaves it alone, so
// the bare command is a pure query. The statistics are fetched after the changes.
void handle_vsync_query_hle(int id, const char* line) {
    const int enable = json_get_int(line, "enable", -1);
    const int horizon = json_get_int(line, "horizon", -1);
    const int extra = json_get_int(line, "extra", -1);
    if (enable == 0 || enable == 1) psx_vsync_query_hle_set_enabled(enable);
    if (horizon == 0 || horizon == 1) psx_vsync_query_hle_set_horizon_enabled(horizon);
    if (extra == 0 || extra == 1) psx_vsync_query_hle_set_extra_horizon_enabled(extra);
    char stats[512];
    // The helper supplies members without outer braces, as the reply places them inside its own
    // object.
    psx_vsync_query_hle_stats_json(stats, sizeof stats);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, stats);
}

void handle_a0_history(int id, const char*) {
    DebugText t(kHistoryBuf);
    if (!t.ok()) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"OOM\"}", id);
        return;
    }
    const int32_t count = gpu_get_a0_count();
    t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, int(count));
    // The loop ends early when the text reaches kA0Stop, while "count" still gives the full
    // number; a shorter list tells the client of the cut.
    for (int32_t i = 0; i < count && t.size() < kA0Stop; i++) {
        uint16_t x = 0, y = 0, w = 0, h = 0;
        uint32_t fw0 = 0, fw1 = 0, words = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0,
                 frame = 0;
        uint32_t stk[10] = {};
        // One entry comes from three getters, which must be given the same i. No upload is
        // recorded between them, as the handler runs on the thread that writes the history.
        gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words);
        gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stk);
        gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
        t.add(
            "%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":"
            "%d,"
            "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
            "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[",
            i ? "," : "", int(i), int(x), int(y), int(w), int(h), fw0, fw1, int(words), func, sp, ra, s1, s2,
            a0, a1, frame);
        for (int k = 0; k < 10; k++) t.add("%s\"0x%08X\"", k ? "," : "", stk[k]);
        t.add("]}");
    }
    t.add("]}");
    debug_server_send_line(t.c_str());
}

void handle_c0_history(int id, const char*) {
    DebugText t(kHistoryBuf);
    if (!t.ok()) return debug_reply_error(id, "oom");
    const int32_t count = gpu_get_c0_count();
    t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"total\":%llu,\"reads\":[", id, int(count),
          (unsigned long long)gpu_get_c0_total());
    // No entry is skipped in this loop, so the index can decide on the comma; a `continue` added
    // here would call for a flag as in handle_hle_dump.
    for (int32_t i = 0; i < count && t.size() < kC0Stop; i++) {
        uint16_t x = 0, y = 0, w = 0, h = 0;
        uint32_t func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0, words = 0;
        gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &words);
        t.add(
            "%s{\"i\":%d,\"frame\":%u,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%"
            "08X\","
            "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
            i ? "," : "", int(i), gpu_get_c0_frame(i), int(x), int(y), int(w), int(h), func, sp, s1, fw0, fw1,
            int(words));
    }
    t.add("]}");
    debug_server_send_line(t.c_str());
}

}  // extern "C"
