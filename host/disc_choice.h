// Disc choice and verification for launch: which disc image a run mounts
// (--disc, the configured disc, disc.cfg, then a file dialog), the launch
// check built on disc identity, the per-disc expected serial and netplay
// expectation of multi-disc titles, and arming the code-validity guard with
// the game's executable text. Start-up and the launcher callbacks call it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/disc/disc_identity.h"

// Written by start-up from the title configuration before the launcher runs.
extern std::unordered_map<std::string, std::string> g_disc_serials;  // disc key -> expected boot serial
extern std::unordered_map<std::string, std::string>
    g_disc_netplay_fps;  // disc key -> required TOC fingerprint
extern KarvoV4::NetplayDiscExpect g_netplay_disc_expect;

struct DiscImageCheck {
    bool readable = false;
    bool iso_header = false;
    bool serial_ok = false;  // true when no serial was expected
    std::string message;
};

// The upper-cased stem: "Disc 1.cue" and "DISC 1.BIN" share a key.
std::string disc_key(const std::filesystem::path& path);
std::string expected_serial_for_disc(const std::filesystem::path& disc, const std::string& fallback);
KarvoV4::NetplayDiscExpect netplay_expect_for_disc(const std::filesystem::path& disc);
int roster_index_for_disc(const std::vector<std::filesystem::path>& roster,
                          const std::filesystem::path& disc);
std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path& path);
std::filesystem::path resolve_persisted_disc_path(const std::filesystem::path& stored,
                                                  const std::filesystem::path& base);
DiscImageCheck validate_disc_image(const std::filesystem::path& disc, const std::string& fallback_serial);
bool validate_disc_for_launch(const std::filesystem::path& disc, const std::string& fallback_serial);
std::filesystem::path resolve_disc_for_runtime(const std::filesystem::path& configured, const char* disc_arg,
                                               const std::string& fallback_serial, const char* argv0);
// Why the last resolve_disc_for_runtime came back empty, when an explicit
// --disc was refused on a run without dialogs: "<path> does not exist" or
// "<path>: <reason>", for start-up's exit line. Empty otherwise.
std::string disc_choice_refusal();
// The line that says --disc `given` is played through another file (the cue
// sheet beside a raw image, or the image an unusable sheet names); empty
// when the file given is the one mounted.
std::string disc_arg_swap_line(const std::string& given);
// Prints disc_arg_swap_line once per run.
void note_disc_arg_swap(const std::string& given);

// Executables larger than this are not PlayStation programs; refused unread.
inline constexpr uint64_t kTextImageMaxBytes = 8u << 20;
void arm_text_image_guard(const std::string& local_exe, uint32_t load_address, const std::string& disc);
