// Netplay facade: whether a session runs. Stand-in until the netplay facade
// lands; the facade is inert, so no session ever runs.
#include <stdint.h>

extern "C" {

// Rollback snapshot hook; the facade is inert.
void psx_netplay_on_rb_snap_loaded(void) {}

int psx_netplay_active(void) {
    return 0;
}

// No session: nothing is bisected, simulated again, hosted or requested.
int psx_netplay_cd_bisect_active(void) {
    return 0;
}
int psx_netplay_sim_tick(void) {
    return 0;
}
int psx_netplay_is_resimulating(void) {
    return 0;
}
int psx_netplay_is_host(void) {
    return 0;
}
int psx_netplay_request_save(int) {
    return 0;
}
int psx_netplay_request_load(int) {
    return 0;
}
uint32_t psx_netplay_rb_sticky_bb_pc(void) {
    return 0;
}
void netplay_soft_exit(const char*) {}
// The host frame's netplay steps: no session feeds pads, admits frames,
// holds the rollback tip or owes catch-up frames.
void psx_netplay_finish_frame(void) {}
uint32_t psx_netplay_local_port(void) {
    return 0xFFFFFFFFu;
}
void netplay_barrier_admit(int) {}
void psx_netplay_rb_flush_resume(void) {}
int psx_netplay_rb_tip_holding(void) {
    return 0;
}
uint32_t psx_netplay_catchup_budget(void) {
    return 0;
}
void psx_netplay_catchup_consume_frame(void) {}

}  // extern "C"
