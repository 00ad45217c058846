// Files that are not what a reader expects, for the tables of every reader:
// a FIFO with no writer (a plain open waits for ever), a link to /dev/zero
// (a plain read never ends) and a folder; and a bounded call that shows a
// reader answers at once instead of waiting on one of them.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace karvo_test {

enum class HostileKind { kFifo, kDevZero, kFolder };

struct HostileFile {
    const char* label;  // for SCOPED_TRACE and test names
    HostileKind kind;
    const char* reason;  // what the program's readers say of it after "cannot read <path>: "
};

// The three kinds, in a fixed order.
const std::vector<HostileFile>& hostile_files();

// Puts one at `path` (nothing may be there yet); throws
// std::filesystem::filesystem_error when it cannot.
void make_hostile(const std::filesystem::path& path, HostileKind kind);

// Whether `path` still is the kind that was put there (a reader kept it).
bool still_hostile(const std::filesystem::path& path, HostileKind kind);

// A sparse regular file of `size` bytes, cheap even at gigabytes.
void make_sparse(const std::filesystem::path& path, uint64_t size);

// One file a reader cannot take, for tables: how to put it at a path, whether
// it is still what was put there (the reader kept it), and what the reader
// says of it after "cannot read <path>: ".
struct UnreadableFile {
    std::string label;
    std::function<void(const std::filesystem::path&)> make;
    std::function<bool(const std::filesystem::path&)> kept;
    std::string reason;
};

// The hostile kinds, then a sparse file one byte over the 1 MiB limit of the
// readers of small settings files.
std::vector<UnreadableFile> unreadable_settings_files();

// Runs `fn` in a forked child and answers whether it returned within `ms`;
// a child that has not is killed. The child's changes stay in the child, so
// a test runs the call again in its own process once it knows it returns.
bool returns_within(int ms, const std::function<void()>& fn);

}  // namespace karvo_test
