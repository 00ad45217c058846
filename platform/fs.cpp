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
// - A target that is a symlink is followed to its last target, which is the
//   file replaced, so the temporary lies in that file's folder and the link
//   stays. A replaced file keeps its permission bits; a new one gets 0666
//   less the umask.
#include "platform/fs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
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

// ---- atomic replacement ----

namespace {

constexpr int kMaxLinkHops = 40;

// True when the open file holds exactly these bytes.
bool fd_holds(int fd, const uint8_t* data, size_t len) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) != uint64_t(len)) return false;
    uint8_t buf[65536];
    size_t done = 0;
    while (done < len) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, len - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || std::memcmp(buf, data + done, size_t(n)) != 0) return false;
        done += size_t(n);
    }
    char extra;
    return ::read(fd, &extra, 1) == 0;
}

bool file_holds(const std::filesystem::path& path, const uint8_t* data, size_t len) {
    // Non-blocking: a FIFO or device under the name is never waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool same = fd_holds(fd, data, len);
    ::close(fd);
    return same;
}

// Digits only, a value from 1 to INT_MAX; `text` is consumed up to them.
bool take_pid(std::string_view& text, long& pid) {
    size_t n = 0;
    long v = 0;
    while (n < text.size() && n < 10 && text[n] >= '0' && text[n] <= '9') v = v * 10 + (text[n++] - '0');
    if (n == 0 || (n < text.size() && text[n] >= '0' && text[n] <= '9') || v < 1 || v > INT_MAX) return false;
    text.remove_prefix(n);
    pid = v;
    return true;
}

// `name` is `base` + ".<pid>.<n>.tmp" or `base` + ".<pid>.tmp".
bool temporary_of(std::string_view name, std::string_view base, long& pid) {
    if (name.size() <= base.size() + 1 || name.substr(0, base.size()) != base || name[base.size()] != '.')
        return false;
    std::string_view rest = name.substr(base.size() + 1);
    if (!take_pid(rest, pid)) return false;
    if (rest == ".tmp") return true;
    if (rest.empty() || rest[0] != '.') return false;
    rest.remove_prefix(1);
    size_t n = 0;
    while (n < rest.size() && n < 20 && rest[n] >= '0' && rest[n] <= '9') ++n;
    return n > 0 && rest.substr(n) == ".tmp";
}

std::string base_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A temporary belongs to a live write while its process runs this program
// (or cannot be looked at). Ids are reused: one that now runs something else
// left it behind.
bool writer_may_be_running(long pid) {
    if (pid == long(::getpid())) return true;
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%ld/exe", pid);
    char exe[PATH_MAX];
    const ssize_t n = ::readlink(link, exe, sizeof exe - 1);
    if (n <= 0) return true;
    std::string running = base_name(std::string(exe, size_t(n)));
    const std::string deleted = " (deleted)";
    if (running.size() > deleted.size() &&
        running.compare(running.size() - deleted.size(), deleted.size(), deleted) == 0)
        running.resize(running.size() - deleted.size());
    return running == executable_path().filename().string() || running.rfind("karvo", 0) == 0;
}

}  // namespace

bool write_target(const std::filesystem::path& path, std::filesystem::path& out, std::string* error) {
    std::filesystem::path p = path;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat st {};
        // Anything that cannot be looked at is the file itself: the write then
        // reports the system's reason for that name.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            out = p;
            return true;
        }
        std::string text(size_t(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
        const ssize_t n = ::readlink(p.c_str(), text.data(), text.size());
        if (n < 0 || size_t(n) >= text.size()) {
            set_error(error, "cannot read the link", p, n < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        text.resize(size_t(n));
        const std::filesystem::path next(text);
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    set_error(error, "cannot follow the links of", path, ELOOP);
    return false;
}

bool atomic_write_begin(const std::filesystem::path& target, AtomicWrite& w, std::string* error) {
    w = AtomicWrite{};
    if (target.empty() || !target.has_filename()) {
        w.err = EINVAL;
        if (error) *error = "cannot write \"" + target.string() + "\": the path names no file";
        return false;
    }
    std::filesystem::path real;
    if (!write_target(target, real, error)) {
        w.err = ELOOP;
        return false;
    }
    if (!real.has_filename()) {
        w.err = EINVAL;
        if (error) *error = "cannot write " + target.string() + ": its link names no file";
        return false;
    }
    w.target = std::move(real);
    std::filesystem::path tmp = w.target;
    tmp += "." + std::to_string(::getpid()) + "." + std::to_string(s_tmp_counter.fetch_add(1)) + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        w.err = errno;
        set_error(error, "cannot create a temporary file for", w.target, w.err);
        return false;
    }
    struct stat st {};
    if (::stat(w.target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
    w.temp = std::move(tmp);
    w.fd = fd;
    return true;
}

void atomic_write_abandon(AtomicWrite& w) {
    if (w.fd >= 0) ::close(w.fd);
    w.fd = -1;
    if (!w.temp.empty()) ::unlink(w.temp.c_str());
    w.temp.clear();
}

bool atomic_write_commit(AtomicWrite& w, std::string* error) {
    if (w.fd < 0 || w.temp.empty()) {
        w.err = EBADF;
        if (error) *error = "cannot write " + w.target.string() + ": the write was not started";
        return false;
    }
    auto fail = [&](const char* what, int err) {
        atomic_write_abandon(w);
        w.err = err;
        set_error(error, what, w.target, err);
        return false;
    };
    if (::fsync(w.fd) != 0) return fail("cannot flush", errno);
    const int rc = ::close(w.fd);
    w.fd = -1;
    if (rc != 0) return fail("cannot write", errno);
    if (::rename(w.temp.c_str(), w.target.c_str()) != 0) return fail("cannot replace", errno);
    w.temp.clear();

    // The new name is in place; make the folder entry durable too. A folder
    // that cannot be opened or synced (some file systems refuse) does not
    // undo a completed replacement.
    std::filesystem::path folder = w.target.parent_path();
    if (folder.empty()) folder = ".";
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool write_file_atomic(const std::filesystem::path& target, const void* data, size_t len,
                       std::string* error) {
    AtomicWrite w;
    if (!atomic_write_begin(target, w, error)) return false;
    if (!write_all(w.fd, static_cast<const uint8_t*>(data), len)) {
        const int err = errno;
        atomic_write_abandon(w);
        w.err = err;
        set_error(error, "cannot write", w.target, err);
        return false;
    }
    return atomic_write_commit(w, error);
}

bool write_file_atomic(const std::filesystem::path& target, std::string_view text, std::string* error) {
    return write_file_atomic(target, text.data(), text.size(), error);
}

bool write_file_if_changed(const std::filesystem::path& target, const void* data, size_t len,
                           std::string* error, bool* written) {
    if (written) *written = false;
    if (file_holds(target, static_cast<const uint8_t*>(data), len)) return true;
    if (!write_file_atomic(target, data, len, error)) return false;
    if (written) *written = true;
    return true;
}

bool write_file_if_changed(const std::filesystem::path& target, std::string_view text, std::string* error,
                           bool* written) {
    return write_file_if_changed(target, text.data(), text.size(), error, written);
}

size_t remove_stale_temporaries(const std::vector<std::filesystem::path>& targets) {
    // Folder -> the names whose temporaries may lie in it.
    std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> folders;
    auto add = [&](const std::filesystem::path& file) {
        if (!file.has_filename()) return;
        std::filesystem::path folder = file.parent_path();
        if (folder.empty()) folder = ".";
        auto it =
            std::find_if(folders.begin(), folders.end(), [&](const auto& f) { return f.first == folder; });
        if (it == folders.end()) it = folders.insert(folders.end(), {folder, {}});
        it->second.push_back(file.filename().string());
    };
    for (const std::filesystem::path& t : targets) {
        if (t.empty()) continue;
        // A link's own name too: earlier writes replaced the link itself.
        add(t);
        std::filesystem::path real;
        if (write_target(t, real, nullptr) && real != t) add(real);
    }
    size_t removed = 0;
    for (const auto& [folder, names] : folders) {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) continue;
        std::vector<std::string> stale;
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view name(e->d_name);
            for (const std::string& base : names) {
                long pid = 0;
                if (temporary_of(name, base, pid) && !writer_may_be_running(pid)) {
                    stale.emplace_back(name);
                    break;
                }
            }
        }
        ::closedir(dir);
        for (const std::string& name : stale) {
            const std::filesystem::path p = folder / name;
            struct stat st {};
            if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(p.c_str()) == 0) ++removed;
        }
    }
    return removed;
}

size_t remove_stale_temporaries(const std::filesystem::path& target) {
    return remove_stale_temporaries(std::vector<std::filesystem::path>{target});
}

// ---- end of atomic replacement ----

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
