/* Records at the boundary between the game host and the launcher window:
 * the runtime settings block lent to the launcher and copied back, and the
 * game description. Plain C, filled by the host, read by the launcher. */
#ifndef KARVO_VANTO_LAUNCHER_H
#define KARVO_VANTO_LAUNCHER_H

#include <stddef.h>
#include <stdint.h>

#include "vanto_launcher_verify.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VantoLauncherCNetplayHandoff {
    int32_t requested; /* launcher sets 1 to start netplay */
    int32_t slot;
    uint32_t session_id;
    int32_t input_player;
    int32_t delay;
    int32_t slot_count;
    uint32_t flags;
    int32_t seat[9];
    char bind[64];
    char peer[64];
    int32_t lobby_handoff; /* 1: the lobby handed the session over */
} VantoLauncherCNetplayHandoff;

typedef struct VantoLauncherCSettings {
    int32_t kind; /* always 2 */
    int32_t window_scale;
    int32_t fullscreen;
    int32_t bilinear;
    int32_t wide_aspect;
    int32_t wide_aspect_again;
    int32_t constant_one;
    int32_t audio_frequency;
    int32_t volume;
    int32_t input_source; /* 0 none, 1 keyboard, 2 gamepad */
    int32_t deadzone_percent;
    int32_t skip_launcher;
    int32_t reserved0;
    uint8_t reserved1;
    int32_t pad_mode;
    int32_t aspect_mode; /* 0 4:3, 1 16:9, 2 21:9 */
    int32_t window_width;
    int32_t renderer;
    int32_t supersampling;
    int32_t antialiasing;
    int32_t texture_filter;
    int32_t screen_model;
    int32_t frame_interpolation;
    int32_t frame_interpolation_fps;
    int32_t spu_quality;
    int32_t auto_skip_fmv;
    int32_t load_acceleration;
    int32_t language_index;
    char bios_path[512];
    char memcard1_path[512];
    char memcard2_path[512];
    int32_t memcard1_enabled; /* host: 1 or -1; the launcher keeps 0 or 1 */
    int32_t memcard2_enabled;
    char player_name[64];
    VantoLauncherCNetplayHandoff netplay;
    char preferred_device[40];
    int32_t geometry_correction;
    int32_t perspective_texturing;
    int32_t multitap;
    int32_t multitap_analog;
    int32_t hotkey_pads[4]; /* rewind, save-state menu, fast forward, toggle */
    int32_t rewind_depth;
    int32_t rewind_interval;
    int32_t movie_filter; /* filter + 1 */
    int32_t vsync_mode;   /* 1 on, 2 off, 3 immediate */
    int32_t rewind_enabled;
    int32_t disc_number;
    int32_t scanlines;
    int32_t scanline_strength_pct;
    int32_t internal_resolution; /* lines, -1 display */
    int32_t dynamic_resolution;
    int32_t dynamic_resolution_floor;
    int32_t render_thread;
    int32_t present_thread;
    int32_t frame_generation;
    char audio_device[128];        /* empty = system default; the launcher's own */
    uint8_t launcher_private[128]; /* the launcher's own fields */
} VantoLauncherCSettings;

typedef struct VantoLauncherCDiscEntry {
    int32_t number; /* 1-based */
    const char* label;
    const char* path;
} VantoLauncherCDiscEntry;

typedef int32_t (*VantoLauncherBiosVerifyFn)(const char* bios_path, VantoLauncherCBiosVerify* out);
typedef int32_t (*VantoLauncherDiscVerifyFn)(const char* disc_path, VantoLauncherCDiscVerify* out);
typedef int32_t (*VantoLauncherMemcardInspectFn)(const char* card_path, VantoLauncherCMemcard* out);
typedef int32_t (*VantoLauncherActionFn)(const char* source, char* out_path, size_t out_size, char* error,
                                         size_t error_size);
/* Progress of a long job: user data, fraction 0..1 (negative keeps the shown
 * progress), phase text (null or empty keeps the shown phase). */
typedef void (*VantoLauncherProgressFn)(void* user, float fraction, const char* text);
/* A job on a path: generate, rebuild, PGO, FMV timing. Non-zero on success. */
typedef int32_t (*VantoLauncherJobFn)(const char* input, char* out, size_t out_size, char* error, size_t error_size,
                                      VantoLauncherProgressFn progress, void* user);
typedef int32_t (*VantoLauncherBiosPrepareFn)(const char* input, char* error, size_t error_size,
                                              VantoLauncherProgressFn progress, void* user);
typedef int32_t (*VantoLauncherEnsureToolchainFn)(int32_t mode, const char* archive, char* error, size_t error_size,
                                                  VantoLauncherProgressFn progress, void* user);
typedef int32_t (*VantoLauncherToolchainReadyFn)(void);
typedef int32_t (*VantoLauncherToolchainUpdateFn)(char* local, size_t local_size, char* remote, size_t remote_size);
typedef const char* (*VantoLauncherRepairNoteFn)(void);
typedef int32_t (*VantoLauncherPersistSetupFn)(void* user, const char* disc_path, const char* bios_path);
typedef int32_t (*VantoLauncherPersistDiscsFn)(void* user, const char* const* paths, int32_t count,
                                               const char* bios_path);

typedef struct VantoLauncherCGameInfo {
    const char* game_title;
    const char* region_label;
    int32_t profile_flag;
    int32_t player_count;
    const char* system_display_name;
    const char* system_id;
    const char* config_path;
    const char* keybinds_path;
    int32_t capability_flag0;
    int32_t pad_mode_selectable;
    int32_t pad_mode;
    int32_t device_locked;
    int32_t capability_flags[14]; /* [12] BIOS selectable */
    const char* media_noun;
    const char* const* language_names;
    int32_t language_count;
    VantoLauncherDiscVerifyFn disc_verify;
    VantoLauncherMemcardInspectFn memcard_inspect;
    const char* const* renderer_labels;
    int32_t renderer_count;
    const void* netplay_callbacks;
    const char* netplay_text;
    int32_t netplay_available;
    int32_t setup_required; /* start-up: 1 without a usable initial disc */
    VantoLauncherBiosVerifyFn bios_verify;
    VantoLauncherActionFn prepare_disc; /* start-up's disc conversion, when it has one */
    const char* setup_action_label;
    const char* setup_note;
    const void* mod_provider;
    /* Written by the code-generation host. */
    int32_t codegen_present;
    int32_t codegen_setup_required;
    VantoLauncherPersistSetupFn persist_setup;
    void* persist_setup_user;
    VantoLauncherPersistDiscsFn persist_setup_discs;
    int32_t generate_available;
    const char* generate_label;
    const char* generate_progress_text;
    const char* generate_done_text;
    VantoLauncherJobFn generate;
    VantoLauncherJobFn rebuild;
    int32_t rebuild_after_generate;
    int32_t relaunch_after_build;
    const char* rebuild_progress_text;
    const char* rebuild_exit_text;
    VantoLauncherJobFn pgo_optimize;
    const char* pgo_progress_text;
    const char* pgo_exit_text;
    int32_t rebuild_available;
    VantoLauncherToolchainReadyFn toolchain_is_ready;
    VantoLauncherEnsureToolchainFn ensure_toolchain;
    VantoLauncherToolchainUpdateFn toolchain_update_available;
    VantoLauncherRepairNoteFn toolchain_repair_note;
    VantoLauncherJobFn fmv_timing_optimize; /* left null by this host */
    int32_t geometry_options_shown;
    int32_t flags_a[2];
    int32_t host_shortcuts_supported;
    const char* const* host_shortcut_labels;
    int32_t host_shortcut_count;
    int32_t capability_flag1;
    const int32_t* shortcut_key_defaults;
    const int32_t* shortcut_pad_defaults;
    const VantoLauncherCDiscEntry* disc_roster;
    int32_t disc_count;
    const char* window_icon_path;
    int32_t capability_flag2;
    const char* const* ir_labels;
    const int32_t* ir_values;
    int32_t ir_count;
    const char* ir_note;
    int32_t flags_b[2];
    VantoLauncherBiosPrepareFn bios_prepare;
    const char* bios_prepare_texts[5]; /* help, button, label, progress, done */
    int32_t direct_shortcut;
} VantoLauncherCGameInfo;

#ifdef __cplusplus
#define KARVO_VL_ASSERT static_assert
#else
#define KARVO_VL_ASSERT _Static_assert
#endif
KARVO_VL_ASSERT(offsetof(VantoLauncherCSettings, reserved1) == 52, "VantoLauncherCSettings.reserved1");
KARVO_VL_ASSERT(offsetof(VantoLauncherCSettings, pad_mode) == 56, "VantoLauncherCSettings.pad_mode");
KARVO_VL_ASSERT(offsetof(VantoLauncherCSettings, bios_path) == 112, "VantoLauncherCSettings.bios_path");
KARVO_VL_ASSERT(offsetof(VantoLauncherCSettings, player_name) == 1656, "VantoLauncherCSettings.player_name");
KARVO_VL_ASSERT(sizeof(VantoLauncherCNetplayHandoff) == 196, "VantoLauncherCNetplayHandoff size");
KARVO_VL_ASSERT(offsetof(VantoLauncherCSettings, preferred_device) == 1916,
                "VantoLauncherCSettings.preferred_device");
KARVO_VL_ASSERT(offsetof(VantoLauncherCSettings, audio_device) == 2044, "VantoLauncherCSettings.audio_device");
KARVO_VL_ASSERT(sizeof(VantoLauncherCSettings) == 2300, "VantoLauncherCSettings size");
KARVO_VL_ASSERT(offsetof(VantoLauncherCGameInfo, capability_flags) == 72, "VantoLauncherCGameInfo flags");
#undef KARVO_VL_ASSERT

#ifdef __cplusplus
}
#endif

#endif
