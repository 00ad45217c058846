/* Mod runtime: the effective-disc layer the disc reader's C interface calls
 * around every answer (appended Mode 2 extents, sector patches, the CD-audio
 * track list). Stand-in until the mod runtime lands: only the disc-layer
 * entry points exist, and they give the stock answers (layer off). */
#ifndef KARVO_MOD_RUNTIME_H
#define KARVO_MOD_RUNTIME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t mod_runtime_disc_extent_start(void);
uint32_t mod_runtime_disc_sector_count(uint32_t stock_sector_count);
/* Stand-in until the mod runtime lands: no plan, nothing to re-apply. */
void mod_runtime_on_savestate_loaded(void);
int32_t mod_runtime_read_disc_extent(uint32_t lba, int32_t raw, uint8_t* dst, uint32_t len);
void mod_runtime_patch_disc_sector(uint32_t lba, int32_t raw, uint8_t* data, uint32_t len);
int32_t mod_runtime_cdda_track_count(void);
/* GPU-side hooks: the VBlank count and the mod texture banks of packets. */
void mod_runtime_on_vblank(void);
uint32_t mod_texture_packet_bank(uint32_t source_address, const uint32_t* words, int count);
int mod_texture_packet_precision(uint32_t source_address, float scales[3], float coords[6]);
uint32_t mod_runtime_cdda_track_start(int32_t track);
int32_t mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* dst, uint32_t len, uint32_t* redirect_lba);

#ifdef __cplusplus
}
#endif

#endif
