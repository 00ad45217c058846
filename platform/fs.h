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

// ---- Atomic replacement ----
// Writes a temporary file beside the target, fsyncs it, renames it over the
// target and fsyncs the folder: readers see the old file or the new one, never half.
// A target that is a symbolic link is followed to its last target: that file
// is replaced (the temporary lies in its folder) and the link stays. A
// replaced file keeps its permission bits. Temporaries are named
// target + ".<pid>.<n>.tmp".
bool write_file_atomic(const std::filesystem::path& target, const void* data, size_t len, std::string* error);
bool write_file_atomic(const std::filesystem::path& target, std::string_view text, std::string* error);

// The same, but a target that already holds exactly these bytes is left
// alone: nothing is written, so its time stays and a read-only folder is no
// error. `written` (may be null) says whether the file was replaced.
bool write_file_if_changed(const std::filesystem::path& target, const void* data, size_t len,
                           std::string* error, bool* written = nullptr);
bool write_file_if_changed(const std::filesystem::path& target, std::string_view text, std::string* error,
                           bool* written = nullptr);

// A replacement written piece by piece: begin opens the temporary (fd), commit
// fsyncs, closes and renames it over the target, abandon removes it. Both end
// the write; a failed commit removes the temporary and leaves the target.
struct AtomicWrite {
    std::filesystem::path target;  // the file replaced, links followed
    std::filesystem::path temp;
    int fd = -1;
    int err = 0;  // the system's error number of a failed step
};
bool atomic_write_begin(const std::filesystem::path& target, AtomicWrite& w, std::string* error);
bool atomic_write_commit(AtomicWrite& w, std::string* error);
void atomic_write_abandon(AtomicWrite& w);

// The file a write to `path` lands in: symbolic links followed to the last
// one's target, which need not exist yet. False plus a sentence on a loop.
bool write_target(const std::filesystem::path& path, std::filesystem::path& out, std::string* error);

// Removes the temporaries that interrupted atomic writes of these files left
// beside them (the file's name + ".<pid>.<n>.tmp", or the older
// ".<pid>.tmp"): only regular files of that exact pattern in the folder of
// each file (links followed), and only when no copy of this program with that
// process id still runs. Returns how many were removed.
size_t remove_stale_temporaries(const std::vector<std::filesystem::path>& targets);
size_t remove_stale_temporaries(const std::filesystem::path& target);
// ---- end of atomic replacement ----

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
