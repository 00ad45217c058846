// Render-thread command format: payload sizes, the per-command writers and
// the JSON report. The writers lay each payload out field by field; sizes that
// depend on the arguments are computed in 64 bits so that a huge image cannot
// wrap into a small record.
#include "render/gl/gl_rt_format.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>

// Turns renderer calls into ring records and defines their byte layout. A writer converts its
// arguments to 32-bit words and hands them to put_words, which checks the size, reserves space
// through rt_record_begin, copies and commits; uploads, projected triangles, presents and
// frame-generation sources do these steps themselves. They return 1 once the record is committed
// and 0 when nothing was recorded, so the caller can tell whether the command still has to be
// carried out. The JSON report at the end is separate and only formats numbers it is given.
static_assert(sizeof(RtProjectedVertex) == 64, "projected vertex: eight doubles");
static_assert(sizeof(RtPresentHeader) == 80, "present header: 80 bytes");
// The header is copied into the record and out again as raw bytes, and the image pixels start
// right behind it at byte 80, so its layout is part of the record format.
static_assert(offsetof(RtPresentHeader, widths) == 8 && offsetof(RtPresentHeader, heights) == 24 &&
                  offsetof(RtPresentHeader, rewind_slide) == 40 && offsetof(RtPresentHeader, args) == 44 &&
                  offsetof(RtPresentHeader, nargs) == 76,
              "present header offsets");

namespace {

// Fixed payload bytes by opcode; index 0 and 35 are never recorded.
constexpr int kSizes[RT_OP_LAST + 1] = {
    RT_SIZE_NONE,
    8, 8, 4, 16, 28, 16, 20, 24,            // 1-8
    28, 36, 60, 76, 20, 36, 44, 20, 24,     // 9-17
    12, RT_SIZE_VARIABLE, 16, 8, 8, 16, 4,  // 18-24
    4, 16, 20, 216, 4, 4,                   // 25-30
    RT_SIZE_VARIABLE, RT_SIZE_VARIABLE,     // 31, 32
    12, 24, RT_SIZE_NONE, 24, 4, 84, 16, 28  // 33-40
};

// Bounds the size sum: one image of 65536 x 65536 pixels takes 2^34 bytes and four take 2^36, far
// from overflowing 64 bits.
constexpr int kMaxImageSide = 65536;

uint32_t u16(uint16_t v) {
    return uint32_t(v);  // zero-extended: 0x8000 stays 0x00008000
}

// Carries the float's bit pattern, not its value converted to an integer: 1.0f becomes 0x3F800000,
// and Reader::f turns it back unchanged.
uint32_t bits(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// Records a fixed-size command of 32-bit words.
int put_words(int op, int flags, std::initializer_list<uint32_t> words) {
    const uint64_t n = uint64_t(words.size()) * 4;
    // The word count must agree with the size table, so a writer that gained or lost an argument
    // records nothing instead of shifting the fields the executor reads. A fill has 5 words, 20
    // bytes.
    if (rt_op_payload_bytes(op) != int(n)) return 0;
    void* p = rt_record_begin(op, flags, n);
    // A null return means that no record is open, so there is nothing to commit.
    if (!p) return 0;
    std::memcpy(p, words.begin(), n);
    rt_cmd_commit();
    return 1;
}

// Negative values survive the trip: -1 is stored as 0xFFFFFFFF and Reader::i gives -1 back.
uint32_t s(int v) {
    return uint32_t(v);
}

}  // namespace

extern "C" {

int rt_op_payload_bytes(int op) {
    // Guards the table index; opcodes outside the table count as not recordable.
    if (op < 0 || op > RT_OP_LAST) return RT_SIZE_NONE;
    return kSizes[op];
}

int rt_op_recordable(int op) {
    return rt_op_payload_bytes(op) != RT_SIZE_NONE;
}

// Packs the facts that the executor later publishes for one draw. Without a wide mirror or with
// stretching off there are none, and the result is 0.
int rt_draw_flags(int mirror_wide_w, int stretch_on, int phase_mode, int backdrop_class, int tagged) {
    if (mirror_wide_w <= 0 || !stretch_on) return 0;
    // In phase mode the backdrop class is sent and tagged is ignored. The mask keeps the class
    // within its two bits, so a larger value cannot set other flags.
    if (phase_mode) return RT_FLAG_WIDE | ((backdrop_class << RT_FLAG_BACKDROP_SHIFT) & 0xC);
    return tagged ? (RT_FLAG_WIDE | RT_FLAG_TAGGED) : RT_FLAG_WIDE;
}

// Returns the payload size for both sides: the recorder reserves it and the executor checks the
// payload against it. 0 means the rectangle is larger than VRAM, and 16 means an empty one with
// coordinates only. A 64 x 32 upload takes 16 + 2 * 2048 = 4112 bytes.
uint64_t rt_upload_bytes(int w, int h) {
    if (w > 1024 || h > 512) return 0;
    if (w <= 0 || h <= 0) return 16;
    return 16 + 2 * uint64_t(w) * uint64_t(h);
}

// Fills the header and returns the full payload size without touching the ring. UINT64_MAX marks
// arguments or images that cannot be recorded, and the header is then incomplete. One 320 x 240
// image gives 80 + 307200 = 307280 bytes.
uint64_t rt_present_prepare(RtPresentHeader* out, int osd_needs_present, const RtPresentImages* images,
                            float rewind_slide, const int32_t* args, int nargs) {
    std::memset(out, 0, sizeof *out);
    out->osd_needs_present = osd_needs_present;
    out->rewind_slide = rewind_slide;
    if (nargs < 0 || nargs > 8 || (nargs > 0 && !args)) return UINT64_MAX;
    for (int i = 0; i < nargs; i++) out->args[i] = args[i];
    out->nargs = nargs;
    uint64_t bytes = sizeof(RtPresentHeader);
    for (int i = 0; images && i < 4; i++) {
        const int32_t w = images->widths[i], h = images->heights[i];
        // A missing or empty image is left out without an error; its mask bit stays clear, so the
        // executor does not look for its pixels.
        if (!images->pixels[i] || w < 1 || h < 1) continue;
        if (w > kMaxImageSide || h > kMaxImageSide) return UINT64_MAX;
        // The mask bit tells which images follow. Their pixels are packed in index order without
        // gaps, so writer and reader must both walk the bits upwards.
        out->mask |= 1 << i;
        out->widths[i] = w;
        out->heights[i] = h;
        bytes += 4 * uint64_t(w) * uint64_t(h);
    }
    return bytes;
}

// Reserves space for one record. After a non-null result the caller must fill the payload and call
// rt_cmd_commit; null means nothing was reserved.
void* rt_record_begin(int op, int flags, uint64_t payload_bytes) {
    if (!rt_op_recordable(op)) return nullptr;
    // Past 32 bits the ring refuses (and counts) its largest request instead.
    const unsigned n = payload_bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : unsigned(payload_bytes);
    return rt_cmd_begin(op, flags, n);
}

int rtr_semi_transparency(int enabled, int mode) {
    return put_words(RT_OP_SEMI_TRANSPARENCY, 0, {s(enabled), s(mode)});
}
int rtr_mask_bits(int set, int check) {
    return put_words(RT_OP_MASK_BITS, 0, {s(set), s(check)});
}
int rtr_texture_window(uint32_t word) {
    return put_words(RT_OP_TEXTURE_WINDOW, 0, {word});
}
int rtr_color_modulation(int r, int g, int b, int raw) {
    return put_words(RT_OP_COLOR_MODULATION, 0, {s(r), s(g), s(b), s(raw)});
}
int rtr_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return put_words(RT_OP_PRECISE_TRIANGLE, 0, {s(valid), s(x0), s(y0), s(x1), s(y1), s(x2), s(y2)});
}
int rtr_perspective_triangle(int valid, float q0, float q1, float q2) {
    return put_words(RT_OP_PERSPECTIVE_TRIANGLE, 0, {s(valid), bits(q0), bits(q1), bits(q2)});
}
int rtr_fill(int x, int y, int w, int h, uint16_t colour15) {
    return put_words(RT_OP_FILL, 0, {s(x), s(y), s(w), s(h), u16(colour15)});
}
int rtr_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
    return put_words(RT_OP_COPY, 0, {s(src_x), s(src_y), s(dst_x), s(dst_y), s(w), s(h)});
}
int rtr_flat_triangle(int flags, int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour15) {
    return put_words(RT_OP_FLAT_TRIANGLE, flags, {s(x0), s(y0), s(x1), s(y1), s(x2), s(y2), u16(colour15)});
}
// Each 16-bit colour takes a whole word, which puts the three colours at bytes 8, 20 and 32, where
// the executor reads them.
int rtr_gouraud_triangle(int flags, int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                         uint16_t c2) {
    return put_words(RT_OP_GOURAUD_TRIANGLE, flags,
                     {s(x0), s(y0), u16(c0), s(x1), s(y1), u16(c1), s(x2), s(y2), u16(c2)});
}
int rtr_textured_triangle(int flags, int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                          int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    return put_words(RT_OP_TEXTURED_TRIANGLE, flags,
                     {s(x0), s(y0), s(u0), s(v0), s(x1), s(y1), s(u1), s(v1), s(x2), s(y2), s(u2), s(v2),
                      u16(clut_x), u16(clut_y), u16(texpage)});
}
// The largest fixed record made by put_words: 19 words, 76 bytes. The 32-bit vertex colours lie at
// bytes 16, 36 and 56, and raw is the last word at 72.
int rtr_shaded_textured_triangle(int flags, int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                 int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                 uint16_t clut_y, uint16_t texpage, int raw) {
    return put_words(RT_OP_SHADED_TEXTURED_TRIANGLE, flags,
                     {s(x0), s(y0), s(u0), s(v0), c0, s(x1), s(y1), s(u1), s(v1), c1, s(x2), s(y2), s(u2), s(v2),
                      c2, u16(clut_x), u16(clut_y), u16(texpage), s(raw)});
}
int rtr_flat_rect(int flags, int x, int y, int w, int h, uint16_t colour15) {
    return put_words(RT_OP_FLAT_RECT, flags, {s(x), s(y), s(w), s(h), u16(colour15)});
}
int rtr_textured_rect(int flags, int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                      uint16_t texpage) {
    return put_words(RT_OP_TEXTURED_RECT, flags,
                     {s(x), s(y), s(w), s(h), s(u), s(v), u16(clut_x), u16(clut_y), u16(texpage)});
}
int rtr_textured_rect_scaled(int flags, int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                             uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    return put_words(RT_OP_TEXTURED_RECT_SCALED, flags,
                     {s(x), s(y), s(w), s(h), s(u0), s(v0), s(u1), s(v1), u16(clut_x), u16(clut_y), u16(texpage)});
}
int rtr_line(int flags, int x0, int y0, int x1, int y1, uint16_t colour15) {
    return put_words(RT_OP_LINE, flags, {s(x0), s(y0), s(x1), s(y1), u16(colour15)});
}
int rtr_shaded_line(int flags, int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    return put_words(RT_OP_SHADED_LINE, flags, {s(x0), s(y0), u16(c0), s(x1), s(y1), u16(c1)});
}
int rtr_vram_write(int x, int y, uint16_t pixel) {
    return put_words(RT_OP_VRAM_WRITE, 0, {s(x), s(y), u16(pixel)});
}

int rtr_vram_upload(int x, int y, int w, int h, const uint16_t* pixels) {
    const uint64_t n = rt_upload_bytes(w, h);
    // Refuses a rectangle that is too large, and null pixels where pixels are needed; an empty
    // rectangle may come with null and is still recorded.
    if (n == 0 || (n > 16 && !pixels)) return 0;
    uint8_t* p = static_cast<uint8_t*>(rt_record_begin(RT_OP_VRAM_UPLOAD, 0, n));
    if (!p) return 0;
    const uint32_t head[4] = {s(x), s(y), s(w), s(h)};
    std::memcpy(p, head, 16);
    if (n > 16) std::memcpy(p + 16, pixels, size_t(n - 16));
    rt_cmd_commit();
    return 1;
}

int rtr_draw_area(int left, int top, int right, int bottom) {
    return put_words(RT_OP_DRAW_AREA, 0, {s(left), s(top), s(right), s(bottom)});
}
int rtr_draw_offset(int x, int y) {
    return put_words(RT_OP_DRAW_OFFSET, 0, {s(x), s(y)});
}
int rtr_wide_configure(int width, int offset) {
    return put_words(RT_OP_WIDE_CONFIGURE, 0, {s(width), s(offset)});
}
int rtr_wide_view(int enabled, int shift, int pad_left, int pad_right) {
    return put_words(RT_OP_WIDE_VIEW, 0, {s(enabled), s(shift), s(pad_left), s(pad_right)});
}
int rtr_wide_target(int key) {
    return put_words(RT_OP_WIDE_TARGET, 0, {s(key)});
}
// The command has no arguments, but its table size is 4 bytes, so a zero word fills it; the
// executor does not read it. rtr_frame_boundary does the same.
int rtr_wide_target_off(void) {
    return put_words(RT_OP_WIDE_TARGET_OFF, 0, {0});
}
int rtr_wide_clear(int key, int y, int h, uint16_t colour15) {
    return put_words(RT_OP_WIDE_CLEAR, 0, {s(key), s(y), s(h), u16(colour15)});
}
int rtr_wide_clear_margins(int key, int y, int h, uint16_t colour15, int flags) {
    return put_words(RT_OP_WIDE_CLEAR_MARGINS, 0, {s(key), s(y), s(h), u16(colour15), s(flags)});
}

int rtr_projected_triangle(int flags, const RtProjectedVertex v[3], uint16_t texpage, uint16_t clut_x,
                           uint16_t clut_y, int raw, int semi_mode, int perspective) {
    if (!v) return 0;
    uint8_t* p = static_cast<uint8_t*>(rt_record_begin(RT_OP_PROJECTED_TRIANGLE, flags, 216));
    if (!p) return 0;
    std::memcpy(p, v, 3 * sizeof(RtProjectedVertex));
    const uint32_t tail[6] = {u16(texpage), u16(clut_x), u16(clut_y), s(raw), s(semi_mode), s(perspective)};
    // The six words start right behind the three 64-byte vertices, and 192 + 24 makes the 216
    // bytes reserved above.
    std::memcpy(p + 192, tail, sizeof tail);
    rt_cmd_commit();
    return 1;
}

int rtr_wide_triangle_recovery(int recovered) {
    return put_words(RT_OP_WIDE_TRIANGLE_RECOVERY, 0, {s(recovered)});
}
int rtr_interp_suspended(int suspended) {
    return put_words(RT_OP_INTERP_SUSPENDED, 0, {s(suspended)});
}

int rtr_present(int op, int osd_needs_present, const RtPresentImages* images, float rewind_slide,
                const int32_t* args, int nargs) {
    if (op != RT_OP_PRESENT_VRAM && op != RT_OP_PRESENT_WIDE) return 0;
    // A bad argument list ends here without reaching the ring. An image over the side limit does
    // go on, as a request for the largest size, so that the ring refuses and counts it.
    if (nargs < 0 || nargs > 8 || (nargs > 0 && !args)) return 0;
    RtPresentHeader h;
    const uint64_t n = rt_present_prepare(&h, osd_needs_present, images, rewind_slide, args, nargs);
    uint8_t* p = static_cast<uint8_t*>(rt_record_begin(op, 0, n));
    if (!p) return 0;
    std::memcpy(p, &h, sizeof h);
    uint64_t at = sizeof h;
    for (int i = 0; i < 4; i++) {
        if (!(h.mask & (1 << i))) continue;
        const uint64_t bytes = 4 * uint64_t(h.widths[i]) * uint64_t(h.heights[i]);
        // A set mask bit proves that images and this pixel pointer were not null, as
        // rt_present_prepare checked both. The pixels are copied, so the caller may reuse its
        // buffers after the return.
        std::memcpy(p + at, images->pixels[i], size_t(bytes));
        at += bytes;
    }
    rt_cmd_commit();
    return 1;
}

int rtr_ws_environment(int flat_backdrop, int viewport_w, int full_composite) {
    return put_words(RT_OP_WS_ENVIRONMENT, 0, {s(flat_backdrop), s(viewport_w), s(full_composite)});
}

// Records only the address, not a buffer: dst must stay valid until the render thread has run the
// record, which may be well after this returns.
int rtr_deferred_peek(int x, int y, int w, int h, void* dst) {
    const uint64_t addr = uint64_t(reinterpret_cast<uintptr_t>(dst));
    return put_words(RT_OP_DEFERRED_PEEK, 0,
                     {s(x), s(y), s(w), s(h), uint32_t(addr), uint32_t(addr >> 32)});
}

int rtr_scale_step(int scale, int disabled, int x, int y, int w, int h) {
    return put_words(RT_OP_SCALE_STEP, 0, {s(scale), s(disabled), s(x), s(y), s(w), s(h)});
}
int rtr_frame_boundary(void) {
    return put_words(RT_OP_FRAME_BOUNDARY, 0, {0});
}

int rtr_fg_source(const uint32_t first[3], const uint32_t second[9], const uint32_t third[3],
                  const int32_t xs[3], const int32_t ys[3]) {
    if (!first || !second || !third || !xs || !ys) return 0;
    uint32_t w[21];
    for (int i = 0; i < 3; i++) {
        w[i] = first[i];
        // The coordinates are interleaved as x, y pairs in words 3 to 8: vertex 1 goes to words 5
        // and 6. second fills words 9 to 17 and third 18 to 20, which makes 21 words or 84 bytes.
        w[3 + 2 * i] = s(xs[i]);
        w[4 + 2 * i] = s(ys[i]);
        w[18 + i] = third[i];
    }
    for (int i = 0; i < 9; i++) w[9 + i] = second[i];
    void* p = rt_record_begin(RT_OP_FG_SOURCE, 0, sizeof w);
    if (!p) return 0;
    std::memcpy(p, w, sizeof w);
    rt_cmd_commit();
    return 1;
}

int rtr_depth_triangle(int valid, float z0, float z1, float z2) {
    return put_words(RT_OP_DEPTH_TRIANGLE, 0, {s(valid), bits(z0), bits(z1), bits(z2)});
}
int rtr_hd_texture_note(int code, int x, int y, int w, int h, int src_x, int src_y) {
    return put_words(RT_OP_HD_TEXTURE_NOTE, 0, {s(code), s(x), s(y), s(w), s(h), s(src_x), s(src_y)});
}

// Writes a list of JSON members without the enclosing braces, which the caller has to supply. The
// return value is the length wanted so far; a value of size or more means the text was cut and the
// rest not attempted.
int rt_render_thread_json(char* buf, uint64_t size, int active, const RenderThreadStats* st, uint64_t presents,
                          uint64_t presents_stale, const RtAcquireEvent* events, int nevents,
                          int (*present_member)(char* buf, uint64_t size)) {
    RenderThreadStats zero{};
    if (!st) st = &zero;
    // With no buffer, snprintf only measures: the function stops after the first print and returns
    // its length.
    if (!buf) size = 0;
    using ull = unsigned long long;
    int64_t len = 0;
    // Appends one print; false once the text is cut or a print failed.
    auto more = [&](int r) {
        if (r <= 0) return false;
        // snprintf reports the length it wanted even when it had to cut, so len can pass size. The
        // callers stop on false, which keeps the subtraction in room from wrapping.
        len += r;
        return uint64_t(len) < size;
    };
    auto at = [&]() { return buf ? buf + len : nullptr; };
    auto room = [&]() { return size - uint64_t(len); };
    if (!more(std::snprintf(
            at(), room(),
            "\"active\":%d,\"held\":%d,\"max_frames\":%d,\"records\":%llu,\"bytes\":%llu,\"frames_produced\":%llu,"
            "\"frames_consumed\":%llu,\"presents\":%llu,\"presents_stale\":%llu,\"acquires\":%llu,\"releases\":%llu,"
            "\"oversize\":%llu,\"backpressure_waits\":%llu,\"backpressure_ms\":%.3f,\"ring_full_waits\":%llu,"
            "\"ring_full_ms\":%.3f,\"acquire_ms\":%.3f,\"render_busy_ms\":%.3f,\"render_idle_ms\":%.3f,"
            "\"ring_high_water\":%llu,\"recent_acquires\":[",
            active, st->held, st->max_frames_in_flight, ull(st->records), ull(st->bytes), ull(st->frames_produced),
            ull(st->frames_consumed), ull(presents), ull(presents_stale), ull(st->acquires), ull(st->releases),
            ull(st->oversize), ull(st->frame_ahead_waits), double(st->frame_ahead_wait_ns) / 1e6,
            ull(st->ring_full_waits), double(st->ring_full_wait_ns) / 1e6, double(st->acquire_ns) / 1e6,
            double(st->render_busy_ns) / 1e6, double(st->render_idle_ns) / 1e6, ull(st->ring_high_water))))
        return int(len);
    for (int i = 0; events && i < nevents; i++) {
        const RtAcquireEvent& e = events[i];
        // Entries after the first bring their own leading comma. Nanoseconds become microseconds
        // here, so 2500 ns prints as 2.5, while the totals above are in milliseconds.
        if (!more(std::snprintf(at(), room(), "%s{\"frame\":%llu,\"wait_us\":%.1f,\"reason\":\"%s\"}",
                                i == 0 ? "" : ",", ull(e.frames_produced), double(e.wait_ns) / 1e3,
                                e.reason ? e.reason : "?")))
            return int(len);
    }
    if (!more(std::snprintf(at(), room(), "],"))) return int(len);
    // The callback appends its own member after the comma just written and must return its length
    // as snprintf does, because the result is added to the total.
    if (present_member) more(present_member(at(), room()));
    return int(len);
}

}  // extern "C"
