// Texture banks and HD textures: the bank a mod selects for the textured
// batch, the HD texture mode and its authority, and the HD cache hooks.
#include "render/gl/gl_renderer_shared.h"

namespace {

// Banks draw only where every peer draws them: never under HD-native
// authority, and under dual raster only for a netplay session that asks.
bool banks_usable() {
    if (!s_raster_ok || s_hd_native_authority) return false;
    return !s_cpu_auth_dual || (psx_mod_netplay_is_active() && psx_mod_netplay_requires_texture_banks());
}

}  // namespace

namespace glr {

void hd_cache_evict_flush() {
    if (!s_raster_ok) return;
    flush_batches(3496, 3496);
    flush_queue();
}

}  // namespace glr

extern "C" {

void gl_renderer_set_hd_texture_mode(int on) {
    gl_renderer_render_thread_sync("set_hd_texture_mode");
    on = on != 0;
    s_hd_authority_pending = 0;
    if (on && s_rth_a0_open && s_raster_ok) {
        s_hd_authority_pending = 1;
        return;
    }
    if (on == s_hd_native_authority) return;
    ++s_raw_writes;  // peeks pack from the surface in this mode
    if (!s_raster_ok) {
        s_hd_native_authority = on;
        s_fg_broken = 1;
        s_gpu_dirty = 0;
        s_cpu_dirty.valid = 0;
        if (on) s_selected_bank_tex = 0;
        return;
    }
    flush_batches(6581, 6581);
    flush_uploads();
    flush_queue();
    if (on) {
        ensure_cpu();
        s_hd_native_authority = 1;
        s_selected_bank_tex = 0;
        s_selected_bank_live_clut = 0;
    } else {
        gl_renderer_restage_vram_after_savestate();
        s_hd_native_authority = 0;
    }
    s_fg_broken = 1;
    s_gpu_dirty = 0;
    s_cpu_dirty.valid = 0;
}

void gl_renderer_clear_hd_texture_cache(void) {
    gl_renderer_render_thread_sync("clear_hd_texture_cache");
    if (s_raster_ok) {
        flush_batches(3456, 3456);
        flush_queue();
    }
    glr::hd_cache_clear(s_ctx != nullptr);
    s_tb_hd_tex = 0;
}

int gl_renderer_hd_texture_cached(uint64_t key0, uint64_t key1, int32_t* texture, int32_t info[2]) {
    uint32_t tex = 0, w = 0, h = 0;
    if (!glr::hd_cache_find(key0, key1, &tex, &w, &h)) return 0;
    if (texture) *texture = int32_t(tex);
    if (info) {
        info[0] = int32_t(w);
        info[1] = int32_t(h);
    }
    return 1;
}

int gl_renderer_texture_banks_supported(void) {
    return banks_usable() ? 1 : 0;
}

int gl_renderer_select_texture_bank(int bank) {
    gl_renderer_render_thread_sync("select_texture_bank");
    s_selected_bank_live_clut = 0;
    const uint16_t id = uint16_t(bank & 0xFFFF);
    if (id == 0) {
        s_selected_bank_tex = 0;
        return 1;
    }
    if (!banks_usable() || !s_ctx) return 0;
    const GLuint tex = glr::bank_texture(id);
    if (!tex) return 0;
    s_selected_bank_tex = tex;
    return 1;
}

int gl_renderer_select_texture_bank_live_clut(int bank) {
    gl_renderer_render_thread_sync("select_texture_bank_live_clut");
    const int r = gl_renderer_select_texture_bank(bank);
    if (r) s_selected_bank_live_clut = (bank & 0xFFFF) != 0;
    return r;
}

}  // extern "C"
