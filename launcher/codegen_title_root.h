// Title folders the program makes for itself: one project root per disc,
// holding the title configuration derived from the disc (boot EXE from
// SYSTEM.CNF, its header's load address, entry, text size and stack, serial
// and region), the boot EXE itself, the built-in BIOS image the generator
// translates, and the generator's entry that runs this source tree's
// generator. The native build of the disc lands in its build folder; the
// forwarding rule at start-up looks there.
#pragma once
#include <cstdint>
#include <string>

namespace codegen {

// What the disc says about its title.
struct TitleFacts {
    std::string disc;       // absolute path of the image
    std::string boot_path;  // path on the disc, e.g. "\\SLUS_000.01;1"
    std::string boot_name;  // its file name without ";1"
    std::string serial;     // "SLUS-00001" form, empty when none
    std::string region;     // "NTSC-U", "PAL", "NTSC-J" or empty
    std::string volume;     // volume label
    uint32_t load_address = 0, entry_pc = 0, text_size = 0, stack_base = 0;
    uint32_t exe_crc32 = 0;
    std::string exe;  // the boot EXE's bytes
};

// Reads the facts; false with one sentence in *error.
bool read_title_facts(const char* disc, TitleFacts* out, std::string* error);

// The folder the title folders live in: KARVO_TITLES_DIR when set, else
// "titles" beside the program when that can be written, else
// $XDG_DATA_HOME/karvo/titles (or ~/.local/share/karvo/titles).
std::string title_roots_base();
// The folder name of a title: serial (or boot file name) and the boot EXE's
// CRC-32, e.g. "SLUS-00001-1a2b3c4d".
std::string title_key(const TitleFacts& f);
// The title configuration text for a root.
std::string title_game_toml(const TitleFacts& f, const std::string& root, const std::string& bios_rom,
                            const std::string& bios_layout);
// The generator entry text (karvo/karvo_cli.py) running the generator in
// `generator_dir`.
std::string title_cli_text(const std::string& generator_dir);
// This program's generator folder (tools/generator of the tree it was built
// from); empty when it is not there any more.
std::string program_generator_dir();

// The build folder whose runtime libraries a title build links (the one
// this program was built in, which describes them in
// karvo_runtime_targets.cmake); empty when there is none, and the title
// build then compiles the whole runtime.
std::string program_runtime_build_dir();

// Makes (or refreshes) the title folder of a disc; true with its path in
// *root, false with one sentence in *error. A folder the user wrote (one
// without the program's mark) is never rewritten.
bool make_title_root(const char* disc, std::string* root, std::string* error);
// The title folder of a disc when it was made before; empty otherwise.
std::string existing_title_root(const char* disc);
// True when the folder is one the program made.
bool is_program_title_root(const std::string& root);

// The native-build record in a build folder ("karvo_native_build.txt"):
// written by the rebuild, read by the forwarding rule.
constexpr const char* kNativeRecordName = "karvo_native_build.txt";
constexpr const char* kTitleMarkName = ".karvo_title_root";

// What start-up does with a disc that has a title folder.
struct ForwardDecision {
    bool forward = false;  // run `program` instead of interpreting
    std::string program;
    std::string note;  // the one line said when falling back (empty: nothing to say)
};
// The forwarding rule: a native build present, finished and newer than this
// program and than the disc is run; a stale or failed one gives a note.
// `self` is this program's path.
ForwardDecision native_forward_decision(const std::string& root, const std::string& self);

}  // namespace codegen
