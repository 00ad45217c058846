/* Determinism and netplay commands of the debug server: the netplay
 * facade's status, the two load/store shadow verifiers, the idle-loop skip,
 * and the parity and device traces (switches and dumps). The traces and
 * verifiers live in their own modules; these commands switch and print
 * them. Emulation thread only. */
#ifndef KARVO_DEBUG_DETERMINISM_H
#define KARVO_DEBUG_DETERMINISM_H
#ifdef __cplusplus
extern "C" {
#endif

/* Text budget of both dumps (the record array is separate). */
#define DEBUG_TRACE_DUMP_BYTES (12u * 1024u * 1024u)

void handle_netplay_status(int id, const char* line);
void handle_lockstep(int id, const char* line);
void handle_lockstep_func(int id, const char* line);
void handle_idle_skip(int id, const char* line);
void handle_parity_ctl(int id, const char* line);
void handle_parity_dump(int id, const char* line);
void handle_devtrace_ctl(int id, const char* line);
void handle_devtrace_dump(int id, const char* line);

#ifdef __cplusplus
}
#endif
#endif
