/* HD texture replacement: the tracking calls the renderer front end makes to
 * keep replacements in step with VRAM. Stand-in until HD textures land. */
#ifndef KARVO_RENDER_HDTEX_GPU_HD_TEXTURES_H
#define KARVO_RENDER_HDTEX_GPU_HD_TEXTURES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void gpu_hd_textures_set_vram(uint16_t* vram);
int gpu_hd_textures_active(void);
int gpu_hd_textures_dump_enabled(void);
/* box: {u_min, v_min, u_max, v_max}, inclusive, 0-255 */
void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, const int* box,
                                  uint32_t texture_window, int semi);
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_track_upload(int x, int y, int w, int h);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_begin_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gpu_hd_textures_end_copy(void);

#ifdef __cplusplus
}
#endif
#endif
