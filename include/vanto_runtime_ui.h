/* The UI library's in-game settings menu and its two frame filters: the
 * menu model (sections, "/"-separated folders, items whose values live in
 * the host behind callbacks, a status line and a toast box), the standard
 * settings menu built from feature bits, a software renderer into 32-bit
 * 0xAARRGGBB frames, and the frame blend and flash guard filters that work
 * in place on a host's finished frames. Plain C records; every operation
 * accepts a null object and then does nothing. Nothing in karvo creates a
 * menu or a filter: a console host that wants them calls these. */
#ifndef KARVO_VANTO_RUNTIME_UI_H
#define KARVO_VANTO_RUNTIME_UI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Item kinds. */
#define VANTO_RUNTIME_UI_TOGGLE 0
#define VANTO_RUNTIME_UI_RANGE 1
#define VANTO_RUNTIME_UI_CHOICE 2
#define VANTO_RUNTIME_UI_ACTION 3
#define VANTO_RUNTIME_UI_TEXT 4

/* Input actions (fixed values). */
#define VANTO_RUNTIME_UI_INPUT_MENU 0
#define VANTO_RUNTIME_UI_INPUT_BACK 1
#define VANTO_RUNTIME_UI_INPUT_UP 2
#define VANTO_RUNTIME_UI_INPUT_DOWN 3
#define VANTO_RUNTIME_UI_INPUT_LEFT 4
#define VANTO_RUNTIME_UI_INPUT_RIGHT 5
#define VANTO_RUNTIME_UI_INPUT_ACCEPT 6

/* One menu entry; the host owns the array. */
typedef struct VantoRuntimeUiItem {
    const char* id;                 /* stable key ("display.fullscreen"); may be null */
    const char* section;            /* "Section/Folder/..."; null or "" is "Settings" */
    const char* label;              /* shown in the list */
    const char* help;               /* footer help while selected */
    int32_t kind;                   /* VANTO_RUNTIME_UI_TOGGLE .. VANTO_RUNTIME_UI_TEXT */
    int32_t min;                    /* range, or choice without a value list */
    int32_t max;
    int32_t step;                   /* range step; below 1 counts as 1 */
    const char* const* options;     /* choice labels, or null */
    uint64_t option_count;          /* labels (and values) */
    const int32_t* option_values;   /* value of each label; null: label i is min + i */
} VantoRuntimeUiItem;

typedef int (*VantoRuntimeUiGetValueFn)(void* user, const VantoRuntimeUiItem* item, int* out);
typedef int (*VantoRuntimeUiSetValueFn)(void* user, const VantoRuntimeUiItem* item, int value);
typedef int (*VantoRuntimeUiActivateFn)(void* user, const VantoRuntimeUiItem* item);
typedef int (*VantoRuntimeUiIsEnabledFn)(void* user, const VantoRuntimeUiItem* item);
typedef void (*VantoRuntimeUiSavedFn)(void* user);
typedef void (*VantoRuntimeUiVisibilityFn)(void* user, int open);
typedef int (*VantoRuntimeUiGetTextFn)(void* user, const VantoRuntimeUiItem* item, char* buffer, uint64_t capacity);
typedef int (*VantoRuntimeUiSetTextFn)(void* user, const VantoRuntimeUiItem* item, const char* text);

/* The host's description of a menu, copied whole at creation. Every
 * callback may be null. */
typedef struct VantoRuntimeUiDesc {
    const char* title;              /* null: "Settings" */
    const char* subtitle;           /* may be null */
    const VantoRuntimeUiItem* items; /* required */
    uint64_t item_count;            /* required, at least 1 */
    void* user;                     /* first argument of every callback */
    VantoRuntimeUiGetValueFn get_value;
    VantoRuntimeUiSetValueFn set_value;
    VantoRuntimeUiActivateFn activate;
    VantoRuntimeUiIsEnabledFn is_enabled; /* null: every item enabled */
    VantoRuntimeUiSavedFn on_saved;       /* after a value or text was stored */
    VantoRuntimeUiVisibilityFn on_visibility; /* 1 on open, 0 on close */
    VantoRuntimeUiGetTextFn get_text;
    VantoRuntimeUiSetTextFn set_text;
    const char* system_id;          /* console short name: picks the colours */
    const char* select_label;       /* host's select button name, for help lines */
    const char* back_label;         /* host's back button name */
    uint32_t flags;                 /* bit 0: touch layout */
} VantoRuntimeUiDesc;

/* The menu: one zero-filled allocation. The front ends read and write
 * `edit_buffer`, `editing`, `status` and `status_frames` directly. */
typedef struct VantoRuntimeUi {
    VantoRuntimeUiDesc desc;
    char** sections;                /* owned names, in order of first appearance */
    uint64_t section_count;
    uint64_t section;               /* current (highlighted) section */
    uint64_t cursor;                /* selected entry of the current page */
    int32_t open;
    int32_t in_section;             /* 0: the section list is shown */
    char folder[192];               /* folder path below the section, "" at its top */
    uint64_t depth;                 /* folder levels entered, 0..8 */
    uint64_t cursor_stack[8];       /* cursor saved at each folder level */
    int32_t status_frames;          /* frames left of the status line; 0 hides it */
    char status[48];
    VantoRuntimeUiItem* owned_items;   /* freed with the menu (standard builder) */
    const char** owned_labels;
    int32_t* owned_values;
    const char** confirm_texts;     /* per item: second-press prompt, or null */
    const VantoRuntimeUiItem* pending_confirm; /* action waiting for its second press */
    int32_t editing;                /* a text item is being edited */
    char edit_buffer[128];          /* last byte always 0 */
    float backdrop_dim;             /* 0..1, default 150/255 */
    float panel_opacity;            /* 0..1, default 1 */
    char toast_title[96];
    char toast_body[320];           /* "\n" separates lines */
} VantoRuntimeUi;

/* The standard settings menu's description. */
typedef struct VantoRuntimeUiStandardDesc {
    VantoRuntimeUiDesc base;        /* its items and item_count are ignored */
    uint64_t features;              /* bits 0..21: which standard items */
    uint32_t view_modes;            /* bit 1 fixed widescreen, bit 2 adaptive */
    const char* native_label;       /* null: "Native" */
    const char* fixed_label;        /* null: "16:9 fixed" */
    const char* adaptive_label;     /* null: "Adaptive" */
    int32_t max_window_scale;       /* 0 or less: 8 */
    int32_t max_resolution_scale;   /* 0 or less: 8 */
    const VantoRuntimeUiItem* extra_items; /* appended unchanged */
    uint64_t extra_count;
    int32_t state_slots;            /* 0 or less: 10 */
} VantoRuntimeUiStandardDesc;

VantoRuntimeUi* vanto_runtime_ui_create(const VantoRuntimeUiDesc* desc);
VantoRuntimeUi* vanto_runtime_ui_create_standard(const VantoRuntimeUiStandardDesc* desc);
void vanto_runtime_ui_destroy(VantoRuntimeUi* ui);
int vanto_runtime_ui_is_open(const VantoRuntimeUi* ui);
void vanto_runtime_ui_open(VantoRuntimeUi* ui);
void vanto_runtime_ui_close(VantoRuntimeUi* ui);
int vanto_runtime_ui_handle_input(VantoRuntimeUi* ui, int action, int pressed, int repeat);
uint64_t vanto_runtime_ui_section_item_count(const VantoRuntimeUi* ui, uint64_t section);
const VantoRuntimeUiItem* vanto_runtime_ui_section_item(const VantoRuntimeUi* ui, uint64_t section, uint64_t n);
uint64_t vanto_runtime_ui_page_entry_count(const VantoRuntimeUi* ui);
const VantoRuntimeUiItem* vanto_runtime_ui_page_entry(const VantoRuntimeUi* ui, uint64_t index, char* folder_name,
                                                      uint64_t capacity);
int vanto_runtime_ui_enter_folder(VantoRuntimeUi* ui, uint64_t entry);
int vanto_runtime_ui_leave_folder(VantoRuntimeUi* ui);
void vanto_runtime_ui_enter_section(VantoRuntimeUi* ui, uint64_t section);
void vanto_runtime_ui_leave_section(VantoRuntimeUi* ui);
void vanto_runtime_ui_page_title(const VantoRuntimeUi* ui, char* buffer, uint64_t capacity);
int vanto_runtime_ui_item_enabled(const VantoRuntimeUi* ui, const VantoRuntimeUiItem* item);
int vanto_runtime_ui_current_value(const VantoRuntimeUi* ui, const VantoRuntimeUiItem* item, int* out);
void vanto_runtime_ui_current_text(const VantoRuntimeUi* ui, const VantoRuntimeUiItem* item, char* buffer,
                                   uint64_t capacity);
void vanto_runtime_ui_adjust_current(VantoRuntimeUi* ui, int direction, int activate, int repeat);
int vanto_runtime_ui_commit_text(VantoRuntimeUi* ui, const VantoRuntimeUiItem* item, const char* text);
int vanto_runtime_ui_wants_text_input(const VantoRuntimeUi* ui);
void vanto_runtime_ui_set_backdrop(VantoRuntimeUi* ui, float dim, float opacity);
void vanto_runtime_ui_set_status(VantoRuntimeUi* ui, const char* text);
int vanto_runtime_ui_confirm(VantoRuntimeUi* ui, const VantoRuntimeUiItem* item, const char* prompt);
void vanto_runtime_ui_set_toast(VantoRuntimeUi* ui, const char* title, const char* body);
int vanto_runtime_ui_toast_visible(const VantoRuntimeUi* ui);

/* Draws one frame of the menu (or only the toast while it is closed) into
 * `height` rows of `width` 0xAARRGGBB pixels, `stride` bytes apart. */
void vanto_runtime_ui_render_argb8888(VantoRuntimeUi* ui, uint32_t* pixels, int width, int height, int stride);

/* Two-frame blending. */
typedef struct VantoFrameBlend {
    uint32_t* history;              /* previous frame, packed width x height */
    uint64_t capacity;              /* pixels allocated (grows only) */
    int32_t width, height;          /* size of the frame in history */
    int32_t valid;                  /* history holds a frame */
} VantoFrameBlend;

/* Limits how fast the mean colour may change between frames. */
typedef struct VantoFlashGuard {
    uint8_t* held;                  /* last output frame, packed width x height x 4 */
    uint64_t capacity;              /* pixels allocated */
    int32_t width, height;          /* size of the held frame */
    int32_t valid;                  /* held holds a frame */
    int32_t limit;                  /* largest mean change per frame, 0..255; 0 = off */
    int32_t held_mean[3];           /* channel means (bytes 0, 1, 2) of the held output */
    int32_t prev_mean[3];           /* channel means of the previous input */
    int32_t limited_run;            /* consecutive limited frames */
    int32_t direction;              /* last large change: +1 brighter, -1 darker, 0 none */
    int32_t flicker_frames;         /* frames left in the flicker window */
    uint64_t frames;                /* frames processed since creation */
    uint64_t limited_frames;
    uint64_t flicker_events;        /* flicker windows opened */
    int32_t max_delta;              /* largest input mean change seen */
} VantoFlashGuard;

typedef struct VantoFlashGuardStats {
    uint64_t frames;
    uint64_t limited_frames;
    uint64_t flicker_events;
    int32_t max_delta;
    int32_t flicker_active;         /* 1 while the flicker window is open */
} VantoFlashGuardStats;

VantoFrameBlend* vanto_frame_blend_create(void);
void vanto_frame_blend_destroy(VantoFrameBlend* blend);
void vanto_frame_blend_reset(VantoFrameBlend* blend);
int vanto_frame_blend_apply(VantoFrameBlend* blend, uint32_t* pixels, int width, int height, int stride);
int vanto_frame_blend_apply_holding(VantoFrameBlend* blend, uint32_t* pixels, int width, int height, int stride);

VantoFlashGuard* vanto_flash_guard_create(void);
void vanto_flash_guard_destroy(VantoFlashGuard* guard);
void vanto_flash_guard_set_limit(VantoFlashGuard* guard, int limit);
int vanto_flash_guard_get_limit(const VantoFlashGuard* guard);
void vanto_flash_guard_reset(VantoFlashGuard* guard);
int vanto_flash_guard_apply(VantoFlashGuard* guard, uint32_t* pixels, int width, int height, int stride);
void vanto_flash_guard_get_stats(const VantoFlashGuard* guard, VantoFlashGuardStats* out);

#ifdef __cplusplus
#define KARVO_VRU_ASSERT static_assert
#else
#define KARVO_VRU_ASSERT _Static_assert
#endif
KARVO_VRU_ASSERT(sizeof(void*) == 8, "the runtime menu records are laid out for 64-bit pointers");
KARVO_VRU_ASSERT(sizeof(VantoRuntimeUiItem) == 72, "VantoRuntimeUiItem size");
KARVO_VRU_ASSERT(offsetof(VantoRuntimeUiItem, kind) == 32, "VantoRuntimeUiItem.kind");
KARVO_VRU_ASSERT(offsetof(VantoRuntimeUiItem, options) == 48, "VantoRuntimeUiItem.options");
KARVO_VRU_ASSERT(offsetof(VantoRuntimeUiItem, option_values) == 64, "VantoRuntimeUiItem.option_values");
KARVO_VRU_ASSERT(offsetof(VantoRuntimeUiDesc, system_id) == 104, "VantoRuntimeUiDesc.system_id");
KARVO_VRU_ASSERT(offsetof(VantoRuntimeUiDesc, flags) == 128, "VantoRuntimeUiDesc.flags");
KARVO_VRU_ASSERT(sizeof(VantoRuntimeUiDesc) == 136, "VantoRuntimeUiDesc size");
KARVO_VRU_ASSERT(offsetof(VantoRuntimeUi, sections) == 136, "VantoRuntimeUi.sections");
KARVO_VRU_ASSERT(offsetof(VantoRuntimeUi, open) == 168, "VantoRuntimeUi.open");
KARVO_VRU_ASSERT(offsetof(VantoRuntimeUi, folder) == 176, "VantoRuntimeUi.folder");
KARVO_VRU_ASSERT(offsetof(VantoRuntimeUi, depth) == 368, "VantoRuntimeUi.depth");
KARVO_VRU_ASSERT(offsetof(VantoRuntimeUi, status_frames) == 440, "VantoRuntimeUi.status_frames");
KARVO_VRU_ASSERT(offsetof(VantoRuntimeUi, status) == 444, "VantoRuntimeUi.status");
KARVO_VRU_ASSERT(offsetof(VantoRuntimeUi, owned_items) == 496, "VantoRuntimeUi.owned_items");
KARVO_VRU_ASSERT(offsetof(VantoRuntimeUi, editing) == 536, "VantoRuntimeUi.editing");
KARVO_VRU_ASSERT(offsetof(VantoRuntimeUi, edit_buffer) == 540, "VantoRuntimeUi.edit_buffer");
KARVO_VRU_ASSERT(offsetof(VantoRuntimeUi, backdrop_dim) == 668, "VantoRuntimeUi.backdrop_dim");
KARVO_VRU_ASSERT(offsetof(VantoRuntimeUi, toast_title) == 676, "VantoRuntimeUi.toast_title");
KARVO_VRU_ASSERT(offsetof(VantoRuntimeUi, toast_body) == 772, "VantoRuntimeUi.toast_body");
KARVO_VRU_ASSERT(sizeof(VantoRuntimeUi) == 1096, "VantoRuntimeUi size");
KARVO_VRU_ASSERT(offsetof(VantoRuntimeUiStandardDesc, features) == 136, "VantoRuntimeUiStandardDesc.features");
KARVO_VRU_ASSERT(offsetof(VantoRuntimeUiStandardDesc, extra_items) == 184, "VantoRuntimeUiStandardDesc.extra_items");
KARVO_VRU_ASSERT(sizeof(VantoRuntimeUiStandardDesc) == 208, "VantoRuntimeUiStandardDesc size");
KARVO_VRU_ASSERT(sizeof(VantoFrameBlend) == 32, "VantoFrameBlend size");
KARVO_VRU_ASSERT(offsetof(VantoFlashGuard, limit) == 28, "VantoFlashGuard.limit");
KARVO_VRU_ASSERT(offsetof(VantoFlashGuard, frames) == 72, "VantoFlashGuard.frames");
KARVO_VRU_ASSERT(sizeof(VantoFlashGuard) == 104, "VantoFlashGuard size");
KARVO_VRU_ASSERT(sizeof(VantoFlashGuardStats) == 32, "VantoFlashGuardStats size");
#undef KARVO_VRU_ASSERT

#ifdef __cplusplus
}
#endif

#endif
