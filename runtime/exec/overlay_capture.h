/* Overlay capture around DMA into RAM: the region before it is overwritten
 * and the bytes that arrived. Called by the DMA controller. */
#ifndef KARVO_OVERLAY_CAPTURE_H
#define KARVO_OVERLAY_CAPTURE_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
void overlay_capture_before_dma(uint32_t addr, uint32_t len);
void overlay_capture_on_dma(uint32_t addr, uint32_t len, const uint8_t* bytes);
/* Non-zero while an overlay compile runs (stand-in: never). */
int autocompile_busy(void);
#ifdef __cplusplus
}
#endif
#endif
