// The shared TOML guards and the guarded parse (config/toml_guard.h,
// config/toml_file.h). Files are read through platform's bounded read: only
// regular files, opened without blocking, at most one byte past the limit.
#include "config/toml_file.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "platform/fs.h"

namespace KarvoV4 {

// The nesting pre-scan: counts open brackets and braces, and the parts of a
// dotted key, outside strings and comments. It ends a string no later than a
// TOML parser would, so it never sees less nesting than the parser builds.
bool nesting_within_limit(std::string_view s) {
    // One pass with a stack of open brackets. The stack gives the depth, and its top tells an
    // inline table from an array, which decides whether a comma starts a new key.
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
                    // An escaped quote must not end the string, so the character after a backslash
                    // is skipped in basic strings; literal strings have no escapes. A newline is
                    // not skipped, because it ends an unterminated single-line string.
                    if (basic && s[i] == '\\' && i + 1 < n && s[i + 1] != '\n') ++i;
                    ++i;
                }
                // Only the closing quote is consumed here. A newline is left for the switch below,
                // which resets the key state on it.
                if (i < n && s[i] == c) ++i;
            }
            continue;
        }
        switch (c) {
        case '\n':
            // Inside an open bracket a newline does not start a new key, so a multi-line array
            // keeps its state.
            if (open.empty()) {
                key_ctx = true;
                header = false;
                dots = 0;
            }
            break;
        case '[':
        case '{':
            // At the start of a line "[" opens a table header; after "=" key_ctx is false and the
            // same character opens an array.
            if (c == '[' && open.empty() && key_ctx) header = true;
            open.push_back(c);
            // Tested after the push: a depth equal to the limit passes, one more is refused.
            if (static_cast<int>(open.size()) > k_toml_nesting_limit) return false;
            if (c == '{') {
                key_ctx = true;
                dots = 0;
            }
            break;
        case ']':
        case '}':
            // A stray closer is ignored here, since this scan judges depth and not syntax.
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
            // From here to the next key dots belong to values, so those in 1.5 are not counted as
            // key parts.
            if (!header) key_ctx = false;
            break;
        case '.':
            // A key with d dots has d + 1 parts, so reaching the limit in dots means one part too
            // many.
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
        // The lead byte gives the length, its payload bits and the smallest code point that needs
        // this length. E2 82 AC starts with 2, becomes 0x82 and then 0x20AC, which is above 0x800
        // and accepted.
        if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, lowest = 0x80;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, lowest = 0x800;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, lowest = 0x10000;
        else return false;
        // A sequence cut off by the end of the text is refused before its missing bytes would be
        // read.
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        // C0 AF decodes to 0x2F, below 0x80, and is refused as overlong; ED A0 80 decodes to the
        // surrogate 0xD800.
        if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// An empty result means the text may be parsed; otherwise it is the reason, prefixed with `what`.
std::string toml_text_refusal(std::string_view text, std::string_view what) {
    if (!valid_utf8(text)) return std::string(what) + " is not valid UTF-8";
    if (!nesting_within_limit(text)) return std::string(what) + " nests too deeply";
    return {};
}

toml::value parse_toml_text(std::string_view text, const std::string& name, std::string_view what) {
    const std::string why = toml_text_refusal(text, what);
    // The refusal comes before the library sees the text. Syntax errors are left to toml::parse
    // and its own exceptions.
    if (!why.empty()) throw TomlRefused(why);
    std::istringstream in{std::string(text)};
    return toml::parse(in, name);
}

namespace {

std::string path_text(const std::filesystem::path& p) {
    // UTF-8 is requested explicitly because string() would use the platform's narrow encoding on
    // Windows. The copy by iterators is needed where u8string holds char8_t.
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

std::string trim_text(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
    return std::string(v);
}

// The word after `lead` up to the end of its line in the library's message.
std::string word_after(const std::string& text, std::string_view lead) {
    const size_t at = text.find(lead);
    if (at == std::string::npos) return {};
    const size_t from = at + lead.size();
    // Without a newline the count is npos - from, which substr clamps to the rest of the text.
    return trim_text(std::string_view(text).substr(from, text.find('\n', from) - from));
}

// The key whose value sits at `column` (1-based) of a TOML line: the key
// before the last '=' ahead of it, or the name of a [table] header.
std::string key_at(const std::string& line, size_t column) {
    const std::string t = trim_text(line);
    // For "[[option]]" the name runs from the first character that is not "[" to the next "]",
    // giving "option".
    if (!t.empty() && t.front() == '[') {
        const size_t b = t.find_first_not_of('[');
        const size_t e = t.find(']', b);
        return b == std::string::npos ? std::string() : trim_text(std::string_view(t).substr(b, e - b));
    }
    // Number of characters ahead of the column. For "size = 3" with column 8 it is 7, the search
    // finds "=" at index 5, and stepping back over the blank leaves "size".
    const size_t upto = std::min(line.size(), column > 0 ? column - 1 : 0);
    const size_t eq = line.rfind('=', upto == 0 ? 0 : upto - 1);
    if (eq == std::string::npos) return {};
    size_t b = eq;
    while (b > 0 && (line[b - 1] == ' ' || line[b - 1] == '\t')) --b;
    size_t a = b;
    // Blanks, "{" and "," end the key on the left, so in "{a=1,b=2}" the second value yields "b"
    // alone.
    while (a > 0 && line[a - 1] != ' ' && line[a - 1] != '\t' && line[a - 1] != '{' && line[a - 1] != ',')
        --a;
    return line.substr(a, b - a);
}

}  // namespace

// The type names are cut out of the library's message text, so this depends on its wording. A
// result reads like "the value of 'size' is a string, not an integer", after the file name and
// line.
std::string toml_type_error_sentence(const toml::type_error& e) {
    const std::string what = e.what();
    const toml::source_location& at = e.location();
    const std::string expected = word_after(what, "bad_cast to ");
    const std::string actual = word_after(what, "the actual type is ");
    const std::string key = key_at(at.line_str(), at.column());
    std::string out = at.file_name() + ":" + std::to_string(at.line()) + ": ";
    // If a part cannot be found, the first line of the library's message is used instead. This
    // also ensures that article gets a non-empty word.
    if (key.empty() || expected.empty() || actual.empty()) return out + what.substr(0, what.find('\n'));
    auto article = [](const std::string& w) {
        return std::string(w.find_first_of("aeiou") == 0 ? "an " : "a ") + w;
    };
    return out + "the value of '" + key + "' is " + article(actual) + ", not " + article(expected);
}

toml::value read_toml_file(const std::filesystem::path& path, std::string_view what) {
    const std::string name = path_text(path);
    std::string text, error;
    platform::ReadFailure failure = platform::ReadFailure::kNone;
    if (!platform::read_text_file_limited(path, k_toml_size_limit, text, &error, &failure)) {
        // The two exception types keep apart a file refused for its size or content and one that
        // could not be read.
        if (failure == platform::ReadFailure::kTooLarge)
            throw TomlRefused(name + ": " + std::string(what) + " is larger than the limit of " +
                              platform::describe_byte_limit(k_toml_size_limit));
        throw TomlUnreadable(error);
    }
    const std::string why = toml_text_refusal(text, what);
    if (!why.empty()) throw TomlRefused(name + ": " + why);
    // The text is moved into the stream, so it must not be used after this; the checks that need
    // it have already run.
    std::istringstream in(std::move(text));
    return toml::parse(in, name);
}

}  // namespace KarvoV4
