/* Fatal halts, the run report and the crash dispatch ring. Stand-ins until
 * savestates and diagnostics land. Called by traps, the run loop and the
 * kernel-call module. */
#ifndef KARVO_CRASH_TRACE_H
#define KARVO_CRASH_TRACE_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
__attribute__((noreturn)) void psx_fatal_halt(const char* message);
void psx_crash_trace_set_exit_origin(const char* origin);
void psx_crash_trace_dump(const char* reason, void* exception_pointers);
uint32_t crash_trace_dispatch_ring_get(uint16_t index);
uint64_t crash_trace_dispatch_seq_get(void);
#ifdef __cplusplus
}
#endif
#endif
