/* Host, mod and pack status commands (see debug_host_status.h).
 *
 * Design notes:
 * - Status texts of unknown length (resident packs and events, game
 *   options) are asked for in buffers that grow by four until they fit; a
 *   text that never fits answers an error, never a cut object with ok true.
 * - The histogram bins of host_profile are static and reused by the next
 *   call, so a query allocates only its reply line. */
#include "debug/debug_host_status.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/game_options.h"
#include "debug/debug_hooks.h"
#include "debug/debug_request.h"
#include "debug/debug_text.h"
#include "host/launch_timing.h"
#include "include/psx_mod_api.h"
#include "state/latency_ring.h"
#include "state/starvation_ring.h"

namespace {

using ull = unsigned long long;

// One reply line in a fixed heap buffer; an append that does not fit whole
// is dropped and ends further appends.

// Asks `fill` for its text in buffers of `first` bytes, four times larger at
// each try, and sends head + text (from `skip`) + tail once it fitted.
// Answers 0 when sent, 1 when no try fitted, 2 when the reply line failed.
template <class Fill>
int send_grown(size_t first, int tries, Fill fill, const char* head, size_t skip, const char* tail) {
    size_t size = first;
    for (int t = 0; t < tries; ++t, size *= 4) {
        char* text = static_cast<char*>(std::malloc(size));
        if (!text) return 1;
        text[0] = 0;
        if (!fill(text, size)) {
            std::free(text);
            continue;
        }
        const size_t len = std::strlen(text);
        const size_t head_len = std::strlen(head), tail_len = std::strlen(tail);
        char* reply = static_cast<char*>(std::malloc(size + 64));
        if (!reply || head_len + tail_len + 1 > 64) {
            std::free(reply);
            std::free(text);
            return 2;
        }
        const size_t body = len > skip ? len - skip : 0;
        std::memcpy(reply, head, head_len);
        std::memcpy(reply + head_len, text + (len > skip ? skip : len), body);
        std::memcpy(reply + head_len + body, tail, tail_len + 1);
        debug_server_send_line(reply);
        std::free(reply);
        std::free(text);
        return 0;
    }
    return 1;
}

// Host samples as the sampler hands them out.
struct HostSample {
    uint64_t addr; /* relative to the program image */
    uint32_t frame;
    uint32_t pass;
};
static_assert(sizeof(HostSample) == 16, "sampler record is 16 bytes");

constexpr uint64_t kSamplerWindow = 65536;
constexpr int kBins = 4096;
uint64_t s_bin_addr[kBins];
uint32_t s_bin_count[kBins];

}  // namespace

extern "C" {

void handle_host_launch_timings(int id, const char* line) {
    constexpr uint32_t kCapacity = KarvoV4::HostLaunchTimingRing::kCapacity;
    const int count = std::clamp(json_get_int(line, "count", 256), 1, int(kCapacity));
    static KarvoV4::HostLaunchTimingRecord records[kCapacity];
    uint64_t total = 0, overwritten = 0;
    const uint32_t copied = host_launch_timing_snapshot(records, uint32_t(count), &total, &overwritten);
    DebugText out(size_t(copied) * 1536 + 512);
    if (!out.ok()) return debug_reply_error(id, "alloc failed");
    out.add(
        "{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":%u,"
        "\"total\":%llu,\"overwritten\":%llu,\"entries\":[",
        id, unsigned(kCapacity), ull(total), ull(overwritten));
    for (uint32_t i = 0; i < copied; ++i) {
        const KarvoV4::HostLaunchTimingRecord& r = records[i];
        // Labels are fixed arrays that a writer may fill to the last byte.
        char label[65], package[385], feature[385];
        std::memcpy(label, r.package, sizeof r.package);
        label[64] = 0;
        json_escape_string(package, sizeof package, label);
        std::memcpy(label, r.feature, sizeof r.feature);
        label[64] = 0;
        json_escape_string(feature, sizeof feature, label);
        out.add(
            "%s{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,\"stage\":\"%s\",\"start_us\":%llu,"
            "\"duration_us\":%llu,\"ok\":%u,\"package\":\"%s\",\"feature\":\"%s\",\"labels_truncated\":%u}",
            i ? "," : "", ull(r.seq), ull(r.scope_id), ull(r.parent_id),
            host_launch_timing_stage_name(uint32_t(r.stage)), ull(r.start_us), ull(r.duration_us), r.ok,
            package, feature, r.labels_truncated);
    }
    out.add("]}");
    debug_server_send_line(out.c_str());
}

void handle_mod_counters(int id, const char*) {
    const char* names[PSX_MOD_COUNTER_CAPACITY] = {};
    uint64_t values[PSX_MOD_COUNTER_CAPACITY] = {}, frames[PSX_MOD_COUNTER_CAPACITY] = {};
    uint64_t overflow = 0;
    const uint32_t exist =
        psx_mod_counters_snapshot(names, values, frames, PSX_MOD_COUNTER_CAPACITY, &overflow);
    const uint32_t n = std::min<uint32_t>(exist, PSX_MOD_COUNTER_CAPACITY);
    // Counters fill the budget; the spare bytes past it keep room for the closing text.
    const size_t budget = size_t(n) * 160 + 256;
    DebugText out(budget + 64);
    if (!out.ok()) return debug_reply_error(id, "alloc failed");
    out.add_keep(64, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"counters\":[", id, ull(s_frame_count));
    int shown = 0;
    for (uint32_t i = 0; i < n && out.size() < budget; ++i) {
        // Names come from plugins: characters that would need escaping are dropped.
        char name[95];
        size_t k = 0;
        for (const char* c = names[i] ? names[i] : ""; *c && k < sizeof name - 1; ++c)
            if (*c != '"' && *c != '\\' && static_cast<unsigned char>(*c) >= 32) name[k++] = *c;
        name[k] = 0;
        if (!out.add_keep(64, "%s{\"name\":\"%s\",\"count\":%llu,\"last_frame\":%llu}", shown ? "," : "",
                          name, ull(values[i]), ull(frames[i])))
            break;
        ++shown;
    }
    out.add("],\"overflow\":%llu}", ull(overflow));
    debug_server_send_line(out.c_str());
}

void handle_resident_status(int id, const char*) {
    char head[64];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"packs\":", id);
    const int r = send_grown(
        4096, 6, [](char* buf, size_t size) { return psx_resident_status_json(buf, uint32_t(size)) != 0; },
        head, 0, "}");
    if (r == 1) debug_reply_error(id, "resident status too large");
    if (r == 2) debug_reply_error(id, "alloc failed");
}

void handle_resident_events(int id, const char* line) {
    const int lo = std::max(0, json_get_int(line, "frame_lo", 0));
    const int hi = json_get_int(line, "frame_hi", -1);
    const int count = json_get_int(line, "count", 4096);
    if (count <= 0) return debug_reply_error(id, "count must be positive");
    // A negative upper bound sets none.
    const uint64_t highest = hi < 0 ? UINT64_MAX : uint64_t(hi);
    char head[64];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,", id);
    // The object's own opening brace is replaced by the reply's.
    const int r = send_grown(
        65536, 5,
        [&](char* buf, size_t size) {
            return psx_resident_events_json(buf, uint32_t(size), uint64_t(lo), highest, uint32_t(count)) !=
                       0 &&
                   buf[0] == '{';
        },
        head, 1, "");
    if (r == 1) debug_reply_error(id, "resident events too large");
    if (r == 2) debug_reply_error(id, "alloc failed");
}

void handle_game_options(int id, const char*) {
    char head[64];
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"go\":", id);
    // The writer stops at size - 1; a text that reaches it may have been cut.
    const int r = send_grown(
        3072, 6,
        [](char* buf, size_t size) {
            const int n = game_options_debug_json(buf, int(size));
            return n > 0 && size_t(n) < size - 1;
        },
        head, 0, "}");
    if (r == 1) debug_reply_error(id, "game options too large");
    if (r == 2) debug_reply_error(id, "alloc failed");
}

void handle_latency(int id, const char* line) {
    const int window = json_get_int(line, "window", 240);
    const int raw = json_get_int(line, "raw", 0);
    const int count = json_get_int(line, "count", 120);
    static char sum[2048];
    static char rawbuf[16384];
    const size_t n = latency_ring_summary_json(sum, sizeof sum, window);
    sum[std::min(n, sizeof sum - 1)] = 0;
    if (!raw) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, sum);
        return;
    }
    const size_t m = latency_ring_dump_json(rawbuf, sizeof rawbuf, count);
    rawbuf[std::min(m, sizeof rawbuf - 1)] = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, sum, rawbuf);
}

void handle_host_profile(int id, const char* line) {
    const int since = json_get_int(line, "since", -1);
    const int frames = json_get_int(line, "frames", -1);
    const int pass = json_get_int(line, "pass", -1);
    const int top = std::clamp(json_get_int(line, "top", 60), 1, 400);
    DebugText out(size_t(top) * 48 + 256);
    if (!out.ok()) return debug_reply_error(id, "oom");
    const uint64_t seq = host_sampler_seq();
    const uint64_t floor = seq > kSamplerWindow ? seq - kSamplerWindow : 0;
    const uint64_t from = since >= 0 && uint64_t(since) >= floor ? uint64_t(since) : floor;
    const uint32_t frame_floor = uint32_t(s_frame_count - uint64_t(int64_t(frames)));
    int bins = 0;
    uint64_t samples = 0, unbinned = 0;
    for (uint64_t s = from; s < seq; ++s) {
        HostSample h{};
        if (!host_sampler_get(s, &h)) continue;
        if (frames > 0 && int32_t(h.frame - frame_floor) < 0) continue;
        if (pass >= 0 && h.pass != uint32_t(pass)) continue;
        ++samples;
        int b = 0;
        while (b < bins && s_bin_addr[b] != h.addr) ++b;
        if (b < bins) {
            ++s_bin_count[b];
        } else if (bins < kBins) {
            s_bin_addr[bins] = h.addr;
            s_bin_count[bins++] = 1;
        } else {
            ++unbinned;
        }
    }
    out.add(
        "{\"id\":%d,\"ok\":true,\"supported\":%d,\"seq\":%llu,\"image_base\":\"0x%llX\",\"samples\":%llu,"
        "\"unbinned\":%llu,\"top\":[",
        id, host_sampler_supported(), ull(seq), ull(host_sampler_image_base()), ull(samples), ull(unbinned));
    for (int t = 0; t < top; ++t) {
        int best = -1;
        for (int b = 0; b < bins; ++b)
            if (s_bin_count[b] && (best < 0 || s_bin_count[b] > s_bin_count[best])) best = b;
        if (best < 0) break;
        out.add("%s[\"0x%llX\",%u]", t ? "," : "", ull(s_bin_addr[best]), s_bin_count[best]);
        s_bin_count[best] = 0;
    }
    out.add("]}");
    debug_server_send_line(out.c_str());
}

}  // extern "C"
