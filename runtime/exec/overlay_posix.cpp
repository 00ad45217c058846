/* File-system side of the overlay cache (see overlay_posix.h): the cache
 * name parser, folder listings and the ownership rule. A cache file that
 * another user could have written is never opened, so a library is only
 * ever loaded from what this user (or the compile command it ran) wrote. */
#include "runtime/exec/overlay_posix.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/names.h"

namespace {

// Answers the loader's questions about files in the cache: what a library name encodes, whether a
// folder or file passes the ownership rule, what a folder lists, when a file was written and
// whether a library is still mapped. The functions share no state and need no order of calls. The
// two ownership checks test the file type first, then the owner and mode, and put the reason for a
// refusal in the caller's optional buffer. They judge a symbolic link itself and not its target,
// so a link as the last path component is refused.
bool hex8(const char* s, uint32_t* out) {
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = s[i];
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = (uint32_t)(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = (uint32_t)(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = (uint32_t)(c - 'A' + 10);
        else
            return false;
        v = (v << 4) | d;
    }
    if (out) *out = v;
    return true;
}

void say(char* why, size_t size, const char* fmt, const char* path, const char* detail) {
    if (why && size) snprintf(why, size, fmt, path, detail);
}

// Owned by us and writable by nobody else: the one rule for files and folders.
const char* ownership_fault(const struct stat& st) {
    if (st.st_uid != geteuid()) return "is owned by another user";
    // Mode 0755 passes; 0775 and 0757 are refused.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "is writable by group or others";
    return nullptr;
}

}  // namespace

extern "C" {

int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* crc_key) {
    if (!name) return 0;
    // sizeof gives the suffix length only while the constant is a char array; with a pointer it
    // would give the pointer's size.
    const size_t sl = sizeof platform::kSharedLibrarySuffix - 1;
    const size_t n = strlen(name);
    const size_t short_len = 17 + sl, long_len = 26 + sl;
    if (n != short_len && n != long_len) return 0;
    if (strcmp(name + n - sl, platform::kSharedLibrarySuffix) != 0) return 0;
    uint32_t r, c;
    if (name[8] != '_' || !hex8(name, &r) || !hex8(name + 9, &c)) return 0;
    // Two groups of 8 digits and a "_" make 17 characters, a third group with its "_" makes 26.
    // 80010000_1A2B3C4D plus the suffix yields region 0x80010000 and key 0x1A2B3C4D; a third group
    // must be hex, but its value is dropped.
    if (n == long_len && (name[17] != '_' || !hex8(name + 18, nullptr))) return 0;
    if (region) *region = r;
    if (crc_key) *crc_key = c;
    return 1;
}

int overlay_posix_file_exists(const char* path) {
    struct stat st;
    // lstat makes a dangling link count as existing.
    return path && lstat(path, &st) == 0 ? 1 : 0;
}

int overlay_posix_dir_trusted(const char* dir, char* why, size_t why_size) {
    struct stat st;
    if (lstat(dir, &st) != 0) {
        say(why, why_size, "folder %s cannot be read: %s", dir, strerror(errno));
        return 0;
    }
    if (!S_ISDIR(st.st_mode)) {
        say(why, why_size, "folder %s %s", dir, "is not a real folder");
        return 0;
    }
    if (const char* f = ownership_fault(st)) {
        say(why, why_size, "folder %s %s", dir, f);
        return 0;
    }
    return 1;
}

int overlay_posix_open_trusted(const char* path, char* why, size_t why_size) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the type
    // test below then refuses.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        say(why, why_size, "%s cannot be opened: %s", path, strerror(errno));
        return -1;
    }
    struct stat st;
    const char* fault = nullptr;
    // Examining the descriptor ties the answer to the file that was opened, even if the name is
    // replaced meanwhile. On success the caller must close it.
    if (fstat(fd, &st) != 0)
        fault = "cannot be examined";
    else if (!S_ISREG(st.st_mode))
        fault = "is not a regular file";
    else
        fault = ownership_fault(st);
    if (fault) {
        say(why, why_size, "%s %s", path, fault);
        close(fd);
        return -1;
    }
    return fd;
}

// Returns the names back to back, each with its terminator, and an empty string after the last;
// the caller frees the block. No match gives a non-null block with count 0, while null means the
// folder could not be opened or memory ran out.
char* overlay_posix_list(const char* dir, const char* suffix, int* count) {
    if (count) *count = 0;
    DIR* d = opendir(dir);
    if (!d) return nullptr;
    std::vector<std::string> names;
    const size_t sl = strlen(suffix);
    while (struct dirent* e = readdir(d)) {
        const size_t n = strlen(e->d_name);
        if (n < sl + 1 || strcmp(e->d_name + n - sl, suffix) != 0) continue;
        if (!memchr(e->d_name, '_', n - sl)) continue;
        names.emplace_back(e->d_name);
    }
    closedir(d);
    // readdir has no fixed order, so sorting makes the list repeatable.
    std::sort(names.begin(), names.end());
    size_t total = 1;
    for (const auto& s : names) total += s.size() + 1;
    char* out = (char*)malloc(total);
    if (!out) return nullptr;
    char* p = out;
    for (const auto& s : names) {
        memcpy(p, s.c_str(), s.size() + 1);
        p += s.size() + 1;
    }
    *p = '\0';
    if (count) *count = (int)names.size();
    return out;
}

uint64_t overlay_posix_write_time(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) return 0;
    return (uint64_t)st.st_mtim.tv_sec * 1000000000ull + (uint64_t)st.st_mtim.tv_nsec;
}

int overlay_posix_name_still_mapped(const char* name) {
    void* h = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (!h) return 0;
    // A successful dlopen adds a reference even with RTLD_NOLOAD; without this dlclose the query
    // itself would keep the library mapped.
    dlclose(h);
    return 1;
}

}  // extern "C"
