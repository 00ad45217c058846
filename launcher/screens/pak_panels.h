// The cartridge profiles' extras: accessory paks in the controller ports
// (only the Transfer Pak has a card: a Game Boy cartridge and its battery
// save) and the solar sensor (live sunlight at a postal code, or a fixed
// level). The PlayStation profile offers neither, so these panels stay
// hidden in this program. UI thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;
struct VantoLauncherCPakInfo;

using PakBodyFn = void (*)(LauncherModel* m, const LauncherTheme* th, int port);

struct PakKind {
    int32_t kind;  // the value of launcher_model_tpak_enabled
    const char* label;
    PakBodyFn body;  // null: the kind has no card
};
inline constexpr int kPakKindCount = 2;
extern const PakKind kPakKinds[kPakKindCount];

// The kind row of a value, or null.
const PakKind* pak_kind_of(int32_t kind);

// ---- layout decisions ----
// Ports below the model's pak count (at most 4) whose pak kind has a body.
std::vector<int> pak_card_ports(const LauncherModel* m);
// Cards per row: cards of 300 px plus the gap, at least one, at most `cards`.
int pak_columns(float avail_w, float gap, int cards);
float pak_card_width(float avail_w, float gap, int columns);
// "PLAYER 2 - TRANSFER PAK": ASCII letters upper-cased, 63 bytes at most.
std::string pak_eyebrow(int port, const char* label);

// Sizes of a Transfer Pak body at an available width.
struct PakBodySize {
    float w;  // min(420, available)
    float v;  // button width, max(80, w - 100)
    float t;  // text width beside the cartridge icon, v - 32
};
PakBodySize pak_body_size(float avail_w);
// Index into g_cart: the colour kind once the host inspected a set ROM.
int pak_cart_icon(bool has_rom, bool inspected, int32_t color_kind);
// The two text lines beside the cartridge icon (unelided).
std::string pak_title_line(const char* rom_path, bool inspected, const VantoLauncherCPakInfo& info);
std::string pak_detail_line(bool inspected, const VantoLauncherCPakInfo& info);
// The battery save line: the file name, or the runtime's default.
std::string pak_save_line(const char* save_path);
// The part after the last slash or backslash.
const char* pak_leaf(const char* path);

// The full-sun value the slider shows (0 or less reads 900).
int solar_full_sun_shown(int32_t stored);
// Width of a solar edit field beside its two 78 px buttons.
float solar_edit_width(float avail_w, float spacing_s, float min_w);

// ---- drawing ----
void draw_pak_card(LauncherModel* m, const LauncherTheme* th, int port, float width);
void pak_kind_picker(LauncherModel* m, int port, float width);
void pak_body_transfer(LauncherModel* m, const LauncherTheme* th, int port);
// panel_tpak_draw and panel_solar_draw are declared in panels.h.
