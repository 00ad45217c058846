/* Register, RAM and byte-watchpoint commands of the debug server. Memory is
 * reached only through the guest bus (the host-code entry points), so every
 * guest address is accepted and nothing outside guest memory can be named.
 * Emulation thread only. */
#ifndef KARVO_DEBUG_MEMORY_H
#define KARVO_DEBUG_MEMORY_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

#define DEBUG_WATCHPOINT_SLOTS 8

typedef struct DebugWatchpoint {
    uint32_t addr;   /* as given, unmasked */
    uint32_t value;  /* remembered byte, 0..255 */
    uint32_t active; /* 1 while armed */
} DebugWatchpoint;

/* Active watchpoints; the command runner asks before each command and runs
 * the checker only while it is nonzero. */
int debug_watchpoints_armed(void);

/* Start-up: clears the table. The handlers and the checker also do this on
 * their own the first time they run after an init, so calling it is optional. */
void debug_memory_init(void);
/* The table (entries 0..7), after the init catch-up. */
const DebugWatchpoint* debug_watchpoints(void);

/* The checker itself is debug_server_check_watchpoints (debug_hooks.h): for
 * each active entry it peeks the byte (RAM, scratchpad and BIOS only: no
 * device is touched) and, when it changed, appends an event line to the
 * reply and remembers the new byte. */

void handle_get_registers(int id, const char* line);
void handle_read_ram(int id, const char* line);
void handle_dump_ram(int id, const char* line); /* same as read_ram */
void handle_write_ram(int id, const char* line);
void handle_mem_words(int id, const char* line);
void handle_watch(int id, const char* line);
void handle_unwatch(int id, const char* line);

#ifdef __cplusplus
}
#endif
#endif
