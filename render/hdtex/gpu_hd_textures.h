/* HD texture replacement: the one front of the HD texture layer. A session
 * opens a pack folder, follows VRAM changes, answers textured draws with
 * replacement images, dumps drawn textures and carries its upload tracking
 * through savestates. Everything else reaches HD textures only here. */
#ifndef KARVO_RENDER_HDTEX_GPU_HD_TEXTURES_H
#define KARVO_RENDER_HDTEX_GPU_HD_TEXTURES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include "render/hdtex/hd_texture_query.h"
extern "C" {
#endif

/* Diagnostics; the field names are the keys the debug server prints. */
typedef struct GpuHdTextureDiag {
    const char* root; /* the session's folder as given, "" without a session */
    int32_t active;   /* replacements or dump on */
    int32_t replacements;
    int32_t dump;   /* dump on and no dump failure */
    int32_t format; /* 1 CRC-keyed, 2 named layout, 0 no session */
    uint64_t draw_queries;
    uint64_t matched_draws;
    uint64_t ready_draws;
    uint64_t applied_draws;
    uint64_t dumped_textures;
    uint64_t replacement_count;
    const char* diagnostic; /* valid until the session ends */
    uint64_t pending_dump_sources;
    uint64_t composition_hits;
    uint64_t composition_builds;
    uint64_t composition_pixels; /* summed width * height */
    uint64_t gl_uploads;
    uint64_t gl_evictions;
    uint64_t decoded_images;
    uint64_t decode_evictions;
    uint64_t decoded_bytes;
} GpuHdTextureDiag;

/* What the session uses of the OpenGL renderer. A null member, or a null
 * table, stands for the built-in behaviour. */
typedef struct GpuHdTextureServices {
    void (*set_hd_texture_mode)(int on);
    void (*clear_hd_texture_cache)(void);
    /* 1 with the size when the renderer holds (key, generation) */
    int (*hd_texture_cached)(uint64_t key, uint64_t generation, int32_t* width, int32_t* height);
    void (*render_thread_sync)(const char* reason);
} GpuHdTextureServices;
void gpu_hd_textures_set_services(const GpuHdTextureServices* services);

/* Session. */
int gpu_hd_textures_configure(const char* dir, int replacements, int dump, char* err, size_t err_size);
int gpu_hd_textures_reload(char* err, size_t err_size);
void gpu_hd_textures_shutdown(void);
void gpu_hd_textures_set_dump_enabled(int on);
int gpu_hd_textures_replacements_enabled(void);
int gpu_hd_textures_dump_enabled(void);
int gpu_hd_textures_active(void);
void gpu_hd_textures_get_diag(GpuHdTextureDiag* out);
/* The open session's folder into dst; 1 when one is open and it fits
 * (terminator included), else 0 with dst empty. C++ callers take the whole
 * folder from gpu_hd_textures_pack_folder, whatever its length. */
int gpu_hd_textures_pack_path(char* dst, uint32_t capacity);
void gpu_hd_textures_note_applied(void);
void gpu_hd_textures_note_gl_cache(int evicted);

/* Draws. box: {u_min, v_min, u_max, v_max}, inclusive, 0-255. */
void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, const int* box,
                                  uint32_t texture_window, int semi);

/* VRAM changes. */
void gpu_hd_textures_bind_vram(const uint16_t* vram);
void gpu_hd_textures_set_vram(uint16_t* vram);
void gpu_hd_textures_reset_tracking(void);
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_track_upload(int x, int y, int w, int h);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_begin_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gpu_hd_textures_end_copy(void);
void gpu_hd_textures_restage(void);
void gpu_hd_textures_suppress_dumps(int on);

/* Savestate residency: a malloc block the caller frees with free(). */
int gpu_hd_textures_residency_save(void** out_chunk, size_t* out_size);
int gpu_hd_textures_residency_load(const unsigned char* chunk, size_t size);

#ifdef __cplusplus
}

#include <string>

/* The open session's folder, empty without a session. */
std::string gpu_hd_textures_pack_folder();

/* Replacement lookup for the OpenGL renderer; the first four ints of draw
 * are the UV box. Release every image acquired, used or not. */
extern "C" int gpu_hd_textures_acquire_gl_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y,
                                               const int32_t* draw, uint32_t texture_window, int32_t semi,
                                               GpuHdTextureImage* out);
extern "C" int gpu_hd_textures_acquire_draw(uint16_t texpage, uint16_t clut_x, uint16_t clut_y,
                                            const int32_t* box, uint32_t texture_window, int32_t semi,
                                            GpuHdTextureImage* out);
extern "C" void gpu_hd_textures_release_image(GpuHdTextureImage* image);
#endif
#endif
