/* Twelve savestate slots (0 to 11) as files per BIOS, game entry PC and
 * disc, and the request queue the interrupt check serves at safe points.
 * Main (emulation) thread only. */
#ifndef KARVO_SAVESTATE_H
#define KARVO_SAVESTATE_H
#include <stddef.h>
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif

#define SAVESTATE_THUMB_W 128
#define SAVESTATE_THUMB_H 96

/* Configuration and paths. */
void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum);
void savestate_set_disc_scope(int disc);
/* The title's disc identity (letters and digits, at most 14): without a disc
 * number the slot files are "state_<entry>_<identity>_slotNN", and a slot
 * found only under the old name without a token loads from that. Takes
 * effect at the next savestate_set_disc_scope; NULL or "" clears it. */
void savestate_set_disc_identity(const char* identity);
int savestate_title_blocked(void);
/* Blocks save states for the current game mode (cancels what is queued);
 * returns the new state. */
int savestate_set_title_blocked(int blocked);
/* Why this run can have no save states (a disc without a usable boot
 * executable: "the disc has no boot executable"); requests are then refused
 * with it. NULL or "" clears it. */
void savestate_set_unavailable_reason(const char* why);
const char* savestate_unavailable_reason(void);
/* Why the last refused request was refused, e.g. "slot 12 is outside 0-11";
 * "" after a queued one. */
const char* savestate_refusal_reason(void);
const char* savestate_dir(void);
const char* savestate_root_dir(void);
const char* savestate_bios_token(void);
uint32_t savestate_openbios_wordsum(void);
void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc);
int savestate_slot_path(int slot, char* buf, size_t size);

/* Slot queries; all 0 when not configured or the slot is above 11. */
int savestate_slot_exists(int slot);
int savestate_slot_mtime(int slot, int64_t* out_time);
int savestate_read_slot(int slot, uint8_t** out, size_t* out_size); /* caller frees */
int savestate_slot_compatible(int slot, char* reason, size_t reason_size);
int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height);
int savestate_capture_thumb(int slot);
int savestate_write_slot(int slot, const uint8_t* data, size_t length);
/* Inflates the slot's file ahead on a thread of its own (see
 * boot_state_prepare_file); nothing when the slot is empty. */
void savestate_prepare_slot(int slot);

/* Requests: 1 when queued. */
int savestate_request_save(int slot);
int savestate_request_load(int slot);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
int savestate_request_load_blob_protocol(const uint8_t* data, size_t size);
int savestate_pending(void);
/* Runs queued requests; a successful load does not return. */
void savestate_poll(CPUState* cpu, uint32_t resume_pc);
void savestate_status_json(char* buf, size_t size);
int savestate_take_load_completed(void);
int savestate_take_load_failed(void);
int savestate_take_save_failed(void);
uint32_t savestate_last_save_pc(void);

/* Tests only: the deferral clock (null = monotonic) and a full reset. */
void savestate_set_clock_for_tests(uint64_t (*now_ms)(void));
void savestate_reset_for_tests(void);

/* Marks the save-state menu image for redraw. */
void psx_savestate_menu_note_slots_changed(void);
uint32_t psx_savestate_menu_slots_changed_marks(void);
/* The save-state menu image. */
void psx_savestate_menu_set_state(int open, int slot);
int psx_savestate_menu_needs_present(void);
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
#ifdef __cplusplus
}
#endif
#endif
