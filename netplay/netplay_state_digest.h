/* State digests: the emulated machine condensed into CRC-32 words, part by
 * part, so two runs of the same frames can be compared and a divergence
 * traced to the part where it began. Main thread only; not re-entrant
 * (the device records share scratch buffers). */
#ifndef KARVO_NETPLAY_STATE_DIGEST_H
#define KARVO_NETPLAY_STATE_DIGEST_H
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif

/* cpu, clk, tim, ram, dirty, mod, core (CRC of the first five, then mod
 * when the title profile digests its own state). */
typedef struct NetplayCoreDigestParts {
    uint32_t cpu, clk, tim, ram, dirty, mod, core;
} NetplayCoreDigestParts;
/* registers, pads, memory card, pacing, tail of the serial port's record */
typedef struct NetplaySioDigestParts {
    uint32_t sio_r, sio_p, sio_m, sio_t, tail;
} NetplaySioDigestParts;

void netplay_core_digest_parts(const CPUState* cpu, uint32_t parts[7]);
uint32_t netplay_core_digest(const CPUState* cpu);
uint32_t netplay_av_digest(void);
uint32_t netplay_cdrom_digest(void);
uint32_t netplay_spu_regs_digest(void);
uint32_t netplay_spu_digest(void);
uint32_t netplay_mdec_digest(void);
uint32_t netplay_aux_digest(void);
uint32_t netplay_spad_digest(void);
uint32_t netplay_dma_digest(void);
uint32_t netplay_sio_digest(void);
uint32_t netplay_sio_digest_parts(uint32_t parts[5]);
/* The five parts of a SIO record of `size` bytes at the section ends
 * (e0..e3, total); all 0 unless the total is `size` and the ends ascend
 * within it. */
void netplay_sio_split_parts(const uint8_t* record, uint32_t size, const uint32_t ends[5], uint32_t parts[5]);
uint32_t netplay_baseline_ext_digest(void);
uint32_t netplay_master_digest(const CPUState* cpu);

#ifdef __cplusplus
}
#endif
#endif
