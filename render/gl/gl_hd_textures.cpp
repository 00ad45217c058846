// The HD step of a textured draw and the GL texture cache of replacement
// images: each draw asks the HD texture session for a replacement, finds it
// among the textures already on the GPU by its two key words or uploads it,
// and evicts the least recently used texture when the 256 slots or the
// 128 MiB budget run out. It also hands the session the renderer's services
// (mode switch, cache clear, cache probe) while a context exists.
#include <GL/glcorearb.h>

#include <cstdint>

#include "render/gl/gl_internal.h"
#include "render/gl/gpu_gl_renderer.h"
#include "render/hdtex/gpu_hd_textures.h"

namespace {

constexpr uint64_t kCacheBudget = 128ull << 20;  // bytes
constexpr int kCacheSlots = 256;

struct GlHdCacheEntry {
    uint64_t key_b, key_a, last_use;
    uint32_t texture;  // 0: free slot
    uint64_t bytes;
    uint32_t width, height;
};
GlHdCacheEntry s_hd_gl_cache[kCacheSlots];
uint64_t s_hd_gl_cache_bytes = 0;
uint64_t s_hd_gl_cache_clock = 0;

struct HdGl {
    PFNGLGENTEXTURESPROC glGenTextures;
    PFNGLDELETETEXTURESPROC glDeleteTextures;
    PFNGLBINDTEXTUREPROC glBindTexture;
    PFNGLACTIVETEXTUREPROC glActiveTexture;
    PFNGLTEXPARAMETERIPROC glTexParameteri;
    PFNGLPIXELSTOREIPROC glPixelStorei;
    PFNGLTEXIMAGE2DPROC glTexImage2D;
    PFNGLGETERRORPROC glGetError;
    bool ok;
};
HdGl gl{};

template <typename T>
bool load_one(T& fn, const char* name) {
    fn = reinterpret_cast<T>(glr::gl_proc(name));
    return fn != nullptr;
}

bool load_gl() {
    bool ok = true;
    ok = load_one(gl.glGenTextures, "glGenTextures") && ok;
    ok = load_one(gl.glDeleteTextures, "glDeleteTextures") && ok;
    ok = load_one(gl.glBindTexture, "glBindTexture") && ok;
    ok = load_one(gl.glActiveTexture, "glActiveTexture") && ok;
    ok = load_one(gl.glTexParameteri, "glTexParameteri") && ok;
    ok = load_one(gl.glPixelStorei, "glPixelStorei") && ok;
    ok = load_one(gl.glTexImage2D, "glTexImage2D") && ok;
    ok = load_one(gl.glGetError, "glGetError") && ok;
    gl.ok = ok;
    return ok;
}

void drop(GlHdCacheEntry& e, bool delete_texture) {
    if (delete_texture && e.texture && gl.glDeleteTextures) gl.glDeleteTextures(1, &e.texture);
    s_hd_gl_cache_bytes -= e.bytes;
    e = GlHdCacheEntry{};
}

// Frees the least recently used slot; false when nothing is cached.
bool evict_one() {
    GlHdCacheEntry* oldest = nullptr;
    for (GlHdCacheEntry& e : s_hd_gl_cache)
        if (e.texture && (!oldest || e.last_use < oldest->last_use)) oldest = &e;
    if (!oldest) return false;
    // Pending vertices may still name the texture.
    glr::hd_cache_evict_flush();
    drop(*oldest, true);
    gpu_hd_textures_note_gl_cache(1);
    return true;
}

GlHdCacheEntry* find(uint64_t key_a, uint64_t key_b) {
    for (GlHdCacheEntry& e : s_hd_gl_cache)
        if (e.texture && e.key_a == key_a && e.key_b == key_b) return &e;
    return nullptr;
}

// A slot with room for `bytes`, evicting as needed; null when even an empty
// cache cannot take it.
GlHdCacheEntry* make_room(uint64_t bytes) {
    for (;;) {
        GlHdCacheEntry* free_slot = nullptr;
        for (GlHdCacheEntry& e : s_hd_gl_cache)
            if (!e.texture) {
                free_slot = &e;
                break;
            }
        if (free_slot && s_hd_gl_cache_bytes + bytes <= kCacheBudget) return free_slot;
        if (!evict_one()) return nullptr;
    }
}

uint32_t upload(const GpuHdTextureImage& img) {
    GLuint tex = 0;
    // Earlier errors are not this upload's; a lost context keeps reporting.
    for (int i = 0; i < 16 && gl.glGetError() != GL_NO_ERROR; ++i) {
    }
    gl.glActiveTexture(GL_TEXTURE2);
    gl.glGenTextures(1, &tex);
    gl.glBindTexture(GL_TEXTURE_2D, tex);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, img.pixels);
    const bool failed = gl.glGetError() != GL_NO_ERROR;
    gl.glActiveTexture(GL_TEXTURE0);
    if (failed || tex == 0) {
        if (tex) gl.glDeleteTextures(1, &tex);
        return 0;
    }
    return tex;
}

bool uploadable(const GpuHdTextureImage& img, int max_dim) {
    if (!img.pixels || img.width <= 0 || img.height <= 0 || img.source_width <= 0 || img.source_height <= 0)
        return false;
    if (int64_t(img.stride) != int64_t(img.width) * 4) return false;
    if (max_dim > 0 && (img.width > max_dim || img.height > max_dim)) return false;
    return uint64_t(img.height) * uint64_t(img.stride) <= kCacheBudget;
}

// The session's probe: (key, generation) are the cache's two key words.
int svc_cached(uint64_t key, uint64_t generation, int32_t* width, int32_t* height) {
    uint32_t w = 0, h = 0;
    if (!glr::hd_cache_find(key, generation, nullptr, &w, &h)) return 0;
    if (width) *width = int32_t(w);
    if (height) *height = int32_t(h);
    return 1;
}

}  // namespace

namespace glr {

HdDraw hd_draw_lookup(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, const int32_t bounds[4], uint32_t twin,
                      int semi, int max_dim, GpuHdTextureImage* image) {
    HdDraw d{};
    if (!gpu_hd_textures_acquire_gl_draw(texpage, clut_x, clut_y, bounds, twin, semi >= 0 ? 1 : 0, image))
        return d;
    if (!gl.ok) return d;
    GlHdCacheEntry* e = find(image->key, image->generation);
    if (e) {
        e->last_use = ++s_hd_gl_cache_clock;
        gpu_hd_textures_note_applied();
    } else {
        if (!uploadable(*image, max_dim)) return d;
        const uint64_t bytes = uint64_t(image->height) * uint64_t(image->stride);
        e = make_room(bytes);
        if (!e) return d;
        const uint32_t tex = upload(*image);
        if (!tex) return d;
        s_hd_gl_cache_bytes += bytes;
        *e = GlHdCacheEntry{image->generation, image->key, ++s_hd_gl_cache_clock, tex, bytes,
                            uint32_t(image->width), uint32_t(image->height)};
        gpu_hd_textures_note_gl_cache(0);
        gpu_hd_textures_note_applied();
    }
    d.texture = e->texture;
    d.source[0] = float(image->offset_x);
    d.source[1] = float(image->offset_y);
    d.source[2] = float(image->source_width);
    d.source[3] = float(image->source_height);
    d.mode = image->kind;
    return d;
}

void hd_cache_clear(bool delete_textures) {
    for (GlHdCacheEntry& e : s_hd_gl_cache) drop(e, delete_textures);
    s_hd_gl_cache_bytes = 0;
}

int hd_cache_find(uint64_t key_a, uint64_t key_b, uint32_t* texture, uint32_t* width, uint32_t* height) {
    const GlHdCacheEntry* e = find(key_a, key_b);
    if (!e) return 0;
    if (texture) *texture = e->texture;
    if (width) *width = e->width;
    if (height) *height = e->height;
    return 1;
}

void hd_services_install() {
    load_gl();
    static const GpuHdTextureServices services = {gl_renderer_set_hd_texture_mode,
                                                  gl_renderer_clear_hd_texture_cache, svc_cached, nullptr};
    gpu_hd_textures_set_services(&services);
    // A session opened before the context asked for the mode into the void.
    if (gpu_hd_textures_active()) gl_renderer_set_hd_texture_mode(1);
}

void hd_services_remove() {
    gpu_hd_textures_set_services(nullptr);
    gl = HdGl{};
}

}  // namespace glr
