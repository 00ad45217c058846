// The mod runtime calls of the disc reader's C interface, gathered in one
// table so tests can put a fake effective-disc layer in place. The default
// table forwards to the mod runtime (mods/mod_runtime.h).
#pragma once
#include <cstdint>

namespace KarvoV4 {

struct IsoModHooks {
    uint32_t (*disc_extent_start)();
    uint32_t (*disc_sector_count)(uint32_t stock);
    int32_t (*read_disc_extent)(uint32_t lba, int32_t raw, uint8_t* dst, uint32_t len);
    void (*patch_disc_sector)(uint32_t lba, int32_t raw, uint8_t* data, uint32_t len);
    int32_t (*cdda_track_count)();
    uint32_t (*cdda_track_start)(int32_t track);
    int32_t (*read_cdda_sector)(uint32_t lba, uint8_t* dst, uint32_t len, uint32_t* redirect);
};

// Null restores the mod runtime's table. Tests only.
void iso_set_mod_hooks_for_tests(const IsoModHooks* hooks);

}  // namespace KarvoV4
