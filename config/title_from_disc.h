// A title configuration for a disc that no game.toml describes: the boot
// executable named by SYSTEM.CNF (PSX.EXE when the disc has none), its
// PS-X EXE header for the load layout, the serial and region of the disc
// identity and the disc's own file name as the title. The record is the one
// load_game_config returns for a [game] table holding only those keys, so
// every default is the reader's. Start-up calls it once the disc is known;
// the native road reads the same record.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "config/config_loader.h"

namespace KarvoV4 {

struct DiscTitle {
    GameConfig config;            // name, id, region, exe, disc and the layout; the rest the reader's defaults
    bool has_executable = false;  // the boot executable was found and its header is valid
    std::string boot_file;        // its path on the disc as SYSTEM.CNF names it ("SLUS_000.01", "PSX.EXE")
    std::vector<uint8_t> executable;  // the whole PS-X EXE as read from the disc; empty without one
    // Without a usable executable: why, one sentence ("the disc has no boot
    // executable (...)"); the layout is then zero (entry_pc 0).
    std::string problem;
};

// Reads the disc at `disc` (a cue sheet, raw image or CHD) and builds its
// title configuration. Never throws; a disc that cannot be read or holds
// no usable executable still gets its identity, with `problem` set.
// `config.config_path` is "game.toml" beside the disc (no file is read or
// written there) and `config.project_root` is the disc's folder, so
// translation tables and generated code live beside the disc. The
// executable path names the boot file beside the disc.
DiscTitle derive_title_config_from_disc(const Path& disc);

// The boot file's path named by a SYSTEM.CNF text: the BOOT line's value
// after "cdrom:" and its separators, up to ";" or a blank, backslashes as
// "/". Empty when there is no BOOT line naming the CD.
std::string boot_file_from_system_cnf(const std::string& text);

// A game.toml found for a disc still wins key by key: only what its reader
// left empty (the serial, the region, the disc list) is taken from the disc.
void fill_title_config_from_disc(GameConfig& from_file, const DiscTitle& disc);

}  // namespace KarvoV4
