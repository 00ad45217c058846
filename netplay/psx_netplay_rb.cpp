// The rollback engine's interface. No session runs in this build, so the
// engine never holds a tip, replays, rewinds or recovers: every query is 0
// and every command does nothing. Asked by the run loop, the host frame,
// savestates, rewind and the GPU's present flush.
#include <stdint.h>
#include <string.h>

#include "psx_cpu_state.h"

// Expands to a complete function, so each use stands without a semicolon. The name gets C linkage
// only because the uses sit inside the extern "C" block; moving one out would change its symbol.
// Callers read the 0 as false, as an empty count or as tick zero.
#define RB_ZERO(name) \
    int name(void) {  \
        return 0;     \
    }
// The counterpart of RB_ZERO for commands: the call returns at once and changes no state.
#define RB_NOTHING(name) \
    void name(void) {}

extern "C" {

void psx_netplay_rb_flush_resume(void) {}
// Neither argument is read or written, so an output word passed in keeps whatever the caller put
// there.
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) {
    return 0;
}
uint32_t psx_netplay_rb_sticky_bb_pc(void) {
    return 0;
}
int psx_netplay_rb_tip_holding(void) {
    return 0;
}
uint32_t psx_netplay_rb_boot_dig0_mismatch_since_ms(void) {
    return 0;
}

// The function here that does real work. It copies the whole context and clears pc in the copy, so
// two contexts that differ only in pc, say 0x80010000 and 0x80010004, digest alike. The source
// stays as it was; dst needs room for a full CPUState and must not overlap src.
void psx_netplay_rb_cpu_for_present_digest(void* dst, const void* src) {
    // With either pointer null nothing is written, so dst must not be digested as if it had been
    // filled.
    if (!dst || !src) return;
    memcpy(dst, src, sizeof(CPUState));
    static_cast<CPUState*>(dst)->pc = 0;
}

RB_ZERO(psx_netplay_rb_fmv_media_active)
RB_ZERO(psx_netplay_rb_media_kf_busy)
RB_ZERO(psx_netplay_rb_active)
RB_ZERO(psx_netplay_rb_is_resimulating)
RB_ZERO(psx_netplay_rb_episode_target)
RB_ZERO(psx_netplay_rb_confirmed_remaining)
RB_ZERO(psx_netplay_rb_take_replay_ticks)
RB_ZERO(psx_netplay_rb_top_level_resume_active)
RB_ZERO(psx_netplay_rb_begin_rewind)
RB_ZERO(psx_netplay_rb_tip_extend)
RB_ZERO(psx_netplay_rb_rewind_suppressed)
RB_ZERO(psx_netplay_rb_fmv_defer_rewind)
RB_ZERO(psx_netplay_rb_lockstep_no_invent)
RB_ZERO(psx_netplay_rb_fmv_settle_active)
RB_ZERO(psx_netplay_rb_fmv_desync_hold)
RB_ZERO(psx_netplay_rb_post_fmv_heal_eligible)
RB_ZERO(psx_netplay_rb_fmv_episode_unsafe)
RB_ZERO(psx_netplay_rb_media_kf_probe_match)
RB_ZERO(psx_netplay_rb_media_kf_on_ready)
RB_ZERO(psx_netplay_rb_take_promote_sweep)
RB_ZERO(psx_netplay_rb_fmv_unlock_grace_active)
RB_ZERO(psx_netplay_rb_boot_dig0_gate)
RB_ZERO(psx_netplay_rb_tip_hold_invent_slack)
RB_ZERO(psx_netplay_rb_tip_hold_rereplay_pending)
RB_ZERO(psx_netplay_rb_tip_hold_rereplay_from)
RB_ZERO(psx_netplay_rb_tip_runway)
RB_ZERO(psx_netplay_rb_ignore_peer_frame_commit)
RB_ZERO(psx_netplay_rb_abort_resim_core_mismatch)
RB_ZERO(psx_netplay_rb_load_pending)
RB_ZERO(psx_netplay_rb_baseline_fork_cap)
RB_ZERO(psx_netplay_rb_try_admit)
RB_ZERO(psx_netplay_rb_confirmed_frontier)
RB_ZERO(psx_netplay_rb_episode_count)
RB_ZERO(psx_netplay_rb_replay_ticks_total)
RB_ZERO(psx_netplay_rb_phase)
RB_ZERO(psx_netplay_rb_snap_count)
RB_ZERO(psx_netplay_rb_rtt_estimate_ms)

RB_NOTHING(psx_netplay_rb_bind)
RB_NOTHING(psx_netplay_rb_start)
RB_NOTHING(psx_netplay_rb_shutdown)
RB_NOTHING(psx_netplay_rb_cold_reset)
RB_NOTHING(psx_netplay_rb_poll)
RB_NOTHING(psx_netplay_rb_request_snap)
RB_NOTHING(psx_netplay_rb_clear_fmv_desync_hold)
RB_NOTHING(psx_netplay_rb_request_post_fmv_heal_kf)
RB_NOTHING(psx_netplay_rb_poll_replay_stall)
RB_NOTHING(psx_netplay_rb_pump)
RB_NOTHING(psx_netplay_rb_boot_dig0_note_local)
RB_NOTHING(psx_netplay_rb_boot_dig0_note_peer)
RB_NOTHING(psx_netplay_rb_tip_hold_block_quiet)
RB_NOTHING(psx_netplay_rb_finish_frame)
RB_NOTHING(psx_netplay_rb_ownership_step)

}  // extern "C"
