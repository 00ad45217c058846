/* Image commands of the debug server: PNG pictures of the displayed VRAM
 * area, the renderer's scaled and widened pictures, a fixed VRAM window, the
 * host's on-screen text, frames of the display ring and a screenshot of the
 * next presented host frame. Files are written with the one PNG writer
 * (host/png_writer) into "debug/" of the memory-card folder, through a
 * temporary file renamed on success; a request's "path" is a plain file
 * name only. The display ring (64 frames) is filled by the frame recorder.
 * Emulation thread only, but for the two snapshot calls. */
#ifndef KARVO_DEBUG_IMAGE_H
#define KARVO_DEBUG_IMAGE_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

#define DEBUG_DISPLAY_RING_SLOTS 64u
#define DEBUG_DISPLAY_RING_W 640u
#define DEBUG_DISPLAY_RING_H 256u

/* The folder whose "debug/" receives the files (the host's memory-card
 * folder). Null or empty: the folder of card 1's image, else the working
 * folder. */
void debug_image_set_card_dir(const char* dir);
/* The folder files are written to now ("<card folder>/debug"). */
const char* debug_image_output_dir(void);

/* 1 when `name` may be used as a "path": no separator, not "." or "..",
 * 1 to 255 bytes. */
int debug_image_plain_name(const char* name);

/* Frame recorder: captures the displayed picture and the whole VRAM into
 * slot frame mod 64 (when PSX_DISPLAY_RING is on and no capture mark froze
 * the ring). */
void debug_image_capture_display(uint64_t frame);
/* 1 while the newest capture's VRAM was read from the renderer at once and
 * nothing has changed the renderer's VRAM since: a peek would read the same.
 * Plain memory reads, so the I/O thread may ask while the emulation thread
 * is parked. */
int debug_image_vram_snapshot_holds(void);
/* Rows of w words of that VRAM into out; 0 (nothing written) unless it holds
 * and the rectangle lies inside VRAM. */
int debug_image_vram_snapshot_read(int x, int y, int w, int h, uint16_t* out);
/* Capture mark: 1 stops captures, 0 resumes; returns the new state. */
int debug_image_set_display_ring_frozen(int frozen);
/* Oldest and newest frame (low 32 bits) over the valid display-ring slots;
 * answers how many are valid (none: both 0). Either pointer optional. */
int debug_image_display_ring_span(uint32_t* oldest, uint32_t* newest);
/* The native-wide picture of the displayed frame into file `name` of the
 * output folder, as wide_shot writes it; 1 when written. */
int debug_image_write_wide_file(const char* name);

/* Image commands. */
void handle_present_screenshot(int id, const char* line); /* "screenshot" */
void handle_screenshot_file(int id, const char* line);
void handle_screenshot_hires(int id, const char* line);
void handle_screenshot_wide_hires(int id, const char* line);
void handle_wide_shot(int id, const char* line);
void handle_wide_full(int id, const char* line);
void handle_dump_buffer(int id, const char* line);
void handle_host_osd_shot(int id, const char* line);
void handle_present_shot(int id, const char* line);
void handle_present_shot_seq(int id, const char* line);
void handle_display_ring_stats(int id, const char* line);
void handle_display_ring_get(int id, const char* line);
void handle_display_ring_aux(int id, const char* line);

/* Tests only: frees the display ring and clears the switches; display_ring
 * < 0 reads PSX_DISPLAY_RING again on the next capture, else forces it. */
void debug_image_reset_for_tests(int display_ring);

#ifdef __cplusplus
}
#endif
#endif
