/* Image commands and the display ring. Pictures are converted to packed RGB
 * and written by png_write_channels (host/png_writer) into the output folder
 * "<memory-card folder>/debug"; present_shot is handed to the host's
 * screenshot slot (host/present_diag), which writes after presenting.
 *
 * Design notes:
 * - A request's "path" is a plain file name: it can never name a file
 *   outside the output folder. Every file is written to a temporary name in
 *   that folder and renamed over the target only after a clean write, so a
 *   failed command leaves the old file (or none), never half a picture.
 * - The display ring's pixel block (88,080,384 bytes) is allocated at the
 *   first capture and kept: slot k's 640 x 256 pixels at k x 1,376,256,
 *   followed by its 1 MiB copy of the whole VRAM. A slot holds frame f only
 *   while its valid flag is set and its frame field equals f.
 * - Buffer sizes are computed in 64 bits and refused before they could wrap
 *   the int pitch and capacity arguments of the renderer calls. */
#include "debug/debug_image.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "debug/debug_request.h"
#include "host/host_osd.h"
#include "host/png_writer.h"
#include "host/present_diag.h"
#include "platform/fs.h"
#include "render/gl/gl_rt_backend.h"
#include "render/gl/gpu_gl_renderer.h"
#include "render/vk/gpu_vk_renderer.h"
#include "runtime/devices/memcard.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/ws.h"
#include "runtime/gpu/ws_split.h"
#include "state/gpu_timeline.h"

namespace fs = std::filesystem;

namespace {

// This is one whole VRAM of 1024 x 512 = 524,288 words, or 1,048,576 bytes in each slot's copy.
constexpr size_t kVramWords = 1024u * 512u;
constexpr size_t kSlotPixelBytes = DEBUG_DISPLAY_RING_W * DEBUG_DISPLAY_RING_H * 2u;  // 327,680
constexpr size_t kSlotStride = kSlotPixelBytes + kVramWords * 2u;                     // 1,376,256
constexpr size_t kRingBytes = kSlotStride * DEBUG_DISPLAY_RING_SLOTS;                 // 88,080,384
// A change to the slot size or the slot count stops the build here. The figures in use are 64
// slots of 1,376,256 bytes.
static_assert(kRingBytes == 88080384u, "display ring block");

constexpr uint32_t kTimelineDisplayCapture = 8;  // GPU timeline kind of a ring capture
// At this limit a buffer takes 536,870,911 x 4 = 2,147,483,644 bytes, just under the int maximum
// of 2,147,483,647; one more pixel would pass it.
constexpr uint64_t kMaxPixels = 0x1FFFFFFFu;     // pitch (4 bytes a pixel) still fits an int
constexpr const char* kBadPath = "path must be a plain file name";

// The two pointers lead into the shared ring block and are set once, when the first capture
// allocates it. A slot owns no memory and must never be freed by itself.
struct DisplaySlot {
    uint32_t frame;  /* low 32 bits of the captured frame */
    uint16_t width;  /* at most 640 */
    uint16_t height; /* at most 256 */
    uint8_t depth24; /* 1 = 24-bit scan-out: the words are packed bytes */
    uint8_t valid;   /* 1 = complete capture of `frame` */
    uint16_t* px;    /* width x height words, rows of width */
    uint16_t* vram;  /* 1024 x 512 words */
};

DisplaySlot s_disp_ring[DEBUG_DISPLAY_RING_SLOTS];
uint8_t* s_disp_ring_px;     /* null until the first capture */
int s_disp_ring_switch = -1; /* PSX_DISPLAY_RING: -1 not read yet, 0 off, 1 on */
// While this is set, captures return before touching any slot, so the frames already held stay
// readable.
int s_disp_ring_frozen;      /* capture mark */
std::string s_card_dir;      /* empty: card 1's folder, else the working folder */
std::string s_out_dir_text;  /* debug_image_output_dir's storage */
// Raised before each temporary file is created, so two files of one process never share a
// temporary name; the process id in the name separates processes.
unsigned s_tmp_seq;          /* temporary names of this process */
// The newest slot's VRAM when it was read from the renderer at once, with
// the renderer's generation then: while that holds, the slot is what a peek
// would read now.
const uint16_t* s_snap_vram;
// Meaningful only while s_snap_vram is not null; both are set together by a capture.
uint64_t s_snap_gen;

// The variable is read on the first call and the answer kept, so later changes to the environment
// have no effect. Unset, empty or "1" means on; "0", or any text that begins with '0', means off.
bool ring_switch_on() {
    if (s_disp_ring_switch < 0) {
        const char* v = std::getenv("PSX_DISPLAY_RING");
        s_disp_ring_switch = (v && v[0] == '0') ? 0 : 1;
    }
    return s_disp_ring_switch != 0;
}

// ---------------------------------------------------------------- files

fs::path out_dir() {
    // An explicit card folder wins over the path of card 1. A card path without a folder part,
    // such as "card.mcd", has an empty parent, so the result becomes "./debug".
    fs::path base;
    if (!s_card_dir.empty()) {
        base = s_card_dir;
    } else {
        const char* card = nullptr;
        if (memcard_debug_info(0, &card, nullptr, nullptr, nullptr, nullptr) == 0 && card && *card)
            base = fs::path(card).parent_path();
    }
    if (base.empty()) base = ".";
    return base / "debug";
}

// After a successful out_open exactly one of out_commit or out_abort must follow: they close the
// stream and see to it that the temporary file is renamed or removed.
struct OutFile {
    fs::path target;
    fs::path tmp;
    FILE* f = nullptr;
};

// On false no stream is open, so the caller needs no out_abort. The folder error is not looked at,
// because a missing folder makes the file creation below fail anyway.
bool out_open(const char* name, OutFile& o) {
    const fs::path dir = out_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    o.target = dir / name;
    // The temporary file sits beside its target, so the later rename stays within one file system
    // and can replace the old file in one step.
    o.tmp = dir / (".karvo-tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++s_tmp_seq));
    std::string why;
    o.f = platform::create_file_exclusive(o.tmp, &why);
    return o.f != nullptr;
}

// Drops a half-written file: the stream is closed first, then the temporary name removed. The
// target is not touched.
void out_abort(OutFile& o) {
    if (o.f) std::fclose(o.f);
    o.f = nullptr;
    std::error_code ec;
    fs::remove(o.tmp, ec);
}

enum CommitResult { COMMIT_OK, COMMIT_WRITE_FAILED, COMMIT_RENAME_FAILED };

CommitResult out_commit(OutFile& o) {
    // The order matters: fflush hands the stdio buffer to the system, and only then can fsync push
    // it to the disk. ferror also reports an earlier failed fwrite, which lets writers skip
    // checking each call.
    bool ok = std::fflush(o.f) == 0 && !std::ferror(o.f);
    if (ok) ok = ::fsync(::fileno(o.f)) == 0;
    // fclose stands on the left of && so that it runs even when an earlier step failed; otherwise
    // the stream would leak.
    ok = (std::fclose(o.f) == 0) && ok;
    o.f = nullptr;
    std::error_code ec;
    if (!ok) {
        fs::remove(o.tmp, ec);
        return COMMIT_WRITE_FAILED;
    }
    // Reached only after a clean flush, sync and close, so the target name never points to a
    // partly written file.
    fs::rename(o.tmp, o.target, ec);
    if (ec) {
        fs::remove(o.tmp, ec);
        return COMMIT_RENAME_FAILED;
    }
    return COMMIT_OK;
}

// Null on success, else the reply text.
const char* write_png(const char* name, const uint8_t* rgb, unsigned w, unsigned h) {
    // The caller keeps ownership of `rgb` and frees it whatever the result. A failed rename gives
    // the same text as a failed open, so the reply does not tell the two apart.
    OutFile o;
    if (!out_open(name, o)) return "cannot open file";
    if (!png_write_channels(o.f, rgb, static_cast<int>(w), static_cast<int>(h))) {
        out_abort(o);
        return "png encode failed";
    }
    switch (out_commit(o)) {
        case COMMIT_OK:
            return nullptr;
        case COMMIT_WRITE_FAILED:
            return "png encode failed";
        default:
            return "cannot open file";
    }
}

// Reads "path" (default when absent) into out[512]; false after answering a
// name that is not plain.
bool path_arg(int id, const char* line, const char* def, char out[512]) {
    // The default goes through the same name check as a client's path. On false the error has
    // already been sent, so the caller must return without a second reply.
    if (!json_get_str(line, "path", out, 512)) std::snprintf(out, 512, "%s", def);
    if (debug_image_plain_name(out)) return true;
    debug_reply_error(id, kBadPath);
    return false;
}

// The file a plain name was written to, escaped for a reply: the client
// reads the file there, not in its own working folder.
struct WrittenPath {
    // Callers build this as a temporary inside the send call. It lives until that whole statement
    // ends, so the c_str() pointer stays valid while the reply is formatted.
    std::string text;
    explicit WrittenPath(const fs::path& file) {
        std::error_code ec;
        // If the absolute path cannot be found, the path is reported as it was given rather than
        // failing a command whose file is already written.
        const fs::path a = fs::absolute(file, ec);
        const std::string raw = (ec ? file : a).lexically_normal().string();
        text.assign(raw.size() * 6 + 8, '\0');
        json_escape_string(text.data(), text.size(), raw.c_str());
        text.resize(std::strlen(text.c_str()));
    }
    explicit WrittenPath(const char* name) : WrittenPath(out_dir() / name) {}
};

// 0x00RRGGBB pixels (rows of `pitch_px`) to packed RGB; null when out of memory.
uint8_t* xrgb_to_rgb(const uint32_t* px, size_t pitch_px, unsigned w, unsigned h) {
    // The caller frees the result with std::free. Widening `w` first makes the product 64-bit, so
    // a large picture cannot wrap it.
    uint8_t* rgb = static_cast<uint8_t*>(std::malloc(size_t(w) * h * 3));
    if (!rgb) return nullptr;
    uint8_t* o = rgb;
    for (unsigned y = 0; y < h; ++y) {
        // The pitch counts pixels, not bytes, and may exceed `w`; the rest of the row is then
        // skipped. The top byte of a pixel is ignored: 0x00FF8000 becomes the bytes FF 80 00.
        const uint32_t* row = px + size_t(y) * pitch_px;
        for (unsigned x = 0; x < w; ++x) {
            const uint32_t p = row[x];
            *o++ = uint8_t(p >> 16);
            *o++ = uint8_t(p >> 8);
            *o++ = uint8_t(p);
        }
    }
    return rgb;
}

// 15-bit pixels to RGB, each channel << 3; null when out of memory.
uint8_t* bgr15_to_rgb(const uint16_t* px, unsigned w, unsigned h) {
    uint8_t* rgb = static_cast<uint8_t*>(std::malloc(size_t(w) * h * 3));
    if (!rgb) return nullptr;
    // Red is in the lowest five bits and blue in the highest used ones; bit 15 is ignored. For
    // example 0x7C1F gives 248, 0, 248. The shift leaves the low three bits zero, so full white is
    // 248, not 255.
    for (size_t i = 0, n = size_t(w) * h; i < n; ++i) {
        const uint16_t p = px[i];
        rgb[i * 3 + 0] = uint8_t((p & 0x1F) << 3);
        rgb[i * 3 + 1] = uint8_t(((p >> 5) & 0x1F) << 3);
        rgb[i * 3 + 2] = uint8_t(((p >> 10) & 0x1F) << 3);
    }
    return rgb;
}

// A zero width or height counts as no picture, which keeps the callers from allocating and
// encoding an empty one.
bool display_shown(const GpuDisplayInfo& d) {
    return !d.disabled && d.width && d.height;
}

// Never below 1, because callers multiply picture sizes by it and a zero would make them empty.
int internal_scale() {
    const int s = gr_scale();
    return s < 1 ? 1 : s;
}

// The native-wide picture of the displayed frame; null or the error text.
const char* write_wide_png(const char* path, int* out_w, int* out_h) {
    // Sends no reply itself, so both a command and debug_image_write_wide_file can use it. The
    // size outputs are written only on success.
    const int extra = ws_nw_extra();
    if (extra <= 0) return "native-wide not engaged (extra=0; need a wide game frame)";
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    if (!display_shown(d)) return "display disabled";
    const uint64_t s = uint64_t(internal_scale());
    uint64_t width = uint64_t(d.width) + uint64_t(extra);
    int origin_x = int(d.display_x);
    // A positive local viewport width replaces both the width and the left edge; the two must
    // change together or the picture would show the wrong columns. Otherwise a 320-pixel display
    // with an extra of 106 gives 426, which at scale 2 is 852 pixels.
    if (const int vw = gpu_ws_netplay_local_viewport_width(); vw > 0) {
        width = uint64_t(vw);
        origin_x = gpu_ws_netplay_local_viewport_base_x();
    }
    const uint64_t pw = width * s, ph = uint64_t(d.height) * s;
    // Tested before the allocation and before the int casts below: within this limit pw * 4 fits
    // the pitch argument. A picture that is too large answers the same text as a failed malloc.
    if (pw * ph > kMaxPixels) return "alloc failed";
    uint32_t* px = static_cast<uint32_t*>(std::malloc(pw * ph * 4));
    if (!px) return "alloc failed";
    // The pitch is in bytes and already scaled, while the origin and the height are passed in
    // unscaled display pixels.
    const int n = gr_render_wide_display(px, int(pw * 4), origin_x, int(d.display_y), int(d.height));
    if (n <= 0) {
        std::free(px);
        return "no wide surface for displayed buffer";
    }
    uint8_t* rgb = xrgb_to_rgb(px, pw, unsigned(pw), unsigned(ph));
    std::free(px);
    if (!rgb) return "alloc failed";
    const char* err = write_png(path, rgb, unsigned(pw), unsigned(ph));
    std::free(rgb);
    if (err) return err;
    *out_w = int(pw);
    *out_h = int(ph);
    return nullptr;
}

// Frame `frame` in the ring, or null after answering why not.
const DisplaySlot* ring_slot(int id, int frame) {
    // Before the first capture the slots have no memory behind them, so this case is answered
    // apart from a frame that was overwritten.
    if (!s_disp_ring_px) {
        debug_reply_error(id, "display ring not started");
        return nullptr;
    }
    // The slot number alone proves nothing, since frames 130 and 194 both fall in slot 2. Once 194
    // is captured, a request for 130 fails the frame comparison. The caller has already refused
    // negative frames.
    const DisplaySlot& s = s_disp_ring[unsigned(frame) % DEBUG_DISPLAY_RING_SLOTS];
    if (!s.valid || s.frame != uint32_t(frame)) {
        debug_reply_error(id, "frame not in display ring");
        return nullptr;
    }
    return &s;
}

// "frame" and "path", both required; false after answering.
bool ring_args(int id, const char* line, int* frame, char path[512]) {
    *frame = json_get_int(line, "frame", -1);
    // A missing frame reads as -1, so absent and negative values get the same answer. There is no
    // default name here, unlike in path_arg.
    if (*frame < 0) {
        debug_reply_error(id, "missing frame");
        return false;
    }
    if (!json_get_str(line, "path", path, 512)) {
        debug_reply_error(id, "missing path");
        return false;
    }
    if (!debug_image_plain_name(path)) {
        debug_reply_error(id, kBadPath);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

// A null pointer clears the setting, and out_dir then goes back to the folder of card 1.
void debug_image_set_card_dir(const char* dir) {
    s_card_dir = dir ? dir : "";
}

// The pointer leads into shared storage that the next call rewrites, so a caller that needs the
// text longer must copy it.
const char* debug_image_output_dir(void) {
    s_out_dir_text = out_dir().string();
    return s_out_dir_text.c_str();
}

int debug_image_plain_name(const char* name) {
    if (!name) return 0;
    const size_t len = std::strlen(name);
    // The limit of 255 bytes matches the longest file name common file systems accept.
    if (len == 0 || len > 255) return 0;
    if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) return 0;
    // The condition takes in both searches before the ?: applies: a slash or a backslash anywhere
    // gives 0, else 1.
    return std::strchr(name, '/') || std::strchr(name, '\\') ? 0 : 1;
}

int debug_image_set_display_ring_frozen(int frozen) {
    s_disp_ring_frozen = frozen ? 1 : 0;
    return s_disp_ring_frozen;
}

// Looks at every slot instead of counting back from the newest, because frozen stretches and
// disabled displays leave gaps. With no valid slot both outputs are 0, so only the returned count
// tells an empty ring from frame 0. Either pointer may be null.
int debug_image_display_ring_span(uint32_t* oldest, uint32_t* newest) {
    int valid = 0;
    uint32_t lo = 0, hi = 0;
    if (s_disp_ring_px) {
        for (const DisplaySlot& s : s_disp_ring) {
            if (!s.valid) continue;
            if (!valid || s.frame < lo) lo = s.frame;
            if (!valid || s.frame > hi) hi = s.frame;
            ++valid;
        }
    }
    if (oldest) *oldest = lo;
    if (newest) *newest = hi;
    return valid;
}

// Answers 1 only when the file was written. The reason for a failure is dropped, since no client
// waits for a reply here.
int debug_image_write_wide_file(const char* name) {
    int w = 0, h = 0;
    return name && debug_image_plain_name(name) && !write_wide_png(name, &w, &h) ? 1 : 0;
}

void debug_image_capture_display(uint64_t frame) {
    // This comes before the allocation, so a run with the ring switched off never pays for the 88
    // MB block.
    if (!ring_switch_on() || s_disp_ring_frozen) return;
    if (!s_disp_ring_px) {
        s_disp_ring_px = static_cast<uint8_t*>(std::calloc(1, kRingBytes));
        // A failed allocation leaves the pointer null, so the next capture tries again.
        if (!s_disp_ring_px) return;
        for (size_t k = 0; k < DEBUG_DISPLAY_RING_SLOTS; ++k) {
            s_disp_ring[k].px = reinterpret_cast<uint16_t*>(s_disp_ring_px + k * kSlotStride);
            s_disp_ring[k].vram =
                reinterpret_cast<uint16_t*>(s_disp_ring_px + k * kSlotStride + kSlotPixelBytes);
        }
    }
    DisplaySlot& s = s_disp_ring[frame % DEBUG_DISPLAY_RING_SLOTS];
    s.frame = uint32_t(frame);
    // The slot is marked invalid before anything in it changes. If the display is off the function
    // returns just below, and the slot's older frame is given up too.
    s.valid = 0;
    // The pointer may lead into a slot about to be overwritten, and it must name the newest
    // capture or nothing.
    s_snap_vram = nullptr;
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    if (!display_shown(d)) return;
    // The display origin is packed into one word, y above x: x 0 and y 240 give 0x00F00000.
    gpu_timeline_note(kTimelineDisplayCapture, 0, (d.display_y << 16) | d.display_x);
    // Rows are stored packed at the clamped width, not at 640, so row y starts at y * w and
    // readers must use the slot's own width.
    const unsigned w = std::min(d.width, DEBUG_DISPLAY_RING_W);
    const unsigned h = std::min(d.height, DEBUG_DISPLAY_RING_H);
    s.width = uint16_t(w);
    s.height = uint16_t(h);
    s.depth24 = d.depth24 ? 1 : 0;
    const uint16_t* vram = gpu_get_vram();
    // A rectangle that crosses the VRAM edge is never asked of the renderer. It is copied from the
    // CPU-side VRAM below with wrapping, as is one the renderer declines.
    const bool inside = d.display_x + w <= 1024 && d.display_y + h <= 512;
    if (!inside || !gl_renderer_fbo_peek_deferred(int(d.display_x), int(d.display_y), int(w), int(h), s.px)) {
        // The word-by-word branch handles rows that wrap. With x0 = 896 and w = 320 the row would
        // end at 1216, so x = 128 reads column 0 of the same row.
        const unsigned x0 = d.display_x & 1023u;
        for (unsigned y = 0; y < h; ++y) {
            const uint16_t* row = vram + ((d.display_y + y) & 511u) * 1024u;
            if (x0 + w <= 1024u)
                std::memcpy(s.px + y * w, row + x0, w * 2u);
            else
                for (unsigned x = 0; x < w; ++x) s.px[y * w + x] = row[(x0 + x) & 1023u];
        }
    }
    if (gl_renderer_fbo_peek_deferred(0, 0, 1024, 512, s.vram)) {
        // A generation of 0 means a render thread fills the slot later.
        s_snap_gen = gl_renderer_raw_generation();
        if (s_snap_gen) s_snap_vram = s.vram;
    } else {
        // This path leaves s_snap_vram null, so snapshot reads answer 0 after it.
        std::memcpy(s.vram, vram, kVramWords * 2);
    }
    // Set last, but a deferred read may still be on its way at this point. That is why the ring
    // commands sync with the render thread before they look at a slot.
    s.valid = 1;
}

// Answers 1 only while the renderer's generation equals the one noted at the capture; once it
// moves on, the copy no longer stands for the current picture.
int debug_image_vram_snapshot_holds(void) {
    return s_snap_vram && s_snap_gen == gl_renderer_raw_generation() ? 1 : 0;
}

int debug_image_vram_snapshot_read(int x, int y, int w, int h, uint16_t* out) {
    // The bounds are tested by subtraction because x + w could overflow for large arguments. With
    // x = 1000 a width of 24 passes and 25 is refused. A refusal leaves `out` untouched.
    if (!out || !debug_image_vram_snapshot_holds() || x < 0 || y < 0 || w <= 0 || h <= 0 || x > 1024 - w ||
        y > 512 - h)
        return 0;
    for (int r = 0; r < h; ++r)
        std::memcpy(out + size_t(r) * size_t(w), s_snap_vram + size_t(y + r) * 1024u + size_t(x), size_t(w) * 2u);
    // The rows were written packed, w words each, so `out` needs room for w * h words.
    return 1;
}

void handle_screenshot_file(int id, const char* line) {
    char path[512];
    if (!path_arg(id, line, "psx_screenshot.png", path)) return;
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    if (!display_shown(d)) return debug_reply_error(id, "display disabled");
    // Must come before the pixel loop, which reads back what the sync calls bring over. A 24-bit
    // picture is read without them.
    if (!d.depth24) {
        gl_renderer_sync_cpu();
        vk_renderer_sync_cpu();
    }
    const unsigned w = std::min(d.width, 640u), h = std::min(d.height, 512u);
    uint8_t* rgb = static_cast<uint8_t*>(std::malloc(size_t(w) * h * 3));
    if (!rgb) return debug_reply_error(id, "alloc failed");
    uint8_t* o = rgb;
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x, o += 3) gpu_display_pixel_rgb(&d, int(x), int(y), o, o + 1, o + 2);
    const char* err = write_png(path, rgb, w, h);
    std::free(rgb);
    if (err) return debug_reply_error(id, err);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id,
                          WrittenPath(path).text.c_str(), w, h);
}

void handle_screenshot_hires(int id, const char* line) {
    char path[512];
    if (!path_arg(id, line, "psx_screenshot_hires.png", path)) return;
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    if (!display_shown(d)) return debug_reply_error(id, "display disabled");
    if (d.depth24) return debug_reply_error(id, "24bpp scanout (unsupported)");
    const unsigned w = std::min(d.width, 640u), h = std::min(d.height, 512u);
    int s = internal_scale();
    // Computed in 64 bits. At 640 x 512 and scale 4 this is 5,242,880 pixels; the limit below is
    // passed from scale 41 on.
    const uint64_t want = uint64_t(w) * s * uint64_t(h) * s;
    if (want > kMaxPixels) return debug_reply_error(id, "alloc failed");
    uint32_t* px = static_cast<uint32_t*>(std::malloc(want * 4));
    if (!px) return debug_reply_error(id, "alloc failed");
    const int x0 = int(d.display_x), y0 = int(d.display_y);
    // Up to three sources are tried in turn: the GL read at the internal scale, the general scaled
    // render, then the unscaled one. They share one buffer, sized for the largest result.
    bool got = false;
    if (gr_backend() == 1 && s >= 2) {
        int32_t ow = 0, oh = 0;
        const int n = gl_renderer_read_display_hires(x0, y0, int(w), int(h), px, int32_t(want), &ow, &oh);
        // The size must match exactly, since the conversion below takes w * s as the row length
        // and any other width would shear the picture.
        got = n > 0 && uint64_t(ow) == uint64_t(w) * s && uint64_t(oh) == uint64_t(h) * s;
    }
    if (!got) got = uint64_t(gr_render_display_hires(px, int(w * s * 4), x0, y0, int(w), int(h))) >= want;
    if (!got) {
        // Resetting the scale makes the output size and the "scale" in the reply describe the
        // picture actually written.
        s = 1;
        got = uint64_t(gr_render_display(px, int(w * 4), x0, y0, int(w), int(h))) >= uint64_t(w) * h;
    }
    if (!got) {
        std::free(px);
        return debug_reply_error(id, "no display surface");
    }
    const unsigned ow = w * unsigned(s), oh = h * unsigned(s);
    uint8_t* rgb = xrgb_to_rgb(px, ow, ow, oh);
    std::free(px);
    if (!rgb) return debug_reply_error(id, "alloc failed");
    const char* err = write_png(path, rgb, ow, oh);
    std::free(rgb);
    if (err) return debug_reply_error(id, err);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"scale\":%d}",
                          id, WrittenPath(path).text.c_str(), ow, oh, s);
}

void handle_screenshot_wide_hires(int id, const char* line) {
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    const int base_x = json_get_int(line, "base_x", int(d.display_x));
    char path[512];
    if (!path_arg(id, line, "psx_screenshot_wide_hires.png", path)) return;
    if (!display_shown(d)) return debug_reply_error(id, "display disabled");
    const int s = internal_scale();
    const int pw = ws_nw_present_width();
    const uint64_t n =
        uint64_t(s) * uint64_t(s) * (uint64_t(d.display_y) + d.height) * uint64_t(pw < 0 ? 0 : pw);
    // The computed need is used only from 67,108,865 to 268,435,455 pixels; outside that range the
    // buffer holds 67,108,864 pixels, which is 256 MiB. Scale 4, 480 rows and a width of 426 need
    // 3,271,680, so they get the fixed size.
    const uint64_t cap = (n >= 67108865u && n <= 268435455u) ? n : 67108864u;
    uint32_t* px = static_cast<uint32_t*>(std::malloc(cap * 4));
    if (!px) return debug_reply_error(id, "alloc failed");
    int sw = 0, sh = 0;
    if (!gr_wide_dump_full(px, int(cap), &sw, &sh, base_x) || sw <= 0 || sh <= 0 ||
        uint64_t(sw) * uint64_t(sh) > cap) {
        std::free(px);
        return debug_reply_error(id, "no wide surface (native-wide not engaged?)");
    }
    // The dump holds the surface from its top, so the displayed band is cut out by rows. With
    // display_y 240 at scale 2 it starts at row 480.
    const uint64_t band_y = uint64_t(d.display_y) * s;
    if (band_y >= uint64_t(sh)) {
        std::free(px);
        return debug_reply_error(id, "display band outside the surface");
    }
    // Clipped so that the conversion cannot read past the last dumped row.
    const uint64_t rows = std::min<uint64_t>(uint64_t(d.height) * s, uint64_t(sh) - band_y);
    uint8_t* rgb = xrgb_to_rgb(px + band_y * uint64_t(sw), size_t(sw), unsigned(sw), unsigned(rows));
    std::free(px);
    if (!rgb) return debug_reply_error(id, "alloc failed");
    const char* err = write_png(path, rgb, unsigned(sw), unsigned(rows));
    std::free(rgb);
    if (err) return debug_reply_error(id, err);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}",
                          id, WrittenPath(path).text.c_str(), sw, int(rows), s);
}

void handle_wide_shot(int id, const char* line) {
    char path[512];
    if (!path_arg(id, line, "psx_wide.png", path)) return;
    if (!gr_wide_supported()) return debug_reply_error(id, "active backend has no wide compositor");
    gl_renderer_sync_cpu();
    int w = 0, h = 0;
    if (const char* err = write_wide_png(path, &w, &h)) return debug_reply_error(id, err);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id,
                          WrittenPath(path).text.c_str(), w, h);
}

void handle_present_screenshot(int id, const char* line) {
    // The choice is made once: if the wide picture then fails, its error is the reply and the
    // plain screenshot is not tried. The default file name follows the handler chosen.
    if (gr_wide_supported() && ws_nw_extra() > 0)
        handle_wide_shot(id, line);
    else
        handle_screenshot_file(id, line);
}

void handle_wide_full(int id, const char* line) {
    // Defaults to 0, not to the displayed x as in handle_screenshot_wide_hires.
    const int base_x = json_get_int(line, "base_x", 0);
    char path[512];
    if (!path_arg(id, line, "psx_wide_full.png", path)) return;
    gl_renderer_sync_cpu();
    // Enough for 2048 x 2048; a larger surface ends in the error below instead of a cut picture.
    constexpr int kCap = 4194304;  // 16 MiB of pixels
    uint32_t* px = static_cast<uint32_t*>(std::malloc(size_t(kCap) * 4));
    if (!px) return debug_reply_error(id, "alloc failed");
    int sw = 0, sh = 0;
    if (!gr_wide_dump_full(px, kCap, &sw, &sh, base_x) || sw <= 0 || sh <= 0 || int64_t(sw) * sh > kCap) {
        std::free(px);
        return debug_reply_error(id, "no wide surface (SW backend? native-wide engaged?)");
    }
    uint8_t* rgb = xrgb_to_rgb(px, size_t(sw), unsigned(sw), unsigned(sh));
    std::free(px);
    if (!rgb) return debug_reply_error(id, "alloc failed");
    const char* err = write_png(path, rgb, unsigned(sw), unsigned(sh));
    std::free(rgb);
    if (err) return debug_reply_error(id, err);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id,
                          WrittenPath(path).text.c_str(), sw, sh);
}

void handle_dump_buffer(int id, const char* line) {
    const int y = json_get_int(line, "y", 0);
    char path[512];
    if (!path_arg(id, line, "psx_buffer.png", path)) return;
    gl_renderer_sync_cpu();
    vk_renderer_sync_cpu();
    constexpr unsigned kW = 512, kH = 240;
    // Zeroed first, so the flags not set here, such as depth24, stay 0. A negative y wraps through
    // the unsigned cast: -16 starts at row 496.
    GpuDisplayInfo window{};
    window.display_x = 0;
    window.display_y = uint32_t(y);  // the reader wraps rows modulo 512
    window.width = kW;
    window.height = kH;
    uint8_t* rgb = static_cast<uint8_t*>(std::malloc(size_t(kW) * kH * 3));
    if (!rgb) return debug_reply_error(id, "alloc failed");
    uint8_t* o = rgb;
    for (unsigned r = 0; r < kH; ++r)
        for (unsigned x = 0; x < kW; ++x, o += 3)
            gpu_display_pixel_rgb(&window, int(x), int(r), o, o + 1, o + 2);
    const char* err = write_png(path, rgb, kW, kH);
    std::free(rgb);
    if (err) return debug_reply_error(id, err);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id,
                          WrittenPath(path).text.c_str(), y);
}

void handle_host_osd_shot(int id, const char* line) {
    char path[512];
    if (!json_get_str(line, "path", path, sizeof path)) return debug_reply_error(id, "need path");
    if (!debug_image_plain_name(path)) return debug_reply_error(id, kBadPath);
    // The pixels stay with the OSD: they are only read here and must not be freed.
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (!host_osd_image(&px, &w, &h) || !px || w <= 0 || h <= 0)
        return debug_reply_error(id, "no host OSD text image");
    uint8_t* rgb = xrgb_to_rgb(px, size_t(w), unsigned(w), unsigned(h));
    if (!rgb) return debug_reply_error(id, "alloc failed");
    const char* err = write_png(path, rgb, unsigned(w), unsigned(h));
    std::free(rgb);
    if (err) return debug_reply_error(id, "png write failed");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
}

void handle_present_shot(int id, const char* line) {
    char path[512];
    if (!path_arg(id, line, "psx_present_shot.png", path)) return;
    // Read before the request, so the reply carries the number from before this shot and a client
    // can compare it with what present_shot_seq reports later.
    const uint32_t seq = present_shot_seq();
    if (!present_shot_request(path))
        return debug_reply_error(id,
                           "present_shot unavailable (headless, or the Vulkan backend which has no present "
                           "readback)");
    // The reply says only that the shot was asked for; the file may not exist yet. The path uses
    // present_shot_folder, not out_dir, because the host writes this one.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%d}", id,
                          WrittenPath(present_shot_folder() / path).text.c_str(), int(seq));
}

void handle_present_shot_seq(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%d,\"wrote\":%d}", id, int(present_shot_seq()),
                          present_shot_ok());
}

void handle_display_ring_stats(int id, const char*) {
    // Waits for captures a render thread may still be filling; debug_image_display_ring_span makes
    // the same scan without this wait.
    gl_renderer_render_thread_sync("display_ring");
    int valid = 0;
    uint32_t oldest = 0, newest = 0;
    if (s_disp_ring_px) {
        for (const DisplaySlot& s : s_disp_ring) {
            if (!s.valid) continue;
            if (!valid || s.frame < oldest) oldest = s.frame;
            if (!valid || s.frame > newest) newest = s.frame;
            ++valid;
        }
    }
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"capacity\":%u,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}", id,
        DEBUG_DISPLAY_RING_SLOTS, valid, oldest, newest);
}

void handle_display_ring_get(int id, const char* line) {
    int frame = 0;
    char path[512];
    if (!ring_args(id, line, &frame, path)) return;
    // Comes after the argument checks, so a bad request costs no wait, and before the lookup, so
    // the slot's pixels are complete when they are read.
    gl_renderer_render_thread_sync("display_ring");
    const DisplaySlot* s = ring_slot(id, frame);
    if (!s) return;
    // In 24-bit mode the words hold packed bytes, and decoding them as 15-bit pixels would give
    // noise.
    if (s->depth24) return debug_reply_error(id, "frame is 24bpp scanout (unsupported)");
    uint8_t* rgb = bgr15_to_rgb(s->px, s->width, s->height);
    if (!rgb) return debug_reply_error(id, "alloc failed");
    const char* err = write_png(path, rgb, s->width, s->height);
    std::free(rgb);
    if (err) return debug_reply_error(id, err);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"width\":%u,\"height\":%u}",
                          id, frame, WrittenPath(path).text.c_str(), unsigned(s->width), unsigned(s->height));
}

void handle_display_ring_aux(int id, const char* line) {
    int frame = 0;
    char path[512];
    if (!ring_args(id, line, &frame, path)) return;
    gl_renderer_render_thread_sync("display_ring");
    // There is no depth check as in handle_display_ring_get, because the VRAM words are written
    // raw and need no decoding.
    const DisplaySlot* s = ring_slot(id, frame);
    if (!s) return;
    OutFile o;
    if (!out_open(path, o)) return debug_reply_error(id, "cannot open file");
    // Little-endian words, whatever the host order.
    uint8_t chunk[4096];
    size_t words = 0;
    while (words < kVramWords) {
        size_t n = 0;
        // Each round packs 2,048 words, so 256 rounds write the 1,048,576 bytes. The word 0x1234
        // is stored as 34 12.
        for (; n < sizeof chunk / 2 && words < kVramWords; ++n, ++words) {
            chunk[n * 2] = uint8_t(s->vram[words]);
            chunk[n * 2 + 1] = uint8_t(s->vram[words] >> 8);
        }
        // The result is not tested here: a failed write sets the stream's error flag, which
        // out_commit checks before it renames.
        std::fwrite(chunk, 1, n * 2, o.f);
    }
    if (out_commit(o) != COMMIT_OK) return debug_reply_error(id, "cannot open file");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"vram_words\":%u}", id, frame,
                          WrittenPath(path).text.c_str(), unsigned(kVramWords));
}

void debug_image_reset_for_tests(int display_ring) {
    std::free(s_disp_ring_px);
    s_disp_ring_px = nullptr;
    s_snap_vram = nullptr;
    // Clears the slots' pointers along with their valid flags, as they led into the block just
    // freed; the next capture allocates a new block and sets them again.
    std::memset(s_disp_ring, 0, sizeof s_disp_ring);
    // A negative argument makes the next capture read PSX_DISPLAY_RING again; 0 or a positive
    // value forces the ring off or on without it.
    s_disp_ring_switch = display_ring < 0 ? -1 : (display_ring ? 1 : 0);
    s_disp_ring_frozen = 0;
}

}  // extern "C"
