/* Geometry, PGXP and GTE commands.
 *
 * Design notes:
 * - A ring slot counts as record n only when its stored sequence equals n;
 *   the readable window is the last min(total, capacity) records. Filters
 *   walk it newest first and stop at the kept count, then the kept records
 *   print oldest first.
 * - Listings are formatted into a buffer sized from the kept count before
 *   the reply's head is written, since the head carries how many were
 *   printed.
 * - The tolerance key is read by its own scan; a value that does not read as
 *   a finite number leaves the tolerance as it was.
 * - The GTE keeps no diagnostic rings here: their totals are 0 and their
 *   dumps empty, and the handlers print that as it comes.
 * - `pgxp` switches change how triangles are drawn: the handler records them
 *   (the last request of each wins) and debug_geometry_frame_boundary
 *   applies them from the renderer switches' host-frame hook, in the order
 *   one request would. The reply shows the values then in force. */
#include "debug/debug_geometry.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "debug/debug_hooks.h"
#include "debug/debug_renderer.h"
#include "debug/debug_request.h"
#include "debug/debug_text.h"
#include "debug/debug_ws.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/core/gte_precision.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/pgxp.h"

namespace {

// On some platforms uint64_t is unsigned long, which does not match %llu in the varargs formats
// below; each 64-bit count is converted here before it is printed.
unsigned long long ull(uint64_t v) {
    return static_cast<unsigned long long>(v);
}

// Expects lo <= hi. The handlers use it to bound a requested count before it sizes an allocation
// or a walk, so 0 or a negative count becomes 1.
int clamp_to(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

using Asked = DebugAskedSwitch;

// What `pgxp` requests have asked for since the last boundary. Each switch carries its own set
// flag, and the tolerance has a separate one because no float value is set aside to mean "not
// asked".
struct Pending {
    Asked geometry, texture, cpu_mode, fallback, preserve, culling;
    bool tolerance = false;
    float tolerance_px = 0.f;
};

// Filled by handle_pgxp and emptied by debug_geometry_frame_boundary. In between, the replies read
// it to show values the engines do not hold yet.
Pending s_pending;

// Must name every member of Pending: the boundary returns early when this is false, so a switch
// left out here would stay unapplied until another one was asked for.
bool any_pending(const Pending& p) {
    return p.geometry.set || p.texture.set || p.cpu_mode.set || p.fallback.set || p.preserve.set ||
           p.culling.set || p.tolerance;
}

// The pending tolerance wins over the engine's. An infinity or NaN shows as 0, because printf
// would write it as a word that is not a JSON number.
double shown_tolerance() {
    const float t = s_pending.tolerance ? s_pending.tolerance_px : pgxp_tolerance();
    return std::isfinite(t) ? t : 0.0;
}

// PGXP as the boundary will leave it: texture correction turns it on, else
// any of its geometry users does (the rule the GPU core re-derives it by).
int pgxp_enabled_now() {
    // With neither correction switch waiting, the boundary calls no setter that re-derives the
    // PGXP switch, so the engine's own answer stands.
    if (!s_pending.geometry.set && !s_pending.texture.set) return pgxp_enabled();
    if (s_pending.texture.or_else(gpu_texture_correction_enabled())) return 1;
    return s_pending.geometry.or_else(gte_geometry_correction_enabled()) || gpu_ws_precise_nclip_enabled() ||
                   debug_ws_projection_correction_now()
               ? 1
               : 0;
}

// Lowest record number the ring can still hold. With total 100 and capacity 64 it is 36, so
// records 36 to 99 are readable; with total 10 it is 0.
uint64_t oldest_of(uint64_t total, uint64_t capacity) {
    return total > capacity ? total - capacity : 0;
}

// The value after the quoted key "tolerance": spaces, quotes and colons
// skipped, then a number starting with a digit, '-' or '.'.
bool read_tolerance(const char* line, double* out) {
    // The search includes the quotes, so a longer key that merely contains the word does not
    // match.
    const char* p = std::strstr(line, "\"tolerance\"");
    if (!p) return false;
    p += std::strlen("\"tolerance\"");
    while (*p == ' ' || *p == '"' || *p == ':') ++p;
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < ' ' || c >= ';') return false;
    // Words such as true, null, nan or inf stop here, as does a missing value; strtod alone would
    // accept nan and inf.
    if (!(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    // Three ways to fail after a plausible first character: nothing parsed (a lone "-"), a value
    // not finite as a double ("-inf", "1e999"), and one that only overflows when narrowed to float
    // ("1e39"). The output stays untouched in each case.
    if (end == p || !std::isfinite(v) || !std::isfinite(static_cast<float>(v))) return false;
    *out = v;
    return true;
}

// On a missing key the output keeps the caller's default. The text is read as base 16 with or
// without "0x"; text that is not hex reads as 0 and still counts as given.
bool hex_key(const char* line, const char* key, uint32_t* out) {
    char buf[32];
    if (!json_get_str(line, key, buf, sizeof buf)) return false;
    *out = static_cast<uint32_t>(std::strtoul(buf, nullptr, 16));
    return true;
}

// The words match the miss counters in the "word" object of handle_geom_correction's reply, so
// ring entries can be set against those totals. An unlisted code prints "?" and does not drop the
// entry.
const char* miss_reason(uint8_t code) {
    switch (code) {
        case 1:
            return "untracked";
        case 2:
            return "mismatch";
        case 3:
            return "partial";
        case 4:
            return "no_z";
        default:
            return "?";
    }
}

// True when at least one vertex lies in the box, edges included. Only the corners are tested: a
// triangle that covers the box with no corner inside does not match.
bool tri_in_box(const PGXPTriangleRecord& r, int x0, int y0, int x1, int y1) {
    for (int k = 0; k < 3; ++k)
        if (r.vx[k] >= x0 && r.vx[k] <= x1 && r.vy[k] >= y0 && r.vy[k] <= y1) return true;
    return false;
}

// "{..., "<key>":[<body>]}" after the head, or "oom" when the body could not be made.
void listing_reply(int id, const DebugText& body, const char* head) {
    // Checked before anything is sent, so a request gets either the error or the listing, not
    // both.
    if (!body.ok()) return debug_reply_error(id, "oom");
    // The head must end with the opening bracket of the array; the bracket and brace that close
    // the reply are supplied here.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s%s]}", id, head, body.c_str());
}

// A GTE ring dump: total, then what the GTE writes into a buffer of `bytes`.
template <typename Dump>
void gte_dump_reply(int id, size_t bytes, Dump dump, const char* head_fmt, uint64_t total, int extra) {
    char* buf = static_cast<char*>(std::malloc(bytes));
    if (!buf) return debug_reply_error(id, "oom");
    // Makes the buffer an empty string first, so a dump that writes nothing still yields a valid
    // empty array.
    buf[0] = '\0';
    const uint32_t emitted = dump(buf, static_cast<uint32_t>(bytes));
    // Forces an end on the text even if the dump filled the whole buffer, since the reply prints
    // it with %s.
    buf[bytes - 1] = '\0';
    char head[160];
    // The head format must take a %llu and then a %d, and may take one more %d for `extra`.
    // Callers whose format has only two conversions pass 0, and printf ignores the surplus
    // argument.
    std::snprintf(head, sizeof head, head_fmt, ull(total), static_cast<int>(emitted), extra);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s%s]}", id, head, buf);
    std::free(buf);
}

}  // namespace

extern "C" {

void debug_geometry_frame_boundary(void) {
    if (!any_pending(s_pending)) return;
    // Copied and cleared before any setter runs, so a switch asked for while the setters are
    // running is kept for the next boundary and not wiped.
    const Pending p = s_pending;
    s_pending = Pending{};
    // The geometry branch also sets texture correction, with the pending value if there is one;
    // the other branch is therefore needed only when texture was asked for alone.
    if (p.geometry.set) {
        gte_geometry_correction_set(p.geometry.value);
        // Set again even when unchanged: that re-derives the PGXP switch.
        gpu_texture_correction_set(p.texture.or_else(gpu_texture_correction_enabled()));
    } else if (p.texture.set) {
        gpu_texture_correction_set(p.texture.value);
    }
    // These follow the correction switches, which may re-derive the PGXP switch. Each is applied
    // only if it was asked for, so a request that names one switch leaves the others as they were.
    if (p.cpu_mode.set) pgxp_set_cpu_mode(p.cpu_mode.value);
    if (p.fallback.set) pgxp_set_position_fallback(p.fallback.value);
    if (p.preserve.set) pgxp_set_preserve_projection(p.preserve.value);
    if (p.culling.set) pgxp_set_culling(p.culling.value);
    if (p.tolerance) pgxp_set_tolerance(p.tolerance_px);
}

int debug_geometry_pending(void) {
    return any_pending(s_pending) ? 1 : 0;
}

void debug_geometry_reset_for_tests(void) {
    s_pending = Pending{};
}

// Reads the switches from the engines, not from the pending set; only the tolerance goes through
// shown_tolerance. Between a `pgxp` request and the boundary this reply can therefore show an old
// switch where handle_pgxp already shows the new one.
void handle_geom_correction(int id, const char*) {
    uint32_t lookups = 0, hits = 0, stale = 0, ambiguous = 0;
    gte_geometry_correction_stats(&lookups, &hits, &stale, &ambiguous);
    uint64_t tc[5] = {};
    gpu_texture_correction_stats(&tc[0], &tc[1], &tc[2], &tc[3], &tc[4]);
    PGXPStats s{};
    pgxp_get_stats(&s);
    const uint64_t* c = s.counter;
    // Arguments pair with the format by position alone. A field added to the text needs its
    // argument at the same place, and every 64-bit count must pass through ull.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"texture_correction\":%d,\"geometry_vertex_"
        "hits\":%u,"
        "\"perspective_triangles\":%u,\"texcorr\":{\"attempts\":%llu,\"armed\":%llu,\"no_correction\":%llu,"
        "\"no_source\":%llu,\"no_depth\":%llu},\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,"
        "\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
        "\"preserve_projection\":%d,\"culling\":%d,\"lookups\":%llu,\"dataflow_hit\":%llu,\"fallback_hit\":%"
        "llu,"
        "\"native\":%llu,\"value_mismatch\":%llu,\"trunc_reject\":%llu,\"tolerance_reject\":%llu,"
        "\"depth_only\":%llu,\"w_valid\":%llu,\"produced\":%llu,\"swc2_stores\":%llu,\"ppp_produced\":%llu,"
        "\"ppp_window_fallback\":%llu,\"tri_precise\":%llu,\"tri_mixed\":%llu,\"tri_native\":%llu,"
        "\"rect_bypass\":%llu,\"rect_partial\":%llu,\"nclip_precise\":%llu,\"nclip_disagree\":%llu,"
        "\"nclip_corrected\":%llu,\"word\":{\"lookups\":%llu,\"hit\":%llu,\"untracked\":%llu,\"mismatch\":%"
        "llu,"
        "\"partial\":%llu,\"no_z\":%llu}}}",
        id, gte_geometry_correction_enabled() ? 1 : 0, gpu_texture_correction_enabled() ? 1 : 0, hits,
        static_cast<unsigned>(gpu_texture_correction_hits()), ull(tc[0]), ull(tc[1]), ull(tc[2]), ull(tc[3]),
        ull(tc[4]), lookups, stale, ambiguous, pgxp_enabled(), pgxp_cpu_mode(), shown_tolerance(),
        pgxp_position_fallback(), pgxp_preserve_projection(), pgxp_culling(), ull(c[PGXP_STAT_LOOKUPS]),
        ull(c[PGXP_STAT_DATAFLOW_HIT]), ull(c[PGXP_STAT_FALLBACK_HIT]), ull(c[PGXP_STAT_NATIVE]),
        ull(c[PGXP_STAT_VALUE_MISMATCH]), ull(c[PGXP_STAT_TRUNC_REJECT]), ull(c[PGXP_STAT_TOLERANCE_REJECT]),
        ull(c[PGXP_STAT_DEPTH_ONLY]), ull(c[PGXP_STAT_W_VALID]), ull(c[PGXP_STAT_PRODUCED]),
        ull(c[PGXP_STAT_SWC2_STORES]), ull(c[PGXP_STAT_PPP_PRODUCED]), ull(c[PGXP_STAT_PPP_WINDOW_FALLBACK]),
        ull(c[PGXP_STAT_TRI_PRECISE]), ull(c[PGXP_STAT_TRI_MIXED]), ull(c[PGXP_STAT_TRI_NATIVE]),
        ull(c[PGXP_STAT_RECT_BYPASS]), ull(c[PGXP_STAT_RECT_PARTIAL]), ull(c[PGXP_STAT_NCLIP_PRECISE]),
        ull(c[PGXP_STAT_NCLIP_DISAGREE]), ull(c[PGXP_STAT_NCLIP_CORRECTED]), ull(c[PGXP_STAT_WORD_LOOKUPS]),
        ull(c[PGXP_STAT_WORD_HIT]), ull(c[PGXP_STAT_WORD_UNTRACKED]), ull(c[PGXP_STAT_WORD_MISMATCH]),
        ull(c[PGXP_STAT_WORD_PARTIAL]), ull(c[PGXP_STAT_WORD_NO_Z]));
}

void handle_pgxp(int id, const char* line) {
    // -1 stands for "key absent", so a request without switches only reports. 0 asks for off and
    // any positive number for on; a negative value is treated as absent.
    const int geometry = json_get_int(line, "geometry", -1);
    const int texture = json_get_int(line, "texture", -1);
    if (geometry >= 0) s_pending.geometry.ask(geometry != 0);
    if (texture >= 0) s_pending.texture.ask(texture != 0);
    const int cpu_mode = json_get_int(line, "cpu_mode", -1);
    const int fallback = json_get_int(line, "position_fallback", -1);
    const int preserve = json_get_int(line, "preserve_projection", -1);
    const int culling = json_get_int(line, "culling", -1);
    if (cpu_mode >= 0) s_pending.cpu_mode.ask(cpu_mode != 0);
    if (fallback >= 0) s_pending.fallback.ask(fallback != 0);
    if (preserve >= 0) s_pending.preserve.ask(preserve != 0);
    if (culling >= 0) s_pending.culling.ask(culling != 0);
    // Has no initial value because read_tolerance writes it only when it returns true, and it is
    // read only then.
    double tolerance;
    if (read_tolerance(line, &tolerance)) {
        s_pending.tolerance = true;
        // The narrowing cannot overflow: read_tolerance has already rejected values that are not
        // finite as a float. A second request before the boundary simply replaces the first.
        s_pending.tolerance_px = static_cast<float>(tolerance);
        debug_renderer_queue_boundary();
    }
    uint64_t tris = 0, clears = 0, seams = 0;
    gl_renderer_pgxp_render_stats(&tris, &clears, &seams);
    GlDepthClearReasons why{};
    gl_renderer_pgxp_depth_clear_reasons(&why);
    // The switches print as the boundary will leave them, but suppress, active, depth_buffer and
    // the render counts come straight from the engines and describe the present state.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
        "\"preserve_projection\":%d,\"culling\":%d,\"suppress\":%u,\"active\":%d,\"depth_buffer\":%d,"
        "\"depth_tris\":%llu,\"depth_clears\":%llu,\"seam_tris\":%llu,\"depth_clear_reasons\":{\"config\":%"
        "llu,"
        "\"area\":%llu,\"fill\":%llu,\"threshold\":%llu,\"present\":%llu}}",
        id, pgxp_enabled_now(), s_pending.cpu_mode.or_else(pgxp_cpu_mode()), shown_tolerance(),
        s_pending.fallback.or_else(pgxp_position_fallback()), s_pending.preserve.or_else(pgxp_preserve_projection()),
        s_pending.culling.or_else(pgxp_culling()), static_cast<unsigned>(pgxp_test_suppress_depth()),
        pgxp_test_active(), gl_renderer_get_pgxp_depth(), ull(tris), ull(clears), ull(seams),
        ull(why.counts[0]), ull(why.counts[1]), ull(why.counts[2]), ull(why.counts[3]), ull(why.counts[4]));
}

// Lists recorded triangles filtered by frame, pass and screen box. A ring that does not exist yet
// gives an empty list, not an error.
void handle_pgxp_tri_ring(int id, const char* line) {
    const int frame = json_get_int(line, "frame", -1);
    const int pass = json_get_int(line, "pass", -1);
    // The box applies only when "x0" appears in the request; the other bounds have no effect
    // without it. Bounds left out take the ends of the range -2048 to 2047.
    const bool box = std::strstr(line, "\"x0\"") != nullptr;
    const int x0 = json_get_int(line, "x0", -2048), y0 = json_get_int(line, "y0", -2048);
    const int x1 = json_get_int(line, "x1", 2047), y1 = json_get_int(line, "y1", 2047);
    const int count = clamp_to(json_get_int(line, "count", 4096), 1, 16384);
    void* raw = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_tri_ring(&raw, &capacity);
    const auto* ring = static_cast<const PGXPTriangleRecord*>(raw);
    // Holds pointers into the ring, not copies, so no triangle may be recorded until the body has
    // been formatted.
    std::vector<const PGXPTriangleRecord*> kept;
    if (ring && capacity) {
        const uint64_t oldest = oldest_of(total, capacity);
        // n is one past the record looked at, which lets the unsigned counter stop at the oldest
        // without going below zero. With total 100 and capacity 64 it visits record 99 in slot 35
        // first and record 36 in slot 36 last.
        for (uint64_t n = total; n > oldest && kept.size() < static_cast<size_t>(count); --n) {
            const PGXPTriangleRecord& r = ring[(n - 1) % capacity];
            if (r.sequence != n - 1) continue;
            if (frame >= 0 && r.frame != static_cast<uint32_t>(frame)) continue;
            if (pass >= 0 && r.in_checkpoint != static_cast<uint8_t>(pass)) continue;
            if (box && !tri_in_box(r, x0, y0, x1, y1)) continue;
            kept.push_back(&r);
        }
    }
    // Even with every printed field at its widest 32-bit value a triangle takes under 400
    // characters. The largest count, 16,384, asks for about 6.5 MB.
    DebugText body(kept.size() * 400 + 256);
    int printed = 0;
    // Counts down through the kept list, which was gathered newest first. The test happens before
    // the decrement, so size 3 visits 2, 1, 0 and an empty list skips the loop.
    for (size_t k = kept.size(); k-- > 0;) {
        const PGXPTriangleRecord& r = *kept[k];
        // A triangle is built from several add calls, so its start is remembered; if one of them
        // fails, the partial record is cut off and the array stays well formed.
        const size_t at = body.mark();
        bool ok = body.add("%s{\"seq\":%llu,\"f\":%u,\"a\":\"0x%08X\",\"op\":\"0x%02X\",\"pass\":%u,\"v\":[",
                           printed ? "," : "", ull(r.sequence), r.frame, r.source_address, r.opcode,
                           r.in_checkpoint);
        // The GPU keeps no per-vertex precise flags in its record: 0.
        for (int v = 0; ok && v < 3; ++v)
            ok = body.add("%s[%u,\"0x%08X\",%d,%d,%d,%d,%u,%u]", v ? "," : "", r.word_index[v], r.word[v],
                          r.vx[v], r.vy[v], r.px[v], r.py[v], r.found[v], 0u);
        ok = ok && body.add("]}");
        if (!ok) {
            body.rewind(at);
            break;
        }
        // Counts only finished records. It also decides the separating comma, so the first record
        // gets none.
        ++printed;
    }
    char head[96];
    std::snprintf(head, sizeof head, "\"total\":%llu,\"count\":%d,\"tris\":[", ull(total), printed);
    listing_reply(id, body, head);
}

// Lists traced stores filtered by address range, pc and frame, with the same newest-first walk and
// oldest-first printing as the triangle ring.
void handle_pgxp_store_ring(int id, const char* line) {
    uint32_t lo = 0, hi = 0xFFFFFFFFu, pc = 0;
    hex_key(line, "addr_lo", &lo);
    hex_key(line, "addr_hi", &hi);
    // Presence is kept apart from the value, so that pc 0 can be asked for as a filter.
    const bool by_pc = hex_key(line, "pc", &pc);
    const int frame = json_get_int(line, "frame", -1);
    const int count = clamp_to(json_get_int(line, "count", 1024), 1, 65536);
    void* raw = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_store_ring(&raw, &capacity);
    const auto* ring = static_cast<const PGXPStoreTrace*>(raw);
    if (!ring || capacity == 0)
        return debug_reply_error(id, "pgxp store ring not allocated (engine never armed)");
    std::vector<const PGXPStoreTrace*> kept;
    const uint64_t oldest = oldest_of(total, capacity);
    for (uint64_t n = total; n > oldest && kept.size() < static_cast<size_t>(count); --n) {
        const PGXPStoreTrace& r = ring[(n - 1) % capacity];
        if (r.sequence != n - 1) continue;
        // The range is half open: addr_lo 0x1000 with addr_hi 0x1010 keeps the words at 0x1000 to
        // 0x100C and leaves out 0x1010.
        if (r.address < lo || r.address >= hi) continue;
        if (by_pc && r.pc != pc) continue;
        if (frame >= 0 && r.frame != static_cast<uint32_t>(frame)) continue;
        kept.push_back(&r);
    }
    DebugText body(kept.size() * 200 + 256);
    int printed = 0;
    for (size_t k = kept.size(); k-- > 0;) {
        const PGXPStoreTrace& r = *kept[k];
        if (!body.add("%s{\"seq\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"a\":\"0x%08X\",\"v\":\"0x%08X\",\"op\":"
                      "\"0x%02X\","
                      "\"reg\":%u,\"src_live\":%u,\"src_flags\":%u,\"dst_flags\":%u,\"x16\":%d,\"y16\":%d}",
                      printed ? "," : "", ull(r.sequence), r.frame, r.pc, r.address, r.value, r.opcode,
                      r.source_reg, r.source_current, r.source_flags, r.slot_flags, r.x, r.y))
            break;
        ++printed;
    }
    char head[96];
    std::snprintf(head, sizeof head, "\"total\":%llu,\"count\":%d,\"stores\":[", ull(total), printed);
    listing_reply(id, body, head);
}

// Prints the shadow values of consecutive keys: byte addresses four apart by default, or indexes
// for the "gpr" and "gte" spaces. An unknown space name falls back to addresses.
void handle_pgxp_shadow(int id, const char* line) {
    // Static, so the 28,800 bytes stay off the stack. One buffer serves all calls, so the handler
    // must not run on two threads at once.
    static char text[28800];
    // A slot may start while the length is at most this. Its widest form is 126 characters, which
    // gives 28,797; the closing two and the terminator then fill the buffer exactly. Making a
    // slot's text longer means lowering this limit or enlarging the buffer.
    constexpr size_t kTextLimit = 28671;
    char space[16];
    int kind = 0;
    if (json_get_str(line, "space", space, sizeof space)) {
        if (!std::strcmp(space, "gpr")) kind = 1;
        if (!std::strcmp(space, "gte")) kind = 2;
    }
    uint32_t addr = 0;
    if (kind == 0) hex_key(line, "addr", &addr);
    const int64_t index = json_get_int(line, "index", 0);
    const int count = clamp_to(json_get_int(line, "count", 1), 1, 256);
    size_t len =
        static_cast<size_t>(std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"slots\":[", id));
    int printed = 0;
    for (int k = 0; k < count && len <= kTextLimit; ++k) {
        // Keys past the end of their space have no shadow, so the walk ends there.
        const int64_t key = kind == 0 ? int64_t{addr} + 4 * int64_t{k} : index + k;
        // Keys are 64-bit so that they pass the end without wrapping to 0: from 0xFFFFFFF8 the
        // walk prints that key and 0xFFFFFFFC, then stops. A negative index gives an empty list.
        if (key < 0 || key > 0xFFFFFFFFll) break;
        int live = 0, flags = 0, x = 0, y = 0;
        uint32_t word = 0;
        int16_t z = 0;
        if (!pgxp_debug_shadow(kind, static_cast<unsigned>(key), &live, &word, &flags, &x, &y, &z)) break;
        // z is a signed 16-bit value shown as its unsigned bits, so -1 prints as 65535.
        len += static_cast<size_t>(std::snprintf(text + len, sizeof text - len,
                                                 "%s{\"key\":\"0x%08X\",\"live\":%d,\"value\":\"0x%08X\","
                                                 "\"flags\":%u,\"x16\":%d,\"y16\":%d,\"z\":%u}",
                                                 printed ? "," : "", static_cast<unsigned>(key), live, word,
                                                 static_cast<unsigned>(flags), x, y,
                                                 static_cast<unsigned>(static_cast<uint16_t>(z))));
        ++printed;
    }
    if (len < sizeof text) std::snprintf(text + len, sizeof text - len, "]}");
    debug_server_send_line(text);
}

// Has no filters, so the start is computed directly and the walk runs oldest first. A count of 0
// or less prints no entries but still reports the total.
void handle_pgxp_miss_ring(int id, const char* line) {
    const int count = json_get_int(line, "count", 256);
    void* raw = nullptr;
    uint32_t capacity = 0;
    const uint64_t total = pgxp_word_miss_ring(&raw, &capacity);
    const auto* ring = static_cast<const PGXPWordMiss*>(raw);
    uint64_t n = count > 0 && ring ? total : 0;
    // n is cut to the capacity, then to the count: total 1000, capacity 512 and count 256 give
    // records 744 to 999. A missing ring or zero capacity leaves n at 0, so the loop never divides
    // by zero.
    if (n > capacity) n = capacity;
    if (count > 0 && n > static_cast<uint64_t>(count)) n = static_cast<uint64_t>(count);
    DebugText body(n * 160 + 256);
    int printed = 0;
    for (uint64_t s = total - n; s < total; ++s) {
        const PGXPWordMiss& r = ring[s % capacity];
        // A slot that fails the match is skipped without taking an older record in its place, so
        // fewer entries than asked for may print.
        if (r.sequence != s) continue;
        if (!body.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"packet\":\"0x%08X\",\"shadow\":\"0x%08X\","
                      "\"flags\":%u,"
                      "\"live\":%u,\"reason\":\"%s\"}",
                      printed ? "," : "", ull(r.sequence), r.address, r.word, r.shadow_word, r.flags,
                      r.current, miss_reason(r.reason)))
            break;
        ++printed;
    }
    char head[64];
    std::snprintf(head, sizeof head, "\"total\":%llu,\"entries\":[", ull(total));
    listing_reply(id, body, head);
}

void handle_gte_state(int id, const char*) {
    const CPUState* cpu = debug_server_cpu();
    if (!cpu) return debug_reply_error(id, "no cpu");
    char text[1024];
    size_t pos = static_cast<size_t>(
        std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":", id,
                      ull(gte_get_exec_count())));
    // The position is passed by address and must come back at the end of the text, because the
    // next piece is written from there.
    append_word_array(text, sizeof text, &pos, cpu->gte_ctrl, 32);
    pos += static_cast<size_t>(std::snprintf(text + pos, sizeof text - pos, ",\"gte_data\":"));
    append_word_array(text, sizeof text, &pos, cpu->gte_data, 32);
    std::snprintf(text + pos, sizeof text - pos, "}");
    debug_server_send_line(text);
}

void handle_gte_ring_dump(int id, const char* line) {
    const int count = clamp_to(json_get_int(line, "count", 64), 1, 4096);
    (void)json_get_int(line, "newest", 1);  // the GTE keeps no ring to order
    // The byte size grows with the clamped count, so the default of 64 entries gets 64 * 720 + 256
    // = 46,336 bytes. The lambda passes the count on, since gte_dump_reply knows only the buffer.
    gte_dump_reply(
        id, size_t(count) * 720 + 256,
        [count](char* b, uint32_t n) { return gte_rtp_ring_dump_json(b, n, count); },
        "\"total\":%llu,\"emitted\":%d,\"entries\":[", gte_rtp_ring_total(), 0);
}

void handle_gte_intpl_dump(int id, const char* line) {
    const int count = clamp_to(json_get_int(line, "count", 64), 1, 512);
    const int offset = json_get_int(line, "offset", 0);
    gte_dump_reply(
        id, size_t(count) * 420 + 256,
        [count](char* b, uint32_t n) { return gte_intpl_ring_dump_json(b, n, count); },
        "\"total\":%llu,\"emitted\":%d,\"offset\":%d,\"entries\":[", gte_intpl_ring_total(),
        offset < 0 ? 0 : offset);
}

// Does not use gte_dump_reply because its reply carries no running total, only the number of
// frames emitted.
void handle_gte_frame_stats(int id, const char* line) {
    const int frames = clamp_to(json_get_int(line, "frames", 120), 1, 512);
    char* buf = static_cast<char*>(std::malloc(size_t(frames) * 96 + 256));
    if (!buf) return debug_reply_error(id, "oom");
    buf[0] = '\0';
    // The size given here must equal the one allocated above; the default of 120 frames makes both
    // 11,776 bytes.
    const uint32_t emitted = gte_fstat_dump_json(buf, uint32_t(frames) * 96 + 256, frames);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"emitted\":%d,\"frames\":[%s]}", id,
                          static_cast<int>(emitted), buf);
    std::free(buf);
}

void handle_gte_latch_dump(int id, const char* line) {
    // At most 256 entries, a lower bound than the other two ring dumps use; the largest request
    // allocates 184,576 bytes.
    const int count = clamp_to(json_get_int(line, "count", 64), 1, 256);
    gte_dump_reply(
        id, size_t(count) * 720 + 256,
        [count](char* b, uint32_t n) { return gte_latch_dump_json(b, n, count); },
        "\"latch_total\":%llu,\"emitted\":%d,\"entries\":[", gte_latch_total(), 0);
}

}  // extern "C"
