// Mod texture banks: host-side 16-bit texel images under a bank number that
// the OpenGL renderer can draw a triangle with instead of guest VRAM, and the
// texture-packet arenas in GPU-DMA mod memory whose shaded textured
// triangles name a bank (and may carry a precision trailer).
//
// Design notes:
// - A bank's texel pointer is its publication point: texels and dimensions
//   are stored first, the pointer last with a release store; the renderer's
//   thread loads it with acquire. Texels never change once published.
// - Arenas are written and read on the emulation thread only.
// - The plugin-facing half is in include/psx_mod_api.h; the GPU core and the
//   renderer use the functions below.
#pragma once
#include <stdint.h>

#include "include/psx_mod_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The texels of a bank (asking the resolver once when it is missing);
 * null, with 0 x 0 in the outs, when there is none. */
const uint16_t* mod_texture_bank_pixels(uint16_t bank, uint32_t* width, uint32_t* height);
/* Whether the renderer may batch a bank draw with this blend mode (0..3,
 * or (uint32_t)-1 for opaque). */
int mod_texture_bank_batchable(int bank_selected, int second_flag, uint32_t blend_mode);
/* GP0 dispatch of a shaded textured triangle: the bank its packet names, 0
 * for none (also declared in mods/mod_runtime.h for the GPU core). */
uint32_t mod_texture_packet_bank(uint32_t source_address, const uint32_t* words, int count);
/* The packet's trailer: three perspective weights and six precise vertex
 * coordinates; 0 when there is none or a value is out of range. */
int mod_texture_packet_precision(uint32_t source_address, float scales[3], float coords[6]);

#ifdef __cplusplus
}
namespace KarvoV4 {
// Tests only: frees every bank and forgets the arenas and the switches.
void mod_texture_banks_reset_for_tests();
}  // namespace KarvoV4
#endif
