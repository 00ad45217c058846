// The one way the launcher writes a file it keeps (settings, bindings,
// cards, status records, patched ROMs): the bytes go to a temporary file
// beside the target, which is then renamed over it, so a crash never leaves
// half a file. A failure keeps the old file and logs
// "[launcher] cannot write <path>: <reason>".
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// False on failure; `why`, when given, receives the reason.
bool launcher_write_file(const char* path, const void* data, size_t size, std::string* why = nullptr);
bool launcher_write_file(const char* path, std::string_view bytes, std::string* why = nullptr);
