// Per-draw replacement lookup: the query of a textured draw goes to the
// dumper and to the pack that answers replacements; several named-layout
// parts are composed over the game's own texels into one cached image. No
// lookup waits for a decode: a replacement still decoding answers "none".
#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#include "render/hdtex/gpu_hd_textures.h"
#include "render/hdtex/gpu_hd_textures_internal.h"

namespace hd_session {

// Turns a textured draw into a replacement image. An acquire call builds a query, offers it to the
// dumper, then asks the CRC-keyed pack if the session has one and the named pack otherwise. One
// named part that covers the whole draw box is handed out as it is; in other cases the ready parts
// are painted over the game's texels and the result is kept in the session's cache. An ImageHolder
// keeps the pixels alive until the caller releases the image. Lookups change the session's
// counters and caches without a lock, so callers must not overlap.
void offer_dump(Session& s, const HdTextureDrawQuery& q, int32_t semi) {
    if (!s.dump || s.dump_failed || g_dumps_suppressed.load(std::memory_order_acquire)) return;
    char msg[256] = {};
    if (named_texture_pack_dump_draw(s.named_pack, &q, uint32_t(semi), msg, sizeof msg) < 0) {
        // The first error blocks later offers while the flag is set, so a bad dump target is not
        // tried again on each draw. The message reaches the user through the diagnostics.
        s.dump_failed = true;
        s.last_error = msg;
    }
}

namespace {

// Must not exceed 64: ready_mask has one bit for each part.
constexpr size_t kMaxParts = 64;

struct Parts {
    NamedTextureMatch match[kMaxParts] = {};
    uint64_t count = 0;
};

// The 64 pixel handles of one composition attempt, released on every path.
struct PartPixels {
    NamedTexturePixels px[kMaxParts] = {};
    ~PartPixels() {
        for (NamedTexturePixels& p : px) named_texture_pixels_release(&p);
    }
};

// A hit needs the same key and the same set of contributing parts, so an image built while some
// parts were still decoding is not taken for the complete one. A hit also renews last_use, which
// decides eviction.
std::shared_ptr<const Composition> cached(Session& s, const std::vector<uint64_t>& key, uint64_t mask) {
    for (const std::shared_ptr<Composition>& c : s.compositions)
        if (c->ready_mask == mask && c->key == key) {
            s.composition_hits += 1;
            s.use_clock += 1;
            c->last_use = s.use_clock;
            return c;
        }
    return nullptr;
}

// Evicts the least recently used compositions until one more entry of this size fits both limits.
// An evicted image still held by a caller survives through its shared_ptr.
void make_room(Session& s, uint64_t bytes) {
    while (!s.compositions.empty() && (s.compositions.size() > kMaxCompositions - 1 ||
                                       s.composition_bytes + bytes > kCompositionBudget)) {
        auto oldest = s.compositions.begin();
        for (auto it = s.compositions.begin(); it != s.compositions.end(); ++it)
            if ((*it)->last_use < (*oldest)->last_use) oldest = it;
        s.composition_bytes -= (*oldest)->pixels.size();
        s.compositions.erase(oldest);
    }
}

// Sorts a replacement pixel into clear (0), half (128) or opaque (255). With st set, all-zero
// pixels and black with alpha 243 or more are clear, other alphas up to 242 are half, and the rest
// are opaque. Without st only the alpha matters, with the cut at 128, so opaque black stays
// opaque.
int alpha_class(const uint8_t* p, bool st) {
    if (st) {
        if ((p[0] | p[1] | p[2] | p[3]) == 0 || (p[3] >= 243 && (p[0] | p[1] | p[2]) == 0)) return 0;
        return p[3] <= 242 ? 128 : 255;
    }
    return p[3] >= 128 ? 255 : 0;
}

// Scales 0-31 to 0-255 with rounding: 31 gives 7920 / 31 = 255, and 16 gives 4095 / 31 = 132.
uint8_t expand5(uint32_t c) {
    return uint8_t((c * 255 + 15) / 31);
}

// Fills the whole image with the game's texels, so places no part covers still look right. VRAM is
// read here without a bounds check; compose tests the box before calling.
void base_layer(const HdTextureDrawQuery& q, const uint16_t* palette, Composition& c) {
    const uint32_t t = 4u >> q.depth;
    const uint32_t span_u = q.u_max - q.u_min + 1u, span_v = q.v_max - q.v_min + 1u;
    const uint32_t w = uint32_t(c.width), h = uint32_t(c.height);
    for (uint32_t y = 0; y < h; ++y) {
        uint32_t v = q.v_min + uint32_t((uint64_t(2 * y + 1) * span_v) / (2ull * h));
        const uint16_t* row = q.vram + size_t(v + q.y_base) * 1024;
        for (uint32_t x = 0; x < w; ++x) {
            // Samples at the output pixel's centre in whole numbers. With span_u 64 and w 256, x =
            // 5 gives 11 * 64 / 512 = 1, and x from 4 to 7 all land on texel 1.
            uint32_t u = q.u_min + uint32_t((uint64_t(2 * x + 1) * span_u) / (2ull * w));
            uint32_t word = row[q.x_base + u / t];
            // A word holds four 4-bit indices, lowest bits first: u = 6 reads word 1 and shifts by
            // 8, taking bits 8 to 11. At depth 1 it holds two 8-bit ones.
            if (q.depth == 0) word = palette[(word >> ((u & 3) * 4)) & 0xF];
            if (q.depth == 1) word = palette[(word >> ((u & 1) * 8)) & 0xFF];
            uint8_t* o = &c.pixels[(size_t(y) * w + x) * 4];
            o[0] = expand5(word & 31);
            o[1] = expand5((word >> 5) & 31);
            o[2] = expand5((word >> 10) & 31);
            // Only the all-zero word is transparent. Black with the top bit set, 0x8000, is half
            // transparent.
            o[3] = word == 0 ? 0 : (word & 0x8000) ? 128 : 255;
        }
    }
}

int32_t clamp_i(double v, int32_t lo, int32_t hi) {
    // Written as a negated test so that a NaN also ends at lo instead of reaching the integer
    // cast, where it would be undefined.
    if (!(v > lo)) return lo;
    if (v > hi) return hi;
    return int32_t(v);
}

// Paints one part over the image, mapping each output pixel to texture coordinates and from there
// into the part's own picture. The visible rectangle limits what is painted, while origin and
// region size set the scale, so a partly visible part is cropped, not squeezed.
void draw_part(const HdTextureDrawQuery& q, const NamedTextureMatch& m, const NamedTexturePixels& px,
               bool linear, Composition& c) {
    const double span_u = q.u_max - q.u_min + 1.0, span_v = q.v_max - q.v_min + 1.0;
    const int32_t W = c.width, H = c.height;
    const bool st = m.key.st != 0;
    const double vx0 = m.visible_x, vx1 = double(m.visible_x) + m.visible_width;
    const double vy0 = m.visible_y, vy1 = double(m.visible_y) + m.visible_height;
    // For a box of u 0 to 63 in an image 256 wide, a part visible from u 16 with width 32 gives
    // columns 64 up to, but not including, 192.
    const int32_t x_from = clamp_i(std::floor((vx0 - q.u_min) * W / span_u), 0, W);
    const int32_t x_to = clamp_i(std::ceil((vx1 - q.u_min) * W / span_u), 0, W);
    const int32_t y_from = clamp_i(std::floor((vy0 - q.v_min) * H / span_v), 0, H);
    const int32_t y_to = clamp_i(std::ceil((vy1 - q.v_min) * H / span_v), 0, H);
    const int32_t pw = px.width, ph = px.height;
    auto at = [&](int32_t x, int32_t y) { return px.pixels + size_t(y) * size_t(px.stride) + size_t(x) * 4; };
    for (int32_t y = y_from; y < y_to; ++y) {
        const double sv = (y + 0.5) * span_v / H + q.v_min;
        // Floor and ceil can take in a row whose centre lies outside the part. The range is half
        // open, so two parts that touch do not both claim the shared edge.
        if (sv < vy0 || sv >= vy1) continue;
        const double fy = (sv - m.origin_y) * ph / m.region_height;
        for (int32_t x = x_from; x < x_to; ++x) {
            const double su = (x + 0.5) * span_u / W + q.u_min;
            if (su < vx0 || su >= vx1) continue;
            const double fx = (su - m.origin_x) * pw / m.region_width;
            const int32_t nx = clamp_i(std::floor(fx), 0, pw - 1), ny = clamp_i(std::floor(fy), 0, ph - 1);
            const uint8_t* n = at(nx, ny);
            uint8_t* o = &c.pixels[(size_t(y) * size_t(W) + size_t(x)) * 4];
            const int cls = alpha_class(n, st);
            // A clear pixel erases what lies beneath, so the game's original texel does not show
            // through holes in the replacement.
            if (cls == 0) {
                o[0] = o[1] = o[2] = o[3] = 0;
                continue;
            }
            o[0] = n[0];
            o[1] = n[1];
            o[2] = n[2];
            o[3] = uint8_t(cls);
            if (!linear) continue;
            // Texel centres lie at .5, hence the shift. For fx = 2.25, gx is 1.75, so texel 1
            // weighs 0.25 and texel 2 weighs 0.75.
            const double gx = fx - 0.5, gy = fy - 0.5;
            const double x0 = std::floor(gx), y0 = std::floor(gy);
            const double wx = gx - x0, wy = gy - y0;
            const int32_t cx[2] = {clamp_i(x0, 0, pw - 1), clamp_i(x0 + 1, 0, pw - 1)};
            const int32_t cy[2] = {clamp_i(y0, 0, ph - 1), clamp_i(y0 + 1, 0, ph - 1)};
            const double weight[4] = {(1 - wx) * (1 - wy), wx * (1 - wy), (1 - wx) * wy, wx * wy};
            double sum[3] = {0, 0, 0}, total = 0;
            for (int k = 0; k < 4; ++k) {
                const uint8_t* p = at(cx[k & 1], cy[k >> 1]);
                // Only neighbours of the nearest pixel's class are blended, which keeps the colour
                // of clear pixels from bleeding into edges. Dividing by total makes up for the
                // weights left out, and alpha stays that of the nearest pixel.
                if (alpha_class(p, st) != cls) continue;
                total += weight[k];
                for (int ch = 0; ch < 3; ++ch) sum[ch] += weight[k] * p[ch];
            }
            if (total > 0)
                for (int ch = 0; ch < 3; ++ch) o[ch] = uint8_t(std::clamp(sum[ch] / total + 0.5, 0.0, 255.0));
        }
    }
}

// Returns the cached or newly built image for a draw that no single part covers. Null means that
// no usable part is decoded yet, that the box runs past VRAM, or that the result would be too
// large.
std::shared_ptr<const Composition> compose(Session& s, const HdTextureDrawQuery& q, const Parts& parts) {
    const uint32_t t = 4u >> q.depth;
    const uint32_t span_u = q.u_max - q.u_min + 1u, span_v = q.v_max - q.v_min + 1u;
    uint16_t palette[256] = {};
    const uint32_t palette_words = q.depth == 0 ? 16 : q.depth == 1 ? 256 : 0;
    const uint16_t* clut_row = q.vram + size_t(q.clut_y & 511) * 1024;
    // The palette is copied out first, wrapping at the end of the VRAM row, so that hashing and
    // drawing work on the same entries.
    for (uint32_t i = 0; i < palette_words; ++i) palette[i] = clut_row[(q.clut_x + i) & 1023];

    const bool linear = named_texture_pack_linear_filter(s.named_pack) != 0;
    std::vector<uint64_t> key;
    key.reserve(5 + parts.count * 10);
    key.push_back((uint64_t(q.x_base) | uint64_t(q.y_base) << 16) | uint64_t(q.depth) << 32);
    key.push_back(uint64_t(q.u_min) | uint64_t(q.v_min) << 8 | uint64_t(q.u_max) << 16 |
                  uint64_t(q.v_max) << 24);
    // Hashing the texels makes the key follow VRAM content: a changed texture misses the old
    // composition and gets a new one. The width counts words, so at depth 0 u 6 to 17 touches
    // words 1 to 4, and 17 / 4 - 6 / 4 + 1 = 4.
    key.push_back(named_texture_hash_rect(q.vram, kHdTextureVramWords, uint16_t(q.x_base + q.u_min / t),
                                          uint16_t(q.y_base + q.v_min),
                                          uint16_t(q.u_max / t - q.u_min / t + 1), uint16_t(span_v)));
    key.push_back(named_texture_hash_words_le(palette, palette_words));
    key.push_back(linear ? 1 : 0);
    for (uint64_t i = 0; i < parts.count; ++i) {
        const NamedTextureMatch& m = parts.match[i];
        // Placement and st belong to the key beside the entry, since the same picture placed
        // elsewhere or read with other alpha rules gives a different image.
        const uint64_t v[10] = {m.entry,
                                uint32_t(m.origin_x),
                                uint32_t(m.origin_y),
                                m.region_width,
                                m.region_height,
                                uint32_t(m.visible_x),
                                uint32_t(m.visible_y),
                                m.visible_width,
                                m.visible_height,
                                m.key.st};
        key.insert(key.end(), v, v + 10);
    }
    // Three parts give binary 111. The full count is handled apart because shifting a 64-bit value
    // by 64 is undefined.
    const uint64_t full = parts.count == 64 ? ~0ull : (1ull << parts.count) - 1;
    // Looking for the complete image first spares a steady draw the decode requests and acquires
    // below.
    if (auto hit = cached(s, key, full)) return hit;

    PartPixels px;
    uint64_t ready = 0;
    double sx = 1, sy = 1;
    for (uint64_t i = 0; i < parts.count; ++i) {
        const NamedTextureMatch& m = parts.match[i];
        // The request starts a decode and the acquire takes only what is finished, so a part can
        // be missing now and present on a later draw.
        named_texture_pack_request_decode(s.named_pack, m.entry);
        named_texture_pack_acquire_decoded(s.named_pack, m.entry, &px.px[i]);
        // A part without a region cannot be placed; it is left out.
        if (!px.px[i].pixels || m.region_width == 0 || m.region_height == 0 || px.px[i].width <= 0 ||
            px.px[i].height <= 0)
            continue;
        ready |= 1ull << i;
        // The sharpest part sets the scale for each axis, and 1 is the floor. A part 128 pixels
        // wide for a region of 32 texels gives 4, so a box 64 texels wide becomes 256 pixels.
        sx = std::max(sx, double(px.px[i].width) / m.region_width);
        sy = std::max(sy, double(px.px[i].height) / m.region_height);
    }
    if (!ready) return nullptr;
    if (q.u_max / t + q.x_base > 1023 || q.y_base + q.v_max > 511) return nullptr;
    // The set of finished parts is known only now, so an image built earlier from this same
    // partial set can be reused.
    if (auto hit = cached(s, key, ready)) return hit;

    // Size is checked in floating point before the integer casts. An image of 4096 by 4096 takes
    // exactly 64 MiB and still passes; a larger one is refused instead of emptying the cache for
    // nothing.
    const double wd = std::ceil(sx * span_u), hd = std::ceil(sy * span_v);
    if (wd > kMaxCompositionSide || hd > kMaxCompositionSide || wd * hd * 4 > double(kCompositionBudget))
        return nullptr;
    auto c = std::make_shared<Composition>();
    c->width = int32_t(wd);
    c->height = int32_t(hd);
    const uint64_t bytes = uint64_t(c->width) * uint64_t(c->height) * 4;
    make_room(s, bytes);
    c->key = std::move(key);
    c->pixels.assign(bytes, 0);
    c->ready_mask = ready;
    s.composition_builds += 1;
    s.composition_pixels += uint64_t(c->width) * uint64_t(c->height);
    base_layer(q, palette, *c);
    // Parts are painted in match order, so where two overlap the later one wins.
    for (uint64_t i = 0; i < parts.count; ++i)
        if (ready >> i & 1) draw_part(q, parts.match[i], px.px[i], linear, *c);
    // The serial becomes the image's key, so each rebuild looks like a new texture to a renderer
    // that caches by key.
    g_composition_serial += 1;
    c->serial = g_composition_serial | (1ull << 63);
    s.use_clock += 1;
    c->last_use = s.use_clock;
    s.compositions.push_back(c);
    // Counted only after push_back has succeeded; if that throws, the byte total still agrees with
    // the list.
    s.composition_bytes += bytes;
    return c;
}

// One emptied holder is kept for the next lookup: a renderer releases each
// image before it asks for the next, so steady drawing allocates none.
std::atomic<ImageHolder*> g_spare_holder{nullptr};

ImageHolder* new_holder() {
    // The exchange empties the slot in the same step, so two threads cannot take the same holder.
    if (ImageHolder* h = g_spare_holder.exchange(nullptr, std::memory_order_acquire)) return h;
    return new (std::nothrow) ImageHolder;
}

void release_holder(ImageHolder* h) {
    if (!h) return;
    hd_texture_pixels_release(&h->crc_pixels);
    named_texture_pixels_release(&h->named_pixels);
    h->composition.reset();
    ImageHolder* none = nullptr;
    // Kept only if the slot is empty, otherwise deleted. The release order makes the emptied
    // holder visible to whoever takes it next.
    if (!g_spare_holder.compare_exchange_strong(none, h, std::memory_order_release)) delete h;
}

struct SpareHolderTeardown {
    ~SpareHolderTeardown() { delete g_spare_holder.exchange(nullptr); }
} g_spare_holder_teardown;

// A match counts as matched even when its pixels are not ready, which is why matched draws can
// exceed ready ones.
bool fill_crc(Session& s, const HdTextureDrawQuery& q, ImageHolder& h, GpuHdTextureImage& out) {
    HdTextureMatch m{};
    if (hd_texture_pack_match(s.crc_pack, &q, &m) != 1) return false;
    s.matched_draws += 1;
    if (hd_texture_pack_request_acquire(s.crc_pack, m.texture_crc, m.clut_crc, &h.crc_pixels) != 1)
        return false;
    const int32_t t = 4 >> q.depth;
    out.kind = 1;
    out.pixels = h.crc_pixels.pixels;
    out.width = h.crc_pixels.width;
    out.height = h.crc_pixels.height;
    out.stride = h.crc_pixels.stride;
    out.key = uint64_t(m.texture_crc) << 32 | m.clut_crc;
    // The offset is the u coordinate of the upload's left edge. With t = 4, origin_x = 3 and u_min
    // = 18, the draw starts 3 * 4 + 2 = 14 texels into the upload, so the offset is 4.
    out.offset_x = int32_t(q.u_min) - (int32_t(m.origin_x) * t + int32_t(q.u_min) % t);
    out.offset_y = int32_t(q.v_min) - int32_t(m.origin_y);
    out.source_width = int32_t(m.upload_width) * t;
    out.source_height = int32_t(m.upload_height);
    return true;
}

bool fill_named(Session& s, const HdTextureDrawQuery& q, int32_t semi, bool probe, ImageHolder& h,
                GpuHdTextureImage& out) {
    // Only the first `count` records are ever read, so the buffer is reused
    // as it is instead of zeroed for every draw.
    thread_local Parts scratch;
    Parts* parts = &scratch;
    parts->count = 0;
    if (named_texture_pack_match_parts(s.named_pack, &q, uint32_t(semi), parts->match, kMaxParts,
                                       &parts->count) != 1 ||
        parts->count == 0)
        return false;
    s.matched_draws += 1;
    const NamedTextureMatch& m = parts->match[0];
    // The part's right and bottom ends are exclusive while the box is inclusive: visible_x 0 with
    // width 64 covers u_max 63 but not 64. Anything less than full cover goes to compose.
    const bool covers = parts->count == 1 && m.visible_x <= q.u_min && m.visible_y <= q.v_min &&
                        m.visible_x + m.visible_width > q.u_max && m.visible_y + m.visible_height > q.v_max;
    if (covers) {
        // When the renderer already holds this entry for the current generation, the answer
        // carries only its size and null pixels, and no decode is requested.
        if (probe && hd_texture_cached(m.entry, g_generation, &out.width, &out.height) == 1) {
            out.pixels = nullptr;
            out.stride = out.width * 4;
        } else {
            // Clears whatever the cache query may have written before it reported a miss.
            out.width = out.height = 0;
            named_texture_pack_request_decode(s.named_pack, m.entry);
            if (named_texture_pack_acquire_decoded(s.named_pack, m.entry, &h.named_pixels) != 1) return false;
            out.pixels = h.named_pixels.pixels;
            out.width = h.named_pixels.width;
            out.height = h.named_pixels.height;
            out.stride = h.named_pixels.stride;
        }
        out.key = m.entry;
        out.offset_x = m.origin_x;
        out.offset_y = m.origin_y;
        out.source_width = m.region_width;
        out.source_height = m.region_height;
        out.kind = m.key.st ? 3 : 2;
        return true;
    }
    std::shared_ptr<const Composition> c = compose(s, q, *parts);
    if (!c) return false;
    out.kind = 4;
    out.pixels = c->pixels.data();
    out.width = c->width;
    out.height = c->height;
    out.stride = c->width * 4;
    out.key = c->serial;
    out.offset_x = q.u_min;
    out.offset_y = q.v_min;
    out.source_width = q.u_max - q.u_min + 1;
    out.source_height = q.v_max - q.v_min + 1;
    // Moving the shared_ptr leaves the composition where it is, so out.pixels stays valid, even if
    // the cache later evicts the entry.
    h.composition = std::move(c);
    return true;
}

// Each failure leaves out cleared and holds nothing for the caller to release. A draw can still
// have been dumped when 0 is returned.
int acquire(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int32_t* box, uint32_t window,
            int32_t semi, GpuHdTextureImage* out, bool probe) {
    if (!out) return 0;
    *out = GpuHdTextureImage{};
    if (!g_session) return 0;
    Session& s = *g_session;
    s.draw_queries += 1;
    HdTextureDrawQuery q;
    if (!hd_texture_build_query(native_vram(), texpage, clut_x, clut_y, box, window, q)) return 0;
    // Comes before the replacements test, so a session that only dumps still sees its draws.
    offer_dump(s, q, semi);
    if (!s.replacements) return 0;
    ImageHolder* h = new_holder();
    if (!h) return 0;
    bool ok = false;
    try {
        // A CRC-keyed pack answers alone; a miss there does not fall back to the named pack.
        // Running out of memory while composing counts as no replacement for this draw.
        ok = s.crc_pack ? fill_crc(s, q, *h, *out) : fill_named(s, q, semi, probe, *h, *out);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        release_holder(h);
        *out = GpuHdTextureImage{};
        return 0;
    }
    // Ownership of the holder passes to the caller here, to be given back through the release
    // call.
    out->holder = h;
    out->generation = g_generation;
    s.ready_draws += 1;
    return 1;
}

}  // namespace

}  // namespace hd_session

using namespace hd_session;

extern "C" {

int gpu_hd_textures_acquire_gl_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int32_t* draw,
                                    uint32_t texture_window, int32_t semi, GpuHdTextureImage* out) {
    // Asks for the renderer's cache to be probed, so the caller must be ready for an image with
    // null pixels; the plain variant below does not probe.
    return acquire(texpage, clut_x, clut_y, draw, texture_window, semi, out, true);
}

int gpu_hd_textures_acquire_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int32_t* box,
                                 uint32_t texture_window, int32_t semi, GpuHdTextureImage* out) {
    return acquire(texpage, clut_x, clut_y, box, texture_window, semi, out, false);
}

void gpu_hd_textures_release_image(GpuHdTextureImage* image) {
    if (!image) return;
    // Clearing the image afterwards makes a second release of the same struct harmless, as its
    // holder is then null.
    release_holder(static_cast<ImageHolder*>(image->holder));
    *image = GpuHdTextureImage{};
}

// Offers a draw to the dumper without looking up a replacement. A draw that yields no query is
// neither counted nor offered. Weak, so a strong definition elsewhere takes its place.
__attribute__((weak)) void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, const int* box,
                                                        uint32_t texture_window, int semi) {
    if (!g_session || !g_session->dump || g_session->dump_failed) return;
    HdTextureDrawQuery q;
    if (!hd_texture_build_query(native_vram(), texpage, clut_x, clut_y, box, texture_window, q)) return;
    g_session->draw_queries += 1;
    offer_dump(*g_session, q, semi);
}

}  // extern "C"
