/* Rewind: the last N machine snapshots, captured every few host frames at
 * interrupt-check safe points, with a panel to step back through them and
 * jump to one. Everything runs on the emulation thread. */
#ifndef KARVO_PSX_REWIND_H
#define KARVO_PSX_REWIND_H
#include <stddef.h>
#include <stdint.h>
#include "gpu_display_info.h"
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif

#define PSX_REWIND_THUMB_W 128
#define PSX_REWIND_THUMB_H 96
#define PSX_REWIND_PANEL_W 640
#define PSX_REWIND_PANEL_H 176

typedef struct PsxRewindThumb {
    uint32_t tick;
    uint32_t pixels[PSX_REWIND_THUMB_W * PSX_REWIND_THUMB_H]; /* 0xFFRRGGBB */
} PsxRewindThumb;

/* Settings and set-up, in this order at start-up. */
void psx_rewind_set_enabled(int enabled);
void psx_rewind_set_depth(int depth);
void psx_rewind_set_interval(int interval);
void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc);
void psx_rewind_shutdown(void);

int psx_rewind_enabled(void);
int psx_rewind_is_open(void);
uint32_t psx_rewind_snap_count(void);
int psx_rewind_needs_present(void);
float psx_rewind_slide(void);

/* At interrupt checks, after the savestate and self-check polls. */
void psx_rewind_poll(CPUState* cpu, uint32_t resume_pc);
/* 1 while a capture is armed or an accepted snapshot waits for the poll. */
int psx_rewind_wants_poll(void);

/* Per host frame. */
void psx_rewind_note_frame(void);
void psx_rewind_present_tick(uint32_t now_ms);

/* Panel control from host events. The toggle gives 1 when it opened or
 * closed the panel, 0 when it only showed why not. */
int psx_rewind_toggle(void);
void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint32_t now_ms);
int psx_rewind_move(int delta);
int psx_rewind_accept(void);
int psx_rewind_cancel(void);

/* Rewind blocked for the current game mode (a block also disarms a capture
 * and closes the panel); the setter returns the new state, as the mod
 * interface reports it. */
int psx_rewind_set_title_blocked(int blocked);
int psx_rewind_title_blocked(void);

/* The 640 x 176 panel image while it is visible. */
int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);

/* What rewind needs of the machine; the defaults are the real ones. Tests
 * install their own to drive captures and loads with fake snapshots. A
 * resume that returns is allowed (tests): the poll then simply returns. */
typedef struct PsxRewindMachine {
    int (*save_raw)(CPUState* cpu, uint32_t bios, uint32_t entry, uint8_t** out, size_t* out_size);
    int (*load)(const uint8_t* data, size_t size, uint32_t bios, uint32_t entry, CPUState* cpu);
    int (*dispatchable)(uint32_t pc);
    int (*safe_at)(uint32_t pc);
    int (*hle_scheduler)(void);
    int (*netplay_active)(void);
    int (*movie_playing)(void);
    void (*display_info)(GpuDisplayInfo* out);
    uint32_t (*display_pixel)(const GpuDisplayInfo* info, int32_t x, int32_t y);
    void (*after_load)(CPUState* cpu);
    void (*resume_at)(uint32_t pc);
    /* The pre-load snapshot, kept between loads, and putting it back after
     * a load that failed once applying began; null: save_raw and load. */
    int (*take_fallback)(CPUState* cpu, uint32_t bios, uint32_t entry);
    int (*restore_fallback)(CPUState* cpu);
    /* A load refusing, before it applies anything, a snapshot whose resume
     * PC `resumable` turns down; null: load, then the PC is checked. */
    int (*load_resumable)(const uint8_t* data, size_t size, uint32_t bios, uint32_t entry, CPUState* cpu,
                          int (*resumable)(uint32_t pc));
    /* A raw snapshot into *buf (capacity *cap, grown or allocated as
     * needed), as boot_state_save_buffer_raw_reuse; null: save_raw. */
    int (*save_raw_reuse)(CPUState* cpu, uint32_t bios, uint32_t entry, uint8_t** buf, size_t* cap,
                          size_t* out_size);
} PsxRewindMachine;
void psx_rewind_set_machine(const PsxRewindMachine* machine); /* null: the real machine */
/* Told of every stored capture (kind 0) and of an accepted snapshot just
 * before the guest resumes from it (kind 1), with the snapshot's tick. */
void psx_rewind_set_observer(void (*observer)(int kind, uint32_t tick));
/* Back to the unresolved start state (settings re-read from the environment). */
void psx_rewind_reset_for_tests(void);
/* Read-only views for tests and the benchmark. */
const uint32_t* psx_rewind_ticks(void);
/* Thumbnail i of the list (0 = oldest), null past its end. */
const PsxRewindThumb* psx_rewind_thumb(uint32_t i);
uint32_t psx_rewind_selected(void);
uint32_t psx_rewind_frame(void);
uint32_t psx_rewind_interval(void);
uint32_t psx_rewind_fmv_interval(void);
uint32_t psx_rewind_depth(void);
int psx_rewind_capture_armed(void);
int psx_rewind_load_pending(void);
struct RbeSnapRing;
const struct RbeSnapRing* psx_rewind_ring(void);

#ifdef __cplusplus
}
#endif
#endif
