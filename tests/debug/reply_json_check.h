// A strict JSON reader for tests: tells whether a debug reply is exactly one
// well-formed JSON value (line breaks count as white space), so a cut or
// badly escaped reply is caught without a JSON library.
#pragma once
#include <cctype>
#include <cstring>
#include <string>

namespace reply_json {

// Walks the text once with a single cursor, at_, which moves forward and is not set back after a
// failure: the first false ends the whole check. value() picks a rule by the next character and
// list() calls back into it, so nested values use the call stack. whole() then demands that
// nothing but white space is left, which turns down "{} {}" and "truex". The text is held by
// reference and must outlive the reader.
class Reader {
public:
    explicit Reader(const std::string& text) : s_(text) {}
    bool whole() {
        skip();
        if (!value()) return false;
        skip();
        return at_ == s_.size();
    }

private:
    const std::string& s_;
    size_t at_ = 0;

    bool more() const { return at_ < s_.size(); }
    // '\0' stands for the end of the text. It matches no case in value() and is no digit, so an
    // empty text ends up in number() and fails there.
    char peek() const { return more() ? s_[at_] : '\0'; }
    void skip() {
        while (more() && (peek() == ' ' || peek() == '\n' || peek() == '\r' || peek() == '\t')) ++at_;
    }
    bool word(const char* w) {
        const std::string t(w);
        if (s_.compare(at_, t.size(), t) != 0) return false;
        at_ += t.size();
        return true;
    }
    bool string() {
        if (peek() != '"') return false;
        for (++at_; more(); ++at_) {
            const unsigned char c = (unsigned char)s_[at_];
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) return false;
            if (c != '\\') continue;
            ++at_;
            // strchr also finds the terminating zero of its list, so the test for '\0' below is
            // what refuses a text that ends right after a backslash.
            const char e = peek();
            if (e == 'u') {
                for (int i = 0; i < 4; ++i)
                    if (!std::isxdigit((unsigned char)s_[++at_])) return false;
            } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
                return false;
            }
        }
        return false;
    }
    bool number() {
        const size_t start = at_;
        if (peek() == '-') ++at_;
        if (!std::isdigit((unsigned char)peek())) return false;
        // A leading zero must stand alone: 0 and 0.5 pass, 01 does not.
        if (peek() == '0' && at_ + 1 < s_.size() && std::isdigit((unsigned char)s_[at_ + 1])) return false;
        while (std::isdigit((unsigned char)peek())) ++at_;
        if (peek() == '.') {
            ++at_;
            if (!std::isdigit((unsigned char)peek())) return false;
            while (std::isdigit((unsigned char)peek())) ++at_;
        }
        return at_ > start;
    }
    template <typename Item>
    bool list(char close, Item item) {
        ++at_;
        skip();
        if (peek() == close) {
            ++at_;
            return true;
        }
        for (;;) {
            skip();
            // After a comma an item is required, so [1,] fails: value() meets the ']' and number()
            // finds no digit.
            if (!item()) return false;
            skip();
            if (peek() == ',') {
                ++at_;
                continue;
            }
            if (peek() != close) return false;
            ++at_;
            return true;
        }
    }
    bool value() {
        switch (peek()) {
            case '{':
                return list('}', [this] {
                    if (!string()) return false;
                    skip();
                    if (peek() != ':') return false;
                    ++at_;
                    skip();
                    return value();
                });
            case '[':
                return list(']', [this] { return value(); });
            case '"':
                return string();
            case 't':
                return word("true");
            case 'f':
                return word("false");
            case 'n':
                return word("null");
            default:
                return number();
        }
    }
};

inline bool is_one_value(const std::string& text) {
    return Reader(text).whole();
}

}  // namespace reply_json
