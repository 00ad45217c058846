/* The netplay session facade and its launch record. This build has no
 * network transport: every query answers "no session", every command does
 * nothing, and no socket is ever opened. Start-up fills PsxNetplayConfig
 * (defaults, environment, command line, launcher) and hands it to
 * psx_netplay_start, which always fails. Main thread only. */
#ifndef KARVO_PSX_NETPLAY_H
#define KARVO_PSX_NETPLAY_H
#include <stddef.h>
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxNetplayConfig {
    int32_t enabled;         /* non-zero: start a session */
    uint32_t slot;           /* the local player's session slot */
    uint32_t handoff_flag_a; /* launcher session word, 0/1 */
    uint32_t handoff_word_b; /* launcher session word, as is */
    uint32_t host_spectates; /* 0/1 */
    uint32_t seat_map_valid; /* 0/1 */
    int32_t seat_map[9];     /* -1 = empty seat */
    uint32_t slots;          /* number of session slots */
    uint32_t seat_count;
    uint32_t mask;
    int32_t input_player;    /* emulated pad the local player drives, -1 = not chosen */
    uint32_t delay;          /* input delay, frames */
    uint32_t prediction;     /* frames a peer may run ahead of remote input */
    uint32_t handoff_flag_c; /* launcher session word, 0/1 */
    uint32_t lobby_session;  /* 1 = the session came from a lobby room */
    uint32_t lobby_join_flag;
    uint32_t force_turn;    /* 1 = relayed connectivity only */
    uint32_t transport;     /* 0 default, 1 ICE, 2 LAN */
    uint32_t mode;          /* 1 rollback, 0 delay */
    uint32_t guest_memcard; /* 1 = guests use their own card */
    char plan_fp[65];       /* 64 lower-case hex digits, or empty */
    uint32_t session;       /* session id both peers share */
    char bind[64];          /* "host:port" to listen on */
    char peer[64];          /* "host:port" of the other player, or empty */
} PsxNetplayConfig;
PSX_STATIC_ASSERT(offsetof(PsxNetplayConfig, seat_map) == 24, "seat_map offset");
PSX_STATIC_ASSERT(offsetof(PsxNetplayConfig, plan_fp) == 112, "plan_fp offset");
PSX_STATIC_ASSERT(offsetof(PsxNetplayConfig, session) == 180, "session offset");
PSX_STATIC_ASSERT(sizeof(PsxNetplayConfig) == 312, "PsxNetplayConfig size");

void psx_netplay_config_defaults(PsxNetplayConfig* cfg);
void psx_netplay_apply_env(PsxNetplayConfig* cfg);

/* Start-button diagnostics: each switch is on only for the exact value "1". */
int psx_start_bisect_enabled(void);
int psx_start_bisect_no_gc_update_in_admit(void);
int psx_start_bisect_no_tiphold_capture(void);
int psx_start_bisect_no_catchup(void);
int psx_start_bisect_no_replay_produce(void);
int psx_start_bisect_spin_log(void);
int psx_start_consumer_enabled(void);
void psx_start_bisect_log(const char* path, uint32_t sim, int sdl, int cap, int deb, int sio, int latch,
                          int tip_hold, int resim);
uint32_t psx_start_consumer_offline_frame(void);
void psx_start_consumer_note(uint32_t slot, uint32_t sim, uint16_t buttons);

struct PsxNetPad;

/* The session facade (inert). */
int psx_netplay_start(const PsxNetplayConfig* cfg);
int psx_netplay_active(void);
int psx_netplay_is_running(void);
int psx_netplay_is_resimulating(void);
int psx_netplay_rollback_mode(void);
const char* psx_netplay_transport_name(void);
int psx_netplay_is_host(void);
int psx_netplay_is_spectator(void);
int psx_netplay_host_spectates(void);
int psx_netplay_local_slot(void);
uint32_t psx_netplay_local_port(void);
int psx_netplay_input_player(void);
uint32_t psx_netplay_sim_tick(void);
uint32_t psx_netplay_input_delay(void);
int psx_netplay_remote_lead(void);
uint32_t psx_netplay_catchup_budget(void);
void psx_netplay_catchup_consume_frame(void);
int psx_netplay_poll_admit(void);
void psx_netplay_pump(void);
void psx_netplay_wait_recv(int ms);
void psx_netplay_finish_frame(void);
int psx_netplay_in_load_barrier(void);
int psx_netplay_consume_load_apply_failed(void);
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
int psx_netplay_peer_disconnected(uint32_t timeout_ms);
void psx_netplay_touch_peer_liveness(void);
uint32_t psx_netplay_running_liveness_timeout_ms(void);
int psx_netplay_input_desync(uint32_t* tick, uint32_t* local_word, uint32_t* remote_word);
int psx_netplay_needs_local_sample(void);
void psx_netplay_stage_local(const struct PsxNetPad* pad);
void psx_netplay_pad_trace_dev(const void* dev, int value);
int psx_netplay_live_pad_buttons(uint16_t* out);
int psx_netplay_release_pads(void);
int psx_netplay_local_view(int display_w, int display_h, int* x, int* y, int* w, int* h);
void psx_netplay_local_view_clear(void);
int psx_netplay_local_view_shed(void);
void psx_netplay_present_local_view(void);
void psx_netplay_poll_snap(CPUState* cpu, uint32_t hint);
void psx_netplay_bind_cpu(CPUState* cpu);
void psx_netplay_bind_guest_saves(void);
void psx_netplay_shutdown(void);
void psx_netplay_cold_reset(void);
void psx_netplay_on_rb_snap_loaded(void);
void psx_netplay_hc_fork_recovery_restart(void);
void psx_netplay_hc_fork_recovery_clear(void);
void psx_netplay_cd_bisect_arm(void);
int psx_netplay_cd_bisect_active(void);
uint32_t psx_netplay_resolved_through(void);
uint32_t psx_netplay_hash_confirm_through(void);
int psx_netplay_content_note(void);
int psx_netplay_seat_count(void);
int psx_netplay_sim_pad(void);
int psx_netplay_peer_seats(void);
int psx_netplay_ice_failed(void);
int psx_netplay_ice_stash_from_lobby(void);
int psx_netplay_ice_stash_held(void);
void psx_netplay_ice_stash_discard(void);
void psx_netplay_diag_tick(void);
void psx_netplay_link_diag(char* buf, size_t size);
void psx_netplay_admit_wait_info(char* buf, size_t size, uint32_t* out_a, uint32_t* out_b);
int psx_netplay_diag_snapshot(char* buf, size_t size, int32_t* out_a, int32_t* out_b);

#ifdef __cplusplus
}
#endif
#endif
