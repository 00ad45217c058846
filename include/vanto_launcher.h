/* Records at the boundary between the game host and the launcher window:
 * the runtime settings block lent to the launcher and copied back, the game
 * description with the host's callbacks, and the host's netplay table.
 * Plain C, filled by the host, read by the launcher. */
#ifndef KARVO_VANTO_LAUNCHER_H
#define KARVO_VANTO_LAUNCHER_H

#include <stddef.h>
#include <stdint.h>

#include "vanto_launcher_mods.h"
#include "vanto_launcher_verify.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The netplay launch record: the lobby's settled match, copied whole into
 * the settings block. */
typedef struct VantoLauncherCNetplayHandoff {
    /* Zero leaves the rest of the record without a settled match to act on, so test this before
       reading the slot, the addresses or the session number. */
    int32_t requested; /* non-zero: a match was settled; the launcher starts netplay */
    int32_t slot;
    uint32_t session_id;
    int32_t input_player;
    int32_t delay;
    int32_t slot_count;
    uint32_t flags;
    /* Nine entries, one more than the eight of the per-player arrays in the settings block. A loop
       over it needs its own bound, and copying it into an eight-entry array would drop the last
       value. */
    int32_t seat[9];
    /* 64 bytes including the terminating zero, so at most 63 characters of text. The same limit
       holds for peer below. */
    char bind[64];
    char peer[64];
    int32_t lobby_handoff; /* 1: the lobby handed the session over */
} VantoLauncherCNetplayHandoff;

/* One flat block without pointers, so a plain structure copy carries every setting across the
   boundary in both directions and leaves nothing to free. The price is that text is cut to the
   size of its array. The block carries no version or size field, so host and launcher must be
   compiled with the same layout. The offset checks at the end of this header pin that layout: a
   field added, removed or resized in the middle shifts everything after it and stops the build
   until the numbers are updated. */
typedef struct VantoLauncherCSettings {
    int32_t output_method; /* the host writes 2 */
    int32_t window_scale;
    int32_t fullscreen; /* 0 off, 1 borderless, 2 exclusive */
    int32_t ignore_aspect_ratio;
    int32_t linear_filtering;
    int32_t widescreen;
    int32_t enable_audio;
    int32_t audio_freq;       /* Hz */
    int32_t volume;           /* percent */
    /* The per-player arrays run in parallel: index p here, in deadzone, pad_mode, pad_guid,
       key_bind, pad_bind and player_pad_number belongs to the same player. Reordering players
       means moving the entry in each of them, or a player ends up with another one's bindings. */
    int32_t player_source[8]; /* 0 none, 1 keyboard, 2 gamepad */
    int32_t deadzone[8];      /* stick dead zone percent */
    int32_t skip_launcher;
    int32_t msu1_enabled;
    char msu1_dir[512];
    int32_t pad_mode[8];    /* 1 analog, 2 digital */
    /* The first three values equal the bit numbers of aspect_mask in the game description: 2 here
       is the shape offered by bit 2. When the host supplies view modes, the same number is an
       index into that list, so a stored value makes sense only together with the host's
       description. */
    int32_t display_aspect; /* 0 4:3, 1 16:9, 2 21:9, or an index into the host's view modes */
    int32_t window_width;
    int32_t renderer;
    int32_t supersampling;
    int32_t antialiasing;
    int32_t texture_filter;
    int32_t screen_kind;
    int32_t frame_interp;
    int32_t interp_fps;
    int32_t spu_hq;
    int32_t skip_fmv;
    int32_t turbo_loads;
    /* Meaningful only against the list the host supplies for this start: valid from 0 to
       language_count - 1. If the host reorders its labels, a stored index selects another
       language. */
    int32_t language;    /* index into the host's language list */
    char bios_path[512]; /* empty: the built-in OpenBIOS */
    char memcard1_path[512];
    char memcard2_path[512];
    /* Two encodings meet here. The host's "off" is -1, which is non-zero, so a plain truth test on
       a host value would read a disabled card as enabled; compare with 1 or test for greater than
       zero. After the launcher has normalised it, off is 0. */
    int32_t memcard1_enabled; /* host: 1 or -1; the launcher keeps 0 or 1 */
    int32_t memcard2_enabled;
    char audio_device[128]; /* empty = system default */
    char tpak_rom_path[4][512];
    char tpak_save_path[4][512];
    /* Three states, so that an untouched port can follow its path. With state 0 and an empty ROM
       path the port is empty, and setting the path inserts the pak without touching this field.
       With -1 it stays removed even though a path is set, which keeps the path for later. */
    int32_t tpak_state[4]; /* 1 inserted, -1 removed, 0 inserted when a ROM path is set */
    int32_t mouse_player;
    float mouse_sensitivity;
    int32_t mouse_invert_x;
    int32_t mouse_invert_y;
    /* None is -1 here, whereas key_bind uses 0 for none. Zero-filling the block therefore does not
       clear these three entries; they need -1 written explicitly. */
    int32_t mouse_button_bind[3]; /* -1 none */
    int32_t integer_scale;
    int32_t hdpack_enabled;
    char hdpack_dir[512];
    int32_t ws_cells;
    int32_t adaptive_view;
    char netplay_name[64];
    /* Held by value, not by pointer, so copying the settings block also copies the settled match.
       Its 196 bytes run from 7108 to 7304, where pad_guid begins, so a change in the handoff
       record moves the rest of this block too. */
    VantoLauncherCNetplayHandoff netplay_session;
    char pad_guid[8][40];
    float gyro_sensitivity;
    int32_t sharp_scaling;
    int32_t affine_filter;
    char solar_zip[16];
    char solar_country[8];
    int32_t solar_source;
    int32_t solar_manual_step;
    int32_t solar_full_sun;
    int32_t display_layout;
    int32_t geometry_correction;
    int32_t perspective_texturing;
    int32_t multitap;
    int32_t multitap_analog;
    int32_t assist_enabled;
    /* Mouse buttons share the number space with keys by starting at 513, just above SDL's 512
       scancodes (0..511). Mouse button 1 is stored as 513 and button 3 as 515; subtract 512 to get
       the button back. Check for this range before handing a value to an SDL keyboard function or
       using it to index the key state array. */
    int32_t key_bind[8][24]; /* SDL scancode, 0 none, 513..517 mouse buttons 1..5 */
    int32_t pad_bind[8][24];
    /* The host states the permitted range in fast_forward_speed_min and fast_forward_speed_max of
       the game description. */
    int32_t fast_forward_speed;
    /* Entry i is the key for the action named by assist_labels[i], and assist_pads[i] is the pad
       code for the same action. Entries at or above assist_count have no label in the description. */
    int32_t assist_keys[8];
    /* Pad codes: button + 1, 1000 + button mask for chords, 100/101 + 2 x axis
     * for axis halves. This host's first four: rewind, save-state menu, fast
     * forward, fast-forward toggle. */
    int32_t assist_pads[8];
    int32_t rewind_depth;
    int32_t rewind_interval;
    char console_name[64];
    char shader_path[512];
    /* Shifted by one, so filter 0 is stored as 1 and filter 2 as 3. That leaves 0, the value of a
       zeroed block, outside the range of real filters; subtract one only after ruling out 0. */
    int32_t fmv_filter; /* filter + 1 */
    /* Off is 2, not 0, so this cannot be tested as a boolean: both "on" and "off" are non-zero. */
    int32_t vsync;      /* 1 on, 2 off, 3 adaptive */
    int32_t rom_patch_enabled;
    char rom_patch_path[512];
    char rom_patch_source_path[512];
    /* 40 hexadecimal digits and the terminating zero. The CRC-32 text below is sized the same way,
       with 8 digits and a terminator. */
    char rom_patch_sha1[41];
    char rom_patch_crc32_text[9];
    int32_t rewind_enabled;
    /* Counts from 1, unlike an array index, so that 0 can say no disc is selected. It holds a
       disc's number, and a roster entry may carry its own number, so subtracting one does not
       necessarily give the roster slot. */
    int32_t disc_index; /* 1-based disc of the selected roster slot, 0 none */
    int32_t virtual_stylus;
    int32_t frame_blend;
    int32_t run_ahead;
    /* Identifies a renderer by text, where the renderer field above is a number. Text still names
       the same renderer after the host's list changes order; an index does not. */
    char renderer_id[64];
    /* SDL joystick id plus one. The shift lets id 0 be stored as 1 and keeps 0 free for "no pad";
       subtract one before passing it to SDL, and only when it is not 0. */
    int32_t player_pad_number[8]; /* SDL id + 1, 0 none */
    int32_t scanlines;
    int32_t scanline_strength; /* percent */
    int32_t view_size;
    /* Either a line count or the marker -1, so check the sign before multiplying or dividing by
       it. The choices come from internal_res_values in the game description, which uses the same
       convention. */
    int32_t internal_resolution; /* lines, -1 display */
    int32_t zapper_mouse;
    int32_t zapper_crosshair;
    /* Works together with render_pipeline_options at the end of this block: the switch covers the
       whole group, while the four single choices are stored apart, so turning the group off need
       not erase them. */
    int32_t render_pipeline; /* the group's master switch */
    /* Presets 1..4 match the bits of quality_preset_mask in the game description, where preset n
       has bit n - 1. Custom, 5, lies outside 1..4 and so is not one of the preset numbers to look
       up there. */
    int32_t quality_preset;  /* 0 none, 1..4 a preset, 5 custom */
    int32_t quality_custom;
    /* This host's own values. */
    char preferred_device[40]; /* the controller kind when the source is a named gamepad */
    int32_t dynamic_resolution;
    int32_t dynamic_resolution_floor;
    int32_t render_thread;
    int32_t present_thread;
    int32_t frame_generation;
    /* The launcher's own: the four settings under the render-pipeline switch. */
    int32_t render_pipeline_options[4];
} VantoLauncherCSettings;

/* Holds pointers, not text: copying an entry copies only the addresses, so the strings must stay
   alive for as long as the roster is read. */
typedef struct VantoLauncherCDiscEntry {
    /* The fallback lets a host leave the number at 0 for a plain sequence. The entry in slot 2
       with number 0 counts as disc 3, while the same entry with number 5 counts as disc 5. Resolve
       it this way before comparing with disc_index, or entries without a number will not match. */
    int32_t number; /* 1-based; 0 or less means slot + 1 */
    const char* label;
    const char* path;
} VantoLauncherCDiscEntry;

/* Accessory pak answer, cached per port. */
typedef struct VantoLauncherCPakInfo {
    /* The record keeps its texts in place, so a cached copy stays valid after the callback returns
       and needs no release. Because it describes a ROM and save pair, a cached answer goes stale
       when either path of the port changes. */
    int32_t lead;
    char title[96];
    char save_name[32];
    char cart_id[16];
    int32_t color_kind; /* 1..4 red, blue, yellow, green; else empty */
} VantoLauncherCPakInfo;

/* The caller owns the result record and passes it for the callback to fill. There is no user
   pointer, so a host that needs context has to keep it elsewhere; the check variant below has one. */
typedef int32_t (*VantoLauncherBiosVerifyFn)(const char* bios_path, VantoLauncherCBiosVerify* out);
/* Takes the game medium as well as the BIOS path, so the answer may depend on the chosen disc. An
   answer obtained for one disc should not be reused for another with the same BIOS. */
typedef int32_t (*VantoLauncherBiosCheckFn)(void* user, const char* bios_path, const char* media_path,
                                            VantoLauncherCBiosVerify* out);
typedef int32_t (*VantoLauncherDiscVerifyFn)(const char* disc_path, VantoLauncherCDiscVerify* out);
typedef int32_t (*VantoLauncherMemcardInspectFn)(const char* card_path, VantoLauncherCMemcard* out);
typedef int32_t (*VantoLauncherPakInspectFn)(const char* rom_path, const char* save_path,
                                             VantoLauncherCPakInfo* out);
/* Two separate buffers, each with its own size: one for the path produced, one for the reason of a
   failure. Both belong to the caller, and each size counts the terminating zero. */
typedef int32_t (*VantoLauncherActionFn)(const char* source, char* out_path, size_t out_size, char* error,
                                         size_t error_size);
/* Progress of a long job: user data, fraction 0..1 (negative keeps the shown
 * progress), phase text (null or empty keeps the shown phase). */
typedef void (*VantoLauncherProgressFn)(void* user, float fraction, const char* text);
/* A job on a path: generate, rebuild, PGO, FMV timing. Non-zero on success. */
typedef int32_t (*VantoLauncherJobFn)(const char* input, char* out, size_t out_size, char* error, size_t error_size,
                                      VantoLauncherProgressFn progress, void* user);
/* Like a job on a path but without an output buffer, so success is reported by the result alone.
   The user value belongs to the progress function: pass it back unchanged as its first argument.
   For example, progress(user, 0.5f, NULL) moves the display to half and keeps the phase text,
   while progress(user, -1.0f, "Copying") changes only the text. */
typedef int32_t (*VantoLauncherBiosPrepareFn)(const char* input, char* error, size_t error_size,
                                              VantoLauncherProgressFn progress, void* user);
typedef int32_t (*VantoLauncherEnsureToolchainFn)(int32_t mode, const char* archive, char* error, size_t error_size,
                                                  VantoLauncherProgressFn progress, void* user);
typedef int32_t (*VantoLauncherToolchainReadyFn)(void);
/* The two versions come back in separate caller-owned buffers, so their sizes must not be swapped
   when the buffers differ in length. */
typedef int32_t (*VantoLauncherToolchainUpdateFn)(char* local, size_t local_size, char* remote, size_t remote_size);
typedef const char* (*VantoLauncherRepairNoteFn)(void);
typedef int32_t (*VantoLauncherPersistSetupFn)(void* user, const char* disc_path, const char* bios_path);
/* `paths` is an array of `count` strings with no terminating null entry promised, so loop by
   count. The array and its strings are const and lent for the call; a host that needs them later
   should copy them. */
typedef int32_t (*VantoLauncherPersistDiscsFn)(void* user, const char* const* paths, int32_t count,
                                               const char* bios_path);
/* A disc picked in the launcher, verified: the host fills `info` with what
   it knows of that disc (title, region, the code-generation offer); the
   launcher takes those parts. 0: nothing known. */
struct VantoLauncherCGameInfo;
/* Spelled with the struct tag because the typedef of the game description comes only further down,
   and that record in turn holds a pointer of this function type. The forward declaration above is
   needed in C: a tag first seen inside a parameter list would be a different type, local to that
   list. */
typedef int32_t (*VantoLauncherMediaChosenFn)(void* user, const char* media_path,
                                              struct VantoLauncherCGameInfo* info);
typedef void (*VantoLauncherNetplayViewFn)(int32_t open, int32_t view);
typedef int32_t (*VantoLauncherQualityDetectFn)(void* user);
/* Receives the settings block writable, so a preset is applied by changing fields in place. Code
   that has read quality-related fields before this call must read them again afterwards. */
typedef void (*VantoLauncherQualityApplyFn)(void* user, int32_t preset, VantoLauncherCSettings* settings);

/* Records the netplay table fills. */
typedef struct VantoLauncherCRoomMember {
    /* Any negative value means unknown, so check the sign before using it as an array index. */
    int32_t seat; /* negative: unknown */
    char name[64];
} VantoLauncherCRoomMember;

typedef struct VantoLauncherCHostAddress {
    char address[64];
    char label[64];
} VantoLauncherCHostAddress;

typedef struct VantoLauncherCLobbyMod {
    char package_id[128];
    char package_name[64];
    int32_t enabled;
    /* Several ids share one text, so the 192 bytes bound the whole list with its commas and
       terminator, not each id. */
    char feature_ids[192]; /* comma-separated */
} VantoLauncherCLobbyMod;

typedef struct VantoLauncherCOnlinePlayer {
    char name[64];
    char account_id[40];
    char country[4];
    char room_name[64];
    int32_t in_lobby;
    int32_t hosting;
    int32_t is_self;
} VantoLauncherCOnlinePlayer;

/* The only text held by pointer in this record is the last one. Copying the record duplicates the
   id, label and description but only the address of `release`, which must therefore remain valid
   as long as any copy is used. */
typedef struct VantoLauncherCAutomatchQueue {
    char id[48];
    char label[64];
    char description[128];
    const char* release;
} VantoLauncherCAutomatchQueue;

typedef struct VantoLauncherCAutomatchMatch {
    char opponent[64];
    char handle[64];
    char country[4];
    char queue[64];
    /* Zero is a possible measurement, so only a negative value may be shown as unknown. */
    int32_t latency_ms; /* negative: unknown */
    int32_t seconds_left;
} VantoLauncherCAutomatchMatch;

/* A room member as the lobby screen reads it. */
typedef struct LobbyMember {
    /* One number space covers players and spectators. Below first_spectator it is a seat, and from
       there on number - first_spectator gives the spectator's position: with a first_spectator of
       8, number 9 is the second spectator. Do not index the eight-entry seats array with it before
       checking which side it falls on. */
    int32_t number; /* seats 0..7; spectators from first_spectator */
    char name[64];
    char player_id[40];
    int32_t ready; /* has selected a copy of the game */
    int32_t is_host;
    int32_t latency_ms; /* -1: not measured */
    int32_t is_self;
    /* Tells whether the member has reported on its BIOS at all. Without that, a zero in has_bios
       cannot be told apart from an answer that has not arrived. */
    int32_t bios_reported;
    int32_t has_bios;
    int32_t open_bios;
    int32_t is_spectator;
    int32_t card_capable;
    int32_t has_card;
    int32_t card_offered;
    char country[4];
    /* Read this before the counts below: a zero missing_mods means something only once the
       member's mods are known. */
    int32_t mods_known;
    int32_t missing_mods;
    int32_t missing_files;
    /* For instance "a/x;b/y" names feature x of package a and feature y of package b. The list has
       a fixed size while missing_files is a separate number, so take the total from the counter
       and not from the number of entries in the text. */
    char missing_files_list[256]; /* "package/feature" entries joined by ";" */
} LobbyMember;

/* One package of the room's mod plan. */
typedef struct LobbyPlanEntry {
    char package_id[96];
    char version[32];
    char name[64];
    int32_t installed_here;
    char note[96]; /* why the package is unavailable */
    int32_t built_in;
    int32_t reserved;
    /* The two feature texts have different separators: lines here, commas in feature_ids. A
       splitter written for one returns the other as a single item. */
    char host_features[192]; /* one line per feature the host runs */
    char feature_ids[192];   /* comma-separated */
} LobbyPlanEntry;

/* The room as one lobby frame sees it; rebuilt every frame. */
typedef struct LobbySnapshot {
    /* Slots are fixed and may be empty, so the array is not packed: with players in seats 0 and 3
       only, entries 1 and 2 carry no member. Check seat_present[i] before reading seats[i], and go
       through all slots instead of stopping after `seated` of them. The spectators array and its
       flags work the same way. */
    LobbyMember seats[8];
    uint8_t seat_present[8];
    LobbyMember spectators[4];
    uint8_t spectator_present[4];
    int32_t seat_count;
    int32_t spectator_count;
    int32_t first_spectator;
    int32_t seated;
    int32_t not_ready_count;
    /* Ready-made display text beside its count. The text has a fixed size and the counter does not
       depend on it, so decisions belong on the count. */
    char not_ready_names[160];
    int32_t needs_files_count;
    char needs_files_text[256];
    int32_t local_missing_count;
    char local_missing_text[160];
    /* These three flags are single bytes, unlike the 32-bit flags elsewhere in the header. They
       take bytes 5704 to 5706, and one byte of padding rounds the record up to 5708. */
    uint8_t cannot_launch;
    uint8_t is_host;
    uint8_t link_room;
} LobbySnapshot;

/* The host's netplay operations; each takes `user` first. A null slot is a
 * missing operation. Lobby rows and chat messages are the screens' records. */
typedef struct VantoLauncherCNetplayCallbacks {
    /* Passed back as the first argument of each operation below. The host can keep its own state
       behind it, and the launcher has no need to know the type. Check an operation's slot for null
       before calling it; this pointer says nothing about which operations exist. */
    void* user;
    int32_t (*parse_launch_record)(void* user, const char* record, char* reason, size_t reason_size);
    const char* (*default_player_name)(void* user);
    const char* (*lobby_url_get)(void* user);
    int32_t (*netplay_available)(void* user);
    int32_t (*input_delay)(void* user);
    int32_t (*rollback)(void* user);
    int32_t (*room_max_players)(void* user, int32_t host);
    /* Lists are read in pairs throughout this table: a count, then a getter that fills one
       caller-owned record per index. Indices run from 0 to count - 1. */
    int32_t (*room_member_count)(void* user);
    int32_t (*room_member_get)(void* user, int32_t index, VantoLauncherCRoomMember* out);
    int32_t (*room_refresh)(void* user);
    const char* (*lobby_server_label)(void* user);
    void (*set_lobby_url)(void* user, const char* url);
    void (*connect)(void* user);
    int32_t (*is_connected)(void* user);
    int32_t (*is_connecting)(void* user);
    void (*poll)(void* user);
    void (*set_display_name)(void* user, const char* name);
    int32_t (*name_rejected)(void* user, const char* name);
    void (*request_lobby_list)(void* user);
    void (*set_browse_scope)(void* user, int32_t scope); /* 1 LAN / Direct IP, 2 online */
    int32_t (*lobby_count)(void* user);
    /* The row is passed as an untyped pointer with no size, so the compiler cannot catch a wrong
       record. The caller must supply the exact lobby row type the host writes, or the host writes
       past its end. join_lobby takes the same kind of row back. */
    int32_t (*lobby_get)(void* user, int32_t index, void* out_row);
    int32_t (*local_address)(void* user, char* out, size_t out_size);
    int32_t (*public_address)(void* user, char* out, size_t out_size);
    int32_t (*host_address_get)(void* user, int32_t index, VantoLauncherCHostAddress* out);
    /* The settings are const here and in start_match: the host may read them to set up the room
       but hands no changes back this way. */
    int32_t (*create_lobby)(void* user, const char* room_name, const char* endpoint, const char* password,
                            const VantoLauncherCSettings* settings, int32_t lan, int32_t seats);
    int32_t (*join_lobby)(void* user, const void* row, const char* password, const char* local_bind);
    int32_t (*launch_pending)(void* user);
    /* Fills the same record type that the settings block holds as netplay_session, so a taken
       launch can be stored there with one assignment. */
    int32_t (*take_launch)(void* user, VantoLauncherCNetplayHandoff* out);
    void (*launch_consumed)(void* user);
    const char* (*last_error)(void* user);
    void (*clear_last_error)(void* user);
    int32_t (*lobby_kinds_offered)(void* user);
    int32_t (*lobby_kind)(void* user);
    void (*set_lobby_kind)(void* user, int32_t kind);
    int32_t (*lobby_mod_count)(void* user);
    int32_t (*lobby_mod_get)(void* user, int32_t index, VantoLauncherCLobbyMod* out);
    int32_t (*spectators_allowed)(void* user);
    void (*set_spectators_allowed)(void* user, int32_t on);
    void (*set_input_delay)(void* user, int32_t frames);
    void (*set_rollback)(void* user, int32_t on);
    void (*set_input_prediction)(void* user, int32_t frames);
    int32_t (*set_room_seats)(void* user, int32_t seats);
    int32_t (*online_count)(void* user);
    int32_t (*online_get)(void* user, int32_t index, VantoLauncherCOnlinePlayer* out);
    int32_t (*server_chat_send)(void* user, const char* text);
    int32_t (*server_chat_count)(void* user);
    int32_t (*server_chat_get)(void* user, int32_t index, void* out_message);
    int32_t (*signin_available)(void* user);
    int32_t (*signin_begin)(void* user);
    int32_t (*signin_state)(void* user);
    const char* (*account_name)(void* user);
    int32_t (*report_messages)(void* user, const char* const* message_ids, int32_t count, int32_t reason,
                               const char* note);
    void (*set_blocked_list)(void* user, const char* blocked_ids);
    int32_t (*automatch_queue_count)(void* user);
    int32_t (*automatch_queue_get)(void* user, int32_t index, VantoLauncherCAutomatchQueue* out);
    int32_t (*automatch_join)(void* user, const char* queue_id);
    int32_t (*automatch_state)(void* user);
    int32_t (*automatch_match_get)(void* user, VantoLauncherCAutomatchMatch* out);
    void (*automatch_respond)(void* user, int32_t accept);
    const char* (*matchmaking_status)(void* user);
    int32_t (*relay_info)(void* user, char* out, size_t out_size);
    int32_t (*relay_error_variant)(void* user, int32_t which);
    void (*startup_switch_a)(void* user, int32_t on);
    void (*startup_switch_b)(void* user, int32_t on);
    /* The room a player sits in before a match. */
    void (*leave_room)(void* user, int32_t flags);
    int32_t (*in_room)(void* user);
    int32_t (*is_host)(void* user);
    int32_t (*member_get)(void* user, int32_t index, LobbyMember* out);
    /* Result conventions differ within this table. Here, in start_match and in the request
       operations non-zero is a failure, and for chat_send and download_all 0 is the success, while
       the job callbacks in the game description return non-zero on success. Check the note beside
       each slot before writing a condition. */
    int32_t (*move_member)(void* user, int32_t from, int32_t to); /* non-zero: failed */
    void (*set_mods_ready)(void* user, int32_t all);
    int32_t (*start_match)(void* user, const VantoLauncherCSettings* settings); /* non-zero: failed */
    void (*kick_member)(void* user, int32_t number);
    int32_t (*room_capacity)(void* user);
    int32_t (*get_input_prediction)(void* user);
    int32_t (*get_multitap_analog)(void* user);
    void (*set_multitap_analog)(void* user, int32_t on);
    void (*cancel_download)(void* user);
    /* A running download never reports 100, so a loop that waits for 100 would not end. Treat any
       value outside 0..99 as "no download running" and look to transfer_error for the reason of a
       failure. */
    int32_t (*download_progress)(void* user); /* 0..99 while a download runs */
    int32_t (*transfer_error)(void* user, char* out, size_t out_size);
    int32_t (*is_link_room)(void* user);
    int32_t (*room_layout)(void* user); /* 1: two linked consoles */
    void (*mods_changed)(void* user);
    int32_t (*plan_count)(void* user);
    int32_t (*plan_get)(void* user, int32_t index, LobbyPlanEntry* out);
    int32_t (*missing_mod_count)(void* user);
    int32_t (*download_all)(void* user); /* 0: started */
    int32_t (*can_download)(void* user);
    /* Three kinds of answer: -2 means the entry is being fetched already and is no reason to show
       an error, unlike other non-zero values. Note that -2 from entry_progress below means failed
       instead. */
    int32_t (*download_one)(void* user, int32_t index);   /* 0 started, -2 already downloading */
    int32_t (*entry_progress)(void* user, int32_t index); /* -2 failed, 0..99 running */
    int32_t (*request_seat)(void* user, int32_t number);  /* non-zero: refused */
    int32_t (*request_swap)(void* user, int32_t number);  /* non-zero: failed */
    /* Two outputs: the name goes into the sized buffer, the seat through the pointer. */
    int32_t (*incoming_swap)(void* user, char* name, size_t name_size, int32_t* seat);
    void (*answer_swap)(void* user, int32_t accept);
    /* The outcomes 2 and -1 are states, not one-time events, and clear_swap_state exists to reset
       them. A caller that polls this each frame should clear a result once it is handled, or it
       may see the same one again. */
    int32_t (*swap_state)(void* user); /* 1 waiting, -1 refused, 2 done */
    void (*clear_swap_state)(void* user);
    int32_t (*spectator_capacity)(void* user);
    int32_t (*first_spectator)(void* user);
    /* Both values travel in one call, and -1 leaves one of them alone: (1, -1) changes only the
       card, (-1, 0) only the offer. Passing 0 for a value meant to stay would switch it off. */
    void (*set_p2_card)(void* user, int32_t card, int32_t offer); /* -1 keeps a value */
    int32_t (*p2_card_allowed)(void* user);
    void (*set_p2_card_allowed)(void* user, int32_t on);
    int32_t (*chat_count)(void* user);
    int32_t (*chat_send)(void* user, const char* text); /* 0: sent */
    int32_t (*chat_get)(void* user, int32_t index, void* out_message);
    int32_t (*host_may_spectate)(void* user);
    int32_t (*connection_type_count)(void* user);
    /* Index and id are different numbers. The index only walks the list, and the id written
       through the pointer is what connection_type_current returns and set_connection_type expects.
       Passing the index to the setter works only where the two happen to agree. */
    const char* (*connection_type_name)(void* user, int32_t index, int32_t* id);
    int32_t (*connection_type_current)(void* user);
    void (*set_connection_type)(void* user, int32_t id);
    void (*set_local_ready)(void* user, int32_t ready);
    /* Sign-in, joining, LAN discovery and the automatch queue. */
    const char* (*signin_error)(void* user);
    /* Turns a position in the lobby list into a full row, through an untyped pointer as in
       lobby_get, so the same care about the record type applies. */
    int32_t (*resolve_join_target)(void* user, int32_t lobby_index, void* out_row);
    void (*lan_scan)(void* user, int32_t on);
    void (*lan_refresh)(void* user);
    int32_t (*automatch_supported)(void* user);
    int32_t (*automatch_seconds_queued)(void* user);
    int32_t (*automatch_others_waiting)(void* user);
    void (*automatch_leave)(void* user);
    const char* (*account_handle)(void* user);
    void (*sign_out)(void* user);
    int32_t (*set_account_name)(void* user, const char* name); /* non-zero: refused */
} VantoLauncherCNetplayCallbacks;

/* The host's side of the contract. Text, lists and callbacks are held by pointer, so what they
   point to must outlive the launcher's use of this record, and a copy of it shares those targets.
   Zero is a usable start value for most of it: a zero flag offers nothing, and the title, media
   noun and player count have stated fallbacks. Fill it from a zeroed record so that a member the
   host does not set is not read as a stray pointer. */
typedef struct VantoLauncherCGameInfo {
    const char* title;    /* null: "Unknown Game" */
    const char* subtitle; /* region text */
    uint32_t rom_expected_crc32;
    /* A separate flag because every 32-bit value, 0 included, can be a genuine CRC-32. Testing the
       checksum itself for zero would confuse that case with "none supplied". */
    int32_t rom_crc32_given;
    /* Points to rows of 32 raw bytes, so entry 2 starts at byte 64. The SHA-1 list below is
       different: an array of pointers to text. Comparing digests therefore needs memcmp over 32
       bytes here and a string comparison there. */
    const uint8_t (*rom_expected_sha256)[32];
    uint64_t rom_expected_sha256_count;
    const char* const* rom_expected_sha1;
    uint64_t rom_expected_sha1_count;
    int32_t widescreen_offered;
    int32_t player_count; /* 0: 2 */
    int32_t msu1_offered;
    const char* msu1_patch_prompt;
    const char* msu1_patch_path;
    const char* sram_path;
    const char* system_name; /* chooses the profile and the theme */
    const char* system_id;
    const char* config_path;
    const char* keybinds_path;
    int32_t gamepads_offered;
    int32_t pad_modes_offered;
    int32_t default_pad_mode;
    int32_t pak_offered;
    /* Bits combine: 5 (binary 101) offers 4:3 and 21:9 but not 16:9. To test whether
       display_aspect value n is offered, use aspect_mask & (1u << n), with n limited to 0..2. */
    uint32_t aspect_mask; /* bit 0 4:3, bit 1 16:9, bit 2 21:9 */
    int32_t window_size_offered;
    int32_t renderer_offered;
    int32_t internal_res_offered;
    int32_t supersampling_offered;
    int32_t texture_filter_offered;
    int32_t screen_kind_offered;
    int32_t frame_interp_offered;
    int32_t spu_hq_offered;
    int32_t skip_fmv_offered;
    int32_t unused_flag; /* not read by the launcher */
    int32_t bios_used;
    int32_t deadzone_step5;
    const char* media_noun; /* null: "ROM" */
    const char* const* language_labels;
    int32_t language_count;
    VantoLauncherDiscVerifyFn disc_verify_fn;
    VantoLauncherMemcardInspectFn memcard_inspect_fn;
    const char* boxart_path;
    const char* const* view_mode_labels;
    int32_t view_mode_count;
    int32_t aspect_experimental;
    const char* const* audio_device_names;
    int32_t audio_device_count;
    const char* const* renderer_labels;
    int32_t renderer_count;
    /* Runs parallel to renderer_labels under the one count above, so both arrays need
       renderer_count entries in the same order. A label is for display, and the id is the text
       that suits renderer_id in the settings. */
    const char* const* renderer_ids;
    const char* renderer_note;
    int32_t pak_port_count;
    VantoLauncherPakInspectFn pak_inspect_fn;
    int32_t mouse_offered;
    int32_t mouse_source_offered;
    int32_t integer_scale_offered;
    int32_t hdpack_offered;
    const char* password_text_path;
    const char* password_label;
    const char* password_record_path;
    const char* save_note;
    int32_t password_record_file_size;
    int32_t password_record_offset;
    int32_t zapper_offered;
    int32_t solar_offered;
    int32_t adaptive_view_offered;
    int32_t netplay_offered;
    /* A pointer to the table, which itself may have null slots. That gives two checks before a
       call: this pointer, then the operation. */
    const VantoLauncherCNetplayCallbacks* netplay;
    int32_t netplay_start_view;
    const char* netplay_join_code;
    int32_t setup_required; /* open the first-run setup */
    VantoLauncherBiosVerifyFn bios_verify_fn;
    VantoLauncherActionFn prepare_disc_fn;
    const char* generate_label;
    const char* generate_note;
    const char* rom_sidecar_path;
    VantoLauncherPersistSetupFn persist_setup_fn;
    void* persist_setup_user;
    const VantoLauncherCModProvider* mod_provider;
    int32_t gyro_offered;
    int32_t sharp_scaling_offered;
    int32_t affine_filter_offered;
    const char* const* display_layout_labels;
    int32_t display_layout_count;
    int32_t generate_offered;
    const char* generate_button;
    const char* generate_progress;
    const char* generate_done;
    VantoLauncherJobFn prepare_generate_fn;
    VantoLauncherJobFn rebuild_fn;
    int32_t rebuild_after_generate;
    int32_t relaunch_after_build;
    const char* rebuild_progress;
    const char* rebuild_exit_note;
    VantoLauncherJobFn pgo_fn;
    const char* pgo_progress;
    const char* pgo_exit_note;
    VantoLauncherJobFn fmv_timing_fn;
    const char* fmv_timing_progress;
    const char* fmv_timing_exit_note;
    int32_t generate_required;
    int32_t toolchain_offered;
    VantoLauncherToolchainReadyFn toolchain_ready_fn;
    VantoLauncherEnsureToolchainFn toolchain_ensure_fn;
    int32_t turbo_loads_offered;
    int32_t rewind_offered;
    int32_t vsync_offered;
    int32_t codegen_available;
    VantoLauncherToolchainUpdateFn toolchain_update_fn;
    VantoLauncherRepairNoteFn toolchain_note_fn;
    const char* aspect_note;
    const char* aspect_note2;
    const VantoLauncherCSettings* settings_defaults; /* may be null */
    int32_t assist_page_offered;
    const char* assist_page_text;
    const char* assist_note;
    int32_t assist_offered;
    const char* const* assist_labels;
    /* The upper limit comes from the eight-entry arrays for assist keys, pads and their defaults.
       A greater count would read past all of them. */
    int32_t assist_count; /* 0..8 */
    int32_t identity_offered;
    const char* identity_text;
    int32_t shader_offered;
    int32_t fmv_filter_offered;
    /* Stored in the record itself, so unlike the labels these defaults always have eight entries,
       of which the first assist_count have a label. */
    int32_t assist_key_defaults[8];
    int32_t assist_pad_defaults[8];
    int32_t fast_forward_speed_min;
    int32_t fast_forward_speed_max;
    int32_t rom_patch_offered;
    const char* rom_patch_label;
    const char* rom_patch_cache_dir;
    const char* rom_patch_expected_sha1;
    const VantoLauncherCDiscEntry* disc_roster; /* null when no entry is usable */
    int32_t disc_roster_count;
    const char* icon_path;
    VantoLauncherPersistDiscsFn persist_setup_discs_fn;
    int32_t virtual_stylus_offered;
    int32_t frame_blend_offered;
    int32_t run_ahead_offered;
    int32_t aspect_choice_offered;
    int32_t resume_mode;
    int32_t open_launcher_offered;
    int32_t scanlines_offered;
    const char* const* view_size_labels;
    int32_t view_size_count;
    const char* const* game_media_patterns;
    int32_t game_media_pattern_count;
    const char* game_media_filter_label;
    const char* bios_required_name;
    const char* const* bios_filter_patterns;
    int32_t bios_filter_count;
    const char* bios_filter_label;
    /* The context for this callback is bios_check_user below; bios_verify_fn takes none. Code that
       calls either needs two separate call forms, not a cast between the function types. */
    VantoLauncherBiosCheckFn bios_check_fn; /* takes precedence over bios_verify_fn */
    void* bios_check_user;
    int32_t bios_prompt_on_play;
    const char* const* internal_res_labels;
    /* Parallel to internal_res_labels under one count. The value, not its position, is what
       internal_resolution stores, so the list can be reordered without changing a saved choice. */
    const int32_t* internal_res_values; /* lines, -1 display */
    int32_t internal_res_count;
    const char* internal_res_note;
    int32_t render_pipeline_note_shown;
    int32_t render_pipeline_offered;
    VantoLauncherNetplayViewFn netplay_view_fn;
    VantoLauncherBiosPrepareFn bios_prepare_fn;
    const char* bios_prepare_title;
    const char* bios_prepare_note;
    const char* bios_prepare_button;
    const char* bios_prepare_progress;
    const char* bios_prepare_done;
    /* Subtract one to reach the matching assist entry: 1 is assist_labels[0]. The offset keeps 0
       free for "none". */
    int32_t assist_chord_action;  /* 1-based, 0 none */
    /* Preset n is offered when quality_preset_mask & (1u << (n - 1)) is non-zero. A mask of 5
       offers presets 1 and 3. Guard n first, since n = 0 would give a negative shift. */
    uint32_t quality_preset_mask; /* bit n - 1: preset n offered */
    int32_t quality_detected;
    VantoLauncherQualityDetectFn quality_detect_fn;
    void* quality_user;
    VantoLauncherQualityApplyFn quality_apply_fn;
    /* This host's own values. */
    int32_t device_locked;          /* the title locks the input device */
    int32_t geometry_options_shown; /* 0 when precision geometry belongs to a mod */
    int32_t rebuild_available;      /* the code-generation host can rebuild, not only generate */
    const char* credits_text;       /* the Credits page; null or empty: not supplied */
    VantoLauncherMediaChosenFn media_chosen_fn; /* null: a picked disc keeps the start's game info */
    void* media_chosen_user;
} VantoLauncherCGameInfo;

#ifdef __cplusplus
/* C++ has static_assert as a keyword, while C11 spells the keyword _Static_assert and needs no
   extra header for it. The wrapper lets one list of checks serve both languages. */
#define KARVO_VL_ASSERT static_assert
#else
#define KARVO_VL_ASSERT _Static_assert
#endif
/* Compares a member's byte offset with a fixed number and builds the message from the two names,
   so a failed check reads like "LobbyMember.name". All of this happens while compiling; nothing is
   left in the program. */
#define KARVO_VL_AT(type, field, at) KARVO_VL_ASSERT(offsetof(type, field) == (at), #type "." #field)
/* Seven 32-bit fields make 28 bytes, nine seats bring it to 64, the two texts to 192, and the last
   flag to 196. */
KARVO_VL_ASSERT(sizeof(VantoLauncherCNetplayHandoff) == 196, "VantoLauncherCNetplayHandoff size");
KARVO_VL_AT(LobbyMember, name, 4);
KARVO_VL_AT(LobbyMember, player_id, 68);
KARVO_VL_AT(LobbyMember, ready, 108);
KARVO_VL_AT(LobbyMember, card_offered, 148);
KARVO_VL_AT(LobbyMember, country, 152);
KARVO_VL_AT(LobbyMember, mods_known, 156);
KARVO_VL_AT(LobbyMember, missing_files_list, 168);
KARVO_VL_ASSERT(sizeof(LobbyMember) == 424, "LobbyMember size");
KARVO_VL_AT(LobbyPlanEntry, version, 96);
KARVO_VL_AT(LobbyPlanEntry, name, 128);
KARVO_VL_AT(LobbyPlanEntry, installed_here, 192);
KARVO_VL_AT(LobbyPlanEntry, note, 196);
KARVO_VL_AT(LobbyPlanEntry, built_in, 292);
KARVO_VL_AT(LobbyPlanEntry, host_features, 300);
KARVO_VL_AT(LobbyPlanEntry, feature_ids, 492);
KARVO_VL_ASSERT(sizeof(LobbyPlanEntry) == 684, "LobbyPlanEntry size");
/* Eight members of 424 bytes give 3392. A change in LobbyMember therefore breaks the checks here
   as well, and all offsets below must be worked out again. */
KARVO_VL_AT(LobbySnapshot, seat_present, 3392);
KARVO_VL_AT(LobbySnapshot, spectators, 3400);
KARVO_VL_AT(LobbySnapshot, spectator_present, 5096);
KARVO_VL_AT(LobbySnapshot, seat_count, 5100);
KARVO_VL_AT(LobbySnapshot, not_ready_names, 5120);
KARVO_VL_AT(LobbySnapshot, needs_files_count, 5280);
KARVO_VL_AT(LobbySnapshot, needs_files_text, 5284);
KARVO_VL_AT(LobbySnapshot, local_missing_text, 5544);
KARVO_VL_AT(LobbySnapshot, cannot_launch, 5704);
KARVO_VL_AT(LobbySnapshot, link_room, 5706);
KARVO_VL_ASSERT(sizeof(LobbySnapshot) == 5708, "LobbySnapshot size");
/* The settings block holds only fixed-width integers, floats and characters, so these offsets do
   not depend on pointer size and are checked on every target. When one fails, correct the list
   from the first failing entry downwards, because each later offset inherits the shift. */
KARVO_VL_AT(VantoLauncherCSettings, output_method, 0);
KARVO_VL_AT(VantoLauncherCSettings, window_scale, 4);
KARVO_VL_AT(VantoLauncherCSettings, fullscreen, 8);
KARVO_VL_AT(VantoLauncherCSettings, ignore_aspect_ratio, 12);
KARVO_VL_AT(VantoLauncherCSettings, linear_filtering, 16);
KARVO_VL_AT(VantoLauncherCSettings, widescreen, 20);
KARVO_VL_AT(VantoLauncherCSettings, enable_audio, 24);
KARVO_VL_AT(VantoLauncherCSettings, audio_freq, 28);
KARVO_VL_AT(VantoLauncherCSettings, volume, 32);
KARVO_VL_AT(VantoLauncherCSettings, player_source, 36);
KARVO_VL_AT(VantoLauncherCSettings, deadzone, 68);
KARVO_VL_AT(VantoLauncherCSettings, skip_launcher, 100);
KARVO_VL_AT(VantoLauncherCSettings, msu1_enabled, 104);
KARVO_VL_AT(VantoLauncherCSettings, msu1_dir, 108);
KARVO_VL_AT(VantoLauncherCSettings, pad_mode, 620);
KARVO_VL_AT(VantoLauncherCSettings, display_aspect, 652);
KARVO_VL_AT(VantoLauncherCSettings, window_width, 656);
KARVO_VL_AT(VantoLauncherCSettings, renderer, 660);
KARVO_VL_AT(VantoLauncherCSettings, supersampling, 664);
KARVO_VL_AT(VantoLauncherCSettings, antialiasing, 668);
KARVO_VL_AT(VantoLauncherCSettings, texture_filter, 672);
KARVO_VL_AT(VantoLauncherCSettings, screen_kind, 676);
KARVO_VL_AT(VantoLauncherCSettings, frame_interp, 680);
KARVO_VL_AT(VantoLauncherCSettings, interp_fps, 684);
KARVO_VL_AT(VantoLauncherCSettings, spu_hq, 688);
KARVO_VL_AT(VantoLauncherCSettings, skip_fmv, 692);
KARVO_VL_AT(VantoLauncherCSettings, turbo_loads, 696);
KARVO_VL_AT(VantoLauncherCSettings, language, 700);
KARVO_VL_AT(VantoLauncherCSettings, bios_path, 704);
KARVO_VL_AT(VantoLauncherCSettings, memcard1_path, 1216);
KARVO_VL_AT(VantoLauncherCSettings, memcard2_path, 1728);
KARVO_VL_AT(VantoLauncherCSettings, memcard1_enabled, 2240);
KARVO_VL_AT(VantoLauncherCSettings, memcard2_enabled, 2244);
KARVO_VL_AT(VantoLauncherCSettings, audio_device, 2248);
KARVO_VL_AT(VantoLauncherCSettings, tpak_rom_path, 2376);
KARVO_VL_AT(VantoLauncherCSettings, tpak_save_path, 4424);
KARVO_VL_AT(VantoLauncherCSettings, tpak_state, 6472);
KARVO_VL_AT(VantoLauncherCSettings, mouse_player, 6488);
KARVO_VL_AT(VantoLauncherCSettings, mouse_sensitivity, 6492);
KARVO_VL_AT(VantoLauncherCSettings, mouse_invert_x, 6496);
KARVO_VL_AT(VantoLauncherCSettings, mouse_invert_y, 6500);
KARVO_VL_AT(VantoLauncherCSettings, mouse_button_bind, 6504);
KARVO_VL_AT(VantoLauncherCSettings, integer_scale, 6516);
KARVO_VL_AT(VantoLauncherCSettings, hdpack_enabled, 6520);
KARVO_VL_AT(VantoLauncherCSettings, hdpack_dir, 6524);
KARVO_VL_AT(VantoLauncherCSettings, ws_cells, 7036);
KARVO_VL_AT(VantoLauncherCSettings, adaptive_view, 7040);
KARVO_VL_AT(VantoLauncherCSettings, netplay_name, 7044);
KARVO_VL_AT(VantoLauncherCSettings, netplay_session, 7108);
KARVO_VL_AT(VantoLauncherCSettings, pad_guid, 7304);
KARVO_VL_AT(VantoLauncherCSettings, gyro_sensitivity, 7624);
KARVO_VL_AT(VantoLauncherCSettings, sharp_scaling, 7628);
KARVO_VL_AT(VantoLauncherCSettings, affine_filter, 7632);
KARVO_VL_AT(VantoLauncherCSettings, solar_zip, 7636);
KARVO_VL_AT(VantoLauncherCSettings, solar_country, 7652);
KARVO_VL_AT(VantoLauncherCSettings, solar_source, 7660);
KARVO_VL_AT(VantoLauncherCSettings, solar_manual_step, 7664);
KARVO_VL_AT(VantoLauncherCSettings, solar_full_sun, 7668);
KARVO_VL_AT(VantoLauncherCSettings, display_layout, 7672);
KARVO_VL_AT(VantoLauncherCSettings, geometry_correction, 7676);
KARVO_VL_AT(VantoLauncherCSettings, perspective_texturing, 7680);
KARVO_VL_AT(VantoLauncherCSettings, multitap, 7684);
KARVO_VL_AT(VantoLauncherCSettings, multitap_analog, 7688);
KARVO_VL_AT(VantoLauncherCSettings, assist_enabled, 7692);
KARVO_VL_AT(VantoLauncherCSettings, key_bind, 7696);
KARVO_VL_AT(VantoLauncherCSettings, pad_bind, 8464);
KARVO_VL_AT(VantoLauncherCSettings, fast_forward_speed, 9232);
KARVO_VL_AT(VantoLauncherCSettings, assist_keys, 9236);
KARVO_VL_AT(VantoLauncherCSettings, assist_pads, 9268);
KARVO_VL_AT(VantoLauncherCSettings, rewind_depth, 9300);
KARVO_VL_AT(VantoLauncherCSettings, rewind_interval, 9304);
KARVO_VL_AT(VantoLauncherCSettings, console_name, 9308);
KARVO_VL_AT(VantoLauncherCSettings, shader_path, 9372);
KARVO_VL_AT(VantoLauncherCSettings, fmv_filter, 9884);
KARVO_VL_AT(VantoLauncherCSettings, vsync, 9888);
KARVO_VL_AT(VantoLauncherCSettings, rom_patch_enabled, 9892);
KARVO_VL_AT(VantoLauncherCSettings, rom_patch_path, 9896);
KARVO_VL_AT(VantoLauncherCSettings, rom_patch_source_path, 10408);
KARVO_VL_AT(VantoLauncherCSettings, rom_patch_sha1, 10920);
/* The 41-byte text before it leaves this one at an odd offset, which is fine for characters. Its 9
   bytes end at 10970, and two bytes of padding bring rewind_enabled to 10972, a multiple of four. */
KARVO_VL_AT(VantoLauncherCSettings, rom_patch_crc32_text, 10961);
KARVO_VL_AT(VantoLauncherCSettings, rewind_enabled, 10972);
KARVO_VL_AT(VantoLauncherCSettings, disc_index, 10976);
KARVO_VL_AT(VantoLauncherCSettings, virtual_stylus, 10980);
KARVO_VL_AT(VantoLauncherCSettings, frame_blend, 10984);
KARVO_VL_AT(VantoLauncherCSettings, run_ahead, 10988);
KARVO_VL_AT(VantoLauncherCSettings, renderer_id, 10992);
KARVO_VL_AT(VantoLauncherCSettings, player_pad_number, 11056);
KARVO_VL_AT(VantoLauncherCSettings, scanlines, 11088);
KARVO_VL_AT(VantoLauncherCSettings, scanline_strength, 11092);
KARVO_VL_AT(VantoLauncherCSettings, view_size, 11096);
KARVO_VL_AT(VantoLauncherCSettings, internal_resolution, 11100);
KARVO_VL_AT(VantoLauncherCSettings, zapper_mouse, 11104);
KARVO_VL_AT(VantoLauncherCSettings, zapper_crosshair, 11108);
KARVO_VL_AT(VantoLauncherCSettings, render_pipeline, 11112);
KARVO_VL_AT(VantoLauncherCSettings, quality_preset, 11116);
KARVO_VL_AT(VantoLauncherCSettings, quality_custom, 11120);
KARVO_VL_AT(VantoLauncherCSettings, preferred_device, 11124);
KARVO_VL_AT(VantoLauncherCSettings, dynamic_resolution, 11164);
KARVO_VL_AT(VantoLauncherCSettings, dynamic_resolution_floor, 11168);
KARVO_VL_AT(VantoLauncherCSettings, render_thread, 11172);
KARVO_VL_AT(VantoLauncherCSettings, present_thread, 11176);
KARVO_VL_AT(VantoLauncherCSettings, frame_generation, 11180);
KARVO_VL_AT(VantoLauncherCSettings, render_pipeline_options, 11184);
KARVO_VL_ASSERT(sizeof(VantoLauncherCSettings) == 11200, "VantoLauncherCSettings size");
/* The game info's layout where pointers are 64-bit. */
#if UINTPTR_MAX > 0xFFFFFFFFu
KARVO_VL_AT(VantoLauncherCGameInfo, title, 0);
/* Shows the padding at work: msu1_offered ends at 68, but the pointer after it needs a multiple of
   eight and starts at 72. Three pointers later, system_name lands on 96. */
KARVO_VL_AT(VantoLauncherCGameInfo, system_name, 96);
KARVO_VL_AT(VantoLauncherCGameInfo, gamepads_offered, 128);
KARVO_VL_AT(VantoLauncherCGameInfo, aspect_mask, 144);
KARVO_VL_AT(VantoLauncherCGameInfo, bios_used, 188);
KARVO_VL_AT(VantoLauncherCGameInfo, media_noun, 200);
KARVO_VL_AT(VantoLauncherCGameInfo, disc_verify_fn, 224);
KARVO_VL_AT(VantoLauncherCGameInfo, renderer_ids, 296);
KARVO_VL_AT(VantoLauncherCGameInfo, netplay_offered, 396);
KARVO_VL_AT(VantoLauncherCGameInfo, netplay, 400);
KARVO_VL_AT(VantoLauncherCGameInfo, setup_required, 424);
KARVO_VL_AT(VantoLauncherCGameInfo, mod_provider, 488);
KARVO_VL_AT(VantoLauncherCGameInfo, generate_offered, 524);
KARVO_VL_AT(VantoLauncherCGameInfo, codegen_available, 676);
KARVO_VL_AT(VantoLauncherCGameInfo, settings_defaults, 712);
KARVO_VL_AT(VantoLauncherCGameInfo, assist_offered, 744);
KARVO_VL_AT(VantoLauncherCGameInfo, assist_key_defaults, 784);
KARVO_VL_AT(VantoLauncherCGameInfo, assist_pad_defaults, 816);
KARVO_VL_AT(VantoLauncherCGameInfo, disc_roster, 888);
KARVO_VL_AT(VantoLauncherCGameInfo, icon_path, 904);
KARVO_VL_AT(VantoLauncherCGameInfo, scanlines_offered, 944);
KARVO_VL_AT(VantoLauncherCGameInfo, internal_res_labels, 1048);
KARVO_VL_AT(VantoLauncherCGameInfo, bios_prepare_fn, 1096);
KARVO_VL_AT(VantoLauncherCGameInfo, quality_apply_fn, 1176);
KARVO_VL_AT(VantoLauncherCGameInfo, device_locked, 1184);
KARVO_VL_AT(VantoLauncherCGameInfo, rebuild_available, 1192);
/* rebuild_available ends at 1196, so four bytes of padding come before this pointer. A new 32-bit
   field placed in that gap would move nothing and pass all these checks, though the record had
   changed; passing checks do not prove that both sides know the same members. */
KARVO_VL_AT(VantoLauncherCGameInfo, credits_text, 1200);
KARVO_VL_AT(VantoLauncherCGameInfo, media_chosen_fn, 1208);
KARVO_VL_ASSERT(sizeof(VantoLauncherCGameInfo) == 1224, "VantoLauncherCGameInfo size");
/* Members of this table are all one pointer wide, so an offset divided by the pointer size is the
   slot number. `user` is slot 0, which makes take_launch the 29th operation. An operation inserted
   earlier shifts the later slots, and a caller built with the old order would call the wrong
   function. */
KARVO_VL_ASSERT(offsetof(VantoLauncherCNetplayCallbacks, take_launch) == 29 * sizeof(void*),
                "VantoLauncherCNetplayCallbacks.take_launch");
KARVO_VL_ASSERT(offsetof(VantoLauncherCNetplayCallbacks, leave_room) == 66 * sizeof(void*),
                "VantoLauncherCNetplayCallbacks.leave_room");
KARVO_VL_ASSERT(offsetof(VantoLauncherCNetplayCallbacks, set_local_ready) == 110 * sizeof(void*),
                "VantoLauncherCNetplayCallbacks.set_local_ready");
KARVO_VL_ASSERT(offsetof(VantoLauncherCNetplayCallbacks, automatch_leave) == 118 * sizeof(void*),
                "VantoLauncherCNetplayCallbacks.automatch_leave");
/* The user pointer plus 121 operations. An operation added at the end leaves the slot checks above
   intact and changes only this total. */
KARVO_VL_ASSERT(sizeof(VantoLauncherCNetplayCallbacks) == 122 * sizeof(void*),
                "VantoLauncherCNetplayCallbacks size");
#endif
#undef KARVO_VL_AT
#undef KARVO_VL_ASSERT

#ifdef __cplusplus
}
#endif

#endif
