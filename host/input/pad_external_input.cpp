// pad_ext_resolve: local capture, mod source, pad transform and mouse fold
// in one fixed order, so every caller (frame, tests) gets identical results
// from the same callbacks. Called by the pad pipeline.
#include "host/input/pad_external_input.h"

// Merges up to four inputs into one pad record: a mod source if one answers, else local capture,
// then the optional transform, then player 0's mouse. Everything reaches the host through the
// callback table, so no state is kept between calls. A result of 0 means there is no record to
// use. A separate check reads the live-state struct as ten consecutive uint32_t fields and answers
// 1 only when all are zero, so its loop count must match the field count.
int pad_ext_live(const PadExtLiveState* s) {
    if (!s) return 0;
    const uint32_t* f = &s->player;
    for (int i = 0; i < 10; ++i)
        if (f[i]) return 0;
    return 1;
}

int pad_ext_resolve(const PadExtCallbacks* cb, int player, PsxNetPad* out) {
    if (!cb || !out) return 0;
    void* u = cb->user;
    const int guard = cb->guard ? cb->guard(u) : 0;
    bool mod_source = false;
    DAZOreControllerState st{};
    int released = 0;
    if (cb->source_sample && cb->source_sample(u, player, &st, &released)) {
        if (released) {
            cb->source_release(u, player, out);
            if (player == 0) cb->mouse_reset(u);
            return 1;
        }
        PsxNetPad local = psx_net_pad_neutral();
        const int have_local = cb->capture_local(u, player, &local, guard);
        // Buttons are active low, so AND unites presses: 0xFFF7 & 0xBFFF = 0xBFF7. This must come
        // before source_resolve, which hands out->buttons to the mode policy.
        out->buttons = uint16_t(have_local ? (st.buttons & local.buttons) : st.buttons);
        cb->source_resolve(u, player, &st, guard, out);
        mod_source = true;
    } else if (!cb->capture_local(u, player, out, guard)) {
        if (player == 0) cb->mouse_reset(u);
        return 0;
    }
    if (cb->pad_transform) {
        DAZOrePadOutput proposed{40, out->buttons, out->type, {}, {0, 0, 0}};
        DAZOrePadFrame frame{44, uint32_t(player), out->buttons, {}, out->type, {0, 0, 0}};
        for (int i = 0; i < 4; ++i) proposed.axis[i] = frame.axis[i] = out->axis[i];
        // A digital record has centred sticks, so the transform is shown the host's own view
        // instead. Only frame changes; proposed keeps the resolved record.
        if (out->type == 0 && !mod_source && !guard && cb->host_pad) {
            uint16_t b = 0xFFFF;
            uint8_t ax[4] = {0x80, 0x80, 0x80, 0x80};
            if (cb->host_pad(u, player, &b, ax)) {
                frame.buttons = b;
                for (int i = 0; i < 4; ++i) frame.axis[i] = ax[i];
            }
        }
        if (cb->host_extras) cb->host_extras(u, player, &frame.extra[0], &frame.extra[1], &frame.extra[2]);
        DAZOrePadOutput result{};
        bool use = false;
        if (guard) {
            frame.extra[1] = frame.extra[2] = 0;
            if (!cb->pad_transform(u, player, &frame, &proposed, &result)) {
                if (player == 0) cb->mouse_reset(u);
                return 1;
            }
            // The guard holds input released but the transform still picks the model.
            result = {40, 0xFFFF, result.type, {0x80, 0x80, 0x80, 0x80}, {0, 0, 0}};
            use = true;
        } else {
            use = cb->pad_transform(u, player, &frame, &proposed, &result) != 0;
        }
        if (use) {
            out->buttons = uint16_t(result.buttons & 0xFFFF);
            out->type = uint8_t(result.type);
            // For type 3 the axis bytes mean twist, L, I, II, so the extras are reordered. Under
            // the guard this gives 0x80, 0, 0, 0.
            if (result.type == 3) {
                out->axis[0] = uint8_t(result.axis[0]);
                out->axis[1] = uint8_t(result.extra[2]);
                out->axis[2] = uint8_t(result.extra[0]);
                out->axis[3] = uint8_t(result.extra[1]);
            } else if (result.type == 1 || result.type == 2) {
                for (int i = 0; i < 4; ++i) out->axis[i] = uint8_t(result.axis[i]);
            } else {
                for (auto& a : out->axis) a = 0x80;
            }
        }
    }
    if (player == 0) {
        // The mouse comes last so that it sees the final type. With type 3, axis 2 and 3 are
        // button pressures that a fold would corrupt.
        if (guard || out->type == 3) cb->mouse_reset(u);
        else cb->mouse_fold(u, out->flag, out->type, out->buttons, &out->axis[2], &out->axis[3]);
    }
    return 1;
}
