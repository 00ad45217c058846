/* Request readers and the reply buffer of the debug server. Requests are
 * flat one-line JSON objects read by plain key search, not parsed; replies
 * are lines appended to one growing buffer that the I/O thread sends after
 * the command.
 *
 * Design notes:
 * - The reply buffer only grows: 65,536 bytes first, doubling, never above
 *   64 MiB. A line that would need more, or whose allocation fails, is
 *   dropped and marks the reply as having lost a line; the runner then
 *   replaces the whole reply by the "reply too large" error, so a client
 *   never sees a cut object marked ok.
 * - Lines are kept only while s_in_command is 1; hooks that call the senders
 *   outside a command produce nothing. */
#include "debug/debug_request.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_hooks.h"
#include "debug/debug_memory.h"

namespace {

constexpr size_t kFirstCap = 65536;          // bytes, the first capacity
constexpr size_t kMaxCap = 67108864;         // bytes, 64 MiB: never above
constexpr size_t kStackLine = 65536;         // bytes formatted on the stack

char* s_resp_buf;      // heap; null until the first line
size_t s_resp_len;     // bytes used, without the trailing NUL
size_t s_resp_cap;     // bytes allocated
int s_in_command;      // 1 while a handler runs
int s_resp_lost;       // 1 once a line of this command was dropped
int s_quit_requested;  // 1 after quit answered, until the next command

// Appends text and a newline, growing the buffer; the line is dropped (and
// the loss noted) when the buffer would pass 64 MiB or cannot grow.
void resp_append(const char* text, size_t len) {
    if (len > kMaxCap - 2 || s_resp_len > kMaxCap - 2 - len) {
        s_resp_lost = 1;
        return;
    }
    const size_t need = s_resp_len + len + 2;
    if (need > s_resp_cap) {
        size_t cap = s_resp_cap ? s_resp_cap : kFirstCap;
        while (cap < need) cap *= 2;
        if (cap > kMaxCap) {
            s_resp_lost = 1;
            return;
        }
        char* grown = static_cast<char*>(std::realloc(s_resp_buf, cap));
        if (!grown) {
            s_resp_lost = 1;
            return;
        }
        s_resp_buf = grown;
        s_resp_cap = cap;
    }
    if (len) std::memcpy(s_resp_buf + s_resp_len, text, len);
    s_resp_buf[s_resp_len + len] = '\n';
    s_resp_buf[s_resp_len + len + 1] = '\0';
    s_resp_len += len + 1;
}

void resp_clear() {
    s_resp_len = 0;
    s_resp_lost = 0;
    if (s_resp_buf) s_resp_buf[0] = '\0';
}

// The key in double quotes; false when it does not fit the 128-byte needle.
bool find_key(const char* json, const char* key, const char** after) {
    if (!json || !key) return false;
    char needle[128];
    const int n = std::snprintf(needle, sizeof needle, "\"%s\"", key);
    if (n < 0 || size_t(n) >= sizeof needle) return false;
    const char* at = std::strstr(json, needle);
    if (!at) return false;
    *after = at + n;
    return true;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

extern "C" {

int json_get_int(const char* json, const char* key, int def) {
    const char* p;
    if (!find_key(json, key, &p)) return def;
    while (*p == ' ' || *p == ':') p++;
    if (*p == '"') p++;
    if (!is_digit(*p) && *p != '-') return def;
    const long v = std::strtol(p, nullptr, 0);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

const char* json_get_str(const char* json, const char* key, char* out, size_t out_size) {
    const char* p;
    if (!find_key(json, key, &p)) return nullptr;
    if (!out || out_size == 0) return out;
    while (*p == ' ' || *p == ':') p++;
    size_t n = 0;
    if (*p == '\0' || *p == ',') {
        // present but empty
    } else if (*p == '"') {
        p++;
        while (p[n] && p[n] != '"' && n + 1 < out_size) n++;
        std::memcpy(out, p, n);
    } else {
        while (p[n] && p[n] != ',' && p[n] != '}' && p[n] != ' ' && n + 1 < out_size) n++;
        std::memcpy(out, p, n);
        bool digits = n > 0;
        for (size_t i = 0; i < n && digits; i++) digits = is_digit(p[i]);
        if (digits) {
            // A bare JSON number is decimal; hex readers then see it as hex text.
            out[n] = '\0';
            const unsigned long long v = std::strtoull(out, nullptr, 10);
            std::snprintf(out, out_size, "0x%llX", v);
            return out;
        }
    }
    out[n] = '\0';
    return out;
}

void json_escape_string(char* dst, size_t dst_size, const char* src) {
    if (!dst || dst_size == 0) return;
    size_t pos = 0;
    if (src) {
        for (const unsigned char* s = reinterpret_cast<const unsigned char*>(src); *s; s++) {
            const unsigned char c = *s;
            if (c == '"' || c == '\\') {
                if (pos + 3 > dst_size) break;
                dst[pos++] = '\\';
                dst[pos++] = char(c);
            } else if (c < 0x20) {
                if (pos + 7 > dst_size) break;
                std::snprintf(dst + pos, 7, "\\u00%02X", unsigned(c));
                pos += 6;
            } else {
                if (pos + 2 > dst_size) break;
                dst[pos++] = char(c);
            }
        }
    }
    dst[pos] = '\0';
}

void append_word_array(char* buf, size_t buf_size, size_t* pos, const uint32_t* words, unsigned count) {
    if (!buf || !pos || *pos >= buf_size) return;
    size_t p = *pos;
    auto put = [&](char c) {
        if (p + 1 < buf_size) {
            buf[p++] = c;
            buf[p] = '\0';
        }
    };
    put('[');
    for (unsigned i = 0; words && i < count; i++) {
        if (p + 16 >= buf_size) break;  // room for one more word and the bracket
        if (i) put(',');
        p += size_t(std::snprintf(buf + p, buf_size - p, "\"0x%08X\"", words[i]));
    }
    put(']');
    *pos = p;
}

void debug_command_name(const char* line, char* name, size_t name_size) {
    if (!name || name_size == 0) return;
    name[0] = '\0';
    if (!line) return;
    if (json_get_str(line, "cmd", name, name_size)) return;
    size_t n = std::strlen(line);
    if (n > name_size - 1) n = name_size - 1;
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == ' ')) n--;
    std::memcpy(name, line, n);
    name[n] = '\0';
}

DebugCommandHandler debug_command_lookup(const DebugCommandRow* table, const char* line, DebugCommandHandler fallback) {
    char name[64];
    debug_command_name(line, name, sizeof name);
    for (const DebugCommandRow* row = table; row && row->name; row++) {
        if (std::strcmp(row->name, name) == 0) return row->handler ? row->handler : fallback;
    }
    return fallback;
}

size_t debug_request_line_room(size_t have) {
    return have < DEBUG_REQUEST_LINE_MAX ? DEBUG_REQUEST_LINE_MAX - have : 0;
}

int debug_request_line_received(char* line, size_t* have, size_t got) {
    const size_t room = debug_request_line_room(*have);
    if (got > room) got = room;
    char* nl = static_cast<char*>(std::memchr(line + *have, '\n', got));
    if (nl) {
        *nl = '\0';
        if (nl > line && nl[-1] == '\r') nl[-1] = '\0';
        *have = size_t(nl - line);
        return 1;
    }
    *have += got;
    if (*have < DEBUG_REQUEST_LINE_MAX) return 0;
    line[DEBUG_REQUEST_LINE_MAX] = '\0';
    if (line[DEBUG_REQUEST_LINE_MAX - 1] == '\r') line[DEBUG_REQUEST_LINE_MAX - 1] = '\0';
    return 1;
}

void debug_reply_error(int id, const char* text) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text);
}

void debug_server_send_line(const char* text) {
    if (!s_in_command) return;
    if (!text) text = "";
    resp_append(text, std::strlen(text));
}

void debug_server_send_fmt(const char* format, ...) {
    if (!s_in_command || !format) return;
    char line[kStackLine];
    va_list ap;
    va_start(ap, format);
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (size_t(n) < sizeof line) {
        va_end(again);
        resp_append(line, size_t(n));
        return;
    }
    char* big = static_cast<char*>(std::malloc(size_t(n) + 1));
    if (!big) {
        va_end(again);
        s_resp_lost = 1;
        return;
    }
    const int m = std::vsnprintf(big, size_t(n) + 1, format, again);
    va_end(again);
    if (m == n) resp_append(big, size_t(n));
    std::free(big);
}

const char* debug_reply_data(void) {
    return s_resp_buf ? s_resp_buf : "";
}

size_t debug_reply_len(void) {
    return s_resp_len;
}

int debug_reply_in_command(void) {
    return s_in_command;
}

int debug_server_quit_requested(void) {
    return s_quit_requested;
}

void debug_server_request_quit(void) {
    s_quit_requested = 1;
}

void debug_server_run_handler(DebugCommandHandler handler, int id, const char* line) {
    resp_clear();
    s_quit_requested = 0;
    if (!handler) return;
    s_in_command = 1;
    // Changed watched bytes are told first, as event lines before the reply.
    if (debug_watchpoints_armed()) debug_server_check_watchpoints();
    handler(id, line ? line : "");
    if (s_resp_lost) {
        resp_clear();
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"reply too large\"}", id);
    }
    s_in_command = 0;
}

}  // extern "C"
