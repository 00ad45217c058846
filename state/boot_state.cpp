/* stand-ins until savestates land: no loaded CPU section ever carries the
 * timing fields. Read and cleared by the clock's resync after a load. */
#include <stdint.h>
extern "C" {
int g_boot_state_cpu_timing_restored;
}
