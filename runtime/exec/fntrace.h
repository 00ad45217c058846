/* Function trace and game-start detection: the per-dispatch hook of the BIOS
 * dispatcher (mod and translation hooks, dispatch and stack-domain rings, the
 * armed function-entry trace) and the one-time start-of-game actions. Called
 * by the BIOS and fallback dispatchers, start-up, savestates and the debug
 * server; the rings are read without locks by reports. */
#ifndef KARVO_FNTRACE_H
#define KARVO_FNTRACE_H
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif

typedef struct FntraceDispTail {
    uint64_t cycle; /* guest cycles */
    uint32_t addr;  /* dispatched address */
    uint32_t ra;    /* register 31 */
    uint32_t sp;    /* register 29 */
} FntraceDispTail;
#define FNTRACE_DISP_TAIL_N 128u

typedef struct FntraceSpDom {
    uint64_t seq;     /* sequence number */
    uint64_t cycle;   /* guest cycles */
    uint32_t prev_sp; /* stack pointer of the previous domain */
    uint32_t new_sp;  /* stack pointer that opened this domain */
    uint32_t addr;    /* dispatched address */
    uint32_t ra;      /* register 31 */
    uint32_t thread;  /* current TCB (physical), 0 = none */
    uint32_t frame;   /* host frame, low 32 bits */
} FntraceSpDom;
#define FNTRACE_SPDOM_N 512u

typedef struct FntraceEntry {
    uint32_t frame; /* host frame, low 32 bits */
    uint32_t addr;  /* dispatched address */
    uint32_t ra;    /* register 31 */
    uint32_t a[4];  /* registers 4-7 */
    uint32_t s3;    /* register 19 */
    uint32_t sp;    /* register 29 */
} FntraceEntry;
#define FNTRACE_RING_N 4194304u

extern FntraceDispTail g_disp_tail[FNTRACE_DISP_TAIL_N];
extern uint64_t g_disp_tail_seq;
extern FntraceSpDom g_spdom_ring[FNTRACE_SPDOM_N];
extern uint64_t g_spdom_seq;
extern FntraceEntry* g_fntrace_ring; /* FNTRACE_RING_N entries, allocated on first append */
extern uint64_t g_fntrace_seq;

void fntrace_record(CPUState* cpu, uint32_t pc);
void fntrace_set_game_range(uint32_t entry, uint32_t ignored);
int fntrace_is_game_started(void);
void fntrace_restore_game_started(int started);
void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t address);
void fntrace_mark_game_started(CPUState* cpu);
void fntrace_arm(uint32_t value); /* 0 clears, 0xFFFFFFFF (-1) traces all */
void fntrace_arm_clear(void);
int fntrace_arm_count(void);
uint32_t fntrace_arm_get(int index);
void fntrace_arm_from_env(const char* name);
void fntrace_clear(void);
uint32_t parity_rw_cb(void* cpu, uint32_t address);
uint32_t parity_host_frame(void);
uint64_t parity_host_cycle(void);

/* Tests only: back to the boot state (rings emptied, nothing armed, the
 * PSX_FNTRACE_ALL cache dropped), the game-text tests replaced (null restores
 * the generated unit's), and the instruction-log freeze flag. */
void fntrace_reset_for_tests(void);
void fntrace_set_text_tests_for_tests(int (*in_text)(uint32_t), int (*native_ok)(uint32_t));
int* fntrace_insn_log_frozen_flag(void);

#ifdef __cplusplus
}
#endif
#endif
