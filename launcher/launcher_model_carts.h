// Settings that only the cartridge profiles use: transfer paks per pad port,
// the battery save RAM with its ".bak" copy, MSU-1 audio and its enabling
// patch, the solar sensor, integer scaling, HD packs, the virtual stylus, the
// light gun, game password records and ROM patching with a cache of patched
// ROMs. Each operation does nothing unless the game info offers the setting.
//
// Design notes:
// - Every file this module writes goes through platform::write_file_atomic:
//   a failed write keeps the old file and logs "[launcher] cannot write <path>".
// - Save RAM is deleted or overwritten only after a complete ".bak" copy of
//   the same size exists.
// - A path that does not fit its buffer is refused, never cut.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "launcher/launcher_model.h"

// ---- transfer paks (ports 0..3) ----
// Ports that can hold a pak, 0..4. The operations below ignore a port that
// is negative or not below this count.
int launcher_model_pak_ports(const LauncherModel* m);
void launcher_model_set_tpak_rom(LauncherModel* m, int port, const char* path);
void launcher_model_set_tpak_save(LauncherModel* m, int port, const char* path);
void launcher_model_clear_tpak(LauncherModel* m, int port);
// 1 when the pak counts as inserted: state above 0, or state 0 with a ROM path.
int launcher_model_tpak_enabled(const LauncherModel* m, int port);
void launcher_model_toggle_tpak(LauncherModel* m, int port);
// Drops the port's cached answer and asks the host again when a ROM is set.
void lm_inspect_tpak(LauncherModel* m, int port);

// ---- files ----
// Whole-file read, at most kLmWholeFileMax bytes; 0 when the file cannot be
// opened, sized or read, or is larger.
inline constexpr uint64_t kLmWholeFileMax = uint64_t(256) << 20;
int lm_read_whole_file(const char* path, std::vector<uint8_t>* out);
// Copies source to destination (replaced atomically); 1 when the whole file
// arrived, 0 (destination untouched) otherwise.
int lm_copy_file(const char* source, const char* destination);

// ---- save RAM ----
void launcher_model_import_sram(LauncherModel* m, const char* path);
void launcher_model_clear_sram(LauncherModel* m);

// ---- MSU-1 ----
void launcher_model_toggle_msu1(LauncherModel* m);
void launcher_model_set_msu1_dir(LauncherModel* m, const char* dir);
void launcher_model_apply_msu1_patch(LauncherModel* m);
void launcher_model_skip_msu1_patch(LauncherModel* m);

// ---- solar sensor ----
void launcher_model_set_solar_zip(LauncherModel* m, const char* text);
void launcher_model_set_solar_country(LauncherModel* m, const char* text);
void launcher_model_set_solar_source(LauncherModel* m, int fixed);
void launcher_model_set_solar_manual_step(LauncherModel* m, int step);
void launcher_model_set_solar_full_sun(LauncherModel* m, int irradiance);

// ---- display, stylus, light gun ----
void launcher_model_toggle_integer_scale(LauncherModel* m);
void launcher_model_toggle_hdpack(LauncherModel* m);
void launcher_model_set_hdpack_dir(LauncherModel* m, const char* dir);
int launcher_model_virtual_stylus_available(const LauncherModel* m);
int launcher_model_virtual_stylus_enabled(const LauncherModel* m);
void launcher_model_toggle_virtual_stylus(LauncherModel* m);
void launcher_model_toggle_zapper_mouse(LauncherModel* m);
void launcher_model_toggle_zapper_crosshair(LauncherModel* m);

// ---- password record ----
// Layout of the 22-byte record inside its save file.
inline constexpr size_t kPasswordRecordSize = 22;
inline constexpr int32_t kPasswordRecordDefaultFileSize = 2048;
// Checksum byte of twelve digits 1..8.
uint8_t launcher_password_checksum(const uint8_t digits[12]);
void launcher_model_password_reload(LauncherModel* m);
void launcher_model_password_commit(LauncherModel* m, const char* text);

// ---- ROM patch ----
void launcher_model_set_rom_patch(LauncherModel* m, const char* path);
void launcher_model_clear_rom_patch(LauncherModel* m);
void launcher_model_toggle_rom_patch(LauncherModel* m);
// Runs before Play: 1 when the game may start with the media as prepared
// (patched into the cache when patching is on), 0 with rom_patch_status set.
int launcher_model_prepare_rom_patch(LauncherModel* m);
