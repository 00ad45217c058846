// Launcher hand-over: the decision to show the launcher, the settings block
// lent to it and read back, the game description, and what the host does
// with the answer. Called by start-up's launcher phase.
#pragma once
#include <filesystem>
#include <string>

#include "config/config_loader.h"
#include "vanto_launcher.h"

struct StartupRecord;

enum class LauncherOutcome { Play, Closed, Relaunch, NotShown };

bool launcher_should_show(bool forced, bool suppressed, bool env_no_launcher, bool skip_setting);

// Whether a retail BIOS can be used at all: the build has one, is the setup
// host (no backend registered), or can build a BIOS module beside the program.
bool launcher_bios_choice_possible(const char* argv0);
// The BIOS-prepare step of the game description (ae_bios_prepare and its
// texts), installed when the code-generation part offers no generate of its
// own and a BIOS module can be built beside the program.
void install_launcher_bios_prepare(const char* argv0, VantoLauncherCGameInfo& info);

// Fills the block from the effective host values.
void fill_launcher_block(const StartupRecord& r, VantoLauncherCSettings& block);
// The game description of this host: its system, capabilities, lists and
// callbacks. Texts that live in the caller (region, paths, languages) and
// the setup and defaults fields are left for the caller.
void fill_launcher_game_info(const StartupRecord& r, VantoLauncherCGameInfo& info);
// The block "Restore defaults" returns to: `shown` with every setting at the
// user-settings default (paths, cards and names stay).
void fill_launcher_defaults(const StartupRecord& r, const VantoLauncherCSettings& shown,
                            VantoLauncherCSettings& defaults);
// Applies what the user changed (edited differs from shown) to the host and
// to `copy`, which starts as the user's own settings.toml: values the user
// did not touch keep their file state, so temporary overrides (environment,
// title defaults, mods) are never saved as the user's choice.
void read_back_launcher_block(const VantoLauncherCSettings& shown, const VantoLauncherCSettings& edited,
                              StartupRecord& r, KarvoV4::UserSettings& copy);
// On Play: the block's renderer, internal resolution (a value outside
// 1..8640 other than -1 keeps the previous one, else follows the
// supersampling factor), the scale it gives (at most 32 on OpenGL, else 4;
// written back into the block's supersampling, at most 4), dynamic
// resolution, render and present thread and frame generation become this run's.
void apply_launcher_video(VantoLauncherCSettings& edited, const StartupRecord& r);

// "(USA)", "(Europe)", "(Japan)" from the serial when the title names no region.
std::string launcher_region_label(const std::string& region_text, const std::string& serial);

// True when video starts on a real display: without one SDL falls back to
// its offscreen or dummy driver, where a window is never seen.
bool launcher_display_available();
// The driver test alone (null: video did not start).
bool launcher_video_driver_shows(const char* driver);
// The disc a launcher shows when start-up has none: disc.cfg's disc when it
// still exists, else the demo disc beside the program (demo/demo.cue);
// empty when neither exists.
std::filesystem::path launcher_fallback_disc(const char* argv0);

// Shows the launcher when the rules say so; returns what happened.
LauncherOutcome run_launcher_phase(StartupRecord& r, std::string* chosen_media);
