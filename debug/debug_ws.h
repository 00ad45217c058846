/* Widescreen commands of the debug server: the margin and its override, the
 * GTE's horizontal squash and sky-dome expansion, the native-wide
 * projection, HUD tagging, the aspect-cone sites, the far-depth statistics,
 * the backdrop stretch and its debug selection, the backdrop and UI-group
 * diagnostics, the per-primitive census file and the column-ring backdrop
 * switches. The state belongs to the GPU core's widescreen code, the GTE and
 * the host; the handlers parse, call the setters (those that change drawing
 * at the next frame boundary) and print. Emulation thread only. */
#ifndef KARVO_DEBUG_WS_H
#define KARVO_DEBUG_WS_H
#ifdef __cplusplus
extern "C" {
#endif

void handle_ws_aspect_cone_site(int id, const char* line);
void handle_ws_margin(int id, const char* line);
void handle_ws_hud_mode(int id, const char* line);
void handle_ws_tag_stats(int id, const char* line);
void handle_ws_aspect(int id, const char* line);
void handle_ws_nw(int id, const char* line);
void handle_ws_backdrop_ring(int id, const char* line);
void handle_ws_ui_groups(int id, const char* line);
void handle_ws_backdrop_margin(int id, const char* line);
void handle_ws_backdrop_stretch(int id, const char* line);
void handle_ws_dbg_stretch(int id, const char* line);
void handle_ws_far_threshold(int id, const char* line);
void handle_ws_dome(int id, const char* line);
void handle_ws_dome_probe(int id, const char* line);
void handle_ws_census(int id, const char* line);
void handle_qrv6_freshfix(int id, const char* line);

/* The GPU core's backdrop debug selection as ws_dbg_stretch set it. */
typedef struct DebugWsSelection {
    int mode;
    unsigned lo, hi, clut;
} DebugWsSelection;
DebugWsSelection debug_ws_selection(void);
/* Applies the setters asked for since the last boundary (the margin
 * override, HUD tagging, squash, native wide and its projection correction,
 * the backdrop margin and stretch, the far threshold, the dome and the
 * column-ring fix). Called from debug_renderer_frame_boundary. */
void debug_ws_frame_boundary(void);
/* 1 while some setter waits for the boundary. */
int debug_ws_pending(void);
/* The projection correction in force from the next boundary on. */
int debug_ws_projection_correction_now(void);
/* Tests only: the selection back to its start values, pending setters forgotten. */
void debug_ws_reset_for_tests(void);

#ifdef __cplusplus
}
#endif
#endif
