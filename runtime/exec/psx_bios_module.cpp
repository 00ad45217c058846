// BIOS modules: the table of known retail images (the real, shared
// definition) and the module service. The service is a stand-in until the
// BIOS module builder lands: building is never supported, nothing is cached,
// and acquisition refuses with one sentence.
#include "runtime/exec/psx_bios_module.h"

#include <cstdio>

extern "C" {

const PsxKnownBiosImage psx_known_bios_images[PSX_KNOWN_BIOS_IMAGE_COUNT] = {
    {"SCPH1001", "SCPH-1001", 0x37157331u, 524288u},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu, 524288u},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u, 524288u},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9u, 524288u},
};

static psx_bios_module_progress_fn s_progress_fn = nullptr;
static void* s_progress_user = nullptr;

int psx_bios_module_supported(const char*) {
    return 0;
}

const char* psx_bios_module_known_id(uint32_t crc32, uint32_t size) {
    if (size != 524288u) return nullptr;
    for (const auto& row : psx_known_bios_images)
        if (row.crc32 == crc32) return row.label;
    return nullptr;
}

int psx_bios_module_is_cached(const char*, const char*) {
    return 0;
}

const PsxBiosBackend* psx_bios_module_acquire(const char*, const char*, int, char* error, size_t error_size) {
    if (error && error_size)
        std::snprintf(error, error_size, "%s", "no overlay toolchain beside the executable (or no compiler)");
    return nullptr;
}

void psx_bios_module_set_progress(psx_bios_module_progress_fn fn, void* user) {
    s_progress_fn = fn;
    s_progress_user = fn ? user : nullptr;
}

}  // extern "C"
