/* stand-ins until the rollback self-check lands: never armed. */
#include "netplay/psx_selfcheck.h"
extern "C" {
void psx_selfcheck_poll(CPUState*, uint32_t) {}
int psx_selfcheck_enabled(void) {
    return 0;
}
int psx_selfcheck_resim_active(void) {
    return 0;
}
void psx_selfcheck_flush_load(void) {}
}
