// Savestate residency: the session's CRC-keyed upload tracking, fingerprinted
// with VRAM and the pack, so that a loaded slot matches again without the
// game re-uploading its textures.
#include "render/hdtex/gpu_hd_textures.h"
#include "render/hdtex/gpu_hd_textures_internal.h"

using namespace hd_session;

extern "C" {

int gpu_hd_textures_residency_save(void** out_chunk, size_t* out_size) {
    if (out_chunk) *out_chunk = nullptr;
    if (out_size) *out_size = 0;
    if (!out_chunk || !out_size || !g_session || !g_session->crc_pack) return 0;
    const uint16_t* vram = native_vram();
    if (!vram) return 0;
    return hd_texture_pack_residency_save(g_session->crc_pack, vram, kHdTextureVramWords, out_chunk,
                                          out_size);
}

int gpu_hd_textures_residency_load(const unsigned char* chunk, size_t size) {
    if (!chunk || size < 16) return 0;
    if (!g_session || !g_session->crc_pack) return 0;
    const uint16_t* vram = native_vram();
    if (!vram) return 0;
    return hd_texture_pack_residency_load(g_session->crc_pack, vram, kHdTextureVramWords, chunk, size);
}

}  // extern "C"
