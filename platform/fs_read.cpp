// Bounded reads (platform/fs.h): the one way this program opens a file that
// came from outside for reading. The open is non-blocking, so a FIFO with no
// writer or a device answers at once; the kind is then checked on the open
// descriptor (no window between a check and the open), and only a regular
// file is read. A whole-file read stops one byte past its limit whatever
// size the file claims (files under /proc claim 0), so an endless source can
// cost no more than the limit.
#include "platform/fs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

void fail(std::string* error, ReadFailure* why, ReadFailure kind, const std::string& text) {
    if (error) *error = text;
    if (why) *why = kind;
}

const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

template <typename Buffer>
bool read_whole(const std::filesystem::path& path, uint64_t limit, Buffer& out, std::string* error,
                ReadFailure* why) {
    if (why) *why = ReadFailure::kNone;
    RegularFile file;
    if (!file.open(path, error, why)) return false;
    auto too_large = [&] {
        fail(error, why, ReadFailure::kTooLarge,
             "cannot read " + path.string() + ": it is larger than the limit of " +
                 describe_byte_limit(limit));
        return false;
    };
    if (file.size() > limit) return too_large();
    // One byte past the limit shows a file that grew or lied about its size.
    const uint64_t cap = limit == UINT64_MAX ? limit : limit + 1;
    Buffer data;
    data.resize(size_t(std::min<uint64_t>(cap, std::max<uint64_t>(file.size() + 1, 4096))));
    size_t have = 0;
    for (;;) {
        if (have == data.size()) {
            if (data.size() >= cap) break;
            data.resize(size_t(std::min<uint64_t>(cap, uint64_t(data.size()) * 2)));
        }
        const ssize_t n = ::read(file.fd(), data.data() + have, data.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(error, why, ReadFailure::kRead,
                 "cannot read " + path.string() + ": " + std::strerror(errno));
            return false;
        }
        if (n == 0) break;
        have += size_t(n);
    }
    if (have > limit) return too_large();
    data.resize(have);
    out = std::move(data);
    return true;
}

}  // namespace

RegularFile::~RegularFile() {
    close();
}

RegularFile& RegularFile::operator=(RegularFile&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        size_ = o.size_;
        o.fd_ = -1;
    }
    return *this;
}

void RegularFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

bool RegularFile::open(const std::filesystem::path& path, std::string* error, ReadFailure* why) {
    close();
    if (why) *why = ReadFailure::kNone;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        fail(error, why, err == ENOENT || err == ENOTDIR ? ReadFailure::kMissing : ReadFailure::kOpen,
             "cannot open " + path.string() + ": " + std::strerror(err));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        fail(error, why, ReadFailure::kOpen, "cannot open " + path.string() + ": " + std::strerror(err));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(error, why, ReadFailure::kNotRegular,
             S_ISDIR(st.st_mode) ? "cannot read " + path.string() + ": " + std::strerror(EISDIR)
                                 : "cannot read " + path.string() + ": it is " + kind_of(st.st_mode) +
                                       ", not a regular file");
        return false;
    }
    // Regular files never block; clearing the flag keeps later readers of
    // the descriptor (streams) on the ordinary semantics.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
    size_ = uint64_t(st.st_size);
    return true;
}

int64_t RegularFile::read_at(uint64_t offset, void* out, size_t len) const {
    if (fd_ < 0) return -1;
    size_t have = 0;
    while (have < len) {
        const ssize_t n = ::pread(fd_, static_cast<char*>(out) + have, len - have, off_t(offset + have));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        have += size_t(n);
    }
    return int64_t(have);
}

FILE* RegularFile::release_to_stream() {
    if (fd_ < 0) return nullptr;
    FILE* f = ::fdopen(fd_, "rb");
    if (!f) ::close(fd_);
    fd_ = -1;
    size_ = 0;
    return f;
}

FILE* open_regular_stream(const std::filesystem::path& path, uint64_t limit, std::string* error,
                          ReadFailure* why) {
    RegularFile file;
    if (!file.open(path, error, why)) return nullptr;
    if (file.size() > limit) {
        fail(error, why, ReadFailure::kTooLarge,
             "cannot read " + path.string() + ": it is larger than the limit of " +
                 describe_byte_limit(limit));
        return nullptr;
    }
    FILE* f = file.release_to_stream();
    if (!f)
        fail(error, why, ReadFailure::kOpen, "cannot open " + path.string() + ": " + std::strerror(errno));
    return f;
}

bool read_file_limited(const std::filesystem::path& path, uint64_t limit, std::vector<uint8_t>& out,
                       std::string* error, ReadFailure* why) {
    return read_whole(path, limit, out, error, why);
}

bool read_text_file_limited(const std::filesystem::path& path, uint64_t limit, std::string& out,
                            std::string* error, ReadFailure* why) {
    return read_whole(path, limit, out, error, why);
}

bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* error) {
    return read_whole(path, k_read_file_default_limit, out, error, nullptr);
}

bool read_text_file(const std::filesystem::path& path, std::string& out, std::string* error) {
    return read_whole(path, k_read_file_default_limit, out, error, nullptr);
}

std::string describe_byte_limit(uint64_t limit) {
    if (limit >= (uint64_t(1) << 30) && limit % (uint64_t(1) << 30) == 0)
        return std::to_string(limit >> 30) + " GiB";
    if (limit >= (uint64_t(1) << 20) && limit % (uint64_t(1) << 20) == 0)
        return std::to_string(limit >> 20) + " MiB";
    if (limit >= 1024 && limit % 1024 == 0) return std::to_string(limit >> 10) + " KiB";
    return std::to_string(limit) + " bytes";
}

}  // namespace platform
