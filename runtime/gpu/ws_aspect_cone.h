/* Aspect cone and angle widening: view-cone culls of whole objects re-decided
 * by an exact 3D cone test with a widened horizontal extent, and half-angle
 * constants widened so that their tangent grows by (160 + m)/160. Called by
 * the interpreter at listed SLTI/SLT and ADDI/ADDIU sites and by overlay
 * code; the geometry is in ws_aspect_cone_math. Guest (main) thread only. */
#ifndef KARVO_RUNTIME_GPU_WS_ASPECT_CONE_H
#define KARVO_RUNTIME_GPU_WS_ASPECT_CONE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WsAspectConeSite {
    uint32_t address;                                       /* 29-bit guest address */
    uint32_t expected;                                      /* SLTI or SLT word at the site */
    int32_t cosine_threshold;                               /* cone half-angle cosine, Q10, 1..1023 */
    uint8_t object_reg, coord1_reg, coord2_reg, coord3_reg; /* guest registers 0..31 */
    uint8_t queue_guard;                                    /* 1 = widening keeps respect the queue reserve */
    uint64_t counters[8]; /* calls, identity, vanilla_keep, visible_keep, guard_keep,
                             hysteresis_keep, outside_reject, queue_reject */
} WsAspectConeSite;

typedef struct WsAspectConeSlot {
    uint32_t site;   /* site address */
    uint32_t object; /* guest object pointer, 0 = free */
    uint32_t frame;  /* low 32 bits of s_frame_count at last use */
    uint8_t kept;    /* last decision here was keep */
} WsAspectConeSlot;

enum { WS_ASPECT_CONE_SLOTS = 512 };

void gpu_ws_set_aspect_cone(const uint32_t* addresses, const uint32_t* expected,
                            const int32_t* cosine_thresholds, const int* object_regs, const int* coord1_regs,
                            const int* coord2_regs, const int* coord3_regs, const int* queue_guards, int n,
                            uint32_t forward_addr, uint32_t object_type_offset, int hysteresis_pixels,
                            int queue_reserve, const uint32_t* queue_count_addrs,
                            const uint32_t* queue_capacities, const uint32_t* queue_type_masks);
int psx_ws_aspect_cone_result(uint32_t pc, int vanilla, uint32_t object, int c1, int c2, int c3);
/* Site address with bit 31 set, then its 8 counters. */
int gpu_ws_get_aspect_cone_site_debug(uint32_t pc, void* out);
/* The diagnostic record's nine values: calls, identity, vanilla keeps,
 * widened keeps (visible, guard band, hysteresis), outside rejects, queue
 * rejects, then the three queue high-water marks. */
void gpu_ws_aspect_cone_counters(uint64_t out[9]);
void gpu_ws_aspect_cone_highwater(uint32_t out[3]);
/* The eight counters as counted: calls, identity, vanilla, visible, guard
 * band and hysteresis keeps, outside rejects, queue rejects. */
void gpu_ws_aspect_cone_totals(uint64_t out[8]);
int gpu_ws_set_angle_sites(const uint32_t* addresses, const uint32_t* expected, int n);
int psx_ws_angle_widen(int angle);
/* calls, identity, max vanilla, max widened. */
void gpu_ws_angle_counters(uint64_t* calls, uint64_t* identity, int32_t* max_vanilla, int32_t* max_widened);

/* Geometry. */
int psx_ws_widen_angle_q12(int angle, int margin);
int psx_ws_aspect_cone_contains(int c1, int c2, int c3, int f1, int f2, int f3, int cosine_q10, int margin);

int ws_aspect_cone_configured(void);

#ifdef __cplusplus
}
#endif
#endif
