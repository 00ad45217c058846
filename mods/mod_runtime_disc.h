// The mod runtime's disc side: the effective disc (the mounted stock or
// derived image, appended Mode 2 extents, a CD-audio track view and the
// committed plan's sector patches with their expected-byte guard), derived
// discs built with an xdelta3 decoder, disc hashing, and disc files by ISO
// 9660 path. The runtime core (mods/mod_runtime.cpp) owns the commit; it hands
// the installed plan here and switches this layer through the calls below.
//
// Design notes:
// - The disc state lives in this layer, not in the core's record. The plan
//   handed to mod_runtime_disc_install is the core's installed plan: it must
//   stay alive and unchanged until the next install, clear or reset; the
//   indexes and extents point into it.
// - Every sector the controller reads costs one bit test; only sectors that
//   some index lists pay one ordered-map lookup per index. Nothing is
//   allocated on that path.
// - The guard failure is sticky: only reset clears it, a new plan does not.
// - Everything runs on the emulation or the committing thread, unlocked.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "include/psx_mod_api.h"
#include "mods/mod_packages.h"

extern "C" {
// Start-up switches the layer on once the CD-ROM and the disc are set up.
void mod_runtime_enable_disc_patches(void);
// The appends (only during plugin activation) and the disc-file functions are
// in include/psx_mod_api.h; the seven reader-side entry points in
// mods/mod_runtime.h.
}

namespace KarvoV4 {

// ---- lifecycle, called by the runtime core ----

// Initialisation (and the netplay clear): the layer off, no plan, no
// extents or tracks, the guard cleared, both image paths empty, not initialised.
void mod_runtime_disc_reset();
// Set after a successful initialisation; while false no patch applies.
void mod_runtime_disc_set_initialized(bool initialized);
// The stock disc image whose SHA-256 the core computed (its hashed_disc_path).
void mod_runtime_disc_set_stock_path(const std::filesystem::path& stock_image);
// Swap-in of an installed plan: empties extents and tracks, builds the four
// sector indexes from `plan`'s disc writes and overlays and records the
// derived image (empty = mount the stock one). False with one sentence, and
// nothing changed, when a disc entry does not fit its sector space.
bool mod_runtime_disc_install(const ModResolution& plan, const std::filesystem::path& derived_image,
                              std::string* error);
// The install's own check alone, for a core that wants to refuse a plan
// before it swaps anything in: true when every disc write stays inside one
// sector and inside its expected bytes and every overlay targets the disc.
bool mod_runtime_disc_check_plan(const ModResolution& plan, std::string* error);
// Drops the installed plan (indexes, extents, tracks, derived image); the
// guard state and the stock path stay.
void mod_runtime_disc_clear();
// The netplay clear: the same, and the layer switched off with its guard reset.
void mod_runtime_disc_clear_for_netplay();
// Plugin activation: empties extents and tracks and opens appends; close
// after the activation callbacks.
void mod_runtime_disc_open_appends();
void mod_runtime_disc_close_appends();
// Appends take the running plugin's verified resource bytes from the core's
// psx_mod_current_resource_bytes(id, const uint8_t** bytes, uint64_t* size);
// tests put their own lookup in place (null restores the core's).
using ModDiscResourceLookup = int (*)(const char* resource_id, const uint8_t** bytes, uint64_t* size);
void mod_runtime_disc_set_resource_lookup_for_tests(ModDiscResourceLookup lookup);

// ---- queries ----
bool mod_runtime_disc_overlay_disabled();  // an expected-byte guard failed
bool mod_runtime_disc_patches_enabled();
const std::filesystem::path& mod_runtime_disc_stock_path();
const std::filesystem::path& mod_runtime_disc_derived_path();
// The image reads go to: the derived image when set, else the stock one.
const std::filesystem::path& mod_runtime_disc_mounted_path();

// A file of the effective disc as whole 2048-byte sectors (the last one not
// trimmed). byte_limit 0 = none. On failure `error` gets path + ": " + reason.
bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t byte_limit,
                                        std::vector<uint8_t>& out, uint32_t& lba, uint32_t& size,
                                        std::string* error);

// ---- derived discs and hashing ----

// Builds (or reuses by size) the plan's derived disc in <mods_root>/cache as
// <fingerprint>.bin from `stock_image` with the xdelta3 decoder
// (KARVO_XDELTA3, else xdelta3 beside the mods root, else /usr/bin/xdelta3).
// True with an empty `out_image` when the plan has none.
bool materialize_derived_disc(const std::filesystem::path& mods_root,
                              const std::filesystem::path& stock_image, const ModResolution& plan,
                              std::filesystem::path& out_image, std::string* error);
// SHA-256 of a disc image as 64 lower-case hex digits: a CHD by its raw
// sectors, a CUE sheet by its data track's file, anything else as a file.
// An empty path gives true and an empty digest.
bool sha256_file(const std::filesystem::path& image, std::string& out_hex, std::string* error);
// SHA-256 of a byte range of the stock disc in `target`'s byte space.
bool sha256_disc_range(const std::filesystem::path& image, ModPatchTarget target, uint64_t offset,
                       uint64_t length, std::string& out_hex, std::string* error);
// The image file behind a CUE sheet (its first FILE line); other paths as
// they are. Empty with a sentence on failure.
std::filesystem::path raw_image_path(const std::filesystem::path& image, std::string* error);
// Quoting that a Windows command-line parser undoes (the decoder itself is
// started from an argv array, never through a shell or a command line).
std::wstring quote_windows_argument(const std::wstring& argument);
// The per-user media import cache: $XDG_CACHE_HOME (else ~/.cache) +
// karvo/imports, created with mode 0700. False with a sentence.
bool mod_runtime_import_cache_folder(std::filesystem::path& out, std::string* error);

}  // namespace KarvoV4
