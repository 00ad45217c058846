/* Mods in a netplay session: the title's netplay profile that a game plugin
 * registers (C interface), the session plan fingerprint, the feature lists a
 * lobby host offers, and the commits that give every peer the same mods.
 * Start-up, the launcher provider, the savestate requests, the renderers and
 * the netplay digest call in; everything runs on the main thread. */
#ifndef KARVO_MOD_NETPLAY_H
#define KARVO_MOD_NETPLAY_H

#include <stdint.h>

#include "netplay/psx_lobby_client.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Owned by the registering plugin (normally a static); kept by pointer and
 * never copied, so it must outlive the process's sessions. */
typedef struct DAZOreNetplayProfile {
    const char* id;                  /* the title's simulation plugin, non-empty */
    const char* version;             /* 1..63 characters */
    uint32_t rollback_supported;     /* 0: no rollback */
    uint32_t savestates_supported;   /* 0: savestates refused while active */
    uint32_t boot_plan_flag;         /* enters the content identity */
    uint32_t aspect_modes;           /* bit set: 1 4:3, 2 16:9, 4 21:9; 0..7 */
    const char* renderer_plugin;     /* null, or non-empty */
    uint32_t (*state_digest)(void);  /* optional, mixed into the state digest */
    uint32_t requires_texture_banks; /* non-zero: the OpenGL renderer's banks */
    const char* settings_package;    /* null together with settings_feature */
    const char* settings_feature;
    const char* renderer_option; /* null together with renderer_option_value */
    const char* renderer_option_value;
} DAZOreNetplayProfile;

int psx_mod_register_netplay_profile(const DAZOreNetplayProfile* profile);
const DAZOreNetplayProfile* psx_mod_netplay_profile(void);
const char* psx_mod_netplay_version(const char* fallback);
int psx_mod_netplay_rollback_supported(void);
int psx_mod_netplay_savestates_supported(void);
void psx_mod_netplay_set_active(int active);
int psx_mod_netplay_is_active(void);
uint32_t psx_mod_netplay_session_id(uint32_t base);
int psx_mod_netplay_set_options_identity(const char* identity);
/* out: 65 bytes (64 lower-case hex digits and the terminator). */
int psx_mod_netplay_content_identity(const char* options_identity, char* out);
int psx_mod_netplay_set_aspect(uint32_t mode);
uint32_t psx_mod_netplay_aspect(void);
int psx_mod_netplay_has_state_digest(void);
uint32_t psx_mod_netplay_state_digest(void);
int psx_mod_netplay_requires_texture_banks(void);
int psx_mod_netplay_renderer_allowed(int renderer);

#ifdef __cplusplus
}

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mods/mod_packages.h"

namespace KarvoV4 {

// Whether sessions negotiate mod content; set once by start-up.
void mod_runtime_set_netplay_content_negotiation(bool on);
bool mod_runtime_netplay_content_negotiation();

// The fingerprint every peer's plan must have; empty: no expectation.
void mod_runtime_set_session_plan_fp(const std::string& fingerprint);
const std::string& mod_runtime_session_plan_fp();
// This machine's plan without the disc digest; empty when it uses
// unverified resources or does not resolve.
std::string mod_runtime_plan_fingerprint_portable();
bool mod_runtime_verify_session_plan_fp(std::string* error);

// Feature CSV of an offer: "feat=opt~value+opt~value,feat".
void feat_token_split(const std::string& token, std::string& name, std::string& value);
bool feat_csv_wants(const std::string& csv, const std::string& feature);
bool feat_csv_apply_options(ModPackageManager& manager, const std::string& package,
                            const std::string& feature, const std::string& csv, std::string* error);

// "package/feature" of every feature that only touches this player's view
// or input, in ascending order.
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan);
bool mod_runtime_netplay_view_active();
bool mod_runtime_netplay_input_active();

bool mod_runtime_clear_for_netplay(std::string* error);
bool mod_runtime_commit_netplay_view(const std::filesystem::path& disc_image, std::string* error);
bool mod_runtime_commit_for_direct_netplay(const std::filesystem::path& disc_image, std::string* error);
bool mod_runtime_commit_for_netplay(const std::filesystem::path& disc_image, std::string* error);
void mod_runtime_end_netplay();

// The title profile session.
bool mod_runtime_commit_netplay(const std::filesystem::path& disc_image, std::string* error);
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps& offer, std::string& fingerprint,
                                              std::string* error);

// The same two commits against a given offer (null: no room matched);
// the forms above pass the lobby client's record.
bool mod_runtime_commit_for_netplay_offer(const std::filesystem::path& disc_image,
                                          const PsxLobbyMatchCaps* offer, std::string* error);
bool mod_runtime_commit_netplay_offer(const std::filesystem::path& disc_image, const PsxLobbyMatchCaps* offer,
                                      std::string* error);

// The user's own selections while a session runs; destroyed by initialisation.
std::optional<ModPackageManager>& offline_manager_before_netplay();

// Tests only: no profile, inactive, aspect 0, empty identities, flag off.
void mod_netplay_reset_for_tests();

}  // namespace KarvoV4
#endif

#endif
