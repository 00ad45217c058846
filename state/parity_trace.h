/* Parity trace: guest dispatches and thread switches with watched memory
 * words, for comparing two runs step by step. Records only when armed
 * (PSX_PARITY_TRACE at start-up). Called by the dispatcher's trace hook, the
 * kernel's thread switch and the bus (RAM stores). */
#ifndef KARVO_PARITY_TRACE_H
#define KARVO_PARITY_TRACE_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
#define PARITY_TRACE_SIZE 131072u
#define PARITY_TRACE_WATCHES 6

typedef uint32_t (*parity_trace_reader_fn)(void* user, uint32_t address);

typedef struct ParityTraceEvent {
    uint64_t seq;
    uint32_t frame, kind;
    uint64_t cycle;
    uint32_t cur_tcb, pc, ra, sp, tcb_word0, tcb_word1, address;
    uint32_t watch_value[PARITY_TRACE_WATCHES];
    uint32_t watch_pc[PARITY_TRACE_WATCHES];
    uint64_t watch_cycle[PARITY_TRACE_WATCHES];
    uint32_t watch_frame[PARITY_TRACE_WATCHES];
    uint32_t watch_tcb[PARITY_TRACE_WATCHES];
} ParityTraceEvent;

void parity_trace_config(uint32_t tcb_filter, uint32_t trigger, uint32_t epc_off, uint32_t state_off,
                         const uint32_t* watch, int watch_count);
void parity_trace_arm(int on);
/* 1 while parity_trace_note_write would record (armed, not frozen, watches set). */
extern int g_parity_trace_store_watch;
void parity_trace_reset(void);
int parity_trace_is_armed(void);
int parity_trace_is_frozen(void);
uint64_t parity_trace_total(void);
uint64_t parity_trace_reads_total(void);
void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t address,
                         parity_trace_reader_fn reader, void* user);
void parity_trace_note_write(uint32_t phys, uint32_t size, uint32_t pc);
void parity_trace_note_read(uint32_t address, uint32_t value, uint32_t pc);
uint64_t parity_trace_get(ParityTraceEvent* out, uint64_t n);
uint64_t parity_trace_reads_get(ParityTraceEvent* out, uint64_t n);
const char* parity_kind_str(uint32_t kind);
/* Start-up: arms the trace from PSX_PARITY_TRACE, PSX_PARITY_TCB,
 * PSX_PARITY_TRIGGER and PSX_PARITY_WATCH; answers whether it armed. */
int parity_trace_configure_from_env(void);
#ifdef __cplusplus
}
#endif
#endif
