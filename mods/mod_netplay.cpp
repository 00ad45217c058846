/* stand-in until mod netplay rules land: no mod restricts save states. */
#include "mods/mod_netplay.h"
extern "C" {
int psx_mod_netplay_savestates_supported(void) {
    return 1;
}
}
