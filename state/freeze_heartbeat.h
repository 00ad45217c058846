/* Freeze heartbeat: a watchdog thread samples the emulation ten times a
 * second, rewrites psx_freeze_heartbeat.json, classifies wedges and writes
 * one freeze dump per wedge class (psx_freeze_dump_<backend>_<time>_<n>.json)
 * with a stack walk of the main thread. */
#ifndef KARVO_FREEZE_HEARTBEAT_H
#define KARVO_FREEZE_HEARTBEAT_H
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#ifdef __cplusplus
extern "C" {
#endif
extern uint64_t s_frame_count; /* host frames presented; defined with the debug hooks */

enum {
    FREEZE_KIND_NONE = 0,
    FREEZE_KIND_HARD = 1,
    FREEZE_KIND_REENTRY_STORM = 2,
    FREEZE_KIND_SLOW_FRAMES = 3,
    FREEZE_KIND_FATAL = 4,
    FREEZE_KIND_SPIN = 5
};

typedef struct FreezeDumpPolicy {
    uint32_t dumps_written, dumps_failed, events_suppressed, calm_samples;
    uint32_t episode_kind, pending_kind, other_failures, hard_failures;
    uint32_t other_done, hard_done, in_episode;
} FreezeDumpPolicy;

/* One heartbeat observation; the classifier compares two of them. */
typedef struct FreezeSample {
    uint64_t frame, cycle, reentry_blocks, interp_insns;
    uint32_t cur_fn, store_pc, i_stat;
    uint16_t sio_stat, sio_ctrl;
    uint8_t in_exc, mc_max;
    int64_t wall;
    uint64_t tcp_ms;
    uint16_t t1_count;
    uint64_t t1_irq_fired;
    /* Guest stores made outside interrupt handling (psx_program_store_count):
     * native code names no function and runs no interpreted instruction,
     * but the work it does shows here. */
    uint64_t program_stores;
} FreezeSample;

/* Answers the thread id (non-zero), 1 when already started, 0 on failure. */
uintptr_t freeze_heartbeat_start(const char* backend);
void freeze_heartbeat_stop(void);            /* orderly exit: joins the thread */
int freeze_heartbeat_set_paused(int paused); /* menus hold the guest stopped */
void freeze_heartbeat_fatal_dump(const char* reason);
/* The sampling period (100 ms), set before starting; 0 starts no thread
 * and leaves the steps (heartbeat_write) to the caller, as tests do. */
void freeze_heartbeat_set_period_ms(int ms);

int freeze_classify(const FreezeSample* now, const FreezeSample* then);
const char* freeze_kind_name(uint32_t kind);
/* 1 when a thread stopped at `pc` can be walked from its own signal handler:
 * in the program's own code, or blocked in a system call. */
int freeze_walk_safe_at(uintptr_t pc);
int freeze_dump_policy_observe(FreezeDumpPolicy* policy, uint32_t kind, int blocked);
void freeze_dump_policy_record_result(FreezeDumpPolicy* policy, int ok);
int freeze_dump_format_path(char* buf, size_t size, const char* backend, long long wall, uint32_t seq);
int freeze_dump_write(int64_t wall, uint64_t frame, uint64_t cycle, uint64_t reentry_blocks, uint32_t cur_fn,
                      uint32_t store_pc, uint32_t istat, uint32_t imask, int in_exception,
                      uint64_t total_checks, uint32_t dispatch_count, uint64_t exc_entries, uint16_t sio_stat,
                      uint16_t sio_ctrl, int card_active, uint32_t mc_max_state, uint32_t tx_writes);
void freeze_dump_main_stack_json(FILE* f);
void heartbeat_write(void);

#ifdef __cplusplus
}
#endif
#endif
