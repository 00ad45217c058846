// On-screen display state and its images: one timed notice, the status line,
// two diagnostics lines and the volume bar, drawn with the 8x8 basic-Latin
// font into 0xAARRGGBB images that the OpenGL, Vulkan and software paths
// composite; the software path draws them here (host_osd_draw_sdl). Also
// holds the host output volume the audio pump applies. Main thread only.
//
// Design notes
// - Times are 32-bit millisecond ticks compared by signed difference, so the
//   tick counter may wrap.
// - An element that disappears leaves s_needs_clear set until a present with
//   nothing active, so one clean frame erases it.
// - An image is redrawn only when its dirty flag is set; its pointer stays
//   valid until the next call of the same image function.
#include "host/host_osd.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

extern "C" {
int psx_rewind_needs_present(void);
// Used as a fraction of the strip's drawn height: at 1 the rewind strip stands fully on the bottom
// edge, at 0 it lies just below the target.
float psx_rewind_slide(void);
int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);
int psx_savestate_menu_needs_present(void);
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
}

namespace {

// Characters 32..126, one byte per row from the top, bit 0 the leftmost pixel.
const uint8_t FONT8X8[95][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // space
    {0x18, 0x3C, 0x3C, 0x18, 0x18, 0x00, 0x18, 0x00},  // !
    {0x36, 0x36, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // "
    {0x36, 0x36, 0x7F, 0x36, 0x7F, 0x36, 0x36, 0x00},  // #
    {0x0C, 0x3E, 0x03, 0x1E, 0x30, 0x1F, 0x0C, 0x00},  // $
    {0x00, 0x63, 0x33, 0x18, 0x0C, 0x66, 0x63, 0x00},  // %
    {0x1C, 0x36, 0x1C, 0x6E, 0x3B, 0x33, 0x6E, 0x00},  // &
    {0x06, 0x06, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00},  // '
    {0x18, 0x0C, 0x06, 0x06, 0x06, 0x0C, 0x18, 0x00},  // (
    {0x06, 0x0C, 0x18, 0x18, 0x18, 0x0C, 0x06, 0x00},  // )
    {0x00, 0x66, 0x3C, 0xFF, 0x3C, 0x66, 0x00, 0x00},  // *
    {0x00, 0x0C, 0x0C, 0x3F, 0x0C, 0x0C, 0x00, 0x00},  // +
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C, 0x06},  // ,
    {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00},  // -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C, 0x00},  // .
    {0x60, 0x30, 0x18, 0x0C, 0x06, 0x03, 0x01, 0x00},  // /
    {0x3E, 0x63, 0x73, 0x7B, 0x6F, 0x67, 0x3E, 0x00},  // 0
    {0x0C, 0x0E, 0x0C, 0x0C, 0x0C, 0x0C, 0x3F, 0x00},  // 1
    {0x1E, 0x33, 0x30, 0x1C, 0x06, 0x33, 0x3F, 0x00},  // 2
    {0x1E, 0x33, 0x30, 0x1C, 0x30, 0x33, 0x1E, 0x00},  // 3
    {0x38, 0x3C, 0x36, 0x33, 0x7F, 0x30, 0x78, 0x00},  // 4
    {0x3F, 0x03, 0x1F, 0x30, 0x30, 0x33, 0x1E, 0x00},  // 5
    {0x1C, 0x06, 0x03, 0x1F, 0x33, 0x33, 0x1E, 0x00},  // 6
    {0x3F, 0x33, 0x30, 0x18, 0x0C, 0x0C, 0x0C, 0x00},  // 7
    {0x1E, 0x33, 0x33, 0x1E, 0x33, 0x33, 0x1E, 0x00},  // 8
    {0x1E, 0x33, 0x33, 0x3E, 0x30, 0x18, 0x0E, 0x00},  // 9
    {0x00, 0x0C, 0x0C, 0x00, 0x00, 0x0C, 0x0C, 0x00},  // :
    {0x00, 0x0C, 0x0C, 0x00, 0x00, 0x0C, 0x0C, 0x06},  // ;
    {0x18, 0x0C, 0x06, 0x03, 0x06, 0x0C, 0x18, 0x00},  // <
    {0x00, 0x00, 0x3F, 0x00, 0x00, 0x3F, 0x00, 0x00},  // =
    {0x06, 0x0C, 0x18, 0x30, 0x18, 0x0C, 0x06, 0x00},  // >
    {0x1E, 0x33, 0x30, 0x18, 0x0C, 0x00, 0x0C, 0x00},  // ?
    {0x3E, 0x63, 0x7B, 0x7B, 0x7B, 0x03, 0x1E, 0x00},  // @
    {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00},  // A
    {0x3F, 0x66, 0x66, 0x3E, 0x66, 0x66, 0x3F, 0x00},  // B
    {0x3C, 0x66, 0x03, 0x03, 0x03, 0x66, 0x3C, 0x00},  // C
    {0x1F, 0x36, 0x66, 0x66, 0x66, 0x36, 0x1F, 0x00},  // D
    {0x7F, 0x46, 0x16, 0x1E, 0x16, 0x46, 0x7F, 0x00},  // E
    {0x7F, 0x46, 0x16, 0x1E, 0x16, 0x06, 0x0F, 0x00},  // F
    {0x3C, 0x66, 0x03, 0x03, 0x73, 0x66, 0x7C, 0x00},  // G
    {0x33, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x33, 0x00},  // H
    {0x1E, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x1E, 0x00},  // I
    {0x78, 0x30, 0x30, 0x30, 0x33, 0x33, 0x1E, 0x00},  // J
    {0x67, 0x66, 0x36, 0x1E, 0x36, 0x66, 0x67, 0x00},  // K
    {0x0F, 0x06, 0x06, 0x06, 0x46, 0x66, 0x7F, 0x00},  // L
    {0x63, 0x77, 0x7F, 0x7F, 0x6B, 0x63, 0x63, 0x00},  // M
    {0x63, 0x67, 0x6F, 0x7B, 0x73, 0x63, 0x63, 0x00},  // N
    {0x1C, 0x36, 0x63, 0x63, 0x63, 0x36, 0x1C, 0x00},  // O
    {0x3F, 0x66, 0x66, 0x3E, 0x06, 0x06, 0x0F, 0x00},  // P
    {0x1E, 0x33, 0x33, 0x33, 0x3B, 0x1E, 0x38, 0x00},  // Q
    {0x3F, 0x66, 0x66, 0x3E, 0x36, 0x66, 0x67, 0x00},  // R
    {0x1E, 0x33, 0x07, 0x0E, 0x38, 0x33, 0x1E, 0x00},  // S
    {0x3F, 0x2D, 0x0C, 0x0C, 0x0C, 0x0C, 0x1E, 0x00},  // T
    {0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x3F, 0x00},  // U
    {0x33, 0x33, 0x33, 0x33, 0x33, 0x1E, 0x0C, 0x00},  // V
    {0x63, 0x63, 0x63, 0x6B, 0x7F, 0x77, 0x63, 0x00},  // W
    {0x63, 0x63, 0x36, 0x1C, 0x1C, 0x36, 0x63, 0x00},  // X
    {0x33, 0x33, 0x33, 0x1E, 0x0C, 0x0C, 0x1E, 0x00},  // Y
    {0x7F, 0x63, 0x31, 0x18, 0x4C, 0x66, 0x7F, 0x00},  // Z
    {0x1E, 0x06, 0x06, 0x06, 0x06, 0x06, 0x1E, 0x00},  // [
    {0x03, 0x06, 0x0C, 0x18, 0x30, 0x60, 0x40, 0x00},  // backslash
    {0x1E, 0x18, 0x18, 0x18, 0x18, 0x18, 0x1E, 0x00},  // ]
    {0x08, 0x1C, 0x36, 0x63, 0x00, 0x00, 0x00, 0x00},  // ^
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF},  // _
    {0x0C, 0x0C, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00},  // `
    {0x00, 0x00, 0x1E, 0x30, 0x3E, 0x33, 0x6E, 0x00},  // a
    {0x07, 0x06, 0x06, 0x3E, 0x66, 0x66, 0x3B, 0x00},  // b
    {0x00, 0x00, 0x1E, 0x33, 0x03, 0x33, 0x1E, 0x00},  // c
    {0x38, 0x30, 0x30, 0x3E, 0x33, 0x33, 0x6E, 0x00},  // d
    {0x00, 0x00, 0x1E, 0x33, 0x3F, 0x03, 0x1E, 0x00},  // e
    {0x1C, 0x36, 0x06, 0x0F, 0x06, 0x06, 0x0F, 0x00},  // f
    {0x00, 0x00, 0x6E, 0x33, 0x33, 0x3E, 0x30, 0x1F},  // g
    {0x07, 0x06, 0x36, 0x6E, 0x66, 0x66, 0x67, 0x00},  // h
    {0x0C, 0x00, 0x0E, 0x0C, 0x0C, 0x0C, 0x1E, 0x00},  // i
    {0x30, 0x00, 0x30, 0x30, 0x30, 0x33, 0x33, 0x1E},  // j
    {0x07, 0x06, 0x66, 0x36, 0x1E, 0x36, 0x67, 0x00},  // k
    {0x0E, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x1E, 0x00},  // l
    {0x00, 0x00, 0x33, 0x7F, 0x7F, 0x6B, 0x63, 0x00},  // m
    {0x00, 0x00, 0x1F, 0x33, 0x33, 0x33, 0x33, 0x00},  // n
    {0x00, 0x00, 0x1E, 0x33, 0x33, 0x33, 0x1E, 0x00},  // o
    {0x00, 0x00, 0x3B, 0x66, 0x66, 0x3E, 0x06, 0x0F},  // p
    {0x00, 0x00, 0x6E, 0x33, 0x33, 0x3E, 0x30, 0x78},  // q
    {0x00, 0x00, 0x3B, 0x6E, 0x66, 0x06, 0x0F, 0x00},  // r
    {0x00, 0x00, 0x3E, 0x03, 0x1E, 0x30, 0x1F, 0x00},  // s
    {0x08, 0x0C, 0x3E, 0x0C, 0x0C, 0x2C, 0x18, 0x00},  // t
    {0x00, 0x00, 0x33, 0x33, 0x33, 0x33, 0x6E, 0x00},  // u
    {0x00, 0x00, 0x33, 0x33, 0x33, 0x1E, 0x0C, 0x00},  // v
    {0x00, 0x00, 0x63, 0x6B, 0x7F, 0x7F, 0x36, 0x00},  // w
    {0x00, 0x00, 0x63, 0x36, 0x1C, 0x36, 0x63, 0x00},  // x
    {0x00, 0x00, 0x33, 0x33, 0x33, 0x3E, 0x30, 0x1F},  // y
    {0x00, 0x00, 0x3F, 0x19, 0x0C, 0x26, 0x3F, 0x00},  // z
    {0x38, 0x0C, 0x0C, 0x07, 0x0C, 0x0C, 0x38, 0x00},  // {
    {0x18, 0x18, 0x18, 0x00, 0x18, 0x18, 0x18, 0x00},  // |
    {0x07, 0x0C, 0x0C, 0x38, 0x0C, 0x0C, 0x07, 0x00},  // }
    {0x6E, 0x3B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // ~
};

// The punctuation the program's notices use beyond basic Latin, drawn in
// the same style; any other character is drawn as "?".
struct ExtraGlyph {
    uint32_t code;
    // Same layout as FONT8X8: rows from the top, bit 0 leftmost.
    uint8_t rows[8];
};
// Searched linearly, so the order is free. An entry added here also makes its character pass
// host_osd_text_drawable.
const ExtraGlyph kExtraGlyphs[] = {
    {0x00A0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},  // no-break space
    {0x00B0, {0x1C, 0x36, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x00}},  // degree
    {0x00B7, {0x00, 0x00, 0x00, 0x0C, 0x0C, 0x00, 0x00, 0x00}},  // middle dot
    {0x00D7, {0x00, 0x33, 0x1E, 0x0C, 0x1E, 0x33, 0x00, 0x00}},  // multiplication sign
    {0x2013, {0x00, 0x00, 0x00, 0x7F, 0x00, 0x00, 0x00, 0x00}},  // en dash
    {0x2014, {0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00}},  // em dash
    {0x2018, {0x0C, 0x06, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00}},  // left single quote
    {0x2019, {0x06, 0x06, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00}},  // right single quote
    {0x201C, {0x6C, 0x36, 0x36, 0x00, 0x00, 0x00, 0x00, 0x00}},  // left double quote
    {0x201D, {0x36, 0x36, 0x1B, 0x00, 0x00, 0x00, 0x00, 0x00}},  // right double quote
    {0x2022, {0x00, 0x00, 0x0C, 0x1E, 0x1E, 0x0C, 0x00, 0x00}},  // bullet
    {0x2026, {0x00, 0x00, 0x00, 0x00, 0x00, 0xDB, 0xDB, 0x00}},  // ellipsis
    {0x2190, {0x00, 0x0C, 0x06, 0x3F, 0x06, 0x0C, 0x00, 0x00}},  // left arrow
    {0x2191, {0x0C, 0x1E, 0x3F, 0x0C, 0x0C, 0x0C, 0x0C, 0x00}},  // up arrow
    {0x2192, {0x00, 0x0C, 0x18, 0x3F, 0x18, 0x0C, 0x00, 0x00}},  // right arrow
    {0x2193, {0x0C, 0x0C, 0x0C, 0x0C, 0x3F, 0x1E, 0x0C, 0x00}},  // down arrow
    {0x2212, {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00}},  // minus sign
};

// Returns null for a character without a glyph, line feed included. The renderer turns null into
// "?", while host_osd_text_drawable reports it, so the null must stay distinguishable from a real
// glyph.
const uint8_t* glyph_of(uint32_t code) {
    // The table starts at the space, so "A" (65) is row 33. The range check keeps control codes
    // and 127 from indexing outside the 95 entries.
    if (code >= 32 && code <= 126) return FONT8X8[code - 32];
    for (const ExtraGlyph& g : kExtraGlyphs)
        if (g.code == code) return g.rows;
    return nullptr;
}

// The character that starts at p (UTF-8): its code and length in bytes. A
// byte that starts no well-formed sequence is one character of its own
// (code 0xFFFD), so it is drawn as "?" and its neighbours stay whole.
uint32_t next_char(const char* p, int* len) {
    // Plain char may be signed; without the cast a lead byte such as 0xE2 would be negative and
    // fail the range tests below.
    const auto b = [&](int i) { return static_cast<unsigned char>(p[i]); };
    const unsigned c = b(0);
    // Sequence length from the lead byte, 0 meaning invalid. 0xC0 and 0xC1 could only begin
    // overlong forms and 0xF5 upwards only codes beyond U+10FFFF, so they are refused here
    // together with stray continuation bytes.
    int n = c < 0x80                   ? 1
            : (c >= 0xC2 && c <= 0xDF) ? 2
            : (c >= 0xE0 && c <= 0xEF) ? 3
            : (c >= 0xF0 && c <= 0xF4) ? 4
                                       : 0;
    // Keeps the payload bits of the lead byte; each continuation byte then adds six. For E2 80 93
    // the code goes 0x2, 0x80, 0x2013, the en dash.
    uint32_t code = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (int i = 1; i < n; i++) {
        // The terminating zero is not a continuation byte either, so a sequence cut off by the end
        // of the string stops here and nothing past the terminator is read.
        if ((b(i) & 0xC0) != 0x80) {
            n = 0;
            break;
        }
        code = code << 6 | (b(i) & 0x3F);
    }
    // Overlong forms, surrogates and codes above U+10FFFF are not characters.
    if ((n == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (n == 4 && (code < 0x10000 || code > 0x10FFFF)))
        n = 0;
    if (n == 0) {
        *len = 1;
        // The length is 1 even for a bad byte, so callers that step by it always move forward.
        return 0xFFFD;
    }
    *len = n;
    return code;
}

constexpr uint32_t kBack = 0xFF202020u;
constexpr uint32_t kInk = 0xFFFFFFFFu;
constexpr uint32_t kFrame = 0xFFE0E0E0u;
constexpr int kTextBytes = 64;       // 63 characters and the terminator
// One row for the notice or status and one for each diagnostics line.
constexpr int kMaxLines = 3;
constexpr int kMaxColumns = 64;
// A character cell is 16 pixels, the 8x8 glyph doubled, and 4 pixels of margin lie on each side.
constexpr int kImgW = 16 * kMaxColumns + 8;  // 1032
constexpr int kImgH = 16 * kMaxLines + 8;    // 56
constexpr int kVolW = 32, kVolH = 240;
// Milliseconds, used when a caller passes a duration of zero or less.
constexpr int kDefaultMs = 2000;

uint32_t sdl_ticks() { return SDL_GetTicks(); }
// The clock behind the notice and volume bar timers. Tests replace it to move time by hand.
uint32_t (*s_ticks)(void) = sdl_ticks;

// The whole display state apart from the rendered images and textures. Texts are stored already
// cut to kTextBytes, and an inactive text is an empty string, which render_text_block relies on
// for the diagnostics lines.
struct Osd {
    char notice[kTextBytes];
    bool notice_active;
    uint32_t notice_expiry;
    char status[kTextBytes];
    bool status_active;
    char diag1[kTextBytes], diag2[kTextBytes];
    bool diag_active;
    // What the bar shows. It is separate from volume below: host_osd_show_volume changes only this
    // one, host_volume_set only the other.
    int vol_percent;  // 0..100
    bool vol_active;
    uint32_t vol_expiry;
    int volume;       // host output volume 0..100
    bool needs_clear;
    // Text, status and diagnostics share one image, so any of the first three flags redraws the
    // whole block; the last concerns the volume bar alone.
    bool dirty_text, dirty_status, dirty_diag, dirty_vol;
};

// The dirty flags start set because the image buffers hold nothing drawn yet; the first request
// for an image must render it.
Osd fresh() {
    Osd o{};
    o.vol_percent = 100;
    o.volume = 100;
    o.dirty_text = o.dirty_status = o.dirty_diag = o.dirty_vol = true;
    return o;
}
Osd s = fresh();

// Sized for the largest block, but rows are packed at the current s_img_w, not at kImgW. Readers
// must use the returned width as the row stride.
uint32_t s_img[kImgW * kImgH];
// A width of 0 means no text block has been rendered, and forces a render in host_osd_image.
int s_img_w = 0, s_img_h = 0;
uint32_t s_vol_img[kVolW * kVolH];

// One texture slot per image, so that drawing several overlays of different sizes in a frame does
// not recreate textures each time.
enum TexKind { kTexText, kTexVolume, kTexRewind, kTexMenu, kTexCount };
struct CachedTexture {
    SDL_Texture* tex;
    int w, h;
    SDL_Renderer* owner;
};
CachedTexture s_tex[kTexCount];

// The subtraction wraps and the sign decides. With expiry 0x10 and now 0xFFFFFFF0 the difference
// is -32, so not yet; at now 0x10 it is 0 and the time is reached. A plain >= would expire that
// element early.
bool reached(uint32_t now, uint32_t expiry) { return int32_t(now - expiry) >= 0; }
int clamp_pct(int v) { return std::clamp(v, 0, 100); }

// Cut to the buffer at a character boundary: a notice never ends in half a character.
void copy_text(char* dst, const char* src) {
    // Null counts as empty text, which lets the diagnostics setter pass its arguments through
    // unchecked.
    if (!src) src = "";
    int n = 0;
    while (src[n]) {
        int len = 1;
        next_char(src + n, &len);
        for (int i = 1; i < len; i++)
            if (!src[n + i]) len = i;
        // Whole characters only: with 62 bytes taken, a three-byte character would need 65 of the
        // 63 available, so the text ends at 62. The destination must hold kTextBytes, as one byte
        // is kept for the terminator.
        if (n + len > kTextBytes - 1) break;
        n += len;
    }
    std::memcpy(dst, src, size_t(n));
    dst[n] = 0;
}

// Does nothing until an active notice is due, so it may be called from several places per frame.
// Setting dirty_text makes the next image fall back to the status line, if there is one.
void expire_notice() {
    if (s.notice_active && reached(s_ticks(), s.notice_expiry)) {
        s.notice_active = false;
        s.notice[0] = 0;
        s.needs_clear = true;
        s.dirty_text = true;
    }
}

// Returns true while the bar is shown after expiring it when due.
bool expire_volume() {
    if (s.vol_active && reached(s_ticks(), s.vol_expiry)) {
        s.vol_active = false;
        s.needs_clear = true;
        s.dirty_vol = true;
    }
    return s.vol_active;
}

bool any_active() { return s.notice_active || s.status_active || s.diag_active || s.vol_active; }

void render_text_block() {
    // The notice covers the status line rather than joining it; the status text is kept and
    // reappears when the notice expires.
    const char* first = s.notice_active ? s.notice : (s.status_active ? s.status : "");
    const char* segments[3] = {first, s.diag1, s.diag2};
    // Three texts of at most 63 bytes, two line feeds and the terminator need 192 bytes, so
    // snprintf does not cut the text. Raising kTextBytes means raising this too.
    char text[195];
    const char* parts[5] = {"", "", "", "", ""};
    int n = 0;
    for (const char* p : segments) {
        if (!p[0]) continue;
        // Even slots hold texts and odd slots the line feed before the next one. Empty segments
        // take no slot: with only the diagnostics set, the parts are diag1, a line feed and diag2,
        // without a blank first row.
        if (n > 0) parts[2 * n - 1] = "\n";
        parts[2 * n] = p;
        n++;
    }
    std::snprintf(text, sizeof text, "%s%s%s%s%s", parts[0], parts[1], parts[2], parts[3], parts[4]);

    // Each line as characters (UTF-8 decoded), at most kMaxColumns of them.
    uint32_t line_chars[kMaxLines][kMaxColumns];
    int line_len[kMaxLines] = {};
    int lines = 0, longest = 0;
    // Splits on line feeds, including those inside a text. A notice of two lines with both
    // diagnostics lines set makes four rows, and the last is dropped.
    for (const char* p = text; lines < kMaxLines;) {
        const char* e = std::strchr(p, '\n');
        const char* end = e ? e : p + std::strlen(p);
        for (const char* q = p; q < end;) {
            int len = 1;
            const uint32_t code = next_char(q, &len);
            if (line_len[lines] < kMaxColumns) line_chars[lines][line_len[lines]++] = code;
            q += std::min<ptrdiff_t>(len, end - q);
        }
        longest = std::max(longest, line_len[lines]);
        lines++;
        if (!e) break;
        p = e + 1;
    }
    // The image shrinks to its content: one line of six characters gives 104 by 24 pixels.
    s_img_w = 16 * longest + 8;
    s_img_h = 16 * lines + 8;
    std::fill(s_img, s_img + s_img_w * s_img_h, kBack);
    for (int l = 0; l < lines; l++) {
        for (int c = 0; c < line_len[l]; c++) {
            const uint8_t* g = glyph_of(line_chars[l][c]);
            if (!g) g = FONT8X8['?' - 32];
            const int ox = 4 + 16 * c, oy = 4 + 16 * l;
            for (int r = 0; r < 8; r++)
                for (int b = 0; b < 8; b++) {
                    if (!(g[r] >> b & 1)) continue;
                    for (int dy = 0; dy < 2; dy++)
                        for (int dx = 0; dx < 2; dx++) {
                            // Each font pixel becomes a 2x2 block; bit b lands at column 2 * b
                            // because bit 0 is leftmost.
                            const int x = ox + 2 * b + dx, y = oy + 2 * r + dy;
                            if (x < s_img_w && y < s_img_h) s_img[y * s_img_w + x] = kInk;
                        }
                }
        }
    }
}

void render_volume_bar() {
    for (int y = 0; y < kVolH; y++)
        for (int x = 0; x < kVolW; x++) {
            // A frame 4 pixels thick leaves an interior of 24 by 232 pixels, the source of the
            // 232, 236 and 28 below.
            const bool edge = x < 4 || x >= kVolW - 4 || y < 4 || y >= kVolH - 4;
            s_vol_img[y * kVolW + x] = edge ? kFrame : kBack;
        }
    // Adding 50 before the division rounds to the nearest row: 50 percent gives 11650 / 100 = 116
    // rows, and 100 percent exactly 232.
    const int fill = (clamp_pct(s.vol_percent) * 232 + 50) / 100;
    // Fills upwards from the inner bottom edge; 116 rows cover y 120 to 235.
    for (int y = 236 - fill; y < 236; y++)
        for (int x = 4; x < 28; x++) s_vol_img[y * kVolW + x] = kInk;
}

// The image functions accept null for outputs the caller does not want, and report a null image of
// size 0 when nothing is shown.
void none_out(const uint32_t** pixels, int* width, int* height) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
}

void target_size(SDL_Renderer* r, int* W, int* H) {
    int w = 0, h = 0;
    // A renderer with a logical size takes its draw coordinates in that size, so it goes before
    // the real output size. A dimension still unknown after both falls back to 640 or 480.
    SDL_RenderGetLogicalSize(r, &w, &h);
    if (w <= 0 || h <= 0) SDL_GetRendererOutputSize(r, &w, &h);
    *W = w <= 0 ? 640 : w;
    *H = h <= 0 ? 480 : h;
}

// Uploads an image into its kind's cached texture and draws it.
void sdl_blit_argb(SDL_Renderer* r, TexKind kind, const uint32_t* px, int w, int h, int x, int y, int dw, int dh) {
    CachedTexture& t = s_tex[kind];
    // A texture has a fixed size and belongs to the renderer that created it, so a change of
    // either needs a new one.
    if (!t.tex || t.w != w || t.h != h || t.owner != r) {
        if (t.tex) SDL_DestroyTexture(t.tex);
        // Emptied before creation, so a failed create leaves no stale pointer and the next draw
        // tries again.
        t = CachedTexture{};
        t.tex = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (!t.tex) return;
        SDL_SetTextureBlendMode(t.tex, SDL_BLENDMODE_BLEND);
        t.w = w;
        t.h = h;
        t.owner = r;
    }
    void* dst = nullptr;
    int pitch = 0;
    // The pixels are uploaded on each draw, as the cache remembers size and owner but not content.
    // On failure the overlay is skipped for this frame.
    if (SDL_LockTexture(t.tex, nullptr, &dst, &pitch) != 0) return;
    // Copied row by row because the pitch SDL returns may be wider than w * 4 bytes.
    for (int row = 0; row < h; row++)
        std::memcpy(static_cast<uint8_t*>(dst) + size_t(row) * size_t(pitch), px + size_t(row) * size_t(w),
                    size_t(w) * 4);
    SDL_UnlockTexture(t.tex);
    const SDL_Rect d{x, y, dw > 0 ? dw : w, dh > 0 ? dh : h};
    SDL_RenderCopy(r, t.tex, nullptr, &d);
}

}  // namespace

extern "C" {

// Points at eight rows in a constant table, valid for the whole run, or is null without a glyph.
// The extra punctuation is found too, not only basic Latin.
const uint8_t* host_osd_font8x8_glyph(unsigned ch) {
    return glyph_of(ch);
}

// Returns 1 when no character would be replaced by "?". Null and empty text pass, line feeds pass
// because they only split rows, and a malformed byte fails since 0xFFFD has no glyph.
int host_osd_text_drawable(const char* text) {
    if (!text) return 1;
    for (const char* p = text; *p;) {
        int len = 1;
        const uint32_t code = next_char(p, &len);
        if (code != '\n' && !glyph_of(code)) return 0;
        p += len;
    }
    return 1;
}

void host_osd_push(const char* text, int duration_ms) {
    // Empty text is ignored and does not dismiss the current notice.
    if (!text || !text[0]) return;
    // There is no queue: a new notice replaces the one on show and restarts its time.
    copy_text(s.notice, text);
    s.notice_active = true;
    s.notice_expiry = s_ticks() + uint32_t(duration_ms <= 0 ? kDefaultMs : duration_ms);
    s.dirty_text = true;
}

// Checks the time without changing state, so the erase request is still raised by a later
// expire_notice. The pointer refers to the live buffer, and its text changes with the next push.
const char* host_osd_notice(void) {
    return s.notice_active && !reached(s_ticks(), s.notice_expiry) ? s.notice : "";
}

// The status has no timer; it stays until null or empty text removes it.
void host_osd_set_status(const char* text) {
    if (text && text[0]) {
        copy_text(s.status, text);
        s.status_active = true;
    } else {
        // Only a status that was active needs erasing; clearing an empty one must not force a
        // present.
        if (s.status_active) s.needs_clear = true;
        s.status[0] = 0;
        s.status_active = false;
    }
    s.dirty_status = true;
}

void host_osd_set_diagnostics(const char* line1, const char* line2) {
    char a[kTextBytes], b[kTextBytes];
    copy_text(a, line1);
    copy_text(b, line2);
    // Compared after cutting, so repeating the same lines each frame causes no redraw, nor does a
    // change beyond the stored 63 bytes.
    if (!std::strcmp(a, s.diag1) && !std::strcmp(b, s.diag2)) return;
    std::memcpy(s.diag1, a, sizeof a);
    std::memcpy(s.diag2, b, sizeof b);
    const bool active = a[0] || b[0];
    if (s.diag_active && !active) s.needs_clear = true;
    s.diag_active = active;
    s.dirty_diag = true;
}

// Only shows a value and restarts the timer; the output volume is untouched.
void host_osd_show_volume(int percent, int duration_ms) {
    s.vol_percent = clamp_pct(percent);
    s.vol_active = true;
    s.vol_expiry = s_ticks() + uint32_t(duration_ms <= 0 ? kDefaultMs : duration_ms);
    s.dirty_vol = true;
}

int host_volume_get(void) { return s.volume; }
// Silent, unlike host_volume_adjust, which also shows the bar.
void host_volume_set(int volume) { s.volume = clamp_pct(volume); }
int host_volume_adjust(int delta) {
    // Clamped before it is shown and returned: 95 plus 10 gives 100.
    s.volume = clamp_pct(s.volume + delta);
    host_osd_show_volume(s.volume, kDefaultMs);
    return s.volume;
}

// Tells whether a frame must be presented even if the game picture has not changed. It also
// expires elements that are due, so that their disappearance yields one more present.
int host_osd_needs_present(void) {
    if (psx_rewind_needs_present() || psx_savestate_menu_needs_present()) return 1;
    if (s.notice_active && !reached(s_ticks(), s.notice_expiry)) return 1;
    // Reached only with no notice or a due one; in the second case this sets needs_clear, and the
    // last line then returns 1.
    expire_notice();
    if (s.status_active || s.diag_active) return 1;
    if (s.vol_active) {
        expire_volume();
        return 1;  // still 1 on the expiring call: the bar must be erased
    }
    // Stays 1 until host_osd_present_done or host_osd_draw_sdl finds nothing active, so one of
    // them has to run for each presented frame.
    return s.needs_clear ? 1 : 0;
}

int host_osd_image(const uint32_t** pixels, int* width, int* height) {
    // Expiry comes first, so that a due notice is neither returned nor left covering the status
    // line.
    expire_notice();
    if (!s.notice_active && !s.status_active && !s.diag_active) {
        none_out(pixels, width, height);
        return 0;
    }
    // The flags are cleared only here, after rendering; while no text is active they stay set for
    // the next block.
    if (s.dirty_text || s.dirty_status || s.dirty_diag || s_img_w == 0) render_text_block();
    s.dirty_text = s.dirty_status = s.dirty_diag = false;
    if (pixels) *pixels = s_img;
    if (width) *width = s_img_w;
    if (height) *height = s_img_h;
    return 1;
}

int host_osd_volume_image(const uint32_t** pixels, int* width, int* height) {
    if (!expire_volume()) {
        none_out(pixels, width, height);
        return 0;
    }
    if (s.dirty_vol) render_volume_bar();
    s.dirty_vol = false;
    if (pixels) *pixels = s_vol_img;
    if (width) *width = kVolW;
    if (height) *height = kVolH;
    return 1;
}

// To be called after a present by a path that composites the images itself. The clear request is
// kept while something is still active; the result tells whether that is so.
int host_osd_present_done(void) {
    if (!any_active()) s.needs_clear = false;
    return any_active() ? 1 : 0;
}

void host_osd_draw_sdl(SDL_Renderer* r) {
    if (!r) return;
    int W, H;
    target_size(r, &W, &H);
    // Whole-number scale keeps the font pixels even: 720 rows give 1, 1080 give 2, 2160 give 4.
    const int sc = std::clamp(H / 480, 1, 8);
    const int m = 8 * sc;
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (host_osd_image(&px, &w, &h)) sdl_blit_argb(r, kTexText, px, w, h, m, m, w * sc, h * sc);
    if (host_osd_volume_image(&px, &w, &h)) {
        // Right edge with a margin, or the left margin when the bar would not fit. At 1920x1080
        // the scale is 2 and the margin 16, so x is 1840 and y is 300.
        const int x = 32 * sc + m >= W ? m : W - 32 * sc - m;
        const int y = 240 * sc >= H ? m : (H - 240 * sc) / 2;
        sdl_blit_argb(r, kTexVolume, px, w, h, x, y, 32 * sc, 240 * sc);
    }
    // This path does the work of host_osd_present_done itself. It must follow the two image calls,
    // which expire what is due.
    if (!any_active()) s.needs_clear = false;
    if (psx_rewind_overlay_image(&px, &w, &h) && px) {
        int W2, H2;
        target_size(r, &W2, &H2);
        // Scales the strip from a 480-row layout: 56 rows become 126 at a height of 1080. Below
        // 3840 (8 * 480) the result would be under 8 rows, so the image keeps its own height.
        const int dh = h * H2 < 3840 ? h : h * H2 / 480;
        // Half out, a strip of 126 rows starts at 1080 - 63 = 1017; the 0.5 rounds to the nearest
        // row.
        const int y = H2 - int(double(dh) * double(psx_rewind_slide()) + 0.5);
        sdl_blit_argb(r, kTexRewind, px, w, h, 0, y, W2, dh);
    }
    // Drawn last and stretched over the whole target, so the menu lies above the other overlays.
    if (psx_savestate_menu_overlay_image(&px, &w, &h) && px) sdl_blit_argb(r, kTexMenu, px, w, h, 0, 0, W, H);
}

// Null restores the SDL clock. host_osd_reset_for_tests does not, so a test that replaced the
// clock has to put it back.
void host_osd_set_tick_source_for_tests(uint32_t (*ticks)(void)) { s_ticks = ticks ? ticks : sdl_ticks; }

void host_osd_reset_for_tests(void) {
    // The renderers these textures belonged to are gone; forget, don't destroy.
    for (CachedTexture& t : s_tex) t = CachedTexture{};
    s = fresh();
    // Back to the state in which no text block has been rendered.
    s_img_w = s_img_h = 0;
}

}  // extern "C"
