// Guarded reads and writes of the binding files. The writer goes through
// platform::write_file_atomic, so a crash leaves the old file or the new
// one; a file that exists but cannot be read is never overwritten, since
// it may hold the runtime's own sections or the user's edits.
#include "launcher/binds/binds_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/fs.h"
#include "launcher/launcher_files.h"

namespace {
// A binding file is a few hundred short lines; this bounds an endless stream.
constexpr uint64_t kBindsFileLimit = uint64_t(1) << 20;  // bytes
std::string s_last_read_error;
}  // namespace

const char* binds_last_read_error() {
    return s_last_read_error.c_str();
}

BindsRead binds_read_file(const char* path, std::string* text) {
    text->clear();
    // Bounded and only from a regular file, opened without blocking: a FIFO
    // or an endless device under the name is refused at once and kept.
    s_last_read_error.clear();
    platform::ReadFailure why = platform::ReadFailure::kNone;
    if (platform::read_text_file_limited(path, kBindsFileLimit, *text, &s_last_read_error, &why)) {
        s_last_read_error.clear();
        return BindsRead::kRead;
    }
    text->clear();
    if (why == platform::ReadFailure::kMissing) return BindsRead::kMissing;
    return BindsRead::kUnreadable;
}

namespace {
bool s_last_write_ok = false;
}

bool binds_last_write_ok() { return s_last_write_ok; }

void binds_refuse_write(const char* path) {
    s_last_write_ok = false;
    std::fprintf(stderr, "[launcher] cannot write %s: the existing file cannot be read\n", path);
}

bool binds_write_file(const char* path, const std::string& text) {
    s_last_write_ok = false;
    {
        platform::RegularFile existing;
        std::string err;
        platform::ReadFailure why = platform::ReadFailure::kNone;
        char probe;
        if (existing.open(path, &err, &why) ? existing.read_at(0, &probe, 1) < 0
                                            : why != platform::ReadFailure::kMissing) {
            std::fprintf(stderr, "[launcher] cannot write %s: the existing file cannot be read (%s)\n", path,
                         err.empty() ? std::strerror(errno) : err.c_str());
            return false;
        }
    }
    if (!launcher_write_file(path, text)) return false;
    s_last_write_ok = true;
    return true;
}

std::string binds_clean_name(const char* name) {
    if (!name) return {};
    std::string out;
    for (const char* p = name; *p; ++p) {
        const char c = *p;
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) continue;
        out += c;
    }
    size_t b = 0, e = out.size();
    while (b < e && out[b] == ' ') ++b;
    while (e > b && out[e - 1] == ' ') --e;
    return out.substr(b, e - b);
}

std::string binds_clean_id(const char* id) {
    std::string out;
    if (!id) return out;
    for (const char* p = id; *p && out.size() < 39; ++p) {
        const unsigned char u = static_cast<unsigned char>(*p);
        if (u <= 0x20 || u == 0x7f || std::strchr("[]=;#", *p)) continue;
        out += (u >= 'A' && u <= 'Z') ? char(u - 'A' + 'a') : *p;
    }
    return out;
}

bool binds_next_piece(const std::string& text, size_t* pos, std::string* piece) {
    if (*pos >= text.size()) return false;
    size_t end = *pos;
    while (end < text.size() && end - *pos < 255) {
        if (text[end++] == '\n') break;
    }
    piece->assign(text, *pos, end - *pos);
    *pos = end;
    return true;
}
