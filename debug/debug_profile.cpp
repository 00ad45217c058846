// Profiling commands. The phase buckets and hot tables are written by the
// sampler thread without locks, so a reply may mix two passes' values.
#include "debug/debug_profile.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "debug/debug_image.h"
#include "debug/debug_request.h"
#include "debug/debug_text.h"
#include "debug/debug_sampler.h"
#include "state/starvation_ring.h"

namespace {

// Turns the sampler's phase buckets and hot tables, the guest-cycle profile and the starvation
// ring into JSON replies. The two rings are read through the source tables s_gcp and s_starv,
// which a setter can replace, so the handlers must go through those pointers. Requested counts are
// clamped to fixed limits before they size an array or a loop. Lists are built in a bounded text
// that stops at the first entry that does not fit, and the reply is closed after that.
int clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

void reply_err(int id, const char* text) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text);
}


// An empty whole gives 0.0, because a division by zero would print as nan, which JSON does not
// allow.
double share(uint64_t part, uint64_t whole) {
    return whole ? double(part) / double(whole) : 0.0;
}

uint64_t real_starv_total() {
    return starvation_ring_total();
}
int real_starv_get(uint64_t seq, void* out) {
    return starvation_ring_get(seq, out);
}

// The entries are positional and must follow the member order of DebugGcpSource.
const DebugGcpSource kRealGcp = {guest_cycle_profile_period, guest_cycle_profile_total,
                                 guest_cycle_profile_capacity, guest_cycle_profile_get,
                                 guest_cycle_profile_write_csv};
const DebugStarvSource kRealStarv = {real_starv_total, real_starv_get};
// Never null: the setters turn a null source back into the real one, so the handlers call through
// without a test.
const DebugGcpSource* s_gcp = &kRealGcp;
const DebugStarvSource* s_starv = &kRealStarv;

// Scratch for handle_starv_ring, filled newest first. It is shared between calls, so that handler
// can't be re-entered. The count clamp uses the same constant, which keeps writes inside the
// array.
uint64_t s_match_seq[DEBUG_STARV_MATCH_MAX];

// Field a gcp_ring key aggregates by: its first character.
uint32_t gcp_field(const GcpSample& r, char k) {
    switch (k) {
        case 'b':
            return r.block;
        case 'r':
            return r.ra;
        case 'n':
            return r.native;
        case 'd':
            return r.disp;
        default:
            return r.fn_entry;
    }
}

// The used field is 0 for a free slot, 1 for one holding a key and 2 for one already written to
// the reply.
struct AggSlot {
    uint32_t key;
    uint32_t used;
    uint64_t weight;
};

}  // namespace

extern "C" {

void debug_profile_set_gcp_source(const DebugGcpSource* source) {
    s_gcp = source ? source : &kRealGcp;
}

void debug_profile_set_starv_source(const DebugStarvSource* source) {
    s_starv = source ? source : &kRealStarv;
}

void handle_phase_profile(int id, const char* line) {
    const int window = clamp(json_get_int(line, "window", 10), 1, 62);
    const uint64_t now = debug_sampler_now_ms() / 1000;
    uint32_t all = 0, interp = 0, native = 0, stat = 0, gpu = 0, exc = 0;
    // The current second is still filling, so it is left out.
    for (int k = 1; k <= window && uint64_t(k) <= now; ++k) {
        const uint64_t s = now - uint64_t(k);
        DebugPhaseBucket b;
        debug_sampler_bucket(int(s % DEBUG_PHASE_BUCKETS), &b);
        // Seconds share buckets by modulo, so a bucket may still hold a different second; its
        // stamp tells, and such a bucket adds nothing.
        if (b.sec != s) continue;
        all += b.total;
        interp += b.interp;
        native += b.native;
        stat += b.precompiled;
        gpu += b.gpu;
        exc += b.exc;
    }
    // A bucket read mid-pass can count a phase sample before its total.
    const uint64_t phased = uint64_t(interp) + native + stat + gpu;
    // With 100 samples of which 85 have a phase, other is 15; with 101 phased it is 0 instead of
    // wrapping to a huge count.
    const uint32_t other = phased < all ? uint32_t(all - phased) : 0u;
    DebugPhaseTotals t;
    debug_sampler_totals(&t);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,\"interp_share\":%.4f,"
        "\"native_samples\":%u,\"native_share\":%.4f,\"static_samples\":%u,\"static_share\":%.4f,"
        "\"gpu_samples\":%u,\"gpu_share\":%.4f,\"other_samples\":%u,\"other_share\":%.4f,"
        "\"exc_samples\":%u,\"exc_share\":%.4f,\"samples_total\":%llu,\"interp_total\":%llu}",
        id, window, all, interp, share(interp, all), native, share(native, all), stat, share(stat, all), gpu,
        share(gpu, all), other, share(other, all), exc, share(exc, all), (unsigned long long)t.samples_all,
        (unsigned long long)t.interp_all);
}

void handle_phase_hot(int id, const char* line) {
    const int top = clamp(json_get_int(line, "top", 20), 1, 64);
    char set[16] = "native";
    json_get_str(line, "set", set, sizeof set);
    // Any set name starting with s selects the static table and any other the native one; the
    // reply reports the table used, not the text sent.
    const bool is_static = set[0] == 's';
    const int table = is_static ? DEBUG_PHASE_HOT_STATIC : DEBUG_PHASE_HOT_NATIVE;
    DebugPhaseTotals t;
    debug_sampler_totals(&t);
    const uint64_t phase_total = is_static ? t.static_total : t.native_total;
    const uint64_t drops = is_static ? t.static_drops : t.native_drops;

    struct Hot {
        uint32_t addr;
        uint64_t samples;
    };
    Hot list[64];
    int n = 0;
    for (int i = 0; i < DEBUG_PHASE_HOT_SLOTS; ++i) {
        uint64_t c = 0;
        const uint32_t a = debug_sampler_hot_entry(table, i, &c);
        if (!a) continue;
        // Keeps the list sorted by falling count while scanning. With top 3 and counts 9, 5, 2, a
        // 6 overwrites the 2, moves the 5 down and leaves 9, 6, 5. On equal counts the earlier
        // table slot stays ahead.
        if (n == top && c <= list[n - 1].samples) continue;
        int at = n < top ? n : top - 1;  // a full list loses its last entry
        while (at > 0 && list[at - 1].samples < c) {
            list[at] = list[at - 1];
            --at;
        }
        list[at] = {a, c};
        if (n < top) ++n;
    }
    DebugText out(4000 + 9);  // budget, then room for the closing
    out.add_keep(8, 
        "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,\"top\":[",
        id, is_static ? "static" : "native", (unsigned long long)phase_total, (unsigned long long)drops);
    for (int i = 0; i < n; ++i)
        if (!out.add_keep(8, "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}", i ? "," : "", list[i].addr,
                     (unsigned long long)list[i].samples, share(list[i].samples, phase_total)))
            break;
    out.lit("]}");
    debug_server_send_line(out.c_str());
}

void handle_gcp_ring(int id, const char* line) {
    const int lo = json_get_int(line, "frame_lo", 0);
    const int hi = json_get_int(line, "frame_hi", -1);
    const uint32_t frame_lo = lo < 0 ? 0u : uint32_t(lo);
    // A negative or absent frame_hi means no upper limit; both bounds are inclusive.
    const uint32_t frame_hi = hi < 0 ? 0xFFFFFFFFu : uint32_t(hi);
    const int top = clamp(json_get_int(line, "top", 32), 1, 256);
    char path[512] = "";
    json_get_str(line, "path", path, sizeof path);
    char key[16] = "";
    json_get_str(line, "key", key, sizeof key);

    const uint64_t total = s_gcp->total();
    const uint64_t cap = s_gcp->capacity();
    // Sequence numbers keep growing while the ring holds the last cap of them: total 1000 with
    // capacity 600 leaves 400 to 999.
    const uint64_t oldest = total > cap ? total - cap : 0;
    GcpSample first{}, last{};
    // If either end can't be read, both are zeroed, so the header never pairs a real end with an
    // empty one.
    if (total && (!s_gcp->get(oldest, &first) || !s_gcp->get(total - 1, &last))) first = last = GcpSample{};
    char head[384];
    // Left without its closing brace: the CSV, summary and aggregate replies each append their own
    // fields and close it.
    std::snprintf(head, sizeof head,
                  "{\"id\":%d,\"ok\":true,\"period\":%u,\"total\":%llu,\"capacity\":%u,\"oldest_frame\":%u,"
                  "\"newest_frame\":%u,\"oldest_cycle\":%llu,\"newest_cycle\":%llu",
                  id, s_gcp->period(), (unsigned long long)total, unsigned(cap), first.frame, last.frame,
                  (unsigned long long)first.cycle, (unsigned long long)last.cycle);

    // A path takes precedence over a key, so a request with both writes the CSV and does no
    // aggregation.
    if (path[0]) {
        if (!debug_image_plain_name(path)) return reply_err(id, "path must be a plain file name");
        std::error_code ec;
        const std::filesystem::path dir = debug_image_output_dir();
        // The error code is not examined; the result of write_csv decides the reply.
        std::filesystem::create_directories(dir, ec);
        const std::string full = (dir / path).string();
        uint64_t rows = 0, weight = 0;
        if (!s_gcp->write_csv(full.c_str(), frame_lo, frame_hi, &rows, &weight))
            return reply_err(id, "cannot open path");
        debug_server_send_fmt("%s,\"rows\":%llu,\"weight\":%llu}", head, (unsigned long long)rows,
                              (unsigned long long)weight);
        return;
    }
    if (!key[0]) {
        debug_server_send_fmt("%s}", head);
        return;
    }

    // Zeroed memory matters here, since used 0 marks a free slot. No return lies between this
    // check and the free below.
    AggSlot* slots = static_cast<AggSlot*>(std::calloc(DEBUG_GCP_AGG_SLOTS, sizeof(AggSlot)));
    if (!slots) return reply_err(id, "oom");
    uint64_t rows = 0, weight = 0, drops = 0;
    for (uint64_t seq = oldest; seq < total; ++seq) {
        GcpSample r;
        if (!s_gcp->get(seq, &r) || r.frame < frame_lo || r.frame > frame_hi) continue;
        ++rows;
        weight += r.weight;
        const uint32_t v = gcp_field(r, key[0]);
        // Dividing by 4 drops the low two bits, which are equal for word-aligned addresses, before
        // the multiplier spreads the rest.
        uint32_t at = uint32_t((v / 4) * 0x9E3779B1u) % DEBUG_GCP_AGG_SLOTS;
        bool placed = false;
        for (unsigned p = 0; p < DEBUG_GCP_AGG_PROBES; ++p, at = (at + 1) % DEBUG_GCP_AGG_SLOTS) {
            AggSlot& s = slots[at];
            // A free slot is claimed with weight 0 and then matches the key test right below, so
            // new and known keys add their weight in one place.
            if (!s.used) s = {v, 1, 0};
            if (s.key == v) {
                s.weight += r.weight;
                placed = true;
                break;
            }
        }
        // Weight that finds no slot within the probe limit is dropped from the list but stays in
        // the total, so shares are still fractions of all matching weight.
        if (!placed) drops += r.weight;
    }
    char k[128];
    json_escape_string(k, sizeof k, key);
    // The longest row is 67 characters, so 96 for each leaves room to spare; top 32 gives 3072
    // plus the fixed part.
    DebugText out(size_t(top) * 96 + 1024 + 9);
    out.put(head, std::strlen(head));
    out.add_keep(8, ",\"key\":\"%s\",\"rows\":%llu,\"weight\":%llu,\"drops\":%llu,\"top\":[", k,
            (unsigned long long)rows, (unsigned long long)weight, (unsigned long long)drops);
    // Each round scans the whole table for the heaviest unwritten slot, so the cost grows with top
    // times the table size. On equal weights the lower slot index wins.
    for (int n = 0; n < top; ++n) {
        int best = -1;
        for (unsigned i = 0; i < DEBUG_GCP_AGG_SLOTS; ++i)
            if (slots[i].used == 1 && (best < 0 || slots[i].weight > slots[best].weight)) best = int(i);
        if (best < 0) break;
        slots[best].used = 2;  // written: out of further choice
        if (!out.add_keep(8, "%s{\"addr\":\"0x%08X\",\"weight\":%llu,\"share\":%.4f}", n ? "," : "", slots[best].key,
                     (unsigned long long)slots[best].weight, share(slots[best].weight, weight)))
            break;
    }
    std::free(slots);
    out.lit("]}");
    debug_server_send_line(out.c_str());
}

void handle_starv_ring(int id, const char* line) {
    const int count = clamp(json_get_int(line, "count", 128), 1, int(DEBUG_STARV_MATCH_MAX));
    const int kind = json_get_int(line, "kind", -1);
    const uint64_t total = s_starv->total();
    unsigned got = 0;
    for (uint64_t seq = total; seq > 0 && got < unsigned(count);) {
        --seq;
        DebugStarvRecord r{};
        // The walk goes from newest to oldest and ends at the first record that can't be read.
        if (!s_starv->get(seq, &r)) break;
        // A negative kind matches all records; otherwise only the low 8 bits count, so 257 selects
        // kind 1.
        if (kind < 0 || r.kind == uint8_t(kind & 0xFF)) s_match_seq[got++] = seq;
    }
    const size_t budget = size_t(got + 3) * 160;
    DebugText body((budget > 192 ? budget - 192 : 0) + 1);
    int returned = 0;
    // Matches were stored newest first, so walking backwards prints them oldest first.
    for (unsigned i = got; i > 0; --i) {
        DebugStarvRecord r{};
        // Records are read a second time, and one that can no longer be read is skipped.
        if (!s_starv->get(s_match_seq[i - 1], &r)) continue;
        if (!body.add_keep(0, "%s{\"seq\":%llu,\"kind\":%u,\"cyc\":%llu,\"us\":%llu,\"func\":\"0x%08X\","
                      "\"store_pc\":\"0x%08X\",\"in_exc\":%u}",
                      returned ? "," : "", (unsigned long long)r.seq, unsigned(r.kind),
                      (unsigned long long)r.cyc, (unsigned long long)r.us, r.func, r.store_pc,
                      unsigned(r.in_exc)))
            break;
        // Counts written entries, not matches, so the leading comma stays right even when the
        // first match was skipped.
        ++returned;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"returned\":%d,\"entries\":[%s]}", id,
                          (unsigned long long)total, returned, body.c_str());
}

}  // extern "C"
