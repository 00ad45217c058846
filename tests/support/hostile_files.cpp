// Hostile inputs for reader tables (support/hostile_files.h).
#include "support/hostile_files.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace karvo_test {

const std::vector<HostileFile>& hostile_files() {
    static const std::vector<HostileFile> k = {
        {"fifo", HostileKind::kFifo, "it is a FIFO, not a regular file"},
        {"dev_zero_link", HostileKind::kDevZero, "it is a character device, not a regular file"},
        {"folder", HostileKind::kFolder, "Is a directory"},
    };
    return k;
}

void make_hostile(const fs::path& path, HostileKind kind) {
    switch (kind) {
        case HostileKind::kFifo:
            // mkfifo reports through errno, so its failure is turned into the exception type that
            // the std::filesystem calls in the other cases throw themselves.
            if (::mkfifo(path.c_str(), 0600) != 0)
                throw fs::filesystem_error("mkfifo", path, std::error_code(errno, std::generic_category()));
            return;
        case HostileKind::kDevZero:
            fs::create_symlink("/dev/zero", path);
            return;
        case HostileKind::kFolder:
            fs::create_directory(path);
            return;
    }
}

bool still_hostile(const fs::path& path, HostileKind kind) {
    std::error_code ec;
    switch (kind) {
        case HostileKind::kFifo:
            // symlink_status neither opens the file nor follows a link, so this cannot block on
            // the FIFO. When nothing is there any more, the answer is false and not an exception.
            return fs::is_fifo(fs::symlink_status(path, ec));
        case HostileKind::kDevZero:
            // Following the link would report the character device behind it, so the link itself
            // is examined, and its target read only once it is known to be a link.
            return fs::is_symlink(fs::symlink_status(path, ec)) && fs::read_symlink(path, ec) == "/dev/zero";
        case HostileKind::kFolder:
            return fs::is_directory(fs::symlink_status(path, ec));
    }
    return false;
}

void make_sparse(const fs::path& path, uint64_t size) {
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f) std::fclose(f);
    }
    // resize_file needs an existing file, hence the empty one made above. If that could not be
    // made, this call throws.
    fs::resize_file(path, size);
}

std::vector<UnreadableFile> unreadable_settings_files() {
    std::vector<UnreadableFile> cases;
    for (const auto& h : hostile_files())
        cases.push_back({h.label, [h](const fs::path& p) { make_hostile(p, h.kind); },
                         [h](const fs::path& p) { return still_hostile(p, h.kind); }, h.reason});
    cases.push_back({"over_the_limit", [](const fs::path& p) { make_sparse(p, (uint64_t(1) << 20) + 1); },
                     [](const fs::path& p) { return fs::file_size(p) == (uint64_t(1) << 20) + 1; },
                     "it is larger than the limit of 1 MiB"});
    return cases;
}

// False covers more than a timeout: a failed fork, a child killed by a signal and a child with a
// non-zero exit status give it too.
bool returns_within(int ms, const std::function<void()>& fn) {
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        fn();
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
        // otherwise run or be written twice.
        _exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // WNOHANG returns at once while the child still runs, so the loop can watch the deadline
        // between its 5 ms sleeps.
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
}

}  // namespace karvo_test
