/* Widescreen commands.
 *
 * Design notes:
 * - The handlers own no widescreen state. The backdrop debug selection is
 *   the GPU core's (its backdrop test honours it and counts the matches of
 *   each presented frame); setting it also switches the stretch on with
 *   the phase test. No draw path counts applied stretches yet, so
 *   `applied` reads 0.
 * - The census file goes to the debug server's state folder under a plain
 *   name only (the image commands' rule); any other name is refused before
 *   anything is written. Texts from other modules (the file name) are
 *   escaped.
 * - The squash ratio is reduced in 64 bits by the GTE itself; the dome's
 *   "4 den" test is made there in 64 bits too, so no request value overflows.
 * - Setters that change how a frame is drawn only record what was asked (the
 *   last request of a switch wins); debug_ws_frame_boundary applies them
 *   from the renderer switches' host-frame hook, so no frame is drawn half
 *   in each setting. Replies show the values then in force (the margins read
 *   with the asked override in place); the native-wide mode and extra width
 *   read as they stand until the boundary. The backdrop debug selection is
 *   kept at once, after the render thread has drawn what it holds. */
#include "debug/debug_ws.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "debug/debug_hooks.h"
#include "debug/debug_image.h"
#include "debug/debug_renderer.h"
#include "debug/debug_request.h"
#include "host/frontend_control.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/core/gte.h"
#include "runtime/gpu/ws.h"
#include "runtime/gpu/ws_aspect_cone.h"
#include "runtime/gpu/ws_backdrop.h"
#include "runtime/gpu/ws_cull_sites.h"
#include "runtime/gpu/ws_views.h"

extern "C" {
extern int g_ws_bd_phase_mode, g_ws_bd_phase_thresh; /* OpenGL native-wide surfaces */
extern int g_ws_backdrop_lo, g_ws_backdrop_hi;       /* interpreter backdrop bounds */
}

namespace {

// Default for the keys whose negative values mean something, such as a backdrop margin of -2. For
// those -1 cannot stand for a missing key.
constexpr int kAbsent = -123456789;
constexpr size_t kBackdropRingBytes = 65536;
constexpr size_t kUiGroupsBytes = 524288;
constexpr int kProbeSlots = 48;
constexpr size_t kProbeBytes = 4096;
// Leaves 81 bytes of the probe text. An entry is at most 56 characters with its comma, and the
// closing with its NUL takes 3, so an entry begun at the limit still fits.
constexpr size_t kProbeTextLimit = 4015;

using Asked = DebugAskedSwitch;

// What has been asked for since the last frame boundary. Handlers write it and
// debug_ws_frame_boundary takes it. The aspect and dome numbers share one flag per group because
// each group goes to its setter in a single call.
struct Pending {
    Asked margin, hud, native_wide, correction, bd_margin, bd_on, bd_pct, bd_thresh, bd_mode, far, freshfix;
    bool aspect = false;
    int aspect_num = 0, aspect_den = 0;
    bool dome = false;
    int dome_on = 0, dome_num = 0, dome_den = 0;
};

Pending s_pending;

// Decides whether the boundary does anything. A member added to Pending must be added here too, or
// a request that sets nothing else would stay unapplied.
bool any_pending(const Pending& p) {
    return p.margin.set || p.hud.set || p.native_wide.set || p.correction.set || p.bd_margin.set || p.bd_on.set ||
           p.bd_pct.set || p.bd_thresh.set || p.bd_mode.set || p.far.set || p.freshfix.set || p.aspect || p.dome;
}

// The value a reply shows: the one asked for if a request is waiting, otherwise the one in force.
int bd_on_now() {
    return s_pending.bd_on.or_else(g_ws_bd_stretch_on);
}
int bd_pct_now() {
    return s_pending.bd_pct.or_else(g_ws_bd_stretch_pct);
}

unsigned long long ull(uint64_t v) {
    return static_cast<unsigned long long>(v);
}

// A hex key of the request (prefix optional); false when absent.
bool hex_key(const char* line, const char* key, size_t size, uint32_t* out) {
    char buf[64];
    // The caller's size limits how much text is taken, but cannot exceed the local buffer. As in
    // the handlers' use of it, an absent key leaves *out unchanged.
    if (size > sizeof buf) size = sizeof buf;
    if (!json_get_str(line, key, buf, size)) return false;
    *out = static_cast<uint32_t>(std::strtoul(buf, nullptr, 16));
    return true;
}

void tag_record(char* out, size_t size, const WsTagStats& s) {
    std::snprintf(
        out, size,
        "{\"tag_calls\":%llu,\"tag_rejected\":%llu,\"hit\":%llu,\"stale\":%llu,\"guard_mismatch\":%llu,"
        "\"last_tag_frame\":%u,\"last_hit_frame\":%u}",
        ull(s.calls), ull(s.rejected), ull(s.hits), ull(s.stale), ull(s.mismatches), s.last_tag_frame,
        s.last_hit_frame);
}

const char* margin_mode(int m) {
    // Must come before the test for negatives, which would otherwise report -2 as "whole-row".
    if (m == -2) return "adaptive";
    if (m < 0) return "whole-row";
    return m == 0 ? "off" : "widen-cols";
}

// A JSON fragment from another module inside {"id":N,"ok":true,...}.
void fragment_reply(int id, size_t size, size_t (*write)(char*, size_t)) {
    // `write` fills the buffer with bare "key":value text, without outer braces, and returns its
    // length. The buffer is on the heap because the fragments can run to half a megabyte.
    char* buf = static_cast<char*>(std::malloc(size));
    if (!buf) return debug_reply_error(id, "alloc failed");
    const size_t n = write(buf, size);
    // Ends the text at the reported length, or at the last byte when the writer reports as much as
    // the buffer or more.
    buf[n < size ? n : size - 1] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, buf);
    std::free(buf);
}

size_t backdrop_ring_text(char* buf, size_t size) {
    // The ring writer returns an int; zero or a negative result becomes length 0, so it cannot
    // turn into a huge size_t.
    const int n = psx_ws_backdrop_ring_json(buf, static_cast<int>(size));
    return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace

extern "C" {

DebugWsSelection debug_ws_selection(void) {
    return DebugWsSelection{g_dbg_mode, g_dbg_lo, g_dbg_hi, g_dbg_clut};
}

void debug_ws_reset_for_tests(void) {
    g_dbg_mode = 0;
    g_dbg_lo = g_dbg_hi = 0;
    g_dbg_clut = 0;
    g_dbg_match_n = g_dbg_match_tagged = 0;
    // Waiting requests are dropped as well, so one test's settings are not applied during the
    // next.
    s_pending = Pending{};
}

// Applies the waiting requests between two frames. Members that were not asked for keep the values
// in force.
void debug_ws_frame_boundary(void) {
    if (!any_pending(s_pending)) return;
    // Taken and cleared before the setters run, so a request recorded while they work is kept for
    // the next boundary instead of being wiped.
    const Pending p = s_pending;
    s_pending = Pending{};
    if (p.margin.set) gpu_ws_set_margin_override(p.margin.value);
    if (p.hud.set) gpu_ws_set_nw_hud_tag_rects(p.hud.value);
    if (p.aspect) gte_set_display_aspect(p.aspect_num, p.aspect_den);
    if (p.native_wide.set) psx_ws_set_native_wide(p.native_wide.value);
    if (p.correction.set) psx_mod_set_native_wide_projection_correction(p.correction.value);
    if (p.bd_margin.set) g_ws_bd_margin = p.bd_margin.value;
    if (p.bd_on.set || p.bd_pct.set || p.bd_thresh.set || p.bd_mode.set) {
        // The render thread reads these four globals while drawing. One sync before the first
        // write covers them all, and it is skipped when none of them changes.
        gl_renderer_render_thread_sync("ws_backdrop_stretch");
        if (p.bd_on.set) g_ws_bd_stretch_on = p.bd_on.value;
        if (p.bd_pct.set) g_ws_bd_stretch_pct = p.bd_pct.value;
        if (p.bd_thresh.set) g_ws_bd_phase_thresh = p.bd_thresh.value;
        if (p.bd_mode.set) g_ws_bd_phase_mode = p.bd_mode.value;
    }
    if (p.far.set) gte_ws_set_far_threshold(p.far.value);
    if (p.dome) gte_ws_set_dome_expand(p.dome_on, p.dome_num, p.dome_den);
    if (p.freshfix.set) gpu_ws_qrv6_set_freshfix(p.freshfix.value);
}

int debug_ws_pending(void) {
    return any_pending(s_pending) ? 1 : 0;
}

int debug_ws_projection_correction_now(void) {
    return s_pending.correction.or_else(gpu_ws_native_wide_projection_correction(nullptr));
}

// Reports the counters of one configured site. The address is required, and it is read as hex with
// or without a prefix.
void handle_ws_aspect_cone_site(int id, const char* line) {
    uint32_t address = 0;
    if (!hex_key(line, "address", 32, &address)) return debug_reply_error(id, "missing address");
    // The record is 68 bytes: a 32-bit site address, then eight 64-bit counters. They start at
    // offset 4, which is not a multiple of 8, so they are copied out with memcpy rather than read
    // through a pointer.
    uint8_t rec[4 + 8 * 8];
    if (!gpu_ws_get_aspect_cone_site_debug(address & 0x1FFFFFFFu, rec))
        return debug_reply_error(id, "aspect-cone site not configured");
    uint32_t site;
    uint64_t c[8];
    std::memcpy(&site, rec, 4);
    std::memcpy(c, rec + 4, sizeof c);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%"
        "llu,"
        "\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,"
        "\"queue_reject\":%llu}",
        id, site, ull(c[0]), ull(c[1]), ull(c[2]), ull(c[3]), ull(c[4]), ull(c[5]), ull(c[6]), ull(c[7]));
}

void handle_ws_margin(int id, const char* line) {
    // The default of -2 lies just below the valid range, so a missing key and an explicit -2 get
    // the same error, while -1 passes as "clear".
    const int value = json_get_int(line, "value", -2);
    if (value < -1) return debug_reply_error(id, "missing value (>=0 to force, -1 to clear)");
    s_pending.margin.ask(value);
    // The margins as the override will leave them: read with it in place for
    // the read alone (the guest draws nothing meanwhile).
    const int32_t in_force = ws_margin_override;
    ws_margin_override = value;
    WsDebugInfo d;
    gpu_ws_get_debug(&d);
    ws_margin_override = in_force;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}", id,
        value, d.x_margin, d.activation_margin, d.active);
}

void handle_ws_hud_mode(int id, const char* line) {
    const int tag_rects = json_get_int(line, "tag_rects", -1);
    if (tag_rects < 0) return debug_reply_error(id, "missing tag_rects (0|1)");
    s_pending.hud.ask(tag_rects != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, s_pending.hud.value);
}

void handle_ws_tag_stats(int id, const char*) {
    WsTagStats hud{}, bg{};
    gpu_ws_get_tag_stats(&hud, &bg);
    // A record is at most 220 characters: 100 of keys and punctuation, five 20-digit counters and
    // two 10-digit frames. 256 therefore holds it whole.
    char h[256], b[256];
    tag_record(h, sizeof h, hud);
    tag_record(b, sizeof b, bg);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"hud\":%s,\"background\":%s}", id,
                          ull(s_frame_count), h, b);
}

void handle_ws_aspect(int id, const char* line) {
    const int num = json_get_int(line, "num", -1);
    const int den = json_get_int(line, "den", -1);
    // Both numbers are needed and must be positive; a request with one of them changes nothing, so
    // a ratio is not mixed from two requests.
    if (num <= 0 || den <= 0) return debug_reply_error(id, "need num>0 den>0 (4 3 = squash off)");
    s_pending.aspect = true;
    s_pending.aspect_num = num;
    s_pending.aspect_den = den;
    debug_renderer_queue_boundary();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

void handle_ws_nw(int id, const char* line) {
    const int on = json_get_int(line, "on", -1);
    const int correction = json_get_int(line, "projection_correction", -1);
    // The two keys are independent, and without either the command just reports.
    if (on >= 0) s_pending.native_wide.ask(on != 0);
    if (correction >= 0) s_pending.correction.ask(correction != 0);
    WsDebugInfo d;
    gpu_ws_get_debug(&d);
    uint64_t vertices = 0;
    int corr = gpu_ws_native_wide_projection_correction(&vertices);
    if (s_pending.correction.set) {
        corr = s_pending.correction.value;
        vertices = 0;  // the setter starts the count again
    }
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,\"projection_correction\":%d,"
        "\"projection_vertices\":%llu,\"nclip_rescues\":%llu,\"oversize_triangles\":%llu}",
        id, s_pending.native_wide.or_else(psx_ws_get_native_wide() ? 1 : 0), d.mode, d.nw_extra, corr, ull(vertices),
        ull(gpu_ws_native_wide_nclip_rescues()), ull(gl_renderer_wide_triangle_recovery_count()));
}

void handle_ws_backdrop_ring(int id, const char*) {
    fragment_reply(id, kBackdropRingBytes, backdrop_ring_text);
}

void handle_ws_ui_groups(int id, const char*) {
    fragment_reply(id, kUiGroupsBytes, psx_ws_ui_groups_json);
}

void handle_ws_backdrop_margin(int id, const char* line) {
    // Without m this is a query. Any other value is taken, negatives included, and the reply names
    // the mode it selects.
    const int m = json_get_int(line, "m", kAbsent);
    if (m != kAbsent) s_pending.bd_margin.ask(m);
    const int margin = s_pending.bd_margin.or_else(g_ws_bd_margin);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, margin,
                          margin_mode(margin));
}

void handle_ws_backdrop_stretch(int id, const char* line) {
    const int on = json_get_int(line, "on", -1);
    const int pct = json_get_int(line, "pct", -1);
    const int thresh = json_get_int(line, "thresh", -1);
    const int mode = json_get_int(line, "mode", -1);
    // The render thread reads these switches as it draws: the boundary takes
    // it first; so does a request that sets one, for the diagnostics below.
    if (on >= 0 || pct >= 0 || thresh >= 0 || mode >= 0)
        gl_renderer_render_thread_sync("ws_backdrop_stretch");
    // Four independent switches: an absent or negative one is left as it is, including a value
    // still waiting from an earlier request.
    if (on >= 0) s_pending.bd_on.ask(on);
    if (pct >= 0) s_pending.bd_pct.ask(pct);
    if (thresh >= 0) s_pending.bd_thresh.ask(thresh);
    if (mode >= 0) s_pending.bd_mode.ask(mode);
    // Filled in the order the reply prints them: prims, wide_cur, base, wide_w, off.
    int diag[5];
    gl_renderer_backdrop_diag(diag);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%d,"
        "\"prims\":%d,"
        "\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\",\"bd_hi\":\"%08x\",\"src_"
        "lo\":\"%08x\","
        "\"src_hi\":\"%08x\"}}",
        id, bd_on_now(), bd_pct_now(), s_pending.bd_thresh.or_else(g_ws_bd_phase_thresh),
        s_pending.bd_mode.or_else(g_ws_bd_phase_mode), 0, diag[0],
        diag[1], diag[2], diag[3], diag[4], static_cast<unsigned>(g_ws_backdrop_lo),
        static_cast<unsigned>(g_ws_backdrop_hi), g_bdg_src_lo, g_bdg_src_hi);
}

void handle_ws_dbg_stretch(int id, const char* line) {
    const int mode = json_get_int(line, "mode", -1);
    const int pct = json_get_int(line, "pct", -1);
    if (mode >= 0 || pct >= 0) gl_renderer_render_thread_sync("ws_dbg_stretch");
    if (mode >= 0) {
        // The selection mode takes effect now, while the stretch switch and phase test wait for
        // the boundary; the reply's `on` already shows 1. Mode 0 asks for the stretch too, so
        // clearing the selection does not switch it off.
        g_dbg_mode = mode;
        s_pending.bd_on.ask(1);
        s_pending.bd_mode.ask(1);
    }
    if (pct >= 0) s_pending.bd_pct.ask(pct);
    uint32_t v;
    // Addresses lose their top three bits, so 0x80012340 and 0xA0012340 both become 0x00012340. An
    // absent key keeps the earlier bound.
    if (hex_key(line, "lo", 40, &v)) g_dbg_lo = v & 0x1FFFFFFFu;
    if (hex_key(line, "hi", 40, &v)) g_dbg_hi = v & 0x1FFFFFFFu;
    if (hex_key(line, "clut", 40, &v)) g_dbg_clut = uint16_t(v & 0xFFFFu);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\",\"clut\":\"%"
        "04x\","
        "\"matched\":%d,\"matched_tagged\":%d,\"applied\":%d}",
        id, g_dbg_mode, bd_on_now(), bd_pct_now(), g_dbg_lo, g_dbg_hi, g_dbg_clut, g_dbg_match_n,
        g_dbg_match_tagged, 0);
}

void handle_ws_far_threshold(int id, const char* line) {
    const int t = json_get_int(line, "t", kAbsent);
    if (t != kAbsent) s_pending.far.ask(t);
    int mn = 0, mx = 0;
    uint32_t n = 0, far = 0;
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    // With no samples there is no minimum to report, so 0 is shown in its place.
    if (n == 0) mn = 0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,\"sz_far\":%u}", id,
        s_pending.far.or_else(gte_ws_get_far_threshold()), mn, mx, n, far);
}

void handle_ws_dome(int id, const char* line) {
    // There is no query form: a request without keys asks for the dome on at 16:9, and each
    // request replaces all three values together.
    const int on = json_get_int(line, "on", 1);
    const int num = json_get_int(line, "num", 16);
    const int den = json_get_int(line, "den", 9);
    s_pending.dome = true;
    s_pending.dome_on = on;
    s_pending.dome_num = num;
    s_pending.dome_den = den;
    debug_renderer_queue_boundary();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on != 0 ? 1 : 0, num,
                          den);
}

void handle_ws_dome_probe(int id, const char* line) {
    const int on = json_get_int(line, "on", -1);
    const int thr = json_get_int(line, "thr", -1);
    // Without `on` the probe is left as it is and its table is just listed. thr is handed over as
    // received, -1 when absent.
    if (on >= 0) gte_dome_probe(on, thr);
    uint32_t ra[kProbeSlots], cnt[kProbeSlots];
    int32_t max_sz[kProbeSlots];
    const int n = gte_dome_probe_dump(ra, cnt, max_sz, kProbeSlots);
    // Stable insertion sort, largest count first.
    for (int i = 1; i < n; ++i) {
        // ra, cnt and max_sz are parallel arrays, so a move in one must be made in the other two
        // or the counts would end up beside the wrong addresses.
        const uint32_t r = ra[i], c = cnt[i];
        const int32_t z = max_sz[i];
        int j = i - 1;
        for (; j >= 0 && cnt[j] < c; --j) {
            ra[j + 1] = ra[j];
            cnt[j + 1] = cnt[j];
            max_sz[j + 1] = max_sz[j];
        }
        ra[j + 1] = r;
        cnt[j + 1] = c;
        max_sz[j + 1] = z;
    }
    char text[kProbeBytes];
    int len = std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
    for (int i = 0; i < n && static_cast<size_t>(len) <= kProbeTextLimit; ++i)
        len += std::snprintf(text + len, sizeof text - len, "%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}",
                             i ? "," : "", ra[i], cnt[i], max_sz[i]);
    std::snprintf(text + len, sizeof text - len, "]}");
    debug_server_send_line(text);
}

// Two commands in one: action on or off switches recording, and otherwise a start and end are
// needed to dump that range to a file. An unknown action is treated as a dump request.
void handle_ws_census(int id, const char* line) {
    char action[16];
    if (json_get_str(line, "action", action, sizeof action) &&
        (!std::strcmp(action, "on") || !std::strcmp(action, "off"))) {
        // The action is known to be "on" or "off" here, so its second letter is enough to tell
        // them apart.
        const int on = gpu_ws_census_set(action[1] == 'n');
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on ? 1 : 0,
                              ull(gpu_ws_census_seq()));
        return;
    }
    const int start = json_get_int(line, "start", -1);
    const int end = json_get_int(line, "end", -1);
    if (start < 0 || end < 0) return debug_reply_error(id, "missing start/end (or action on|off)");
    char out[256];
    if (!json_get_str(line, "out", out, sizeof out)) std::snprintf(out, sizeof out, "%s", "psx_census.csv");
    if (!debug_image_plain_name(out)) return debug_reply_error(id, "out must be a plain file name");
    const std::filesystem::path dir = debug_image_output_dir();
    std::error_code ec;
    // The outermost folder this call makes, so a dump that wrote nothing leaves none behind.
    std::filesystem::path made;
    // Walks up from the target until a folder exists. If a exists and the target is a/b/c, made
    // ends as a/b. A root is its own parent, so without the break a root reported as missing would
    // loop forever.
    for (std::filesystem::path p = dir; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
        made = p;
        if (p == p.parent_path()) break;
    }
    std::filesystem::create_directories(dir, ec);
    const int64_t rows =
        gpu_ws_census_dump_in(dir.c_str(), static_cast<uint32_t>(start), static_cast<uint32_t>(end), out);
    if (!made.empty() && rows <= 0)
        for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
            // Goes from the innermost folder outwards and stops after `made`, so folders that were
            // there before stay. A folder with content cannot be removed, which ends the walk too.
            if (!std::filesystem::remove(p, ec) || p == made) break;  // only empty folders go
        }
    // Reported after the cleanup, so a failed dump leaves no new empty folders either.
    if (rows < 0) return debug_reply_error(id, "census dump: cannot open file");
    char name[256 * 6];
    json_escape_string(name, sizeof name, out);
    // The count is 64-bit but printed as an int, so a larger one is shown as INT32_MAX instead of
    // wrapping.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%llu}", id,
                          rows > INT32_MAX ? INT32_MAX : static_cast<int>(rows), name,
                          ull(gpu_ws_census_seq()));
}

void handle_qrv6_freshfix(int id, const char* line) {
    const int on = json_get_int(line, "on", -1);
    const int validate = json_get_int(line, "validate", 0);
    if (on >= 0) s_pending.freshfix.ask(on != 0);
    // A validate_bad of -1 means no validation ran, as distinct from 0 bad results.
    int total = 0, bad = -1;
    if (validate > 0) {
        bad = 0;
        // Runs at once, while a freshfix value asked for in the same request is still waiting for
        // the boundary.
        total = gpu_ws_qrv6_validate(&bad);
    }
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%ld,\"validate_total\":%d,\"validate_"
        "bad\":%d}",
        id, s_pending.freshfix.or_else(gpu_ws_qrv6_freshfix_get()), static_cast<long>(gpu_ws_qrv6_refill_cols()), total, bad);
}

}  // extern "C"
