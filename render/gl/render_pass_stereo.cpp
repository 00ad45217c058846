// Stereo pairs and the PNG dumps of render passes: eye passes capture into
// the staging pair, a complete pair is published (staging and current swap
// in one store), and armed dumps write eyes, side-by-side pictures and
// generation images through the atomic writer.
#include <GL/glcorearb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/png_writer.h"
#include "platform/fs.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/render_pass_internal.h"

namespace {

// Keeps two stereo pairs and swaps their roles by flipping one index, so a reader sees either the
// old pair or the complete new one. An eye pass ends in gl_renderer_stereo_end, which captures it
// and sets its mask bit; publishing needs both bits, then makes the pair current for the readers,
// the eye copy and the dump. The stage reset clears the bits before a new pair is captured.
// Generation dumps share the row reader and PNG writer but keep their own directory, count and
// numbering.
constexpr uint64_t kImageBudget = 1ull << 28;
// A prefix has at most 399 characters, and the longest generation file name adds 49, so the path
// buffers of kPrefixMax + 64 hold both and the terminator.
constexpr size_t kPrefixMax = 400;
constexpr int kMaxCaptures = 100;

struct StereoPair {
    rp::Image eye[2];
    int32_t rect[4] = {};
    // Bit e is set once eye e has been captured; 3 means both are there.
    uint32_t mask = 0;
    uint64_t pair_id = 0, guest_cycle = 0;
    int32_t view[2][3] = {};
};

using CaptureRecord = GlStereoCaptureRecord;

StereoPair s_pair[2];
int s_current = 0;
int s_valid = 0;
uint32_t s_mode = 0;
uint64_t s_presents = 0;
std::string s_stereo_dump_dir;
int s_stereo_dump_left = 0;
CaptureRecord s_captures[kMaxCaptures];
int s_capture_count = 0;
std::string s_pdump_dir;
int s_pdump_left = 0;
// Not reset by arming, so a second dump into the same directory continues the numbers rather than
// reusing them.
unsigned long long s_pdump_gen = 0;

StereoPair& staging() {
    return s_pair[s_current ^ 1];
}

// An image's RGBA rows, top row first: the surfaces keep VRAM row y at GL
// row y, so the read order is already the picture's.
bool eye_rows(const rp::Image& im, std::string* out) {
    if (!im.fbo || im.w <= 0 || im.h <= 0) return false;
    const uint64_t bytes = uint64_t(im.w) * uint64_t(im.h) * 4;
    // The limit is inclusive: 8192 x 8192 x 4 is exactly 1 << 28 and passes. These early refusals
    // leave *out untouched.
    if (bytes > kImageBudget) return false;
    out->assign(size_t(bytes), '\0');
    return rp::read_rgba(im.fbo, 0, 0, im.w, im.h, reinterpret_cast<uint8_t*>(out->data())) != 0;
}

// Drops alpha by copying three of each four bytes, then encodes into memory, so a failed encode
// never reaches the target path.
bool write_png(const std::string& path, const uint8_t* rgba, int w, int h) {
    std::string rgb(size_t(w) * size_t(h) * 3, '\0');
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) std::memcpy(&rgb[i * 3], rgba + i * 4, 3);
    char* mem = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&mem, &len);
    if (!f) return false;
    const int ok = png_write_channels(f, reinterpret_cast<const uint8_t*>(rgb.data()), w, h);
    // The stream must be closed before mem and len are used: only a flush or close brings them up
    // to date. The buffer is then ours to free, also when encoding failed.
    std::fclose(f);
    bool wrote = false;
    if (ok) {
        std::string why;
        wrote = platform::write_file_atomic(path, mem, len, &why);
    }
    std::free(mem);
    return wrote;
}

void stereo_dump(const StereoPair& p) {
    std::string rows[2];
    const char* names[2] = {"left", "right"};
    char path[kPrefixMax + 64];
    bool eyes = true;
    for (int e = 0; e < 2; ++e) {
        // An eye that can't be read doesn't stop the other from being written; only the
        // side-by-side picture is dropped.
        if (!eye_rows(p.eye[e], &rows[e])) {
            eyes = false;
            continue;
        }
        std::snprintf(path, sizeof path, "%s/p%06llu_%s.png", s_stereo_dump_dir.c_str(),
                      (unsigned long long)p.pair_id, names[e]);
        if (!write_png(path, reinterpret_cast<const uint8_t*>(rows[e].data()), p.eye[e].w, p.eye[e].h) &&
            e == 1)
            eyes = false;
    }
    if (eyes) {
        const int w = p.eye[0].w, h = p.eye[0].h;
        // Sized from the left eye alone, which holds because publishing refuses eyes of different
        // sizes. At width 320 a row is 1280 bytes, so line y starts at y * 2560 and its right half
        // 1280 bytes later.
        std::string sbs(size_t(w) * 2 * size_t(h) * 4, '\0');
        const size_t row = size_t(w) * 4;
        for (int y = 0; y < h; ++y) {
            std::memcpy(&sbs[size_t(y) * row * 2], rows[0].data() + size_t(y) * row, row);
            std::memcpy(&sbs[size_t(y) * row * 2 + row], rows[1].data() + size_t(y) * row, row);
        }
        std::snprintf(path, sizeof path, "%s/p%06llu_sbs.png", s_stereo_dump_dir.c_str(),
                      (unsigned long long)p.pair_id);
        write_png(path, reinterpret_cast<const uint8_t*>(sbs.data()), w * 2, h);
    }
    // The record is kept even if the pictures failed. Arming sets the count to 0 and allows at
    // most kMaxCaptures pairs, so one armed run fits the array.
    if (s_capture_count < kMaxCaptures) {
        CaptureRecord& c = s_captures[s_capture_count++];
        c.pair_id = p.pair_id;
        c.guest_cycle = p.guest_cycle;
        c.w = uint32_t(p.eye[0].w);
        c.h = uint32_t(p.eye[0].h);
        std::memcpy(c.view, p.view, sizeof c.view);
    }
    if (s_stereo_dump_left > 0) --s_stereo_dump_left;
}

}  // namespace

namespace rp {

// Walks the components between slashes and refuses only one that is exactly "..": "a/../b" fails,
// "a..b" and "..." pass. Null and empty prefixes are refused as well.
int dump_prefix_ok(const char* prefix) {
    if (!prefix || !*prefix) return 0;
    const size_t n = std::strlen(prefix);
    if (n >= kPrefixMax) return 0;
    const char* p = prefix;
    while (*p) {
        const char* end = std::strchr(p, '/');
        const size_t len = end ? size_t(end - p) : std::strlen(p);
        if (len == 2 && p[0] == '.' && p[1] == '.') return 0;
        if (!end) break;
        p = end + 1;
    }
    return 1;
}

void stereo_note_rect(int x, int y, int w, int h) {
    StereoPair& s = staging();
    s.rect[0] = x;
    s.rect[1] = y;
    s.rect[2] = w;
    s.rect[3] = h;
}

// Frees the images of both pairs; with s_valid at 0 the pixel and copy calls refuse until the next
// publish.
void stereo_release() {
    for (StereoPair& p : s_pair)
        for (Image& im : p.eye) free_image(im);
    s_valid = 0;
}

// Writes the generation's images as PNG files while a generation dump is armed.
void dump_generation(int slot) {
    const Generation* g = generation(slot);
    if (s_pdump_left <= 0 || !g) return;
    char path[kPrefixMax + 64];
    for (uint32_t i = 0; i < g->count; ++i) {
        const Image* im = generation_image(slot, int(i));
        if (!im) break;
        std::string rows;
        // An unreadable image ends the dump without spending the armed count or the number, so the
        // next generation dumped writes under the same number.
        if (!eye_rows(*im, &rows)) return;
        // Generation 7, image 2 at phase 1234 becomes g007_02_a01234.png.
        std::snprintf(path, sizeof path, "%s/g%03llu_%02u_a%05u.png", s_pdump_dir.c_str(), s_pdump_gen, i,
                      g->phases[i]);
        write_png(path, reinterpret_cast<const uint8_t*>(rows.data()), im->w, im->h);
    }
    ++s_pdump_gen;
    --s_pdump_left;
}

}  // namespace rp

extern "C" {

// Publishing swaps the pairs but leaves their mask bits, so the new staging pair still carries
// those of its earlier use; this call clears them before fresh eyes are captured.
void gl_renderer_stereo_stage_reset(void) {
    gl_renderer_render_thread_sync("stereo_stage_reset");
    staging().mask = 0;
}

// Forgets the published pair, the staged bits, the records and an armed stereo dump, but keeps the
// images allocated; stereo_release is what frees them.
void gl_renderer_stereo_reset(void) {
    gl_renderer_render_thread_sync("stereo_reset");
    s_valid = 0;
    s_pair[0].mask = s_pair[1].mask = 0;
    s_mode = 0;
    s_stereo_dump_left = 0;
    s_capture_count = 0;
    s_presents = 0;
    rp::mod_session_reset();
}

int gl_renderer_stereo_set_presentation(uint32_t mode) {
    gl_renderer_render_thread_sync("stereo_set_presentation");
    if (mode > 1) return 0;
    s_mode = mode;
    return 1;
}

// Ends the active pass, keeping its picture only if commit is set. Without commit the result is 1;
// with it, 1 means the eye was captured with no GL error. With no active pass it returns 0 and
// restores nothing.
int gl_renderer_stereo_end(int eye, int commit) {
    gl_renderer_render_thread_sync("stereo_end");
    if (!rp::pass_is_active()) return 0;
    rp::flush_pipeline();
    int result = commit ? 0 : 1;
    const int r = rp::pass_scale();
    const int w = rp::pass_w() * r, h = rp::pass_h() * r;
    // A 320 x 240 pass at scale 4 is 1280 x 960, counted as 19660800 bytes against the budget.
    const uint64_t bytes = uint64_t(w) * uint64_t(h) * 4 * 4;
    if (commit && (eye == 0 || eye == 1) && bytes <= kImageBudget) {
        rp::Image& im = staging().eye[eye];
        if (rp::make_color_fbo(&im.tex, nullptr, &im.fbo, &im.w, &im.h, w, h, GL_RGBA8, GL_RGBA,
                               GL_UNSIGNED_BYTE)) {
            // Clears older GL errors so that the check after the capture reports only the
            // capture's own.
            rp::drain_errors();
            rp::capture_into(im.fbo);
            if (rp::take_error() == GL_NO_ERROR) {
                staging().mask |= 1u << eye;
                result = 1;
            }
        }
    }
    // Reached by discarded, failed and captured passes alike, and after the capture, which needs
    // the pass's picture.
    rp::transaction_restore_ex(0);
    return result;
}

int gl_renderer_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t view[2][3]) {
    gl_renderer_render_thread_sync("stereo_publish");
    StereoPair& s = staging();
    if (s.mask != 3 || s.eye[0].w != s.eye[1].w || s.eye[0].h != s.eye[1].h) return 0;
    s.pair_id = pair_id;
    s.guest_cycle = guest_cycle;
    if (view) std::memcpy(s.view, view, sizeof s.view);
    // From here staging() names the pair that was current before, and the dump below reads the new
    // current one.
    s_current ^= 1;
    s_valid = 1;
    if (s_stereo_dump_left > 0) stereo_dump(s_pair[s_current]);
    return 1;
}

// Fills pair id, cycle and size even when nothing is published, so read them together with valid.
// The buffer must hold a whole GlStereoDiag.
void gl_renderer_stereo_diag(void* out) {
    gl_renderer_render_thread_sync("stereo_diag");
    if (!out) return;
    GlStereoDiag d{};
    const StereoPair& c = s_pair[s_current];
    d.pair_id = c.pair_id;
    d.guest_cycle = c.guest_cycle;
    d.presents = s_presents;
    d.valid = uint32_t(s_valid);
    d.staged_mask = staging().mask;
    d.mode = s_mode;
    d.width = uint32_t(c.eye[0].w);
    d.height = uint32_t(c.eye[0].h);
    std::memcpy(out, &d, sizeof d);
}

// A null or empty prefix or a count below 1 disarms quietly; a refused prefix disarms with a
// message. Records of the previous run stay readable until the next successful arming.
void gl_renderer_stereo_dump_arm(const char* prefix, int n) {
    gl_renderer_render_thread_sync("stereo_dump_arm");
    if (prefix && *prefix && n > 0 && rp::dump_prefix_ok(prefix)) {
        s_stereo_dump_dir = prefix;
        s_capture_count = 0;
        s_stereo_dump_left = std::min(n, kMaxCaptures);
        return;
    }
    if (prefix && *prefix && n > 0)
        std::fprintf(stderr,
                     "karvo: stereo dump prefix refused (400 bytes or more, or a \"..\" component)\n");
    s_stereo_dump_left = 0;
}

// Returns how many records were copied, the smaller of n and those held: with 3 held, n = 10 gives
// 3. The buffer needs room for that many.
int gl_renderer_stereo_capture_records(void* out, uint32_t n) {
    gl_renderer_render_thread_sync("stereo_capture_records");
    if (!out) return 0;
    const int k = int(std::min<uint32_t>(n, uint32_t(s_capture_count)));
    std::memcpy(out, s_captures, sizeof(CaptureRecord) * size_t(k));
    return k;
}

// Capacity is in bytes but the result is in pixels: a 640 x 480 eye needs 1228800 bytes and
// returns 307200. On refusal w and h are not written.
int gl_renderer_stereo_eye_pixels(int eye, uint8_t* out, uint64_t capacity, int32_t* w, int32_t* h) {
    gl_renderer_render_thread_sync("stereo_eye_pixels");
    if (eye < 0 || eye > 1 || !s_valid) return 0;
    const rp::Image& im = s_pair[s_current].eye[eye];
    const uint64_t bytes = uint64_t(im.w) * uint64_t(im.h) * 4;
    if (!out || capacity < bytes) return 0;
    std::string rows;
    if (!eye_rows(im, &rows)) return 0;
    std::memcpy(out, rows.data(), rows.size());
    if (w) *w = im.w;
    if (h) *h = im.h;
    return im.w * im.h;
}

int gl_renderer_stereo_current_pair(uint64_t* pair_id, uint64_t* guest_cycle) {
    gl_renderer_render_thread_sync("stereo_current_pair");
    const StereoPair& c = s_pair[s_current];
    // Unlike the diagnostic, reports 0 for both values while no pair is valid.
    if (pair_id) *pair_id = s_valid ? c.pair_id : 0;
    if (guest_cycle) *guest_cycle = s_valid ? c.guest_cycle : 0;
    return s_valid;
}

// Scales the published eye to w x h in the caller's texture through a temporary framebuffer; the
// texture stays the caller's.
int gl_renderer_stereo_copy_eye(int eye, uint32_t dst_tex, int w, int h) {
    gl_renderer_render_thread_sync("stereo_copy_eye");
    if (eye < 0 || eye > 1 || !s_valid || !dst_tex || w <= 0 || h <= 0 || !rp::gl_ready()) return 0;
    const rp::Image& im = s_pair[s_current].eye[eye];
    if (!im.fbo) return 0;
    GLint read = 0, draw = 0;
    rp::gl.glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    rp::gl.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    const GLboolean scissor = rp::gl.glIsEnabled(GL_SCISSOR_TEST);
    rp::drain_errors();
    GLuint fbo = 0;
    rp::gl.glGenFramebuffers(1, &fbo);
    rp::gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    rp::gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, dst_tex, 0);
    int ok = rp::gl.glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (ok) {
        // An enabled scissor test would clip the blit to its box.
        rp::gl.glDisable(GL_SCISSOR_TEST);
        rp::gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, im.fbo);
        // The surfaces keep VRAM rows top first; a swapchain image wants them bottom up.
        rp::gl.glBlitFramebuffer(0, im.h, im.w, 0, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        ok = rp::take_error() == GL_NO_ERROR;
    }
    // Bindings and scissor go back to the saved state after a failed copy too, so the surrounding
    // rendering does not notice the call.
    rp::gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
    rp::gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
    if (scissor) rp::gl.glEnable(GL_SCISSOR_TEST);
    rp::gl.glDeleteFramebuffers(1, &fbo);
    return ok;
}

// Takes any positive count uncapped, since generation dumps fill no record array.
void gl_renderer_pass_dump_arm(const char* prefix, int n) {
    gl_renderer_render_thread_sync("pass_dump_arm");
    if (prefix && *prefix && n > 0 && rp::dump_prefix_ok(prefix)) {
        s_pdump_dir = prefix;
        s_pdump_left = n;
        return;
    }
    if (prefix && *prefix && n > 0)
        std::fprintf(stderr,
                     "karvo: render pass dump prefix refused (400 bytes or more, or a \"..\" component)\n");
    s_pdump_left = 0;
}

}  // extern "C"
