// BIOS choice and verification: which BIOS file a run uses, finding it from a
// loosely configured path, checking that a backend exists for it (built-in
// OpenBIOS, a registered retail backend, or a buildable BIOS module),
// activating that backend, and telling the user in fixed words what is
// wrong. Start-up and the launcher callbacks call it; main thread only.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "runtime/exec/psx_bios_backend.h"

inline constexpr uint64_t kBiosImageBytes = 524288;  // every accepted image is 512 KiB
// Larger files are not read: their size alone says they are no BIOS image.
inline constexpr uint64_t kBiosCheckMaxBytes = uint64_t(64) << 20;
// Where the built-in BIOS image lies, relative to the executable; its file
// name is matched without regard to case.
inline constexpr const char* kDefaultBundledBiosRel = "bios/openbios.bin";

namespace KarvoV4 {
std::filesystem::path resolve_bios_rom(const std::filesystem::path& configured);
// The model token of a BIOS file: its stem, the part after the last hyphen
// when it has one, upper-cased ("bios-scph5501.rom" -> "SCPH5501").
std::string bios_model_token(const std::filesystem::path& path);
// The first regular .bin/.rom file (any case) of `folder` whose model token
// equals `token`, candidates sorted by name; empty when none.
std::filesystem::path bios_image_search(const std::string& token, const std::filesystem::path& folder);
}  // namespace KarvoV4

std::filesystem::path resolve_bios_path(const char* text, const char* argv0);
std::filesystem::path discover_retail_bios_near(const char* argv0);
// Size and CRC-32 of the file go to the outputs (the CRC only for files of
// 1 byte to kBiosCheckMaxBytes); null when no backend has that image.
const PsxBiosBackend* bios_backend_for_file(const std::filesystem::path& file, uint32_t* crc_out,
                                            uint64_t* size_out);
std::string bios_accepted_images();
bool validate_bios_for_launch(const std::filesystem::path& file);
std::filesystem::path resolve_bios_for_runtime(const char* configured, const char* argv0, bool chosen);
const char* psx_expected_bios_label();

// Module state that start-up sets from the title configuration.
void bios_choice_set_openbios_allowed(bool allowed);
bool bios_choice_openbios_allowed();
void bios_choice_set_picker_game_name(const std::string& name);
const std::string& bios_choice_picker_game_name();
void bios_choice_set_bundled_rel(const std::string& rel);
const std::string& bios_choice_exe_dir();  // set by resolve_bios_for_runtime
// Tests only: every module value back to its initial state.
void bios_choice_reset_for_tests();
