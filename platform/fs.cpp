// Files and paths (platform/fs.h): whole-file reads, atomic replacement of a
// file, the executable's own path and canonical paths. Every failure is a
// false result plus one sentence naming the path and the system's reason.
//
// Design notes (write_file_atomic):
// - The temporary file is target + "." + pid + "." + counter + ".tmp" in the
//   target's own folder, created with O_EXCL, so rename() stays on one file
//   system and two writers never share a temporary.
// - Until rename() succeeds the target is never touched; on any failure the
//   temporary is removed. rename() is the commit point: a folder that then
//   refuses fsync does not turn a completed replacement into a failure.
// - A target that is a symlink is replaced by the new file (the link itself
//   goes), as rename() does; the new file's mode is 0666 less the umask.
#include "platform/fs.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

void set_error(std::string* error, const std::string& what, const std::filesystem::path& path, int err) {
    if (error) *error = what + " " + path.string() + ": " + std::strerror(err);
}

bool write_all(int fd, const uint8_t* p, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        len -= size_t(n);
    }
    return true;
}

std::atomic<uint64_t> s_tmp_counter{0};

}  // namespace

bool write_file_atomic(const std::filesystem::path& target, const void* data, size_t len,
                       std::string* error) {
    if (target.empty() || !target.has_filename()) {
        if (error) *error = "cannot write \"" + target.string() + "\": the path names no file";
        return false;
    }
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::filesystem::path tmp = target;
    tmp += "." + std::to_string(::getpid()) + "." + std::to_string(s_tmp_counter.fetch_add(1)) + ".tmp";

    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        set_error(error, "cannot create a temporary file for", target, errno);
        return false;
    }
    auto fail = [&](const char* what, int err) {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        set_error(error, what, target, err);
        return false;
    };
    if (!write_all(fd, static_cast<const uint8_t*>(data), len)) return fail("cannot write", errno);
    if (::fsync(fd) != 0) return fail("cannot flush", errno);
    int rc = ::close(fd);
    fd = -1;
    if (rc != 0) return fail("cannot write", errno);
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail("cannot replace", errno);

    // The new name is in place; make the folder entry durable too. A folder
    // that cannot be opened or synced (some file systems refuse) does not
    // undo a completed replacement.
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool write_file_atomic(const std::filesystem::path& target, std::string_view text, std::string* error) {
    return write_file_atomic(target, text.data(), text.size(), error);
}

FILE* create_file_exclusive(const std::filesystem::path& path, std::string* error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        set_error(error, "cannot create", path, errno);
        return nullptr;
    }
    FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        set_error(error, "cannot open a stream for", path, err);
        return nullptr;
    }
    return f;
}

int publish_file_no_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                            std::string* error) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 1;
    if (errno == EEXIST) return 0;
    // File systems without the flag answer EINVAL (or ENOSYS on old kernels):
    // fall back to a hard link, which also refuses an existing name.
    if (errno != EINVAL && errno != ENOSYS) {
        set_error(error, "cannot move into place", to, errno);
        return -1;
    }
#endif
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return 0;
        set_error(error, "cannot move into place", to, errno);
        return -1;
    }
    ::unlink(from.c_str());
    return 1;
}

std::filesystem::path executable_path() {
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (size_t(n) < buf.size()) {
            buf.resize(size_t(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

std::filesystem::path executable_dir() {
    return executable_path().parent_path();
}

bool canonical_path(const std::filesystem::path& in, std::filesystem::path& out, std::string* error) {
    if (in.empty()) {
        if (error) *error = "cannot resolve an empty path";
        return false;
    }
    char* r = ::realpath(in.c_str(), nullptr);
    if (!r) {
        set_error(error, "cannot resolve", in, errno);
        return false;
    }
    out = r;
    std::free(r);
    return true;
}

}  // namespace platform
