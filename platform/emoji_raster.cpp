#include "platform/emoji_raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#ifdef KARVO_EMOJI_FREETYPE
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>
#endif

namespace platform {

#ifdef KARVO_EMOJI_FREETYPE
namespace {

constexpr int kMaxSide = 1024;

struct Backend {
    bool tried = false;
    bool ready = false;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    hb_font_t* font = nullptr;
};
Backend s_backend;
std::mutex s_mutex;

void release(Backend& b) {
    if (b.font) hb_font_destroy(b.font);
    if (b.face) FT_Done_Face(b.face);
    if (b.library) FT_Done_FreeType(b.library);
    b = Backend{};
}

// The file of the colour emoji font fontconfig knows, or "".
std::string find_font() {
    std::string path;
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return path;
    FcPattern* want = FcPatternCreate();
    FcPatternAddString(want, FC_FAMILY, reinterpret_cast<const FcChar8*>("emoji"));
    FcPatternAddBool(want, FC_COLOR, FcTrue);
    FcConfigSubstitute(config, want, FcMatchPattern);
    FcDefaultSubstitute(want);
    FcResult result = FcResultNoMatch;
    if (FcPattern* got = FcFontMatch(config, want, &result)) {
        FcBool color = FcFalse;
        FcChar8* file = nullptr;
        // The best match of any query is some font; only a colour one will do.
        if (FcPatternGetBool(got, FC_COLOR, 0, &color) == FcResultMatch && color &&
            FcPatternGetString(got, FC_FILE, 0, &file) == FcResultMatch && file)
            path = reinterpret_cast<const char*>(file);
        FcPatternDestroy(got);
    }
    FcPatternDestroy(want);
    FcConfigDestroy(config);
    return path;
}

bool start(Backend& b) {
    if (b.tried) return b.ready;
    b.tried = true;
    const std::string path = find_font();
    if (path.empty() || FT_Init_FreeType(&b.library) != 0) return false;
    if (FT_New_Face(b.library, path.c_str(), 0, &b.face) != 0 || !FT_HAS_COLOR(b.face)) {
        release(b);
        b.tried = true;
        return false;
    }
    // Bitmap colour fonts draw at their strikes only: take the largest.
    if (b.face->num_fixed_sizes > 0) {
        int best = 0;
        for (int i = 1; i < b.face->num_fixed_sizes; ++i)
            if (b.face->available_sizes[i].height > b.face->available_sizes[best].height) best = i;
        if (FT_Select_Size(b.face, best) != 0) {
            release(b);
            b.tried = true;
            return false;
        }
    } else if (FT_Set_Pixel_Sizes(b.face, 0, 128) != 0) {
        release(b);
        b.tried = true;
        return false;
    }
    b.font = hb_ft_font_create_referenced(b.face);
    b.ready = b.font != nullptr;
    if (!b.ready) {
        release(b);
        b.tried = true;
    }
    return b.ready;
}

// Premultiplied BGRA canvas at the strike size.
struct Canvas {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
};

bool draw(Backend& b, const char* utf8, size_t length, Canvas* c) {
    hb_buffer_t* buf = hb_buffer_create();
    hb_buffer_add_utf8(buf, utf8, int(length), 0, int(length));
    hb_buffer_guess_segment_properties(buf);
    hb_shape(b.font, buf, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
    const FT_Size_Metrics& m = b.face->size->metrics;
    const int ascender = int(m.ascender >> 6);
    int height = int((m.ascender - m.descender) >> 6);
    long advance = 0;
    for (unsigned i = 0; i < count; ++i) advance += pos[i].x_advance;
    const int width = int((advance + 63) >> 6);
    bool ok = count > 0 && width > 0 && height > 0 && width <= 16 * kMaxSide && height <= 16 * kMaxSide;
    bool drew = false;
    if (ok) {
        c->w = width;
        c->h = height;
        c->px.assign(size_t(width) * size_t(height) * 4, 0);
        long pen = 0;
        for (unsigned i = 0; i < count; ++i) {
            if (FT_Load_Glyph(b.face, info[i].codepoint, FT_LOAD_COLOR) == 0 &&
                b.face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_BGRA) {
                const FT_Bitmap& bm = b.face->glyph->bitmap;
                const int ox = int((pen + pos[i].x_offset) >> 6) + b.face->glyph->bitmap_left;
                const int oy = ascender - int(pos[i].y_offset >> 6) - b.face->glyph->bitmap_top;
                for (unsigned y = 0; y < bm.rows; ++y) {
                    const int dy = oy + int(y);
                    if (dy < 0 || dy >= height) continue;
                    const uint8_t* src = bm.buffer + size_t(y) * size_t(std::abs(bm.pitch));
                    for (unsigned x = 0; x < bm.width; ++x) {
                        const int dx = ox + int(x);
                        if (dx < 0 || dx >= width) continue;
                        const uint8_t* s = src + size_t(x) * 4;
                        uint8_t* d = &c->px[(size_t(dy) * size_t(width) + size_t(dx)) * 4];
                        const unsigned inv = 255u - s[3];
                        for (int k = 0; k < 4; ++k) d[k] = uint8_t(s[k] + (d[k] * inv + 127) / 255);
                        drew = drew || s[3] != 0;
                    }
                }
            }
            pen += pos[i].x_advance;
        }
    }
    hb_buffer_destroy(buf);
    return ok && drew;
}

}  // namespace
#endif

bool emoji_raster_render(const char* utf8, size_t length, int px, int* width, int* height,
                         std::vector<uint8_t>* rgba) {
    if (width) *width = 0;
    if (height) *height = 0;
    if (rgba) rgba->clear();
#ifdef KARVO_EMOJI_FREETYPE
    if (!utf8 || !length || length > 4096 || px <= 0 || px > kMaxSide || !width || !height || !rgba) return false;
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!start(s_backend)) return false;
    Canvas c;
    if (!draw(s_backend, utf8, length, &c)) return false;
    // Scaled to px high, the width kept in proportion.
    const int h = px;
    const int w = int(std::lround(double(c.w) * px / c.h));
    if (w < 1 || w > kMaxSide) return false;
    rgba->assign(size_t(w) * size_t(h) * 4, 0);
    for (int y = 0; y < h; ++y) {
        const int sy0 = int(int64_t(y) * c.h / h);
        const int sy1 = std::max(sy0 + 1, int(int64_t(y + 1) * c.h / h));
        for (int x = 0; x < w; ++x) {
            const int sx0 = int(int64_t(x) * c.w / w);
            const int sx1 = std::max(sx0 + 1, int(int64_t(x + 1) * c.w / w));
            uint32_t sum[4] = {0, 0, 0, 0};
            uint32_t n = 0;
            for (int sy = sy0; sy < sy1 && sy < c.h; ++sy)
                for (int sx = sx0; sx < sx1 && sx < c.w; ++sx) {
                    const uint8_t* s = &c.px[(size_t(sy) * size_t(c.w) + size_t(sx)) * 4];
                    for (int k = 0; k < 4; ++k) sum[k] += s[k];
                    ++n;
                }
            uint8_t* d = &(*rgba)[(size_t(y) * size_t(w) + size_t(x)) * 4];
            if (!n) continue;
            uint8_t bgra[4];
            for (int k = 0; k < 4; ++k) bgra[k] = uint8_t((sum[k] + n / 2) / n);
            // Straight alpha, then BGRA to RGBA.
            const unsigned a = bgra[3];
            if (a > 0 && a < 255)
                for (int k = 0; k < 3; ++k) bgra[k] = uint8_t(std::min(255u, bgra[k] * 255u / a));
            d[0] = bgra[2];
            d[1] = bgra[1];
            d[2] = bgra[0];
            d[3] = bgra[3];
        }
    }
    *width = w;
    *height = h;
    return true;
#else
    (void)utf8;
    (void)length;
    (void)px;
    return false;
#endif
}

const char* emoji_raster_backend() {
#ifdef KARVO_EMOJI_FREETYPE
    std::lock_guard<std::mutex> lock(s_mutex);
    return start(s_backend) ? "freetype" : "none";
#else
    return "none";
#endif
}

void emoji_raster_reset_for_tests() {
#ifdef KARVO_EMOJI_FREETYPE
    std::lock_guard<std::mutex> lock(s_mutex);
    release(s_backend);
#endif
}

}  // namespace platform
