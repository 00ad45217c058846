// Desktop file dialogs for the launcher: zenity started with an argv vector
// (never a shell), default titles, the answer checked and copied into the
// caller's buffer, and the filter enforced on open dialogs with a warning
// box. Also the picker self-test switch and the disc hint. Called by the
// screens' picker requests and by the window run (self-test).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Answers of the "try" forms: 1 chosen, 0 cancelled or refused, -1 no buffer,
// -2 the desktop dialog could not run (no zenity, an exit other than 0 or 1,
// killed): the caller falls back to its built-in picker.
enum { kLauncherPickFailed = -2 };

// 1 when zenity is on PATH.
int launcher_native_file_picker_available();
int launcher_pick_rom(char* buffer, size_t size);
int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                           char* buffer, size_t size);
int launcher_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                       char* buffer, size_t size);
int launcher_try_pick_folder(const char* title, char* buffer, size_t size);
int launcher_pick_folder(const char* title, char* buffer, size_t size);
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count,
                                const char* description, char* buffer, size_t size);
int launcher_pick_save_file(const char* title, const char* const* patterns, int count,
                            const char* description, char* buffer, size_t size);
// Runs when VANTO_UI_PICKER_SELFTEST asks for it (anything but unset, empty,
// "0" or "false"): prints "[picker-selftest] " lines; 1 when it ran.
int launcher_file_picker_selftest();

// 1 when VANTO_DISC_HINT names an existing regular file (copied to `out`).
int launcher_disc_hint(char* out, size_t size);

// Pure parts, for the screens and the tests.
enum class LauncherPickKind { Open = 0, Save = 1, Folder = 2 };
// The zenity argument vector of a dialog (argv[0] = "zenity").
std::vector<std::string> launcher_picker_argv(LauncherPickKind kind, const char* title,
                                              const char* const* patterns, int count,
                                              const char* description);
std::vector<std::string> launcher_picker_warning_argv(const char* title, const char* text);
// Whether the file name's extension is allowed by the patterns.
bool launcher_picker_filter_allows(const char* path, const char* const* patterns, int count);
// Control characters become spaces.
std::string launcher_picker_clean_text(const char* text);
