// Launcher model: the console profiles, initialisation from the host's game
// info and settings block, side files, roster and media accessors, relaunch path.
// See launcher_model.h.
#include "launcher/launcher_model.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "launcher/codegen_record.h"
#include "launcher/launcher_model_carts.h"
#include "launcher/launcher_settings.h"
#include "platform/fs.h"

namespace {

// Process-wide, not part of any model: vanto_launcher_set_relaunch_exe fills it and
// vanto_launcher_relaunch_exe reads it. An empty string means no path has been set, and a path
// keeps at most 511 characters.
char s_relaunch_exe[512];

// Bounded copy; longer text is cut to the buffer size less one.
void put(char* dst, size_t cap, const char* src) {
    // With no room there is not even space for the NUL, so nothing is written. A null source
    // leaves an empty string. With a cap of 8, "abcdefghij" becomes "abcdefg": strnlen stops at 7,
    // and the last byte stays free for the NUL. memmove allows the two ranges to overlap.
    if (!cap) return;
    const size_t n = src ? strnlen(src, cap - 1) : 0;
    if (n && dst != src) std::memmove(dst, src, n);
    dst[n] = '\0';
}

// A regular file that opens for reading; the probe never waits on a FIFO.
bool opens_for_reading(const char* path) {
    if (!path || !*path) return false;
    platform::RegularFile f;
    return f.open(path, nullptr);
}

// Takes the text after the last separator of either kind, so "C:\games/a.cue" gives "a.cue". The
// result points into p rather than to a copy; a path ending in a separator gives an empty string,
// and one without a separator comes back whole.
const char* leaf_of(const char* p) {
    const char* a = std::strrchr(p, '/');
    const char* b = std::strrchr(p, '\\');
    const char* s = a > b ? a : b;
    return s ? s + 1 : p;
}

}  // namespace

// ------------------------------------------------------------ profiles ----

namespace {

// The number beside each name equals its position in the table. kPsxGamepadBindOrder lists these
// same positions, so moving a row changes which button an existing index means.
constexpr LauncherPadButton kPsxButtons[24] = {
    {"Up", 0},
    {"Down", 1},
    {"Left", 2},
    {"Right", 3},
    {"Triangle", 4},
    {"Circle", 5},
    {"Cross", 6},
    {"Square", 7},
    {"L1", 8},
    {"L2", 9},
    {"R1", 10},
    {"R2", 11},
    {"L3", 12},
    {"R3", 13},
    {"Start", 14},
    {"Select", 15},
    {"L-Stick Up", 16},
    {"L-Stick Down", 17},
    {"L-Stick Left", 18},
    {"L-Stick Right", 19},
    {"R-Stick Up", 20},
    {"R-Stick Down", 21},
    {"R-Stick Left", 22},
    {"R-Stick Right", 23},
};
// Shared by the SNES, DS, Master System and Virtual Boy profiles, and in the same order as
// kGenericButtonNames. An edit made for one console therefore reaches the other three.
constexpr LauncherPadButton kSnesButtons[12] = {{"Up", 0}, {"Down", 1}, {"Left", 2},   {"Right", 3},
                                                {"A", 4},  {"B", 5},    {"X", 6},      {"Y", 7},
                                                {"L", 8},  {"R", 9},    {"Start", 10}, {"Select", 11}};
// The order differs from the other tables: index 0 is A here and Up elsewhere, and the D-pad sits
// at 4 to 7. A button index means nothing without the profile it belongs to.
constexpr LauncherPadButton kN64Buttons[18] = {
    {"A", 0},           {"B", 1},           {"Z", 2},           {"Start", 3},    {"D-Pad Up", 4},
    {"D-Pad Down", 5},  {"D-Pad Left", 6},  {"D-Pad Right", 7}, {"L", 8},        {"R", 9},
    {"C-Up", 10},       {"C-Down", 11},     {"C-Left", 12},     {"C-Right", 13}, {"Stick Up", 14},
    {"Stick Down", 15}, {"Stick Left", 16}, {"Stick Right", 17}};
constexpr LauncherPadButton kGbaButtons[10] = {{"Up", 0},    {"Down", 1},  {"Left", 2}, {"Right", 3},
                                               {"A", 4},     {"B", 5},     {"L", 6},    {"R", 7},
                                               {"Start", 8}, {"Select", 9}};
// Serves the NES, Game Boy and Game Boy Color profiles.
constexpr LauncherPadButton kEightButtons[8] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
                                                {"A", 4},  {"B", 5},    {"Start", 6}, {"Select", 7}};
constexpr LauncherPadButton kGenesisButtons[12] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3},
                                                   {"A", 4},  {"B", 5},    {"C", 6},    {"Start", 7},
                                                   {"X", 8},  {"Y", 9},    {"Z", 10},   {"Mode", 11}};
// The last number matches a leading part of kGenesisButtons: the first 8 entries end at Start, and
// 12 takes in X, Y, Z and Mode as well. X to Mode must therefore stay at the end of that table.
// The first row is also the mode that correct_pad_modes falls back to.
constexpr LauncherPadMode kGenesisPadModes[2] = {{0, "3-Button", 8}, {1, "6-Button", 12}};
// Column by column.
constexpr int32_t kN64Grid[18] = {0, 1, 2, 3, 8, 9, 4, 5, 6, 7, 14, 15, 10, 11, 12, 13, 16, 17};
// Also column by column: with 3 columns of 4 rows, the first holds the D-pad (0 to 3), the second
// A, B, X, Y (4 to 7) and the third L, R, Start, Select (8 to 11).
constexpr int32_t kSnesGrid[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// The panel lists end in nullptr and have no stored count, so the terminator must stay last. This
// one goes to all profiles through make_profile.
const char* const kControllerPanels[] = {"controller_config", nullptr};
const char* const kPsxDash[] = {"game", "controller", "save", nullptr};
const char* const kGameController[] = {"game", "controller", nullptr};
const char* const kN64Dash[] = {"game", "controller", "tpak", nullptr};
const char* const kNdsDash[] = {"game", "controller", "identity", nullptr};
const char* const kPsxSettings[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
const char* const kVideoAudioHotkeys[] = {"video", "audio", "hotkeys", nullptr};
const char* const kVideoAudio[] = {"video", "audio", nullptr};
const char* const kGbaSettings[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
const char* const kVideoAudioSystem[] = {"video", "audio", "system", nullptr};
const char* const kVideoAudioInput[] = {"video", "audio", "input", nullptr};

// The pattern lists, unlike the panel lists, have no terminator. Their lengths are passed by hand
// to make_profile, so adding or removing a pattern means changing the number in each profile that
// uses the list; kGbPatterns is used by two.
const char* const kPsxPatterns[] = {"*.cue", "*.bin", "*.car", "*.chd"};
const char* const kSnesPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
const char* const kN64Patterns[] = {"*.z64", "*.n64", "*.v64"};
const char* const kGbaPatterns[] = {"*.gba", "*.agb", "*.bin"};
const char* const kNesPatterns[] = {"*.nes"};
const char* const kGenesisPatterns[] = {"*.bin", "*.md", "*.gen", "*.smd"};
const char* const kGbPatterns[] = {"*.gb", "*.gbc", "*.sgb"};
const char* const kNdsPatterns[] = {"*.nds", "*.srl"};

// settings.screen_kind is held to the range of these positions, with the lengths 5 and 7 repeated
// in the profiles as screen_kind_count. Reordering the names would give a stored setting another
// meaning.
const char* const kGbaScreens[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};
const char* const kGbScreens[] = {"DMG",
                                  "Game Boy Pocket",
                                  "Game Boy Light",
                                  "Black & White",
                                  "Amber (Phosphor)",
                                  "Super Game Boy",
                                  "Super Game Boy (No Border)"};
const char* const kNesRenderers[] = {"Accelerated", nullptr};

// Builds a mask from bit numbers: bits({0, 4}) is 1 | 16 = 17. The numbers must lie in 0 to 31,
// since a larger shift is undefined for a 32-bit value.
constexpr uint32_t bits(std::initializer_list<int> on) {
    uint32_t v = 0;
    for (int b : on) v |= 1u << b;
    return v;
}
constexpr uint32_t kHotkeysLow11 = (1u << 11) - 1;  // hotkeys 0..10

// Takes the array by reference, so the length comes from its type and a plain pointer does not
// compile.
template <size_t N>
constexpr int32_t count_of(const LauncherPadButton (&)[N]) {
    return int32_t(N);
}

// Fields in declaration order; unlisted ones are zero or null.
SystemProfile make_profile(const char* id, const char* name, const char* noun,
                           const LauncherPadButton* buttons, int32_t button_count, const char* pad,
                           int32_t players, int32_t key_slots, const char* const* dash,
                           const char* const* settings, const char* const* patterns, int32_t pattern_count,
                           const char* filter, uint32_t hotkeys) {
    // Value-initialisation clears the whole record. A profile then sets just the extras it has,
    // and code elsewhere can test the rest for null or zero.
    SystemProfile p{};
    p.id = id;
    p.display_name = name;
    p.media_noun = noun;
    p.pad_buttons = buttons;
    p.pad_button_count = button_count;
    p.pad_image = pad;
    p.max_players = players;
    p.key_slots = key_slots;
    p.dashboard_panels = dash;
    p.settings_panels = settings;
    p.controller_panels = kControllerPanels;
    // A count of 0 also drops the list, so list and count agree. The Master System and Virtual Boy
    // profiles take this way and end up without patterns or a filter label.
    p.media_patterns = pattern_count ? patterns : nullptr;
    p.media_pattern_count = pattern_count;
    p.media_filter_label = filter;
    p.hotkey_mask = hotkeys;
    return p;
}

// The profiles are filled by function calls rather than written as constants, so a static
// initialiser in another source file must not rely on their contents. kSystemProfiles stores just
// their addresses and does not depend on that order.
const SystemProfile kPsx = [] {
    SystemProfile p =
        make_profile("psx", "PLAYSTATION", "Disc", kPsxButtons, count_of(kPsxButtons), "pad.tga", 8, 2,
                     kPsxDash, kPsxSettings, kPsxPatterns, 4, "PlayStation disc (.cue .bin .car .chd)",
                     bits({0, 4, 7, 8, 9, 14, 15, 17, 18, 19}));
    p.pad_image_analog = "pad_analog.tga";
    p.pad_image_digital = "pad_digital.tga";
    p.save_devices = p.save_devices_shown = 2;
    // The one profile that sets this. lm_persist_cart_rom reads it to keep disc paths out of the
    // ROM side file.
    p.disc_media = 1;
    p.brand_image = "brand_psx.tga";
    return p;
}();
const SystemProfile kSnes = [] {
    SystemProfile p = make_profile("snes", "SUPER NINTENDO", "ROM", kSnesButtons, 12, "pad.tga", 2, 1,
                                   kGameController, kVideoAudioHotkeys, kSnesPatterns, 4,
                                   "SNES ROM (.sfc .smc .fig .swc)", kHotkeysLow11 | bits({14, 15}));
    // The grid holds columns times rows entries, here 3 x 4 = 12, one for each button. The three
    // values have to change together.
    p.bind_grid = kSnesGrid;
    p.bind_grid_columns = 3;
    p.bind_grid_rows = 4;
    return p;
}();
const SystemProfile kN64 = [] {
    SystemProfile p = make_profile("n64", "NINTENDO 64", "ROM", kN64Buttons, 18, "pad_n64.tga", 4, 1,
                                   kN64Dash, kVideoAudio, kN64Patterns, 3, "N64 ROM (.z64 .n64 .v64)", 0);
    p.pak_slots = 1;
    p.wordmark_image = "wordmark_n64.tga";
    p.bind_grid = kN64Grid;
    p.bind_grid_columns = 3;
    p.bind_grid_rows = 6;
    return p;
}();
// One player at most. launcher_model_init lowers player_count to 1 for this profile, while
// room_seats still comes out as 2.
const SystemProfile kGba = [] {
    SystemProfile p = make_profile("gba", "GAME BOY ADVANCE", "ROM", kGbaButtons, 10, "pad_gba.tga", 1, 0,
                                   kGameController, kGbaSettings, kGbaPatterns, 3,
                                   "Game Boy Advance ROM (.gba)", bits({0, 2, 4, 5, 6, 7, 8, 9}));
    p.screen_kinds = kGbaScreens;
    p.screen_kind_count = 5;
    return p;
}();
const SystemProfile kNes = [] {
    SystemProfile p =
        make_profile("nes", "NINTENDO ENTERTAINMENT SYSTEM", "ROM", kEightButtons, 8, "pad_nes.tga", 4, 0,
                     kGameController, kVideoAudioSystem, kNesPatterns, 1, "NES ROM (.nes)", 0);
    p.brand_image = "brand_nes.tga";
    p.renderer_labels = kNesRenderers;
    p.sample_rate_hidden = 1;
    return p;
}();
const SystemProfile kGenesis = [] {
    SystemProfile p = make_profile("genesis", "SEGA GENESIS", "ROM", kGenesisButtons, 12, "pad_genesis.tga",
                                   4, 1, kGameController, kVideoAudio, kGenesisPatterns, 4,
                                   "Sega Genesis ROM (.bin/.md/.gen/.smd)", 0);
    p.brand_image = "brand_genesis.tga";
    p.pad_modes = kGenesisPadModes;
    p.pad_mode_count = 2;
    // Turns on the ws_cells correction in correct_display; the other profiles leave that setting
    // as it was stored.
    p.ws_cells_offered = 1;
    return p;
}();
const SystemProfile kGb = [] {
    SystemProfile p =
        make_profile("gb", "GAME BOY", "ROM", kEightButtons, 8, "pad_gb.tga", 1, 2, kGameController,
                     kVideoAudio, kGbPatterns, 3, "Game Boy ROM (.gb/.gbc)", 0);
    p.brand_image = "brand_gb.tga";
    p.screen_kinds = kGbScreens;
    p.screen_kind_count = 7;
    return p;
}();
// Differs from kGb in its names, images and filter label. Buttons, panels, file patterns and
// screen names are the same shared tables.
const SystemProfile kGbc = [] {
    SystemProfile p =
        make_profile("gbc", "GAME BOY COLOR", "ROM", kEightButtons, 8, "pad_gbc.tga", 1, 2, kGameController,
                     kVideoAudio, kGbPatterns, 3, "Game Boy Color ROM (.gbc/.gb)", 0);
    p.brand_image = "brand_gbc.tga";
    p.screen_kinds = kGbScreens;
    p.screen_kind_count = 7;
    return p;
}();
const SystemProfile kNds = [] {
    SystemProfile p =
        make_profile("nds", "NINTENDO DS", "ROM", kSnesButtons, 12, "pad_nds.tga", 1, 0, kNdsDash,
                     kVideoAudioInput, kNdsPatterns, 2, "Nintendo DS ROM (.nds .srl)", 0);
    p.brand_image = "brand_nds.tga";
    p.sample_rate_hidden = 1;
    return p;
}();
// No media patterns and no filter label, so code that reads them from a profile must accept null
// and a count of 0.
const SystemProfile kSmsgg =
    make_profile("smsgg", "MASTER SYSTEM", "ROM", kSnesButtons, 12, "pad.tga", 2, 0, kGameController,
                 kVideoAudioHotkeys, nullptr, 0, nullptr, kHotkeysLow11);
const SystemProfile kVb =
    make_profile("vb", "VIRTUAL BOY", "ROM", kSnesButtons, 12, "pad.tga", 2, 0, kGameController,
                 kVideoAudioHotkeys, nullptr, 0, nullptr, kHotkeysLow11);

}  // namespace

// "GAME BOY COLOR" comes before "GAME BOY" so the longer name is tried first.
const SystemProfile* const kSystemProfiles[] = {&kPsx, &kSnes, &kN64, &kGenesis, &kGba, &kNes,
                                                &kGbc, &kGb,   &kNds, &kSmsgg,   &kVb};
const int32_t kSystemProfileCount = int32_t(sizeof kSystemProfiles / sizeof kSystemProfiles[0]);
// A permutation of 0 to 23. Read against kPsxButtons it runs D-pad, left stick, Cross, Circle,
// Square, Triangle, right stick, shoulder buttons, Start, Select, L3, R3. An index left out or
// repeated would lose one button and show another twice.
const int32_t kPsxGamepadBindOrder[24] = {0,  1,  2,  3,  16, 17, 18, 19, 6,  5,  7,  4,
                                          20, 21, 22, 23, 8,  9,  10, 11, 14, 15, 12, 13};
// Just 12 names, although a profile may have up to 24 buttons; initial_labels checks the index
// before reading here.
const char* const kGenericButtonNames[12] = {"Up", "Down", "Left", "Right", "A",     "B",
                                             "X",  "Y",    "L",    "R",     "Start", "Select"};

// Compares whole strings without regard to case, display names first and aliases after. "GAME BOY"
// therefore does not match "GAME BOY COLOR", and "Genesis" is found through its alias. The id
// field is not compared, so "snes" gives null. On null the caller has to pick a profile itself, as
// launcher_model_init does.
const SystemProfile* launcher_model_profile_by_name(const char* name) {
    if (!name || !*name) return nullptr;
    static const struct {
        const char* alias;
        const SystemProfile* profile;
    } kAliases[] = {
        {"genesis", &kGenesis}, {"nintendo", &kNes}, {"famicom", &kNes}, {"FAMICOM DISK SYSTEM", &kNes}};
    for (int i = 0; i < kSystemProfileCount; ++i)
        if (lps_streq_ci(name, kSystemProfiles[i]->display_name)) return kSystemProfiles[i];
    for (const auto& a : kAliases)
        if (lps_streq_ci(name, a.alias)) return a.profile;
    return nullptr;
}

// ------------------------------------------------------------- the model ----

namespace {

// Expects lo not above hi. Callers that use a count less one as the upper end first make sure that
// the count is above 0.
int32_t clamp_i(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

bool one_of(int32_t v, std::initializer_list<int32_t> allowed) {
    for (int32_t a : allowed)
        if (v == a) return true;
    return false;
}

// A list count: 0 without the list or below 1.
int32_t list_count(const void* list, int32_t count) {
    return list && count > 0 ? count : 0;
}

void copy_codegen_info(LauncherModel* m, const VantoLauncherCGameInfo* gi);

// The game-info copies, by name.
void copy_game_info(LauncherModel* m, const VantoLauncherCGameInfo* gi) {
    // Reduces a host value to 0 or 1 before it is narrowed to 8 bits. A plain conversion would
    // turn 256, which is nonzero and so means yes, into 0.
    auto flag = [](int32_t v) -> uint8_t { return v != 0 ? 1 : 0; };
    // Texts and lists are taken over as pointers, not copied, so the host must keep them alive as
    // long as the model uses them. The join code is an exception: it is copied into the model's
    // own buffer.
    m->title = gi->title && *gi->title ? gi->title : "Unknown Game";
    m->subtitle = gi->subtitle ? gi->subtitle : "";
    m->system_name = gi->system_name;
    m->media_noun = gi->media_noun && *gi->media_noun ? gi->media_noun : "ROM";
    // Assigned only when the host names one, so the default set by launcher_model_init survives.
    // rom_sidecar_path and fast_forward_speed_min work the same way, which is why those defaults
    // must be set before this function runs.
    if (gi->boxart_path && *gi->boxart_path) m->boxart_path = gi->boxart_path;
    // 0 means the host did not say and becomes 2. Other values are held to 1 to 8, so -3 becomes 1
    // and 12 becomes 8. launcher_model_init later lowers the result to what the profile allows.
    m->player_count = gi->player_count == 0 ? 2 : clamp_i(gi->player_count, 1, 8);

    m->rom_expected_crc32 = gi->rom_expected_crc32;
    m->rom_crc32_given = gi->rom_crc32_given;
    m->rom_expected_sha256 = gi->rom_expected_sha256;
    // Without a list the count is forced to 0, so a stray count from the host cannot make a reader
    // walk a null list.
    m->rom_expected_sha256_count = gi->rom_expected_sha256 ? gi->rom_expected_sha256_count : 0;
    m->rom_expected_sha1 = gi->rom_expected_sha1;
    m->rom_expected_sha1_count = gi->rom_expected_sha1 ? gi->rom_expected_sha1_count : 0;
    m->msu1_patch_prompt = gi->msu1_patch_prompt;
    m->msu1_patch_path = gi->msu1_patch_path;
    m->sram_path = gi->sram_path;
    m->sram_offered = gi->sram_path && *gi->sram_path;
    if (gi->rom_sidecar_path && *gi->rom_sidecar_path) m->rom_sidecar_path = gi->rom_sidecar_path;
    m->password_text_path = gi->password_text_path;
    m->password_label = gi->password_label;
    m->password_record_path = gi->password_record_path;
    m->save_note = gi->save_note;
    m->password_record_file_size = gi->password_record_file_size > 0 ? gi->password_record_file_size : 2048;
    m->password_record_offset = gi->password_record_offset;
    m->rom_patch_label = gi->rom_patch_label;
    m->rom_patch_cache_dir = gi->rom_patch_cache_dir;
    m->rom_patch_expected_sha1 = gi->rom_patch_expected_sha1;
    m->bios_required_name = gi->bios_required_name;

    m->widescreen_offered = flag(gi->widescreen_offered);
    m->msu1_offered = flag(gi->msu1_offered);
    m->gamepads_offered = flag(gi->gamepads_offered);
    m->pad_modes_offered = flag(gi->pad_modes_offered);
    m->default_pad_mode = clamp_i(gi->default_pad_mode, 0, 2);
    m->pak_offered = flag(gi->pak_offered);
    m->aspect_mask = gi->aspect_mask;
    m->window_size_offered = flag(gi->window_size_offered);
    m->renderer_offered = flag(gi->renderer_offered);
    m->internal_res_offered = flag(gi->internal_res_offered);
    m->supersampling_offered = flag(gi->supersampling_offered);
    m->texture_filter_offered = flag(gi->texture_filter_offered);
    m->screen_kind_offered = flag(gi->screen_kind_offered);
    m->frame_interp_offered = flag(gi->frame_interp_offered);
    m->spu_hq_offered = flag(gi->spu_hq_offered);
    m->skip_fmv_offered = flag(gi->skip_fmv_offered);
    m->bios_used = flag(gi->bios_used);
    m->deadzone_step5 = flag(gi->deadzone_step5);
    m->aspect_experimental = flag(gi->aspect_experimental);
    m->pak_port_count = clamp_i(gi->pak_port_count, 0, 4);
    m->mouse_offered = flag(gi->mouse_offered);
    m->mouse_source_offered = flag(gi->mouse_source_offered);
    m->integer_scale_offered = flag(gi->integer_scale_offered);
    m->hdpack_offered = flag(gi->hdpack_offered);
    m->zapper_offered = flag(gi->zapper_offered);
    m->solar_offered = flag(gi->solar_offered);
    m->adaptive_view_offered = flag(gi->adaptive_view_offered);
    m->gyro_offered = flag(gi->gyro_offered);
    m->sharp_scaling_offered = flag(gi->sharp_scaling_offered);
    m->affine_filter_offered = flag(gi->affine_filter_offered);
    m->turbo_loads_offered = flag(gi->turbo_loads_offered);
    m->rewind_offered = flag(gi->rewind_offered);
    m->vsync_offered = flag(gi->vsync_offered);
    m->assist_page_offered = flag(gi->assist_page_offered);
    m->assist_offered = flag(gi->assist_offered);
    m->identity_offered = flag(gi->identity_offered);
    m->shader_offered = flag(gi->shader_offered);
    m->fmv_filter_offered = flag(gi->fmv_filter_offered);
    m->rom_patch_offered = flag(gi->rom_patch_offered);
    m->virtual_stylus_offered = flag(gi->virtual_stylus_offered);
    m->frame_blend_offered = flag(gi->frame_blend_offered);
    m->run_ahead_offered = flag(gi->run_ahead_offered);
    m->resume_mode = flag(gi->resume_mode);
    m->open_launcher_offered = flag(gi->open_launcher_offered);
    m->scanlines_offered = flag(gi->scanlines_offered);
    m->bios_prompt_on_play = flag(gi->bios_prompt_on_play);
    m->render_pipeline_note_shown = flag(gi->render_pipeline_note_shown);
    m->render_pipeline_offered = flag(gi->render_pipeline_offered);

    m->language_labels = gi->language_labels;
    m->language_count = list_count(gi->language_labels, gi->language_count);
    m->view_mode_labels = gi->view_mode_labels;
    m->view_mode_count = list_count(gi->view_mode_labels, gi->view_mode_count);
    m->audio_device_names = gi->audio_device_names;
    m->audio_device_count = list_count(gi->audio_device_names, gi->audio_device_count);
    m->renderer_labels = gi->renderer_labels;
    m->renderer_count = list_count(gi->renderer_labels, gi->renderer_count);
    m->renderer_ids = gi->renderer_ids;
    m->renderer_note = gi->renderer_note;
    m->display_layout_labels = gi->display_layout_labels;
    m->display_layout_count = list_count(gi->display_layout_labels, gi->display_layout_count);
    m->aspect_note = gi->aspect_note;
    m->aspect_note2 = gi->aspect_note2;
    m->view_size_labels = gi->view_size_labels;
    // At most 16 sizes. When no labels are given the count is 0, and correct_settings then puts
    // view_size back to 0.
    m->view_size_count = clamp_i(list_count(gi->view_size_labels, gi->view_size_count), 0, 16);
    m->game_media_patterns = gi->game_media_patterns;
    m->game_media_pattern_count = list_count(gi->game_media_patterns, gi->game_media_pattern_count);
    m->game_media_filter_label = gi->game_media_filter_label;
    m->bios_filter_patterns = gi->bios_filter_patterns;
    m->bios_filter_count = list_count(gi->bios_filter_patterns, gi->bios_filter_count);
    m->bios_filter_label = gi->bios_filter_label;
    m->internal_res_labels = gi->internal_res_labels;
    m->internal_res_values = gi->internal_res_values;
    // Labels and values are parallel lists read by the same index, so both must be present; with
    // one of them missing the count is 0.
    m->internal_res_count = gi->internal_res_labels && gi->internal_res_values
                                ? list_count(gi->internal_res_labels, gi->internal_res_count)
                                : 0;
    m->internal_res_note = gi->internal_res_note;
    m->assist_page_text = gi->assist_page_text;
    m->assist_note = gi->assist_note;
    m->identity_text = gi->identity_text;
    m->credits_text = gi->credits_text;
    m->assist_labels = gi->assist_labels;
    m->assist_count = clamp_i(list_count(gi->assist_labels, gi->assist_count), 0, 8);
    // The host counts assist actions from 1 and uses 0 for none, while the model counts from 0 and
    // uses -1. With 4 actions, 3 becomes index 2, and 0 or 5 becomes -1.
    const int32_t chord = gi->assist_chord_action;
    m->assist_chord_index = chord >= 1 && chord <= m->assist_count ? chord - 1 : -1;
    // The minimum keeps its default of 2 unless the host gives a positive one, and the maximum is
    // raised to the minimum when it lies below. A host minimum of 3 with a maximum of 2 gives 3 to
    // 3. correct_settings relies on this order when it clamps the stored speed.
    if (gi->fast_forward_speed_min > 0) m->fast_forward_speed_min = gi->fast_forward_speed_min;
    m->fast_forward_speed_max = gi->fast_forward_speed_max > m->fast_forward_speed_min
                                    ? gi->fast_forward_speed_max
                                    : m->fast_forward_speed_min;
    m->quality_preset_mask = gi->quality_preset_mask;
    m->quality_detected = gi->quality_detected;

    m->disc_verify_fn = gi->disc_verify_fn;
    m->memcard_inspect_fn = gi->memcard_inspect_fn;
    m->bios_verify_fn = gi->bios_verify_fn;
    m->bios_check_fn = gi->bios_check_fn;
    m->bios_check_user = gi->bios_check_user;
    m->pak_inspect_fn = gi->pak_inspect_fn;
    m->persist_setup_fn = gi->persist_setup_fn;
    m->persist_setup_user = gi->persist_setup_user;
    m->persist_setup_discs_fn = gi->persist_setup_discs_fn;
    m->netplay_view_fn = gi->netplay_view_fn;
    m->quality_detect_fn = gi->quality_detect_fn;
    m->quality_apply_fn = gi->quality_apply_fn;
    m->quality_user = gi->quality_user;
    m->mod_provider = gi->mod_provider;
    m->netplay = gi->netplay;
    // Netplay also needs the host's table; this host passes none.
    m->netplay_enabled = gi->netplay_offered && gi->netplay;
    if (m->netplay_enabled && gi->netplay_join_code)
        put(m->join_code, sizeof m->join_code, gi->netplay_join_code);

    // Counts the leading entries that have a path, at most 8, and stops at the first gap: with
    // paths in entries 0 and 2 but not in 1, the result is one disc. Slots are used directly as
    // roster indices, so a gap cannot be skipped over.
    int32_t usable = 0;
    const int32_t offered = gi->disc_roster ? (gi->disc_roster_count < 8 ? gi->disc_roster_count : 8) : 0;
    while (usable < offered && gi->disc_roster[usable].path && gi->disc_roster[usable].path[0]) ++usable;
    m->disc_count = usable;
    // The roster is null exactly when no entry was usable. launcher_model_disc_count tests this
    // pointer, and the other slot accessors go through that count.
    m->disc_roster = usable ? gi->disc_roster : nullptr;

    // Must be set before copy_codegen_info runs, because that function copies the host's build
    // callbacks only when this flag is on.
    m->codegen_available = flag(gi->codegen_available);
    m->setup_required = gi->setup_required;
    copy_codegen_info(m, gi);
    m->media_chosen_fn = gi->media_chosen_fn;
    m->media_chosen_user = gi->media_chosen_user;
    m->pgo_fn = gi->pgo_fn;
    m->pgo_progress = gi->pgo_progress;
    m->pgo_exit_note = gi->pgo_exit_note;
    m->fmv_timing_fn = gi->fmv_timing_fn;
    m->fmv_timing_progress = gi->fmv_timing_progress;
    m->fmv_timing_exit_note = gi->fmv_timing_exit_note;
}

// The code-generation parts of the game info: at the start, and again for
// a disc picked later.
void copy_codegen_info(LauncherModel* m, const VantoLauncherCGameInfo* gi) {
    auto flag = [](int32_t v) -> uint8_t { return v != 0 ? 1 : 0; };
    // These three are copied whether or not a code-generation host is present.
    m->generate_label = gi->generate_label;
    m->generate_note = gi->generate_note;
    m->rebuild_available = gi->rebuild_available;
    // The rebuild host's callbacks count only when it is present.
    if (m->codegen_available) {
        m->prepare_disc_fn = gi->prepare_disc_fn;
        m->bios_prepare_fn = gi->bios_prepare_fn;
        m->bios_prepare_title = gi->bios_prepare_title;
        m->bios_prepare_note = gi->bios_prepare_note;
        m->bios_prepare_button = gi->bios_prepare_button;
        m->bios_prepare_progress = gi->bios_prepare_progress;
        m->bios_prepare_done = gi->bios_prepare_done;
        m->prepare_generate_fn = gi->prepare_generate_fn;
        m->rebuild_fn = gi->rebuild_fn;
        m->generate_button = gi->generate_button;
        m->generate_progress = gi->generate_progress;
        m->generate_done = gi->generate_done;
        m->rebuild_progress = gi->rebuild_progress;
        m->rebuild_exit_note = gi->rebuild_exit_note;
        m->generate_offered = flag(gi->generate_offered);
        m->rebuild_after_generate = flag(gi->rebuild_after_generate);
        m->relaunch_after_build = flag(gi->relaunch_after_build);
        m->generate_required = flag(gi->generate_required);
        m->toolchain_offered = flag(gi->toolchain_offered);
        m->toolchain_ready_fn = gi->toolchain_ready_fn;
        m->toolchain_ensure_fn = gi->toolchain_ensure_fn;
        m->toolchain_update_fn = gi->toolchain_update_fn;
        m->toolchain_note_fn = gi->toolchain_note_fn;
        // Unlike the fields above, which are replaced even by null, the persist callback and its
        // user pointer change together and only when a new callback is given. A later answer for a
        // picked disc that leaves them out therefore keeps the ones from the start.
        if (gi->persist_setup_fn) {
            m->persist_setup_fn = gi->persist_setup_fn;
            m->persist_setup_user = gi->persist_setup_user;
        }
    }
}

// Corrections of the live block that need no profile.
void correct_settings(LauncherModel* m, const VantoLauncherCGameInfo* gi) {
    // Works on the model's own copy of the settings and needs the counts and flags that
    // copy_game_info has stored. gi may be null; assist_count is then 0, so the loops below do not
    // reach through it.
    VantoLauncherCSettings& s = m->settings;
    if (s.view_size < 0 || s.view_size >= m->view_size_count) s.view_size = 0;
    // disc_index counts from 1 and disc_selected from 0. With 3 discs, an index of 2 selects slot
    // 1, 0 selects slot 0 and 9 selects slot 2. Without discs the selection is -1.
    if (m->disc_count > 0)
        m->disc_selected = clamp_i(s.disc_index - 1, 0, m->disc_count - 1);
    else
        m->disc_selected = -1;
    if (!one_of(s.rewind_depth, {50, 100, 150, 200})) s.rewind_depth = 50;
    if (!one_of(s.rewind_interval, {1, 4, 8, 12, 15, 30})) s.rewind_interval = 15;
    // Stays on only when the host offers patching, the user had it on and a patch path is stored.
    // The three texts on the next line are emptied at each start, whatever the stored block held.
    s.rom_patch_enabled = m->rom_patch_offered && s.rom_patch_enabled && s.rom_patch_path[0] ? 1 : 0;
    s.rom_patch_source_path[0] = s.rom_patch_sha1[0] = s.rom_patch_crc32_text[0] = '\0';
    s.fast_forward_speed =
        clamp_i(s.fast_forward_speed, m->fast_forward_speed_min, m->fast_forward_speed_max);
    // Assist bindings: the host's defaults fill unset ones; without them the
    // current bindings are the defaults.
    bool given = false;
    // One nonzero key or pad default on any action counts as the host having given defaults for
    // all of them.
    for (int i = 0; gi && i < m->assist_count; ++i)
        given |= gi->assist_key_defaults[i] != 0 || gi->assist_pad_defaults[i] != 0;
    for (int i = 0; i < m->assist_count; ++i) {
        if (!given) {
            m->assist_key_defaults[i] = s.assist_keys[i];
            m->assist_pad_defaults[i] = s.assist_pads[i];
            continue;
        }
        // 0 means unset, both in the settings and in the defaults. If the host gives a key for
        // action 0 alone, action 1 gets a default of 0 but keeps whatever binding the user had
        // stored.
        m->assist_key_defaults[i] = gi->assist_key_defaults[i];
        m->assist_pad_defaults[i] = gi->assist_pad_defaults[i];
        if (s.assist_keys[i] == 0) s.assist_keys[i] = m->assist_key_defaults[i];
        if (s.assist_pads[i] == 0) s.assist_pads[i] = m->assist_pad_defaults[i];
    }
    if (m->sharp_scaling_offered) {
        // The two filters exclude each other and linear filtering wins: with both stored as on,
        // sharp scaling is turned off.
        s.linear_filtering = s.linear_filtering != 0;
        s.sharp_scaling = s.sharp_scaling && !s.linear_filtering ? 1 : 0;
    }
    if (m->frame_blend_offered) s.frame_blend = s.frame_blend != 0;
    if (m->run_ahead_offered) s.run_ahead = clamp_i(s.run_ahead, 0, 4);
    // Session data belongs to one run, so whatever the caller's block carried is cleared before
    // the model uses it.
    std::memset(&s.netplay_session, 0, sizeof s.netplay_session);
}

// Pad types of the eight players.
void correct_pad_modes(LauncherModel* m) {
    // Without gamepads the stored modes stay untouched. Otherwise there are three cases: no choice
    // offered sets all eight players to the host's default, a profile with its own mode list
    // replaces an unlisted value by the first entry, and without such a list a mode of 0 is filled
    // in from the player's source. The profile must already be chosen.
    if (!m->gamepads_offered) return;
    VantoLauncherCSettings& s = m->settings;
    const SystemProfile* p = m->profile;
    for (int i = 0; i < 8; ++i) {
        int32_t& mode = s.pad_mode[i];
        if (!m->pad_modes_offered) {
            mode = m->default_pad_mode;
        } else if (p && p->pad_modes && p->pad_mode_count > 0) {
            bool listed = false;
            for (int k = 0; k < p->pad_mode_count; ++k) listed |= mode == p->pad_modes[k].value;
            if (!listed) mode = p->pad_modes[0].value;
        } else if (mode == 0) {
            // Fills in a mode of 0 alone: source 1 gives mode 2, and any other source gives mode
            // 1. Nonzero modes are kept as stored.
            mode = s.player_source[i] == 1 ? 2 : 1;
        }
    }
}

// Display, audio and input corrections.
void correct_display(LauncherModel* m) {
    VantoLauncherCSettings& s = m->settings;
    // With the host's own view labels, display_aspect is an index into them and aspect_mask is not
    // consulted.
    if (m->view_mode_labels && m->view_mode_count > 0) {
        s.display_aspect = clamp_i(s.display_aspect, 0, m->view_mode_count - 1);
    } else if (m->aspect_mask && s.display_aspect != 0) {
        // A ratio that is offered stays (values past 21:9 count as 21:9).
        const int32_t capped = s.display_aspect > 2 ? 2 : s.display_aspect;
        // Bit n of the mask offers ratio n. With a mask of 2, a stored 3 is capped to 2, bit 2 is
        // clear, and the fallback picks 1. With a mask of 4, a stored 7 becomes 2 and a stored 1
        // becomes 0. Negative values fail the first test and take the fallback as well. A stored 0
        // does not enter this branch.
        if (capped > 0 && ((m->aspect_mask >> capped) & 1u))
            s.display_aspect = capped;
        else
            s.display_aspect = ((m->aspect_mask & 2u) && s.display_aspect != 1) ? 1 : 0;
    }
    s.display_layout =
        m->display_layout_count > 0 ? clamp_i(s.display_layout, 0, m->display_layout_count - 1) : 0;
    if (m->window_size_offered && !one_of(s.window_width, {960, 1280, 1600, 1920})) s.window_width = 960;
    if (m->internal_res_offered) {
        s.supersampling = clamp_i(s.supersampling, 1, 4);
        // Starts as true when there is no list. Any stored resolution is then accepted, and
        // internal_res_values[0] below is read only when it exists. The setting holds a value from
        // the list, not its index.
        bool listed = m->internal_res_count == 0;
        for (int i = 0; i < m->internal_res_count; ++i)
            listed |= s.internal_resolution == m->internal_res_values[i];
        if (!listed) s.internal_resolution = m->internal_res_values[0];
    }
    if (m->screen_kind_offered) {
        // A profile without screen names is treated as having 4 kinds, so the stored value ends up
        // in 0 to 3.
        const int32_t kinds =
            m->profile && m->profile->screen_kind_count > 0 ? m->profile->screen_kind_count : 4;
        s.screen_kind = clamp_i(s.screen_kind, 0, kinds - 1);
    }
    if (m->texture_filter_offered) s.texture_filter = s.texture_filter != 0;
    if (m->fmv_filter_offered && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
    if (m->frame_interp_offered && !one_of(s.interp_fps, {0, 90, 120, 144, 165, 240})) s.interp_fps = 0;
    if (m->vsync_offered && (s.vsync < 1 || s.vsync > 3)) s.vsync = 1;
    if (m->language_count > 0) s.language = clamp_i(s.language, 0, m->language_count - 1);
    // Integer division rounds down to a step of 5 and the clamp follows: 23 becomes 20, and 63
    // becomes 60 and then 50. The second deadzone takes the value of the first, so a different
    // stored value there is lost.
    if (m->deadzone_step5) s.deadzone[0] = s.deadzone[1] = clamp_i(s.deadzone[0] / 5 * 5, 0, 50);
    if (m->mouse_source_offered) {
        // A sensitivity of 0 or below marks the mouse settings as unset, and the whole group gets
        // starting values, including player 1's source. A positive value keeps the user's choices
        // and is just limited to 0.01 to 0.5, so a stored sensitivity of 0 cannot stand for "no
        // movement".
        if (s.mouse_sensitivity <= 0.0f) {
            s.player_source[0] = 1;
            s.mouse_player = 1;
            s.mouse_sensitivity = 0.06f;
            s.mouse_invert_x = 0;
            s.mouse_invert_y = 1;
            s.mouse_button_bind[0] = 0;
            s.mouse_button_bind[1] = 2;
            s.mouse_button_bind[2] = -1;
        } else {
            s.mouse_sensitivity = s.mouse_sensitivity < 0.01f  ? 0.01f
                                  : s.mouse_sensitivity > 0.5f ? 0.5f
                                                               : s.mouse_sensitivity;
        }
    }
    // 0 or below counts as unset and becomes 1.0, while a small positive value such as 0.1 is
    // raised to 0.25. The test for unset must come first, or it would be caught by the lower
    // limit.
    if (m->gyro_offered)
        s.gyro_sensitivity = s.gyro_sensitivity <= 0.0f   ? 1.0f
                             : s.gyro_sensitivity < 0.25f ? 0.25f
                             : s.gyro_sensitivity > 4.0f  ? 4.0f
                                                          : s.gyro_sensitivity;
    // 0 means unset and gives 8; other values are held to 1 to 16, so -1 becomes 1.
    if (m->profile && m->profile->ws_cells_offered)
        s.ws_cells = s.ws_cells == 0 ? 8 : clamp_i(s.ws_cells, 1, 16);
}

// Reads the results of the media and BIOS steps, so it has to run after both. Setup opens when the
// media is not selected or has "--" as its size label, when a used BIOS is neither accepted nor
// waiting to be prepared, or when the host asks for it. Without a code-generation host it does
// nothing.
void open_setup_if_needed(LauncherModel* m) {
    if (!m->codegen_available) return;
    const bool media_bad = !m->media_selected || std::strcmp(m->media_size_label, "--") == 0;
    const bool bios_bad = m->bios_used && !m->bios_accepted && !m->bios_needs_prepare;
    if (media_bad || bios_bad || m->setup_required) m->setup_open = 1;
}

// Depends on setup_open, so it follows open_setup_if_needed. When no toolchain is offered, the
// callbacks are cleared and both ready flags set, which keeps the toolchain step from holding
// anything up.
void toolchain_state(LauncherModel* m) {
    if (!m->toolchain_offered) {
        m->toolchain_ready_fn = nullptr;
        m->toolchain_ensure_fn = nullptr;
        m->toolchain_update_fn = nullptr;
        m->toolchain_ready = 1;
        m->toolchain_step_ok = 1;
        return;
    }
    // A missing ready callback counts as not ready. The step then passes only while setup is
    // closed, and the host's note, if it has one, becomes the job text.
    if (!m->toolchain_ready_fn || m->toolchain_ready_fn() == 0) {
        m->toolchain_installed_version[0] = m->toolchain_latest_version[0] = '\0';
        const char* note = m->toolchain_note_fn ? m->toolchain_note_fn() : nullptr;
        if (note) put(m->job_text, sizeof m->job_text, note);
        m->toolchain_step_ok = m->setup_open ? 0 : 1;
        return;
    }
    m->toolchain_ready = 1;
    if (m->toolchain_update_fn) {
        // Both buffers start empty, so a callback that leaves one alone gives an empty version
        // text rather than stack contents.
        char local[64] = {}, remote[64] = {};
        const bool newer = m->toolchain_update_fn(local, sizeof local, remote, sizeof remote) != 0;
        put(m->toolchain_installed_version, sizeof m->toolchain_installed_version, local);
        put(m->toolchain_latest_version, sizeof m->toolchain_latest_version, remote);
        m->toolchain_update_available = newer;
    }
    // With setup open, a waiting update that has not been skipped holds the step back; with setup
    // closed the step passes in any case.
    m->toolchain_step_ok = !m->setup_open || !(m->toolchain_update_available && !m->toolchain_skipped);
}

void initial_labels(LauncherModel* m) {
    // Held to 24 positions even if a profile were to list more. Keys in the first slot get a
    // generic name for positions 0 to 11, and the remaining positions and the second slot read
    // "(unbound)".
    const int32_t n =
        m->profile ? (m->profile->pad_button_count > 24 ? 24 : m->profile->pad_button_count) : 12;
    for (int k = 0; k < n; ++k) {
        put(m->key_labels[0][k], 32, k < 12 ? kGenericButtonNames[k] : "(unbound)");
        put(m->key_labels[1][k], 32, "(unbound)");
        put(m->pad_labels[0][k], 32, "(unbound)");
        put(m->pad_labels[1][k], 32, "(unbound)");
    }
    for (auto& h : m->hotkey_labels) h[0] = '\0';
}

}  // namespace

// The order matters. Defaults come before copy_game_info, which overwrites some of them
// conditionally; the game info comes before the settings, whose limits it supplies; the profile
// comes before the pad and display corrections. Media is chosen next, then BIOS, setup and
// toolchain, where each step reads what earlier ones stored. settings, gi and initial_media may be
// null. The model edits its own copy of the settings; the caller's block changes in
// launcher_model_commit.
void launcher_model_init(LauncherModel* m, const VantoLauncherCSettings* settings,
                         const VantoLauncherCGameInfo* gi, const char* initial_media) {
    if (!m) return;
    // Clears the record byte by byte, so LauncherModel must keep to plain members. A std::string
    // or similar member would be destroyed by this.
    std::memset(m, 0, sizeof *m);
    // What holds without game info.
    m->player_count = 2;
    m->assist_chord_index = -1;
    m->media_noun = "ROM";
    m->title = "Unknown Game";
    m->subtitle = "";
    m->boxart_path = "assets/img/boxart.tga";
    m->rom_sidecar_path = "rom.cfg";
    m->fast_forward_speed_min = 2;
    m->fast_forward_speed_max = 2;
    if (gi) copy_game_info(m, gi);

    if (settings) m->settings = *settings;
    correct_settings(m, gi);

    // Lobby defaults; the names come from the settings block.
    put(m->netplay_port_text, sizeof m->netplay_port_text, "7777");
    put(m->relay_port_text, sizeof m->relay_port_text, "7777");
    put(m->host_ip_text, sizeof m->host_ip_text, "Detecting...");
    put(m->relay_host, sizeof m->relay_host, "127.0.0.1");
    m->lobby_selected = -1;
    m->input_delay_frames = 6;
    m->input_prediction_frames = 10;
    m->rollback_enabled = 1;
    put(m->player_name, sizeof m->player_name, m->settings.netplay_name);
    if (m->player_name[0])
        std::snprintf(m->lobby_room_name, sizeof m->lobby_room_name, "%s's Lobby", m->player_name);

    if (gi && gi->settings_defaults) {
        // A full copy of the host's defaults, taken as given: the corrections in this file work on
        // m->settings alone.
        m->settings_defaults = *gi->settings_defaults;
        m->defaults_available = 1;
    }
    m->settings.adaptive_view = m->adaptive_view_offered && m->settings.adaptive_view ? 1 : 0;
    // The host stores a removed card as -1; the launcher keeps 0 or 1.
    m->settings.memcard1_enabled = m->settings.memcard1_enabled >= 0 ? 1 : 0;
    m->settings.memcard2_enabled = m->settings.memcard2_enabled >= 0 ? 1 : 0;

    // An unknown name picks the PlayStation when the host offers its kind of options.
    if (gi) {
        m->profile = launcher_model_profile_by_name(gi->system_name);
        if (!m->profile)
            m->profile = (m->gamepads_offered || m->window_size_offered || m->renderer_offered ||
                          m->bios_used || m->internal_res_offered)
                             ? &kPsx
                             : &kSnes;
    } else {
        // From here on the profile is not null, which is why the lines below use it without a
        // test.
        m->profile = &kSnes;
    }

    // Lowers the count to the console's limit. A host that leaves player_count at 0 gets 2, which
    // becomes 1 on a Game Boy Advance, while room_seats is kept at 2 or more.
    if (m->player_count > m->profile->max_players) m->player_count = m->profile->max_players;
    m->room_seats = m->player_count < 2 ? 2 : m->player_count;

    correct_pad_modes(m);
    for (int port = 0; port < launcher_model_pak_ports(m); ++port) lm_inspect_tpak(m, port);
    correct_display(m);
    launcher_model_apply_renderer_settings(m);

    // Media: the proposed path when it opens, else the remembered one.
    char found[1024];
    // Candidates are tried in turn: the proposed path, the host's side file, rom.cfg, then
    // disc.cfg. The last two are skipped when the host's side file has the same name, since it has
    // just failed. The buffer holds 1024 bytes because lm_try_cached_rom_name writes up to that
    // many.
    const char* side = m->rom_sidecar_path;
    if (opens_for_reading(initial_media)) {
        launcher_model_set_rom(m, initial_media);
    } else if (lm_try_cached_rom_name(side, found)) {
        launcher_model_set_rom(m, found);
    } else if (!lm_same_cache_name(side, "rom.cfg") && lm_try_cached_rom_name("rom.cfg", found)) {
        launcher_model_set_rom(m, found);
    } else if (!lm_same_cache_name(side, "disc.cfg") && lm_try_cached_rom_name("disc.cfg", found)) {
        launcher_model_set_rom(m, found);
    } else {
        // Nothing could be opened. The proposed path, possibly null, is still passed on, so the
        // media state is set by the same function in all cases.
        launcher_model_set_rom(m, initial_media);
    }
    launcher_model_password_reload(m);

    // A card is marked as inspected only when the host has an inspector, the path is not empty and
    // the call succeeds. Otherwise its fields keep the zeros from the start.
    const char* cards[2] = {m->settings.memcard1_path, m->settings.memcard2_path};
    for (int c = 0; c < 2; ++c) {
        VantoLauncherCMemcard answer{};
        if (!m->memcard_inspect_fn || !cards[c][0] || !m->memcard_inspect_fn(cards[c], &answer)) continue;
        m->memcard_inspected[c] = 1;
        m->memcard_formatted[c] = answer.valid != 0;
        // Bit k stands for used block k of 15: with blocks 0 and 2 in use the mask is 1 + 4 = 5.
        uint16_t mask = 0;
        for (int k = 0; k < 15; ++k)
            if (answer.used[k]) mask = uint16_t(mask | (1u << k));
        m->memcard_blocks_used[c] = mask;
    }

    m->toolchain_step_ok = 1;
    // Ticked only when this build can download at all.
    m->toolchain_download = codegen::toolchain_download_available() ? 1 : 0;
    m->job_progress = -1.0f;

    // These steps run in a fixed order: open_setup_if_needed reads the BIOS state, and
    // toolchain_state reads whether setup was opened.
    launcher_model_refresh_bios_status(m);
    open_setup_if_needed(m);  // the netplay start page needs a host table, which this host never passes
    toolchain_state(m);
    initial_labels(m);
}

// ----------------------------------------------------------- side files ----

static std::string s_exe_dir_for_tests;

// While set, this folder replaces the real program folder in lm_exe_dir, and so wherever side
// files are read or written through it. Null or an empty string brings the real one back.
void lm_set_exe_dir_for_tests(const char* dir) {
    s_exe_dir_for_tests = dir ? dir : "";
}

// Fails when the folder is unknown or does not fit with its NUL, so a 1024-byte buffer takes up to
// 1023 characters. Refusing avoids handing out a cut path that names some other folder.
bool lm_exe_dir(char* out, size_t cap) {
    const std::string dir =
        s_exe_dir_for_tests.empty() ? platform::executable_dir().string() : s_exe_dir_for_tests;
    if (dir.empty() || dir.size() + 1 > cap) return false;
    put(out, cap, dir.c_str());
    return true;
}

// Writes the text and a newline, replacing what was there. Problems are passed over in silence:
// callers get no result.
void lm_write_sidecar_in_dir(const char* folder, const char* name, const char* text) {
    if (!name || !*name) return;
    std::string p;
    if (folder && *folder) {
        p = folder;
        if (p.back() != '/' && p.back() != '\\') p += '/';
    }
    p += name;
    // 1099 characters and a NUL fill the 1100-byte buffer in lm_try_cached_rom_name, so a longer
    // path could not be read back from there.
    if (p.size() > 1099) return;
    // An empty text removes the file instead of leaving an empty one, so an earlier choice is not
    // found again at the next start.
    if (!text || !*text) {
        ::unlink(p.c_str());
        return;
    }
    FILE* f = std::fopen(p.c_str(), "w");
    if (!f) return;
    std::fprintf(f, "%s\n", text);
    std::fclose(f);
}

// A name with a separator or a drive prefix stands on its own; a bare one is put in the folder.
// "rom.cfg" in "/opt/game" gives "/opt/game/rom.cfg", while "/data/rom.cfg" is left as it is. A
// result that does not fit gives 0 and leaves out untouched.
int lm_cache_candidate_path(const char* folder, const char* name, char* out, size_t cap) {
    if (!name || !*name || !out || cap == 0) return 0;
    const bool has_sep = std::strchr(name, '/') || std::strchr(name, '\\');
    const bool drive = std::strlen(name) > 2 && name[1] == ':';
    std::string r =
        (has_sep || drive || !folder || !*folder) ? std::string(name) : std::string(folder) + "/" + name;
    if (r.empty() || r.size() + 1 > cap) return 0;
    put(out, cap, r.c_str());
    return 1;
}

// out must hold 1024 bytes. Just the first line is used, so a disc.cfg with several lines offers
// its first disc. Line ends of both "\n" and "\r\n" are removed.
int lm_try_cached_rom_name(const char* name, char* out) {
    // The program's own side file: one left in the folder it was started
    // from belongs to another program (or a checkout).
    char dir[1024] = {};
    char cand[1100];
    if (!lm_exe_dir(dir, sizeof dir) || !lm_cache_candidate_path(dir, name, cand, sizeof cand)) return 0;
    FILE* f = platform::open_regular_stream(cand, uint64_t(64) << 10, nullptr);
    if (!f) return 0;
    char line[1024] = {};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) return 0;
    size_t n = std::strlen(line);
    while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    // A remembered path that no longer opens counts as none, which lets launcher_model_init go on
    // to the next candidate. out is written only on success.
    if (!n || !opens_for_reading(line)) return 0;
    put(out, 1024, line);
    return 1;
}

// Folds the letters A to Z and compares other bytes exactly, without regard to the locale. Null is
// equal to nothing, not even to another null.
int lps_streq_ci(const char* a, const char* b) {
    if (!a || !b) return 0;
    for (; *a && *b; ++a, ++b) {
        const char x = (*a >= 'A' && *a <= 'Z') ? char(*a + 32) : *a;
        const char y = (*b >= 'A' && *b <= 'Z') ? char(*b + 32) : *b;
        if (x != y) return 0;
    }
    // The loop ends at the shorter string, so "NES" and "NESX" are told apart here: one is at its
    // NUL and the other is not. Two empty strings are equal.
    return *a == *b;
}

// Folders are ignored, so "/data/ROM.CFG" and "rom.cfg" count as the same. An empty or null name
// matches nothing, and launcher_model_init then goes on to try the standard names.
int lm_same_cache_name(const char* a, const char* b) {
    if (!a || !b || !*a || !*b) return 0;
    return lps_streq_ci(leaf_of(a), leaf_of(b));
}

// Stores the setup choice in two ways: side files, unless the host keeps them itself, and then the
// host's persist callback. The result is the callback's answer, or 0 when there is none; it says
// nothing about the side files.
int32_t lm_persist_setup_sidecars(LauncherModel* m) {
    if (!m) return 0;
    const char* media = m->media_path;
    // Empty when the game uses no BIOS or none is chosen. Writing the empty text then removes
    // bios.cfg.
    const char* bios = m->bios_used && m->settings.bios_path[0] ? m->settings.bios_path : "";
    const int n = m->disc_count > 8 ? 8 : m->disc_count;
    // Starts as the selected media path and is replaced by the whole roster, one path to a line,
    // when there are several discs, at least one of them opens and the joined text is within 4159
    // characters. A slot without a path still takes a line, so line numbers keep matching slots.
    std::string disc_text = media;
    if (n > 1 && m->disc_roster) {
        std::string joined;
        bool any = false;
        for (int i = 0; i < n; ++i) {
            const char* p = launcher_model_disc_path(m, i);
            if (i) joined += '\n';
            joined += p;
            if (opens_for_reading(p)) any = true;
        }
        if (any && joined.size() <= 4159) disc_text = joined;
    }
    if (!m->host_persists_sidecars) {
        auto write_three = [&](const char* folder) {
            lm_write_sidecar_in_dir(folder, "rom.cfg", media);
            lm_write_sidecar_in_dir(folder, "disc.cfg", disc_text.c_str());
            lm_write_sidecar_in_dir(folder, "bios.cfg", bios);
        };
        // Beside the program (and the relaunched one), never in the folder
        // the program was started from.
        char dir[1024];
        if (lm_exe_dir(dir, sizeof dir)) write_three(dir);
        // The relaunched program may sit in another folder and reads side files beside itself, so
        // it gets the same three. A relaunch path without a separator names no folder and is
        // passed over.
        if (m->relaunch_path[0]) {
            std::string p = m->relaunch_path;
            const size_t cut = p.find_last_of("/\\");
            if (cut != std::string::npos && cut < 1024) write_three(p.substr(0, cut).c_str());
        }
    }
    // With several discs the roster callback takes the place of the single-path one; the two are
    // not both called. The array lives on the stack and its entries point into the model or the
    // roster, so they are lent for the call.
    if (n > 1 && m->persist_setup_discs_fn) {
        const char* paths[8];
        for (int i = 0; i < n; ++i) paths[i] = m->disc_roster ? launcher_model_disc_path(m, i) : "";
        return m->persist_setup_discs_fn(m->persist_setup_user, paths, n, bios);
    }
    if (m->persist_setup_fn) return m->persist_setup_fn(m->persist_setup_user, media, bios);
    return 0;
}

bool lm_cart_rom_trusted(const LauncherModel* m) {
    // A ROM that failed a declared digest, or whose digests were never
    // taken, would be offered again at the next start as if it were good.
    if (!m || !m->media_selected || !m->rom_hashed) return false;
    // Each digest counts only if the host declared it: slot 0 is the CRC-32, 1 the SHA-256 and 2
    // the SHA-1. When several are declared all of them must match; when none is, having been
    // hashed is enough.
    if (m->rom_crc32_given && !m->rom_hash_match[0]) return false;
    if (m->rom_expected_sha256 && m->rom_expected_sha256_count && !m->rom_hash_match[1]) return false;
    if (m->rom_expected_sha1 && m->rom_expected_sha1_count && !m->rom_hash_match[2]) return false;
    return true;
}

void lm_persist_cart_rom(LauncherModel* m) {
    // Disc systems and a present code-generation host keep their choice in
    // disc.cfg; only cartridge consoles write the ROM side file.
    if (!m || m->codegen_available || m->disc_count > 1 || (m->profile && m->profile->disc_media)) return;
    // On a path that does not open or a failed digest the function returns without writing, so the
    // side file keeps its earlier content.
    if (!opens_for_reading(m->media_path) || !lm_cart_rom_trusted(m)) return;
    const char* name = m->rom_sidecar_path && *m->rom_sidecar_path ? m->rom_sidecar_path : "rom.cfg";
    char dir[1024];
    if (lm_exe_dir(dir, sizeof dir)) lm_write_sidecar_in_dir(dir, name, m->media_path);
}

// Hands the edited settings back and remembers the cartridge. settings may be null, and the ROM
// side file is still dealt with.
void launcher_model_commit(LauncherModel* m, VantoLauncherCSettings* settings) {
    if (!m) return;
    if (settings) *settings = m->settings;
    lm_persist_cart_rom(m);
}

// Lower-cases the file name without its last extension: "/roms/Disc.One.CUE" gives "disc.one". out
// must hold 128 characters and is emptied first, so it is a valid string even for a null path. The
// result is the length after cutting to 127.
size_t lm_path_stem(const char* path, char out[128]) {
    out[0] = '\0';
    if (!path) return 0;
    std::string leaf = leaf_of(path);
    const size_t dot = leaf.find_last_of('.');
    // A dot in first place is part of the name, so ".cue" stays ".cue" instead of becoming empty.
    if (dot != std::string::npos && dot > 0) leaf.resize(dot);
    if (leaf.size() > 127) leaf.resize(127);
    for (char& c : leaf)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    put(out, 128, leaf.c_str());
    return leaf.size();
}

// ------------------------------------------------------ roster and media ----

int launcher_model_disc_count(const LauncherModel* m) {
    // 0 for a null model or without a roster. The slot accessors below test against this count
    // first, so a null model or an invalid slot ends there.
    return m && m->disc_roster ? m->disc_count : 0;
}

// Clamps on reading, so a stored selection outside the roster still gives a valid slot. -1 means
// there are no discs.
int launcher_model_disc_selected(const LauncherModel* m) {
    const int n = launcher_model_disc_count(m);
    if (n <= 0) return -1;
    return m->disc_selected < 0 ? 0 : m->disc_selected >= n ? n - 1 : m->disc_selected;
}

int launcher_model_disc_number(const LauncherModel* m, int slot) {
    if (slot < 0 || slot >= launcher_model_disc_count(m)) return 0;
    // The host's own number wins when it is positive; otherwise slot 0 is disc 1, slot 1 is disc 2
    // and so on.
    return m->disc_roster[slot].number > 0 ? m->disc_roster[slot].number : slot + 1;
}

const char* launcher_model_disc_label(LauncherModel* m, int slot) {
    if (slot < 0 || slot >= launcher_model_disc_count(m) || slot >= 8) return "";
    if (m->disc_roster[slot].label && *m->disc_roster[slot].label) return m->disc_roster[slot].label;
    // The text is built in a buffer belonging to the slot, so labels of several discs can be held
    // at once. The pointer stays valid as long as the model does.
    std::snprintf(m->disc_labels[slot], sizeof m->disc_labels[slot], "Disc %d",
                  launcher_model_disc_number(m, slot));
    return m->disc_labels[slot];
}

// A path chosen for the slot goes before the one in the host's roster. The result is an empty
// string rather than null when there is neither.
const char* launcher_model_disc_path(const LauncherModel* m, int slot) {
    if (slot < 0 || slot >= launcher_model_disc_count(m) || slot >= 8) return "";
    if (m->disc_paths[slot][0]) return m->disc_paths[slot];
    return m->disc_roster[slot].path ? m->disc_roster[slot].path : "";
}

// Takes the name from the host's roster, not from the path chosen for the slot, so it still shows
// the file name the host proposed after another one was picked.
const char* launcher_model_disc_suggested_name(const LauncherModel* m, int slot) {
    if (slot < 0 || slot >= launcher_model_disc_count(m)) return "";
    const char* p = m->disc_roster[slot].path;
    return p && *p ? leaf_of(p) : "";
}

// Opens the file anew on each call and caches nothing, so the answer follows files that appear or
// vanish. launcher_model_discs_ready_count does this once for each disc.
int launcher_model_disc_ready(const LauncherModel* m, int slot) {
    if (slot < 0 || slot >= launcher_model_disc_count(m)) return 0;
    return opens_for_reading(launcher_model_disc_path(m, slot)) ? 1 : 0;
}

int launcher_model_discs_ready_count(const LauncherModel* m) {
    int n = 0;
    for (int i = 0; i < launcher_model_disc_count(m); ++i) n += launcher_model_disc_ready(m, i);
    return n;
}

// m must not be null here; launcher_model_effective_rom_path below accepts null.
const char* launcher_model_rom_path(const LauncherModel* m) {
    return m->media_path;
}

// A prepared ROM, when there is one, replaces the chosen file for those who load it, while
// media_path goes on naming what the user picked.
const char* launcher_model_effective_rom_path(const LauncherModel* m) {
    if (!m) return "";
    return m->prepared_rom_path[0] ? m->prepared_rom_path : m->media_path;
}

// -------------------------------------------------------------- relaunch ----

extern "C" int32_t vanto_launcher_relaunch_exe(char* buffer, size_t capacity) {
    // Returns 0 without touching the buffer when no path is set. A capacity of 512 holds any path
    // that can be stored.
    if (!buffer || capacity == 0 || !s_relaunch_exe[0]) return 0;
    std::snprintf(buffer, capacity, "%s", s_relaunch_exe);
    return 1;
}

extern "C" void vanto_launcher_set_relaunch_exe(const char* path) {
    // Null or an empty string clears the stored path, after which vanto_launcher_relaunch_exe
    // returns 0.
    put(s_relaunch_exe, sizeof s_relaunch_exe, path);
}

void launcher_model_media_chosen(LauncherModel* m) {
    if (!m || !m->media_chosen_fn || !m->media_selected || !m->media_path[0]) return;
    VantoLauncherCGameInfo gi;
    // Cleared first, so whatever the host does not fill in reads as null or 0 and is told apart
    // from a real answer below.
    std::memset(&gi, 0, sizeof gi);
    if (!m->media_chosen_fn(m->media_chosen_user, m->media_path, &gi)) return;
    // Empty answers keep the present title and subtitle. The pointers are kept after the local
    // record is gone, so the texts themselves must outlive this call.
    if (gi.title && *gi.title) m->title = gi.title;
    if (gi.subtitle && *gi.subtitle) m->subtitle = gi.subtitle;
    // A disc the start had no native build offer for gets one now; an offer
    // already made (a project of its own) stays as it was.
    if (m->codegen_available && !m->generate_offered && gi.generate_offered) {
        // Replaces the build texts and callbacks as a group, under the codegen_available flag from
        // the start; the flag in this answer is not looked at. The late-offer mark is set only if
        // setup is already open at that moment.
        copy_codegen_info(m, &gi);
        if (m->setup_open) m->codegen_offer_late = 1;
    }
}
