/*
 * Fills the start-up record with a title worked out from a disc, and starts the mod runtime from
 * such a record. A game.toml beside the disc takes precedence over the derived configuration. The
 * mod runtime is given the record's serial, entry PC and executable path as they stand at the
 * call, so a title has to be adopted before it starts for mods to see it.
 */
#include "host/disc_title.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

#include "config/title_from_disc.h"
#include "host/host_settings.h"
#include "host/netplay_host.h"
#include "host/runtime_paths.h"
#include "host/startup.h"
#include "host/title_timing.h"
#include "include/psx_mod_api.h"
#include "mods/mod_netplay.h"
#include "mods/mod_runtime.h"
#include "mods/text_xlate.h"

namespace fs = std::filesystem;

void start_mod_runtime(const StartupRecord& r) {
    std::string mods_error;
    // An empty user folder stays an empty path; appending "mods" to it would name a folder
    // relative to the working one.
    KarvoV4::mod_runtime_set_state_folder(r.user_dir.empty() ? fs::path() : r.user_dir / "mods");
    if (!KarvoV4::mod_runtime_initialize(exe_dir_from_argv(r.argv0) / "mods", r.serial, r.entry_pc, r.exe_path,
                                         &mods_error))
        std::fprintf(stderr, "karvo: mods unavailable: %s\n", mods_error.c_str());
    // Before the launcher's commits may ask.
    const DAZOreNetplayProfile* profile = psx_mod_netplay_profile();
    KarvoV4::mod_runtime_set_netplay_content_negotiation(g_netplay_content_negotiation ||
                                                         (profile && profile->settings_package));
}

int adopt_disc_title(StartupRecord& r, const std::string& disc, bool full) {
    // derived_disc remembers the last disc adopted, so choosing it again does no work.
    if (r.has_title || disc.empty() || r.derived_disc == disc) return -1;
    const KarvoV4::DiscTitle t = KarvoV4::derive_title_config_from_disc(disc);
    std::error_code ec;
    const fs::path beside = fs::absolute(fs::path(disc), ec).parent_path() / "game.toml";
    KarvoV4::GameConfig c = t.config;
    bool from_file = false;
    if (fs::is_regular_file(beside, ec)) {
        // A full adoption leaves the whole record to the file handoff and passes its result on;
        // the other paths return -1.
        if (full) return handoff_title_config_file(r, beside, &t);
        try {
            c = KarvoV4::load_game_config(beside);
            KarvoV4::fill_title_config_from_disc(c, t);
            from_file = true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "karvo: game.toml beside the disc ignored: %s\n", e.what());
            // The exception may come after c was already overwritten from the file, so the derived
            // configuration is put back whole.
            c = t.config;
        }
    }
    handoff_title_identity(r, c);
    if (from_file) handoff_title_timing_late(r, c);
    r.offer_vulkan = c.runtime.offer_vulkan || c.offer_vulkan;  // the launcher's renderer list
    r.derived_disc = disc;
    // Kept only when no file supplied the title and the disc has no executable;
    // configure_savestates prints it as the reason save states are missing.
    r.derived_problem = from_file || t.has_executable ? std::string() : t.problem;
    text_xlate_init(c.project_root.string().c_str(), r.language.c_str());
    // Moves c away, so the steps that read it have to stay above.
    r.title_config = std::make_shared<const KarvoV4::GameConfig>(std::move(c));
    if (from_file)
        std::printf("karvo: title from %s beside the disc (%s, %s)\n", beside.string().c_str(),
                    r.display_name.c_str(), r.serial.c_str());
    else
        std::printf("karvo: title derived from the disc %s (%s, %s, boot %s, entry 0x%08X)\n", disc.c_str(),
                    r.display_name.c_str(), r.serial.empty() ? "no serial" : r.serial.c_str(),
                    t.boot_file.empty() ? "-" : t.boot_file.c_str(), r.entry_pc);
    std::fflush(stdout);
    return -1;
}
