// The small INI editor of the launcher: rewrites one key of one section of a
// text file and keeps every other line; and the line reader of the
// launcher's small text files.
#pragma once
#include <cstdio>
#include <string>

// Writes "key = value" into [section] of the file at path: replaces the
// section's first line for the key (an active one first, else one commented
// out with '#'), else adds the key after the section's last non-blank line,
// else appends the section. Line ends become line feeds; other bytes stay.
// The file is replaced whole (a temporary file renamed into place). A file
// that exists but cannot be read is left unchanged; a failed write logs
// "[launcher] cannot write <path>: <reason>". A section, key or value holding
// a line break, a section holding ']', and an empty key or one that would not
// read back as a key (starting with '[' or '#', holding '=') are refused with
// that line and the file is not touched. 1 when written, else 0.
int launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);

// One line of the file without its line feed, however long; false at the end
// of the file (no line is made for the nothing after a final line feed).
bool launcher_ini_read_line(FILE* f, std::string* line);
