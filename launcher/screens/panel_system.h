// The "system" panel of the settings page (which BIOS the game boots, the
// built-in one by default, and the FMV playback optimisation) and the BIOS
// file request the setup wizard shares. Whether a picked file is usable is
// the host's answer through the model; the panel checks nothing itself.
// UI thread only.
#pragma once
#include "launcher/screens/picker_requests.h"

struct LauncherModel;
struct LauncherTheme;

void draw_system_controls(LauncherModel* m, const LauncherTheme* th);
// Opens the BIOS file picker; a chosen file goes to the model's BIOS
// request, a cancel changes nothing. A null or empty title is "Select BIOS
// file".
void request_bios_picker(LauncherModel* m, const char* title, bool embed_in_setup);

// ---- decisions, apart from drawing ----

// The picker request of request_bios_picker (without its callback).
PickRequest bios_pick_request(const LauncherModel* m, const char* title, bool embed_in_setup);
// "Select %s" with the BIOS name, in a buffer kept until the next call.
const char* named_bios_picker_title(const char* bios_name);
// The value shown after "BIOS" and whether it is the muted placeholder.
struct BiosValue {
    const char* text;
    bool placeholder;
};
BiosValue system_bios_value(const LauncherModel* m);
// The named layout's status line and whether it is drawn as a warning
// (the text is in a buffer kept until the next call).
struct BiosStatusLine {
    const char* text;
    bool warn;
};
BiosStatusLine named_bios_status(const LauncherModel* m);
// The generic layout's warning line: the host's sentence on the last pick
// it refused, until the next check; null when there is none.
const char* generic_bios_refusal(const LauncherModel* m);
// The optimisation button: enabled, and the hover text for its state.
struct PgoButton {
    bool enabled;
    const char* hover;
};
PgoButton pgo_button(const LauncherModel* m);
// The "Use OpenBIOS" button: enabled, and its hover text.
PgoButton openbios_button(const LauncherModel* m);
