// Gamepad polling for the launcher. Pads are opened lazily by the first
// poll that sees them and closed at the end of the first poll that no
// longer reports them. SDL2 knows 21 gamepad buttons (SDL_CONTROLLER_BUTTON_MAX),
// so the at-rest test and the mask cover exactly those.
#include "launcher/launcher_input.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>

#include "platform/sdl/psx_sdl.h"

namespace {

// SDL's name and GUID lookups search its whole mapping list, so both are
// read once when the pad is opened and kept here.
struct OpenPad {
    uint32_t id;             // SDL instance id
    SDL_GameController* pad; // null = free slot
    int gyro_on;             // 0/1
    char name[64];
    char guid[40];
};
OpenPad s_open[kLauncherMaxPads];

int sdl_has_gyro(void* pad) {
    return SDL_GameControllerHasSensor(static_cast<SDL_GameController*>(pad), SDL_SENSOR_GYRO) ? 1 : 0;
}
int sdl_set_gyro(void* pad, int on) {
    return psdl::SetGamepadSensorEnabled(static_cast<SDL_GameController*>(pad), SDL_SENSOR_GYRO, on != 0) ? 0 : -1;
}
int sdl_read_gyro(void* pad, float* xyz) {
    return psdl::GetGamepadSensorData(static_cast<SDL_GameController*>(pad), SDL_SENSOR_GYRO, xyz, 3) ? 0 : -1;
}
const LauncherGyroOps kSdlGyro = {sdl_has_gyro, sdl_set_gyro, sdl_read_gyro};
// Not null at any time: the setter puts kSdlGyro in place of null, so callers use it unchecked.
const LauncherGyroOps* s_gyro = &kSdlGyro;

OpenPad* find_open(uint32_t id) {
    for (auto& s : s_open)
        if (s.pad && s.id == id) return &s;
    return nullptr;
}

// The sensor is switched off first because that call needs the open handle. The reset then nulls
// pad, which marks the slot free.
void close_slot(OpenPad& s) {
    if (s.gyro_on) s_gyro->set_enabled(s.pad, 0);
    SDL_GameControllerClose(s.pad);
    s = OpenPad{};
}

}  // namespace

void launcher_input_set_gyro_ops(const LauncherGyroOps* ops) { s_gyro = ops ? ops : &kSdlGyro; }

int launcher_input_poll(LauncherGamepadInfo* records, int max, int gyro) {
    if (!records || max < 1) return 0;
    const int cap = max < kLauncherMaxPads ? max : kLauncherMaxPads;
    // Clears just the records this call may fill; with max 16 that is 8, and entries beyond stay
    // as the caller left them.
    std::memset(records, 0, sizeof(LauncherGamepadInfo) * size_t(cap));
    int filled = 0;
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n && filled < cap; ++i) {
        // The index i can shift when pads come and go, while the instance id stays with a
        // connected pad, so slots are matched by id.
        const uint32_t id = uint32_t(SDL_JoystickGetDeviceInstanceID(i));
        OpenPad* slot = find_open(id);
        if (!slot && !SDL_IsGameController(i)) continue;
        LauncherGamepadInfo& r = records[filled++];
        r.id = id;
        if (slot) {
            std::memcpy(r.name, slot->name, sizeof r.name);
            std::memcpy(r.guid, slot->guid, sizeof r.guid);
        } else {
            const char* name = SDL_GameControllerNameForIndex(i);
            std::snprintf(r.name, sizeof r.name, "%s", (name && *name) ? name : "Gamepad");
            SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), r.guid, int(sizeof r.guid));
            // A pad unplugged since the last poll holds its slot until the sweep below. If no slot
            // is free, the new pad is still reported, without gyro, and a later poll tries again
            // to open it.
            for (auto& s : s_open)
                if (!s.pad) {
                    slot = &s;
                    break;
                }
            if (slot) {
                slot->id = id;
                slot->pad = SDL_GameControllerOpen(i);
                slot->gyro_on = 0;
                std::memcpy(slot->name, r.name, sizeof slot->name);
                std::memcpy(slot->guid, r.guid, sizeof slot->guid);
                char* mapping = SDL_GameControllerMappingForDeviceIndex(i);
                std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n", id,
                             r.name, r.guid[0] ? r.guid : "unknown", mapping ? mapping : "");
                // SDL allocates the mapping text and leaves it to the caller to free.
                if (mapping) SDL_free(mapping);
                // A failed open frees the slot again, so the next poll retries; the record already
                // counted stays in the result.
                if (!slot->pad) {
                    *slot = OpenPad{};
                    slot = nullptr;
                }
            }
        }
        if (!slot) continue;
        if (gyro) {
            // Asked again on each poll until enabling succeeds; gyro_on then stops the repeated
            // calls.
            if (!slot->gyro_on && s_gyro->has_gyro(slot->pad) && s_gyro->set_enabled(slot->pad, 1) == 0)
                slot->gyro_on = 1;
            float xyz[3] = {};
            // A failed read leaves gyro_valid at 0 for this poll, but the sensor stays on for the
            // next one.
            if (slot->gyro_on && s_gyro->read(slot->pad, xyz) == 0) {
                r.gyro_valid = 1;
                r.gyro_z = xyz[2];
            }
        } else if (slot->gyro_on) {
            s_gyro->set_enabled(slot->pad, 0);
            slot->gyro_on = 0;
        }
    }
    // Runs after the loop because it compares the slots with the finished records. A pad without a
    // record this time is closed, including one that cap left out.
    for (auto& s : s_open) {
        if (!s.pad) continue;
        bool seen = false;
        for (int k = 0; k < filled; ++k) seen |= records[k].id == s.id;
        if (!seen) close_slot(s);
    }
    return filled;
}

int launcher_input_gamepad_at_rest(uint32_t instance_id) {
    const OpenPad* s = find_open(instance_id);
    if (!s) return 1;
    for (int b = 0; b < psdl::kGamepadButtonCount; ++b)
        if (SDL_GameControllerGetButton(s->pad, SDL_GameControllerButton(b))) return 0;
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) {
        const int v = SDL_GameControllerGetAxis(s->pad, SDL_GameControllerAxis(a));
        // A value of 7999 still counts as rest and 8000 does not, so small stick drift is ignored.
        if (v < -7999 || v > 7999) return 0;
    }
    return 1;
}

uint32_t launcher_input_gamepad_button_mask(uint32_t instance_id) {
    const OpenPad* s = find_open(instance_id);
    if (!s) return 0;
    uint32_t mask = 0;
    // With buttons 0 and 3 held the mask is 1 + 8 = 9.
    for (int b = 0; b < psdl::kGamepadButtonCount; ++b)
        if (SDL_GameControllerGetButton(s->pad, SDL_GameControllerButton(b))) mask |= 1u << b;
    return mask;
}

// Each slot is reset as it closes, so a later poll would open the pads afresh.
void launcher_input_shutdown() {
    for (auto& s : s_open)
        if (s.pad) close_slot(s);
}
