/* Audio shadow verifier: compares the amplitude envelopes of the canonical
 * SPU mix and its shadow re-render for correlation and level, and accepts or
 * withdraws the shadow. Called per frame by the SPU shadow (spu_shadow.cpp). */
#ifndef PSX_AUDIO_SHADOW_H
#define PSX_AUDIO_SHADOW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SHADOW_VERIFIER_HISTORY 1024u

typedef struct ShadowVerifier {
    float smoothed[4];                             /* canonical L, R, shadow L, R magnitudes */
    float canon_hist[SHADOW_VERIFIER_HISTORY][2];  /* decimated canonical magnitudes */
    float shadow_hist[SHADOW_VERIFIER_HISTORY][2]; /* decimated shadow magnitudes */
    uint32_t hist_count;                           /* 0..1024 */
    uint32_t decimation;                           /* 0..63 */
    uint32_t strikes;                              /* net failing windows while accepted */
    float gain;                                    /* level correction of the shadow */
    uint8_t calibrated;
    float cal_ratios[3];
    uint32_t cal_count;
    uint8_t accepted;
    uint32_t required_streak; /* 1, 2, 4, 8, 16 */
    uint32_t streak;          /* consecutive passing windows */
    uint64_t failures;        /* withdrawals */
    char reason[160];         /* last withdrawal, until reported */
    float last_correlation;
    float last_level_ratio;
} ShadowVerifier;

void shadow_verifier_init(ShadowVerifier* v);
/* 0 no verdict, 1 pass, 2 fail. */
int shadow_verifier_judge(ShadowVerifier* v, float canon_l, float canon_r, float shadow_l, float shadow_r);

#ifdef __cplusplus
}
#endif
#endif
