/* stand-ins until the debug server lands: no request is ever pending, the
 * logging hooks are empty and unknown targets are not kept. */
#include "debug/debug_server.h"
extern "C" {
CPUState* debug_cpu_ptr;
void debug_server_set_cpu(CPUState* cpu) {
    debug_cpu_ptr = cpu;
}
void debug_server_poll(void) {}
void debug_server_log_restore_event(int, uint32_t, int) {}
void debug_server_log_thread_event(int, CPUState*, uint32_t, uint32_t, uint32_t) {}
void debug_server_trace_dispatch(uint32_t) {}
void psx_unknown_dispatch_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
}

/* Bus trace hooks, empty in this system. */
extern "C" {
int g_ram_read_watch_active;
void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, uint32_t) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, uint32_t) {}
}
