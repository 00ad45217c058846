/* Thread, exception and interrupt-context trace commands of the debug
 * server: the thread-switch and exception-escape traces the server keeps,
 * the kernel's context save/restore ring, the interrupt-context ring and
 * per-source statistics, the watched-word ring and the one-shot freeze
 * check. Emulation thread only. */
#ifndef KARVO_DEBUG_THREADS_H
#define KARVO_DEBUG_THREADS_H
#include <stdint.h>
#include "debug/debug_freeze.h"
#ifdef __cplusplus
extern "C" {
#endif

/* Append one record (its seq is set here). The runtime's event hooks record
 * nothing yet, so both traces stay empty in a run; tests fill them. */
void debug_thread_trace_push(const ThreadTraceRecord* rec);
void debug_restore_trace_push(const RestoreTraceRecord* rec);

void handle_thread_trace(int id, const char* line);
void handle_thread_trace_clear(int id, const char* line);
void handle_restore_trace(int id, const char* line);
void handle_restore_trace_window(int id, const char* line);
void handle_restore_trace_clear(int id, const char* line);
void handle_thread_ctx_ring(int id, const char* line);
void handle_irqctx_ring(int id, const char* line);
void handle_irq_exc_stats(int id, const char* line);
void handle_d44_ring(int id, const char* line);
void handle_freeze_check(int id, const char* line);

#ifdef __cplusplus
}
#endif
#endif
