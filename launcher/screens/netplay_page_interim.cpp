// Interim stand-ins for three netplay page operations the dialogs call, so
// the dialogs build and run before the page lands; the page's own
// definitions replace this file.
#include <cstring>

#include "launcher/launcher_model.h"

void np_connect_and_list(LauncherModel* m) {
    const VantoLauncherCNetplayCallbacks* np = m->netplay;
    if (!m->netplay_enabled || !np) return;
    if (!(np->is_connected && np->is_connected(np->user)) && !(np->is_connecting && np->is_connecting(np->user)) &&
        np->connect)
        np->connect(np->user);
    if (np->request_lobby_list) np->request_lobby_list(np->user);
}

int np_save_network_settings(LauncherModel*) {
    return 1;
}

const char* np_effective_name(const LauncherModel* m) {
    const VantoLauncherCNetplayCallbacks* np = m->netplay;
    if (m->netplay_enabled && np && np->signin_state && np->signin_state(np->user) == 2 && np->account_name) {
        const char* name = np->account_name(np->user);
        if (name && name[0]) return name;
    }
    return m->settings.netplay_name;
}
