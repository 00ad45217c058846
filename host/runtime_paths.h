// Paths beside the executable: the executable's folder, absolute-path rules
// (POSIX: absolute means beginning with '/'), upward search, the file dialog
// and the bios.cfg/disc.cfg sidecar files. BIOS choice, disc choice and the
// launcher callbacks use them; nothing here keeps state.
#pragma once
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace KarvoV4 {
bool host_path_is_absolute(const std::filesystem::path& p);
// The path when absolute; else its absolute form (empty on error, reported in ec).
std::filesystem::path host_absolute(const std::filesystem::path& p, std::error_code& ec);
// `path` unchanged when absolute or a network path (two separators, then not
// one); otherwise the absolute form of base / path (the joined path when that
// conversion fails).
std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& path);
}  // namespace KarvoV4

std::filesystem::path exe_dir_from_argv(const char* argv0);
// A relative path made absolute against `folder`; an empty or absolute one as it is.
std::filesystem::path anchor_on(const std::filesystem::path& folder, const std::filesystem::path& p);
std::filesystem::path anchor_on_exe_dir(const char* argv0, const std::filesystem::path& p);
std::filesystem::path find_upward(const std::filesystem::path& start, const std::filesystem::path& rel);
std::filesystem::path resolve_existing_runtime_path(const char* text, const char* argv0);

using FileFilter = std::pair<std::string, std::string>;  // label, "*.a;*.b"
bool pick_runtime_file(const std::string& title, const std::vector<FileFilter>& filters,
                       std::filesystem::path& out, const std::string& option);

std::filesystem::path sidecar_cfg_path(const char* argv0, const std::string& name);
std::filesystem::path read_cached_path(const char* argv0, const std::string& name);
// Replaces the sidecar atomically; failures are silent (the file counts as absent).
void write_cached_path(const char* argv0, const std::string& name, const std::filesystem::path& p);

// Tests only: the executable folder that exe_dir_from_argv reports; empty restores it.
void host_set_exe_dir_for_tests(const std::filesystem::path& dir);
