/* Host, mod and pack status commands of the debug server: the launch-stage
 * timing ring, the mod runtime's named counters, the resident packs and their
 * event log, the game option table, the frame latency ring and the host
 * program-counter histogram. Each asks the owning subsystem for its status
 * (several answer ready-made JSON, embedded unchanged) and wraps it in the
 * reply. The text translation view ("xlate") lives in debug_xlate.
 * Emulation thread only. */
#ifndef KARVO_DEBUG_HOST_STATUS_H
#define KARVO_DEBUG_HOST_STATUS_H
#ifdef __cplusplus
extern "C" {
#endif

void handle_host_launch_timings(int id, const char* line);
void handle_mod_counters(int id, const char* line);
void handle_resident_status(int id, const char* line);
void handle_resident_events(int id, const char* line);
void handle_game_options(int id, const char* line);
void handle_latency(int id, const char* line);
void handle_host_profile(int id, const char* line);

#ifdef __cplusplus
}
#endif
#endif
