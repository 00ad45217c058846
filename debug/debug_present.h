/* Presentation, resolution, HD-texture and video-information commands of
 * the debug server: the host's and the OpenGL renderer's present rings, the
 * presented-image ring (with a PNG export), the frame-performance
 * aggregates, one snapshot of the video configuration, the window size and
 * display aspect, dynamic resolution (status, forced level and a VRAM
 * stability check across scale steps) and the HD-texture pack. Emulation
 * thread only. */
#ifndef KARVO_DEBUG_PRESENT_H
#define KARVO_DEBUG_PRESENT_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

void handle_present_ring(int id, const char* line);
void handle_gl_present_ring(int id, const char* line);
void handle_present_image_ring_stats(int id, const char* line);
void handle_present_image_ring_get(int id, const char* line);
void handle_frame_perf(int id, const char* line);
void handle_video_info(int id, const char* line);
void handle_window_size(int id, const char* line);
void handle_display_aspect(int id, const char* line);
void handle_dynres(int id, const char* line);
void handle_dynres_force(int id, const char* line);
void handle_dynres_check(int id, const char* line);
void handle_hd_textures(int id, const char* line);

/* The VRAM hash dynres_check reports, over the front end's VRAM read. */
uint64_t debug_present_vram_hash(void);

#ifdef __cplusplus
}
#endif
#endif
