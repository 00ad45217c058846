/* OpenXR and stereo commands.
 *
 * Design notes:
 * - Every text that comes from the bridge or the renderer (stage, runtime
 *   name, failure texts) is escaped: a runtime may name itself with quotes.
 * - Floats that are not finite print as 0 so a reply stays one JSON value;
 *   the bridge's records hold zeros without a runtime anyway.
 * - The stereo dump writes into a folder of the state folder named by a
 *   plain file name; anything else is refused before the renderer is armed. */
#include "debug/debug_xr.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "debug/debug_image.h"
#include "debug/debug_request.h"
#include "debug/debug_text.h"
#include "host/input/mod_controller_source.h"
#include "include/psx_openxr.h"
#include "include/psx_render_pass.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/render_pass_internal.h"

namespace {

// Bounds both the capture records fetched for one stats reply and the count a dump may ask for.
// The error text in handle_stereo_dump spells out the 100, so the two have to change together.
constexpr int kMaxCaptures = 100;
// Room for the captures array of stereo_stats: keys and punctuation of one record take about 100
// bytes and its ten numbers at most 126, so 100 records need about 22,600 bytes.
constexpr size_t kCaptureText = 32768;
constexpr size_t kHandsText = 4096;
constexpr size_t kPrefixMax = 400;  // the renderer keeps dump folders shorter than this

double or_zero(double v) {
    return std::isfinite(v) ? v : 0.0;
}

// Escaped into room for max_len escaped bytes; a longer text is cut there.
std::string escaped(const char* s, size_t max_len = 256) {
    std::string out(max_len * 6 + 1, '\0');
    json_escape_string(out.data(), out.size(), s ? s : "");
    // The string was sized for the worst case; this drops the zero bytes left behind the text.
    out.resize(std::strlen(out.c_str()));
    return out;
}

// "[a,b,...]" of floats at `digits` decimals.
void floats(DebugText& t, const float* v, int n, int digits) {
    t.lit("[");
    // The comma goes before every element but the first, so n = 0 still gives a valid "[]". With
    // two digits, {1, NaN, 0.5} becomes [1.00,0.00,0.50].
    for (int i = 0; i < n; ++i) t.add("%s%.*f", i ? "," : "", digits, or_zero(v[i]));
    t.lit("]");
}
void doubles(DebugText& t, const double* v, int n, int digits) {
    t.lit("[");
    for (int i = 0; i < n; ++i) t.add("%s%.*f", i ? "," : "", digits, or_zero(v[i]));
    t.lit("]");
}
void ints(DebugText& t, const int32_t* v, int n) {
    t.lit("[");
    for (int i = 0; i < n; ++i) t.add("%s%d", i ? "," : "", v[i]);
    t.lit("]");
}
void uints(DebugText& t, const uint32_t* v, int n) {
    t.lit("[");
    for (int i = 0; i < n; ++i) t.add("%s%u", i ? "," : "", v[i]);
    t.lit("]");
}

// Builds the whole reply from one snapshot. Both openxr_stats and a successful openxr_control
// answer with it, so a control request gets the state read after its changes.
void send_stats(int id) {
    PsxOpenxrStats s{};
    psx_openxr_stats(&s);
    // One byte longer than the field, so the copy ends in a zero even when the name fills the
    // field to its last byte.
    char runtime[sizeof s.runtime + 1];
    std::memcpy(runtime, s.runtime, sizeof s.runtime);
    runtime[sizeof s.runtime] = '\0';
    DebugText t(16384);
    t.add(
        "{\"id\":%d,\"ok\":true,\"compiled\":%u,\"enabled\":%u,\"initialized\":%u,\"running\":%u,\"state\":%"
        "u,"
        "\"tracking\":%u,\"frame_open\":%u,\"result\":%d",
        id, s.compiled, s.enabled, s.initialized, s.running, s.state, s.tracking, s.frame_open, s.result);
    // The strings made by escaped are temporaries that live until the end of this statement, so
    // their pointers must not be kept beyond it. Each holds at most 1,536 bytes; the three
    // together take up to 4,608 of the 16,384.
    t.add(",\"stage\":\"%s\",\"runtime\":\"%s\",\"last_failure\":\"%s\"",
          escaped(s.stage ? s.stage : "off").c_str(), escaped(runtime).c_str(),
          escaped(s.last_failure).c_str());
    t.add(
        ",\"last_failure_result\":%d,\"view_flags\":%llu,\"waits\":%llu,\"submitted\":%llu,\"empty\":%llu,"
        "\"failures\":%llu,\"predicted_time\":%llu,\"ipd_m\":%.6f,\"units_per_meter\":%.6f",
        s.last_failure_result, (unsigned long long)s.view_flags, (unsigned long long)s.waits,
        (unsigned long long)s.submitted, (unsigned long long)s.empty, (unsigned long long)s.failures,
        (unsigned long long)s.predicted_time, or_zero(s.ipd_m), or_zero(s.units_per_meter));
    t.add(
        ",\"gl_version\":%llu,\"min_gl_version\":%llu,\"max_gl_version\":%llu,\"swapchain_format\":%lld,"
        "\"submitted_layer\":%u,\"quad_submitted\":%llu,\"submitted_source\":%u,\"native_submitted\":%llu,"
        "\"submitted_native_frame\":%llu",
        (unsigned long long)s.gl_version, (unsigned long long)s.min_gl_version,
        (unsigned long long)s.max_gl_version, (long long)s.swapchain_format, s.submitted_layer,
        (unsigned long long)s.quad_submitted, s.submitted_source, (unsigned long long)s.native_submitted,
        (unsigned long long)s.submitted_native_frame);
    t.add(",\"quad_distance_m\":%.6f,\"quad_width_m\":%.6f,\"quad_height_m\":%.6f,\"losses\":%llu}",
          or_zero(s.quad_distance_m), or_zero(s.quad_width_m), or_zero(s.quad_height_m),
          (unsigned long long)s.losses);
    debug_server_send_line(t.c_str());
}

}  // namespace

extern "C" {

// Turns a plain name into an existing folder below the image output folder. Returns null on
// success and otherwise a fixed error text for the reply; out is written only on success, so
// callers must test the result before using it.
const char* debug_dump_folder(const char* name, char* out, unsigned out_size) {
    if (!debug_image_plain_name(name)) return "path must be a plain file name";
    const std::filesystem::path dir = std::filesystem::path(debug_image_output_dir()) / name;
    const std::string text = dir.string();
    // Both limits count the terminator: with a 400-byte buffer the longest path that passes has
    // 399 bytes, and the copy below then fills the buffer exactly.
    if (text.size() >= kPrefixMax || text.size() >= out_size) return "dump folder path too long";
    std::error_code ec;
    // The error_code forms report file system failures as a value instead of throwing. A folder
    // that already exists is no error, so a name can be used again and the files in it stay.
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir, ec)) return "cannot create dump folder";
    std::memcpy(out, text.c_str(), text.size() + 1);
    return nullptr;
}

void handle_openxr_stats(int id, const char*) {
    send_stats(id);
}

// Recentering comes first and is not undone: a request with both keys whose enable is refused has
// still recentered, although its reply is an error.
void handle_openxr_control(int id, const char* line) {
    const int recenter = json_get_int(line, "recenter", 0);
    // -1 stands for a missing key and leaves the session setting alone; 0 turns it off and any
    // positive value turns it on.
    const int enable = json_get_int(line, "enable", -1);
    if (recenter != 0) psx_mod_openxr_recenter();
    if (enable >= 0 && !psx_mod_openxr_enable(enable != 0))
        return debug_reply_error(id, "OpenXR enable refused (not compiled or rendering)");
    send_stats(id);
}

void handle_openxr_views(int id, const char*) {
    PsxOpenxrStats s{};
    psx_openxr_stats(&s);
    // The reply goes out in four pieces: this head, one object per eye and the closing brackets.
    // Only together are they one JSON value, so once the head is sent an error reply can no longer
    // take its place.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"predicted_time\":%llu,\"submitted_pair_id\":%llu,"
        "\"submitted_guest_cycle\":%llu,\"submitted_predicted_time\":%llu,\"eyes\":[",
        id, (unsigned long long)s.predicted_time, (unsigned long long)s.submitted_pair_id,
        (unsigned long long)s.submitted_guest_cycle, (unsigned long long)s.submitted_predicted_time);
    for (int e = 0; e < 2; ++e) {
        const DAZOreRenderView& v = s.eye_view[e];
        // Collects four separate fields so that ints can print them; the order here is the order a
        // client reads. The fixed-point values go out as raw integers, unscaled.
        const int32_t projection[4] = {v.kx, v.ky, v.xoff, v.yoff};
        DebugText t(2048);
        t.add("{\"eye\":%d,\"position_m\":", e);
        floats(t, s.eye[e].position_m, 3, 6);
        t.lit(",\"orientation_xyzw\":");
        floats(t, s.eye[e].orientation_xyzw, 4, 6);
        t.lit(",\"fov_lrud\":");
        floats(t, s.fov_lrud[e], 4, 6);
        t.lit(",\"rotation_q12\":");
        ints(t, v.m, 9);
        t.lit(",\"translation\":");
        ints(t, v.view, 3);
        t.lit(",\"projection_q16\":");
        ints(t, projection, 4);
        // The length is passed beside the text, so both conditions have to agree: two bytes with
        // the comma after eye 0, one byte after eye 1.
        t.put(e == 0 ? "}," : "}", e == 0 ? 2 : 1);
        debug_server_send_line(t.c_str());
    }
    debug_server_send_line("]}");
}

void handle_openxr_input(int id, const char*) {
    PsxOpenxrInput in{};
    psx_openxr_input_snapshot(&in);
    DebugText t(2048);
    t.add("{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"active\":", id,
          (unsigned long long)in.sequence, in.synthetic, in.focused);
    uints(t, in.active, 2);
    // The outer brackets are written by hand because floats prints one flat array; the result is a
    // pair of pairs, [[a,b],[c,d]].
    t.lit(",\"stick\":[");
    floats(t, in.stick[0], 2, 6);
    t.lit(",");
    floats(t, in.stick[1], 2, 6);
    t.lit("],\"trigger\":");
    floats(t, in.trigger, 2, 6);
    t.lit(",\"squeeze\":");
    floats(t, in.squeeze, 2, 6);
    t.lit(",\"trigger_active\":");
    uints(t, in.trigger_active, 2);
    t.lit(",\"squeeze_active\":");
    uints(t, in.squeeze_active, 2);
    t.lit(",\"buttons\":");
    uints(t, in.buttons, 2);
    t.lit(",\"buttons_active\":");
    uints(t, in.buttons_active, 2);
    // Asked of the mod controller source for index 0, not taken from the snapshot above, so it can
    // describe a slightly different moment.
    t.add(",\"p1_source\":%d}", mod_controller_source_present(0));
    debug_server_send_line(t.c_str());
}

void handle_openxr_hands(int id, const char*) {
    PsxOpenxrHands h{};
    // The struct carries its own size. The initializer leaves it 0, so it has to be set before the
    // call.
    h.struct_size = sizeof(PsxOpenxrHands);
    if (!psx_openxr_hands(&h)) return debug_reply_error(id, "hand snapshot unavailable");
    DebugText t(kHandsText);
    t.add(
        "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"origin_valid\":%u,"
        "\"predicted_time\":%llu,\"age_ms\":%u,\"origin_position_m\":",
        id, (unsigned long long)h.sequence, h.synthetic, h.focused, h.origin_valid,
        (unsigned long long)h.predicted_time, h.age_ms);
    doubles(t, h.origin_position_m, 3, 9);
    t.lit(",\"origin_orientation_xyzw\":");
    doubles(t, h.origin_orientation_xyzw, 4, 9);
    t.lit(",\"pose\":[");
    // Writes pose as two arrays of two objects, indexed [hand][p] as in the struct. An inactive
    // pose keeps its place with its active value, so the indices never shift.
    for (int hand = 0; hand < 2; ++hand) {
        t.put(hand ? ",[" : "[", hand ? 2 : 1);
        for (int p = 0; p < 2; ++p) {
            const PsxOpenxrHandPose& q = h.pose[hand][p];
            t.add("%s{\"active\":%u,\"flags\":%u,\"position_m\":", p ? "," : "", q.active, q.flags);
            floats(t, q.position_m, 3, 9);
            t.lit(",\"orientation_xyzw\":");
            floats(t, q.orientation_xyzw, 4, 9);
            t.lit("}");
        }
        t.lit("]");
    }
    t.lit("]}");
    // Nothing has been sent yet, so a reply that did not fit its buffer can still be replaced by a
    // complete error instead of going out as broken JSON.
    if (t.full() || !t.ok()) return debug_reply_error(id, "hand snapshot unavailable");
    debug_server_send_line(t.c_str());
}

void handle_stereo_stats(int id, const char*) {
    // The sync with the render thread has to stay ahead of the stereo reads below, which take the
    // statistics, the published pair and the capture records one after another.
    gl_renderer_render_thread_sync("stereo_stats");
    RenderStereoStats s{};
    render_stereo_get_stats(&s);
    GlStereoDiag d{};
    gl_renderer_stereo_diag(&d);
    const uint32_t status = psx_mod_render_stereo_status();
    GlStereoCaptureRecord recs[kMaxCaptures] = {};
    int n = gl_renderer_stereo_capture_records(recs, kMaxCaptures);
    // n bounds the loop over recs, so it is forced into 0 to 100; a negative result counts as no
    // captures.
    if (n < 0) n = 0;
    if (n > kMaxCaptures) n = kMaxCaptures;

    DebugText caps(kCaptureText);
    for (int i = 0; i < n; ++i) {
        const GlStereoCaptureRecord& c = recs[i];
        caps.add(
            "%s{\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"left_eye\":0,"
            "\"right_eye\":1,\"view_offset\":[[%d,%d,%d],[%d,%d,%d]]}",
            i ? "," : "", (unsigned long long)c.pair_id, (unsigned long long)c.guest_cycle, c.w, c.h,
            c.view[0][0], c.view[0][1], c.view[0][2], c.view[1][0], c.view[1][1], c.view[1][2]);
    }
    // The captures are built and checked in a buffer of their own before the main reply starts, so
    // a list that was cut never gets into it.
    if (!caps.ok() || caps.full()) return debug_reply_error(id, "capture metadata response overflow");

    DebugText t(kCaptureText + 4096);
    // The two eye hashes go out as strings of 16 hex digits, since many JSON readers hold numbers
    // as doubles, which are exact only up to 2^53.
    t.add(
        "{\"id\":%d,\"ok\":true,\"attempts\":%llu,\"pairs\":%llu,\"refused\":%llu,\"failed\":%llu,\"shed\":%"
        "llu,"
        "\"status\":%u,\"last_pair_id\":%llu,\"last_guest_cycle\":%llu,\"eye_cycles\":[%llu,%llu],"
        "\"eye_hashes\":[\"%016llx\",\"%016llx\"],\"eye_view\":[[%d,%d,%d],[%d,%d,%d]],\"last_eye\":%d",
        id, (unsigned long long)s.attempts, (unsigned long long)s.pairs, (unsigned long long)s.refused,
        (unsigned long long)s.failed, (unsigned long long)s.shed, status, (unsigned long long)s.last_pair_id,
        (unsigned long long)s.last_guest_cycle, (unsigned long long)s.eye_cycles[0],
        (unsigned long long)s.eye_cycles[1], (unsigned long long)s.eye_hashes[0],
        (unsigned long long)s.eye_hashes[1], s.eye_view[0][0], s.eye_view[0][1], s.eye_view[0][2],
        s.eye_view[1][0], s.eye_view[1][1], s.eye_view[1][2], s.last_eye);
    t.add(
        ",\"last_failure\":\"%s\",\"last_failed_attempt\":%llu,\"last_failed_eye\":%d,"
        "\"last_failed_reason\":\"%s\",\"retained_pair_id\":%llu,\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f",
        escaped(s.last_failure).c_str(), (unsigned long long)s.last_failed_attempt, s.last_failed_eye,
        escaped(s.last_failed_reason).c_str(), (unsigned long long)s.retained_pair_id,
        or_zero(s.last_pair_ms), or_zero(s.avg_pair_ms));
    t.add(
        ",\"published\":{\"valid\":%u,\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,"
        "\"staged_mask\":%u,\"mode\":%u,\"presents\":%llu},\"captures\":[",
        d.valid, (unsigned long long)d.pair_id, (unsigned long long)d.guest_cycle, d.width, d.height,
        d.staged_mask, d.mode, (unsigned long long)d.presents);
    t.put(caps.c_str(), caps.size());
    t.lit("]}");
    // The 4,096 bytes beyond the captures have to hold all other fields, and the two escaped
    // failure texts alone can take 3,072 of them, so the finished reply is checked as well.
    if (!t.ok() || t.full()) return debug_reply_error(id, "capture metadata response overflow");
    debug_server_send_line(t.c_str());
}

// Every check comes before the arm call, so a refused request leaves the renderer's dump setting
// as it was. A missing path is an error, while an empty one is a valid request.
void handle_stereo_dump(int id, const char* line) {
    const int count = json_get_int(line, "count", 1);
    char path[400];
    if (!json_get_str(line, "path", path, sizeof path)) return debug_reply_error(id, "missing path");
    if (count < 1 || count > kMaxCaptures) return debug_reply_error(id, "count must be 1..100");
    // An empty path arms with a count of 0, which a client cannot ask for directly because counts
    // below 1 are refused. The count is checked for this case too, and the reply repeats the
    // requested number.
    if (!path[0]) {
        gl_renderer_stereo_dump_arm("", 0);
    } else {
        char dir[kPrefixMax];
        if (const char* err = debug_dump_folder(path, dir, sizeof dir)) return debug_reply_error(id, err);
        gl_renderer_stereo_dump_arm(dir, count);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

}  // extern "C"
