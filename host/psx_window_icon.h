// Window icon: finds "karvo.png" beside the executable once per process and
// applies it to an SDL window. Bring-up applies it to the game window; the
// launcher hand-over passes the path to the launcher.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

struct SDL_Window;

// The icon path, or "" when none; the first call decides for the process.
const char* psx_window_icon_path(const char* hint);
void psx_apply_window_icon(SDL_Window* window, const char* hint);

// Decodes an icon file to 8-bit RGBA; false for oversized, empty or
// undecodable input. Files above kIconMaxFileBytes or images above
// kIconMaxSide on a side are refused before decoding.
inline constexpr size_t kIconMaxFileBytes = 8u << 20;
inline constexpr int kIconMaxSide = 1024;
bool psx_window_icon_decode(const std::filesystem::path& file, std::vector<uint8_t>& rgba, int* w, int* h);

// Tests: forget the cached search and use `module_dir` as the program's
// folder (empty = the real one).
void psx_window_icon_reset_for_tests(const std::filesystem::path& module_dir);
