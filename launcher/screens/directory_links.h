// Folder links: the one way the launcher turns a folder into a file: URL and
// hands it to the desktop's file browser. A folder given as text is checked
// (it must exist and be a directory) before any URL is made from it.
//
// Design notes:
// - launcher_directory_path_url works on text only and reads both Windows
//   and POSIX forms: a backslash there is a separator, "\\server" a UNC root.
// - A folder that passed the check is a real name on this system; there a
//   backslash is part of a component's name and is encoded as %5C, so the
//   URL names the same folder.
#pragma once
#include <filesystem>
#include <string>

// Checks `folder` (UTF-8) and gives its file: URL. Both outputs are cleared
// first; false with one sentence in `error` when the folder is missing, not a
// directory or not a valid path.
bool launcher_directory_url(const char* folder, std::string& url, std::string& error);

// The file: URL of a folder path, from its text alone (nothing is read).
std::string launcher_directory_path_url(const std::filesystem::path& folder);

// Opens a checked folder in the file browser; false with the reason in
// `error` (the check's sentence or the system opener's message).
bool launcher_open_directory(const char* folder, std::string& error);

// What hands a URL to the desktop; the default is the platform layer's
// opener. Tests put a recorder here. Null restores the default.
using LauncherUrlOpener = bool (*)(const char* url, std::string& error);
void launcher_set_url_opener(LauncherUrlOpener opener);
