// A mod pad transform for player 1: sees each frame's final pad and may
// rewrite it, including the pad model. Installed through the mod C interface;
// run by the pad pipeline and the netplay admission barrier.
#pragma once
#include <cstdint>

extern "C" {
struct DAZOrePadFrame {
    uint32_t struct_size;  // 44
    uint32_t player;
    uint32_t buttons;
    uint32_t axis[4];
    uint32_t type;
    uint32_t extra[3];  // flags, left trigger, right trigger
};
static_assert(sizeof(DAZOrePadFrame) == 44, "pad frame is 44 bytes");

struct DAZOrePadOutput {
    uint32_t struct_size;  // 40
    uint32_t buttons;
    uint32_t type;
    uint32_t axis[4];
    uint32_t extra[3];  // NeGcon: I, II, L
};
static_assert(sizeof(DAZOrePadOutput) == 40, "pad output is 40 bytes");

using DAZOrePadTransformFn = int (*)(const DAZOrePadFrame* frame, DAZOrePadOutput* proposal);
struct DAZOrePadTransform {
    uint32_t struct_size;  // 24
    uint32_t allowed_types;
    uint32_t initial_type;
    uint32_t padding;
    DAZOrePadTransformFn callback;
};
static_assert(sizeof(DAZOrePadTransform) == 24, "transform descriptor is 24 bytes");

int psx_mod_set_pad_transform(uint32_t player, const DAZOrePadTransform* desc);
}

void mod_pad_transform_reset();
int mod_pad_transform_initial_type(uint32_t player);
int mod_pad_transform_run(uint32_t player, const DAZOrePadFrame* frame, const DAZOrePadOutput* current,
                          DAZOrePadOutput* result);
