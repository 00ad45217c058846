/* Run reports and fatal halts. Every way the process ends leaves
 * psx_last_run_report.json in the working folder saying why and from where.
 * Called by start-up (handlers), traps, the run loop, the GPU and the
 * kernel-call module. */
#ifndef KARVO_CRASH_TRACE_H
#define KARVO_CRASH_TRACE_H
#include <stdint.h>
/* The dispatch and unknown-dispatch ring readers the report lists. */
#include "debug/debug_hooks.h"
#ifdef __cplusplus
extern "C" {
#endif

/* What a fatal signal hands the report writer in place of exception
 * pointers: the signal, its siginfo_t and its ucontext_t. */
typedef struct PsxCrashContext {
    int signo;
    void* siginfo;
    void* ucontext;
} PsxCrashContext;

/* Set once by the first fatal event; never changed afterwards. */
extern const char* volatile g_psx_fatal_reason;

int psx_crash_trace_install_handlers(void);
void psx_crash_trace_set_exit_origin(const char* origin);
const char* psx_crash_trace_exit_origin(void);
/* 1 once SIGINT, SIGTERM or SIGHUP asked the program to end: the frame loop
 * then shuts down as a window close would. Nothing ends inside the handler,
 * since the exit hooks take locks the signal may have interrupted. */
int psx_crash_trace_soft_exit_pending(void);
/* Builds and writes the report; `exception_pointers` is a PsxCrashContext*
 * or null. Answers 0 when the file was written, -1 when it could not be. */
int psx_crash_trace_dump(const char* reason, void* exception_pointers);
__attribute__((noreturn)) void psx_fatal_halt(const char* message);
int crash_peek_guest(uint32_t guest_addr, void* dst, int len);

/* Escapes text for a JSON string into out (size bytes, NUL-terminated):
 * quote and backslash get a backslash; control characters are dropped, or
 * become a blank with `blank_controls`. Answers the length. */
int crash_trace_escape(const char* in, char* out, int size, int blank_controls);

#ifdef __cplusplus
}
#endif
#endif
