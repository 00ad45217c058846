// Gamepad mapping: source activity against the deadzone, pad words from a
// 24-row map, analog sticks or stick directions emulated from map rows, the
// mod presentation policy, wheel detection and hot-plug of player 1's pad.
// Called every frame by the pad pipeline and on gamepad events.
#include "host/input/gamepad_mapping.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/input/local_mouse_sdl.h"
#include "host/input/mod_pad_transform.h"
#include "host/input/psx_net_pad.h"
#include "host/psx_keybinds.h"
#include "platform/sdl/psx_sdl.h"
#include "runtime/devices/sio.h"

// Turns SDL controller state into the values the emulated pad port takes: an active-low button
// word and four stick bytes centred on 0x80. Map rows are looked up per player, by device GUID
// with the shared map as fallback, and the same rows feed the button word, the stick bytes and the
// d-pad probe. The policy functions pack those results into a query and let a mod callback choose
// mode 1 or 2. refresh_player_devices owns player 1's open pad handle: it keeps, closes or reopens
// it, then sets the port's type and capability unless netplay is active.
extern int32_t controller_deadzone;
extern int32_t controller_anti_deadzone;
extern "C" int psx_netplay_active(void);

ModControllerPolicy g_mod_controller_policy[1];
uint32_t g_p1_claimed_buttons = 0;

namespace {

// A deadzone of 0 or less means the player has none of their own, so the global one applies: 0
// gives controller_deadzone, 8000 stays 8000.
int threshold(int deadzone) { return deadzone >= 1 ? deadzone : controller_deadzone; }

// A null pad, an index outside SDL's range or an unknown kind counts as not pressed. The index is
// checked before the cast, so a map row cannot pass SDL an invalid enum value.
bool source_active(SDL_GameController* pad, const PsxButtonSource& s, int t) {
    if (!pad) return false;
    if (s.kind == kSourceButton)
        return s.index < SDL_CONTROLLER_BUTTON_MAX &&
               SDL_GameControllerGetButton(pad, SDL_GameControllerButton(s.index)) != 0;
    if (s.index >= SDL_CONTROLLER_AXIS_MAX) return false;
    const int v = SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis(s.index));
    // The comparison is strict, so a reading equal to the threshold is still at rest: with t =
    // 3277, 3277 is inactive and 3278 active, and the negative half starts at -3278.
    return s.kind == kSourceAxisPos ? v > t : (s.kind == kSourceAxisNeg ? v < -t : false);
}

bool row_active(SDL_GameController* pad, const PsxButtonMap& r, int t) {
    for (const auto& s : r.sources)
        if (source_active(pad, s, t)) return true;
    return false;
}

// An empty GUID selects the shared map directly; a set GUID goes through the per-device lookup,
// which may end at the shared map as well.
const PsxButtonMapTable& map_of(const PlayerInput& p) { return p.device[0] ? controller_map_for(p) : controller_map; }

const PsxButtonMap* row(const PsxButtonMapTable& m, const char* name) {
    for (const auto& r : m)
        if (std::strcmp(r.name, name) == 0) return &r;
    return nullptr;
}

// One stick: analog when its four rows are the plain default axes, else
// emulated from whichever sources the rows hold.
void stick(const PsxButtonMapTable& m, SDL_GameController* pad, int t, const char* up, const char* down,
           const char* left, const char* right, uint32_t ax, uint32_t ay, int deadzone, uint8_t* ox, uint8_t* oy) {
    const PsxButtonMap* ru = row(m, up);
    const PsxButtonMap* rd = row(m, down);
    const PsxButtonMap* rl = row(m, left);
    const PsxButtonMap* rr = row(m, right);
    // True when a row holds exactly this one source. An added button or a swapped axis makes it
    // false, and the whole stick then leaves the analog path.
    auto one = [](const PsxButtonMap* r, uint32_t kind, uint32_t idx) {
        return r && r->sources.size() == 1 && r->sources[0] == PsxButtonSource{kind, idx};
    };
    // The four rows must be up = -ay, down = +ay, left = -ax and right = +ax. For the left stick
    // ax is 0 and ay is 1, so "lefty-" on ls_up passes while "lefty-,dpup" sends the stick to
    // emulation.
    if (one(ru, kSourceAxisNeg, ay) && one(rd, kSourceAxisPos, ay) && one(rl, kSourceAxisNeg, ax) &&
        one(rr, kSourceAxisPos, ax)) {
        if (!pad) {
            *ox = *oy = 0x80;
            return;
        }
        psx_stick_to_dualshock(SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis(ax)),
                               SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis(ay)), deadzone,
                               controller_anti_deadzone, ox, oy);
        return;
    }
    *ox = *oy = 0x80;
    if (!pad) return;
    // Emulated directions are full deflection. Later tests overwrite earlier ones, so left and
    // right held together give 255, and up and down together give 255.
    if (rl && row_active(pad, *rl, t)) *ox = 0;
    if (rr && row_active(pad, *rr, t)) *ox = 255;
    if (ru && row_active(pad, *ru, t)) *oy = 0;
    if (rd && row_active(pad, *rd, t)) *oy = 255;
}

// Measures the distance from the centre, so a diagonal counts by its length: x = y = 3000 gives
// about 4243 and passes a threshold of 3277. Doubles are used because two squares of -32768 sum to
// 2^31, too large for a 32-bit int.
bool left_stick_active(SDL_GameController* pad, int t) {
    const double x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
    const double y = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY);
    return std::sqrt(x * x + y * y) > t;
}

// Cached PSX_DEV_INPUT answer: -1 not read yet, 0 off, 1 on.
int s_dev_input = -1;

}  // namespace

// Writes an empty string first, so out is terminated even when there is no pad or joystick. The
// caller must supply 40 bytes; SDL's text takes 33 with its terminator.
void controller_guid_text(SDL_GameController* pad, char out[40]) {
    out[0] = 0;
    SDL_Joystick* j = pad ? SDL_GameControllerGetJoystick(pad) : nullptr;
    if (!j) return;
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(j), out, 40);
}

// The reference points into shared tables, so it is valid only until controller_maps_by_guid is
// cleared. The match is exact: the config reader stores GUIDs in lower case, which is also how SDL
// writes its hex digits.
const PsxButtonMapTable& controller_map_for(const PlayerInput& p) {
    auto it = controller_maps_by_guid.find(p.device);
    return it != controller_maps_by_guid.end() ? it->second : controller_map;
}

// Starts from 0xFFFF, nothing pressed, and clears the bits of each active row: cross (0x4000)
// alone gives 0xBFFF. A null pad therefore reads as an idle one.
uint16_t controller_pad_buttons(const PsxButtonMapTable& map, SDL_GameController* pad, bool analog, int deadzone,
                                uint32_t claimed) {
    if (!pad) return 0xFFFF;
    const int t = threshold(deadzone);
    uint16_t w = 0xFFFF;
    for (const auto& r : map) {
        bool pressed = false;
        for (const auto& s : r.sources) {
            // A set bit in claimed hides that SDL button from the map: bit 0 hides button 0. Other
            // sources of the same row can still press it.
            if (s.kind == kSourceButton && s.index < 32 && ((claimed >> s.index) & 1u)) continue;
            // Axes 0 to 3 are the two sticks, which reach the game as stick bytes in analog mode.
            // Triggers, axes 4 and 5, still count as buttons here.
            if (analog && s.kind != kSourceButton && s.index < 4) continue;  // sticks belong to the sticks
            if (source_active(pad, s, t)) {
                pressed = true;
                break;
            }
        }
        if (!pressed) continue;
        w &= uint16_t(~r.button);
        // In digital mode the left-stick rows stand in for the d-pad: ls_up has no button bit of
        // its own but a fallback of 0x0010, so pushing up gives 0xFFEF.
        if (!analog) w &= uint16_t(~r.dpad_fallback);
    }
    return w;
}

bool controller_mapped_dpad_active(const PlayerInput& p, SDL_GameController* pad, int deadzone) {
    if (!pad) return false;
    // Asks for the analog form, so stick axes and the fallback bits stay out and a pushed stick is
    // not mistaken for the d-pad. Bits are active low, hence the test for a mask that is no longer
    // fully set.
    return (controller_pad_buttons(map_of(p), pad, true, deadzone, 0) & kPadDpadMask) != kPadDpadMask;
}

void pad_sticks_for(const PlayerInput& p, uint8_t out[4]) {
    const PsxButtonMapTable& m = map_of(p);
    // The resolved value serves both as the threshold for emulated directions and as the deadzone
    // of the analog conversion.
    const int dz = threshold(p.deadzone);
    stick(m, p.gamepad, dz, "ls_up", "ls_down", "ls_left", "ls_right", 0, 1, dz, &out[0], &out[1]);
    stick(m, p.gamepad, dz, "rs_up", "rs_down", "rs_left", "rs_right", 2, 3, dz, &out[2], &out[3]);
}

// Without a callback, or for a slot other than 0, the mode passes through unchanged. Otherwise the
// callback sees live pad activity, and its answer counts only if it is 1 or 2.
uint32_t controller_policy_resolve_mode(int slot, int number, uint32_t mode, PadSources sources, const PlayerInput& p,
                                        uint16_t buttons, const uint8_t sticks[4]) {
    if (slot != 0 || !g_mod_controller_policy[0].callback) return mode;
    DAZOreControllerQuery q{};
    q.struct_size = 48;
    q.player = uint32_t(number);
    q.slot = uint32_t(slot);
    q.requested_mode = q.current_mode = mode == 2 ? 2 : 1;
    q.buttons = buttons;
    q.lx = sticks[0], q.ly = sticks[1], q.rx = sticks[2], q.ry = sticks[3];
    const bool own_pad = sources.own && p.source == 2 && p.gamepad;
    if (own_pad && left_stick_active(p.gamepad, threshold(p.deadzone))) q.stick_active = 1;
    // The other pads are probed only when the player's own stick is at rest, and against the
    // global deadzone because they have no player settings.
    if (!q.stick_active && sources.all)
        for_each_connected_gamepad([&](SDL_GameController* pad) {
            if (!q.stick_active && left_stick_active(pad, controller_deadzone)) q.stick_active = 1;
        });
    if (own_pad && controller_mapped_dpad_active(p, p.gamepad, p.deadzone)) q.dpad_active = 1;
    else if (sources.all) {
        for_each_connected_gamepad([&](SDL_GameController* pad) {
            if (q.dpad_active) return;
            // A temporary player carrying this pad's GUID makes the d-pad probe use that device's
            // own map instead of player 1's.
            PlayerInput tmp;
            tmp.source = 2;
            controller_guid_text(pad, tmp.device);
            if (controller_mapped_dpad_active(tmp, pad, controller_deadzone)) q.dpad_active = 1;
        });
    }
    if (!q.dpad_active && !(sources.all) && sources.keyboard)
        q.dpad_active = psx_keybinds_dpad_active(psx_keybinds_sdl_state(), number) ? 1 : 0;
    const uint32_t answer = g_mod_controller_policy[0].callback(&q);
    if (answer == 1 || answer == 2) return answer;
    std::fprintf(stderr, "karvo: mod controller policy returned invalid mode %u (player %u)\n", answer,
                 uint32_t(number));
    return mode;
}

// No device is read here, so stick_active stays 0 from the value initialisation and only the d-pad
// bits of the word can report activity.
uint32_t controller_policy_mode_for_word(uint32_t mode, uint16_t word) {
    const DAZOreControllerPolicyFn cb = g_mod_controller_policy[0].callback;
    if (!cb) return mode;
    DAZOreControllerQuery q{};
    q.struct_size = 48;
    q.player = 1;
    q.slot = 0;
    q.requested_mode = q.current_mode = mode == 2 ? 2 : 1;
    q.dpad_active = (word & kPadDpadMask) != kPadDpadMask ? 1 : 0;
    q.buttons = word;
    q.lx = q.ly = q.rx = q.ry = 0x80;
    const uint32_t answer = cb(&q);
    if (answer == 1 || answer == 2) return answer;
    std::fprintf(stderr, "karvo: mod controller policy returned invalid mode %u (player %u)\n", answer, 1u);
    return mode;
}

// Matches any token as a substring of the lower-cased name, so "Racing Wheel" and "G29 Controller"
// both qualify. Null and empty names do not.
bool psx_controller_name_is_wheel(const char* name) {
    if (!name || !*name) return false;
    std::string l(name);
    for (auto& c : l) c = char(std::tolower(static_cast<unsigned char>(c)));
    static const char* kTokens[] = {"wheel", "g29",  "g920", "g923", "g27",        "g25",          "driving force",
                                    "t150",  "t300", "t500", "t248", "tx racing", "thrustmaster", "fanatec",
                                    "moza"};
    for (const char* t : kTokens)
        if (l.find(t) != std::string::npos) return true;
    return false;
}

// Runs in two stages: first settle which pad is open, then describe it to the serial port. The
// second stage reads p.wheel, which the first may have just changed.
void refresh_player_devices() {
    psx_local_mouse_reset();
    const bool netplay = psx_netplay_active() != 0;
    PlayerInput& p = g_players[0];
    // Rumble is stopped while the handle is still open; after the close there would be nothing to
    // send the stop to. The instance, rumble levels and wheel flag are cleared with the handle.
    auto close_pad = [&]() {
        if (p.rumble_small || p.rumble_large) psdl::RumbleGamepad(p.gamepad, 0, 0, 0);
        psdl::CloseGamepad(p.gamepad);
        p.gamepad = nullptr;
        p.instance = -1;
        p.rumble_small = p.rumble_large = 0;
        p.wheel = false;
    };
    bool search = p.source == 2;
    if (p.gamepad) {
        char guid[40];
        controller_guid_text(p.gamepad, guid);
        const bool attached = SDL_GameControllerGetAttached(p.gamepad) == SDL_TRUE;
        // An open pad is kept if it is still attached and its GUID agrees with the configured one,
        // where an empty GUID on either side agrees. Otherwise it is closed, and with source 2 a
        // new search follows.
        if (p.source == 2 && attached && (!p.device[0] || !guid[0] || std::strcmp(guid, p.device) == 0))
            search = false;
        else
            close_pad();
    } else if (p.source != 2) {
        p.rumble_small = p.rumble_large = 0;
        p.wheel = false;
    }
    if (search) {
        // Three candidates in falling priority: the remembered instance, the first pad with the
        // configured GUID, then the first game controller. With no GUID match the player still
        // gets a pad.
        int chosen = -1, by_guid = -1, first = -1;
        const int n = SDL_NumJoysticks();
        for (int i = 0; i < n && chosen < 0; ++i) {
            if (!SDL_IsGameController(i)) continue;
            char guid[40];
            SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), guid, sizeof guid);
            const bool guid_eq = std::strcmp(guid, p.device) == 0;
            if (p.preferred_instance >= 0 && SDL_JoystickGetDeviceInstanceID(i) == p.preferred_instance &&
                (!p.device[0] || guid_eq))
                chosen = i;
            if (by_guid < 0 && p.device[0] && guid_eq) by_guid = i;
            if (first < 0) first = i;
        }
        if (chosen < 0) chosen = by_guid >= 0 ? by_guid : first;
        if (chosen >= 0) {
            if (SDL_GameController* pad = SDL_GameControllerOpen(chosen)) {
                p.gamepad = pad;
                SDL_Joystick* j = SDL_GameControllerGetJoystick(pad);
                // Remembering the instance and GUID makes the next refresh prefer this same pad
                // when several identical ones are connected. The GUID also decides which button
                // map applies from now on.
                p.instance = p.preferred_instance = j ? SDL_JoystickInstanceID(j) : -1;
                controller_guid_text(pad, p.device);
                const char* nm = SDL_GameControllerName(pad);
                const std::string name = nm && *nm ? nm : "(unnamed)";
                p.wheel = nm && *nm && psx_controller_name_is_wheel(nm);
                std::printf("karvo runtime: opened controller for slot %d (instance %d): %s\n", 1, p.instance,
                            name.c_str());
                if (p.wheel) std::printf("karvo runtime: steering wheel detected for slot %d; using JogCon SIO input\n", 1);
                p.rumble_sent = p.rumble_warned = false;
            }
        }
    }
    // In netplay the port's connection, type and capability are left as they are; the device
    // handling above has still taken effect.
    if (netplay) return;
    const bool multitap_digital = sio_pad_on_multitap() && !sio_get_multitap_analog();
    // On a multitap without analog support the pad is treated as digital, whatever mode the player
    // chose.
    const uint32_t mode = multitap_digital ? 2 : p.mode;
    const ModControllerPolicy& pol = g_mod_controller_policy[0];
    const uint32_t type_mode = pol.callback ? pol.initial_mode : mode;
    if (p.source != 0) sio_set_pad_connected(0, 1);
    bool capable = pol.callback ? pol.config_capable != 0 : (mode != 2 || p.wheel);
    int type = 0;
    // The type is decided in order: a transform's type (0 or more), then a wheel, then mode 1,
    // else 0. With none of the overrides, mode 1 gives type 1 and capable, while mode 2 gives type
    // 0 and not capable.
    const int transform_type = mod_pad_transform_initial_type(0);
    if (transform_type >= 0) {
        type = transform_type;
        if (type == 1 || type == 2) capable = true;
    } else if (p.wheel) {
        type = 2;
        capable = true;
    } else if (type_mode == 1) {
        type = 1;
        capable = true;
    }
    sio_set_pad_config_capable(0, capable ? 1 : 0);
    sio_set_pad_type(0, type, 0x80, 0x80, 0x80, 0x80);
}

bool dev_any_input_enabled() {
    // The environment is read on the first call only, so a later change to the variable has no
    // effect until the test reset. Surrounding blanks and case are ignored: " On " counts as on,
    // "2" as off.
    if (s_dev_input < 0) {
        std::string v;
        if (const char* e = std::getenv("PSX_DEV_INPUT")) v = e;
        size_t b = v.find_first_not_of(" \t\r\n");
        size_t e = v.find_last_not_of(" \t\r\n");
        v = b == std::string::npos ? "" : v.substr(b, e - b + 1);
        for (auto& c : v) c = char(std::tolower(static_cast<unsigned char>(c)));
        s_dev_input = (v == "1" || v == "true" || v == "yes" || v == "on") ? 1 : 0;
    }
    return s_dev_input == 1;
}

void dev_any_input_reset_for_tests() { s_dev_input = -1; }

// The caller must fill sticks beforehand, since a centred stick leaves its bytes alone. If several
// pads are deflected, the last in SDL order wins, for each stick separately.
void dev_any_controller_sticks(uint8_t sticks[4]) {
    for_each_connected_gamepad([&](SDL_GameController* pad) {
        uint8_t x, y;
        psx_stick_to_dualshock(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX),
                               SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY), controller_deadzone,
                               controller_anti_deadzone, &x, &y);
        if (x != 0x80 || y != 0x80) sticks[0] = x, sticks[1] = y;
        psx_stick_to_dualshock(SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_RIGHTX),
                               SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_RIGHTY), controller_deadzone,
                               controller_anti_deadzone, &x, &y);
        if (x != 0x80 || y != 0x80) sticks[2] = x, sticks[3] = y;
    });
}
