// Start-up of the process: the record that lives for the whole of main and
// the phases in their fixed order (streams, audit, self-check, crash
// handlers, command line, configuration, launcher, disc, mod plan, BIOS,
// bring-up, run). Called by main only; each phase module fills the record.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config_loader.h"
#include "config/title_from_disc.h"
#include "host/command_line.h"

struct StartupRecord {
    int argc = 0;
    char** argv = nullptr;
    const char* argv0 = "";
    CommandLine cli;

    // Title configuration hand-off (defaults are those without game.toml).
    bool has_title = false;   // a game.toml was loaded
    std::string title_path;
    // Without a game.toml, the disc whose derived configuration is in use
    // (empty: none yet), and why it has no entry when it has none.
    std::string derived_disc;
    std::string derived_problem;
    std::string display_name, serial, region_text;
    std::string window_title = "Velmora  Rovedeiled";
    bool window_title_chosen = false;  // by [runtime] window_title or --window-title, not the title's name
    std::string controller_kind = "keyboard";
    int32_t pad_mode = 1;
    bool pad_mode_set = false;  // the title, the settings or the launcher chose the pad type
    int32_t deadzone_cfg = -1;       // configured deadzone, -1 unset
    int32_t player_deadzone = 3277;  // the player's deadzone
    bool pad_mode_locked = false, device_locked = false;
    std::string language = "en";
    std::vector<std::pair<std::string, std::string>> languages;  // code, label
    std::vector<std::filesystem::path> discs;
    int32_t disc_selected = 1;
    std::string disc_path;  // current disc, empty = none
    std::string disc_speed;
    uint32_t instant_budget = 0;
    std::vector<KarvoV4::RuntimeConfig::WarmCdRoute> warm_routes;  // the title's, armed at bring-up
    std::string exe_path;
    uint32_t load_address = 0, entry_pc = 0, text_size = 0;
    bool fast_boot = false, bios_hle = false, keep_intro = false;
    int32_t audio_buffer_ms = 180;
    int32_t players = 1;
    bool has_disc_crc = false;
    uint32_t disc_crc = 0;
    bool offer_vulkan = false;
    bool overlay_cache = false;
    std::shared_ptr<const KarvoV4::GameConfig> title_config;  // the loaded game.toml, for the overlay worker
    bool multitap = true, multitap_analog = true;
    bool legacy_pad_config = false;  // the pad's fixed configuration answers
    bool precise_slice_read = false;  // PSX_PRECISE_SLICE was read (once per start-up)
    bool hle_scheduler_from_title = false;  // game.toml's [runtime] hle_scheduler set the scheduler default
    std::filesystem::path memcard_dir;
    std::filesystem::path card1, card2;
    bool enable1 = true, enable2 = true;
    bool skip_launcher = false;
    bool renderer_from_settings = false;

    // settings.toml as the user wrote it (no title, environment or mod
    // values), and its path.
    KarvoV4::UserSettings user_file;
    std::filesystem::path settings_path;

    // The title's user-data folder (empty: the program folder serves), the
    // disc it was chosen for, and the disc token of the title's savestates.
    std::filesystem::path user_dir;
    std::string user_dir_disc;
    std::string disc_identity;
    bool native_program = false;  // this program is a title's native build
};

// The whole start-up; returns main's exit code.
int karvo_main(int argc, char** argv);

// Title configuration and settings hand-off: -1 continue, else exit code.
int handoff_title_config(StartupRecord& r);
// The game.toml that --game names or the search finds; empty for none.
std::filesystem::path find_title_config_path(const StartupRecord& r);
// Loads and hands off one game.toml; with `disc`, what the file leaves
// empty comes from that disc's derived configuration.
int handoff_title_config_file(StartupRecord& r, const std::filesystem::path& path, const KarvoV4::DiscTitle* disc);
// The identity and the executable's layout of a title configuration into
// the record (name, serial, region, players, entry, load address, text
// size, executable) and the function trace's game range and the overlay
// region floor.
void handoff_title_identity(StartupRecord& r, const KarvoV4::GameConfig& c);
int handoff_user_settings(StartupRecord& r);
int handoff_memcard_dir(StartupRecord& r);
void handoff_game_options(StartupRecord& r);
// The automatic UI size back to the title's choice: a mod may change it for
// one plan, and each commit starts again from the configuration.
void restore_configured_ui_size();
// Command-line values applied after the mod plan (they win over mods).
int apply_cli_overrides(StartupRecord& r);

// Sets a broken settings file aside without losing earlier copies: the
// first free of "<file>.bad", "<file>.bad.1", ...; empty when it failed.
std::filesystem::path set_aside_broken_settings(const std::filesystem::path& file);

// "%s: %s\n" on standard error, then a warning box unless headless or hidden.
int launcher_warning(const char* title, const char* text);
