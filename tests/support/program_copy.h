// Tests that start the real karvo program: whether this test program's build
// gave it the built-in BIOS, and a copy of the program in a folder of the
// test's own (it looks beside itself for its BIOS image, settings and mods).
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace karvo_test {

// The build sets the macro per test program, so this is read in each test
// file rather than compiled once into the support library.
#ifdef KARVO_PROGRAM_HAS_BUILTIN_BIOS
constexpr bool kBuiltinBios = true;
#else
constexpr bool kBuiltinBios = false;
#endif

// Puts karvo (a hard link where the file system allows one, else a copy) and
// bios/openbios.bin into `dir`; returns the program's path there. Throws
// std::filesystem::filesystem_error when either cannot be put there.
std::filesystem::path copy_program(const std::filesystem::path& dir);

// The build's demo disc (demo/demo.cue and its track) into `dir`, as a new
// user's program folder has it; throws as above.
void copy_demo_disc(const std::filesystem::path& dir);

// The built-in BIOS's layout (bios/openbios.json) into `dir`/bios; false, with
// nothing copied, when the build has not made it.
bool copy_bios_layout(const std::filesystem::path& dir);

// The environment of a program a test lets build a title natively: the
// titles folder `titles` (emptied first), three build jobs, and this
// machine's compiler cache, as the fixture's HOME is a scratch folder.
std::vector<std::string> native_build_env(const std::filesystem::path& titles);

// The user-data folder the program gives the title on `disc` (its settings,
// cards and bindings) under the titles folder `titles` (a program's is
// "titles" beside it); empty when the disc names no title.
std::filesystem::path title_user_folder(const std::filesystem::path& titles,
                                        const std::filesystem::path& disc);

}  // namespace karvo_test
