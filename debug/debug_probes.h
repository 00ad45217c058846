/* PC probes and the cycle watch of the debug server. The PC probe keeps up
 * to 16 physical guest addresses with hit counts, last-hit registers and a
 * short sample list (nothing in the runtime counts hits yet, so an armed
 * probe reads back zero counts). The cycle watch measures guest cycles at an
 * anchor address: the cycle count of each pass (point mode) or the cycles
 * from the anchor to an end address (region mode). State is static, so the
 * commands work with or without the server's init. Emulation thread only.
 *
 * The dispatcher's dirty-break hook feeds the cycle watch: while
 * s_cyc_watch_armed is set it calls debug_cycle_watch_on_dispatch for every
 * dispatched address. */
#ifndef KARVO_DEBUG_PROBES_H
#define KARVO_DEBUG_PROBES_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

#define DEBUG_PC_PROBE_SLOTS 16
#define DEBUG_PC_PROBE_SAMPLES 64
#define DEBUG_CYC_WATCH_SLOTS 1024

typedef struct PcProbeSlot {
    uint32_t pc; /* physical (masked to 29 bits) */
    uint32_t pad;
    uint64_t count; /* hits */
    uint32_t last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index;
    uint32_t last_frame; /* low 32 bits of s_frame_count at the last hit */
    uint32_t t0_zero;    /* hits with t0 == 0 */
    uint32_t t0_nonzero; /* hits with t0 != 0 */
} PcProbeSlot;

typedef struct PcProbeSample {
    uint32_t pc, frame, t0, fp, v0, mode, depth, ot_base, ot_index;
} PcProbeSample;

typedef struct CycWatchHit {
    uint32_t hit_index; /* 0, 1, ... in recording order */
    uint32_t pc;        /* physical */
    uint64_t cycles;    /* guest cycle count (point mode) or anchor-to-end cycles (region mode) */
} CycWatchHit;

/* The probe as the dump reports it. */
typedef struct DebugPcProbe {
    int armed;
    int n;               /* slots in use, 0..16 */
    uint32_t sample_max; /* 1..64, 32 at start */
    uint32_t sample_n;   /* samples in use */
    PcProbeSlot slots[DEBUG_PC_PROBE_SLOTS];
    PcProbeSample samples[DEBUG_PC_PROBE_SAMPLES];
} DebugPcProbe;
const DebugPcProbe* debug_pc_probe(void);

/* The cycle watch as the dump reports it. */
typedef struct DebugCycWatch {
    uint32_t anchor_raw, anchor_phys;
    uint32_t end_raw, end_phys; /* 0 = point mode */
    uint32_t max_hits;          /* 1..1,024, 16 at start */
    uint32_t hits;
    int in_region;
    uint64_t region_start; /* guest cycle at the anchor */
    uint32_t last_phys;    /* last address seen, all ones at start */
    uint64_t last_cycle;   /* last cycle seen, all ones at start */
    CycWatchHit ring[DEBUG_CYC_WATCH_SLOTS];
} DebugCycWatch;
const DebugCycWatch* debug_cyc_watch(void);

/* 1 while the cycle watch records; the dispatch hook tests it first. */
extern int s_cyc_watch_armed;

/* Start-up (from debug_server_init, after its switches are set): applies the
 * environment's probe list and cycle watch. The handlers also catch up on an
 * init they were not told about. */
void debug_probes_init(void);

/* One dispatched guest address at the current guest cycle count. */
void debug_cycle_watch_on_dispatch(uint32_t addr);
/* The same with the cycle given (tests and replays). A repeat of the last
 * (address, cycle) pair is ignored. */
void debug_cycle_watch_observe(uint32_t addr, uint64_t cycle);

/* Tests only: both instruments back to their start state. */
void debug_probes_reset_for_tests(void);

void handle_pc_probe_arm(int id, const char* line);
void handle_pc_probe_dump(int id, const char* line);
void handle_pc_probe_clear(int id, const char* line);
void handle_cyc_watch(int id, const char* line);
void handle_cyc_watch_dump(int id, const char* line);
void handle_cyc_watch_clear(int id, const char* line);

#ifdef __cplusplus
}
#endif
#endif
