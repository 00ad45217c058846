/* Serial-port and pad commands of the debug server: the port's registers
 * and protocol counters, the byte and interrupt traces with their windows,
 * the per-device arm audit, pacing and burst figures, and the server's own
 * trace of serial control-register writes. Reads never touch the port's
 * registers through the bus. Emulation thread only. */
#ifndef KARVO_DEBUG_SIO_H
#define KARVO_DEBUG_SIO_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

#define DEBUG_SIO_CTRL_REG_SLOTS 65536u

/* One serial control-register write as the server keeps it. */
typedef struct SioCtrlRegEntry {
    uint64_t seq; /* record n lives in slot n mod 65,536 */
    uint32_t pc, func, value, byte_seq;
    uint32_t cpu_pc, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask;
    uint8_t width, in_exc, ctr;
} SioCtrlRegEntry;

/* Appends a record (its seq is set here). No runtime path records writes
 * yet, so the trace stays empty in a run; tests fill it through this. */
void debug_sio_ctrl_reg_push(const SioCtrlRegEntry* entry);
uint64_t debug_sio_ctrl_reg_total(void);

void handle_sio_state(int id, const char* line);
void handle_sio_trace(int id, const char* line);
void handle_sio_trace_window(int id, const char* line);
void handle_sio_pc_trace(int id, const char* line);
void handle_sio_pc_window(int id, const char* line);
void handle_sio_ctrl_reg_trace(int id, const char* line);
void handle_sio_ctrl_reg_window(int id, const char* line);
void handle_sio_ctrl_reg_clear(int id, const char* line);
void handle_sio_irq_dump(int id, const char* line);
void handle_sio_irq_window(int id, const char* line);
void handle_sio_arm_audit(int id, const char* line);
void handle_sio_burst_stats(int id, const char* line);
void handle_pace_state(int id, const char* line);
void handle_chain_trace(int id, const char* line);

#ifdef __cplusplus
}
#endif
#endif
