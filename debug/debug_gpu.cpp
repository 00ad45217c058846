/* GPU state and command-stream commands.
 *
 * Design notes:
 * - Listings are one line in a DebugText sized from what exists (records in
 *   the store, clamped by the request), never from the request alone, so a
 *   large count on an empty store costs nothing.
 * - A listing adds records while the text is below its budget; the budget
 *   leaves room for the longest record and the closing text, so the line is
 *   always one JSON object.
 * - VRAM is read through the renderer front end once per request (one
 *   clipped rectangle), which brings the CPU copy up to date first. */
#include "debug/debug_gpu.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "include/gpu_display_info.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/core/gte.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/gpu_sw_renderer.h"
#include "runtime/gpu/ws.h"
#include "runtime/gpu/ws_aspect_cone.h"
#include "runtime/gpu/ws_split.h"
#include "state/gpu_timeline.h"

namespace {

// Length of the GP1 trace ring in records. handle_gp1_dump reduces slot numbers modulo this value,
// so it has to match the length used by the code that fills the ring.
constexpr uint32_t kGp1Slots = 524288;
constexpr uint64_t kTimelineSlots = GPU_TIMELINE_SIZE;
constexpr int kTimelineMaxEvents = 4096;
// 80 bytes for each of the 4,096 events plus 256 for the header and the closing text.
constexpr size_t kTimelineCap = 327936;
// No further event is started once the text is longer than this, which keeps 129 bytes back for
// the event in progress and the closing text.
constexpr size_t kTimelineBudget = 327807;
constexpr size_t kQuadsCap = 8192;
constexpr size_t kQuadsBudget = 7935;
constexpr size_t kSitesCap = 8192;
// Leaves 65 bytes, enough for the worst case: an entry begun at 8,127 takes up to 35 characters,
// and closing the first table, an empty second one and the object takes 12 more, ending at 8,174
// of 8,192.
constexpr size_t kSitesBudget = 8127;
constexpr int kNclipSlots = 256;
constexpr int kBatchSlots = 128;

int clamp_int(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Common end of the listing commands: one line, or an error reply if the text buffer could not be
// allocated. Handlers that fill a DebugText without testing ok() first rely on this check.
void send_text(int id, const DebugText& o) {
    if (!o.ok()) {
        debug_reply_error(id, "alloc failed");
        return;
    }
    debug_server_send_line(o.c_str());
}

// ---- gpu_state -----------------------------------------------------------

void add_ws(DebugText& o) {
    // Cleared before the call, so a field that is not filled in reads as 0 instead of stack
    // contents.
    WsDebugInfo w;
    std::memset(&w, 0, sizeof w);
    gpu_ws_get_debug(&w);
    // The slots have no names of their own; the "aspect_cone" text below gives their meaning by
    // position, from 0 for "calls" to 7 for "queue_reject".
    uint64_t cone[8] = {};
    gpu_ws_aspect_cone_totals(cone);
    uint32_t high[3] = {};
    gpu_ws_aspect_cone_highwater(high);
    // Opens the "ws" object, which stays open across the next four adds. Each nested object ends
    // with a comma except "backdrop", whose "}}" also closes "ws"; a new group therefore belongs
    // before "backdrop".
    o.add(
        "\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
        "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"view_anchor\":%d,"
        "\"view_left\":%d,\"view_right\":%d,\"view_shift\":%d,\"view_padding\":[%d,%d],"
        "\"bg2d_generations\":%u,\"cur_frame\":%llu,\"last_tag_frame\":%u,\"last_3d_frame\":%u,"
        "\"gte_verts\":%u,\"last_world3d_frame\":%u,\"ovh_prims\":%u,\"last_ovh_frame\":%u,",
        w.configured, w.active, w.game_mode, w.present_native_43, w.x_margin, w.activation_margin,
        w.squash_num, w.squash_den, w.mode, w.nw_extra, w.view_anchor, w.view_left, w.view_right,
        w.view_shift, w.view_padding_left, w.view_padding_right, unsigned(w.bg2d_generations),
        (unsigned long long)w.cur_frame, unsigned(w.last_tag_frame), unsigned(w.last_3d_frame),
        unsigned(w.gte_verts), unsigned(w.last_world3d_frame), unsigned(w.ovh_prims),
        unsigned(w.last_ovh_frame));
    o.add(
        "\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d,\"ot_rank\":%u,\"candidates\":%llu,"
        "\"transforms\":%llu},",
        w.auto_ui_configured, w.auto_ui_in_place, w.auto_ui_dense, unsigned(w.auto_ui_ot_rank),
        (unsigned long long)w.auto_ui_candidates, (unsigned long long)w.auto_ui_transforms);
    o.add(
        "\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,\"visible_keep\":%llu,"
        "\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,\"queue_reject\":%llu,"
        "\"queue_highwater\":[%u,%u,%u]},",
        (unsigned long long)cone[0], (unsigned long long)cone[1], (unsigned long long)cone[2],
        (unsigned long long)cone[3], (unsigned long long)cone[4], (unsigned long long)cone[5],
        (unsigned long long)cone[6], (unsigned long long)cone[7], high[0], high[1], high[2]);
    o.add("\"terrain_angle\":{\"calls\":%llu,\"identity_43\":%llu,\"max_vanilla\":%u,\"max_widened\":%u},",
          (unsigned long long)w.terrain_angle_counts[0], (unsigned long long)w.terrain_angle_counts[1],
          unsigned(w.terrain_angle_max[0]), unsigned(w.terrain_angle_max[1]));
    o.add(
        "\"backdrop\":{\"veto\":%d,\"eval_frame\":%u,\"rects\":%u,\"full\":%d,\"short\":%d,\"x\":[%d,%d],"
        "\"reveal\":%d,\"canon_pct\":%u,\"left_pct\":%u,\"right_pct\":%u,\"last_short\":%u,"
        "\"evaluations\":%llu,\"short_frames\":%llu}}",
        w.veto, unsigned(w.bd_eval_frame), unsigned(w.bd_rects), w.bd_full, w.bd_short, w.bd_x_min,
        w.bd_x_max, w.bd_reveal, unsigned(w.bd_canon_pct), unsigned(w.bd_left_pct), unsigned(w.bd_right_pct),
        unsigned(w.bd_last_short), (unsigned long long)w.bd_evaluations,
        (unsigned long long)w.bd_short_frames);
}

// ---- GP1 trace -------------------------------------------------------------

void put_gp1_record(DebugText& o, const DebugGp1TraceRecord& r) {
    // At most 235 characters with every number at full width, so a record and its comma fit easily
    // in the 512 bytes handle_gp1_dump allows for one.
    o.add(
        "{\"seq\":%llu,\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
        "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"sr\":\"0x%08X\","
        "\"epc\":\"0x%08X\",\"frame\":%u}",
        (unsigned long long)r.seq, r.val, r.func, r.pc, r.cpu_pc, r.ra, r.sp, r.a0, r.a1, r.sr, r.epc,
        r.frame);
}

// ---- NCLIP -----------------------------------------------------------------

void add_nclip_table(DebugText& o, const char* name, const GteNclipStatRecord* t, int n) {
    // Writes one named array and no comma around it, so the caller separates the tables. A row
    // holds the key, uses, count_a, count_b and frame, at most 59 characters with its comma,
    // within the 64 that handle_nclip_stats reserves.
    o.add("\"%s\":[", name);
    for (int i = 0; i < n; ++i)
        o.add("%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", t[i].key, t[i].uses, t[i].count_a, t[i].count_b,
              t[i].frame);
    o.add("]");
}

}  // namespace

extern "C" {

// Gathers display, command-count, draw-area and split state into locals, then prints them as one
// object with the "ws" group last. It only reads, and does so without a render thread sync.
void handle_gpu_state(int id, const char* line) {
    (void)line;
    GpuDisplayInfo d;
    std::memset(&d, 0, sizeof d);
    gpu_get_display_info(&d);
    int32_t hx1 = 0, hx2 = 0, vy1 = 0, vy2 = 0, hres1 = 0, hres2 = 0;
    gpu_get_crtc_debug(&hx1, &hx2, &vy1, &vy2, &hres1, &hres2);
    const uint32_t stat = gpu_read_gpustat();
    uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    // Slots 0 to 3 are the drawing area and are printed unsigned; 4 and 5 are the drawing offset,
    // which can be negative and is printed signed.
    int32_t area[6] = {};
    gpu_get_draw_area(area);
    int split = 0, left_age = 0, right_age = 0;
    gpu_vertical_split_debug(&split, &left_age, &right_age);

    DebugText o(4096);
    // "depth" is derived from the depth24 flag as 24 or 15 bits, and the raw flag follows it. The
    // text ends in a comma because add_ws continues the same object.
    o.add(
        "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,"
        "\"screen_offset_y\":%d,\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":[%u,%u],"
        "\"v_display\":[%u,%u],\"hres1\":%u,\"hres2\":%u,\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,"
        "\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,\"gp0_env\":%llu,\"gp0_copy\":%llu,"
        "\"draw_area\":[%u,%u,%u,%u],\"draw_offset\":[%d,%d],"
        "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},",
        id, int(d.display_x), int(d.display_y), int(d.width), int(d.height), int(d.screen_offset_y),
        d.depth24 ? 24 : 15, int(d.depth24), int(d.disabled), unsigned(hx1), unsigned(hx2), unsigned(vy1),
        unsigned(vy2), unsigned(hres1), unsigned(hres2), stat, (unsigned long long)gpu_get_gp0_count(),
        (unsigned long long)nop, (unsigned long long)fill, (unsigned long long)draw, (unsigned long long)env,
        (unsigned long long)copy, unsigned(area[0]), unsigned(area[1]), unsigned(area[2]), unsigned(area[3]),
        area[4], area[5], split, left_age, right_age);
    add_ws(o);
    o.add("}");
    send_text(id, o);
}

void handle_gpu_opcodes(int id, const char* line) {
    (void)line;
    // An entry such as ,"0xFF":4294967295 is 18 characters at most, so 24 for each of the 256
    // opcodes covers a table with no zero counters.
    DebugText o(256 * 24 + 64);
    o.add("{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    bool first = true;
    for (uint32_t op = 0; op < 256; ++op) {
        const uint32_t n = gpu_get_opcode_count(op);
        // Opcodes that were not used are left out; a client should read a missing key as 0.
        if (!n) continue;
        o.add("%s\"0x%02X\":%u", first ? "" : ",", op, n);
        first = false;
    }
    o.add("}}");
    send_text(id, o);
}

void handle_gpu_ring_stats(int id, const char* line) {
    (void)line;
    // Both stay 0 if the ring has no span to report. The total in the reply keeps counting beyond
    // the capacity, so it is not the number of records held; handle_gpu_frame_dump takes the
    // smaller of the two for that.
    uint32_t oldest = 0, newest = 0;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%u,"
        "\"newest_frame\":%u}",
        id, (unsigned long long)gpu_gp0_ring_total(), gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(),
        oldest, newest);
}

// Lists the GP0 commands recorded for one frame. The matching records are first copied into a
// vector, then formatted, so the text can be sized from the number actually found.
void handle_gpu_frame_dump(int id, const char* line) {
    const int frame = json_get_int(line, "frame", -1);
    // The default of -1 makes a missing frame and a negative one the same error.
    if (frame < 0) {
        debug_reply_error(id, "missing frame");
        return;
    }
    const int want = clamp_int(json_get_int(line, "count", 8192), 1, 65536);
    // Records that can exist: the ring's own size bounds the request.
    const uint64_t held = std::min<uint64_t>(gpu_gp0_ring_total(), gpu_gp0_ring_capacity());
    // With the default count of 8,192 and 100 records in the ring this is 100. It can be 0, in
    // which case the copy is skipped and the reply is a valid one with no entries.
    const uint32_t room = uint32_t(std::min<uint64_t>(uint64_t(want), held));
    std::vector<DebugGp0RingRecord> recs;
    uint32_t n = 0;
    if (room) {
        try {
            // The allocation may throw, and the exception must not leave a function with C
            // linkage, so it becomes an error reply.
            recs.resize(room);
        } catch (...) {
            debug_reply_error(id, "alloc failed");
            return;
        }
        // The result is capped at room, the length of recs, because the loop below indexes by it.
        n = std::min(gpu_gp0_ring_dump_frame(uint32_t(frame), recs.data(), room), room);
    }
    const size_t budget = size_t(n) * 400, words_stop = budget + 224;
    DebugText o(budget + 256);
    if (!o.ok()) {
        debug_reply_error(id, "alloc failed");
        return;
    }
    const uint32_t max_words = gpu_gp0_ring_max_words();
    o.add("{\"id\":%d,\"ok\":true,\"frame\":%u,\"count\":%d,\"max_words\":%u,\"entries\":[", id,
          unsigned(frame), int(n), max_words);
    for (uint32_t i = 0; i < n && o.size() < budget; ++i) {
        const DebugGp0RingRecord& r = recs[i];
        o.add(
            "%s{\"seq\":%u,\"op\":\"0x%02X\",\"n\":%u,\"src\":\"0x%08X\",\"ot\":%u,\"pc\":\"0x%08X\","
            "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"w\":[",
            i ? "," : "", r.seq, r.op, r.n, r.src, r.ot, r.pc, r.func, r.ra);
        // At most 12 words are printed while "n" still gives the command's own length, so a client
        // can see that a longer command was cut.
        const unsigned nw = std::min<unsigned>(r.n, 12);
        for (unsigned k = 0; k < nw && o.size() < words_stop; ++k)
            o.add("%s\"0x%08X\"", k ? "," : "", r.w[k]);
        o.add("]");
        // GP0 command 0x80 is the VRAM to VRAM copy; its records carry two more members. The bld
        // list ends at the first zero entry or after six.
        if (r.op == 0x80) {
            o.add(",\"csp\":\"0x%08X\",\"bld\":[", r.csp);
            for (unsigned k = 0; k < 6 && r.bld[k]; ++k) o.add("%s\"0x%08X\"", k ? "," : "", r.bld[k]);
            o.add("]");
        }
        o.add("}");
    }
    o.add("]}");
    send_text(id, o);
}

// Walks the GP1 trace from the oldest record, or from the newest if "newest" is set, and prints
// those whose frame lies in frame_lo..frame_hi, both ends included. count limits the records
// printed, not those visited, so a narrow frame range may scan the whole ring.
void handle_gp1_dump(int id, const char* line) {
    DebugRing* ring = debug_ring(DEBUG_RING_GP1_TRACE);
    if (!ring->set_up) {
        debug_reply_error(id, "gp1 trace not initialized");
        return;
    }
    const int lo = json_get_int(line, "frame_lo", 0);
    const int hi = json_get_int(line, "frame_hi", 2147483647);
    const int count = clamp_int(json_get_int(line, "count", 4096), 1, int(kGp1Slots));
    const int newest = json_get_int(line, "newest", 0);
    const uint64_t total = ring->seq;
    // The sequence counter keeps rising after the ring has wrapped, so the number of records held
    // is capped at its length.
    const uint32_t avail = uint32_t(std::min<uint64_t>(total, kGp1Slots));
    const DebugGp1TraceRecord* slots = nullptr;
    // An empty trace does not ask for the slots, so it gets a normal reply with no entries rather
    // than an error.
    if (avail) {
        slots = static_cast<const DebugGp1TraceRecord*>(
            debug_ring_slots(DEBUG_RING_GP1_TRACE, uint32_t(sizeof(DebugGp1TraceRecord))));
        if (!slots) {
            debug_reply_error(id, "gp1 trace not initialized");
            return;
        }
    }
    // At most min(count, available) records can be emitted.
    const size_t records = std::min<size_t>(size_t(count), avail);
    const size_t budget = records * 512;
    DebugText o(budget + 256);
    if (!o.ok()) {
        debug_reply_error(id, "oom");
        return;
    }
    o.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
          (unsigned long long)total, avail);
    // The slot the next record will go to. Until the ring has filled, the oldest record is in slot
    // 0; afterwards it is the one at head, next to be overwritten. With head at 75,712 in a full
    // ring, the oldest is slot 75,712 and the newest 75,711.
    const uint64_t head = ring->head % kGp1Slots;
    const uint64_t start = total < kGp1Slots ? 0 : head;
    uint32_t emitted = 0;
    for (uint32_t i = 0; i < avail && emitted < uint32_t(count) && o.size() < budget; ++i) {
        // The ring length is added before subtracting so the unsigned value stays above zero: with
        // head at 0 the newest record is in slot 524,287.
        const uint64_t slot =
            newest ? (head + kGp1Slots - 1 - (i % kGp1Slots)) % kGp1Slots : (start + i) % kGp1Slots;
        const DebugGp1TraceRecord& r = slots[slot];
        if (int64_t(r.frame) < lo || int64_t(r.frame) > hi) continue;
        // The comma depends on what was printed, not on i, because the frame filter may have
        // skipped the first records.
        if (emitted) o.add(",");
        put_gp1_record(o, r);
        ++emitted;
    }
    // Comes after the array because the number is known only once the loop has ended.
    o.add("],\"emitted\":%u}", emitted);
    send_text(id, o);
}

// Arms the capture and returns at once; the quads are fetched later with handle_get_quads.
void handle_capture_quads(int id, const char* line) {
    (void)line;
    gpu_arm_shaded_quad_capture();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_get_quads(int id, const char* line) {
    (void)line;
    const GpuShadedQuad* q = nullptr;
    const int32_t count = gpu_get_shaded_quad_capture(&q);
    DebugText o(kQuadsCap);
    o.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, int(count));
    // "count" in the reply is the number reported by the capture, while no more than 32 quads are
    // listed, and none if there is no array. At 154 characters at most, 32 quads take 4,928, which
    // is within the budget.
    const int32_t shown = q ? std::min<int32_t>(count, 32) : 0;
    for (int32_t i = 0; i < shown && o.size() <= kQuadsBudget; ++i) {
        const GpuShadedQuad& r = q[i];
        // The mask keeps the low 24 bits, so a colour prints as six digits even if its top byte is
        // in use.
        o.add("%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}",
              i ? "," : "", r.x[0], r.y[0], r.x[1], r.y[1], r.x[2], r.y[2], r.x[3], r.y[3],
              r.color[0] & 0xFFFFFFu, r.color[1] & 0xFFFFFFu, r.color[2] & 0xFFFFFFu, r.color[3] & 0xFFFFFFu);
    }
    o.add("]}");
    send_text(id, o);
}

// Tells whether the CPU copy of VRAM can be read as it stands, without a read-back from the
// renderer. A backend not listed here answers 0, so a new one counts as inexact until it gets its
// own case.
int debug_gpu_vram_copy_exact(void) {
    switch (gr_backend()) {
    case 0: return 1;  // software draws into the CPU copy, on the emulation thread
    case 1: return gl_renderer_cpu_copy_exact();
    default: return 0;
    }
}

// Replies with w by h pixels of the CPU copy as hex. Pixels outside VRAM read as 0000 instead of
// causing an error, so the hex always has w * h * 4 digits and x and y are echoed unchanged.
void handle_vram_peek(int id, const char* line) {
    const int x = json_get_int(line, "x", 0);
    const int y = json_get_int(line, "y", 0);
    const int w = clamp_int(json_get_int(line, "w", 8), 1, 128);
    const int h = clamp_int(json_get_int(line, "h", 1), 1, 128);
    // The part of the rectangle inside VRAM, in 64 bits so x near 2^31 cannot wrap.
    const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(int64_t(x) + w, 1024);
    const int64_t y0 = std::max<int64_t>(y, 0), y1 = std::min<int64_t>(int64_t(y) + h, 512);
    std::vector<uint16_t> px;
    DebugText o(size_t(w) * size_t(h) * 4 + 256);
    try {
        // The zeros are what the reply shows for pixels outside VRAM; the copy below overwrites
        // just the part inside.
        px.assign(size_t(w) * size_t(h), 0);
    } catch (...) {
        debug_reply_error(id, "alloc failed");
        return;
    }
    if (!o.ok()) {
        debug_reply_error(id, "alloc failed");
        return;
    }
    // False when the rectangle misses VRAM altogether. At x = 2000, x0 is 2000 and x1 is 1024; the
    // transfer is skipped and the reply is all zeros.
    if (x0 < x1 && y0 < y1) {
        const int cw = int(x1 - x0), ch = int(y1 - y0);
        std::vector<uint16_t> in(size_t(cw) * size_t(ch));
        // Run for a parked emulation thread only while the CPU copy is exact:
        // read it without the renderer's read-back, which would be a no-op.
        if (debug_server_running_parked())
            sw_vram_transfer_out(int(x0), int(y0), cw, ch, in.data());
        else
            gr_vram_transfer_out(int(x0), int(y0), cw, ch, in.data());
        // Puts each clipped row back at its place in the requested rectangle. With x = -2 and w =
        // 8, x0 is 0 and x1 is 6, so six pixels go to columns 2 to 7 and columns 0 and 1 stay
        // zero.
        for (int r = 0; r < ch; ++r)
            std::memcpy(&px[size_t(y0 - y + r) * size_t(w) + size_t(x0 - x)], &in[size_t(r) * size_t(cw)],
                        size_t(cw) * sizeof(uint16_t));
    }
    o.add("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"", id, x, y, w, h);
    static const char kDigits[] = "0123456789abcdef";
    // One row of hex digits at the largest width; raising the clamp on w means enlarging this too.
    char chunk[4 * 128];
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            const uint16_t v = px[size_t(r) * size_t(w) + size_t(c)];
            chunk[4 * c] = kDigits[v >> 12];
            chunk[4 * c + 1] = kDigits[(v >> 8) & 15];
            chunk[4 * c + 2] = kDigits[(v >> 4) & 15];
            chunk[4 * c + 3] = kDigits[v & 15];
        }
        o.put(chunk, size_t(w) * 4);
    }
    o.add("\"}");
    send_text(id, o);
}

// Lists timeline events whose frame lies in from..to. Without arguments it covers the eight frames
// ending at the newest recorded one: 493 to 500 if that is frame 500.
void handle_gpu_timeline(int id, const char* line) {
    const uint64_t total = gpu_timeline_total();
    // Record numbers keep counting up, and the store keeps the newest kTimelineSlots of them, so
    // this is the lowest number still worth asking for.
    const uint64_t oldest = total > kTimelineSlots ? total - kTimelineSlots : 0;
    GpuTimelineRecord first{}, last{};
    const bool any = total > 0 && gpu_timeline_get(oldest, &first) && gpu_timeline_get(total - 1, &last);
    const int64_t to = json_get_int(line, "to", any ? int(last.frame) : 0);
    // Computed in 64 bits and limited to the int range, since a "to" close to the smallest int
    // would make to - 7 too small for the int default.
    int64_t from = json_get_int(line, "from", int(std::max<int64_t>(to - 7, INT32_MIN)));
    // Done before the comparison, so a negative "to" ends in the error reply.
    if (from < 0) from = 0;
    if (to < from) {
        debug_reply_error(id, "to < from");
        return;
    }
    DebugText o(kTimelineCap);
    if (!o.ok()) {
        debug_reply_error(id, "alloc failed");
        return;
    }
    o.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"frames\":[%u,%u],\"events\":[", id,
          (unsigned long long)total, any ? first.frame : 0u, any ? last.frame : 0u);
    int emitted = 0;
    for (uint64_t n = oldest; n < total && emitted < kTimelineMaxEvents && o.size() <= kTimelineBudget; ++n) {
        GpuTimelineRecord e;
        if (!gpu_timeline_get(n, &e)) continue;
        // The scan goes on past a frame outside the range instead of stopping, so it does not
        // depend on the events being in frame order.
        if (int64_t(e.frame) < from || int64_t(e.frame) > to) continue;
        o.add("%s[%llu,%llu,%u,\"%s\",%u,%u]", emitted ? "," : "", (unsigned long long)n,
              (unsigned long long)e.cycle, e.frame, gpu_timeline_kind_name(e.kind), uint32_t(e.value), e.aux);
        ++emitted;
    }
    o.add("],\"truncated\":%s}", emitted == kTimelineMaxEvents ? "true" : "false");
    send_text(id, o);
}

// Reports the NCLIP counters by function and by site, and can then reset them or switch the exact
// mode. Both changes come after the text is complete.
void handle_nclip_stats(int id, const char* line) {
    const int reset = json_get_int(line, "reset", 0);
    // -1 means the request leaves the exact mode alone; 0 turns it off and any positive value
    // turns it on.
    const int exact = json_get_int(line, "exact", -1);
    std::vector<GteNclipStatRecord> funcs, sites;
    // Two tables of 256 rows at 64 bytes, plus 512 for the header: 33,280 bytes.
    DebugText o(2 * kNclipSlots * 64 + 512);
    try {
        funcs.resize(kNclipSlots);
        sites.resize(kNclipSlots);
    } catch (...) {
        debug_reply_error(id, "alloc failed");
        return;
    }
    if (!o.ok()) {
        debug_reply_error(id, "alloc failed");
        return;
    }
    // The returned number is clamped to the vector's length because add_nclip_table indexes by it;
    // a negative one gives an empty table.
    const int nf = clamp_int(gte_nclip_func_stats(funcs.data(), kNclipSlots), 0, kNclipSlots);
    const int ns = clamp_int(gte_nclip_site_stats(sites.data(), kNclipSlots), 0, kNclipSlots);
    uint64_t hits = 0, fallbacks = 0, disagreements = 0;
    gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
    o.add(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%llu,\"fallbacks\":%llu,"
        "\"disagreements\":%llu,",
        id, gpu_ws_precise_nclip_enabled() ? 1 : 0, gte_nclip_exact_enabled() ? 1 : 0,
        (unsigned long long)hits, (unsigned long long)fallbacks, (unsigned long long)disagreements);
    add_nclip_table(o, "funcs", funcs.data(), nf);
    o.add(",");
    add_nclip_table(o, "sites", sites.data(), ns);
    o.add("}");
    // The reply shows the state before the change.
    if (reset) gte_nclip_stats_reset();
    if (exact >= 0) gte_nclip_exact_set_enabled(exact != 0);
    send_text(id, o);
}

// Prints two tables of batch flush sites as pairs of code and count. The arrays are reused for
// both, so a table has to be printed before the next one is fetched.
void handle_batch_sites(int id, const char* line) {
    (void)line;
    // The flush tables are the render thread's while it records (no-op otherwise).
    gl_renderer_render_thread_sync("batch_sites");
    int32_t codes[kBatchSlots];
    uint64_t counts[kBatchSlots];
    DebugText o(kSitesCap);
    o.add("{\"id\":%d,\"ok\":true", id);
    static const char* const kNames[2] = {"tex", "flat"};
    // t is both the table number given to the renderer and the index of its name, so kNames must
    // keep the renderer's order.
    for (int t = 0; t < 2; ++t) {
        const int n = clamp_int(gl_renderer_batch_sites(t, codes, counts, kBatchSlots), 0, kBatchSlots);
        o.add(",\"%s\":[", kNames[t]);
        for (int i = 0, put = 0; i < n && o.size() <= kSitesBudget; ++i, ++put)
            o.add("%s[%d,%llu]", put ? "," : "", codes[i], (unsigned long long)counts[i]);
        o.add("]");
    }
    o.add("}");
    send_text(id, o);
}

}  // extern "C"
