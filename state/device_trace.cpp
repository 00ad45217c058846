/* stand-ins until diagnostics land: the device trace is never armed. */
#include "state/device_trace.h"
extern "C" void device_trace_note(uint32_t, uint32_t) {}
