// The run-files folder: one fixed buffer written at start-up, read by every
// writer of a run file, signal handlers included.
#include "state/run_files.h"

#include <cstring>

namespace {

constexpr size_t kDirCap = 3072;  // leaves room in a PATH_MAX buffer for the name
char s_dir[kDirCap];              // "" = the working folder; else ends in '/'

}  // namespace

extern "C" {

int psx_run_files_set_dir(const char* dir) {
    if (!dir || !*dir) {
        s_dir[0] = '\0';
        return 1;
    }
    const size_t n = std::strlen(dir);
    const bool slash = dir[n - 1] == '/';
    if (n + (slash ? 0 : 1) + 1 > kDirCap) return 0;
    std::memcpy(s_dir, dir, n);
    if (!slash) s_dir[n] = '/';
    s_dir[n + (slash ? 0 : 1)] = '\0';
    return 1;
}

int psx_run_file_path(const char* name, char* out, size_t cap) {
    if (!name || !out || cap == 0) return 0;
    const size_t d = std::strlen(s_dir), n = std::strlen(name);
    if (d + n + 1 > cap) {
        out[0] = '\0';
        return 0;
    }
    std::memcpy(out, s_dir, d);
    std::memcpy(out + d, name, n + 1);
    return 1;
}

}  // extern "C"
