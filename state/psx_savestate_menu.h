/* The save-state menu image (640 x 480, opaque). The public calls are
 * declared in state/savestate.h; this adds what tests need. */
#ifndef KARVO_PSX_SAVESTATE_MENU_H
#define KARVO_PSX_SAVESTATE_MENU_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

#define PSX_SAVESTATE_MENU_W 640
#define PSX_SAVESTATE_MENU_H 480

/* Where the slot thumbnails and file times come from; null members (or a
 * null source) use the slot files. */
typedef struct PsxSavestateMenuSource {
    int (*read_thumb)(int slot, uint32_t* pixels, int width, int height);
    int (*slot_mtime)(int slot, int64_t* out_time);
} PsxSavestateMenuSource;
void psx_savestate_menu_set_source(const PsxSavestateMenuSource* source);

#ifdef __cplusplus
}
#endif
#endif
