// Controller sources, pad types, mouse and gyro options, the skip switch and
// the binding capture of the launcher model, with its labels and name
// tables. Everything here edits the model or its live settings block; the
// binding files are the bindings facade's business.
#include "launcher/launcher_model_controls.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/binds/launcher_binds.h"

namespace {

// Both bounds are inclusive: with 0 and 7, a value of 7 stays and 8 becomes 7.
int clamp_i(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}
// Folds a bad player number to the nearest seat instead of refusing it, so -3 edits player 0 and
// 12 edits player 7. The per-player arrays are indexed with this result.
int player_of(int p) {
    return clamp_i(p, 0, 7);
}
// Same folding for the two ports: a player number such as 5 lands on port 1.
int port_of(int p) {
    return clamp_i(p, 0, 1);
}

// A missing profile or a profile without an id counts as "not psx".
bool is_psx(const LauncherModel* m) {
    return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0;
}

// When this holds, pad_mode stores a value from the profile's own table. Otherwise it stores 1 for
// analog or 2 for digital, and pad_type_rule keeps it in step with the source.
bool lists_pad_modes(const LauncherModel* m) {
    return m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0;
}

// Buttons a capture may start on: the profile's count without the pad-type refinement.
int capture_count(const LauncherModel* m) {
    return m->profile ? clamp_i(m->profile->pad_button_count, 0, 24) : 12;
}

// Starts from the profile's count and replaces it with the count of the table row whose value
// equals the port's pad mode. A mode that is in no row keeps the profile's count.
int port_count(const LauncherModel* m, int port) {
    if (!m->profile) return 12;
    int n = m->profile->pad_button_count;
    if (lists_pad_modes(m)) {
        const int mode = m->settings.pad_mode[port_of(port)];
        for (int i = 0; i < m->profile->pad_mode_count; ++i)
            if (m->profile->pad_modes[i].value == mode) {
                n = m->profile->pad_modes[i].button_count;
                break;
            }
    }
    // The cap of 24 also applies to a count taken from the table; a negative count becomes 0,
    // which leaves the port with no bindable button.
    return clamp_i(n, 0, 24);
}

// The port whose buttons the configured player binds: player 0 → 0, others → 1.
int config_port(const LauncherModel* m) {
    return player_of(m->config_player) == 0 ? 0 : 1;
}

// Forgets the pad but leaves player_source alone, so the caller sets that itself. The index p is
// used as it is and must already have gone through player_of.
void clear_pad(LauncherModel* m, int p) {
    m->player_pad_index[p] = 0;
    m->settings.player_pad_number[p] = 0;
    m->player_pad_name[p][0] = 0;
    m->settings.pad_guid[p][0] = 0;
}

// Keyboard players get the digital pad, gamepad players the analog one.
void pad_type_rule(LauncherModel* m, int p) {
    // Source 0 changes nothing here: a player without a device keeps the last pad type.
    if (!m->gamepads_offered || !m->pad_modes_offered || lists_pad_modes(m)) return;
    const int src = m->settings.player_source[p];
    if (src == 1)
        m->settings.pad_mode[p] = 2;
    else if (src == 2)
        m->settings.pad_mode[p] = 1;
}

// Copies at most cap - 1 bytes; control bytes never reach a name that is
// drawn and written to files.
void copy_text(char* out, size_t cap, const char* in, bool drop_controls) {
    // The limit counts the bytes kept, not the bytes read, so dropped control bytes use up no
    // room. The cap must be at least 1 because the terminator is written in every case.
    size_t n = 0;
    for (const char* s = in; *s && n + 1 < cap; ++s) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes;
        // the cast keeps the letters of UTF-8 names.
        const unsigned char u = static_cast<unsigned char>(*s);
        if (drop_controls && (u < 0x20 || u == 0x7f)) continue;
        out[n++] = *s;
    }
    out[n] = 0;
}

// Decides whether the map-all walk listens to a pad or to the keyboard. A gamepad source with an
// empty guid answers false and so gets key capture.
bool gamepad_with_guid(const LauncherModel* m, int p) {
    return m->settings.player_source[p] == 2 && m->settings.pad_guid[p][0];
}

void start_capture(LauncherModel* m, int button, int slot, bool pad) {
    // A refused button returns before any flag changes, so a capture already running goes on.
    if (button < 0 || button >= capture_count(m)) return;
    m->capture_active = 1;
    m->capture_button = button;
    m->capture_slot = slot == 1 ? 1 : 0;
    m->capture_mouse_ok = 1;
    m->capture_pad = pad ? 1 : 0;
    // Captures share one set of fields, so leftovers of an assist, hotkey or camera capture are
    // cleared here. The map_all fields stay untouched because the walk starts each of its steps
    // through this function.
    m->capture_assist = 0;
    m->hk_capture_active = 0;
    m->camera_capture_active = 0;
}

// Stores into the assist table or the configured player's bindings.
void store_captured(LauncherModel* m, int32_t value, bool pad) {
    // The value must come from the device the capture waits for: a key pressed during a pad
    // capture is dropped. Storing does not end the capture, so a later value overwrites this one
    // until the capture is cancelled, advanced or replaced.
    if (!m || !m->capture_active || (m->capture_pad != 0) != pad) return;
    const int b = m->capture_button;
    if (m->capture_assist) {
        if (b >= 0 && b < clamp_i(m->assist_count, 0, 8))
            (pad ? m->settings.assist_pads : m->settings.assist_keys)[b] = value;
        return;
    }
    // Checked against the current pad type, which may have fewer buttons than the profile count
    // that start_capture allows. With a profile count of 16 and a pad type of 14, a capture on
    // button 15 starts but stores nothing.
    if (b < 0 || b >= port_count(m, config_port(m))) return;
    const int p = player_of(m->config_player);
    (pad ? m->settings.pad_bind : m->settings.key_bind)[p][b] = value;
}

// The position in this list is the hotkey index. With fewer names than kLauncherHotkeyCount the
// tail would be null pointers, which launcher_hotkey_name would hand out; extra names do not
// compile.
const char* const kHotkeyNames[kLauncherHotkeyCount] = {"Fullscreen",
                                      "Reset",
                                      "Pause",
                                      "Pause (dimmed)",
                                      "Fast-forward",
                                      "Window bigger",
                                      "Window smaller",
                                      "Volume up",
                                      "Volume down",
                                      "FPS readout",
                                      "Toggle renderer",
                                      "Solar level up",
                                      "Solar level down",
                                      "Resume live solar",
                                      "Rewind",
                                      "Save states menu",
                                      "Open launcher",
                                      "Fast-forward toggle",
                                      "Scanlines",
                                      "Capture mark"};
// Indexed by view number; the 8 here and the bound in launcher_view_name must change together.
const char* const kViewNames[8] = {"Dashboard", "Settings",     "Controller", "Netplay",
                                   "Mods",      "Assist Tools", "Credits",    "Lobby"};

}  // namespace

// ------------------------------------------------------ sources and pad type ----

void launcher_model_set_source(LauncherModel* m, int player, int kind, int pad_sdl_id, const char* pad_name,
                               const char* pad_guid) {
    if (!m) return;
    if (kind > 2) return;  // no such source
    const int p = player_of(player);
    // Any negative kind means "no device" and ends in the same state as kind 0.
    if (kind < 0) {
        m->settings.player_source[p] = 0;
        clear_pad(m, p);
    } else {
        m->settings.player_source[p] = kind;
        if (m->settings.player_source[p] == 2) {
            m->player_pad_index[p] = pad_sdl_id;
            // Stored one higher than the SDL id, so that 0 can mean "no pad": id 0 is kept as 1.
            m->settings.player_pad_number[p] = pad_sdl_id + 1;
            // The fallback "Gamepad" is also the word launcher_model_player_src_label takes for
            // "no real name", showing the guid in its place when there is one.
            copy_text(m->player_pad_name[p], sizeof m->player_pad_name[p], pad_name ? pad_name : "Gamepad",
                      true);
            copy_text(m->settings.pad_guid[p], sizeof m->settings.pad_guid[p], pad_guid ? pad_guid : "",
                      false);
        } else {
            clear_pad(m, p);
        }
    }
    // Must follow the assignments above, since the rule reads the source just stored.
    pad_type_rule(m, p);
}

// Steps none, keyboard, gamepad and back to none. The pad fields are left alone, so a pad chosen
// earlier is still there when the cycle returns to gamepad.
void launcher_model_cycle_player_src(LauncherModel* m, int player) {
    if (!m) return;
    const int p = player_of(player);
    // The second modulo brings a negative stored source back into 0..2: -5 gives -4, then -1, then
    // 2.
    m->settings.player_source[p] = ((m->settings.player_source[p] + 1) % 3 + 3) % 3;
    pad_type_rule(m, p);
}

void launcher_model_set_pad_mode(LauncherModel* m, int port, int mode) {
    if (!m || !m->gamepads_offered || !m->pad_modes_offered) return;
    const int p = port_of(port);
    // With a table, only a listed value is accepted; any other leaves the setting as it was.
    if (lists_pad_modes(m)) {
        for (int i = 0; i < m->profile->pad_mode_count; ++i)
            if (m->profile->pad_modes[i].value == mode) {
                m->settings.pad_mode[p] = mode;
                return;
            }
        return;
    }
    if (m->settings.player_source[p] == 1) {
        if (mode == 2) m->settings.pad_mode[p] = 2;  // a keyboard has no sticks
        return;
    }
    // Out-of-range modes go to the nearest type: 0 or less becomes 1, 7 becomes 2.
    m->settings.pad_mode[p] = mode < 0 ? 1 : clamp_i(mode, 1, 2);
}

int launcher_model_active_button_count(const LauncherModel* m, int port) {
    if (!m) return 12;
    return port_count(m, port);
}

void launcher_model_set_deadzone(LauncherModel* m, int player, int percent) {
    if (!m) return;
    m->settings.deadzone[player_of(player)] = clamp_i(percent, 0, 100);
}

void launcher_model_deadzone_delta(LauncherModel* m, int player, int delta) {
    if (!m) return;
    const int p = player_of(player);
    // Summed in a wider type so that a huge delta cannot overflow int before the limit applies; 95
    // plus 10 gives 105 and is stored as 100.
    const long long sum = static_cast<long long>(m->settings.deadzone[p]) + delta;
    m->settings.deadzone[p] = sum < 0 ? 0 : sum > 100 ? 100 : static_cast<int>(sum);
}

// --------------------------------------------------- mouse, gyro, skip switch ----

void launcher_model_set_mouse_source(LauncherModel* m, int on) {
    // Player 0 becomes a keyboard player whether the mouse is switched on or off, and loses any
    // assigned pad. Switching off therefore leaves plain keyboard, not the earlier source.
    if (!m || !m->mouse_source_offered) return;
    m->settings.player_source[0] = 1;
    clear_pad(m, 0);
    pad_type_rule(m, 0);
    m->settings.mouse_player = on != 0 ? 1 : 0;
}

void launcher_model_set_mouse_sensitivity(LauncherModel* m, float value) {
    // NaN fails both comparisons below and would be stored unchanged, so it is refused first.
    // Infinities end at the limits.
    if (!m || std::isnan(value)) return;
    m->settings.mouse_sensitivity = value < 0.01f ? 0.01f : value > 0.5f ? 0.5f : value;
}

void launcher_model_toggle_mouse_invert_x(LauncherModel* m) {
    if (m) m->settings.mouse_invert_x = m->settings.mouse_invert_x ? 0 : 1;
}

void launcher_model_toggle_mouse_invert_y(LauncherModel* m) {
    if (m) m->settings.mouse_invert_y = m->settings.mouse_invert_y ? 0 : 1;
}

void launcher_model_set_mouse_bind(LauncherModel* m, int mouse_button, int pad_button) {
    if (!m || mouse_button < 0 || mouse_button > 2) return;
    // Every negative button is stored as -1, giving "unbound" a single value.
    m->settings.mouse_button_bind[mouse_button] = pad_button < 0 ? -1 : pad_button;
}

void launcher_model_set_gyro_sensitivity(LauncherModel* m, float value) {
    if (!m || !m->gyro_offered || std::isnan(value)) return;
    m->settings.gyro_sensitivity = value < 0.25f ? 0.25f : value > 4.0f ? 4.0f : value;
}

// Switching on takes two steps: this only opens the question, and launcher_model_skip_confirm
// makes the change. Cancelling leaves the setting off.
void launcher_model_request_skip_toggle(LauncherModel* m) {
    if (!m) return;
    if (m->settings.skip_launcher)
        m->settings.skip_launcher = 0;  // turning it off needs no question
    else
        m->skip_confirm_open = 1;
}

void launcher_model_skip_confirm(LauncherModel* m) {
    if (!m) return;
    m->settings.skip_launcher = 1;
    m->skip_confirm_open = 0;
}

void launcher_model_skip_cancel(LauncherModel* m) {
    if (m) m->skip_confirm_open = 0;
}

// ------------------------------------------------------------------ capture ----

void launcher_model_begin_capture(LauncherModel* m, int button) {
    if (m) start_capture(m, button, 0, false);
}

// Slot 1 is the second slot; any other number counts as slot 0.
void launcher_model_begin_capture_slot(LauncherModel* m, int button, int slot) {
    if (m) start_capture(m, button, slot, false);
}

void launcher_model_begin_pad_capture(LauncherModel* m, int button) {
    if (m) start_capture(m, button, 0, true);
}

// Starts a guided walk through kPsxGamepadBindOrder. Each step is an ordinary capture, and
// launcher_model_map_all_advance moves on to the next.
void launcher_model_begin_map_all(LauncherModel* m) {
    if (!m || !is_psx(m)) return;
    m->map_all_active = 1;
    m->map_all_wait_rest = 0;
    m->map_all_step = 0;
    start_capture(m, kPsxGamepadBindOrder[0], 0, gamepad_with_guid(m, player_of(m->config_player)));
}

void launcher_model_map_all_advance(LauncherModel* m) {
    if (!m || !m->map_all_active) return;
    // Steps run from 0 to 23. Advancing from 23 gives 24, which ends the walk and the capture
    // together, so no later input can overwrite the last button.
    if (++m->map_all_step > 23) {
        m->capture_active = 0;
        m->capture_pad = 0;
        m->map_all_active = 0;
        m->map_all_wait_rest = 0;
        m->map_all_step = 0;
        return;
    }
    const int button = kPsxGamepadBindOrder[m->map_all_step];
    // Asked again at each step, so a source changed during the walk switches the remaining steps
    // between pad and key capture.
    const bool pad = gamepad_with_guid(m, player_of(m->config_player));
    // A stick still held from the last step must not bind the next one.
    m->map_all_wait_rest = pad ? 1 : 0;
    start_capture(m, button, 0, pad);
}

// Sets the fields itself because the index is an assist action, checked against assist_count, and
// not a pad button. With capture_assist set, store_captured writes to the assist tables instead of
// a player's bindings.
void launcher_model_begin_assist_capture(LauncherModel* m, int action, int pad) {
    if (!m || action < 0 || action >= clamp_i(m->assist_count, 0, 8)) return;
    m->capture_active = 1;
    m->capture_assist = 1;
    m->hk_capture_active = 0;
    m->capture_pad = pad ? 1 : 0;
    m->capture_button = action;
    m->capture_slot = 0;
}

void launcher_model_begin_hk_capture(LauncherModel* m, int hotkey) {
    if (!m || hotkey < 0 || hotkey >= kLauncherHotkeyCount) return;
    // With capture_active at 0, store_captured drops a value that still arrives for the earlier
    // capture.
    m->capture_active = 0;
    m->camera_capture_active = 0;
    m->hk_capture_active = 1;
    m->hk_capture_index = hotkey;
}

void launcher_model_begin_camera_capture(LauncherModel* m, int action) {
    // Camera actions are numbered 0 to 11; any other number leaves a running capture as it is.
    if (!m || action < 0 || action > 11) return;
    m->capture_active = 0;
    m->capture_pad = 0;
    m->hk_capture_active = 0;
    m->camera_capture_active = 1;
    m->camera_capture_action = action;
}

void launcher_model_set_captured_key(LauncherModel* m, int32_t value) {
    store_captured(m, value, false);
}

void launcher_model_set_captured_pad(LauncherModel* m, int32_t value) {
    store_captured(m, value, true);
}

// Encodes a pad button for the assist table without storing it. Ordinary actions use the button
// plus 1, keeping 0 for "none"; the chord action uses 1000 plus the button's bit. Button 3 gives 4
// or 1008.
int32_t launcher_model_assist_pad_button_capture_binding(const LauncherModel* m, int action, int sdl_button) {
    if (sdl_button < 0 || sdl_button > 31) return 0;
    if (m && action == m->assist_chord_index)
        return static_cast<int32_t>(1000u + (1u << static_cast<unsigned>(sdl_button)));
    return sdl_button + 1;
}

// Also ends a map-all walk, but bindings stored in earlier steps stay. Hotkey and camera captures
// have their own cancel functions.
void launcher_model_cancel_capture(LauncherModel* m) {
    if (!m) return;
    m->capture_active = 0;
    m->capture_assist = 0;
    m->capture_pad = 0;
    m->map_all_active = 0;
    m->map_all_wait_rest = 0;
    m->map_all_step = 0;
}

void launcher_model_cancel_hk_capture(LauncherModel* m) {
    if (m) m->hk_capture_active = 0;
}

void launcher_model_cancel_camera_capture(LauncherModel* m) {
    if (m) m->camera_capture_active = 0;
}

void launcher_model_reset_player_bindings(LauncherModel* m, int player) {
    if (!m || !m->assist_offered || !m->defaults_available) return;
    const int p = player_of(player);
    // Copies this player's whole row, including buttons the current pad type does not use; other
    // players keep their bindings.
    std::memcpy(m->settings.key_bind[p], m->settings_defaults.key_bind[p], sizeof m->settings.key_bind[p]);
    std::memcpy(m->settings.pad_bind[p], m->settings_defaults.pad_bind[p], sizeof m->settings.pad_bind[p]);
}

// Restores both tables in full, even entries at or above assist_count.
void launcher_model_reset_assist_bindings(LauncherModel* m) {
    if (!m) return;
    std::memcpy(m->settings.assist_keys, m->assist_key_defaults, sizeof m->settings.assist_keys);
    std::memcpy(m->settings.assist_pads, m->assist_pad_defaults, sizeof m->settings.assist_pads);
}

// ------------------------------------------------------------------- labels ----

const char* launcher_model_scale_label(const LauncherModel* m) {
    // An 8-byte label: a huge scale is cut, as the field always was.
    static char buf[8];
    // Holds any int with its "x"; the cut to seven characters comes afterwards, so 12345678 shows
    // as "1234567" without the "x". The result lives in a static buffer that the next call
    // overwrites, so a caller that keeps it must copy it.
    char text[16];
    const int scale = m ? m->settings.window_scale : 0;
    std::snprintf(text, sizeof text, "%dx", scale > 0 ? scale : 1);
    std::snprintf(buf, sizeof buf, "%.7s", text);
    return buf;
}

const char* launcher_model_freq_label(const LauncherModel* m) {
    // Shared by all calls like the scale label; 16 bytes fit even the longest int with " Hz".
    static char buf[16];
    std::snprintf(buf, sizeof buf, "%d Hz", m ? m->settings.audio_freq : 0);
    return buf;
}

// For a gamepad the result may point into the model itself, so its text changes when the player's
// pad does.
const char* launcher_model_player_src_label(const LauncherModel* m, int player) {
    if (!m) return "None";
    const int p = player_of(player);
    switch (m->settings.player_source[p]) {
        case 1:
            // The mouse belongs to player 0 alone, so other keyboard players never show it.
            return p == 0 && m->mouse_source_offered && m->settings.mouse_player ? "Keyboard + Mouse"
                                                                                 : "Keyboard";
        case 2: {
            const char* name = m->player_pad_name[p];
            // Prefers a real device name, then the guid, then the plain word "Gamepad".
            if (name[0] && std::strcmp(name, "Gamepad") != 0) return name;
            return m->settings.pad_guid[p][0] ? m->settings.pad_guid[p] : "Gamepad";
        }
        default:
            return "None";
    }
}

// Covers the 12 generic names only. A capture can run on buttons up to 23, and those from 12 up
// give "?" here.
const char* launcher_button_name(int index) {
    return index >= 0 && index < 12 ? kGenericButtonNames[index] : "?";
}

const char* launcher_hotkey_name(int index) {
    return index >= 0 && index < kLauncherHotkeyCount ? kHotkeyNames[index] : "?";
}

const char* launcher_view_name(int index) {
    return index >= 0 && index < 8 ? kViewNames[index] : "?";
}

// Returns null for a missing, empty or unknown code, so the caller must check before drawing the
// text.
const char* launcher_model_relay_error_text(const char* code, int flag) {
    if (!code || !code[0]) return nullptr;
    if (std::strcmp(code, "ice_not_connected") == 0)
        return "Couldn't start: not every player has a connection to the host yet. Wait for each seat to "
               "show "
               "connected, remove anyone stuck, and press Play again. Spectators can't join a match carried "
               "by the "
               "host.";
    if (std::strcmp(code, "host_relay_unproven") == 0)
        return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat "
               "to show "
               "connected, then press Play again.";
    if (std::strcmp(code, "host_relay_spectators") == 0)
        return "A match carried by the host can't include spectators. Remove them and press Play again.";
    // The one code where flag matters: nonzero blames a guest's missing connection, zero an
    // unreachable port or a missing public endpoint.
    if (std::strcmp(code, "relay_unavailable") == 0)
        return flag ? "Couldn't start through the host. A guest has no connection to you yet. Wait for each "
                      "seat to "
                      "show connected and remove any spectators."
                    : "Couldn't start through the host. A guest can't reach your port, or no public endpoint "
                      "was "
                      "found. Check port forwarding/UPnP and remove any spectators.";
    return nullptr;
}
