// Neighbours the CD-ROM controller calls that are not built yet: the
// savestate disc scope and the netplay facade's CD bisection queries. Weak
// stand-ins until savestates and netplay land; the real definitions replace
// them at link time.
#include <stdint.h>

extern "C" {

__attribute__((weak)) void savestate_set_disc_scope(int) {}
__attribute__((weak)) int psx_netplay_cd_bisect_active(void) {
    return 0;
}
__attribute__((weak)) int psx_netplay_sim_tick(void) {
    return 0;
}
__attribute__((weak)) int psx_netplay_is_resimulating(void) {
    return 0;
}

}  // extern "C"
