// Persistent per-game option table: arming, the ".options" file reader,
// the exit-time writer and the debug JSON report (see game_options.h).
//
// Design notes:
// - g_count is 0 while disarmed; every other array is meaningful only below it.
// - Values are read with 32-bit long semantics (clamped to int32) whatever the
//   host's long width, so a file means the same on every platform.
// - The writer replaces the file atomically: a crash at exit never leaves a
//   half-written options file.
#include "config/game_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/fs.h"
#include "platform/log.h"
#include "runtime/core/memory.h"


namespace {

constexpr int kMax = GAME_OPTIONS_MAX_FIELDS;
constexpr uint64_t kOptionsFileLimit = uint64_t(64) << 10;  // bytes; a few dozen short lines

int g_count = 0;
char g_path[GAME_OPTIONS_PATH_MAX];
char g_name[kMax][32];
uint32_t g_addr[kMax];
uint8_t g_size[kMax];
int32_t g_vmin[kMax];
int32_t g_vmax[kMax];
uint32_t g_loaded[kMax];
uint8_t g_loaded_valid[kMax];
int g_have_file = 0;
int g_dbg_fopen = 0;
int g_dbg_matched = 0;
int g_dbg_rejected = 0;
int g_dbg_ver_bad = 0;

uint32_t (*s_reader)(uint32_t) = nullptr;

uint32_t read_guest_byte(uint32_t address) {
    if (s_reader) return s_reader(address) & 0xFF;
    return psx_read_byte(address) & 0xFF;
}

uint32_t field_value(int i) {
    uint32_t v = 0;
    for (int b = 0; b < g_size[i]; ++b) v |= read_guest_byte(g_addr[i] + static_cast<uint32_t>(b)) << (8 * b);
    return v;
}

// strtol(base 0) as a 32-bit long does it: overflow saturates at the int32 limits.
int32_t strtol32(const char* s) {
    errno = 0;
    const long long v = std::strtoll(s, nullptr, 0);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Bounded appender: text is cut, never overrun; pos never passes size - 1.
struct Out {
    char* buf;
    int size;
    int pos;
    void raw(const char* s) {
        while (*s && pos < size - 1) buf[pos++] = *s++;
        buf[pos] = '\0';
    }
    void fmt(const char* f, ...) __attribute__((format(printf, 2, 3))) {
        char tmp[256];
        va_list ap;
        va_start(ap, f);
        std::vsnprintf(tmp, sizeof tmp, f, ap);
        va_end(ap);
        raw(tmp);
    }
    void json_string(const char* s) {
        raw("\"");
        for (; *s; ++s) {
            const unsigned char c = static_cast<unsigned char>(*s);
            char esc[8];
            if (c == '"') {
                raw("\\\"");
            } else if (c == '\\') {
                raw("\\\\");
            } else if (c < 0x20) {
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                raw(esc);
            } else {
                esc[0] = static_cast<char>(c);
                esc[1] = '\0';
                raw(esc);
            }
        }
        raw("\"");
    }
};

}  // namespace

extern "C" void game_options_set_byte_reader(uint32_t (*reader)(uint32_t)) {
    s_reader = reader;
}

extern "C" int game_options_configure(const char* path, const uint32_t* addresses, const uint32_t* sizes,
                                      const char* const* names, const int32_t* minimums,
                                      const int32_t* maximums, int count) {
    g_count = 0;
    if (path == nullptr || count <= 0 || addresses == nullptr) return 0;
    if (count > kMax) count = kMax;
    const size_t len = std::strlen(path);
    if (len >= sizeof g_path) {
        karvo_log("game options persistence disarmed: options file path is %zu bytes, the limit is %zu", len,
                  sizeof g_path - 1);
        return 0;
    }
    std::memcpy(g_path, path, len + 1);
    for (int i = 0; i < count; ++i) {
        g_addr[i] = addresses[i];
        g_size[i] = (sizes && sizes[i] == 2) ? 2 : 1;
        const char* n = (names && names[i]) ? names[i] : "f";
        std::snprintf(g_name[i], sizeof g_name[i], "%s", n);
        g_vmin[i] = minimums ? minimums[i] : INT32_MIN;
        g_vmax[i] = maximums ? maximums[i] : INT32_MAX;
        g_loaded[i] = 0;
        g_loaded_valid[i] = 0;
    }
    g_have_file = g_dbg_fopen = g_dbg_matched = g_dbg_rejected = g_dbg_ver_bad = 0;
    g_count = count;

    // A few short lines; the bound keeps an endless stream under this name
    // from holding the start-up.
    std::string text, err;
    platform::ReadFailure why = platform::ReadFailure::kNone;
    if (!platform::read_text_file_limited(g_path, kOptionsFileLimit, text, &err, &why)) {
        if (why != platform::ReadFailure::kMissing)
            std::fprintf(stderr, "karvo: game options file ignored: %s\n", err.c_str());
        return g_count;
    }
    g_dbg_fopen = 1;
    int accepted = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        // As a 256-byte line buffer reads it: 255 characters, NUL-terminated.
        char line[256];
        const size_t n = std::min<size_t>(nl + 1 - pos, sizeof line - 1);
        std::memcpy(line, text.data() + pos, std::min(n, text.size() - pos));
        line[std::min(n, text.size() - pos)] = '\0';
        pos = nl + 1;
        if (line[0] == '\n' || line[0] == '\r' || line[0] == '#') continue;
        char* eq = std::strchr(line, '=');
        if (eq == nullptr) continue;
        *eq = '\0';
        const int32_t value = strtol32(eq + 1);
        if (std::strcmp(line, "format_version") == 0) {
            if (value > 1) {
                g_dbg_ver_bad = 1;
                return g_count;
            }
            continue;
        }
        for (int j = 0; j < g_count; ++j) {
            if (std::strcmp(line, g_name[j]) != 0) continue;
            if (value < g_vmin[j] || value > g_vmax[j]) {
                ++g_dbg_rejected;
            } else {
                g_loaded[j] = static_cast<uint32_t>(value);
                g_loaded_valid[j] = 1;
                ++accepted;
            }
            break;
        }
    }
    g_dbg_matched = accepted;
    g_have_file = accepted != 0 ? 1 : 0;
    return g_count;
}

extern "C" uint32_t psx_game_option_store(uint32_t address, uint32_t fallback) {
    if (!g_have_file) return fallback;
    for (int i = 0; i < g_count; ++i)
        if ((g_addr[i] & 0x1FFFFFFFu) == (address & 0x1FFFFFFFu))
            return g_loaded_valid[i] ? g_loaded[i] : fallback;
    return fallback;
}

extern "C" void game_options_save_now(void) {
    if (g_count <= 0) return;
    uint32_t values[kMax];
    bool any = false;
    for (int i = 0; i < g_count; ++i) {
        values[i] = field_value(i);
        any = any || values[i] != 0;
    }
    if (!any && !g_have_file) return;  // a run that never touched the options leaves no file
    std::string text = "# Persistent game options (issue #5). Written by the runtime on exit.\n";
    text += "format_version=1\n";
    for (int i = 0; i < g_count; ++i) {
        text += g_name[i];
        text += "=" + std::to_string(values[i]) + "\n";
    }
    // Silent on failure: this runs from atexit with nobody left to tell.
    platform::write_file_atomic(g_path, std::string_view(text), nullptr);
}

extern "C" int game_options_debug_json(char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    Out o{buffer, size, 0};
    buffer[0] = '\0';
    char path[GAME_OPTIONS_PATH_MAX];
    std::snprintf(path, sizeof path, "%s", g_path);
    for (char* c = path; *c; ++c)
        if (*c == '\\') *c = '/';
    o.fmt(
        "{\"count\":%d,\"have_file\":%d,\"fopen\":%d,\"matched\":%d,\"rejected\":%d,\"version_rejected\":%d,"
        "\"format_version\":%d,\"path\":",
        g_count, g_have_file, g_dbg_fopen, g_dbg_matched, g_dbg_rejected, g_dbg_ver_bad, 1);
    o.json_string(path);
    o.raw(",\"fields\":[");
    for (int i = 0; i < g_count && o.pos < size - 1; ++i) {
        o.raw(i ? ",{\"name\":" : "{\"name\":");
        o.json_string(g_name[i]);
        o.fmt(",\"addr\":\"0x%08X\",\"size\":%d,\"min\":%d,\"max\":%d,\"loaded\":%u,\"valid\":%d,\"cur\":%u}",
              g_addr[i], g_size[i], g_vmin[i], g_vmax[i], g_loaded[i], g_loaded_valid[i], field_value(i));
    }
    o.raw("]}");
    return o.pos;
}
