/* Camera views and 2D tile-layer column streaming: how many pixels a frame,
 * a tile layer or a packet reveals on each side of the 4:3 picture in
 * native-wide mode, the camera anchor that follows the level's bounds, layer
 * bracketing, the host arena of mod-built packets, and the column-streaming
 * hooks (bg2d and the `qrv6` variant) that generated or overlay code calls.
 * Guest (main) thread only. */
#ifndef KARVO_RUNTIME_GPU_WS_VIEWS_H
#define KARVO_RUNTIME_GPU_WS_VIEWS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WsView {
    int32_t left;      /* revealed pixels on the left */
    int32_t right;     /* revealed pixels on the right */
    int32_t shift;     /* pixels the 4:3 picture moves right inside the wide surface */
    int32_t pad_left;  /* empty pixels at the left edge (level ends) */
    int32_t pad_right; /* empty pixels at the right edge */
} WsView;

extern uint32_t ws_view_camera_addr; /* 0 = no camera view */

void gpu_ws_set_view_anchor(uint32_t camera, uint32_t min, uint32_t max, uint32_t active);
int gpu_ws_set_view_bounds_override(int enable, int min, int max);
void ws_view_current(WsView* out);
/* Full view of the executing packet (ws.h's ws_view_packet answers its shift). */
void ws_view_packet_view(WsView* out);

void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, int ring_cols, int layer_count,
                           int layer_struct_stride, int packet_cap);
int gpu_ws_bg2d_set_parent_links(int on);
uint32_t gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size);
void gpu_ws_bg2d_begin_view_layer(int index, uint32_t start, uint32_t mask);
void gpu_ws_bg2d_end_view_layer(int index, uint32_t end);
int gpu_ws_bg2d_get_view(int index, WsView* out);

int32_t psx_ws_bg2d_stream_left(int32_t x);
int32_t psx_ws_bg2d_startx(int32_t x);
int32_t psx_ws_bg2d_stream_right(int32_t x);
int32_t psx_ws_bg2d_cols(int32_t n);
int32_t psx_ws_bg2d_startcol(int32_t col, int32_t mask);
int psx_ws_bg2d_undercap(int32_t count, int32_t cap);
int32_t psx_ws_qrv6_bg_stream_left(int32_t x);
int32_t psx_ws_qrv6_bg_startx(int32_t x);
int32_t psx_ws_qrv6_bg_stream_right(int32_t x);
int32_t psx_ws_qrv6_bg_cols(int32_t n);
int32_t psx_ws_qrv6_bg_startcol(int32_t col);
int psx_ws_qrv6_bg_undercap(int32_t count);
void psx_ws_qrv6_bg_stage_init(void);
int32_t psx_ws_qrv6_bg_bufbase(int32_t x);
void psx_ws_qrv6_bg_refill_all(void);
int gpu_ws_qrv6_set_freshfix(int on);
int gpu_ws_qrv6_freshfix_get(void);
int gpu_ws_qrv6_refill_cols(void);
int gpu_ws_qrv6_validate(int* mismatches);
void ws_bg_phase_note(uint8_t opcode);

#ifdef __cplusplus
}
#endif
#endif
