/* Overlay autocompile worker: runs the configured compile command as one
 * child per run, reads the shard libraries it announces, prepares them off
 * the main thread and commits one per host frame to the overlay loader.
 * Configured by the overlay worker thread; requested and polled through the
 * code provider; stopped by shutdown_runtime; read by the crash report and
 * the debug server. All state exists once per process. */
#ifndef KARVO_AUTOCOMPILE_H
#define KARVO_AUTOCOMPILE_H
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

/* Command (up to 8191 characters; longer is refused and leaves the worker
 * unconfigured) and the child's working folder; either may be null. */
void autocompile_configure(const char* command, const char* working_dir);
void autocompile_set_cache_paths(const char* cache_dir, const char* captures);
int autocompile_configured(void);
int autocompile_busy(void);
/* Starts a run: 1 when a child was started. */
int autocompile_request(void);
/* Main thread, once per frame: commits one library, finishes a done run. */
void autocompile_poll_main(void);
/* Stops the child (and its group) and both threads; the previous state. */
int autocompile_shutdown(void);
const char* autocompile_degraded_reason(void); /* null when none */
/* One JSON object; the formatted length. */
int autocompile_status_json(char* buffer, size_t size);
/* 1 when gcc, cc or clang is found on PATH (probed once). */
int autocompile_toolchain_available(void);

/* The wait after a failure when `consecutive` runs had failed before it:
 * min(1000 << consecutive, 300000) ms. */
uint64_t autocompile_backoff_ms(uint32_t consecutive);
/* 1 when line is a result line ("PSX_SHARD_RESULT ok=N failed=N
 * skipped=N", then only name=digits items); the three counts out. */
int autocompile_parse_result_line(const char* line, uint32_t* ok, uint32_t* failed, uint32_t* skipped);

/* Tests only: stops everything and returns every value to the boot state. */
void autocompile_reset_for_tests(void);

#ifdef __cplusplus
}
#endif
#endif
