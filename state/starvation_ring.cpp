/* stand-ins until diagnostics land: both device-service samplers are empty
 * functions in this system. Called by the device service. */
extern "C" {
void starvation_watchdog_check(void) {}
void starvation_watchdog_heartbeat(void) {}
void starvation_ring_pc_sample(void) {}
}
