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
#include "psx_render_pass.h" /* render passes, stereo pairs, motion sets */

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
/* Native-wide NCLIP sites (BLTZ, BGEZ, BLEZ or BGTZ words deciding a back
 * face from NCLIP): 1 when stored; 0 with one log line when refused (more
 * than 256 sites, another instruction, an unregistered previous site). */
int psx_mod_set_native_wide_nclip_sites(const uint32_t* addresses, const uint32_t* instructions, int n);
int psx_mod_set_native_wide_nclip_previous_site(uint32_t address, uint32_t instruction);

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

/* ---- guest services ----
 * Guest calls keep the register file as it was (pc, hi and lo included);
 * memory, device and clock effects stay. The uncharged forms count the
 * guest's cycles without adding them to the clock unless the call runs past
 * its budget (then `broken` is 1 and it is charged from there on). */
uint32_t psx_mod_call_guest(CPUState* ctx, uint32_t function, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3);
uint32_t psx_mod_call_guest_uncharged(CPUState* ctx, uint32_t function, uint32_t return_address, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint32_t cycle_budget, int* broken);
uint32_t psx_mod_call_guest_uncharged_counted(CPUState* ctx, uint32_t function, uint32_t return_address,
                                              uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                              uint32_t cycle_budget, int* broken, uint64_t* counted);
/* Guest RAM ranges must lie inside the active RAM size (no mirrors above it). */
int psx_mod_host_write_ram(uint32_t address, const void* bytes, uint32_t length);
/* As if CD-ROM DMA delivered the bytes: word-aligned, marked as loaded code. */
int psx_mod_dma_write_ram(uint32_t address, const void* bytes, int32_t length, int32_t log_tag);
int psx_mod_spu_upload(uint32_t spu_address, uint32_t guest_address, uint32_t byte_count, int restore_control);
/* The guest image-upload routine's CPU-to-VRAM transfer, done by the host. */
int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t guest_address);
int psx_mod_spu_sample_bank(int32_t bank_id, const void* data, int32_t length);
int psx_mod_spu_bind_voice_bank(int32_t voice, int32_t bank);
int psx_mod_spu_private_voice_play(int32_t voice, int32_t bank, const uint16_t parameters[8], int32_t mode);
void psx_mod_spu_private_voice_stop(int32_t voice_mask);
int psx_mod_spu_private_voice_volume(int32_t voice, int32_t left, int32_t right);
uint32_t psx_mod_spu_private_voice_active(void);

/* ---- texture banks (drawn by the OpenGL renderer) ----
 * A bank is a 16-bit texel image (1..1024 x 1..512) under a bank number
 * 1..65535, defined once and never changed. A shaded textured triangle whose
 * packet lies in texture-packet memory names its bank in the unused top
 * bytes of its second and third colours. */
typedef void (*PsxModTextureBankResolver)(uint32_t bank, uint32_t requested_bank, uint32_t* height,
                                          uint32_t* width);
void psx_mod_set_texture_bank_batching(int on);
void psx_mod_set_texture_bank_resolver(PsxModTextureBankResolver resolver);
int psx_mod_define_texture_bank(uint16_t bank, uint32_t width, uint32_t height, const uint16_t* texels);
uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment);

/* ---- resident packs ----
 * Files of the effective disc read into memory with the blobs a plugin
 * derives from them, cached on disk under PSX_RESIDENT_CACHE/<title> (else
 * the per-user cache folder) and checked whole before reuse. A pack belongs
 * to the runtime: it stays valid until the next prepare of the same title
 * and format. */
typedef struct PSXResidentPack PSXResidentPack;
typedef struct PSXResidentSink PSXResidentSink;

typedef struct PSXResidentFileSpec {
    const char* path;            /* ISO 9660 path on the disc */
    uint32_t expected_size;      /* bytes on the stock disc, 0 for any */
    const char* expected_sha256; /* 64 lowercase hex digits of the whole sectors, or null */
} PSXResidentFileSpec;

/* Called once per file with its whole sectors; non-zero for success. */
typedef int (*PSXResidentDeriveFn)(PSXResidentSink* sink, uint32_t file_index, const uint8_t* bytes,
                                   uint32_t byte_count, int stock, void* user);

typedef struct PSXResidentSpec {
    uint32_t struct_size; /* sizeof(PSXResidentSpec) */
    const char* title;    /* cache folder; no '.', '/', ':' or '\' */
    const char* format;   /* pack name; ASCII letters, digits, '_', '-', '.' */
    const PSXResidentFileSpec* files;
    uint32_t file_count;
    uint32_t strict;         /* 1: a file off its expected digest fails the request */
    uint32_t max_file_bytes; /* 0 = 737,280,000 */
    PSXResidentDeriveFn derive;
    void* derive_user;
    uint32_t keep_packs; /* older packs of this format kept; 0 = 3 */
} PSXResidentSpec;

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(PSXResidentSpec) == 72, "PSXResidentSpec size");
static_assert(sizeof(PSXResidentFileSpec) == 24, "PSXResidentFileSpec size");
#else
_Static_assert(sizeof(PSXResidentSpec) == 72, "PSXResidentSpec size");
_Static_assert(sizeof(PSXResidentFileSpec) == 24, "PSXResidentFileSpec size");
#endif
#endif

typedef struct PSXResidentRange {
    uint32_t begin; /* guest address */
    uint32_t end;   /* exclusive */
} PSXResidentRange;

PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* spec);
int psx_resident_emit(PSXResidentSink* sink, uint32_t file_index, uint32_t tag, const uint8_t params[16],
                      const void* bytes, uint32_t byte_count);
uint32_t psx_resident_file_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t index, uint32_t* size,
                                 uint32_t* sector_bytes);
uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t index);
uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t index);
uint32_t psx_resident_modified_files(const PSXResidentPack* pack);
const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t lba, uint32_t length,
                                     uint32_t* file_index);
uint32_t psx_resident_derived_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t index, uint32_t* file, uint32_t* tag,
                                    uint8_t params[16], uint32_t* blob_size);
int psx_resident_guest_ranges_match(const PSXResidentRange* ranges, uint32_t count, const char* sha256_hex);
/* `op` is kept by pointer (a string literal); returns `served` unchanged. */
uint32_t psx_resident_record(const char* op, int32_t file, uint32_t lba, uint32_t bytes, uint32_t served);
int psx_resident_status_json(char* buffer, uint32_t size);
int psx_resident_events_json(char* buffer, uint32_t size, uint64_t lowest_frame, uint64_t highest_frame,
                             uint32_t most_entries);

#ifdef __cplusplus
}
#endif

#endif
