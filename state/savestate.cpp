/* stand-ins until savestates land: nothing is ever queued. */
#include "state/savestate.h"
extern "C" void savestate_poll(CPUState*, uint32_t) {}
static uint32_t s_menu_slot_marks = 0;
extern "C" void psx_savestate_menu_note_slots_changed(void) {
    ++s_menu_slot_marks;
}
extern "C" uint32_t psx_savestate_menu_slots_changed_marks(void) {
    return s_menu_slot_marks;
}
// Nothing is saved yet: every slot is empty, every request refused, and no
// game mode blocks the menu.
extern "C" void savestate_set_disc_scope(int) {}
static int s_savestate_title_blocked = 0;  // the game-mode block a mod set
extern "C" int savestate_title_blocked(void) {
    return s_savestate_title_blocked;
}
extern "C" int savestate_set_title_blocked(int blocked) {
    s_savestate_title_blocked = blocked ? 1 : 0;
    return s_savestate_title_blocked;
}
extern "C" int savestate_request_save(int) {
    return 0;
}
extern "C" int savestate_request_load(int) {
    return 0;
}
extern "C" int savestate_slot_exists(int) {
    return 0;
}
// The menu image keeps no state and is never shown.
extern "C" void psx_savestate_menu_set_state(int, int) {}
extern "C" int psx_savestate_menu_needs_present(void) {
    return 0;
}
extern "C" int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
}
