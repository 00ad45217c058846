// The fixed-order resolver that turns local capture, a mod controller
// source, a mod pad transform and the mouse fold into one pad record, run
// through a table of host callbacks. Called by the per-frame pad pipeline.
#pragma once
#include <cstdint>

#include "host/input/mod_controller_source.h"
#include "host/input/mod_pad_transform.h"
#include "host/input/psx_net_pad.h"

struct PadExtCallbacks {
    void* user;
    int (*guard)(void* user);
    int (*capture_local)(void* user, int player, PsxNetPad* out, int guard);
    int (*source_sample)(void* user, int player, DAZOreControllerState* state, int* released);
    void (*source_release)(void* user, int player, PsxNetPad* out);
    void (*source_resolve)(void* user, int player, const DAZOreControllerState* state, int guard, PsxNetPad* out);
    void (*mouse_reset)(void* user);
    void (*mouse_fold)(void* user, int flag, int type, uint16_t buttons, uint8_t* rx, uint8_t* ry);
    void (*host_extras)(void* user, int player, uint32_t* e1, uint32_t* e2, uint32_t* e3);
    int (*pad_transform)(void* user, int player, const DAZOrePadFrame* frame, const DAZOrePadOutput* proposed,
                         DAZOrePadOutput* result);
    int (*host_pad)(void* user, int player, uint16_t* buttons, uint8_t axes[4]);
};

struct PadExtLiveState {
    uint32_t player, headless, netplay, resimulating, selfcheck_locked, selfcheck_resim, render_pass,
        savestate_menu, rewind_menu, input_guard;
};

int pad_ext_resolve(const PadExtCallbacks* cb, int player, PsxNetPad* out);
int pad_ext_live(const PadExtLiveState* s);
