/* Widescreen primitive tagging: the backdrop class of the GP0 packet now
 * executing, asked by every renderer's draw operations (the rest of the
 * tagging interface is in ws.h). */
#ifndef KARVO_RUNTIME_GPU_WS_PRIM_TAGS_H
#define KARVO_RUNTIME_GPU_WS_PRIM_TAGS_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0 none, 1 background primitive, 2 textured edge */
int psx_ws_prim_in_backdrop(void);

#ifdef __cplusplus
}
#endif
#endif
