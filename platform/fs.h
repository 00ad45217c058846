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

// ---- Bounded reads of regular files (platform/fs_read.cpp) ----
// Every reader of outside files goes through these: the open never waits on
// a FIFO or a device (O_NONBLOCK, then the kind is checked on the open
// descriptor), anything but a regular file is refused, and no more than the
// caller's limit (plus one byte, to see that it is over) is ever read. The
// error is one sentence naming the file and the reason. read_file and
// read_text_file above are bounded by k_read_file_default_limit.

constexpr uint64_t k_read_file_default_limit = uint64_t(512) << 20;  // bytes

// Why a bounded read failed; kMissing lets a caller create a default file
// for a name that is not there, and only then.
enum class ReadFailure {
    kNone,
    kMissing,     // no entry of that name (ENOENT, ENOTDIR)
    kOpen,        // it exists but cannot be opened (permission, loop, ...)
    kNotRegular,  // a folder, FIFO, device or socket
    kTooLarge,    // more bytes than the limit
    kRead,        // the read itself failed
};

// A read-only descriptor of a regular file, closed when it goes.
class RegularFile {
public:
    RegularFile() = default;
    ~RegularFile();
    RegularFile(RegularFile&& o) noexcept : fd_(o.fd_), size_(o.size_) { o.fd_ = -1; }
    RegularFile& operator=(RegularFile&& o) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // Opens `path` (links followed) when it is a regular file; false plus a
    // sentence otherwise. The descriptor is blocking again once open.
    bool open(const std::filesystem::path& path, std::string* error, ReadFailure* why = nullptr);
    void close();
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    uint64_t size() const { return size_; }  // at open, from fstat
    // Reads up to `len` bytes at `offset`; the count read (short at the end
    // of the file), or -1 on a read error.
    int64_t read_at(uint64_t offset, void* out, size_t len) const;
    // Hands the descriptor to a "rb" stream that owns it from then on;
    // nullptr (descriptor closed) when no stream can be made.
    FILE* release_to_stream();

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

// The whole of a regular file of at most `limit` bytes.
bool read_file_limited(const std::filesystem::path& path, uint64_t limit, std::vector<uint8_t>& out,
                       std::string* error, ReadFailure* why = nullptr);
bool read_text_file_limited(const std::filesystem::path& path, uint64_t limit, std::string& out,
                            std::string* error, ReadFailure* why = nullptr);

// A "rb" stream on a regular file of at most `limit` bytes when opened, for
// line readers that keep their own loop; nullptr plus a sentence otherwise.
FILE* open_regular_stream(const std::filesystem::path& path, uint64_t limit, std::string* error,
                          ReadFailure* why = nullptr);

// The limit as a reader says it: "1 MiB", "128 KiB", "1000 bytes".
std::string describe_byte_limit(uint64_t limit);
// ---- end of bounded reads ----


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
