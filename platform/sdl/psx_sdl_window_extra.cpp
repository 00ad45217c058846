// SDL3-style window geometry, environment, event injection and key names on
// SDL2, for the launcher's window platform and its UI script.

#include <SDL2/SDL.h>

#include "platform/sdl/psx_sdl.h"

namespace psdl {

// For programs that supply their own main instead of SDL's; it has to run before Init.
void SetMainReady() {
    SDL_SetMainReady();
}

// Reports the SDL library loaded at run time, which can differ from the headers compiled against.
// Null outputs are skipped.
void GetVersion(int* major, int* minor, int* patch) {
    SDL_version v{};
    SDL_GetVersion(&v);
    if (major) *major = v.major;
    if (minor) *minor = v.minor;
    if (patch) *patch = v.patch;
}

const char* GetRevision() {
    return SDL_GetRevision();
}

bool GetDisplayUsableBounds(int display, SDL_Rect* out) {
    return display >= 0 && out && SDL_GetDisplayUsableBounds(display, out) == 0;
}

// The outputs are written on failure too, as zeros, so a caller may add them to a window size
// without testing the result. Each pointer may be null.
bool GetWindowBordersSize(SDL_Window* window, int* top, int* left, int* bottom, int* right) {
    int t = 0, l = 0, b = 0, r = 0;
    const bool ok = window && SDL_GetWindowBordersSize(window, &t, &l, &b, &r) == 0;
    // Clears values a failing call may have left half filled.
    if (!ok) t = l = b = r = 0;
    if (top) *top = t;
    if (left) *left = l;
    if (bottom) *bottom = b;
    if (right) *right = r;
    return ok;
}

float GetWindowDisplayScale(SDL_Window*) {
    return 1.0f;
}

bool GetWindowSize(SDL_Window* window, int* w, int* h) {
    if (!window) return false;
    SDL_GetWindowSize(window, w, h);
    return true;
}

// Sizes are in window units, not pixels. True means the request was passed on; the window system
// may still settle on another size.
bool SetWindowSize(SDL_Window* window, int w, int h) {
    if (!window || w <= 0 || h <= 0) return false;
    SDL_SetWindowSize(window, w, h);
    return true;
}

bool SetWindowPosition(SDL_Window* window, int x, int y) {
    if (!window) return false;
    SDL_SetWindowPosition(window, x, y);
    return true;
}

bool MaximizeWindow(SDL_Window* window) {
    if (!window) return false;
    SDL_MaximizeWindow(window);
    return true;
}

uint32_t GetWindowID(SDL_Window* window) {
    return window ? SDL_GetWindowID(window) : 0;
}

// The path is fetched once, on the first call, and kept until the program ends, so callers must
// not free it. A null result is kept as well and not retried.
const char* GetBasePath() {
    // SDL3 caches the text; SDL2 hands out a fresh copy each time.
    static char* cached = SDL_GetBasePath();
    return cached;
}

const char* GetEnvironmentVariable(const char* name) {
    return name ? SDL_getenv(name) : nullptr;
}

bool PushEvent(SDL_Event* event) {
    // SDL answers 1 when the event was queued, 0 when an event filter dropped it and a negative
    // value on error, so a filtered event counts as false here.
    return event && SDL_PushEvent(event) == 1;
}

void WarpMouseInWindow(SDL_Window* window, float x, float y) {
    // The casts cut towards zero: 10.9 becomes 10.
    if (window) SDL_WarpMouseInWindow(window, int(x), int(y));
}

SDL_Keycode GetKeyFromName(const char* name) {
    return name ? SDL_GetKeyFromName(name) : SDLK_UNKNOWN;
}
// The fallback goes through the key's name: SDLK_a is named "A", and that name leads to
// SDL_SCANCODE_A. A key without a name still ends as SDL_SCANCODE_UNKNOWN.
SDL_Scancode GetScancodeFromKey(SDL_Keycode key) {
    const SDL_Scancode sc = SDL_GetScancodeFromKey(key);
    // Before the video starts SDL2 has no key map; its name table still knows.
    return sc != SDL_SCANCODE_UNKNOWN ? sc : SDL_GetScancodeFromName(SDL_GetKeyName(key));
}

bool OpenURL(const char* url) {
    return url && SDL_OpenURL(url) == 0;
}

}  // namespace psdl
