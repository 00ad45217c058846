/* The C interface that compiled-in mod plugins, the renderers and the debug
 * server use to reach the mod runtime. Plain C so plugins written in either
 * language can include it.
 *
 * Text results go into a caller buffer: it is emptied first and a value is
 * copied only when it fits with its terminating zero (never truncated).
 * Results are 1 for success and 0 otherwise unless stated. No entry point
 * lets an exception escape; a failure inside answers 0. */
#ifndef KARVO_PSX_MOD_API_H
#define KARVO_PSX_MOD_API_H

#include <stdint.h>

#include "psx_cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_MOD_COUNTER_CAPACITY 128

typedef void (*PsxModGuestCallback)(CPUState* ctx, uint32_t pc);
typedef int (*PsxModGuestFilter)(CPUState* ctx, uint32_t pc);

/* A plugin's request for one CD-audio track: a resource of the running
 * plugin, or (resource_id null) a track of the mounted image. */
typedef struct DAZOreCddaTrackSpec {
    const char* resource_id; /* resource of the running plugin, or null for an image track */
    uint64_t byte_offset;    /* first sector inside the resource bytes; 0 for an image track */
    uint32_t sector_count;   /* 2352-byte sectors; 0 for an image track */
    uint32_t disc_track;     /* track number of the mounted image; 0 with a resource */
} DAZOreCddaTrackSpec;

/* ---- options and resources of the active plan ---- */
int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id, char* dst,
                         uint32_t capacity);
/* For the plugin whose callback runs; 0 outside a callback. */
int psx_mod_current_option_value(const char* option_id, char* dst, uint32_t capacity);
int psx_mod_current_resource_path(const char* resource_id, char* dst, uint32_t capacity);
/* Verified bytes of a resource; valid while the plan stays installed. */
int psx_mod_current_resource_bytes(const char* resource_id, const uint8_t** out_bytes, uint64_t* out_size);

/* ---- HD textures ---- */
int psx_mod_set_hd_texture_pack(const char* resource_id, uint32_t replacements, uint32_t dumping);
int psx_mod_reload_hd_texture_pack(void);
int psx_mod_set_hd_texture_dump(int on);

/* ---- guest machine ---- */
int psx_mod_game_started(void);
uint32_t psx_mod_read_byte(uint32_t address);
uint32_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_word(uint32_t address);
void psx_mod_write_byte(uint32_t address, uint32_t value);
void psx_mod_write_half(uint32_t address, uint32_t value);
void psx_mod_write_word(uint32_t address, uint32_t value);
/* A word of code: compiled code over it is no longer trusted. */
void psx_mod_write_code_word(uint32_t address, uint32_t value);
uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment);
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment);

/* ---- display and widescreen ---- */
uint32_t psx_mod_display_width(void);
uint32_t psx_mod_display_height(void);
int psx_mod_widescreen_x_margin(void);
int psx_mod_widescreen_view_x_margin(void);
void psx_mod_tag_hud_primitive(uint32_t packet_address, int value);
void psx_mod_anchor_hud_primitive(uint32_t packet_address, int value);
void psx_mod_tag_world_primitive(uint32_t packet_address, int value);
void psx_mod_tag_screen_mask_quad(uint32_t packet_address);
void psx_mod_tag_radial_screen_mask_quad(uint32_t packet_address, float radius_factor);
void psx_mod_set_adaptive_backdrop_preload(int on);

/* ---- named counters (read by the debug server) ----
 * The name is copied on first use; equal texts share one entry. Past 128
 * distinct names the amounts go to the overflow total. */
void psx_mod_counter_add(const char* name, uint32_t amount);
/* Copies min(count, capacity) entries in order of first use and returns the
 * number in use. The name pointers stay valid for the run. */
uint32_t psx_mod_counters_snapshot(const char** names, uint64_t* values, uint64_t* vblanks, uint32_t capacity,
                                   uint64_t* overflow);

/* ---- guest hooks ---- */
/* Inside a function-entry callback: skip the hooked guest function. */
int psx_mod_finish_function(CPUState* ctx);
int psx_mod_function_entry_active(void);
int psx_mod_register_function_entry_plugin(const char* plugin_id, uint32_t address, PsxModGuestCallback entry);
int psx_mod_register_function_filter_plugin(const char* plugin_id, uint32_t address, PsxModGuestFilter filter);
int psx_mod_register_guest_function_plugin(const char* plugin_id, uint32_t address, PsxModGuestCallback function);
int psx_mod_register_instruction_plugin(const char* plugin_id, uint32_t address, uint32_t instruction,
                                        PsxModGuestCallback callback);
int psx_game_register_netplay_function_entry(uint32_t address, PsxModGuestCallback entry);
int psx_game_register_netplay_function_filter(uint32_t address, PsxModGuestFilter filter);

/* ---- plugin registration (before main) ---- */
int psx_mod_register_activation_plugin(const char* id, void (*callback)(void));
int psx_mod_register_vblank_plugin(const char* id, void (*callback)(void));
int psx_mod_register_savestate_plugin(const char* id, void (*callback)(void));

/* ---- the effective disc ---- */
/* Only while plugins are being activated. */
int32_t psx_mod_append_disc_extent(const char* resource_id, uint64_t byte_offset, uint32_t sector_count,
                                   uint32_t* out_first_lba);
int32_t psx_mod_append_cdda_tracks(const DAZOreCddaTrackSpec* specs, uint32_t count, uint32_t* out_starts,
                                   uint32_t* out_sector_counts);
/* Files by ISO 9660 path, with the committed patches applied. */
int32_t psx_mod_disc_file_extent(const char* path, uint32_t* out_lba, uint32_t* out_size);
int32_t psx_mod_read_disc_file(const char* path, void* dst, uint32_t capacity, uint32_t* out_size);

#ifdef __cplusplus
}
#endif

#endif
