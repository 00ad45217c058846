/* Cross probe and call/return watch: per-frame counts of native calls into
 * watched guest functions through the overlay call-out (with nesting depth
 * and host stack, optional halt on an armed threshold), and a ring of the
 * JALRs the RAM interpreter runs inside an address window. Called by the
 * overlay call-out, the interpreter's JALR, the debug server and the crash
 * report. */
#ifndef KARVO_CROSS_PROBE_H
#define KARVO_CROSS_PROBE_H
#include <stddef.h>
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif

typedef struct XprobeSummary {
    uint32_t frame;     /* host frame */
    uint32_t crossings; /* watched crossings in it */
    uint32_t a954;      /* crossings to 0x8001A954 */
    int32_t depth_max;  /* largest g_mixed_depth */
    uint32_t stk_kb;    /* largest host stack in use, KiB */
    uint64_t cycles;    /* guest cycles from the first crossing to the push */
} XprobeSummary;
#define XPROBE_SUM_N 512u

typedef struct XprobeDetail {
    uint32_t frame;  /* host frame */
    uint64_t cycle;  /* guest cycle */
    uint32_t src;    /* caller's return address */
    uint32_t tgt;    /* target as passed */
    uint32_t data;   /* r4 before the call, r2 after it */
    uint32_t sp, ra; /* r29, r31 */
    uint32_t stk_kb; /* host stack in use, KiB */
    uint32_t istat, imask;
    uint16_t depth; /* g_mixed_depth, saturated */
    uint8_t op;     /* always 6 */
    uint8_t site;   /* 20 before the call, 21 after */
} XprobeDetail;
#define XPROBE_DET_N 16384u

extern int g_xprobe_frame_trip;  /* crossings per frame; <= 0 off */
extern int g_xprobe_stk_kb;      /* host stack KiB; <= 0 off */
extern uint32_t g_xprobe_warmup; /* frames before which nothing trips */
extern int g_xprobe_env_done;
extern XprobeSummary g_xsum[XPROBE_SUM_N];
extern uint64_t g_xsum_seq;
extern XprobeDetail g_xdet[XPROBE_DET_N];
extern uint64_t g_xdet_seq;

void dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t source, uint32_t phase);
void dirty_ram_xprobe_watch_set(const char* text);
int dirty_ram_xprobe_watch_get(int index, uint32_t* address);
int dirty_ram_xprobe_watch_count(void);
void dirty_ram_xprobe_arm(int frame_trip, int stk_kb_trip, uint32_t warmup_frames);
size_t dirty_ram_xprobe_json(char* buf, size_t size);

/* ---- call/return watch ---- */
typedef struct CallretEntry {
    uint64_t cycle; /* guest cycle at the call */
    uint32_t frame; /* host frame */
    uint32_t jalr;  /* address of the JALR */
    uint32_t target;
    uint32_t sp, ra, s0, s3; /* after the delay slot */
    uint32_t path;           /* 0 while under way; see the path codes */
    uint32_t end_pc, end_ra, end_sp, end_s0, end_s3, end_v0;
    uint32_t call_bail, rfe_pending, exc_reason, in_exception;
    int32_t d_static_hits, d_blocks_run, d_irq_checks; /* start values, then end minus start */
    uint32_t func_addr;                                /* g_debug_current_func_addr at the end */
} CallretEntry;
#define CALLRET_RING_N 64u
/* Path codes: how the interpreter handed the JALR on. */
#define CALLRET_PATH_JUMP 1u           /* not a call (link register other than ra, or no call site) */
#define CALLRET_PATH_CALL_RETURNED 2u  /* the callee ran natively and came back to the return address */
#define CALLRET_PATH_CALL_LEFT 3u      /* the interpreter goes on at the callee or wherever the call led */

extern uint32_t g_callret_lo, g_callret_hi;
extern CallretEntry g_callret_ring[CALLRET_RING_N];
extern uint64_t g_callret_seq;

int callret_armed(void);
/* Debug server: arm the window [lo, hi) (hi <= lo disarms); the ring restarts. */
void callret_arm(uint32_t lo, uint32_t hi);
/* Interpreter JALR: the slot started for a call at address, or -1 when the
 * address is outside the window; the end writes path and end state. */
int callret_begin(CPUState* cpu, uint32_t address, uint32_t target);
void callret_end(int slot, CPUState* cpu, uint32_t path);

/* Tests only: everything back to the start-up state. */
void cross_probe_reset_for_tests(void);
#ifdef __cplusplus
}
#endif
#endif
