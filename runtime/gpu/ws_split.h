/* Split-screen detection and local viewports: a vertical split recognised
 * from the game's draw-area changes, the gate that says when a netplay
 * player's own half is shown widened, its layout and draw targets, the
 * divider primitive and the x-squash width sites. The GPU core notes draw
 * areas and ages the evidence at VBlank; the host sets the configuration.
 * Guest (main) thread only. The queries the widescreen layer asks are
 * declared in ws.h. */
#ifndef KARVO_RUNTIME_GPU_WS_SPLIT_H
#define KARVO_RUNTIME_GPU_WS_SPLIT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SplitTrace {
    uint8_t left_seen, right_seen; /* halves noted this frame */
    uint16_t width, height;        /* display size they were noted under, 0 = none */
} SplitTrace;

int gpu_last_frame_vertical_split_screen(void);
void gpu_vertical_split_debug(int* split, int* left_age, int* right_age);
void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t* values, int n);
void gpu_ws_set_netplay_local_viewport(int enabled, int slot);
void gpu_ws_set_local_viewport_native_wide(int on);
int gpu_ws_set_local_viewport_width_sites(const uint32_t* list, int n);
int gpu_ws_netplay_local_viewport_base_x(void);
int gpu_ws_netplay_local_viewport_width(void);

/* Program start and GPU reset: ages 255, evidence cleared. */
void split_trace_reset(void);
/* Render-pass checkpoint of the current frame's evidence. */
SplitTrace split_trace_checkpoint(void);
void split_trace_restore(SplitTrace saved);

int ws_local_width_sites_configured(void);

/* The netplay local viewport is configured (ws.h's
 * ws_local_viewport_configured answers it). */
extern int32_t ws_local_viewport_cfg;

#ifdef __cplusplus
}
#endif
#endif
