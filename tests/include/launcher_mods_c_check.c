/* Compiled as C17 with -pedantic: the launcher's mod provider table, its
 * records and the lobby offer the netplay commits read stay valid C with the
 * layout their static assertions pin. Never linked. */
#include "vanto_launcher.h" /* the settings block and game info, offsets pinned the same way */
#include "vanto_launcher_mods.h"
#include "mods/mod_netplay.h"
#include "netplay/psx_lobby_client.h"

const DAZOreNetplayProfile* (*const k_check_profile)(void) = psx_mod_netplay_profile;
int (*const k_check_register)(const DAZOreNetplayProfile*) = psx_mod_register_netplay_profile;
int (*const k_check_identity)(const char*, char*) = psx_mod_netplay_content_identity;
const PsxLobbyMatchCaps* (*const k_check_caps)(void) = psx_lobby_match_caps;
