/* Overlay, autocompile, event-ring and data-shard commands of the debug
 * server: the overlay loader's status, candidates, native-execution switches,
 * block list, interrupt-check suppression, shadow comparison, fingerprint
 * file and probe; the capture store and autocapture; the compile worker
 * behind the active code provider; raw files of dirty RAM runs; the device
 * event ring; the data shards. Files go into "debug/" of the memory-card
 * folder under plain names only. Emulation thread only. */
#ifndef KARVO_DEBUG_OVERLAY_H
#define KARVO_DEBUG_OVERLAY_H
#ifdef __cplusplus
extern "C" {
#endif

void handle_overlay_dump(int id, const char* line);
void handle_overlay_loader_status(int id, const char* line);
void handle_overlay_candidates(int id, const char* line);
void handle_overlay_static_entries(int id, const char* line);
void handle_overlay_native_ring(int id, const char* line);
void handle_overlay_native_on(int id, const char* line);
void handle_overlay_native_off(int id, const char* line);
void handle_overlay_native_block(int id, const char* line);
void handle_overlay_native_event_granularity(int id, const char* line);
void handle_overlay_irq_suppress_on(int id, const char* line);
void handle_overlay_irq_suppress_off(int id, const char* line);
void handle_overlay_irq_ratelimit(int id, const char* line);
void handle_overlay_diff_on(int id, const char* line);
void handle_overlay_diff_off(int id, const char* line);
void handle_overlay_shadow_dump(int id, const char* line);
void handle_overlay_shadow_detail(int id, const char* line);
void handle_overlay_fp_dump(int id, const char* line);
void handle_overlay_cps_probe(int id, const char* line);
void handle_overlay_capture_dump(int id, const char* line);
void handle_overlay_rescan(int id, const char* line);
void handle_autocompile_status(int id, const char* line);
void handle_autocompile_run(int id, const char* line);
void handle_event_ring_dump(int id, const char* line);
void handle_event_ring_tail(int id, const char* line);
void handle_event_ring_clear(int id, const char* line);
void handle_data_shards(int id, const char* line);

#ifdef __cplusplus
}
#endif
#endif
