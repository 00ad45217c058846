/* Debug server poll, logging hooks and the running context pointer.
 * Stand-ins until the debug server lands. Called by the interrupt check,
 * dispatchers, exception escapes and traps. */
#ifndef KARVO_DEBUG_SERVER_H
#define KARVO_DEBUG_SERVER_H
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif
extern CPUState* debug_cpu_ptr;
void debug_server_set_cpu(CPUState* cpu);
void debug_server_poll(void);
void debug_server_log_restore_event(int kind, uint32_t pc, int code);
void debug_server_log_thread_event(int kind, CPUState* cpu, uint32_t tcb_a, uint32_t tcb_b, uint32_t pc);
void debug_server_trace_dispatch(uint32_t phys);
void psx_unknown_dispatch_record(uint32_t target, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
#ifdef __cplusplus
}
#endif
#endif
