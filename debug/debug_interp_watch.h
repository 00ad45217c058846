/* Interpreter watches of the debug server: the call/return watch the RAM
 * interpreter records into (runtime/exec/cross_probe.h), two single-shot
 * register watches (a value loaded into ra, changes of s3), the boundary
 * probe of interpreted/compiled crossings, the host's stack profile and the
 * capture freeze frame. The handlers parse and format; the state belongs to
 * the execution layer and the host, except the single-shot watches and the
 * freeze frame, which live here. Emulation thread only. */
#ifndef KARVO_DEBUG_INTERP_WATCH_H
#define KARVO_DEBUG_INTERP_WATCH_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

/* Return-address load watch: the value watched and its snapshot. Nothing
 * fills the snapshot yet; it stays invalid. */
extern uint32_t g_ra_load_watch;
extern int g_ra_load_snap_valid;
extern uint32_t g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr;
extern uint32_t g_ra_load_snap_gpr[32];

/* Register-s3 watch over the code window [lo, hi) less excl, and its
 * snapshot (never filled yet). */
extern uint32_t g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl;
extern int g_s3_smear_valid;
extern uint32_t g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new, g_s3_smear_tgt,
    g_s3_smear_frame;

/* Frame from which a capture counts as frozen; 0 = none. */
extern uint32_t g_capture_freeze_frame;

/* Tests only: the watches and the freeze frame back to zero. */
void debug_interp_watch_reset_for_tests(void);

void handle_callret_watch(int id, const char* line);
void handle_ra_load_watch(int id, const char* line);
void handle_s3_smear_watch(int id, const char* line);
void handle_xprobe(int id, const char* line);
void handle_xprobe_arm(int id, const char* line);
void handle_xprobe_watch(int id, const char* line);
void handle_stack_profile(int id, const char* line);
void handle_capture_freeze(int id, const char* line);

#ifdef __cplusplus
}
#endif
#endif
