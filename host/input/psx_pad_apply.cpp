// Writes one pad record into pad port 1 of the emulated serial port. Called
// by the pad pipeline every frame and by netplay for the peer's records.
#include "host/input/psx_net_pad.h"
#include "runtime/devices/sio.h"

extern "C" void psx_pad_apply_to_sio(int slot, const PsxNetPad* pad) {
    if (slot != 0 || !pad) return;
    // A multitap without analog support must not offer the config commands.
    if (sio_pad_on_multitap() && !sio_get_multitap_analog()) sio_set_pad_config_capable(slot, 0);
    sio_set_pad_state_slot(slot, pad->buttons);
    if (pad->type == 3) {
        sio_set_pad_sticks(slot, pad->axis[0], 0x80, 0x80, 0x80);
        sio_set_pad_negcon(slot, pad->axis[2], pad->axis[3], pad->axis[1]);
    } else {
        sio_set_pad_sticks(slot, pad->axis[0], pad->axis[1], pad->axis[2], pad->axis[3]);
        sio_set_pad_negcon(slot, 0, 0, 0);
    }
    sio_request_pad_type(slot, pad->type > 3 ? 0 : pad->type);
}
