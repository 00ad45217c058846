/* Parity trace. Stand-ins until diagnostics land. Called by the kernel-call
 * module at thread switches. */
#ifndef KARVO_PARITY_TRACE_H
#define KARVO_PARITY_TRACE_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef uint32_t (*parity_trace_reader_fn)(void* user, uint32_t address);
int parity_trace_is_armed(void);
void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t address,
                         parity_trace_reader_fn reader, void* user);
#ifdef __cplusplus
}
#endif
#endif
