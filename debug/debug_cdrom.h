/* CD-ROM controller commands of the debug server: the controller snapshot,
 * its register-access trace, command and sector histories, the bytes of the
 * last delivered sector and the clearing of the three histories. The
 * controller keeps all of these itself; the handlers only read, filter and
 * print (the clears are the only writers). Emulation thread only. */
#ifndef KARVO_DEBUG_CDROM_H
#define KARVO_DEBUG_CDROM_H
#ifdef __cplusplus
extern "C" {
#endif

void handle_cdrom_state(int id, const char* line);
void handle_cdrom_trace_dump(int id, const char* line);
void handle_cdrom_trace_clear(int id, const char* line);
void handle_cdrom_command_history(int id, const char* line);
void handle_cdrom_command_history_clear(int id, const char* line);
void handle_cdrom_sector_history(int id, const char* line);
void handle_cdrom_sector_history_clear(int id, const char* line);
void handle_cdrom_sector_dump(int id, const char* line);

#ifdef __cplusplus
}
#endif
#endif
