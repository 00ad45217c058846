/* Overlay capture: the evidence that native overlay libraries are built from.
 * Records the regions CD-ROM DMA brings into RAM, preserves executed code
 * before DMA overwrites it, writes capture snapshots (RAM plus interpreter
 * bitmaps) as capture files with their history, and paces periodic
 * snapshots (autocapture) that it hands to the active code provider.
 * Called by the DMA controller (the two hooks), the overlay worker (path,
 * enable, history), the host frame (tick), shutdown and diagnostics. */
#ifndef KARVO_OVERLAY_CAPTURE_H
#define KARVO_OVERLAY_CAPTURE_H
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

/* ---- capture ---- */
/* Empty or null means "overlay_captures.json"; 0 (with a message) for a path
 * over 767 characters, else 1 and the preserve writer is started. */
int overlay_capture_set_path(const char* path);
/* Store "%s/overlay_captures.json" in folder (or "."); starts the writer. */
void overlay_capture_init(const char* folder);
void overlay_capture_set_out_dir(const char* folder);
void overlay_capture_set_enabled(int enabled);
/* After a CD-ROM DMA block landed in RAM: records the region. */
void overlay_capture_on_dma(uint32_t addr, uint32_t len, const uint8_t* bytes);
/* Before CD-ROM DMA writes RAM: preserves executed code about to go. */
void overlay_capture_before_dma(uint32_t addr, uint32_t len);
/* Snapshot of the live state now ("shutdown-or-manual"); needs capture active. */
void overlay_capture_write_json(void);
unsigned overlay_capture_count(void);
uint32_t overlay_capture_get_region_crc(uint32_t addr, uint32_t size);
int overlay_capture_is_active(void);

/* ---- capture files ---- */
/* Once, after the path is set: history switch, folder of persisted copies
 * (null or empty = none) and game id (null or empty = "UNKNOWN"). */
void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id);
/* The persist folder relative to the project root, created and
 * canonicalised: 1 with the absolute path in out; 0 with one sentence in
 * error when it cannot be created or resolves outside the project. */
int overlay_capture_resolve_persist_dir(const char* project_root, const char* relative, char* out,
                                        size_t out_cap, char* error, size_t error_cap);
/* 64-bit content signature of a file's bytes; 0 when unreadable. */
uint64_t overlay_capture_file_sig(const char* path);
/* Signature over a byte buffer (same function as the file signature). */
uint64_t overlay_capture_sig_bytes(const void* bytes, size_t len);

/* ---- autocapture ---- */
void overlay_autocapture_tick(void); /* once per host frame, before the provider's poll */
void overlay_autocapture_set_enabled(int enabled);
void overlay_autocapture_shutdown(void);
void overlay_capture_wait_pending(void);
/* Status; every out pointer may be null. */
void overlay_autocapture_get_status(uint32_t* enabled, uint32_t* triggers, uint64_t* last_delta);
uint64_t overlay_autocapture_last_insns_delta(void);
void overlay_autocapture_get_futility(int* backoff, int* futile);
const char* overlay_autocapture_gate_name(void);
uint64_t overlay_autocapture_ms_since_sample(void);
void overlay_autocapture_get_gates(int* active, int* write_state, int* job_present, int* job_attempts,
                                   int* provider_pending, int* provider_attempts);

/* ---- test seams ---- */
/* Host frame and milliseconds for autocapture, and the preserve writer's
 * retry pause. Null restores s_frame_count, monotonic time and real sleeps. */
typedef struct OverlayCaptureClock {
    uint64_t (*frame)(void* user);             /* host frame number */
    uint64_t (*ms)(void* user);                /* monotonic milliseconds */
    void (*sleep_ms)(void* user, uint32_t ms); /* pause between preserve retries */
    void* user;
} OverlayCaptureClock;
void overlay_capture_set_clock_for_tests(const OverlayCaptureClock* clock);
/* The two provider operations autocapture uses; either may be null (no busy
 * = idle, no request = refusal). Null restores the active code provider. */
typedef struct OverlayCaptureProvider {
    int (*request)(void); /* non-zero: accepted for compiling */
    int (*busy)(void);    /* non-zero: still working */
} OverlayCaptureProvider;
void overlay_autocapture_set_provider_for_tests(const OverlayCaptureProvider* provider);
/* Non-zero makes every preserve hand-off fail (synchronous fallback) and
 * every writer thread start fail. */
void overlay_capture_fail_threads_for_tests(int fail);
/* Stops the writers and returns every capture state to the boot state. */
void overlay_capture_reset_for_tests(void);

/* Non-zero while an overlay compile runs; the autocompile worker defines it,
 * a stand-in answers 0 until it is linked. */
int autocompile_busy(void);

#ifdef __cplusplus
}
#endif
#endif
