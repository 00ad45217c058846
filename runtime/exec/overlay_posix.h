/* File-system side of the overlay cache: library file names, folder
 * listings and the ownership rule for every cache file the loader opens.
 * Called by the overlay loader (scans, preflight, loads) and its tests. */
#ifndef KARVO_OVERLAY_POSIX_H
#define KARVO_OVERLAY_POSIX_H
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

/* 1 when name is "RRRRRRRR_CCCCCCCC.so" or "RRRRRRRR_CCCCCCCC_XXXXXXXX.so"
 * (hex digits, either case); region and CRC key out (either may be null). */
int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* crc_key);

/* The folder holds the file "name"; 0 when it does not exist. */
int overlay_posix_file_exists(const char* path);

/* A folder the loader may read libraries from: a real folder (not a link),
 * owned by this user, writable by nobody else. 0 with a sentence otherwise. */
int overlay_posix_dir_trusted(const char* dir, char* why, size_t why_size);

/* Opens a cache file for reading without following a final link; the file
 * must be a regular file owned by this user and writable by nobody else.
 * Returns the descriptor (close-on-exec) or -1 with a sentence in why. */
int overlay_posix_open_trusted(const char* path, char* why, size_t why_size);

/* The names in dir that end in suffix and contain "_" (the "*_*.so" match),
 * sorted, as one allocation of NUL-separated names ending with an empty
 * name; *count receives the number. Null when the folder cannot be read. */
char* overlay_posix_list(const char* dir, const char* suffix, int* count);

/* Last-write time of a file in nanoseconds since 1970; 0 when it cannot
 * be read. */
uint64_t overlay_posix_write_time(const char* path);

/* 1 while a library mapped through name (a /proc/self/fd/N form) is still
 * loaded: the descriptor N must then stay open, or the dynamic loader would
 * hand that mapping out for another file opened under the same number. */
int overlay_posix_name_still_mapped(const char* name);

#ifdef __cplusplus
}
#endif
#endif
