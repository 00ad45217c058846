// Persistent per-game options: a table of guest variables armed at start-up
// from game_options.toml, values loaded from the title's ".options" file and
// written back at exit. Start-up calls game_options_configure and registers
// game_options_save_now with atexit; the debug server reads the JSON report.
// C linkage over file-static state; main thread only, except that the JSON
// report may be built from another thread (plain reads, no lock).
#ifndef KARVO_CONFIG_GAME_OPTIONS_H
#define KARVO_CONFIG_GAME_OPTIONS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { GAME_OPTIONS_MAX_FIELDS = 32, GAME_OPTIONS_PATH_MAX = 1024 };

/* Arms the table (count clamped to 32) and reads the options file. `sizes`:
 * 2 means two bytes, anything else one. Null mins/maxs mean no bound. A path
 * that does not fit the path buffer leaves the table disarmed. Returns the
 * number of armed fields. */
int game_options_configure(const char* path, const uint32_t* addresses, const uint32_t* sizes,
                           const char* const* names, const int32_t* minimums, const int32_t* maximums,
                           int count);
/* The value loaded for the field at `address` (low 29 bits compared), else fallback. */
uint32_t psx_game_option_store(uint32_t address, uint32_t fallback);
/* Exit handler: reads the fields from guest RAM and replaces the options file. */
void game_options_save_now(void);
/* JSON report into buffer; returns the length of the text stored (< size). */
int game_options_debug_json(char* buffer, int size);

/* Tests and start-up without a guest bus: the byte reader used for guest RAM
 * (null restores the guest bus). */
void game_options_set_byte_reader(uint32_t (*reader)(uint32_t address));

#ifdef __cplusplus
}
#endif

#endif
