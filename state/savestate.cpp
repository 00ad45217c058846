/* stand-ins until savestates land: nothing is ever queued. */
#include "state/savestate.h"
extern "C" void savestate_poll(CPUState*, uint32_t) {}
