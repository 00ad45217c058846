/* State and entry points the runtime uses in every run, whether or not the
 * debug server is started: the CPU pointer, the frame counter, the
 * unknown-dispatch and BIOS-call rings with their distinct tables, the RAM
 * read watch, the reply-send statistics and the hot-path trace hooks, which
 * do nothing here but keep their call sites in place.
 *
 * Design notes:
 * - Rings are fixed static arrays with a 64-bit count: record n lives in slot
 *   n mod capacity and carries n as its seq, so a reader copying a slot that
 *   is being overwritten tells so from the seq.
 * - The recorders run on the emulation thread only; the crash report and the
 *   freeze heartbeat read from their own threads without locks. */
#ifndef KARVO_DEBUG_HOOKS_H
#define KARVO_DEBUG_HOOKS_H
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif

#define DEBUG_UNKNOWN_RING_SLOTS 65536u
#define DEBUG_UNKNOWN_UNIQUE_SLOTS 1024u
#define DEBUG_BIOSCALL_RING_SLOTS 65536u
#define DEBUG_BIOSCALL_UNIQUE_SLOTS 2048u
#define DEBUG_DISPATCH_RING_SLOTS 65536u

/* One jump to a guest address that had no compiled code. */
typedef struct UnknownDispatchRecord {
    uint64_t seq;  /* the record's number; slot = seq mod 65,536 */
    uint32_t addr; /* guest target */
    uint32_t phys; /* physical target */
    uint32_t ra, a0, a1;
    uint32_t frame; /* low 32 bits of s_frame_count */
} UnknownDispatchRecord;

typedef struct UnknownDispatchTarget {
    uint32_t phys;  /* physical target; 0 with count 0 = free */
    uint64_t count; /* dispatches counted */
} UnknownDispatchTarget;

typedef struct BiosCallRecord {
    uint64_t seq;                /* slot = seq mod 65,536 */
    uint32_t table, index, func; /* A0/B0/C0 table address, call number, handler */
    uint32_t a0, a1, a2, a3, ra;
    uint32_t current_func; /* g_debug_current_func_addr at the call */
    uint32_t frame;        /* low 32 bits of s_frame_count */
    uint8_t in_exc;        /* 1 inside a guest exception handler */
} BiosCallRecord;

typedef struct BiosCallTarget {
    uint32_t table, index;
    uint64_t count; /* 0 = free */
} BiosCallTarget;

extern CPUState* debug_cpu_ptr; /* null until debug_server_set_cpu */
extern uint64_t s_frame_count;  /* host frames; every frame stamp is its value */

/* Stores the context and installs the guest-cycle profiler; answers its
 * sample period in guest cycles. Called once at start-up. */
int debug_server_set_cpu(CPUState* cpu);
CPUState* debug_server_cpu(void); /* the handlers' copy; null means "no cpu" */
uint32_t debug_guest_ra(void);    /* r31 of the context, 0 without one */
uint32_t debug_guest_sp(void);    /* r29 of the context, 0 without one */

/* Unknown-dispatch ring and its distinct-target table. */
void psx_unknown_dispatch_record(uint32_t target, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
uint64_t crash_trace_unknown_seq_get(void); /* records ever written to the unknown-dispatch ring */
UnknownDispatchRecord* crash_trace_unknown_get(UnknownDispatchRecord* out, uint16_t index);
int debug_unknown_unique_count(void); /* distinct physical targets counted (at most 1,024) */
/* The table itself, for the dispatch commands that list and recount it. */
UnknownDispatchTarget* debug_unknown_unique_table(void);
void debug_unknown_unique_clear(void);
/* Counts one target by the table's probing rule; 0 when the table is full of others. */
int debug_unknown_unique_add(uint32_t phys);
void debug_unknown_ring_clear(void); /* count, slots and table to zero */

/* The dispatch ring: nothing writes it, so its count stays 0. */
uint32_t crash_trace_dispatch_ring_get(uint16_t index);
uint64_t crash_trace_dispatch_seq_get(void);

/* BIOS-call ring and its distinct (table, index) table. */
void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                         uint32_t a3, uint32_t ra);
uint64_t psx_bioscall_seq_get(void);
BiosCallRecord* psx_bioscall_get(BiosCallRecord* out, uint16_t index);
int debug_bioscall_unique_count(void);
const BiosCallTarget* debug_bioscall_unique_table(void);
void debug_bioscall_ring_clear(void);

/* RAM read watch over [lo, hi) of RAM offsets; the bus reads the flag before
 * it calls the hook. Set only by the server's start-up. */
extern uint32_t s_rwatch_lo, s_rwatch_hi;
extern int g_ram_read_watch_active;
void debug_server_set_read_watch(uint32_t lo, uint32_t hi); /* raises the flag when lo < hi */
void debug_server_trace_ram_read_watch(uint32_t addr, uint32_t value);

/* Fixed empty call-entry profile: answers the length the whole text needs,
 * even when `size` cut it. */
int ce_profile_json(char* buf, int size);
void handle_ce_profile(int id, const char* line);

/* Reply-send statistics. The transport adds the time its reply sends took
 * and counts the replies it gave up on (a client that stopped reading or
 * went away); the freeze heartbeat reads both from its own thread. */
extern uint64_t s_tcp_send_stall_ms;
void debug_server_add_tcp_stall_ms(uint64_t ms);
uint64_t debug_server_get_tcp_stall_ms(void);
void debug_server_add_tcp_drop(void);
int debug_server_get_tcp_drops(void);

/* FMV quiet: PSX_DEBUG_FMV_QUIET is read on the first set (on unless it
 * begins with '0'); the result is that switch and `on`. */
int debug_server_set_fmv_quiet(int on);
int debug_server_fmv_quiet(void);
/* Tests only: forgets the switch so the next set reads the variable again. */
void debug_server_fmv_quiet_reset_for_tests(void);
void debug_server_check_watchpoints(void);
void debug_server_log_call_entry_fn(uint32_t fn); /* stores g_psx_last_fn_entry */

/* Hooks that do nothing here; the arguments are the ones their callers pass. */
void debug_server_log_probe(uint32_t pc, uint32_t value);
void debug_server_log_restore_event(int kind, uint32_t pc, int code);
void debug_server_log_thread_event(int kind, CPUState* cpu, uint32_t tcb_a, uint32_t tcb_b, uint32_t pc);
void debug_server_log_sio_write(uint32_t reg, uint32_t value, int size);
void debug_server_trace_dispatch(uint32_t phys);
void debug_server_trace_mmio_write(uint32_t phys, uint32_t value, uint32_t width);
void debug_server_trace_mmio_read(uint32_t phys, uint32_t value, uint32_t width);
void debug_server_wait_if_paused(void);
void debug_server_cyc_observe(void);
void debug_server_log_call_entry_cpu(void);
void debug_server_trace_write_check(void);

#ifdef __cplusplus
}
#endif
#endif
