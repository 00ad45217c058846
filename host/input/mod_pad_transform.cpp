// Mod pad transform: descriptor validation on install, and per frame a
// proposal the mod may rewrite; an invalid rewrite becomes a neutral output
// with the frame's model, logged on the first and every 600th failure.
#include "host/input/mod_pad_transform.h"

#include <cstdio>

namespace {
bool s_active = false;
DAZOrePadTransform s_desc{};
bool s_release_pending = false;
uint32_t s_failures = 0;

DAZOrePadOutput neutral(uint32_t type) { return {40, 0xFFFF, type, {0x80, 0x80, 0x80, 0x80}, {0, 0, 0}}; }

bool valid(const DAZOrePadOutput& o) {
    if (o.struct_size != sizeof(DAZOrePadOutput) || o.buttons > 0xFFFF || o.type > 3) return false;
    if (!((s_desc.allowed_types >> o.type) & 1u)) return false;
    for (uint32_t a : o.axis)
        if (a > 255) return false;
    for (uint32_t e : o.extra)
        if (e > 255) return false;
    return true;
}
}  // namespace

extern "C" int psx_mod_set_pad_transform(uint32_t player, const DAZOrePadTransform* d) {
    if (player != 0) return 0;
    if (!d) {
        if (s_active) s_release_pending = true;
        s_active = false;
        return 1;
    }
    const bool ok = d->struct_size == sizeof(DAZOrePadTransform) && d->callback && d->allowed_types >= 1 &&
                    d->allowed_types <= 15 && d->initial_type <= 3 && ((d->allowed_types >> d->initial_type) & 1u);
    if (!ok) {
        std::fprintf(stderr,
                     "karvo: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
                     "allowed_types 0x%x, initial_type %u\n",
                     0u, d->struct_size, 24u, d->callback ? "set" : "NULL", d->allowed_types, d->initial_type);
        return 0;
    }
    s_desc = *d;
    s_active = true;
    s_release_pending = false;
    s_failures = 0;
    return 1;
}

void mod_pad_transform_reset() {
    if (s_active) s_release_pending = true;
    s_active = false;
    s_failures = 0;
}

int mod_pad_transform_initial_type(uint32_t player) { return player == 0 && s_active ? int(s_desc.initial_type) : -1; }

int mod_pad_transform_run(uint32_t player, const DAZOrePadFrame* frame, const DAZOrePadOutput* current,
                          DAZOrePadOutput* result) {
    if (!result || !frame || player != 0) return 0;
    if (!s_active) {
        if (!s_release_pending) return 0;
        s_release_pending = false;
        *result = neutral(frame->type);
        return 1;
    }
    DAZOrePadOutput proposal;
    if (current) proposal = *current;
    else {
        proposal = {40, frame->buttons, frame->type, {}, {0, 0, 0}};
        for (int i = 0; i < 4; ++i) proposal.axis[i] = frame->axis[i];
    }
    const DAZOrePadOutput fallback = proposal;
    if (!s_desc.callback(frame, &proposal)) {
        *result = fallback;
        return 1;
    }
    if (valid(proposal)) {
        *result = proposal;
        return 1;
    }
    const uint32_t before = s_failures++;
    if (before % 600 == 0)
        std::fprintf(stderr,
                     "karvo: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, "
                     "buttons 0x%x); delivering neutral (%u so far)\n",
                     0u, proposal.struct_size, proposal.type, proposal.buttons, s_failures);
    *result = neutral(frame->type);
    return 1;
}
