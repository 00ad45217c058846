/* Presentation, resolution, HD-texture and video-information commands.
 *
 * Design notes:
 * - The two present listings are built in one heap text sized from the
 *   request; a record goes in only while the text is below the row's
 *   budget, so the reply always closes.
 * - The presented image goes into the debug output folder under a plain
 *   name only, through a temporary file renamed after a clean write, so a
 *   refused or failed request leaves nothing behind.
 * - Texts that come from other modules (pack folder, diagnostics, failure
 *   texts) are escaped before they go between quotes.
 * - dynres_check steps the internal scale inside the command: the steps
 *   and the restore happen between two draws of the guest, and the level
 *   in force before is always restored. */
#include "debug/debug_present.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <SDL2/SDL.h>

#include "debug/debug_image.h"
#include "debug/debug_request.h"
#include "debug/debug_text.h"
#include "host/dynres_tick.h"
#include "host/frontend_control.h"
#include "host/png_writer.h"
#include "host/present_diag.h"
#include "platform/fs.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/gpu_gl_renderer.h"
#include "render/hdtex/gpu_hd_textures.h"
#include "render/vk/gpu_vk_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "state/present_image_ring.h"

namespace fs = std::filesystem;

namespace {

using ull = unsigned long long;

constexpr uint64_t kRingSlots = 4096;
constexpr const char* kBadPath = "path must be a plain file name";

int clamp_count(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

const char* backend_name() {
    const int b = gr_backend();
    return b == 1 ? "opengl" : b == 2 ? "vulkan" : "software";
}

// {"id":N,"ok":false,"error":"..."} with the text escaped.
void reply_error_text(int id, const char* text) {
    char esc[1024 * 6 + 8];
    json_escape_string(esc, sizeof esc, text ? text : "");
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, esc);
}

void sync_vram() {
    gl_renderer_render_thread_sync("dynres_check");
    const int b = gr_backend();
    if (b == 1)
        gl_renderer_sync_cpu();
    else if (b == 2)
        vk_renderer_sync_cpu();
}

const char* host_path_name(uint8_t kind) {
    static const char* const kNames[] = {"blank", "native43", "wide", "canonical"};
    return kind < 4 ? kNames[kind] : "?";
}

const char* gl_path_name(uint8_t kind) {
    static const char* const kNames[] = {"vram", "wide", "cpu", "blank", "interp", "stereo"};
    return kind < 6 ? kNames[kind] : "?";
}

// First readable sequence number among the last n of total.
uint64_t first_of(uint64_t total, int n) {
    const uint64_t want = uint64_t(n) < kRingSlots ? uint64_t(n) : kRingSlots;
    return total > want ? total - want : 0;
}

// Writes `rgb` as a PNG named `name` in the debug output folder; false when
// the file could not be made or written (nothing is left behind then).
bool write_rgb_png(const char* name, const uint8_t* rgb, int w, int h) {
    static unsigned s_seq = 0;
    const fs::path dir = debug_image_output_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path target = dir / name;
    const fs::path tmp = dir / (".karvo-tmp-" + std::to_string(::getpid()) + "-p" + std::to_string(++s_seq));
    std::string why;
    FILE* f = platform::create_file_exclusive(tmp, &why);
    if (!f) return false;
    bool ok = png_write_channels(f, rgb, w, h) != 0;
    ok = std::fflush(f) == 0 && ok && !std::ferror(f);
    ok = std::fclose(f) == 0 && ok;
    if (ok) {
        fs::rename(tmp, target, ec);
        ok = !ec;
    }
    if (!ok) fs::remove(tmp, ec);
    return ok;
}

void put_hd_diag(int id) {
    GpuHdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    static char root[4096 * 6 + 8];
    static char diag[4096 * 6 + 8];
    json_escape_string(root, sizeof root, d.root ? d.root : "");
    json_escape_string(diag, sizeof diag, d.diagnostic ? d.diagnostic : "");
    auto tf = [](int v) { return v ? "true" : "false"; };
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"root\":\"%s\",\"active\":%s,\"replacements\":%s,\"dump\":%s,\"format\":%d,"
        "\"backend\":\"%s\",\"replacement_backend_supported\":%s,\"replacement_count\":%llu,\"draw_queries\":"
        "%llu,"
        "\"matched_draws\":%llu,\"ready_draws\":%llu,\"applied_draws\":%llu,\"dumped_textures\":%llu,"
        "\"pending_dump_sources\":%llu,\"composition_hits\":%llu,\"composition_builds\":%llu,"
        "\"composition_pixels\":%llu,\"gl_uploads\":%llu,\"gl_evictions\":%llu,\"decoded_images\":%llu,"
        "\"decode_evictions\":%llu,\"decoded_bytes\":%llu,\"diagnostic\":\"%s\"}",
        id, root, tf(d.active), tf(d.replacements), tf(d.dump), int(d.format), backend_name(),
        tf(gr_backend() == 1), ull(d.replacement_count), ull(d.draw_queries), ull(d.matched_draws),
        ull(d.ready_draws), ull(d.applied_draws), ull(d.dumped_textures), ull(d.pending_dump_sources),
        ull(d.composition_hits), ull(d.composition_builds), ull(d.composition_pixels), ull(d.gl_uploads),
        ull(d.gl_evictions), ull(d.decoded_images), ull(d.decode_evictions), ull(d.decoded_bytes), diag);
}

}  // namespace

extern "C" {

uint64_t debug_present_vram_hash(void) {
    constexpr uint64_t kPrime = 0x100000001B3ull;
    uint64_t h = 0x14650FB0739D0383ull;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const uint16_t px = gr_vram_read(x, y);
            h = ((h ^ (px & 0xFFu)) * kPrime) ^ (px >> 8);
            if (y != 511 || x != 1023) h *= kPrime;
        }
    return h;
}

void handle_present_ring(int id, const char* line) {
    const int n = clamp_count(json_get_int(line, "n", 300), 1, int(kRingSlots));
    const size_t budget = size_t(n) * 128 - 32;
    DebugText o(size_t(n) * 128 + 96);
    if (!o.ok()) return debug_reply_error(id, "alloc failed");
    const uint64_t total = present_ring_total();
    o.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, ull(total));
    bool first = true;
    for (uint64_t s = first_of(total, n); s < total && o.size() < budget; ++s) {
        PresentRingEntry e{};
        if (!present_ring_get(s, &e)) continue;
        o.add_keep(4, "%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%ld,%u,%u,%u,%u]", first ? "" : ",", ull(s),
                   unsigned(e.frame), host_path_name(e.kind), unsigned(e.source_width),
                   unsigned(e.display_width), unsigned(e.shown_height), unsigned(e.world_scene),
                   unsigned(e.native_43), unsigned(e.fallback), long(e.tag_age), unsigned(e.nw_extra),
                   unsigned(e.gte_verts), unsigned(e.overlay_prims), unsigned(e.backdrop_veto));
        first = false;
    }
    o.reopen();
    o.lit("]}");
    debug_server_send_line(o.c_str());
}

void handle_gl_present_ring(int id, const char* line) {
    const int n = clamp_count(json_get_int(line, "n", 300), 1, int(kRingSlots));
    const size_t budget = size_t(n) * 112 - 64;
    DebugText o(size_t(n) * 112 + 96);
    if (!o.ok()) return debug_reply_error(id, "alloc failed");
    const uint64_t total = gl_renderer_pres_total();
    o.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[", id, ull(total),
          unsigned(SDL_GetTicks()));
    bool first = true;
    for (uint64_t s = first_of(total, n); s < total && o.size() < budget; ++s) {
        GlPresentRecord r{};
        if (!gl_renderer_pres_get(s, &r)) continue;
        o.add_keep(4, "%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]",
                   first ? "" : ",", ull(s), unsigned(r.frame), gl_path_name(r.kind), unsigned(r.ms), r.sx,
                   r.sy, r.sw, r.sh, r.dx, r.dy, r.dw, r.dh, unsigned(r.probe_rgb[0]),
                   unsigned(r.probe_rgb[1]), unsigned(r.probe_rgb[2]), unsigned(r.gl_error),
                   unsigned(r.src_rgb[0]), unsigned(r.src_rgb[1]), unsigned(r.src_rgb[2]),
                   unsigned(r.src_valid));
        first = false;
    }
    o.reopen();
    o.lit("]}");
    debug_server_send_line(o.c_str());
}

void handle_present_image_ring_stats(int id, const char*) {
    gl_renderer_render_thread_sync("present_image_ring");
    int32_t lo = 0, hi = 0;
    int count = 0;
    uint32_t slo = 0, shi = 0;
    present_image_ring_span(&lo, &hi, &count);
    present_image_ring_sequence_span(&slo, &shi);
    if (count <= 0) lo = hi = count = 0;
    if (shi == 0) slo = 0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%d,\"oldest_sequence\":%u,"
        "\"newest_sequence\":%u,\"frozen\":%d,\"capacity\":%d,\"height\":%d}",
        id, unsigned(lo), unsigned(hi), count, unsigned(slo), unsigned(shi),
        present_image_ring_frozen() ? 1 : 0, PRESENT_IMAGE_SLOTS, PRESENT_IMAGE_ROWS);
}

void handle_present_image_ring_get(int id, const char* line) {
    const int frame = json_get_int(line, "frame", -1);
    const int sequence = json_get_int(line, "sequence", -1);
    char path[512];
    if (!json_get_str(line, "path", path, sizeof path) || !path[0] || (frame < 0 && sequence < 0))
        return debug_reply_error(id, "need frame or sequence and path");
    if (!debug_image_plain_name(path)) return debug_reply_error(id, kBadPath);
    gl_renderer_render_thread_sync("present_image_ring");
    uint8_t* rgb = nullptr;
    int w = 0, h = 0;
    int32_t got_frame = frame;
    const int held = sequence >= 0
                         ? present_image_ring_get_sequence_rgb(uint32_t(sequence), &rgb, &w, &h, &got_frame)
                         : present_image_ring_get_rgb(frame, &rgb, &w, &h);
    if (!held || !rgb) {
        std::free(rgb);
        return debug_reply_error(id, "image not in presented-image ring");
    }
    const bool ok = write_rgb_png(path, rgb, w, h);
    std::free(rgb);
    if (!ok) return debug_reply_error(id, "png write failed");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"sequence\":%d,\"width\":%d,\"height\":%d}",
                          id, unsigned(got_frame), sequence >= 0 ? sequence : -1, w, h);
}

void handle_frame_perf(int id, const char*) {
    // The renderer keeps no aggregates (its record is zero-filled and counts
    // no samples), so there is nothing to report but the error.
    alignas(8) unsigned char record[144] = {};
    const int samples = gl_renderer_perf_aggregate(-1, record);
    (void)samples;
    debug_reply_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
}

void handle_video_info(int id, const char*) {
    int dynamic = 0, level = 0, floor = 0, ceiling = 0;
    psx_dynres_summary(&dynamic, &level, &floor, &ceiling);
    GlScaleInfo si{};
    const int gl = gl_renderer_scale_info(&si) ? 1 : 0;
    int32_t preset = 0, ref_lines = 0, req = 0, hidpi = 0, ww = 0, wh = 0, dw = 0, dh = 0;
    psx_video_resolution_info(&preset, &ref_lines, &req, &hidpi, &ww, &wh, &dw, &dh);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const int eff = gr_scale();
    const unsigned lines = unsigned(eff > 1 ? eff : 1) * d.height;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%"
        "s\","
        "\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,\"texture_"
        "filter\":%d,"
        "\"internal_lines\":%u,\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,\"gl_swap_interval\":%d,"
        "\"gl_clamp_reason\":%d,\"gl_alloc_retries\":%d,\"gl_budget_mib\":%d,\"fbo_w\":%d,\"fbo_h\":%d,"
        "\"hidpi_window\":%d,\"window_w\":%d,\"window_h\":%d,\"drawable_w\":%d,\"drawable_h\":%d,"
        "\"display_x\":%u,\"display_y\":%u,\"display_w\":%u,\"display_h\":%u,\"hr_scale\":%d,\"windowed\":%d,"
        "\"hires_window_x\":%d,\"hires_window_w\":%d,\"hires_fbo_w\":%d,\"hires_fbo_h\":%d,"
        "\"hires_window_grows\":%d,\"hires_window_tiles\":%d,\"hires_window_mib\":%d}",
        id, dynamic, level, floor, gl ? si.dyn_alloc_scale : 0, backend_name(), preset, ref_lines, req, eff,
        gr_texture_filter(), lines, gl, si.gpu_max_dim, si.max_scale, gl_renderer_get_swap_interval(),
        si.clamp_reason, si.alloc_retries, si.budget_mib, si.surface_w, si.surface_h, hidpi, ww, wh, dw, dh,
        unsigned(d.display_x), unsigned(d.display_y), unsigned(d.width), unsigned(d.height), si.hr_scale,
        si.hiwin, si.hiwin_x, si.hiwin_w, si.hiwin_w_px, si.hiwin_h_px, si.hiwin_grows, si.hiwin_tiles,
        si.hiwin_mib);
}

void handle_window_size(int id, const char* line) {
    const int w = json_get_int(line, "w", -1);
    const int h = json_get_int(line, "h", -1);
    // Taken as unsigned: a negative size is far above the limit.
    const unsigned uw = unsigned(w), uh = unsigned(h);
    if (uw < 64 || uw > 16384 || uh < 64 || uh > 16384 || !psx_debug_window_size(int(uw), int(uh)))
        return debug_reply_error(id, "need a window and 64<=w,h<=16384");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d}", id, w, h);
}

void handle_display_aspect(int id, const char* line) {
    const int num = json_get_int(line, "num", -1);
    const int den = json_get_int(line, "den", -1);
    const int adaptive = json_get_int(line, "adaptive", 0) != 0;
    if (!psx_debug_display_aspect(uint32_t(num), uint32_t(den), adaptive))
        return debug_reply_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", id, num, den,
                          adaptive);
}

void handle_dynres(int id, const char*) {
    constexpr size_t kCap = 2048;
    char buf[kCap + 1];
    buf[0] = '\0';
    psx_dynres_status_json(buf, sizeof buf);
    // A fragment that filled the whole buffer may have been cut mid-member.
    const size_t n = std::strlen(buf);
    if (n == 0 || n >= kCap)
        debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
    else
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, buf);
}

void handle_dynres_force(int id, const char* line) {
    const int scale = json_get_int(line, "scale", -1);
    if (scale < 0) return debug_reply_error(id, "need scale (0 releases)");
    gl_renderer_render_thread_sync("dynres_force");
    const int level = psx_dynres_force(scale);
    if (level < 0) return debug_reply_error(id, "dynamic resolution is not on");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, level,
                          scale != 0 ? 1 : 0);
}

void handle_dynres_check(int id, const char* line) {
    char seq[256];
    if (!json_get_str(line, "seq", seq, sizeof seq)) return debug_reply_error(id, "need seq");
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    if (st.ceiling <= 1) return debug_reply_error(id, "runtime scale steps are not available");
    const int before = st.level;
    sync_vram();
    const uint64_t hash0 = debug_present_vram_hash();
    int mismatches = 0;
    DebugText steps(4096);
    bool first = true;
    for (char* tok = seq; tok && *tok && steps.size() <= 3935;) {
        char* comma = std::strchr(tok, ',');
        if (comma) *comma = '\0';
        const int to = std::atoi(tok);
        const int ok = gl_renderer_step_internal_scale_now(to);
        gl_renderer_dynres_stats(&st);
        sync_vram();
        const int same = debug_present_vram_hash() == hash0;
        if (!same) ++mismatches;
        steps.add("%s{\"to\":%d,\"ok\":%d,\"level\":%d,\"same\":%d,\"ms\":%.3f,\"rects\":%d}",
                  first ? "" : ",", to, ok, int(st.level), same, st.last_ms, int(st.rects));
        first = false;
        tok = comma ? comma + 1 : nullptr;
    }
    gl_renderer_step_internal_scale_now(before);
    gl_renderer_dynres_stats(&st);
    sync_vram();
    if (debug_present_vram_hash() != hash0) ++mismatches;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,\"steps\":[%s]}", id,
        ull(hash0), mismatches, int(st.level), steps.c_str());
}

void handle_hd_textures(int id, const char* line) {
    const int replacements = json_get_int(line, "replacements", -1);
    const int dump = json_get_int(line, "dump", -1);
    const int reload = json_get_int(line, "reload", 0);
    if (replacements != -1 || dump != -1 || reload != 0) {
        auto valid = [](int v) { return v >= -1 && v <= 1; };
        if (!valid(replacements) || !valid(dump))
            return debug_reply_error(id, "replacements and dump must be 0 or 1");
        GpuHdTextureDiag d{};
        gpu_hd_textures_get_diag(&d);
        if (!d.root || !d.root[0])
            return debug_reply_error(id, "no texture pack is configured; enable the mod and click Play");
        const std::string root = d.root;  // the diagnostics' text ends with a reconfigure
        char err[1024] = "";
        if (replacements == -1) {
            if (dump != -1) gpu_hd_textures_set_dump_enabled(dump);
            if (reload && !gpu_hd_textures_reload(err, sizeof err)) return reply_error_text(id, err);
        } else {
            const int dump_on = dump == -1 ? gpu_hd_textures_dump_enabled() : dump;
            if (!gpu_hd_textures_configure(root.c_str(), replacements, dump_on, err, sizeof err))
                return reply_error_text(id, err);
        }
    }
    put_hd_diag(id);
}

}  // extern "C"
