/* The lobby client's interface. This build has no lobby client: every
 * query answers "not connected", every record it hands out is a static
 * all-zero record that is never null. Start-up and the mod runtime's
 * netplay commits read PsxLobbyMatchCaps; both check `present` first. */
#ifndef KARVO_PSX_LOBBY_CLIENT_H
#define KARVO_PSX_LOBBY_CLIENT_H
#include <stddef.h>
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif

#define PSX_LOBBY_MAX_PACKAGES 12

typedef struct PsxLobbyPackageOffer {
    char package[96];   /* package id, NUL-terminated */
    char version[96];   /* package version, NUL-terminated */
    char features[392]; /* feature and option list, NUL-terminated */
} PsxLobbyPackageOffer;

typedef struct PsxLobbyMatchCaps {
    uint32_t present;       /* non-zero: the room's host published capabilities */
    uint8_t room_info[100]; /* not read in this build */
    char plan_fp[72];       /* host's plan fingerprint, hex text, or empty */
    int32_t package_count;  /* valid entries in packages, 0..12 */
    PsxLobbyPackageOffer packages[PSX_LOBBY_MAX_PACKAGES];
} PsxLobbyMatchCaps;
PSX_STATIC_ASSERT(sizeof(PsxLobbyPackageOffer) == 584, "package offer size");
PSX_STATIC_ASSERT(offsetof(PsxLobbyMatchCaps, plan_fp) == 104, "plan_fp offset");
PSX_STATIC_ASSERT(offsetof(PsxLobbyMatchCaps, package_count) == 176, "package_count offset");
PSX_STATIC_ASSERT(offsetof(PsxLobbyMatchCaps, packages) == 180, "packages offset");

typedef struct PsxLobbyJoinInfo {
    uint32_t active;    /* non-zero while a lobby join is in effect */
    char room[64];      /* not read in this build */
    uint32_t join_flag; /* copied into the launch record's lobby_join_flag */
} PsxLobbyJoinInfo;

const PsxLobbyJoinInfo* psx_lobby_join_info(void);
const PsxLobbyMatchCaps* psx_lobby_match_caps(void);
const void* psx_lobby_mod_offer(void);
const void* psx_lobby_turn_credentials(void);
const void* psx_lobby_bios_offer(void);
const void* psx_lobby_memcard_offer(void);

void psx_lobby_set_disc_fp(const char* fingerprint);
int psx_lobby_set_ready(int ready);
int psx_lobby_handoff_active(void);
void psx_lobby_clear_launch_pending(void);
void psx_lobby_disconnect(void);
void psx_lobby_pump(void);
int psx_lobby_connect(const char* url);

const char* psx_lobby_default_url(void);
int psx_lobby_seat_valid(uint32_t seat);
int psx_lobby_settle_session_bios(char* dst, size_t size, int32_t* out, char* text, size_t text_size);
int psx_lobby_replay_room(const void* ignored, char* buf, size_t size, int ignored2);
int psx_lobby_ingest_record(const void* ignored, char* buf, size_t size, int ignored2);
int psx_lobby_mod_xfer_failed(char* buf, size_t size);
int psx_lobby_json_str(const void* ignored, const void* ignored2, char* out, size_t size);
const char* psx_lobby_game_version(void);
int psx_lobby_spectator_slot_base(void);
const char* psx_lobby_display_name(void);

#ifdef __cplusplus
}
#endif
#endif
