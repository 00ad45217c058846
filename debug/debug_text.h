// Reply text built into one fixed buffer, shared by the command families.
// A piece goes in whole or not at all, so a listing is cut at a record and
// still closes; once a plain piece has not fitted, later ones are refused
// too, so the text never has a hole in the middle.
#ifndef KARVO_DEBUG_TEXT_H
#define KARVO_DEBUG_TEXT_H
#include <stddef.h>
#include <stdint.h>

class DebugText {
public:
    explicit DebugText(size_t capacity);
    ~DebugText();
    DebugText(const DebugText&) = delete;
    DebugText& operator=(const DebugText&) = delete;

    bool ok() const { return buf_ != nullptr; }
    const char* c_str() const { return buf_ ? buf_ : ""; }
    size_t size() const { return len_; }
    // Bytes still free, the closing NUL included.
    size_t room() const { return cap_ - len_; }
    // Some piece was refused.
    bool full() const { return full_; }

    // Dropping a record whole: take the mark before it, rewind when it failed.
    size_t mark() const { return len_; }
    void rewind(size_t mark);
    // Lets the closing text in after a record was refused.
    void reopen() { full_ = false; }
    // For a piece written some other way that did not fit.
    void set_full() { full_ = true; }
    // A reply budget below what was allocated.
    void limit(size_t capacity);

    // printf piece; refused (and the text marked full) when it does not fit.
    bool add(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A record that must leave `keep` bytes free for what closes the text;
    // refusing it does not mark the text full, so the closing still goes in.
    bool add_keep(size_t keep, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // Hand-formatted pieces for the large dumps, same whole-or-nothing rule.
    bool put(const char* s, size_t n);
    template <size_t N>
    bool lit(const char (&s)[N]) {
        return put(s, N - 1);
    }
    void u(uint64_t v);
    void i(int64_t v);
    // "0x%0NX" with its quotes, N at most 8.
    void hex(uint32_t v, int digits);
    // ["0x%08X",...], cut short (still closed) `keep` bytes before the end.
    void words(const uint32_t* w, unsigned count, size_t keep = 0);
    // Two lower-case digits a byte; stops while fewer than 3 bytes are free.
    void bytes(const uint8_t* p, size_t n);

private:
    bool vadd(size_t keep, bool mark, const char* format, __builtin_va_list ap);

    char* buf_;
    size_t cap_;
    size_t len_ = 0;
    bool full_ = false;
};

#endif
