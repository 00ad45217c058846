/* Rewind safe-point poll. Stand-ins until rewind lands. Called by the
 * interrupt check. */
#ifndef KARVO_PSX_REWIND_H
#define KARVO_PSX_REWIND_H
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif
void psx_rewind_poll(CPUState* cpu, uint32_t resume_pc);
/* The rewind panel as the host's menus, hotkeys and on-screen display see it. */
void psx_rewind_toggle(void);
void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint32_t now_ms);
void psx_rewind_present_tick(uint32_t now_ms);
void psx_rewind_note_frame(void); /* one host frame passed */
/* Rewind blocked for the current game mode; the setter returns the new state. */
int psx_rewind_set_title_blocked(int blocked);
int psx_rewind_title_blocked(void);
int psx_rewind_needs_present(void);
float psx_rewind_slide(void);
int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);
#ifdef __cplusplus
}
#endif
#endif
