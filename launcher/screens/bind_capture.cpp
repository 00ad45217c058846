// Capture routing: decides which raw input counts for the running capture,
// writes it through the bindings facade or the model's assist table, and
// ends the capture or moves map-all on to the next button.
//
// Design notes:
// - An assist capture only ever writes the assist table; an input it cannot
//   take (the host offers no assist bindings) ends it without a write.
// - The capture pad is the player's pad by SDL id, else the first connected
//   pad with the player's stored GUID. SDL2 numbers its first pad 0, which
//   the model also uses for "no pad", so the GUID path finds that one.
// - The input that became a binding is still held when the capture ends:
//   a held mouse button is hidden from Dear ImGui until it is released and
//   gamepad navigation waits until the pad rests, or the same press would
//   also click or activate the screen.
// - SDL sends the text of a key right after the key itself; once a capture
//   took the key the capture may be over, so that one text event is dropped
//   here or it would type into a focused field.
#include "launcher/screens/bind_capture.h"

#include <cstring>

#include "launcher/binds/launcher_binds.h"
#include "launcher/binds/other_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_controls.h"

namespace {

// The SDL gamepad button each D-pad target (Up, Down, Left, Right) accepts.
constexpr int kExpect[4] = {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                            SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT};

bool s_drop_text = false;     // the next text event belongs to a key a capture took
uint32_t s_held_mouse = 0;    // bit n: mouse button n became a binding and is still down
bool s_pad_held = false;      // the pad whose input just became a binding has not rested yet
uint32_t s_held_pad = 0;

void hold_pad(uint32_t id) {
    s_pad_held = true;
    s_held_pad = id;
}

bool profile_is(const LauncherModel* m, const char* id) {
    return m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}

int slots(const LauncherModel* m) {
    return m->profile ? m->profile->key_slots : 0;
}

int player(const LauncherModel* m) {
    const int p = m->config_player;
    return p < 0 ? 0 : p > 7 ? 7 : p;
}

bool is_dpad(int button) {
    return button >= SDL_CONTROLLER_BUTTON_DPAD_UP && button <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
}

bool beyond_threshold(int value) {
    return value <= -kCaptureAxisThreshold || value >= kCaptureAxisThreshold;
}

void finish(LauncherModel* m) {
    if (m->map_all_active)
        launcher_model_map_all_advance(m);
    else
        launcher_model_cancel_capture(m);
}

void end_all(LauncherModel* m) {
    launcher_model_cancel_capture(m);
    launcher_model_cancel_hk_capture(m);
    launcher_model_cancel_camera_capture(m);
}

// A key (or mouse code) for the target slot of the configured player.
void store_key(LauncherModel* m, int32_t code) {
    const int p = player(m) + 1, b = m->capture_button, s = m->capture_slot;
    if (slots(m) >= 2) {
        if (profile_is(m, "n64"))
            launcher_binds_set_field(m, p, b, s, 1, code);
        else
            launcher_binds_set_button_slot(m, p, b, s, code);
    } else {
        launcher_binds_set_button(m, p, b, code);
    }
}

void clear_key(LauncherModel* m) {
    const int p = player(m) + 1, b = m->capture_button, s = m->capture_slot;
    if (slots(m) >= 2) {
        if (profile_is(m, "psx"))
            launcher_binds_set_button_slot(m, p, b, s, 0);
        else
            launcher_binds_set_field(m, p, b, s, 0, -1);
    } else {
        launcher_binds_set_button(m, p, b, 0);
    }
}

void key_down(LauncherModel* m, const SDL_KeyboardEvent& k) {
    const SDL_Keycode sym = k.keysym.sym;
    const int32_t scancode = int32_t(k.keysym.scancode);
    if (sym == SDLK_ESCAPE) {
        end_all(m);
        return;
    }
    if (sym == SDLK_BACKSPACE && !k.repeat) {
        if (m->camera_capture_active) {
            launcher_binds_set_camera(m, m->camera_capture_action, 0);
            launcher_model_cancel_camera_capture(m);
        } else if (m->hk_capture_active && !m->capture_active) {
            launcher_binds_set_hotkey(m, m->hk_capture_index, 0, 0);
            launcher_model_cancel_hk_capture(m);
        } else if (m->capture_active) {
            if (m->capture_assist) {
                if (m->capture_pad)
                    launcher_model_set_captured_pad(m, 0);
                else
                    launcher_model_set_captured_key(m, 0);
            } else if (m->capture_pad) {
                launcher_binds_set_pad_button(m, player(m) + 1, m->capture_button, 0, 0, 0);
            } else {
                clear_key(m);
            }
            finish(m);
        }
        return;
    }
    if (m->camera_capture_active) {
        launcher_binds_set_camera(m, m->camera_capture_action, scancode);
        launcher_model_cancel_camera_capture(m);
        return;
    }
    if (m->hk_capture_active && !m->capture_active) {
        // Held modifiers wait for the key they go with.
        if (k.keysym.scancode >= SDL_SCANCODE_LCTRL && k.keysym.scancode <= SDL_SCANCODE_RGUI) return;
        launcher_binds_set_hotkey(m, m->hk_capture_index, int32_t(sym), uint32_t(k.keysym.mod));
        launcher_model_cancel_hk_capture(m);
        return;
    }
    if (!m->capture_active || m->capture_pad) return;
    if (m->map_all_active && k.repeat) return;
    if (m->capture_assist) {
        if (m->assist_offered) launcher_model_set_captured_key(m, scancode);
        finish(m);
        return;
    }
    store_key(m, scancode);
    finish(m);
}

void mouse_down(LauncherModel* m, const SDL_MouseButtonEvent& b) {
    if (!m->capture_active || m->capture_pad || m->capture_assist) return;
    if (slots(m) < 2 || !m->capture_mouse_ok || b.button < 1 || b.button > 5) return;
    launcher_binds_set_button_slot(m, player(m) + 1, m->capture_button, m->capture_slot, 0x200 + b.button);
    s_held_mouse |= 1u << b.button;
    finish(m);
}

// The pad a capture listens to; false when the player has none.
bool capture_pad(const LauncherModel* m, const LauncherGamepadInfo* pads, int count, uint32_t* id) {
    const int p = player(m);
    if (m->player_pad_index[p] != 0) {
        *id = uint32_t(m->player_pad_index[p]);
        return true;
    }
    if (m->settings.player_source[p] != 2 || !m->settings.pad_guid[p][0] || !pads) return false;
    for (int i = 0; i < count; ++i)
        if (std::strcmp(pads[i].guid, m->settings.pad_guid[p]) == 0) {
            *id = pads[i].id;
            return true;
        }
    return false;
}

void bind_pad_button(LauncherModel* m, int button) {
    const int target = m->capture_button;
    if (profile_is(m, "psx")) {
        if (target >= 0 && target < 4 ? button != kExpect[target] : is_dpad(button)) return;
    }
    launcher_binds_set_pad_button(m, player(m) + 1, target, 1, button, 0);
    finish(m);
}

void bind_pad_axis(LauncherModel* m, int axis, int value) {
    if (!beyond_threshold(value)) return;
    const int target = m->capture_button;
    const bool stick = axis >= SDL_CONTROLLER_AXIS_LEFTX && axis <= SDL_CONTROLLER_AXIS_RIGHTY;
    if (profile_is(m, "psx") && stick && (target < 16 || target > 23)) return;
    launcher_binds_set_pad_button(m, player(m) + 1, target, 2, axis, value < 0 ? -1 : 1);
    finish(m);
}

void assist_pad(LauncherModel* m, const SDL_Event& ev) {
    int32_t value = 0;
    if (ev.type == SDL_CONTROLLERBUTTONDOWN) {
        const int button = ev.cbutton.button;
        if (button < 0 || button > 31) return;
        const uint32_t mask = launcher_input_gamepad_button_mask(uint32_t(ev.cbutton.which)) | (1u << button);
        if (mask & (mask - 1)) {
            value = int32_t(mask) + 1000;
        } else {
            if (button == SDL_CONTROLLER_BUTTON_BACK) return;
            value = launcher_model_assist_pad_button_capture_binding(m, m->capture_button, button);
        }
    } else if (ev.type == SDL_CONTROLLERAXISMOTION) {
        if (!beyond_threshold(ev.caxis.value)) return;
        value = 100 + 2 * int32_t(ev.caxis.axis) + (ev.caxis.value > 0 ? 1 : 0);
    } else {
        return;
    }
    launcher_model_set_captured_pad(m, value);
    launcher_model_cancel_capture(m);
    hold_pad(uint32_t(ev.type == SDL_CONTROLLERAXISMOTION ? ev.caxis.which : ev.cbutton.which));
}

void pad_event(LauncherModel* m, const SDL_Event& ev, const LauncherGamepadInfo* pads, int count) {
    if (ev.type != SDL_CONTROLLERBUTTONDOWN && ev.type != SDL_CONTROLLERBUTTONUP &&
        ev.type != SDL_CONTROLLERAXISMOTION)
        return;
    if (m->capture_assist) {
        if (m->assist_offered)
            assist_pad(m, ev);
        else if (ev.type == SDL_CONTROLLERBUTTONDOWN ||
                 (ev.type == SDL_CONTROLLERAXISMOTION && beyond_threshold(ev.caxis.value)))
            launcher_model_cancel_capture(m);
        return;
    }
    const uint32_t which = uint32_t(ev.type == SDL_CONTROLLERAXISMOTION ? ev.caxis.which : ev.cbutton.which);
    uint32_t pad = 0;
    if (capture_pad(m, pads, count, &pad)) {
        if (which != pad) return;
    } else if (profile_is(m, "psx") || profile_is(m, "n64")) {
        return;
    } else {
        pad = which;
    }
    if (m->map_all_wait_rest) {
        if (launcher_input_gamepad_at_rest(pad)) m->map_all_wait_rest = 0;
        return;
    }
    const int32_t before = m->capture_button, step = m->map_all_step, active = m->capture_active;
    if (ev.type == SDL_CONTROLLERBUTTONDOWN)
        bind_pad_button(m, ev.cbutton.button);
    else if (ev.type == SDL_CONTROLLERAXISMOTION)
        bind_pad_axis(m, ev.caxis.axis, ev.caxis.value);
    if (m->capture_active != active || m->capture_button != before || m->map_all_step != step) hold_pad(pad);
}

}  // namespace

bool bind_capture_active(const LauncherModel* m) {
    return m && (m->capture_active || m->hk_capture_active || m->camera_capture_active);
}

bool bind_capture_route(LauncherModel* m, const SDL_Event& ev, const LauncherGamepadInfo* pads, int count) {
    if (ev.type == SDL_MOUSEBUTTONUP && ev.button.button < 32) s_held_mouse &= ~(1u << ev.button.button);
    // A release outside an unfocused window may never arrive.
    if (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST) s_held_mouse = 0;
    if (!bind_capture_active(m)) {
        if (ev.type == SDL_TEXTINPUT && s_drop_text) {
            s_drop_text = false;
            return true;
        }
        if (ev.type == SDL_KEYDOWN) s_drop_text = false;
        return false;
    }
    switch (ev.type) {
        case SDL_KEYDOWN:
            key_down(m, ev.key);
            s_drop_text = !bind_capture_active(m);
            break;
        case SDL_MOUSEBUTTONDOWN:
            mouse_down(m, ev.button);
            break;
        default:
            if (m->capture_active && m->capture_pad) pad_event(m, ev, pads, count);
            break;
    }
    return true;
}

void bind_capture_frame(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
    if (!m || !m->capture_active || !m->capture_pad || m->capture_assist) return;
    uint32_t pad = 0;
    if (!capture_pad(m, pads, count, &pad)) return;
    if (m->map_all_wait_rest) {
        if (launcher_input_gamepad_at_rest(pad)) m->map_all_wait_rest = 0;
        return;
    }
    // A D-pad press can come without a button event; its held state tells.
    const int target = m->capture_button;
    if (target < 0 || target > 3 || !profile_is(m, "psx")) return;
    if (launcher_input_gamepad_button_mask(pad) & (1u << kExpect[target])) {
        bind_pad_button(m, kExpect[target]);
        hold_pad(pad);
    }
}

bool bind_capture_blocks_pad_nav(const LauncherModel* m) {
    if (s_pad_held && launcher_input_gamepad_at_rest(s_held_pad)) s_pad_held = false;
    return bind_capture_active(m) || s_pad_held;
}

bool bind_capture_hides_mouse(const LauncherModel* m) {
    return bind_capture_active(m) || s_held_mouse != 0;
}

void bind_capture_reset_for_tests() {
    s_drop_text = false;
    s_held_mouse = 0;
    s_pad_held = false;
    s_held_pad = 0;
}
