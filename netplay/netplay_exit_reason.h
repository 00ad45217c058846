/* User texts for a match that ended and for a session that could not
 * start. Pure functions; any thread. */
#ifndef KARVO_NETPLAY_EXIT_REASON_H
#define KARVO_NETPLAY_EXIT_REASON_H
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
const char* netplay_exit_reason_text(const char* code);
void netplay_start_failure_text(int code, int built, const char* bind, const char* peer, int kind,
                                int sys_error, const char* sys_text, char* buf, size_t size);
int netplay_boot_mismatch_final(uint32_t since_ms, uint32_t now_ms, uint32_t hold_ms);
#ifdef __cplusplus
}
#endif
#endif
