/* stand-ins until rewind lands: nothing is ever captured or loaded. */
#include "state/psx_rewind.h"
extern "C" void psx_rewind_poll(CPUState*, uint32_t) {}
