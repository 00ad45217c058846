/* Geometry, precision-geometry and GTE commands of the debug server: the
 * geometry and texture correction switches, the PGXP switches, tolerance and
 * counters, its triangle, store and word-miss rings and shadow values, the
 * GTE registers and the GTE's diagnostic rings. The engines keep all of it;
 * the handlers parse, call the setters (at the next frame boundary) and
 * print. Emulation thread only. */
#ifndef KARVO_DEBUG_GEOMETRY_H
#define KARVO_DEBUG_GEOMETRY_H
#ifdef __cplusplus
extern "C" {
#endif

void handle_geom_correction(int id, const char* line);
void handle_pgxp(int id, const char* line);
void handle_pgxp_tri_ring(int id, const char* line);
void handle_pgxp_store_ring(int id, const char* line);
void handle_pgxp_shadow(int id, const char* line);
void handle_pgxp_miss_ring(int id, const char* line);
void handle_gte_state(int id, const char* line);
void handle_gte_ring_dump(int id, const char* line);
void handle_gte_intpl_dump(int id, const char* line);
void handle_gte_frame_stats(int id, const char* line);
void handle_gte_latch_dump(int id, const char* line);

/* Applies the `pgxp` switches asked for since the last boundary, in the
 * order one request would. Called from debug_renderer_frame_boundary. */
void debug_geometry_frame_boundary(void);
/* 1 while some switch waits for the boundary. */
int debug_geometry_pending(void);
/* Tests only: forgets pending switches. */
void debug_geometry_reset_for_tests(void);

#ifdef __cplusplus
}
#endif
#endif
