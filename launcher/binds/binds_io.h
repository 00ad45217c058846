// File helpers shared by the launcher's binding stores: whole-file reads
// that tell a missing file from an unreadable one, the guarded atomic write
// (a file that exists but cannot be read is never replaced) and name and
// id cleaning for text that ends up on one INI line.
#pragma once
#include <string>

enum class BindsRead {
    kMissing,     // no file of that name
    kRead,        // read whole into the text
    kUnreadable,  // it exists but cannot be read; keep it untouched
};

BindsRead binds_read_file(const char* path, std::string* text);
// Why the last binds_read_file gave kUnreadable ("cannot read <path>: it is
// a FIFO, not a regular file"), for the caller's one line; "" otherwise.
const char* binds_last_read_error();
// Replaces the file atomically; an unreadable existing file is left alone.
// A failure logs "[launcher] cannot write <path>: <reason>" and gives false.
bool binds_write_file(const char* path, const std::string& text);
// Whether the last binds_write_file call replaced its file (for "saved" notices).
bool binds_last_write_ok();
// A store that refused to write before reaching binds_write_file (its file
// exists but cannot be read): logs the refusal and clears the flag, so no
// "saved" notice follows.
void binds_refuse_write(const char* path);
// Display names: no CR, LF or other control bytes, trimmed.
std::string binds_clean_name(const char* name);
// Pad ids: control bytes, blanks and the INI markers []=;# removed,
// lower-cased, at most 39 characters.
std::string binds_clean_id(const char* id);
// The pieces a 256-byte fgets buffer would hand out, one per call; false at the end.
bool binds_next_piece(const std::string& text, size_t* pos, std::string* piece);
