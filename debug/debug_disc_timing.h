/* Disc timing, media and load-acceleration commands of the debug server:
 * the CD-ROM controller's sector-timing statistics and records, read
 * bursts, the instant-load rate, interrupt overwrites, the host CD-DMA log,
 * the lid cycle, the multi-disc swap, warm routes, and the host frame's
 * turbo-load and turbo-audio switches with its load-transition log.
 * Emulation thread only. */
#ifndef KARVO_DEBUG_DISC_TIMING_H
#define KARVO_DEBUG_DISC_TIMING_H
#ifdef __cplusplus
extern "C" {
#endif

void handle_cdrom_timing(int id, const char* line);
void handle_cdrom_timing_dump(int id, const char* line);
void handle_cdrom_bursts(int id, const char* line);
void handle_cdrom_instant_rate(int id, const char* line);
void handle_cd_overwrite(int id, const char* line);
void handle_cd_read_log(int id, const char* line);
void handle_cd_reinsert(int id, const char* line);
void handle_disc_select(int id, const char* line);
void handle_warm_cd_route(int id, const char* line);
void handle_turbo_loads(int id, const char* line);
void handle_turbo_audio_sink(int id, const char* line);
void handle_load_transitions(int id, const char* line);

#ifdef __cplusplus
}
#endif
#endif
