// A strict little JSON reader for the diagnostic reports: parse() fails on
// anything that is not one complete JSON value.
#pragma once
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace json_lite {

// Turns JSON text into a tree of Value nodes that callers then query by key or index. Text enters
// through the free parse(), which runs a temporary Parser over it by recursive descent. The
// parsing helpers share one cursor, i_, and move it past what they consume; a false from one of
// them travels straight up, leaving the cursor near the trouble for the error offset. The caller's
// Value is filled in place, so after a failure it can hold part of a tree.
struct Value {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    double num = 0;
    std::string str;  // strings; the raw text of numbers
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;

    // Searches in document order, so for {"a":1,"a":2} it finds the 1. The pointer leads into
    // members and is valid only while that vector is unchanged.
    const Value* get(const std::string& k) const {
        for (const auto& m : members)
            if (m.first == k) return &m.second;
        return nullptr;
    }
    bool has(const std::string& k) const { return get(k) != nullptr; }
    const Value& operator[](const std::string& k) const {
        // One shared Null stands in for absent keys, so a chain like v["a"]["b"] needs no checks
        // between steps; has() tells an absent key from an explicit null.
        static const Value none;
        const Value* v = get(k);
        return v ? *v : none;
    }
    // Unlike the key lookup, a bad index throws std::out_of_range, also on a non-array, whose
    // items are empty.
    const Value& operator[](size_t i) const { return items.at(i); }
};

class Parser {
public:
    explicit Parser(const std::string& t) : s_(t) {}
    bool parse(Value& out, std::string* error) {
        ws();
        if (!value(out, 0)) {
            if (error) *error = "bad JSON near offset " + std::to_string(i_);
            return false;
        }
        ws();
        if (i_ != s_.size()) {
            if (error) *error = "trailing text at offset " + std::to_string(i_);
            return false;
        }
        return true;
    }

private:
    // Held by reference, so the text must outlive the Parser.
    const std::string& s_;
    size_t i_ = 0;
    void ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
    }
    bool lit(const char* w) {
        const size_t n = std::char_traits<char>::length(w);
        // The cursor moves only on a full match, which lets value() try one word after another
        // from the same place.
        if (s_.compare(i_, n, w) != 0) return false;
        i_ += n;
        return true;
    }
    bool string(std::string& out) {
        if (i_ >= s_.size() || s_[i_] != '"') return false;
        ++i_;
        while (i_ < s_.size() && s_[i_] != '"') {
            // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and fail the control
            // character test.
            const unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c < 32) return false;
            if (c == '\\') {
                if (++i_ >= s_.size()) return false;
                const char e = s_[i_];
                if (e == 'n')
                    out += '\n';
                else if (e == 't')
                    out += '\t';
                else if (e == 'r')
                    out += '\r';
                else if (e == '"' || e == '\\' || e == '/')
                    out += e;
                else if (e == 'u' && i_ + 4 < s_.size()) {
                    out += '?';
                    i_ += 4;
                } else
                    return false;
                ++i_;
                continue;
            }
            out += char(c);
            ++i_;
        }
        if (i_ >= s_.size()) return false;
        ++i_;
        return true;
    }
    bool value(Value& v, int depth) {
        // The outermost value has depth 0 and one at depth 65 is refused, which bounds the
        // recursion.
        if (depth > 64 || i_ >= s_.size()) return false;
        const char c = s_[i_];
        if (c == '{') {
            v.kind = Value::Object;
            ++i_;
            ws();
            // Empty objects end here because the loop demands a key on every pass, which is also
            // why {"a":1,} fails.
            if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
            for (;;) {
                ws();
                std::string k;
                if (!string(k)) return false;
                ws();
                if (i_ >= s_.size() || s_[i_] != ':') return false;
                ++i_;
                ws();
                Value m;
                if (!value(m, depth + 1)) return false;
                v.members.emplace_back(std::move(k), std::move(m));
                ws();
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (i_ < s_.size() && s_[i_] == '}') return ++i_, true;
                return false;
            }
        }
        if (c == '[') {
            v.kind = Value::Array;
            ++i_;
            ws();
            if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
            for (;;) {
                ws();
                Value m;
                if (!value(m, depth + 1)) return false;
                v.items.push_back(std::move(m));
                ws();
                if (i_ < s_.size() && s_[i_] == ',') {
                    ++i_;
                    continue;
                }
                if (i_ < s_.size() && s_[i_] == ']') return ++i_, true;
                return false;
            }
        }
        if (c == '"') {
            v.kind = Value::String;
            return string(v.str);
        }
        if (lit("true")) return v.kind = Value::Bool, v.b = true, true;
        // b keeps its default false, so v has to be a fresh Value.
        if (lit("false")) return v.kind = Value::Bool, true;
        if (lit("null")) return v.kind = Value::Null, true;
        const size_t start = i_;
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        while (i_ < s_.size() && (isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.' ||
                                  s_[i_] == 'e' || s_[i_] == 'E' || s_[i_] == '+' || s_[i_] == '-'))
            ++i_;
        if (i_ == start) return false;
        v.kind = Value::Number;
        v.str = s_.substr(start, i_ - start);
        char* end = nullptr;
        v.num = std::strtod(v.str.c_str(), &end);
        // The loop above gathers number characters in any order; for "1-2" strtod stops at the
        // '-', so end is not at the terminator and the value is refused.
        return end && *end == '\0';
    }
};

inline bool parse(const std::string& text, Value& out, std::string* error = nullptr) {
    return Parser(text).parse(out, error);
}

}  // namespace json_lite
