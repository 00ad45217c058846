/* Disc timing, media and load-acceleration commands. Records come from their
 * owners' readers (CD-ROM timing ring and bursts, the host CD-DMA log, the
 * host frame's load-transition ring); only the switches, the timing reset,
 * the lid cycle and the disc swap change state.
 *
 * Design notes:
 * - List replies are a header line, one line per record (every record after
 *   the first begins with a comma) and a closing line; the last format ends
 *   in a line break, so those replies end with an empty line.
 * - disc_select leaves the swap to the controller, which opens the new image
 *   before it closes the mounted one: an image that cannot be opened changes
 *   nothing, so a failed swap never leaves the machine without its disc.
 * - Switch keys outside 0 and 1 only report; they are never refused. */
#include "debug/debug_disc_timing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_request.h"
#include "host/audio_pump.h"
#include "host/frame_cadence.h"
#include "host/host_settings.h"
#include "host/present_diag.h"
#include "runtime/core/dma.h"
#include "runtime/devices/cdrom.h"
#include "runtime/exec/fntrace.h"

namespace {

// Upper limit on how many of the newest CD-DMA log entries one handle_cd_read_log call looks at,
// whatever tail asks for.
constexpr unsigned kCdLogRing = 65536;
constexpr size_t kRosterReply = 32768;

int clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

unsigned long long ull(uint64_t v) {
    return (unsigned long long)v;
}

const char* sep(bool first) {
    return first ? "" : ",";
}

// Keeps a record whose lba lies in the optional bounds (negative = none).
bool lba_in(int32_t lba, int lo, int hi) {
    // Both ends are inclusive: lo 100 with hi 200 keeps sectors 100 and 200, and lo 100 with hi -1
    // keeps 100 and everything above it.
    return (lo < 0 || lba >= lo) && (hi < 0 || lba <= hi);
}

}  // namespace

extern "C" {

void handle_cdrom_timing(int id, const char* line) {
    // The reset runs before the statistics are read, so the reply to reset 1 shows the counters as
    // they stand after it. A missing key or another value only reports.
    if (json_get_int(line, "reset", 0) == 1) cdrom_timing_reset();
    char stats[2048];
    // Terminated up front, so the send below still gets a valid string if the reader writes
    // nothing. The text goes inside the reply's own braces, so it has to be bare members.
    stats[0] = 0;
    cdrom_timing_stats_json(stats, sizeof stats);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, stats);
}

void handle_cdrom_timing_dump(int id, const char* line) {
    const int tail = clamp(json_get_int(line, "tail", 1024), 1, 4096);
    const int lo = json_get_int(line, "lba_lo", -1);
    const int hi = json_get_int(line, "lba_hi", -1);
    const uint64_t total = cdrom_timing_total();
    // The test before the subtraction keeps the unsigned value from wrapping: total 5000 with tail
    // 1024 starts at 3976, total 300 starts at 0.
    const uint64_t first = total > uint64_t(tail) ? total - uint64_t(tail) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    bool none = true;
    for (uint64_t n = first; n < total; ++n) {
        CdromTimingRecord r;
        // The bounds are applied inside the tail window, so a bounded query can return fewer than
        // tail records even when older ones would match.
        if (!cdrom_timing_record(n, &r) || !lba_in(r.lba, lo, hi)) continue;
        const unsigned f = r.flags;
        // Three reply keys differ from the record's field names: buffer is actual, irq_arm is int1
        // and intc is raised. The flags are unpacked from bit 0 up, so flags 0x13 gives data 1,
        // dma 1 and irq_armed 1, and the other three 0.
        debug_server_send_fmt(
            "%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,"
            "\"intc\":%llu,\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,\"intc_seen\":%"
            "u}",
            sep(none), ull(r.seq), r.lba, uint32_t(r.frame), ull(r.due), ull(r.actual), ull(r.int1),
            ull(r.raised), f & 1, (f >> 1) & 1, (f >> 2) & 1, (f >> 3) & 1, (f >> 4) & 1, (f >> 5) & 1);
        // Cleared only after a record has gone out, so skipped records before the first one cannot
        // leave a leading comma.
        none = false;
    }
    debug_server_send_fmt("]}\n");
}

void handle_cdrom_bursts(int id, const char* line) {
    const int count = clamp(json_get_int(line, "count", 32), 1, 128);
    // The array size must stay at least the upper clamp of count, since count is the capacity
    // handed to the reader.
    CdromBurst bursts[128];
    const int n = cdrom_get_bursts(bursts, count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                          uint32_t(cdrom_get_burst_total()), cdrom_get_instant_rate());
    for (int i = 0; i < n; ++i) {
        const CdromBurst& b = bursts[i];
        // The frame span counts both ends: a burst from frame 100 to frame 104 reports 5, and one
        // that starts and ends in frame 100 reports 1.
        debug_server_send_fmt(
            "%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,\"rate\":%u,"
            "\"divisor\":%u}",
            sep(i == 0), b.first_frame, b.last_frame, b.last_frame - b.first_frame + 1,
            ull(b.last_tick - b.first_tick), b.sectors, b.rate, b.divisor);
    }
    debug_server_send_fmt("]}\n");
}

void handle_cdrom_instant_rate(int id, const char* line) {
    const int n = json_get_int(line, "n", 0);
    // Zero, a negative number or a missing key leaves the rate alone. The reply reads the rate
    // back from the controller, so it shows the value in force and not the one asked for.
    if (n > 0) cdrom_set_instant_rate(n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}\n", id,
                          cdrom_get_instant_rate());
}

void handle_cd_overwrite(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u},"
        "\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}\n",
        id, g_cd_overwrite_count, unsigned(g_cd_overwrite_first_prev), unsigned(g_cd_overwrite_first_new),
        g_cd_overwrite_first_frame, unsigned(g_cd_overwrite_last_prev), unsigned(g_cd_overwrite_last_new),
        g_cd_overwrite_last_frame);
}

void handle_cd_read_log(int id, const char* line) {
    // A negative tail turns into a huge unsigned number and therefore selects the whole window: -1
    // becomes 4294967295, which never lowers considered.
    const unsigned tail = unsigned(json_get_int(line, "tail", 256));
    const int lo = json_get_int(line, "lba_lo", -1);
    const int hi = json_get_int(line, "lba_hi", -1);
    const int max_entries = json_get_int(line, "max_entries", 65536);
    const uint32_t total = cd_dma_log_get_total();
    uint32_t considered = total < kCdLogRing ? total : kCdLogRing;
    if (tail < considered) considered = tail;
    // count is the size of the window before filtering, so it can be larger than the number of
    // entries that follow.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total,
                          int(considered));
    int kept = 0;
    // considered never exceeds total, so the start cannot wrap below zero. The walk runs from old
    // to new, so max_entries keeps the oldest matches in the window; zero or less gives an empty
    // list.
    for (uint32_t index = total - considered; index != total && kept < max_entries; ++index) {
        int32_t lba = -1;
        uint32_t dest = 0, size = 0;
        cd_dma_log_get_entry(index, &lba, &dest, &size);
        // lba starts at -1 for each entry, so one the log does not fill in is dropped here, even
        // when no bounds are given.
        if (lba == -1 || !lba_in(lba, lo, hi)) continue;
        debug_server_send_fmt("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", sep(kept == 0), lba, dest,
                              size);
        ++kept;
    }
    debug_server_send_fmt("]}\n");
}

void handle_cd_reinsert(int id, const char*) {
    debug_force_cd_reinsert();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"has_disc\":%s}", id, cdrom_has_disc() ? "true" : "false");
}

void handle_disc_select(int id, const char* line) {
    const int count = cdrom_disc_roster_count();
    if (count <= 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"no multi-disc roster registered\"}", id);
        return;
    }
    const int n = json_get_int(line, "n", 0);
    bool ok = true;
    // n of 0, or no n, only queries the roster. The swap comes before the reply is built, so
    // selected, has_disc, sectors and tracks describe the state after it, and ok tells whether it
    // succeeded.
    if (n != 0) ok = cdrom_disc_select(n) == 1;
    char* buf = static_cast<char*>(std::malloc(kRosterReply));
    if (!buf) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"alloc failed\"}", id);
        return;
    }
    static char escaped[1024 * 6 + 1];
    char tail[160];
    // The closing text is formatted first because the loop below needs its length to reserve room
    // for it.
    const int tail_len = std::snprintf(tail, sizeof tail, "],\"has_disc\":%s,\"sectors\":%u,\"tracks\":%d}",
                                       cdrom_has_disc() ? "true" : "false",
                                       unsigned(cdrom_mounted_sector_count()), cdrom_mounted_track_count());
    size_t len = size_t(std::snprintf(buf, kRosterReply,
                                      "{\"id\":%d,\"ok\":%s,\"count\":%d,\"selected\":%d,\"discs\":[", id,
                                      ok ? "true" : "false", count, cdrom_disc_selected()));
    for (int i = 1; i <= count; ++i) {
        const char* p = cdrom_disc_roster_path(i);
        // A missing path is listed as an empty string, so the position in the list still gives the
        // disc number, counted from 1.
        json_escape_string(escaped, sizeof escaped, p ? p : "");
        const size_t need = std::strlen(escaped) + 3;  // comma and quotes
        // The sum covers the closing text and its terminator. When a path does not fit, the list
        // ends early while count still gives the full roster size.
        if (len + need + size_t(tail_len) + 1 > kRosterReply) break;
        len += size_t(std::snprintf(buf + len, kRosterReply - len, "%s\"%s\"", sep(i == 1), escaped));
    }
    std::memcpy(buf + len, tail, size_t(tail_len) + 1);
    debug_server_send_line(buf);
    std::free(buf);
}

void handle_warm_cd_route(int id, const char* line) {
    const int enable = json_get_int(line, "enable", -1);
    if (enable == 0 || enable == 1) cdrom_warm_route_set_enabled(enable);
    char stats[512];
    stats[0] = 0;
    cdrom_warm_route_stats_json(stats, sizeof stats);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", id, stats);
}

void handle_turbo_loads(int id, const char* line) {
    const int n = json_get_int(line, "n", -1);
    // The default of -1 falls outside both accepted values, so a request without n is a plain
    // query.
    if (n == 0 || n == 1) g_turbo_loads_enabled = n;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,"
        "\"turbo_frames\":%llu}\n",
        id, int(g_turbo_loads_enabled), cdrom_load_in_progress(), fntrace_is_game_started(),
        ull(g_turbo_loads_frames));
}

void handle_turbo_audio_sink(int id, const char* line) {
    const int n = json_get_int(line, "n", -1);
    if (n == 0 || n == 1) g_turbo_audio_sink_enabled = n;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}\n", id,
        int(g_turbo_audio_sink_enabled), g_turbo_audio_sink_active, ull(g_turbo_audio_sink_frames));
}

void handle_load_transitions(int id, const char* line) {
    const int count = clamp(json_get_int(line, "count", 128), 1, 512);
    const uint64_t total = load_transition_total();
    const uint64_t first = total > uint64_t(count) ? total - uint64_t(count) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, ull(total));
    bool none = true;
    for (uint64_t n = first; n < total; ++n) {
        LoadTransitionEntry e;
        // An entry the log cannot return is skipped, which shows up as a gap in seq because seq is
        // the loop's own number.
        if (!load_transition_get(n, &e)) continue;
        debug_server_send_fmt(
            "%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,\"load_run\":%"
            "u}",
            sep(none), ull(n), e.frame, e.time_ms, unsigned(e.data_read), unsigned(e.loading),
            unsigned(e.accelerated), unsigned(e.loading_run));
        none = false;
    }
    debug_server_send_fmt("]}\n");
}

}  // extern "C"
