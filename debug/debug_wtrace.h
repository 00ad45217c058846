/* Write-trace commands of the debug server: the watched range list, the main
 * store ring with its register snapshot, the all-writes ring, the fill-once
 * boot buffer with its per-address summary and the transition ring with
 * stack words. Emulation thread only.
 *
 * The main and all-writes rings are debug_freeze's s_wtrace and s_wtrace_all;
 * the boot and transition buffers are the core's DEBUG_RING_WTRACE_BOOT and
 * DEBUG_RING_WTRACE_TRANS (slots allocated on first use after init). Only the
 * main ring has a recorder: while the server runs, guest and DMA stores into
 * RAM that touch an armed range append a record. The other three are filled
 * by nothing but their pushes. */
#ifndef KARVO_DEBUG_WTRACE_H
#define KARVO_DEBUG_WTRACE_H
#include <stdint.h>
#include "debug/debug_freeze.h"
#ifdef __cplusplus
extern "C" {
#endif

#define DEBUG_WTRACE_MAX_RANGES 64
#define DEBUG_WTRACE_DEFAULT_RANGES 22
#define DEBUG_WTRACE_BOOT_SLOTS 262144u
#define DEBUG_WTRACE_TRANS_SLOTS 1048576u

/* A watched physical range [lo, hi), both masked with 0x1FFFFFFF. */
typedef struct WtraceRange {
    uint32_t lo, hi;
} WtraceRange;

/* One store of the transition ring; record n lives in slot n mod capacity. */
typedef struct WtraceTransRecord {
    uint64_t seq;
    uint32_t addr; /* physical */
    uint32_t old_value, new_value;
    uint32_t pc, func, ra, sp;
    uint32_t s0, s1, s2, s3;
    uint32_t stk20, stk40; /* guest stack words at sp + 0x20 and sp + 0x40 */
    uint32_t frame;
    uint8_t w; /* access width in bytes */
} WtraceTransRecord;

/* Start-up (after the rings are set up): installs the 22 default ranges and
 * arms the store recorder. The handlers do the same on their own the first
 * time they run after an init, so the recorder is armed at the latest by the
 * first write-trace command. */
void debug_wtrace_init(void);

/* The range list in slot order. */
int debug_wtrace_range_count(void);
const WtraceRange* debug_wtrace_ranges(void);

/* Appends a record (its seq set here); 0 when the ring does not exist. The
 * boot push counts the store even when the buffer is full. */
int debug_wtrace_push(const WtraceRecord* record);
int debug_wtrace_all_push(const WtraceAllRecord* record);
int debug_wtrace_boot_push(const WtraceRecord* record);
int debug_wtrace_trans_push(const WtraceTransRecord* record);

/* Store recorder. The bus tests the flag and then the bit of the store's RAM
 * page (offset >> 12, 2,048 pages of the 8 MiB buffer) before it calls the
 * note with the RAM offset, the value, the width in bytes and the store's
 * pc, ahead of the store itself. The flag is raised only while ranges are
 * armed and the main ring exists; the note records only while the server
 * runs, and never host stores. */
extern int g_debug_wtrace_store_armed;
extern uint32_t g_debug_wtrace_page_bits[64];
void debug_wtrace_note_store(uint32_t offset, uint32_t value, uint32_t width, uint32_t pc);

void handle_wtrace_arm(int id, const char* line);
void handle_wtrace_add(int id, const char* line); /* same as wtrace_arm */
void handle_wtrace_range(int id, const char* line);
void handle_wtrace_disarm(int id, const char* line);
void handle_wtrace_del(int id, const char* line); /* same as wtrace_disarm */
void handle_wtrace_disarm_all(int id, const char* line);
void handle_wtrace_ranges(int id, const char* line);
void handle_wtrace_dump(int id, const char* line);
void handle_wtrace_stats(int id, const char* line);
void handle_wtrace_reset(int id, const char* line);
void handle_wtrace_clear(int id, const char* line); /* same as wtrace_reset */
void handle_wtrace_all_dump(int id, const char* line);
void handle_wtrace_all_stats(int id, const char* line);
void handle_wtrace_all_reset(int id, const char* line);
void handle_wtrace_boot_dump(int id, const char* line);
void handle_wtrace_boot_summary(int id, const char* line);
void handle_wtrace_boot_stats(int id, const char* line);
void handle_wtrace_boot_reset(int id, const char* line);
void handle_wtrace_trans_dump(int id, const char* line);
void handle_wtrace_trans_stats(int id, const char* line);
void handle_wtrace_trans_reset(int id, const char* line);

#ifdef __cplusplus
}
#endif
#endif
