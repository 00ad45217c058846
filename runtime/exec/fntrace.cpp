/* stand-ins until the function trace (guest code execution) lands.
 * Function trace hook and game-start flag for the BIOS dispatcher: the trace
 * records nothing and the game never counts as started. */
#include "runtime/exec/fntrace.h"
extern "C" {
void fntrace_record(CPUState*, uint32_t) {}
int fntrace_is_game_started(void) {
    return 0;
}
}
