/* Canonical paths for the overlay cache: the resolved form of a path or of
 * an open descriptor, and the inside-the-root test that publishing and
 * loading apply. Called by the overlay loader. */
#ifndef KARVO_OVERLAY_PATH_CANON_H
#define KARVO_OVERLAY_PATH_CANON_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif

/* 1 with the canonical (absolute, links resolved) path in dst; 0 for an
 * empty or null path, one that does not resolve, or one that does not fit. */
int overlay_path_canonicalize(const char* path, char* dst, size_t capacity);
/* The same for an open descriptor, as the kernel resolves it; 0 for a
 * negative descriptor, a null destination or a capacity below 2. */
int overlay_path_canonicalize_handle(int fd, char* dst, size_t capacity);
/* 1 when the canonical path lies inside the canonical root: byte for byte
 * equal up to the root's length and followed by a "/" there. */
int overlay_path_inside(const char* root_canon, const char* path_canon);

#ifdef __cplusplus
}
#endif
#endif
