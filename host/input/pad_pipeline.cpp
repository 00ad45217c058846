// sample_pad_into_sio and its host callbacks: local capture of keyboard and
// gamepad with the presentation policy, the mod source and transform hooks,
// the mouse fold, the self-check override and the PSX_HOLD_PADS hold.
// Called by the host frame; the netplay barrier reuses these functions.
#include "host/input/pad_pipeline.h"

#include <cstdio>
#include <cstdlib>

#include <SDL2/SDL.h>

#include "debug/debug_input.h"
#include "host/input/gamepad_mapping.h"
#include "host/input/local_mouse_sdl.h"
#include "host/input/mod_controller_source.h"
#include "host/input/mod_pad_transform.h"
#include "host/input/pad_external_input.h"
#include "host/psx_keybinds.h"
#include "host/savestate_menu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/devices/sio.h"
#include "state/psx_rewind.h"

// Samples player 1's input once per call and writes it to serial port slot 0. A self-check word
// bypasses everything else; otherwise a callback table is handed to pad_ext_resolve, whose
// callbacks read the shared player settings and mod policy, and the finished record is applied and
// logged. The environment hold and the debug overrides write straight to the port, so they have to
// run after sampling to take effect. Debug values are first taken into a snapshot and then applied
// from it.
extern int32_t controller_deadzone;
extern bool g_headless;

extern "C" {
int psx_netplay_active(void);
int psx_netplay_is_resimulating(void);
int psx_selfcheck_resim_active(void);
int psx_selfcheck_mash_override(uint16_t* word);
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, int type);
int psx_selfcheck_input_locked(void);
int psx_start_consumer_enabled(void);
uint32_t psx_start_consumer_offline_frame(void);
void psx_start_consumer_note(uint32_t port, uint32_t frame, uint16_t buttons);
int psx_start_bisect_enabled(void);
void psx_start_bisect_log(const char* path, uint32_t frame, int raw, int captured, int captured2, int sio,
                          int a, int b, int c);
}

int32_t g_mod_controller_mode_override[1] = {-1};

namespace {

// True when the pad sits on a multitap without analog support. Callers then force mode 2, and the
// mod mode override is ignored.
bool multitap_digital() { return sio_pad_on_multitap() && !sio_get_multitap_analog(); }

const uint8_t* keys() { return psx_keybinds_sdl_state(); }

int cb_guard(void* u) { return pad_ext_guard_active(u); }

int cb_capture_local(void*, int player, PsxNetPad* out, int guard) {
    if (!out) return 0;
    return capture_pad_slot_view(player, out, guard != 0, false);
}

int cb_source_sample(void*, int player, DAZOreControllerState* st, int* released) {
    return mod_controller_source_sample(uint32_t(player), st, released);
}

// Without a mod policy, only mode 2 on a pad that is not a wheel goes without the config commands.
bool config_capable_default(const PlayerInput& p, uint32_t mode) { return mode != 2 || p.wheel; }

// Hands the port back to the player's own settings when a mod source lets go. The port stays
// connected only if the player has a source or device input is on, and the record is neutral for
// this call, with type 1 if the policy's initial mode, or else the player's mode, is 1.
void cb_source_release(void*, int player, PsxNetPad* out) {
    const PlayerInput& p = g_players[0];
    const bool dev = player == 0 && dev_any_input_enabled();
    sio_set_pad_connected(0, (p.source != 0 || dev) ? 1 : 0);
    const ModControllerPolicy& pol = g_mod_controller_policy[0];
    const uint32_t mode = effective_player_mode_for_sio(p, player);
    sio_set_pad_config_capable(0, pol.callback ? int(pol.config_capable != 0) : int(config_capable_default(p, mode)));
    *out = psx_net_pad_neutral();
    out->flag = 1;
    out->type = (pol.callback ? pol.initial_mode : mode) == 1 ? 1 : 0;
}

// Turns a mod sample into a record. It expects out->buttons to be filled already, because the
// policy looks at the buttons as well as the sticks when it picks the mode.
void cb_source_resolve(void*, int player, const DAZOreControllerState* st, int guard, PsxNetPad* out) {
    const PlayerInput& p = g_players[0];
    out->axis[0] = uint8_t(st->lx), out->axis[1] = uint8_t(st->ly);
    out->axis[2] = uint8_t(st->rx), out->axis[3] = uint8_t(st->ry);
    out->flag = 1;
    uint32_t requested = effective_player_mode_for_sio(p, player);
    // A negative override means none is set. The order gives precedence: the override replaces the
    // player's mode, and a source reporting no analog then forces mode 2 over both.
    if (g_mod_controller_mode_override[0] >= 0 && !multitap_digital())
        requested = uint32_t(g_mod_controller_mode_override[0]);
    if (st->analog == 0) requested = 2;
    const PadSources src{p.source != 0, true, player == 0 && dev_any_input_enabled()};
    const uint8_t sticks[4] = {uint8_t(st->lx), uint8_t(st->ly), uint8_t(st->rx), uint8_t(st->ry)};
    const uint32_t resolved = controller_policy_resolve_mode(player, player + 1, requested, src, p, out->buttons, sticks);
    if (st->analog == 0 || multitap_digital() || resolved != 1) {
        out->type = 0;
        for (auto& a : out->axis) a = 0x80;
    } else {
        out->type = 1;
    }
    // Runs after the type is settled, so the guard releases buttons and sticks but the game keeps
    // seeing the same kind of pad.
    if (guard) {
        for (auto& a : out->axis) a = 0x80;
        out->buttons = 0xFFFF;
    }
    // The mod source counts as a plugged-in pad even when the player has no input source of their
    // own.
    sio_set_pad_connected(0, 1);
    const ModControllerPolicy& pol = g_mod_controller_policy[0];
    sio_set_pad_config_capable(0, pol.callback ? int(pol.config_capable != 0) : int(requested != 2));
}

void cb_mouse_reset(void*) { psx_local_mouse_reset(); }

void cb_mouse_fold(void*, int flag, int type, uint16_t buttons, uint8_t* rx, uint8_t* ry) {
    psx_local_mouse_pad(flag != 0, type != 0, buttons, rx, ry);
}

void cb_host_extras(void*, int player, uint32_t* e1, uint32_t* e2, uint32_t* e3) {
    uint32_t e[3];
    pad_host_trigger_extras(player, e);
    *e1 = e[0], *e2 = e[1], *e3 = e[2];
}

int cb_pad_transform(void*, int player, const DAZOrePadFrame* f, const DAZOrePadOutput* proposed,
                     DAZOrePadOutput* result) {
    return mod_pad_transform_run(uint32_t(player), f, proposed, result);
}

// Gives the transform a capture with host_view on, so stick positions come through even when the
// pad resolves to digital.
int cb_host_pad(void*, int player, uint16_t* buttons, uint8_t axes[4]) {
    if (player != 0) return 0;
    PsxNetPad local;
    if (!capture_pad_slot_view(0, &local, false, true)) return 0;
    *buttons = local.buttons;
    for (int i = 0; i < 4; ++i) axes[i] = local.axis[i];
    return 1;
}

// Cached result of parsing PSX_HOLD_PADS. The words start at 0xFFFF, all buttons released, and
// ports counts how many were parsed.
struct HoldPads {
    bool read = false;
    int ports = 0;
    unsigned words[2] = {0xFFFF, 0xFFFF};
} s_hold;

}  // namespace

uint32_t effective_player_mode_for_sio(const PlayerInput& p, int) { return multitap_digital() ? 2 : p.mode; }

// Has three phases: before the minimum time the guard is on, between minimum and maximum
// savestate_input_guard_active decides, and from the maximum on both times are cleared to 0, which
// means no guard. A query can therefore change the shared times.
int pad_ext_guard_active(void*) {
    if (g_savestate_input_guard_max_until == 0) return 0;
    const uint32_t now = SDL_GetTicks();
    // The signed difference survives the wrap of the 32-bit tick counter: with now 0xFFFFFFF0 and
    // a limit of 0x10 it is -32, so the limit is still ahead.
    if (int32_t(now - g_savestate_input_guard_max_until) >= 0) {
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
        return 0;
    }
    if (int32_t(now - g_savestate_input_guard_min_until) < 0) return 1;
    return savestate_input_guard_active() ? 1 : 0;
}

// Builds the local record in two passes: sticks and a probe of the buttons let the policy choose
// the mode, then the buttons are read again with the mapping that mode needs. Returns 0 with a
// neutral record for other slots, or when there is neither a source nor device input. out must not
// be null.
int capture_pad_slot_view(int slot, PsxNetPad* out, bool guard, bool host_view) {
    *out = psx_net_pad_neutral();
    if (slot != 0) return 0;  // host input belongs to player 1 only
    const PlayerInput& p = g_players[0];
    const bool dev = dev_any_input_enabled();
    if (!dev && p.source == 0) return 0;
    const int number = slot + 1;
    const PadSources src{p.source != 0, true, dev};
    const uint32_t mode = multitap_digital() ? 2 : p.mode;
    const uint8_t* ks = keys();
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    const bool policy = g_mod_controller_policy[0].callback != nullptr;
    // Sticks are read early only where something can use them; otherwise the policy and the record
    // see centred values.
    if (mode == 1 || p.wheel || policy || host_view) {
        if (p.source == 1) psx_keybinds_sticks(ks, number, sticks);
        else if (p.source == 2 && p.gamepad) pad_sticks_for(p, sticks);
    }
    const PsxButtonMapTable& map = p.device[0] ? controller_map_for(p) : controller_map;
    const uint32_t claimed = number == 1 ? g_p1_claimed_buttons : 0;
    // The probe uses the analog mapping because the real choice depends on the policy's answer,
    // which in turn needs the probe.
    uint16_t probe = 0xFFFF;
    if (p.source == 1) probe = uint16_t(psx_keybinds_pad_word(ks, number));
    else if (p.source == 2) probe = controller_pad_buttons(map, p.gamepad, true, p.deadzone, claimed);
    const uint32_t resolved = controller_policy_resolve_mode(slot, number, mode, src, p, probe, sticks);
    uint8_t type;
    bool analog_map, use_sticks;
    // A wheel keeps type 2 whatever the policy answers; the answer only decides whether the
    // keyboard and device sticks are added below.
    if (p.wheel) {
        type = 2, analog_map = true, use_sticks = resolved == 1 || host_view;
    } else if (resolved == 1) {
        type = 1, analog_map = true, use_sticks = true;
    } else {
        type = 0, analog_map = host_view, use_sticks = host_view;
    }
    // Returning 1 with the resolved type, rather than 0, keeps the pad present and lets the
    // transform still run while input is held back.
    if (guard) {
        *out = psx_net_pad_neutral();
        out->type = type;
        out->flag = 1;
        return 1;
    }
    uint16_t buttons = 0xFFFF;
    if (p.source == 1) buttons = uint16_t(psx_keybinds_pad_word(ks, number));
    else if (p.source == 2) buttons = controller_pad_buttons(map, p.gamepad, analog_map, p.deadzone, claimed);
    // Keyboard keys count for gamepad players too. The words are active low, so AND adds presses:
    // 0xFFF7 & 0xFFEF = 0xFFE7, Start and Up together.
    buttons &= uint16_t(psx_keybinds_pad_word(ks, number));
    // With device input on, each connected gamepad also presses buttons for player 1, through the
    // map for its own GUID and the global deadzone rather than the player's.
    if (dev) {
        for_each_connected_gamepad([&](SDL_GameController* pad) {
            PlayerInput tmp;
            controller_guid_text(pad, tmp.device);
            const PsxButtonMapTable& m = tmp.device[0] ? controller_map_for(tmp) : controller_map;
            buttons &= controller_pad_buttons(m, pad, analog_map, controller_deadzone, 0);
        });
    }
    uint8_t axes[4] = {0x80, 0x80, 0x80, 0x80};
    if (use_sticks) {
        psx_keybinds_sticks(ks, number, sticks);
        if (dev) dev_any_controller_sticks(sticks);
        if (resolved == 1 || p.wheel || host_view)
            for (int i = 0; i < 4; ++i) axes[i] = sticks[i];
    } else if (p.wheel) {
        for (int i = 0; i < 4; ++i) axes[i] = sticks[i];
    }
    out->buttons = buttons;
    for (int i = 0; i < 4; ++i) out->axis[i] = axes[i];
    out->type = type;
    out->flag = 1;
    return 1;
}

// Tells whether the local mouse may act now: one nonzero condition is enough to make it false.
// Asking about the guard may also clear its expired times.
bool local_mouse_live() {
    PadExtLiveState s{};
    s.player = 0;
    s.headless = g_headless ? 1 : 0;
    s.netplay = psx_netplay_active() ? 1 : 0;
    s.resimulating = psx_netplay_is_resimulating() ? 1 : 0;
    s.selfcheck_locked = psx_selfcheck_input_locked() ? 1 : 0;
    s.selfcheck_resim = psx_selfcheck_resim_active() ? 1 : 0;
    s.render_pass = g_psx_render_pass_active ? 1 : 0;
    s.savestate_menu = savestate_menu_open ? 1 : 0;
    s.rewind_menu = psx_rewind_is_open() ? 1 : 0;
    s.input_guard = pad_ext_guard_active(nullptr) ? 1 : 0;
    return pad_ext_live(&s) == 1;
}

uint32_t pad_trigger_byte(int v) {
    if (v <= 0) return 0;
    if (v >= 32767) return 255;
    // Adding 16383, half the divisor, rounds to nearest: 64 gives 0, 65 gives 1 and 16384 gives
    // 128. The checks above keep the product well within int.
    return uint32_t((v * 255 + 16383) / 32767);
}

void pad_host_trigger_extras(int player, uint32_t extra[3]) {
    // Cleared first so that the early return leaves zeros. A pad with only a left trigger, held at
    // 16384, yields 3, 128, 0.
    extra[0] = extra[1] = extra[2] = 0;
    const PlayerInput& p = g_players[0];
    if (player != 0 || p.source != 2 || !p.gamepad) return;
    extra[0] = 1;
    if (SDL_GameControllerHasAxis(p.gamepad, SDL_CONTROLLER_AXIS_TRIGGERLEFT)) extra[0] |= 2;
    if (SDL_GameControllerHasAxis(p.gamepad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT)) extra[0] |= 4;
    extra[1] = pad_trigger_byte(SDL_GameControllerGetAxis(p.gamepad, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    extra[2] = pad_trigger_byte(SDL_GameControllerGetAxis(p.gamepad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
}

PsxNetPad pad_for_word(uint16_t word) {
    const PlayerInput& p = g_players[0];
    const uint32_t mode =
        controller_policy_mode_for_word((p.source == 0 && dev_any_input_enabled()) ? 1 : p.mode, word);
    PsxNetPad pad = psx_net_pad_neutral();
    pad.buttons = word;
    if (mode == 1) {
        // Bits are active low, so a clear bit means pressed: 0xFFDF holds Right and gives 255.
        // Right wins over Left, and Down over Up, when both are held.
        pad.axis[0] = !(word & kPadRight) ? 255 : !(word & kPadLeft) ? 0 : 0x80;
        pad.axis[1] = !(word & kPadDown) ? 255 : !(word & kPadUp) ? 0 : 0x80;
        pad.type = 1;
    }
    // Set after the sticks, so a wheel follows the d-pad only in mode 1 and is centred otherwise.
    if (p.wheel) pad.type = 2;
    pad.flag = 1;
    return pad;
}

// Writes a bare word to port 1 with the sticks and type pad_for_word derives, right stick centred,
// and reports the same values to the self-check.
void apply_input_override_to_sio(uint16_t word) {
    sio_set_pad_state_slot(0, word);
    const PsxNetPad pad = pad_for_word(word);
    sio_set_pad_sticks(0, pad.axis[0], pad.axis[1], 0x80, 0x80);
    sio_request_pad_type(0, pad.type);
    psx_selfcheck_note_pad(0, word, pad.axis[0], pad.axis[1], 0x80, 0x80, pad.type);
}

void env_pad_hold_apply() {
    if (!s_hold.read) {
        s_hold.read = true;
        if (const char* v = std::getenv("PSX_HOLD_PADS")) {
            // The result is the number of hex words read: "fff7,ffbf" gives 2 and "fff7" gives 1.
            // Text that ends before a word returns a negative value, taken as 0 ports.
            const int n = std::sscanf(v, "%x,%x", &s_hold.words[0], &s_hold.words[1]);
            s_hold.ports = n < 0 ? 0 : n;
            if (s_hold.ports >= 1) std::printf("karvo: PSX_HOLD_PADS %d port(s)\n", s_hold.ports);
        }
    }
    // Repeated on each call because sampling rewrites the port every frame. Only ports that were
    // given a word are touched.
    if (s_hold.ports >= 1) sio_set_pad_state_slot(0, uint16_t(s_hold.words[0]));
    if (s_hold.ports >= 2) {
        sio_set_pad_connected(1, 1);
        sio_set_pad_state_slot(1, uint16_t(s_hold.words[1]));
    }
}

void env_pad_hold_reset_for_tests() { s_hold = HoldPads{}; }

namespace {

// One frame's debug overrides. In word, type and word2, -1 means no override, since 0 is a real
// word with every button held.
struct DebugPadFrame {
    int host = 0;
    uint16_t host_buttons = 0xFFFF;
    uint8_t host_axes[4] = {0x80, 0x80, 0x80, 0x80};
    uint8_t host_lt = 0, host_rt = 0;
    int word = -1, type = -1, word2 = -1;
    int axes_on = 0, triggers_on = 0;
    uint8_t axes[4] = {0x80, 0x80, 0x80, 0x80};
    int lt = 0, rt = 0;
} s_debug_pad;
// Set when an override writes port 2, so that only such a write gets released later.
bool s_port2_driven = false;

// A pad has no analog triggers; the NeGcon's I and II buttons take them
// (right and left), its L keeps its value.
void triggers_to_negcon(int lt, int rt) {
    uint8_t ng[3];
    sio_get_pad_negcon(0, ng);
    sio_set_pad_negcon(0, uint8_t(rt), uint8_t(lt), ng[2]);
}

}  // namespace

void debug_pad_override_take() {
    // Starting from a fresh struct keeps last frame's values from lingering where a getter writes
    // nothing.
    DebugPadFrame f;
    f.host = debug_server_get_host_pad(&f.host_buttons, f.host_axes, &f.host_lt, &f.host_rt);
    f.word = debug_server_get_input_override();
    f.type = debug_server_get_pad_type_override();
    f.axes_on = debug_server_get_axis_override(f.axes);
    f.triggers_on = debug_server_get_trigger_override(&f.lt, &f.rt);
    f.word2 = debug_server_get_input_override_port2();
    s_debug_pad = f;
}

void debug_pad_override_apply() {
    const DebugPadFrame& f = s_debug_pad;
    if (f.host) {
        // As if the player's own device had sent these values.
        PsxNetPad pad = pad_for_word(f.host_buttons);
        // A digital pad keeps its centred sticks; the host axes count only for the other types.
        if (pad.type != 0)
            for (int i = 0; i < 4; ++i) pad.axis[i] = f.host_axes[i];
        psx_pad_apply_to_sio(0, &pad);
        // Has to follow the apply call, which zeroes the NeGcon pressures for the types
        // pad_for_word can return.
        if (f.host_lt || f.host_rt) triggers_to_negcon(f.host_lt, f.host_rt);
    }
    if (f.word >= 0) {
        // Goes first because it sets its own type and sticks; the overrides below then replace
        // them. Without a word they are ignored.
        apply_input_override_to_sio(uint16_t(f.word));
        if (f.type >= 0) sio_request_pad_type(0, f.type);
        if (f.axes_on) sio_set_pad_sticks(0, f.axes[0], f.axes[1], f.axes[2], f.axes[3]);
        if (f.triggers_on) triggers_to_negcon(f.lt, f.rt);
    }
    if (f.word2 >= 0) {
        sio_set_pad_connected(1, 1);
        sio_set_pad_state_slot(1, uint16_t(f.word2));
        s_port2_driven = true;
    }
}

// Sets port 2's buttons back to released but leaves it connected. Call it before a hold or
// override writes the port, or that word is lost.
void pad_port2_release_if_driven() {
    if (!s_port2_driven) return;
    s_port2_driven = false;
    sio_set_pad_state_slot(1, 0xFFFF);
}

void sample_pad_into_sio() {
    uint16_t word = 0xFFFF;
    // The self-check's word replaces all local input. The mouse is reset because no fold happens
    // on this path.
    if (psx_selfcheck_mash_override(&word)) {
        psx_local_mouse_reset();
        apply_input_override_to_sio(word);
        return;
    }
    const bool consumer = psx_start_consumer_enabled() != 0;
    const uint32_t frame = consumer ? psx_start_consumer_offline_frame() : 0;
    // Filled by position, so the order must match the fields of PadExtCallbacks.
    const PadExtCallbacks cb{nullptr,        cb_guard,       cb_capture_local, cb_source_sample,
                             cb_source_release, cb_source_resolve, cb_mouse_reset, cb_mouse_fold,
                             cb_host_extras, cb_pad_transform, cb_host_pad};
    PsxNetPad pad = psx_net_pad_neutral();
    // With no record the port keeps what it held, and nothing is noted or logged.
    if (!pad_ext_resolve(&cb, 0, &pad)) return;
    psx_pad_apply_to_sio(0, &pad);
    psx_selfcheck_note_pad(0, pad.buttons, pad.axis[0], pad.axis[1], pad.axis[2], pad.axis[3], pad.type);
    if (consumer) psx_start_consumer_note(0, frame, pad.buttons);
    // Compares Start at three stages: on the device, in the resolved record, and read back from
    // the port. The read-back only means something after the record was applied.
    if (psx_start_bisect_enabled()) {
        const PlayerInput& p = g_players[0];
        int raw = 0;
        if (p.source == 2 && p.gamepad) raw = SDL_GameControllerGetButton(p.gamepad, SDL_CONTROLLER_BUTTON_START) != 0;
        else if (p.source == 1) raw = (psx_keybinds_pad_word(keys(), 1) & kPadStart) == 0;
        const int captured = (pad.buttons & kPadStart) == 0;
        const int sio = (sio_get_pad_buttons_slot(0) & kPadStart) == 0;
        psx_start_bisect_log("offline", frame, raw, captured, captured, sio, 1, 0, 0);
    }
}
