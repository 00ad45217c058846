/*
 * Checks the path, hands the bytes to the platform's atomic writer and reports a failure both on
 * stderr and through why.
 */
#include "launcher/launcher_files.h"

#include <cstdio>

#include "platform/fs.h"

bool launcher_write_file(const char* path, const void* data, size_t size, std::string* why) {
    std::string reason;
    const bool ok = path && *path && platform::write_file_atomic(path, data, size, &reason);
    if (!ok) {
        // A null or empty path skips the platform call, which leaves reason empty.
        if (reason.empty()) reason = "no file name";
        std::fprintf(stderr, "[launcher] cannot write %s: %s\n", path ? path : "", reason.c_str());
    }
    if (why) *why = ok ? std::string() : reason;
    return ok;
}

bool launcher_write_file(const char* path, std::string_view bytes, std::string* why) {
    return launcher_write_file(path, bytes.data(), bytes.size(), why);
}
