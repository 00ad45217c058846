// Mod runtime: effective-disc entry points used by runtime/disc/iso_reader_c.
// Stand-in until the mod runtime lands: the effective-disc layer is never
// switched on here, so every answer is the stock one.
#include "mods/mod_runtime.h"

#include <cstdio>

#include "mods/mod_builtin.h"

extern "C" {

uint32_t mod_runtime_disc_extent_start(void) {
    return 0;
}
uint32_t mod_runtime_disc_sector_count(uint32_t stock_sector_count) {
    return stock_sector_count;
}
int32_t mod_runtime_read_disc_extent(uint32_t, int32_t, uint8_t*, uint32_t) {
    return 0;
}
void mod_runtime_patch_disc_sector(uint32_t, int32_t, uint8_t*, uint32_t) {}
void mod_runtime_on_savestate_loaded(void) {}
int32_t mod_runtime_cdda_track_count(void) {
    return 0;
}
uint32_t mod_runtime_cdda_track_start(int32_t) {
    return 0;
}
int32_t mod_runtime_read_cdda_sector(uint32_t, uint8_t*, uint32_t, uint32_t*) {
    return 0;
}

// No plan: nothing counts VBlanks and no packet has a texture bank.
void mod_runtime_on_vblank(void) {}
uint32_t mod_texture_packet_bank(uint32_t, const uint32_t*, int) {
    return 0;
}
int mod_texture_packet_precision(uint32_t, float*, float*) {
    return 0;
}

// No plan is active: no option, resource or HD texture pack has a value.
int psx_mod_option_value(const char*, const char*, const char*, char* buffer, size_t size) {
    if (buffer && size) buffer[0] = 0;
    return 0;
}
int psx_mod_current_option_value(const char*, char* buffer, size_t size) {
    if (buffer && size) buffer[0] = 0;
    return 0;
}
int psx_mod_current_resource_path(const char*, char* buffer, size_t size) {
    if (buffer && size) buffer[0] = 0;
    return 0;
}
int psx_mod_set_hd_texture_pack(const char*, int, int) {
    std::fputs("karvo: HD textures require a selected pack folder\n", stderr);
    return 0;
}

}  // extern "C"
