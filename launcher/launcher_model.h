// Launcher model: the whole state of one launcher run (copies of the game
// info, the chosen console profile, media and roster, the live and default
// settings blocks, views, prompts, jobs, capture and lobby state), its
// initialisation, the setup side files, the disc roster and media
// accessors, and the relaunch path the window leaves behind.
//
// Design notes:
// - The background jobs live in launcher_jobs.h.
// - Game-info copies are taken once by launcher_model_init and never change.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_jobs.h"
#include "vanto_launcher.h"

// ---- console profiles ----

struct LauncherPadButton {
    const char* name;
    int32_t id;
};

struct LauncherPadMode {
    int32_t value;
    const char* label;
    int32_t button_count;
};

struct SystemProfile {
    const char* id;
    const char* display_name;  // upper case; the key that selects the profile
    const char* media_noun;    // "Disc" or "ROM"
    const LauncherPadButton* pad_buttons;
    int32_t pad_button_count;  // at most 24
    const char* pad_image;
    const char* pad_image_analog;   // null: none
    const char* pad_image_digital;  // null: none
    int32_t max_players;
    int32_t key_slots;  // keys per button (2 = primary and alternate)
    const LauncherPadMode* pad_modes;
    int32_t pad_mode_count;
    int32_t pak_slots;
    int32_t save_devices;
    int32_t save_devices_shown;
    int32_t ws_cells_offered;
    int32_t disc_media;        // discs that need a BIOS and a disc verdict
    const int32_t* bind_grid;  // button indices column by column; null: none
    int32_t bind_grid_columns;
    int32_t bind_grid_rows;
    uint32_t hotkey_mask;                  // bit n: hotkey n of the hotkey list is offered
    const char* const* dashboard_panels;   // null-terminated
    const char* const* settings_panels;    // null-terminated
    const char* const* controller_panels;  // null-terminated
    const char* const* screen_kinds;
    int32_t screen_kind_count;
    const char* const* media_patterns;
    int32_t media_pattern_count;
    const char* media_filter_label;
    const char* const* renderer_labels;
    int32_t sample_rate_hidden;  // the audio panel has no "Sample rate" row
    const char* brand_image;
    const char* wordmark_image;
};

// The profiles in lookup order, and how many there are.
extern const SystemProfile* const kSystemProfiles[];
extern const int32_t kSystemProfileCount;
// Map-all order of the PlayStation pad.
extern const int32_t kPsxGamepadBindOrder[24];
// The generic button names of the first 12 key labels.
extern const char* const kGenericButtonNames[12];

// ---- host records under the model's names ----

typedef VantoLauncherCPakInfo LauncherPakInfo;
typedef VantoLauncherPakInspectFn LauncherPakInspectFn;
typedef VantoLauncherQualityDetectFn LauncherQualityDetectFn;
typedef VantoLauncherQualityApplyFn LauncherQualityApplyFn;
typedef VantoLauncherBiosCheckFn LauncherBiosCheckFn;
typedef VantoLauncherNetplayViewFn LauncherNetplayViewFn;

struct LauncherModel;

struct LauncherHostIp {
    char address[64];
    char label[64];
};

struct LauncherModel {
    // identity and texts
    const char* title;
    const char* subtitle;
    const char* system_name;
    const char* media_noun;
    const char* boxart_path;
    const SystemProfile* profile;

    // capability flags (1 when the game-info value is non-zero)
    uint8_t widescreen_offered, msu1_offered, sram_offered, solar_offered, resume_mode, open_launcher_offered;
    uint8_t integer_scale_offered, hdpack_offered, zapper_offered, bios_prompt_on_play, mouse_offered;
    uint8_t mouse_source_offered, gyro_offered, sharp_scaling_offered, affine_filter_offered;
    uint8_t frame_blend_offered, run_ahead_offered, shader_offered, render_pipeline_note_shown;
    uint8_t render_pipeline_offered, aspect_experimental, adaptive_view_offered, assist_page_offered;
    uint8_t virtual_stylus_offered, assist_offered, gamepads_offered, pad_modes_offered, pak_offered;
    uint8_t window_size_offered, renderer_offered, internal_res_offered, supersampling_offered;
    uint8_t texture_filter_offered, fmv_filter_offered, screen_kind_offered, scanlines_offered;
    uint8_t frame_interp_offered, spu_hq_offered, rewind_offered, vsync_offered, skip_fmv_offered;
    uint8_t turbo_loads_offered, bios_used, deadzone_step5, identity_offered, codegen_available;
    uint8_t rom_patch_offered, netplay_enabled;

    // host lists with their counts
    const char* const* audio_device_names;
    int32_t audio_device_count;
    const char* const* renderer_labels;
    int32_t renderer_count;
    const char* const* renderer_ids;
    const char* renderer_note;
    const char* const* internal_res_labels;
    const int32_t* internal_res_values;
    int32_t internal_res_count;
    const char* internal_res_note;
    const char* const* view_mode_labels;
    int32_t view_mode_count;
    const char* aspect_note;
    const char* aspect_note2;
    const char* const* display_layout_labels;
    int32_t display_layout_count;
    const char* const* language_labels;
    int32_t language_count;
    const char* const* view_size_labels;
    int32_t view_size_count;
    const char* const* game_media_patterns;
    int32_t game_media_pattern_count;
    const char* game_media_filter_label;
    const char* const* bios_filter_patterns;
    int32_t bios_filter_count;
    const char* bios_filter_label;
    const char* const* assist_labels;
    int32_t assist_count;
    const char* assist_note;
    const char* assist_page_text;
    const char* identity_text;
    const char* credits_text;  // the Credits page; null or empty: none supplied

    // numbers
    int32_t player_count;
    int32_t default_pad_mode;
    uint32_t aspect_mask;
    int32_t pak_port_count;
    int32_t assist_chord_index;  // 0-based, -1 none
    int32_t fast_forward_speed_min;
    int32_t fast_forward_speed_max;
    int32_t assist_key_defaults[8];
    int32_t assist_pad_defaults[8];
    uint32_t quality_preset_mask;
    int32_t quality_detected;

    // host callbacks and tables
    VantoLauncherDiscVerifyFn disc_verify_fn;
    VantoLauncherMemcardInspectFn memcard_inspect_fn;
    VantoLauncherBiosVerifyFn bios_verify_fn;
    VantoLauncherPersistSetupFn persist_setup_fn;
    VantoLauncherPersistDiscsFn persist_setup_discs_fn;
    VantoLauncherMediaChosenFn media_chosen_fn;
    void* media_chosen_user;
    void* persist_setup_user;
    VantoLauncherActionFn prepare_disc_fn;
    VantoLauncherJobFn prepare_generate_fn;
    VantoLauncherBiosPrepareFn bios_prepare_fn;
    VantoLauncherJobFn rebuild_fn;
    VantoLauncherJobFn pgo_fn;
    VantoLauncherJobFn fmv_timing_fn;
    VantoLauncherToolchainReadyFn toolchain_ready_fn;
    VantoLauncherEnsureToolchainFn toolchain_ensure_fn;
    VantoLauncherToolchainUpdateFn toolchain_update_fn;
    VantoLauncherRepairNoteFn toolchain_note_fn;
    LauncherPakInspectFn pak_inspect_fn;
    LauncherQualityDetectFn quality_detect_fn;
    LauncherQualityApplyFn quality_apply_fn;
    void* quality_user;
    LauncherBiosCheckFn bios_check_fn;
    void* bios_check_user;
    LauncherNetplayViewFn netplay_view_fn;
    const VantoLauncherCNetplayCallbacks* netplay;  // this host passes none
    const void* mod_provider;                       // mod provider table

    // job texts and switches
    const char* generate_label;
    const char* generate_note;
    const char* generate_button;
    const char* generate_progress;
    const char* generate_done;
    const char* rebuild_progress;
    const char* rebuild_exit_note;
    const char* pgo_progress;
    const char* pgo_exit_note;
    const char* fmv_timing_progress;
    const char* fmv_timing_exit_note;
    const char* bios_prepare_title;
    const char* bios_prepare_note;
    const char* bios_prepare_button;
    const char* bios_prepare_progress;
    const char* bios_prepare_done;
    uint8_t generate_offered, rebuild_after_generate, relaunch_after_build, generate_required;
    // The user asked for the native build from the game panel: the setup
    // shows the generate block although nothing requires it.
    uint8_t generate_invited;
    // The native build offer came with a disc picked in the open setup: the
    // setup stays the one it was (no generate step, no confirm page) until
    // the user asks for the build from the game card.
    uint8_t codegen_offer_late;
    uint8_t toolchain_offered;
    // host-only values of the code-generation host
    int32_t rebuild_available;
    int32_t setup_required;
    int32_t host_persists_sidecars;  // the host writes the side files itself

    // other-profile copies and state
    const char* rom_sidecar_path;  // "rom.cfg" when the game info gives none
    const char* msu1_patch_prompt;
    const char* msu1_patch_path;
    const char* sram_path;
    const char* password_text_path;
    const char* password_label;
    const char* password_record_path;
    int32_t password_record_file_size;
    int32_t password_record_offset;
    const char* save_note;
    uint32_t rom_expected_crc32;
    int32_t rom_crc32_given;
    const uint8_t (*rom_expected_sha256)[32];
    uint64_t rom_expected_sha256_count;
    const char* const* rom_expected_sha1;
    uint64_t rom_expected_sha1_count;
    const char* rom_patch_label;
    const char* rom_patch_cache_dir;
    const char* rom_patch_expected_sha1;
    const char* bios_required_name;
    uint8_t msu1_patch_offer, msu1_patch_done;
    char password_text[128];
    int32_t zapper_mouse, zapper_crosshair;
    LauncherPakInfo tpak_info[4];
    uint8_t tpak_inspected[4];

    // media
    uint8_t media_selected;
    char media_path[512];
    char media_sha1_text[41];
    char media_label[128];
    char media_size_label[48];
    char prepared_rom_path[512];
    char prepared_rom_sha1_text[41];
    char rom_patch_status[256];  // why the last patch preparation stopped, or that it succeeded
    uint8_t rom_hash_match[3];                   // CRC-32, SHA-256, SHA-1
    uint8_t rom_hashed;                          // the digests above were taken of media_path
    const VantoLauncherCDiscEntry* disc_roster;  // null when no entry is usable
    int32_t disc_count;                          // 0..8
    int32_t disc_selected;                       // -1 none
    char disc_paths[8][512];
    char disc_labels[8][32];
    VantoLauncherCDiscVerify disc_verify;
    uint8_t memcard_inspected[2];
    uint8_t memcard_formatted[2];
    uint16_t memcard_blocks_used[2];  // bit i: save block i + 1 in use
    uint8_t memcard_new[2];
    char memcard_status[256];  // why the last card path or new card was refused; empty when none

    // settings
    VantoLauncherCSettings settings;
    VantoLauncherCSettings settings_defaults;
    int32_t defaults_available;
    VantoLauncherCSettings quality_snapshot;
    int32_t quality_last_chosen;  // the preset before the settings drifted to custom
    uint8_t quality_tracking;     // the snapshot is taken and compared each frame

    // views and prompts
    int32_t view;  // 0 dashboard, 1 settings, 2 controller, 3 netplay, 4 mods, 5 assist, 6 credits, 7 lobby,
                   // 8 netplay mode, 9 sign-in
    int32_t result;  // 0 running, 1 play, 2 closed, 3 relaunch
    int32_t config_player;
    uint8_t cartridge_settings_file;
    uint8_t skip_confirm_open, pgo_confirm_open, fmv_timing_confirm_open, setup_open, bios_confirm_open;
    uint8_t bios_play_prompt_open, restore_confirm_open;

    // setup and jobs
    uint8_t setup_generated;
    char relaunch_path[512];  // output of the job that asked for the relaunch
    int32_t toolchain_step_ok;
    uint8_t toolchain_download, toolchain_ready, toolchain_update_available, toolchain_skipped;
    char toolchain_installed_version[64];
    char toolchain_latest_version[64];
    char toolchain_zip_path[512];
    uint8_t bios_accepted, bios_known, bios_needs_prepare;
    char bios_status[256];
    uint8_t bios_openbios, bios_rejected;
    char bios_pending_path[512];
    uint8_t bios_confirm_from_setup, bios_switch_provisional;
    char bios_previous_path[512];
    int32_t job_running;
    uint32_t job_generation;  // the generation of this model's last job; 0 = none
    float job_spinner;        // 0..1, advanced by the poll
    float job_progress;       // -1 = indeterminate
    char job_title[128];
    char job_text[256];     // the running job's phase
    char job_message[256];  // the last job's outcome sentence

    // binding capture
    int32_t capture_active, capture_button, capture_slot, capture_pad;
    int32_t map_all_active, map_all_wait_rest, map_all_step, capture_mouse_ok;
    int32_t camera_capture_active, camera_capture_action, capture_assist;
    int32_t hk_capture_active, hk_capture_index;
    int32_t player_pad_index[8];
    char player_pad_name[8][64];
    char key_labels[8][24][32];
    char alt_key_labels[8][24][32];
    char pad_labels[8][24][32];
    char camera_labels[12][32];
    char hotkey_labels[kLauncherHotkeyCount][32];

    // mods view
    int32_t mod_feature_selected, mod_package_selected, mods_show_packages;
    char mod_search_text[96];
    char mod_status_text[256];

    // netplay lobby (dormant without a netplay table)
    int32_t netplay_view_notified, room_is_lan, lobby_selected;
    uint8_t netplay_page;  // the netplay page's own state, dropped when it is left
    char player_name[64];
    uint8_t lobby_password_open;  // "Join Lobby": the locked lobby it was opened for waits for its password
    char lobby_password[64];
    uint8_t network_settings_open, join_direct_open;  // "Network Settings" and "Join Direct"
    char direct_host[64];
    char direct_port[16];
    char direct_password[64];
    char server_chat_input[256];  // the server chat's field (glyph form)
    uint32_t server_chat_serial;  // the last server chat line seen
    uint8_t server_chat_refocus;
    char lobby_url[256];
    char lobby_room_name[96];
    char netplay_port_text[16];
    char host_ip_text[64];
    char preferred_host_ip[64];
    int32_t host_ip_count;
    LauncherHostIp host_ips[8];
    char join_code[96];
    int32_t lobby_connect_pending;
    char relay_host[64];
    char relay_port_text[16];
    int32_t input_delay_frames, input_prediction_frames, rollback_enabled, room_seats, joined_room_size;

    // netplay screens: status, room panel and dialogs (dormant without a table)
    int32_t netplay_mode;      // 1 LAN / Direct IP, 2 online, 0 not chosen
    char netplay_status[160];  // the netplay pages' status line
    char public_ip[64];        // "Unavailable" when the table gives none
    uint8_t public_ip_fetched;
    char relay_text[200];  // the match relay's description, read each frame
    uint8_t name_prompt_open, name_prompt_shown;
    char name_prompt_error[128];
    uint8_t host_modal_open, host_lan;  // host_lan: the Host Lobby dialog makes a LAN / Direct IP room
    char lobby_name_error[128];
    char room_password[64];
    uint8_t automatch_picker_open, automatch_found_opened;
    uint8_t report_open, moderation_list_open;
    char report_message_id[40];
    char report_name[64];
    int32_t report_reason;  // index into the report reasons
    char report_note[512];
    char report_error[160];
    // lobby screen (view 7); joined_room_size is the room's size (0 until it reports one),
    // room_is_lan the in-a-room flag when the table cannot say
    uint8_t lobby_settings_open, lobby_mods_open;           // dialog flags
    uint8_t manual_input_delay, manual_input_prediction;    // 0: the host settles them at match start
    char lobby_chat_input[256];                             // the chat field (glyph form)
    uint32_t lobby_chat_serial;                             // the last lobby chat line seen
    uint8_t lobby_chat_refocus;
};

// Fills the model from the host's settings block and game info (either may
// be null); without an initial media path that opens, the remembered one
// (side files) is selected.
void launcher_model_init(LauncherModel* m, const VantoLauncherCSettings* settings,
                         const VantoLauncherCGameInfo* info, const char* initial_media);
// The profile whose display name (or alias) matches, case-insensitively; null when none.
const SystemProfile* launcher_model_profile_by_name(const char* name);
void launcher_model_set_rom(LauncherModel* m, const char* path);
void launcher_model_refresh_bios_status(LauncherModel* m);

// ---- side files ----
int32_t lm_persist_setup_sidecars(LauncherModel* m);
void lm_write_sidecar_in_dir(const char* folder, const char* name, const char* text);
int lm_cache_candidate_path(const char* folder, const char* name, char* out, size_t cap);
int lm_try_cached_rom_name(const char* name, char* out /* 1024 */);
int lm_same_cache_name(const char* a, const char* b);
int lps_streq_ci(const char* a, const char* b);
// The selected cartridge ROM was hashed and matches every digest the game
// declares (true with none declared).
bool lm_cart_rom_trusted(const LauncherModel* m);
void lm_persist_cart_rom(LauncherModel* m);
void launcher_model_commit(LauncherModel* m, VantoLauncherCSettings* settings);
size_t lm_path_stem(const char* path, char out[128]);
// The running program's folder (empty when unknown).
bool lm_exe_dir(char* out, size_t cap);
// Tests: side files "beside the program" go to this folder instead (null or
// empty restores the program's folder), so test programs running side by
// side never share them.
void lm_set_exe_dir_for_tests(const char* dir);

// ---- roster and media ----
int launcher_model_disc_count(const LauncherModel* m);
int launcher_model_disc_selected(const LauncherModel* m);
int launcher_model_disc_number(const LauncherModel* m, int slot);
const char* launcher_model_disc_label(LauncherModel* m, int slot);
const char* launcher_model_disc_path(const LauncherModel* m, int slot);
const char* launcher_model_disc_suggested_name(const LauncherModel* m, int slot);
int launcher_model_disc_ready(const LauncherModel* m, int slot);
int launcher_model_discs_ready_count(const LauncherModel* m);
// The picked disc passed its check: the host's word on it (title, region,
// the native build offer) replaces what the start knew.
void launcher_model_media_chosen(LauncherModel* m);
const char* launcher_model_rom_path(const LauncherModel* m);
const char* launcher_model_effective_rom_path(const LauncherModel* m);

extern "C" {
// The path to start after a relaunch result; 0 without one.
int32_t vanto_launcher_relaunch_exe(char* buffer, size_t capacity);
// Stores that path (at most 511 characters); null or empty clears it.
void vanto_launcher_set_relaunch_exe(const char* path);
}
