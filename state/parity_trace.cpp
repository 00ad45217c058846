/* stand-ins until diagnostics land: the parity trace is never armed. */
#include "state/parity_trace.h"
extern "C" {
int parity_trace_is_armed(void) {
    return 0;
}
void parity_trace_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, parity_trace_reader_fn, void*) {}
}

extern "C" {
void parity_trace_note_write(uint32_t, uint32_t, uint32_t) {}
}
