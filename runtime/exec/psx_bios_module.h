/* BIOS modules: the known retail images and the service that builds, caches
 * and loads a native backend for one of them. Start-up's BIOS choice and the
 * launcher's BIOS callbacks call it. */
#ifndef KARVO_PSX_BIOS_MODULE_H
#define KARVO_PSX_BIOS_MODULE_H

#include <stddef.h>
#include <stdint.h>

#include "runtime/exec/psx_bios_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxKnownBiosImage {
    const char* model; /* model token, e.g. "SCPH1001" */
    const char* label; /* as printed, e.g. "SCPH-1001" */
    uint32_t crc32;    /* CRC-32 of the whole image */
    uint32_t size;     /* bytes */
} PsxKnownBiosImage;

#define PSX_KNOWN_BIOS_IMAGE_COUNT 4
/* The first row is the image the game was translated against. */
extern const PsxKnownBiosImage psx_known_bios_images[PSX_KNOWN_BIOS_IMAGE_COUNT];

typedef void (*psx_bios_module_progress_fn)(void* user, float fraction, const char* phase);

int psx_bios_module_supported(const char* exe_dir);
const char* psx_bios_module_known_id(uint32_t crc32, uint32_t size);
int psx_bios_module_is_cached(const char* bios_path, const char* cache_root);
const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* cache_root, int allow_build,
                                              char* error, size_t error_size);
void psx_bios_module_set_progress(psx_bios_module_progress_fn fn, void* user);
/* Loads and registers the module library at path; null plus a sentence. */
const PsxBiosBackend* psx_bios_module_load(const char* path, char* error, size_t error_size);
/* The module's cache path for a known image; 0 for an unknown image or a path too long. */
int psx_bios_module_cache_path(const char* bios_path, const char* cache_root, char* out, size_t out_size);

#ifdef __cplusplus
}
#endif

#endif
