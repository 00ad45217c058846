/* Backdrop hooks: backdrop x stores mapped about the display centre, column
 * bounds moved outward in native-wide mode by the preload mode, and a ring of
 * the last 512 backdrop events for the debug server. Called by the
 * interpreter at listed stores and recognised bounds, and by overlay code.
 * Guest (main) thread only. */
#ifndef KARVO_RUNTIME_GPU_WS_BACKDROP_H
#define KARVO_RUNTIME_GPU_WS_BACKDROP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WsBackdropRingEntry {
    uint32_t frame;       /* low 32 bits of s_frame_count */
    uint32_t pc;          /* 0 from the value hook itself */
    uint32_t prior;       /* read back as signed 16-bit */
    uint32_t final_;      /* read back as signed 16-bit */
    uint32_t base, dl;    /* caller diagnostic words */
    uint32_t kind;        /* 1 left edge, 2 right edge */
    uint32_t width_count; /* magnitude given to the value hook */
    uint32_t ext, cam, cnt;
} WsBackdropRingEntry;

enum { WS_BACKDROP_SITE_CAP = 16, WS_BACKDROP_RING = 512 };

/* Preload mode: -2 adaptive, 0 off, other negative whole-row, positive
 * widen-cols by that many units. */
extern int32_t g_ws_bd_margin;

int psx_ws_set_backdrop_sites(const uint32_t* addresses, int n);
int gpu_ws_set_adaptive_backdrop_preload(int on);
/* "\"seq\":..,\"n\":..,\"ents\":[...]"; never past size, always terminated;
 * answers the length written. */
int psx_ws_backdrop_ring_json(char* buf, int size);
uint32_t ws_backdrop_ring_seq(void);

void ws_backdrop_set_auto(int on); /* ws_auto_backdrop_on_cfg */
int ws_backdrop_configured(void);

#ifdef __cplusplus
}
#endif
#endif
