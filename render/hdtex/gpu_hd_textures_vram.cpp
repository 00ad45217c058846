// VRAM change notifications: every upload, copy and overwrite reaches both
// packs of the session here, recent uploads of known textures are kept for a
// restage, and wholesale VRAM changes reset all tracking.
#include <new>
#include <vector>

#include "render/hdtex/gpu_hd_textures.h"
#include "render/hdtex/gpu_hd_textures_internal.h"

namespace hd_session {

void reset_tracking(Session& s) {
    clear_hd_texture_cache();
    s.compositions.clear();  // images still held keep theirs alive
    s.composition_bytes = 0;
    s.copy_pending = false;
    hd_texture_pack_reset_tracking(s.crc_pack);
    named_texture_pack_reset_tracking(s.named_pack);
}

namespace {

// The rectangle's words, row by row, wrapping at the VRAM edges; false when
// the buffer cannot be had.
bool read_rect(const uint16_t* vram, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
               std::vector<uint16_t>& out) {
    try {
        out.resize(size_t(w) * h);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (uint32_t j = 0; j < h; ++j) {
        const uint16_t* row = vram + size_t((y + j) & 511) * 1024;
        for (uint32_t i = 0; i < w; ++i) out[size_t(j) * w + i] = row[(x + i) & 1023];
    }
    return true;
}

void remember_in(std::vector<uint64_t>& list, uint64_t rect) {
    for (uint64_t r : list)
        if (r == rect) return;
    list.push_back(rect);
    auto words = [&] {
        uint64_t sum = 0;
        for (uint64_t r : list) sum += ((r >> 32) & 0xFFFF) * (r >> 48);
        return sum;
    };
    while (list.size() > 1 && (list.size() > kMaxRestageRects || words() > kMaxRestageWords)) list.erase(list.begin());
}

void remember(Session& s, uint64_t rect) {
    remember_in(s.restage_rects, rect);
}

void overwrite(int x, int y, int w, int h) {
    if (!g_session || w <= 0 || h <= 0) return;
    Session& s = *g_session;
    if (w > 1024 || h > 512) {
        reset_tracking(s);
        return;
    }
    hd_texture_pack_invalidate(s.crc_pack, uint16_t(x & 1023), uint16_t(y & 511), uint16_t(w), uint16_t(h));
    named_texture_pack_invalidate(s.named_pack, uint32_t(x) & 1023, uint32_t(y) & 511, uint32_t(w),
                                  uint32_t(h));
}

}  // namespace

}  // namespace hd_session

using namespace hd_session;

// The GPU core's tests put fakes in place of the notifications it makes:
// those stay weak.
extern "C" {

void gpu_hd_textures_bind_vram(const uint16_t* vram) {
    g_native_vram.store(vram, std::memory_order_release);
}

__attribute__((weak)) void gpu_hd_textures_set_vram(uint16_t* vram) {
    g_native_vram.store(vram, std::memory_order_release);
    if (g_session) reset_tracking(*g_session);
}

void gpu_hd_textures_reset_tracking(void) {
    if (g_session) reset_tracking(*g_session);
}

__attribute__((weak)) void gpu_hd_textures_begin_upload(int x, int y, int w, int h) {
    overwrite(x, y, w, h);
}

__attribute__((weak)) void gpu_hd_textures_invalidate(int x, int y, int w, int h) {
    overwrite(x, y, w, h);
}

__attribute__((weak)) void gpu_hd_textures_track_upload(int x, int y, int w, int h) {
    const uint16_t* vram = native_vram();
    if (!g_session || !vram || w < 1 || w > 1024 || h < 1 || h > 512) return;
    Session& s = *g_session;
    if (w == 1024 && h == 512) {
        reset_tracking(s);
        return;
    }
    const uint32_t ux = uint32_t(x) & 1023, uy = uint32_t(y) & 511;
    std::vector<uint16_t> words;
    if (!read_rect(vram, uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h), words)) {
        reset_tracking(s);
        return;
    }
    uint32_t crc = 0;
    hd_texture_pack_track_upload(s.crc_pack, uint16_t(ux), uint16_t(uy), uint16_t(w), uint16_t(h),
                                 words.data(), words.size(), &crc);
    if (named_texture_pack_track_upload(s.named_pack, ux, uy, uint32_t(w), uint32_t(h), vram,
                                        kHdTextureVramWords) > 0) {
        try {
            remember_in(s.named_restage_rects, pack_rect(ux, uy, uint32_t(w), uint32_t(h)));
        } catch (const std::bad_alloc&) {
            // as below: only the restage list misses it
        }
    }
    if (s.crc_pack && hd_texture_pack_has_texture(s.crc_pack, crc) == 1) {
        try {
            remember(s, pack_rect(ux, uy, uint32_t(w), uint32_t(h)));
        } catch (const std::bad_alloc&) {
            // the restage list is a convenience; tracking itself is intact
        }
    }
}

__attribute__((weak)) void gpu_hd_textures_begin_copy(int src_x, int src_y, int dst_x, int dst_y, int w,
                                                      int h) {
    const uint16_t* vram = native_vram();
    if (!g_session || !vram) return;
    Session& s = *g_session;
    s.copy_pending = false;
    if (w < 1 || w > 1024 || h < 1 || h > 512) {
        reset_tracking(s);
        return;
    }
    const uint32_t dx = uint32_t(dst_x) & 1023, dy = uint32_t(dst_y) & 511;
    hd_texture_pack_invalidate(s.crc_pack, uint16_t(dx), uint16_t(dy), uint16_t(w), uint16_t(h));
    int r = named_texture_pack_begin_copy(s.named_pack, uint32_t(src_x) & 1023, uint32_t(src_y) & 511, dx, dy,
                                          uint32_t(w), uint32_t(h), vram, kHdTextureVramWords);
    s.copy_pending = r > 0;
    if (r <= 0) named_texture_pack_invalidate(s.named_pack, dx, dy, uint32_t(w), uint32_t(h));
}

__attribute__((weak)) void gpu_hd_textures_end_copy(void) {
    if (!g_session || !g_session->copy_pending) return;
    Session& s = *g_session;
    s.copy_pending = false;
    // A copy the pack took on but could not complete leaves its tracking of
    // the destination unknown: start over rather than match stale texels.
    if (named_texture_pack_end_copy(s.named_pack, native_vram(), kHdTextureVramWords) <= 0) reset_tracking(s);
}

void gpu_hd_textures_restage(void) {
    if (!g_session) return;
    Session& s = *g_session;
    reset_tracking(s);
    const uint16_t* vram = native_vram();
    if (!vram) return;
    // The named-layout pack names uploads by the words they wrote: the
    // recent transfer rectangles are fed again from the VRAM now there, so
    // replacements whose words a load or rewind brought back match at once.
    for (uint64_t r : s.named_restage_rects) {
        if (!s.named_pack) break;
        named_texture_pack_track_upload(s.named_pack, uint32_t(r & 0xFFFF), uint32_t((r >> 16) & 0xFFFF),
                                        uint32_t((r >> 32) & 0xFFFF), uint32_t(r >> 48), vram, kHdTextureVramWords);
    }
    if (!s.crc_pack) return;
    std::vector<uint16_t> words;
    for (uint64_t r : s.restage_rects) {
        uint32_t x = uint32_t(r & 0xFFFF), y = uint32_t((r >> 16) & 0xFFFF);
        uint32_t w = uint32_t((r >> 32) & 0xFFFF), h = uint32_t(r >> 48);
        if (!read_rect(vram, x, y, w, h, words)) return;
        uint32_t crc = hd_texture_crc32_words_le(words.data(), words.size());
        if (hd_texture_pack_has_texture(s.crc_pack, crc) == 1)
            hd_texture_pack_track_upload(s.crc_pack, uint16_t(x), uint16_t(y), uint16_t(w), uint16_t(h),
                                         words.data(), words.size(), nullptr);
    }
}

void gpu_hd_textures_suppress_dumps(int on) {
    g_dumps_suppressed.store(on != 0, std::memory_order_release);
}

}  // extern "C"
