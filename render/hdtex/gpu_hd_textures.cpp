// HD texture replacement. Stand-in until HD textures land: no session ever
// exists, so the layer is inactive and every call is dropped. Weak, so that
// test fakes can take their place.
#include "render/hdtex/gpu_hd_textures.h"

extern "C" {

__attribute__((weak)) void gpu_hd_textures_set_vram(uint16_t*) {}
__attribute__((weak)) int gpu_hd_textures_active(void) {
    return 0;
}
__attribute__((weak)) int gpu_hd_textures_dump_enabled(void) {
    return 0;
}
__attribute__((weak)) void gpu_hd_textures_observe_draw(int, int, int, const int*, uint32_t, int) {}
__attribute__((weak)) void gpu_hd_textures_invalidate(int, int, int, int) {}
__attribute__((weak)) void gpu_hd_textures_track_upload(int, int, int, int) {}
__attribute__((weak)) void gpu_hd_textures_begin_upload(int, int, int, int) {}
__attribute__((weak)) void gpu_hd_textures_begin_copy(int, int, int, int, int, int) {}
__attribute__((weak)) void gpu_hd_textures_end_copy(void) {}

}  // extern "C"
