/* Run-time text translation from TOML tables: the dispatcher's trace hook
 * redirects Shift-JIS argument strings to full-width translations, RAM passes
 * patch messages and labels in place, and the GPU core's upload hook replaces
 * VRAM pixels. Start-up calls init and set_language; the debug server calls
 * the JSON views. */
#ifndef KARVO_TEXT_XLATE_H
#define KARVO_TEXT_XLATE_H
#include <stdint.h>

#include "include/psx_cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif
void text_xlate_init(const char* root, const char* language);
void text_xlate_set_language(const char* language);
void text_xlate_on_dispatch(CPUState* ctx, uint32_t pc);
/* Non-zero while tables apply or capture runs: the interpreter then calls
 * text_xlate_on_dispatch at the call targets it enters without a dispatch,
 * the same sites native dispatch reports. Written on the main thread. */
extern int g_text_xlate_watch_calls;
void text_xlate_vram_upload(int x, int y, int w, int h);
int32_t text_xlate_debug_json(const char* view, char* buf, int32_t size);
#ifdef __cplusplus
}

// Record key of Shift-JIS bytes (the program's 64-bit start value, not the
// FNV-1a basis).
uint64_t text_xlate_record_key(const uint8_t* bytes, size_t n);
// Tests only: every table, the inventory, counters, scratch ring and cached
// switches back to their start values (language "en", no folder).
void text_xlate_reset_for_tests();
#endif
#endif
