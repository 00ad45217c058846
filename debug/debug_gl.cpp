/* OpenGL VRAM coherence and render-pass commands.
 *
 * Design notes:
 * - Rectangles are checked against VRAM before anything is added, so a
 *   coordinate near the int limit is refused rather than wrapped.
 * - Every read of renderer state takes the render thread first under the
 *   command's name: the reply then describes the state between two recorded
 *   frames, and a switch set here applies from the next frame on.
 * - The VRAM comparison brings the CPU copy up to date first; what is left
 *   is a real disagreement, not a pending read-back.
 * - Dumps go into a folder of the state folder named by a plain file name. */
#include "debug/debug_gl.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/debug_image.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/debug_xr.h"
#include "include/psx_render_pass.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/gpu_gl_renderer.h"
#include "render/gl/render_pass_internal.h"
#include "runtime/core/render_transaction.h"
#include "runtime/exec/dirty_ram_interp.h"

namespace {

// VRAM size in 16-bit pixels. handle_gl_fbo_peek clamps w and h to 1..128 before subtracting them
// from these, so its upper limits stay within 896..1023 for x and 384..511 for y and cannot go
// negative.
constexpr int kVramW = 1024, kVramH = 512;

// The renderer's pass counters in the order it copies them.
enum PassDiag {
    // Starts at 0, so kPassDiagCount at the end equals the number of counters and sizes the array
    // that handle_render_pass_stats hands to the renderer. A counter added to the renderer's copy
    // needs its enumerator at the same position here, or the later ones are reported under the
    // wrong names.
    kPromotions,
    kPresents,
    kBlends,
    kExpired,
    kUnmatched,
    kEarly,
    kCostUs,
    kFrameImages,
    kLate,
    kRewarms,
    kPassDiagCount
};

// JSON has no NaN or infinity, while "%.3f" would print them as words and make the reply
// unparsable. Such values are reported as 0.000.
double or_zero(double v) {
    return std::isfinite(v) ? v : 0.0;
}

// Escaped, at most 1,152 bytes (a 192-byte text of control bytes).
std::string escaped(const char* s) {
    std::string out(192 * 6 + 1, '\0');
    json_escape_string(out.data(), out.size(), s ? s : "");
    // Drops the zero padding, so size() is the length of the text and not the 1,153 bytes set
    // aside for it.
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Name of a coherence event's kind, found by position: 5 gives "draw", 11 gives "diff". Kind 0 and
// values from 12 up give "?", so an unexpected number is not used to index past the table.
const char* coh_kind(uint8_t k) {
    static const char* const kNames[] = {"?",    "flush",  "fill",    "copy_src", "copy", "draw",
                                         "pack", "ensure", "present", "upload",   "peek", "diff"};
    return k < sizeof kNames / sizeof kNames[0] ? kNames[k] : "?";
}

// Writes bare members with no leading or trailing comma, so the caller has to supply the
// separators on both sides. It reads renderer state without taking the render thread itself; that
// is the caller's job.
void add_diag(DebugText& t) {
    int32_t dirty = 0;
    GlUploadQueueDiag up{};
    GlPackDiag pack{};
    gl_renderer_diag(&dirty, &up, &pack);
    t.add("\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],\"pack\":[%d,%d,%d,%d,%d]", dirty, up.count, up.x0,
          up.y0, up.x1, up.y1, pack.valid, pack.x0, pack.y0, pack.x1, pack.y1);
}

// Appends the "admission" member, leading comma included. The object is built in a buffer of its
// own and copied across whole: if that buffer could not be allocated or filled up, "{}" goes out
// instead, and the surrounding reply stays valid JSON.
void add_admission(DebugText& t) {
    GlPassPlanDiag p{};
    gl_renderer_pass_plan_diag(&p);
    DebugText a(768);
    a.add(
        "{\"plans\":%llu,\"frame\":%llu,\"zero_credit_refusals\":%llu,\"idle_ms\":%.3f,\"present_ms\":%.3f,"
        "\"prior_pass_ms\":%.3f,\"present_reserve_ms\":%.3f,\"spare_ms\":%.3f,\"frame_ms\":%.3f,\"cost_ms\":%"
        ".3f,"
        "\"budget_ms\":%.3f,\"wanted\":%u,\"planned\":%u}",
        (unsigned long long)p.plans, (unsigned long long)p.frame, (unsigned long long)p.zero_credit_refusals,
        or_zero(p.idle_ms), or_zero(p.present_ms), or_zero(p.prior_pass_ms), or_zero(p.present_reserve_ms),
        or_zero(p.spare_ms), or_zero(p.frame_ms), or_zero(p.cost_ms), or_zero(p.budget_ms), p.wanted,
        p.planned);
    t.lit(",\"admission\":");
    if (a.ok() && !a.full())
        t.put(a.c_str(), a.size());
    else
        t.lit("{}");
}

// Appends the "last_failure" member with its leading comma. A null reason marks that no failure
// was recorded and gives null, which a client can tell apart from a failure whose numbers happen
// to be zero.
void add_last_failure(DebugText& t, const RenderPassAttempt& f) {
    t.lit(",\"last_failure\":");
    if (!f.reason) {
        t.lit("null");
        return;
    }
    const RenderPassGlBeginDiag& g = f.gl;
    // Three escaped texts go in here, each up to 1,152 bytes. Two at that length already need
    // 2,304, more than this buffer holds, so the full() check below is a real case and turns the
    // member into null rather than a cut object.
    DebugText o(2048);
    // Leaves the object open; the next add writes the nested "gl" object and closes both with its
    // final "}}".
    o.add(
        "{\"reason\":\"%s\",\"attempt\":%llu,\"plan\":%llu,\"guest_cycle\":%llu,\"status\":%u,\"alpha_q16\":%"
        "u,"
        "\"struct_size\":%u,\"rect\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u}",
        escaped(f.reason).c_str(), (unsigned long long)f.attempt, (unsigned long long)f.plan,
        (unsigned long long)f.guest_cycle, f.status, f.alpha_q16, f.struct_size, f.rect[0], f.rect[1],
        f.rect[2], f.rect[3]);
    o.add(
        ",\"gl\":{\"reason\":\"%s\",\"resource\":\"%s\",\"status\":%u,\"active\":%d,\"open_gen\":%d,"
        "\"generation\":%d,\"valid\":%d,\"promoted\":%d,\"hr_scale\":%d,\"out_scale\":%d,\"source_path\":%d,"
        "\"wide\":%d,\"requested_w\":%d,\"requested_h\":%d,\"capture_w\":%d,\"capture_h\":%d,"
        "\"generation_rect\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d},\"fbo_status\":%u,\"gl_error_before\":%u,"
        "\"gl_error\":%u}}",
        escaped(g.reason).c_str(), escaped(g.resource).c_str(), uint32_t(g.status), g.active, g.open_gen,
        g.generation, g.valid, g.promoted, g.hr_scale, g.out_scale, g.source_path, g.wide, g.requested_w,
        g.requested_h, g.capture_w, g.capture_h, g.generation_rect[0], g.generation_rect[1],
        g.generation_rect[2], g.generation_rect[3], uint32_t(g.fbo_status), uint32_t(g.gl_error_before),
        uint32_t(g.gl_error));
    if (o.ok() && !o.full())
        t.put(o.c_str(), o.size());
    else
        t.lit("null");
}

}  // namespace

extern "C" {

// Replies with a rectangle of the renderer's VRAM target as hex, row by row, four digits a pixel
// with no separators: the default 8 by 1 gives 32 digits. A rectangle reaching outside VRAM is
// refused, unlike handle_vram_peek, which fills the outside part with zeros.
void handle_gl_fbo_peek(int id, const char* line) {
    const int x = json_get_int(line, "x", 0), y = json_get_int(line, "y", 0);
    int w = json_get_int(line, "w", 8), h = json_get_int(line, "h", 1);
    // Sizes are clamped rather than refused, and the reply carries the clamped w and h, which a
    // client needs to split the hex into rows. The largest request, 128 by 128, takes 32,768 bytes
    // of pixels.
    w = w < 1 ? 1 : w > 128 ? 128 : w;
    h = h < 1 ? 1 : h > 128 ? 128 : h;
    // Compared without adding: x + w would overflow near the int limit.
    if (x < 0 || y < 0 || x > kVramW - w || y > kVramH - h)
        return debug_reply_error(id, "GL pipeline inactive or rect out of range");
    // Plain malloc memory, so the exits below have to free it by hand; a new early return must do
    // the same.
    uint16_t* px = static_cast<uint16_t*>(std::malloc(size_t(w) * size_t(h) * sizeof(uint16_t)));
    if (!px) return debug_reply_error(id, "alloc failed");
    // Run for a parked emulation thread, it may not touch the renderer: the
    // display capture's copy held when the run was allowed, and nothing moves.
    const bool parked = debug_server_running_parked() != 0;
    if (!parked) gl_renderer_render_thread_sync("gl_fbo_peek");
    if (!(parked ? debug_image_vram_snapshot_read(x, y, w, h, px) : gl_renderer_fbo_peek(x, y, w, h, px))) {
        std::free(px);
        return debug_reply_error(id, "GL pipeline inactive or rect out of range");
    }
    // Four digits a pixel, plus 512 bytes for the header and the members from add_diag. A 128 by
    // 128 peek asks for 66,048 bytes.
    DebugText t(size_t(w) * size_t(h) * 4 + 512);
    if (!t.ok()) {
        std::free(px);
        return debug_reply_error(id, "alloc failed");
    }
    t.add("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,", id, x, y, w, h);
    add_diag(t);
    t.lit(",\"hex\":\"");
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < w * h; ++i) {
        const uint16_t v = px[i];
        // Highest digit first, whatever the byte order in memory: pixel 0x7C1F is written as
        // "7c1f".
        const char d[4] = {kHex[v >> 12], kHex[(v >> 8) & 15], kHex[(v >> 4) & 15], kHex[v & 15]};
        t.put(d, 4);
    }
    t.lit("\"}");
    std::free(px);
    debug_server_send_line(t.c_str());
}

// Compares the renderer's VRAM target with the CPU copy and reports the number of mismatches,
// their bounding box and up to eight sample pixels. The renderer's result is 0 or less when there
// is nothing to compare, otherwise one more than the number of samples, so 1 is a successful run
// without samples.
void handle_gl_vram_diff(int id, const char*) {
    gl_renderer_render_thread_sync("gl_vram_diff");
    gl_renderer_sync_cpu();
    uint32_t count = 0;
    // Starts inverted, with the minimum beyond VRAM and the maximum at -1, the usual form of an
    // empty box that the first point widens.
    GlDiffRect box{1024, 512, -1, -1};
    GlDiffSample samples[8] = {};
    int32_t values[8] = {};
    const int r = gl_renderer_vram_diff(&count, &box, samples, values);
    if (r <= 0) return debug_reply_error(id, "GL pipeline inactive");
    // Turns the result into a sample count, 4 becoming 3, and caps it at 8, the length of both
    // arrays.
    const int n = r - 1 > 8 ? 8 : r - 1;
    DebugText s(512);
    for (int i = 0; i < n; ++i) {
        // One value packs both pixels, the target's in the low 16 bits and the CPU copy's in the
        // high 16. 0x7FFF001F prints as "0x001F","0x7FFF", the order named by samples_xy_fbo_cpu.
        // The unsigned copy makes the shift bring in zeros when the top bit is set.
        const uint32_t v = uint32_t(values[i]);
        s.add("%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", samples[i].x, samples[i].y, v & 0xFFFFu,
              v >> 16);
    }
    DebugText t(1024);
    t.add("{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],", id, count, box.min_x, box.min_y,
          box.max_x, box.max_y);
    // Read after gl_renderer_sync_cpu, so this is the dirty state left once the read-back is done,
    // not the one the command found.
    int32_t dirty = 0;
    gl_renderer_diag(&dirty, nullptr, nullptr);
    t.add("\"gpu_dirty\":%d,\"samples_xy_fbo_cpu\":[", dirty);
    t.put(s.c_str(), s.size());
    t.lit("]}");
    debug_server_send_line(t.c_str());
}

// Lists recent coherence events, oldest first, with their sequence numbers. frame_min filters
// within the newest n events and does not reach further back to make up for those it drops, so a
// narrow filter needs a larger n.
void handle_gl_coh_ring(int id, const char* line) {
    int n = json_get_int(line, "n", 200);
    n = n < 1 ? 1 : n > 8192 ? 8192 : n;
    const int frame_min = json_get_int(line, "frame_min", -1);
    const size_t cap = (size_t(n) + 1) * 64;
    DebugText t(cap);
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    gl_renderer_render_thread_sync("gl_coh_ring");
    const uint64_t total = gl_renderer_coh_total();
    // First sequence number to look at: with 1,000 events recorded and n at 200 this is 800, and
    // the loop covers 800 to 999. The comparison keeps the unsigned subtraction from wrapping
    // while fewer than n exist.
    uint64_t from = total > uint64_t(n) ? total - uint64_t(n) : 0;
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, (unsigned long long)total);
    bool first = true;
    for (uint64_t seq = from; seq < total; ++seq) {
        if (t.size() >= cap - 128) break;
        GlCohEvent e{};
        // An event the ring cannot deliver is skipped, so the sequence numbers in the reply may
        // have gaps.
        if (!gl_renderer_coh_get(seq, &e)) continue;
        // A negative frame_min, the default, turns the filter off. Both sides are widened to 64
        // bits, so a frame number above 2^31 is not taken for a negative one.
        if (frame_min >= 0 && int64_t(e.frame) < int64_t(frame_min)) continue;
        t.add("%s[%llu,%u,\"%s\",%d,%d,%d,%d]", first ? "" : ",", (unsigned long long)seq, e.frame,
              coh_kind(e.kind), e.x0, e.y0, e.x1, e.y1);
        first = false;
    }
    t.reopen();
    t.lit("]}");
    debug_server_send_line(t.c_str());
}

// Collects the counters from the pass code, the renderer and the interpreter after a single sync,
// then formats them in steps as one object. The object stays open until the last add, so anything
// inserted in between must bring its own leading comma.
void handle_render_pass_stats(int id, const char*) {
    gl_renderer_render_thread_sync("render_pass_stats");
    RenderPassStats s{};
    render_pass_get_stats(&s);
    DirtyRamSpanFailure sf{};
    dirty_ram_span_last_failure(&sf);
    uint64_t pd[kPassDiagCount] = {};
    gl_renderer_pass_diag(pd);
    const uint64_t journaled = gl_renderer_pass_journaled();
    const uint64_t reused = gl_renderer_pass_backups_reused();
    uint64_t image_bytes = 0;
    const int images = gl_renderer_pass_image_textures(&image_bytes);
    const uint32_t status = psx_mod_render_pass_status();
    const uint32_t local_status = psx_mod_render_local_view_status();

    // The parts of variable length are bounded: under 768 bytes for the admission, under 2,048 for
    // the last failure and 1,152 for the abort detail. Together that is less than 3,968, leaving
    // over 4,000 bytes for the counters.
    DebugText t(8192);
    t.add(
        "{\"id\":%d,\"ok\":true,\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,\"refused\":%llu,\"passes\":%"
        "llu,"
        "\"aborted\":%llu,\"discarded\":%llu,\"watchdog\":%llu,\"vram_leaks\":%llu,\"nesting_repairs\":%llu,"
        "\"device_reads\":%llu,\"last_device_read\":\"0x%08X\",\"last_device_read_width\":%u,"
        "\"verify_checks\":%llu,\"verify_mismatch\":%llu",
        id, (unsigned long long)s.plans, (unsigned long long)s.planned, (unsigned long long)s.wanted,
        (unsigned long long)s.refused, (unsigned long long)s.passes, (unsigned long long)s.aborted,
        (unsigned long long)s.discarded, (unsigned long long)s.watchdog, (unsigned long long)s.vram_leaks,
        (unsigned long long)s.nesting_repairs, (unsigned long long)s.device_reads, s.last_device_read,
        s.last_device_read_width, (unsigned long long)s.verify_checks, (unsigned long long)s.verify_mismatch);
    // The names follow the index order of s.dropped, 0 for "spu" up to 5 for "other".
    t.add(",\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,\"dma\":%llu,\"gpu\":%llu,\"other\":%llu}",
          (unsigned long long)s.dropped[0], (unsigned long long)s.dropped[1],
          (unsigned long long)s.dropped[2], (unsigned long long)s.dropped[3],
          (unsigned long long)s.dropped[4], (unsigned long long)s.dropped[5]);
    t.add(
        ",\"last_pass_ms\":%.3f,\"avg_pass_ms\":%.3f,\"avg_begin_ms\":%.3f,\"avg_guest_ms\":%.3f,"
        "\"avg_end_ms\":%.3f,\"avg_restore_ms\":%.3f,\"guest_cycles_last\":%llu,\"disabled\":%d",
        or_zero(s.last_pass_ms), or_zero(s.avg_pass_ms), or_zero(s.avg_begin_ms), or_zero(s.avg_guest_ms),
        or_zero(s.avg_end_ms), or_zero(s.avg_restore_ms), (unsigned long long)s.guest_cycles_last,
        int(s.disabled));
    // The pass counters are picked by enumerator because the reply's order differs from the
    // renderer's; "late_presents", for one, comes right after "expired" here.
    t.add(
        ",\"promotions\":%llu,\"pass_presents\":%llu,\"blended_presents\":%llu,\"expired\":%llu,"
        "\"late_presents\":%llu,\"unmatched_flips\":%llu,\"early_presents\":%llu,\"cost_us\":%llu,"
        "\"cost_rewarms\":%llu,\"frame_images\":%llu,\"journaled\":%llu,\"image_textures\":%u,"
        "\"image_bytes\":%llu,\"status\":%u",
        (unsigned long long)pd[kPromotions], (unsigned long long)pd[kPresents],
        (unsigned long long)pd[kBlends], (unsigned long long)pd[kExpired], (unsigned long long)pd[kLate],
        (unsigned long long)pd[kUnmatched], (unsigned long long)pd[kEarly], (unsigned long long)pd[kCostUs],
        (unsigned long long)pd[kRewarms], (unsigned long long)pd[kFrameImages], (unsigned long long)journaled,
        uint32_t(images), (unsigned long long)image_bytes, status);
    t.add(
        ",\"backups_reused\":%llu,\"pass_attempts\":%llu,\"argument_refused\":%llu,\"status_refused\":%llu,"
        "\"begin_refused\":%llu,\"checkpoint_refused\":%llu,\"spans\":%llu,\"span_failures\":%llu,"
        "\"local_views\":%llu,\"local_attempts\":%llu,\"local_status\":%u",
        (unsigned long long)reused, (unsigned long long)s.pass_attempts,
        (unsigned long long)s.argument_refused, (unsigned long long)s.status_refused,
        (unsigned long long)s.begin_refused, (unsigned long long)s.checkpoint_refused,
        (unsigned long long)s.spans, (unsigned long long)s.span_failures, (unsigned long long)s.local_views,
        (unsigned long long)s.local_attempts, local_status);
    add_admission(t);
    add_last_failure(t, s.last_failure);
    // The detail is a fixed-size array that may be filled to its last byte, so it is copied into
    // one byte more and terminated before escaped() measures it as a C string.
    char detail[sizeof s.last_abort_detail + 1];
    std::memcpy(detail, s.last_abort_detail, sizeof s.last_abort_detail);
    detail[sizeof s.last_abort_detail] = '\0';
    t.add(",\"last_abort_detail\":\"%s\"", escaped(detail).c_str());
    t.add(
        ",\"span_fail\":{\"reason\":%u,\"pc\":\"0x%08X\",\"start\":\"0x%08X\",\"stop\":\"0x%08X\",\"ra\":"
        "\"0x%08X\","
        "\"after\":\"0x%08X\",\"insns\":%llu}}",
        sf.reason, sf.address, sf.span_lo, sf.span_hi, sf.ra, sf.returned, (unsigned long long)sf.insns);
    debug_server_send_line(t.c_str());
}

// Arms the dump of the next passes, or disarms it when count is 0 or less or the path is empty.
// The path member must be present in either case.
void handle_render_pass_dump(int id, const char* line) {
    const int count = json_get_int(line, "count", 1);
    char path[400];
    if (!json_get_str(line, "path", path, sizeof path)) return debug_reply_error(id, "missing path");
    if (count <= 0 || !path[0]) {
        gl_renderer_pass_dump_arm("", 0);
    } else {
        char dir[400];
        // debug_dump_folder returns an error text, or null once dir holds the folder. On an error
        // the arming call is not reached, so an earlier setting stays as it was.
        if (const char* err = debug_dump_folder(path, dir, sizeof dir)) return debug_reply_error(id, err);
        gl_renderer_pass_dump_arm(dir, count);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

// Switches the forced refusal on or off; without "on" it switches on, and any nonzero value counts
// as 1. The status is read after the switch is set, so the reply already reflects it.
void handle_render_pass_refuse(int id, const char* line) {
    const int on = json_get_int(line, "on", 1) != 0;
    gl_renderer_render_thread_sync("render_pass_refuse");
    gl_renderer_pass_force_refuse(on);
    const uint32_t status = psx_mod_render_pass_status();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%u}", id, on, status);
}

}  // extern "C"
