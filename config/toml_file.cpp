// The shared TOML guards and the guarded parse (config/toml_guard.h,
// config/toml_file.h). The file reader opens only regular files, without
// blocking, and reads at most one byte past the limit whatever size the file
// reports.
#include "config/toml_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <vector>

namespace KarvoV4 {

// The nesting pre-scan: counts open brackets and braces, and the parts of a
// dotted key, outside strings and comments. It ends a string no later than a
// TOML parser would, so it never sees less nesting than the parser builds.
bool nesting_within_limit(std::string_view s) {
    std::vector<char> open;  // innermost last
    bool key_ctx = true;     // a key may be being written
    bool header = false;     // inside a [table] header
    int dots = 0;
    const size_t n = s.size();
    size_t i = 0;
    auto starts = [&](size_t at, const char* lit) { return s.compare(at, 3, lit) == 0; };
    while (i < n) {
        const char c = s[i];
        if (c == '#') {
            while (i < n && s[i] != '\n') ++i;
            continue;
        }
        if (c == '"' || c == '\'') {
            const bool basic = c == '"';
            if (i + 2 < n && starts(i, basic ? "\"\"\"" : "'''")) {
                i += 3;
                while (i < n && !(i + 2 < n && starts(i, basic ? "\"\"\"" : "'''"))) {
                    if (basic && s[i] == '\\') ++i;
                    ++i;
                }
                i += 3;
            } else {
                ++i;
                while (i < n && s[i] != c && s[i] != '\n') {
                    if (basic && s[i] == '\\' && i + 1 < n && s[i + 1] != '\n') ++i;
                    ++i;
                }
                if (i < n && s[i] == c) ++i;
            }
            continue;
        }
        switch (c) {
        case '\n':
            if (open.empty()) {
                key_ctx = true;
                header = false;
                dots = 0;
            }
            break;
        case '[':
        case '{':
            if (c == '[' && open.empty() && key_ctx) header = true;
            open.push_back(c);
            if (static_cast<int>(open.size()) > k_toml_nesting_limit) return false;
            if (c == '{') {
                key_ctx = true;
                dots = 0;
            }
            break;
        case ']':
        case '}':
            if (!open.empty()) open.pop_back();
            if (header && open.empty()) {
                header = false;
                key_ctx = false;
            }
            break;
        case ',':
            if (!open.empty() && open.back() == '{') {
                key_ctx = true;
                dots = 0;
            }
            break;
        case '=':
            if (!header) key_ctx = false;
            break;
        case '.':
            if (key_ctx && ++dots >= k_toml_nesting_limit) return false;
            break;
        default: break;
        }
        ++i;
    }
    return true;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len = 0;
        uint32_t cp = 0, lowest = 0;
        if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, lowest = 0x80;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, lowest = 0x800;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, lowest = 0x10000;
        else return false;
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::string toml_text_refusal(std::string_view text, std::string_view what) {
    if (!valid_utf8(text)) return std::string(what) + " is not valid UTF-8";
    if (!nesting_within_limit(text)) return std::string(what) + " nests too deeply";
    return {};
}

toml::value parse_toml_text(std::string_view text, const std::string& name, std::string_view what) {
    const std::string why = toml_text_refusal(text, what);
    if (!why.empty()) throw TomlRefused(why);
    std::istringstream in{std::string(text)};
    return toml::parse(in, name);
}

namespace {

std::string path_text(const std::filesystem::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

// The whole file, or false when it is no regular file or a read fails; stops
// one byte past `limit`.
bool read_regular_file(const std::filesystem::path& path, uint64_t limit, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    out.clear();
    if (ok) {
        const uint64_t cap = limit + 1;
        const uint64_t first = std::min<uint64_t>(static_cast<uint64_t>(st.st_size), limit) + 1;
        out.resize(static_cast<size_t>(first));
        size_t have = 0;
        for (;;) {
            if (have == out.size()) {
                if (out.size() >= cap) break;
                out.resize(static_cast<size_t>(std::min<uint64_t>(cap, out.size() * 2)));
            }
            const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
            if (n < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            if (n == 0) break;
            have += static_cast<size_t>(n);
        }
        out.resize(have);
    }
    ::close(fd);
    return ok;
}

}  // namespace

toml::value read_toml_file(const std::filesystem::path& path, std::string_view what) {
    const std::string name = path_text(path);
    std::string text;
    if (!read_regular_file(path, k_toml_size_limit, text))
        throw std::runtime_error("toml::parse: file open error -> " + name);
    if (text.size() > k_toml_size_limit) throw TomlRefused(name + ": " + std::string(what) + " is too large");
    const std::string why = toml_text_refusal(text, what);
    if (!why.empty()) throw TomlRefused(name + ": " + why);
    std::istringstream in(std::move(text));
    return toml::parse(in, name);
}

}  // namespace KarvoV4
