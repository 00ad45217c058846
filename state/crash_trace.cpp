/* stand-ins until savestates and diagnostics land: no run report or freeze
 * dump is written; the fatal halt ends the process with exit code 1, and the
 * dispatch ring is never filled. */
#include "state/crash_trace.h"

#include <cstdio>
#include <cstdlib>

extern "C" {
void psx_fatal_halt(const char*) {
    fflush(stdout);
    fflush(stderr);
    exit(1);
}
void psx_crash_trace_dump(const char*, void*) {}
void psx_crash_trace_set_exit_origin(const char*) {}  // no run report records it
uint32_t crash_trace_dispatch_ring_get(uint16_t) {
    return 0;
}
uint64_t crash_trace_dispatch_seq_get(void) {
    return 0;
}
}
