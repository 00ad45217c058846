/* Canonical paths for the overlay cache (see overlay_path_canon.h). Names
 * are case-sensitive here, so the root test is an exact byte compare at a
 * component boundary: /x/CACHE is not inside /x/cache, nor /x/cache-other. */
#include "runtime/exec/overlay_path_canon.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {

int overlay_path_canonicalize(const char* path, char* dst, size_t capacity) {
    if (!path || !*path || !dst || capacity < 2) return 0;
    char* r = realpath(path, nullptr);
    if (!r) return 0;
    const size_t n = strlen(r);
    const int ok = n < capacity;
    if (ok) memcpy(dst, r, n + 1);
    free(r);
    return ok;
}

int overlay_path_canonicalize_handle(int fd, char* dst, size_t capacity) {
    if (fd < 0 || !dst || capacity < 2) return 0;
    char link[64], buf[1024];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, buf, sizeof buf);
    if (n <= 0 || (size_t)n >= sizeof buf || buf[0] != '/') return 0;
    if ((size_t)n >= capacity) return 0;
    memcpy(dst, buf, (size_t)n);
    dst[n] = '\0';
    // The kernel marks a file removed since it was opened; that is no path.
    static const char kDeleted[] = " (deleted)";
    const size_t dl = sizeof kDeleted - 1;
    if ((size_t)n > dl && memcmp(dst + n - dl, kDeleted, dl) == 0 && access(dst, F_OK) != 0) return 0;
    return 1;
}

int overlay_path_inside(const char* root_canon, const char* path_canon) {
    if (!root_canon || !path_canon || !*root_canon) return 0;
    size_t l = strlen(root_canon);
    while (l > 0 && root_canon[l - 1] == '/') --l;
    if (l == 0) return path_canon[0] == '/';
    return strncmp(root_canon, path_canon, l) == 0 && path_canon[l] == '/';
}

}  // extern "C"
