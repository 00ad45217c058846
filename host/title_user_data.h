// One user-data folder per title, whichever program runs it: the memory
// cards, the savestate slots, settings.toml (the rewind choice with it), the
// game options, the mod selections (mods/state.toml) and the key and pad
// bindings (input.ini, keybinds.ini, config.ini). It is the "user"
// folder of the title's folder (titles/<title>/user, see
// launcher/codegen_title_root.h): the interpreted program finds it from the
// disc, a native program from where it sits (the build folder of that title
// folder). What the old places hold (the program's own folder, a native
// build's folder) is copied in once per place, only where the folder lacks
// it; nothing is ever overwritten or removed.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/codegen_title_root.h"

struct StartupRecord;

namespace title_user_data {

constexpr const char* kFolderName = "user";
// One line per old place already copied from.
constexpr const char* kAdoptedName = ".karvo_adopted";

struct TitlePlace {
    std::filesystem::path root;    // the title folder (made or not yet)
    std::filesystem::path folder;  // root / "user"
    std::string key;               // the title folder's name
    uint32_t entry_pc = 0;         // names the title's savestate files
    std::string name;              // names its .options file
};

// The place of a title from what its disc says: in the titles folder in use
// (codegen::title_roots_base), or beside the program whenever its user data
// is there already, even once that folder cannot be written.
TitlePlace place_of_facts(const codegen::TitleFacts& f);
// The place of the title a disc holds; false when the disc gives none (not
// readable, no boot program).
bool place_of_disc(const std::string& disc, TitlePlace* out);
// The place of a native program in `exe_dir`: the title folder is its parent
// when that is one the program made. The caller fills entry_pc and name.
bool place_of_native_program(const std::filesystem::path& exe_dir, TitlePlace* out);

// The files the folder takes from an old place `from`, relative to both:
// settings.toml, card1.mcd, card2.mcd, <name>.options, mods/state.toml and
// the title's savestate files (state_<entry>...) in the folder itself, in
// openbios/ and in scph1001/.
std::vector<std::string> adoptable_files(const std::filesystem::path& from, uint32_t entry_pc,
                                         const std::string& name);

// The bindings `from` holds: input.ini, keybinds.ini and config.ini, with
// launcher-window.ini, the launcher's size, which it keeps beside config.ini.
// They are copied from each place once on their own, so a place whose other
// files were copied before the bindings came to the folder still gives them.
std::vector<std::string> adoptable_binding_files(const std::filesystem::path& from);

struct Adoption {
    struct Source {
        std::filesystem::path from;
        std::vector<std::string> copied;  // relative names, in the order copied
    };
    std::vector<Source> sources;  // the places something was copied from
    std::string error;            // one sentence when a copy failed
};
// Copies into the place's folder (made when missing) what it lacks, from
// each of `from` in order that it has not copied from before (the bindings
// and the rest each once). A settings.toml
// gets its relative paths made absolute against the place it came from, and
// loses the card and folder entries that named that place's own cards.
Adoption adopt(const TitlePlace& place, const std::vector<std::filesystem::path>& from);

// The lines for stdout that say what an adoption copied (none when
// nothing), and its error when it had one.
std::vector<std::string> adoption_lines(const TitlePlace& place, const Adoption& a);

// The savestate disc token of a title without disc numbers: 8 lower-case
// hex digits of the CRC-32 of its key.
std::string disc_identity_token(const std::string& key);

// Start-up, before settings.toml is read: the user-data folder of the title
// this start plays (the native program's own; else the one of the disc named
// on the command line, of the title's disc, or of the disc the launcher opens
// with), filled from the program's folder once. It becomes the place of
// settings.toml and the bindings, the default card and savestate folder and
// the mod selections' folder. Without a title the program's folder stays the
// place.
void choose_for_start(StartupRecord& r);
// The user-data folder of this start: the title's, else the program's folder.
std::filesystem::path user_folder(const StartupRecord& r);
// The folder of the key and pad bindings for this start: the one
// settings.toml is read from and saved to (the title's user-data folder, or
// the program's folder without a title), so the launcher's controller page
// and the game read and write the same files.
std::filesystem::path bindings_folder(const StartupRecord& r);
// Another disc chosen since (in the launcher, by the settings): its folder
// for this run's cards, savestates and mod selections; the settings and the
// bindings stay where they were read and saved.
void follow_disc(StartupRecord& r);
// Before a start hands over to the disc's native build: the program's
// folder copied into the title's user data, so the native program finds it.
void adopt_before_forward(const std::string& disc, const std::filesystem::path& program_dir);

}  // namespace title_user_data
