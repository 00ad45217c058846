/* Mod rules for netplay sessions as the host's menus see them. */
#ifndef KARVO_MOD_NETPLAY_H
#define KARVO_MOD_NETPLAY_H
#ifdef __cplusplus
extern "C" {
#endif
int psx_mod_netplay_savestates_supported(void);
#ifdef __cplusplus
}
#endif
#endif
