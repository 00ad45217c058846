// Netplay facade: whether a session runs. Stand-in until the netplay facade
// lands; the facade is inert, so no session ever runs.
extern "C" {

int psx_netplay_active(void) {
    return 0;
}

}  // extern "C"
