/* SPU audio shadow: a floating-point re-render of the voices with cubic
 * interpolation from a per-sample tap, used in place of the canonical batch
 * only while the verifier (audio_shadow.h) accepts it. The SPU renderer fills
 * the tap and calls spu_shadow_process once per batch; the host sets the
 * switch; the debug server reads the info record. */
#ifndef PSX_SPU_SHADOW_H
#define PSX_SPU_SHADOW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ShadowTapVoice {
    int16_t s[4];      /* block samples at position -1 .. +2, indices limited to 0..27 */
    float frac;        /* pitch counter / 4096 before the pitch step */
    uint16_t envelope; /* ADSR level used for the sample */
    int16_t vol_l;     /* effective left volume >> 1 */
    int16_t vol_r;     /* effective right volume >> 1 */
    uint8_t valid;     /* 1 when the voice was active */
} ShadowTapVoice;

typedef struct ShadowTapFrame {
    ShadowTapVoice voice[48]; /* guest 0-23, private 24-47 */
    int16_t main_l;           /* main volume left >> 1 */
    int16_t main_r;           /* main volume right >> 1 */
    int32_t enabled;          /* SPU-enable bit of the control register */
} ShadowTapFrame;

typedef struct SpuShadowInfo {
    uint32_t valid;
    uint32_t accepted;
    uint64_t failures;
    float last_correlation;
    float last_level_ratio;
    float gain;
    char reason[160];
} SpuShadowInfo;

void spu_shadow_set_enabled(int on);
int spu_shadow_enabled(void);
void spu_shadow_reset(void);
void spu_shadow_process(int16_t* frames, int n);
ShadowTapFrame* spu_shadow_tap_buffer(void);
uint32_t spu_shadow_tap_count(void);
void spu_shadow_get_info(SpuShadowInfo* out);

/* Renderer side: start a batch (returns 1 when the tap is on and zeroed) and
 * publish the number of frames written. */
uint32_t spu_shadow_tap_begin(void);
void spu_shadow_tap_set_count(uint32_t frames);

#ifdef __cplusplus
}
#endif
#endif
