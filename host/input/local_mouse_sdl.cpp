// The one mouse policy object of the process and its SDL host: focus and
// binding checks before each policy call, relative mouse mode, toasts, and
// the suppression of keyboard/mouse bindings a gesture consumed.
#include "host/input/local_mouse_sdl.h"

#include <cstdio>

#include "host/host_osd.h"
#include "host/psx_keybinds.h"

namespace {

psx::LocalMousePolicy s_policy;
SDL_Window* s_window = nullptr;
bool s_live = false;
psx::LocalMouseHost s_host;

int code_of(int control) { return control == 6 ? 41 : control == 7 ? 226 : 512 + control; }

bool cb_capture(void*, bool on) {
    if (!s_window) return !on;
    return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0;
}
void cb_suppress(void*, psx::MouseControl c) { psx_keybinds_suppress_control(1, code_of(c)); }
void cb_notice(void*, const char* text) { host_osd_push(text, 2000); }

struct Hooks {
    Hooks() {
        s_policy.capture = cb_capture;
        s_policy.suppress = cb_suppress;
        s_policy.notice = cb_notice;
    }
} s_hooks;

uint64_t now_ns() { return SDL_GetTicks64() * 1000000ull; }

void refresh(uint64_t now) {
    const uint32_t flags = s_window ? SDL_GetWindowFlags(s_window) : 0;
    s_host.live = s_live;
    s_host.focused = s_window && SDL_GetKeyboardFocus() == s_window &&
                     !(flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED));
    s_host.hold_bound = false;
    const psx::MouseControl hold = s_policy.hold_control();
    if (hold != psx::kMouseNone) {
        const int code = code_of(hold);
        for (int r = 0; r < 24 && !s_host.hold_bound; ++r)
            s_host.hold_bound = psx_keybinds_get_button(1, r) == code || psx_keybinds_get_button_alt(1, r) == code;
    }
    s_policy.update(now, s_host);
}

bool sdl_control(uint64_t t, uint64_t now, int control, bool down, bool repeat) {
    const int code = code_of(control);
    const bool suppressed = psx_keybinds_control_suppressed(1, code) != 0;
    if (!down) psx_keybinds_release_control(1, code);
    const bool consumed = s_policy.control(t, now, psx::MouseControl(control), down, repeat);
    return consumed || suppressed;
}

}  // namespace

extern "C" int psx_mod_set_local_mouse_policy(const DAZOreMousePolicy* policy) {
    if (s_policy.install(policy)) return 1;
    std::fprintf(stderr,
                 "karvo: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is already "
                 "registered)\n",
                 policy ? policy->struct_size : 0u, 32u);
    return 0;
}

void psx_local_mouse_begin(SDL_Window* window, bool live) {
    if (!s_policy.installed()) return;
    if (window != s_window) s_policy.reset();
    s_live = live;
    s_window = window;
    const uint64_t now = now_ns();
    refresh(now);
    s_policy.sync_left(now, (SDL_GetGlobalMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0);
    const psx::MouseControl hold = s_policy.hold_control();
    if (hold == psx::kMouseRight) {
        if (!(SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_RMASK)) s_policy.control(0, now, hold, false, false);
    } else if (hold == psx::kMouseLeftAlt) {
        const Uint8* ks = SDL_GetKeyboardState(nullptr);
        if (!ks || !ks[SDL_SCANCODE_LALT]) s_policy.control(0, now, hold, false, false);
    }
}

bool psx_local_mouse_event(const SDL_Event* e) {
    if (!e) return false;
    if (!s_policy.installed()) {
        int code = 0;
        bool down = false;
        if (e->type == SDL_MOUSEBUTTONDOWN || e->type == SDL_MOUSEBUTTONUP) {
            code = e->button.button >= 1 && e->button.button <= 5 ? 512 + e->button.button : 0;
            down = e->type == SDL_MOUSEBUTTONDOWN;
        } else if (e->type == SDL_KEYDOWN || e->type == SDL_KEYUP) {
            code = e->key.keysym.scancode;
            down = e->type == SDL_KEYDOWN;
        } else
            return false;
        if (code <= 0) return false;
        const bool suppressed = psx_keybinds_control_suppressed(1, code) != 0;
        if (!down) psx_keybinds_release_control(1, code);
        return suppressed;
    }
    const uint64_t now = now_ns();
    refresh(now);
    const uint32_t win_id = s_window ? SDL_GetWindowID(s_window) : 0;
    switch (e->type) {
    case SDL_WINDOWEVENT:
        if (e->window.windowID == win_id &&
            (e->window.event == SDL_WINDOWEVENT_HIDDEN || e->window.event == SDL_WINDOWEVENT_MINIMIZED ||
             e->window.event == SDL_WINDOWEVENT_FOCUS_LOST))
            s_policy.reset();
        return false;
    case SDL_MOUSEMOTION: {
        if (e->motion.windowID != win_id || e->motion.which == SDL_TOUCH_MOUSEID) return false;
        const uint64_t t = uint64_t(e->motion.timestamp) * 1000000ull;
        s_policy.motion(t, now, e->motion.xrel, e->motion.yrel);
        return false;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        if (e->key.windowID != win_id) return false;
        const int sc = e->key.keysym.scancode;
        const int control = sc == SDL_SCANCODE_ESCAPE ? 6 : sc == SDL_SCANCODE_LALT ? 7 : 0;
        if (!control) return false;
        return sdl_control(uint64_t(e->key.timestamp) * 1000000ull, now, control, e->type == SDL_KEYDOWN,
                           e->key.repeat != 0);
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const bool down = e->type == SDL_MOUSEBUTTONDOWN;
        if (e->button.which == SDL_TOUCH_MOUSEID || e->button.button < 1 || e->button.button > 5) return false;
        if (down && e->button.windowID != win_id) return false;
        return sdl_control(uint64_t(e->button.timestamp) * 1000000ull, now, e->button.button, down, false);
    }
    default: return false;
    }
}

void psx_local_mouse_pad(bool valid, bool analog, uint32_t pad_word, uint8_t* rx, uint8_t* ry) {
    if (!s_policy.installed()) return;
    s_host.pad_valid = valid;
    s_host.analog = analog;
    s_host.right_stick_busy = (rx && *rx != 0x80) || (ry && *ry != 0x80);
    s_host.pad_word = pad_word;
    s_host.start_held = (pad_word & 0x0008) == 0;
    const uint64_t now = now_ns();
    refresh(now);
    s_policy.sample(now, rx, ry);
}

void psx_local_mouse_reset() {
    s_policy.reset();
    s_host.pad_valid = false;
    s_host.analog = false;
}

void psx_local_mouse_clear() {
    s_policy.clear();
    s_host = psx::LocalMouseHost{};
    s_window = nullptr;
}

bool psx_local_mouse_installed() { return s_policy.installed(); }

psx::LocalMousePolicy& psx_local_mouse_policy_for_tests() { return s_policy; }
