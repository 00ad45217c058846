// INI key writer: the whole file is read, edited as a list of lines and
// written back in place.
//
// Design notes:
// - Section names are compared exactly as written between the brackets
//   (letter case aside): "[ KeyMap ]" is not the KeyMap section.
// - A file that exists but cannot be loaded is never rewritten, so its lines
//   are not lost.
#include "launcher/launcher_ini.h"

#include "platform/fs.h"
#include "launcher/launcher_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

size_t skip_blanks(const std::string& s, size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i;
}

bool is_header(const std::string& line) {
    const size_t i = skip_blanks(line, 0);
    return i < line.size() && line[i] == '[';
}

std::string header_name(const std::string& line) {
    const size_t open = skip_blanks(line, 0) + 1;
    const size_t close = line.find(']', open);
    return line.substr(open, close == std::string::npos ? std::string::npos : close - open);
}

bool same_ci(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// The key in any letter case at i, then blanks, then '='.
bool key_at(const std::string& line, size_t i, const char* key) {
    const size_t n = std::strlen(key);
    if (line.size() - i < n || strncasecmp(line.data() + i, key, n) != 0) return false;
    const size_t j = skip_blanks(line, i + n);
    return j < line.size() && line[j] == '=';
}

bool blank(const std::string& line) {
    return skip_blanks(line, 0) == line.size();
}

std::string bounded(const char* fmt, const char* a, const char* b, size_t cap) {
    std::vector<char> buf(cap + 1);
    std::snprintf(buf.data(), buf.size(), fmt, a, b);
    return buf.data();
}

constexpr uint64_t kIniFileLimit = uint64_t(1) << 20;  // bytes; a settings INI is a few dozen lines

// Reads the file's lines; false when it exists but cannot be read whole.
bool read_lines(const char* path, std::vector<std::string>* lines) {
    // Bounded and only from a regular file, opened without blocking.
    std::string text, err;
    platform::ReadFailure why = platform::ReadFailure::kNone;
    if (!platform::read_text_file_limited(path, kIniFileLimit, text, &err, &why)) {
        if (why == platform::ReadFailure::kMissing) return true;
        std::fprintf(stderr, "[launcher] %s\n", err.c_str());
        return false;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines->push_back(std::move(line));
        start = end + 1;
    }
    return true;
}

// Why a section, key or value cannot be written as one line of its own, or
// nullptr. A line break would start a line of the caller's choosing (a new
// section); a key that reads as a header, a comment or holds '=' would be
// read back as something else.
const char* unwritable(const char* section, const char* key, const char* value) {
    const auto has_break = [](const char* s) { return s && std::strpbrk(s, "\r\n") != nullptr; };
    if (has_break(section) || has_break(key) || has_break(value)) return "a line break in the section, key or value";
    if (std::strchr(section, ']')) return "a ']' in the section name";
    const std::string k(key);
    const size_t at = skip_blanks(k, 0);
    if (at == k.size()) return "an empty key";
    if (k[at] == '[' || k[at] == '#' || k.find('=') != std::string::npos) return "a key that does not read back as a key";
    return nullptr;
}

}  // namespace

int launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value) {
    if (!path || !*path || !section || !key) return 0;
    if (const char* why = unwritable(section, key, value)) {
        std::fprintf(stderr, "[launcher] cannot write %s: %s\n", path, why);
        return 0;
    }
    const std::string key_line = bounded("%s = %s", key, value ? value : "", 767);
    const std::string header = bounded("[%s]%s", section, "", 95);

    std::vector<std::string> lines;
    if (!read_lines(path, &lines)) return 0;

    if (lines.empty()) {
        lines = {header, key_line};
    } else {
        size_t sec = lines.size();
        for (size_t i = 0; i < lines.size(); ++i) {
            if (is_header(lines[i]) && same_ci(header_name(lines[i]), section)) {
                sec = i;
                break;
            }
        }
        if (sec == lines.size()) {
            if (!lines.back().empty()) lines.emplace_back();
            lines.push_back(header);
            lines.push_back(key_line);
        } else {
            size_t end = sec + 1;
            while (end < lines.size() && !is_header(lines[end])) ++end;
            size_t hit = end;
            for (size_t i = sec + 1; i < end && hit == end; ++i) {
                const size_t at = skip_blanks(lines[i], 0);
                if (at < lines[i].size() && lines[i][at] == '#') continue;
                if (key_at(lines[i], at, key)) hit = i;
            }
            for (size_t i = sec + 1; i < end && hit == end; ++i) {
                size_t at = skip_blanks(lines[i], 0);
                if (at >= lines[i].size() || lines[i][at] != '#') continue;
                at = skip_blanks(lines[i], at + 1);
                if (key_at(lines[i], at, key)) hit = i;
            }
            if (hit != end) {
                lines[hit] = key_line;
            } else {
                size_t after = sec;
                for (size_t i = sec + 1; i < end; ++i) {
                    if (!blank(lines[i])) after = i;
                }
                lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after + 1), key_line);
            }
        }
    }

    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    // Replaced whole, so a crash mid-write never leaves half a file.
    if (!launcher_write_file(path, text)) return 0;
    return 1;
}

bool launcher_ini_read_line(FILE* f, std::string* line) {
    line->clear();
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\n') return true;
        line->push_back(static_cast<char>(c));
    }
    return !line->empty();
}
