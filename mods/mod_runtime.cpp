// Mod runtime: effective-disc entry points used by runtime/disc/iso_reader_c.
// Stand-in until the mod runtime lands: the effective-disc layer is never
// switched on here, so every answer is the stock one.
#include "mods/mod_runtime.h"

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
int32_t mod_runtime_cdda_track_count(void) {
    return 0;
}
uint32_t mod_runtime_cdda_track_start(int32_t) {
    return 0;
}
int32_t mod_runtime_read_cdda_sector(uint32_t, uint8_t*, uint32_t, uint32_t*) {
    return 0;
}

}  // extern "C"
