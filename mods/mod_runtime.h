/* Mod runtime: the selected mods bound to the running game. Start-up
 * initialises it on the mods folder and commits the user's selections into
 * one installed plan; the function tracer, the GPU's VBlank and the
 * savestate loader call in at the points below; the disc reader's C
 * interface calls the effective-disc entry points around every answer. */
#ifndef KARVO_MOD_RUNTIME_H
#define KARVO_MOD_RUNTIME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t mod_runtime_disc_extent_start(void);
uint32_t mod_runtime_disc_sector_count(uint32_t stock_sector_count);
/* After a machine snapshot was restored: the plan's RAM writes again, then
 * every plugin's savestate callback. */
void mod_runtime_on_savestate_loaded(void);
/* Every dispatched guest address: the plan's RAM writes land at the first
 * dispatch of the title's entry address. */
void mod_runtime_on_dispatch(uint32_t pc);
int32_t mod_runtime_read_disc_extent(uint32_t lba, int32_t raw, uint8_t* dst, uint32_t len);
void mod_runtime_patch_disc_sector(uint32_t lba, int32_t raw, uint8_t* data, uint32_t len);
int32_t mod_runtime_cdda_track_count(void);
/* GPU-side hooks: the VBlank count and plugin callbacks, and the mod texture
 * banks of packets. */
void mod_runtime_on_vblank(void);
/* Once per run after the commit: per-run resets, activation callbacks, then
 * the hook tables. */
void mod_runtime_activate_plugins(void);
uint32_t mod_texture_packet_bank(uint32_t source_address, const uint32_t* words, int count);
int mod_texture_packet_precision(uint32_t source_address, float scales[3], float coords[6]);
uint32_t mod_runtime_cdda_track_start(int32_t track);
int32_t mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* dst, uint32_t len, uint32_t* redirect_lba);

#ifdef __cplusplus
}

#include <filesystem>
#include <string>

#include "mods/mod_packages.h"

struct CPUState;

namespace KarvoV4 {

// The one process-wide mod runtime record. Unlocked: everything runs on the
// main thread, except a launcher commit, during which nothing else may touch
// it. The disc-side state (indexes, extents, derived image) lives in the
// disc layer (mods/mod_runtime_disc.h), which points into active_plan.
struct RuntimeMods {
    ModPackageManager manager;               // catalogue and the user's selections
    ModResolution active_plan;               // the installed plan; its address never changes
    ModResolution preview_plan;              // last plan handed to installation (diagnostics)
    std::string game_id;                     // as given at initialisation
    std::string last_error;                  // sentence of the last failing step
    std::string exe_sha256;                  // 64 hex digits, or empty
    std::string disc_sha256;                 // of hashed_disc_path; 64 hex digits, or empty
    std::filesystem::path hashed_disc_path;  // hash cache key
    uint32_t apply_address = 0;              // physical entry address
    bool initialized = false;                // false: every query answers "no mods"
    bool ram_plan_settled = false;           // the entry address was handled (applied or rejected)
    // The RAM writes were really applied (not only settled by a rejection):
    // a plan the guard refused at the entry address stays off after a restore.
    bool ram_plan_applied = false;
    bool netplay_view_installed = false;     // an own-view netplay plan is installed
    const ModResolution::Plugin* current_plugin = nullptr;  // whose callback runs; null outside
    CPUState* current_cpu = nullptr;         // context handed to the running hook, or null
    bool finish_requested = false;           // the running entry callback asked for a skip
};

RuntimeMods& mod_runtime_record();

bool mod_runtime_initialize(const std::filesystem::path& mods_root, const std::string& game_id, uint32_t entry_address,
                            const std::filesystem::path& game_executable, std::string* error);
bool mod_runtime_commit(const std::filesystem::path& disc_image, std::string* error, bool offline);
bool mod_runtime_prepare_resources(const std::filesystem::path& disc_image, std::string* error);
bool mod_runtime_prepare_for_launcher(const std::filesystem::path& disc_image, std::string* error);
bool mod_runtime_try_prepare_cached(const std::filesystem::path& path);
const std::string& mod_runtime_fingerprint();
const std::filesystem::path& mod_runtime_root();
// The folder of the user's selections (state.toml), apart from the packages
// (the title's user-data folder keeps them); empty: the mods root. Taken by
// the next mod_runtime_initialize and every save after it.
void mod_runtime_set_state_folder(const std::filesystem::path& folder);
// The derived disc image of the installed plan, empty when the stock one is mounted.
const std::filesystem::path& mod_runtime_effective_disc_path();

// Makes `plan` the active plan (consumed). False with one sentence in
// `error`, and the previous plan in force, when it cannot be installed.
bool install_plan(RuntimeMods& mods, ModResolution plan, bool save_selections, bool netplay_checks,
                  std::string* error);

// Writes one main_exe write into guest RAM.
void apply_main_write(const ModResolution::Write& write);

// Tests only: forgets every counter.
void mod_runtime_counters_reset_for_tests();

}  // namespace KarvoV4
#endif

#endif
