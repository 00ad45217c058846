/* Call-focus, probe and store-register traces of the debug server: three
 * rings of register snapshots taken at chosen guest events, with their
 * listing, search and reset commands. The call-focus ring is the server's
 * init ring (DEBUG_RING_CALL_FOCUS); the probe and store-register rings are
 * static. No runtime hook appends to any of them yet, so in a run they stay
 * empty; tests fill them through the push functions. Emulation thread only. */
#ifndef KARVO_DEBUG_CALLFOCUS_H
#define KARVO_DEBUG_CALLFOCUS_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

#define DEBUG_CALL_FOCUS_SLOTS 1048576u
#define DEBUG_PROBE_TRACE_SLOTS 65536u
#define DEBUG_SREG_TRACE_SLOTS 262144u

/* A function entry: registers, stack words (named by their offset from sp)
 * and fields of the object the function works on (named by their offset).
 * The field order is the reply's. */
typedef struct CallFocusRecord {
    uint64_t seq;                                                /* record number; slot = seq mod 1,048,576 */
    uint32_t func;                                               /* guest address of the function entered */
    uint32_t ra;                                                 /* return address */
    uint32_t pc;                                                 /* guest pc at the entry */
    uint32_t frame;                                              /* low 32 bits of s_frame_count */
    uint32_t sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3; /* registers */
    uint32_t stk10, stk14, stk18, stk20, stk40;                  /* words at sp + offset */
    uint32_t obj;                                                /* guest address of the object */
    uint32_t obj10, obj14, obj18, obj30;                         /* words at obj + offset */
    uint32_t obj30_0, obj30_1, obj34, obj35, obj36, obj37, obj38; /* bytes */
    uint32_t obj3c, obj40;                                        /* words */
    uint32_t obj44, obj45, obj46, obj49, obj4a, obj50, obje0, obje3, obje4, obje5, obje6, obje8, obje9,
        objea; /* bytes */
} CallFocusRecord;

/* A probe event with the store that caused it and the interrupt state. */
typedef struct ProbeTraceRecord {
    uint64_t seq;                            /* record number; slot = seq mod 65,536 */
    uint32_t pc;                             /* guest pc of the probe */
    uint32_t func;                           /* guest function it lies in */
    uint32_t store_pc;                       /* guest pc of the store that caused it */
    uint32_t byte_seq;                       /* store counter at that store */
    uint32_t ra, sp, v0, v1, a0, a1, a2, a3; /* registers */
    uint32_t sr, epc;                        /* COP0 status and exception pc */
    uint32_t istat, imask;                   /* interrupt status and mask */
    uint32_t frame;                          /* low 32 bits of s_frame_count */
    uint8_t in_exc;                          /* 1 inside a guest exception handler */
} ProbeTraceRecord;

/* Callee-saved registers of a guest task with their previous values. */
typedef struct SregTraceRecord {
    uint64_t seq;                                /* record number; slot = seq mod 262,144 */
    uint32_t tcb;                                /* guest thread control block */
    uint32_t func, ra, sp;                       /* function, return address, stack pointer */
    uint32_t s0, s1, s2, s3, s4, s5, s6, s7;     /* callee-saved registers now */
    uint32_t prev_s0, prev_s1, prev_s2, prev_s3; /* their previous values */
    uint32_t a0, a1, a2, a3;
    uint32_t stk10, stk14, stk18, stk1c, stk20, stk28, stk40; /* words at sp + offset */
    uint32_t task_ptr, task_state, task_mode, task_submode;   /* fields of the task */
    uint32_t frame;                                           /* low 32 bits of s_frame_count */
    uint8_t reason;                                           /* why the recorder took it */
} SregTraceRecord;

#ifdef __cplusplus
/* The reply lists the fields in declaration order; tests read them so. */
static_assert(sizeof(CallFocusRecord) == 208, "CallFocusRecord");
static_assert(sizeof(ProbeTraceRecord) == 80, "ProbeTraceRecord");
static_assert(sizeof(SregTraceRecord) == 144, "SregTraceRecord");
#endif

/* Append one record (its seq is set here). The call-focus push returns 0
 * and drops the record while the ring is not set up by init. */
int debug_call_focus_push(const CallFocusRecord* rec);
void debug_probe_trace_push(const ProbeTraceRecord* rec);
void debug_sreg_trace_push(const SregTraceRecord* rec);
uint64_t debug_call_focus_seq(void); /* 0 while the ring is not set up */
uint64_t debug_probe_trace_seq(void);
uint64_t debug_sreg_trace_seq(void);
/* The slot of record n (n mod capacity), for readers and tests; the
 * call-focus one is null while the ring is not set up. */
CallFocusRecord* debug_call_focus_slot(uint64_t n);
ProbeTraceRecord* debug_probe_trace_slot(uint64_t n);
SregTraceRecord* debug_sreg_trace_slot(uint64_t n);
/* The recorder's 1,280-byte table of last values, cleared with the ring. */
uint8_t* debug_sreg_last_table(void);

void handle_call_focus_dump(int id, const char* line);
void handle_call_focus_stats(int id, const char* line);
void handle_call_focus_reset(int id, const char* line);
void handle_probe_trace(int id, const char* line);
void handle_probe_clear(int id, const char* line);
void handle_sreg_trace_dump(int id, const char* line);
void handle_sreg_trace_find(int id, const char* line);
void handle_sreg_trace_stats(int id, const char* line);
void handle_sreg_trace_clear(int id, const char* line);

#ifdef __cplusplus
}
#endif
#endif
