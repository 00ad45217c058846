/* Savestate safe-point poll. Stand-ins until savestates land. Called by the
 * interrupt check. */
#ifndef KARVO_SAVESTATE_H
#define KARVO_SAVESTATE_H
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif
void savestate_poll(CPUState* cpu, uint32_t resume_pc);
/* Marks the save-state menu image for redraw. Stand-in until the menu image
 * lands: it only counts the marks. */
void psx_savestate_menu_note_slots_changed(void);
uint32_t psx_savestate_menu_slots_changed_marks(void);
/* Requests and queries of the savestate menu and the CD-ROM's disc scope. */
void savestate_set_disc_scope(int disc);
int savestate_title_blocked(void);
/* Blocks save states for the current game mode; returns the new state. */
int savestate_set_title_blocked(int blocked);
int savestate_request_save(int slot);
int savestate_request_load(int slot);
int savestate_slot_exists(int slot);
/* The save-state menu image. */
void psx_savestate_menu_set_state(int open, int slot);
int psx_savestate_menu_needs_present(void);
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
#ifdef __cplusplus
}
#endif
#endif
