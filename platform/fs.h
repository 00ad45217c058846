// Files and paths: whole-file reads, atomic replacement, the executable's
// folder and canonical paths. Every failure is a false result plus one sentence.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* error);
bool read_text_file(const std::filesystem::path& path, std::string& out, std::string* error);

// Writes a temporary file beside the target, fsyncs it, renames it over the
// target and fsyncs the folder: readers see the old file or the new one, never half.
bool write_file_atomic(const std::filesystem::path& target, const void* data, size_t len, std::string* error);
bool write_file_atomic(const std::filesystem::path& target, std::string_view text, std::string* error);

// Opens a new file for writing, failing when any file of that name exists
// (O_CREAT | O_EXCL): two writers can never share it. The file is
// returned as a "wb" stream; nullptr plus a sentence on failure.
FILE* create_file_exclusive(const std::filesystem::path& path, std::string* error);

// Moves `from` to `to` only when no file named `to` exists; an existing
// target is never replaced. Returns 1 when moved, 0 when the target existed
// (`from` is left in place), -1 on any other failure plus a sentence.
int publish_file_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                            std::string* error);

std::filesystem::path executable_path();  // /proc/self/exe
std::filesystem::path executable_dir();   // its folder

// Absolute, symlinks resolved, no "." or ".." parts; the file must exist.
bool canonical_path(const std::filesystem::path& in, std::filesystem::path& out, std::string* error);

}  // namespace platform
