// SDL3-style start-up, windows, events, keyboard, message boxes and ticks on
// SDL2. SDL2 returns 0 for success where SDL3 returns true; the wrappers turn
// that around so callers read the SDL3 way.

#include "platform/sdl/psx_sdl.h"

namespace psdl {

namespace {

// Translates the kInit bits into SDL2 subsystem bits for Init, WasInit and QuitSubSystem, so all
// three agree on what a flag covers. A gamepad request also brings in the joystick subsystem,
// because the controller API sits on top of it. Bits with no line here are dropped silently.
Uint32 sdl2_init_flags(uint32_t flags) {
    Uint32 f = 0;
    if (flags & kInitVideo) f |= SDL_INIT_VIDEO;
    if (flags & kInitAudio) f |= SDL_INIT_AUDIO;
    if (flags & kInitGamepad) f |= SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK;
    if (flags & kInitEvents) f |= SDL_INIT_EVENTS;
    if (flags & kInitSensor) f |= SDL_INIT_SENSOR;
    return f;
}

}  // namespace

// SDL2 counts references per subsystem, so each successful Init should be paired with a
// QuitSubSystem carrying the same flags.
bool Init(uint32_t flags) { return SDL_InitSubSystem(sdl2_init_flags(flags)) == 0; }
const char* GetCurrentVideoDriver() { return SDL_GetCurrentVideoDriver(); }
bool WasInit(uint32_t flags) {
    const Uint32 want = sdl2_init_flags(flags);
    // The answer is true only when all requested subsystems are up. Asking for video and audio
    // while only video runs leaves the audio bit out of the masked result, which gives false.
    return (SDL_WasInit(want) & want) == want;
}
void QuitSubSystem(uint32_t flags) { SDL_QuitSubSystem(sdl2_init_flags(flags)); }
void Quit() { SDL_Quit(); }
const char* GetError() { return SDL_GetError(); }
bool SetHint(const char* name, const char* value) { return SDL_SetHint(name, value) == SDL_TRUE; }
// Override priority beats a value the user set in the environment, whereas SetHint uses normal
// priority and loses to it.
bool SetHintOverride(const char* name, const char* value) {
    return SDL_SetHintWithPriority(name, value, SDL_HINT_OVERRIDE) == SDL_TRUE;
}

// Only the flags listed here are carried over; others are ignored. The fullscreen flag selects the
// borderless desktop kind, so the display mode is left alone. Width and height are in window
// units, so with high pixel density the drawable can have more pixels than w by h. The result is
// null on failure, with the reason in GetError.
SDL_Window* CreateWindow(const char* title, int w, int h, uint64_t flags) {
    Uint32 f = 0;
    if (flags & kWindowFullscreen) f |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (flags & kWindowOpenGL) f |= SDL_WINDOW_OPENGL;
    if (flags & kWindowVulkan) f |= SDL_WINDOW_VULKAN;
    if (flags & kWindowHidden) f |= SDL_WINDOW_HIDDEN;
    if (flags & kWindowResizable) f |= SDL_WINDOW_RESIZABLE;
    if (flags & kWindowHighPixelDensity) f |= SDL_WINDOW_ALLOW_HIGHDPI;
    return SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, f);
}

void DestroyWindow(SDL_Window* window) {
    if (window) SDL_DestroyWindow(window);
}

// Sets the fullscreen kind directly from the enum; a mode that is neither Exclusive nor Borderless
// yields 0, which returns to a normal window. It neither reads nor changes the marker that
// SetWindowFullscreen relies on.
bool SetWindowFullscreenMode(SDL_Window* window, FullscreenMode mode) {
    const Uint32 f = mode == FullscreenMode::Exclusive    ? Uint32(SDL_WINDOW_FULLSCREEN)
                     : mode == FullscreenMode::Borderless ? Uint32(SDL_WINDOW_FULLSCREEN_DESKTOP)
                                                          : 0u;
    return SDL_SetWindowFullscreen(window, f) == 0;
}

namespace {
constexpr const char* kExclusiveKey = "psdl.fullscreen_exclusive";
}  // namespace

// First half of a two-step switch: this stores the kind and the mode, and SetWindowFullscreen then
// enters it. A null mode selects borderless and leaves the window's stored display mode untouched.
// The stored 1 is a mere marker that is tested against null and never dereferenced. As it lives on
// the window, two windows can hold different choices.
bool SetWindowFullscreenDisplayMode(SDL_Window* window, const SDL_DisplayMode* mode) {
    if (!window) return false;
    // The choice is remembered on the window so the later switch knows the kind.
    SDL_SetWindowData(window, kExclusiveKey, mode ? reinterpret_cast<void*>(1) : nullptr);
    return !mode || SDL_SetWindowDisplayMode(window, mode) == 0;
}

bool SetWindowFullscreen(SDL_Window* window, bool on) {
    if (!window) return false;
    // A window that never went through SetWindowFullscreenDisplayMode has no marker, so it goes
    // borderless.
    const bool exclusive = SDL_GetWindowData(window, kExclusiveKey) != nullptr;
    const Uint32 f = !on ? 0u : exclusive ? Uint32(SDL_WINDOW_FULLSCREEN) : Uint32(SDL_WINDOW_FULLSCREEN_DESKTOP);
    return SDL_SetWindowFullscreen(window, f) == 0;
}

// Pumping lets SDL take in pending window system messages, such as a size change. Events gathered
// this way stay queued for PollEvent. It must run on the thread that set up the video.
void SyncWindow(SDL_Window* window) {
    if (window) SDL_PumpEvents();
}

// The -1 for a null window fits the display functions below, which reject negative indexes, so
// results can be chained without a check in between.
int GetDisplayForWindow(SDL_Window* window) { return window ? SDL_GetWindowDisplayIndex(window) : -1; }
bool GetDisplayBounds(int display, SDL_Rect* out) { return display >= 0 && SDL_GetDisplayBounds(display, out) == 0; }
bool GetCurrentDisplayMode(int display, SDL_DisplayMode* out) {
    return display >= 0 && SDL_GetCurrentDisplayMode(display, out) == 0;
}
bool GetDesktopDisplayMode(int display, SDL_DisplayMode* out) {
    return display >= 0 && SDL_GetDesktopDisplayMode(display, out) == 0;
}
float GetDisplayPixelDensity(int) { return 1.0f; }
// Asks SDL for the nearest mode that can hold w by h; false also covers the case where no mode is
// large enough. The unnamed bool parameter has no effect on the choice.
bool GetClosestFullscreenDisplayMode(int display, int w, int h, float refresh_hz, bool, SDL_DisplayMode* out) {
    if (display < 0 || !out) return false;
    SDL_DisplayMode want{};
    want.w = w;
    want.h = h;
    // SDL2 keeps whole hertz, so the rate is rounded to the nearest: 59.94 + 0.5 = 60.44 becomes
    // 60, where plain truncation would give 59.
    want.refresh_rate = int(refresh_hz + 0.5f);
    return SDL_GetClosestDisplayMode(display, &want, out) != nullptr;
}

// Pixels per window unit, measured on the width alone: 2560 pixels across a 1280 unit window gives
// 2.0. A width of zero falls back to 1.0, which avoids a division by zero.
float GetWindowPixelDensity(SDL_Window* window) {
    int lw = 0, lh = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window, &lw, &lh);
    SDL_GetWindowSizeInPixels(window, &pw, &ph);
    return lw > 0 ? float(pw) / float(lw) : 1.0f;
}

// SDL2 returns nothing here, so true means only that the window was not null and the call was
// made. GL_SwapWindow and GL_DestroyContext report the same way.
bool GetWindowSizeInPixels(SDL_Window* window, int* w, int* h) {
    if (!window) return false;
    SDL_GetWindowSizeInPixels(window, w, h);
    return true;
}

bool GetPrimaryDisplayUsableBounds(SDL_Rect* out) { return SDL_GetDisplayUsableBounds(0, out) == 0; }

void SetWindowTitle(SDL_Window* window, const char* title) {
    if (window) SDL_SetWindowTitle(window, title);
}

bool SetWindowIconRGBA(SDL_Window* window, const uint8_t* rgba, int w, int h) {
    if (!window || !rgba || w <= 0 || h <= 0) return false;
    // The surface borrows the caller's pixels instead of copying them, so rgba must stay valid
    // until the surface is freed. Rows must be tightly packed: a 16 pixel wide icon has a pitch of
    // 64 bytes. RGBA32 means the byte order R, G, B, A on any endianness.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(rgba), w, h, 32, w * 4,
                                                        SDL_PIXELFORMAT_RGBA32);
    if (!s) return false;
    SDL_SetWindowIcon(window, s);
    // SDL keeps its own copy of the icon, so the surface can go now. Freeing it does not free the
    // borrowed pixels.
    SDL_FreeSurface(s);
    return true;
}

// These attributes influence how the window and context are made, so set them before CreateWindow
// and GL_CreateContext. The chain stops at the first failure, and attributes set before it stay in
// force.
bool GL_SetCoreContextAttributes(int major, int minor) {
    return SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE) == 0 &&
           SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major) == 0 &&
           SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor) == 0 &&
           SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1) == 0 && SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8) == 0;
}

// Acts on the context that is current on the calling thread, so GL_MakeCurrent or GL_CreateContext
// has to come first.
bool GL_SetSwapInterval(int interval) { return SDL_GL_SetSwapInterval(interval) == 0; }
bool GL_SetAttribute(SDL_GLattr attr, int value) { return SDL_GL_SetAttribute(attr, value) == 0; }
GLContext GL_CreateContext(SDL_Window* window) { return window ? SDL_GL_CreateContext(window) : nullptr; }
bool GL_MakeCurrent(SDL_Window* window, GLContext context) { return SDL_GL_MakeCurrent(window, context) == 0; }
bool GL_DestroyContext(GLContext context) {
    if (!context) return false;
    SDL_GL_DeleteContext(context);
    return true;
}
void* GL_GetProcAddress(const char* name) { return name ? SDL_GL_GetProcAddress(name) : nullptr; }
bool GL_SwapWindow(SDL_Window* window) {
    if (!window) return false;
    SDL_GL_SwapWindow(window);
    return true;
}

bool PollEvent(SDL_Event* event) { return SDL_PollEvent(event) != 0; }
void PumpEvents() { SDL_PumpEvents(); }
// Drops quit requests already queued and leaves other events in place; a quit that arrives later
// is still delivered.
void FlushQuitEvents() { SDL_FlushEvent(SDL_QUIT); }

// The returned array is one static buffer that each call rewrites, so the pointer stays valid but
// its contents are a snapshot. Events must be pumped for key states to change, and this must be
// called again to see them.
const bool* GetKeyboardState(int* count) {
    // SDL2 hands out Uint8 flags; SDL3 callers expect bool, so keep a copy.
    static bool state[SDL_NUM_SCANCODES];
    int n = 0;
    const Uint8* k = SDL_GetKeyboardState(&n);
    // Keeps the copy loop inside the fixed array should the library report more keys than the
    // headers define.
    if (n > SDL_NUM_SCANCODES) n = SDL_NUM_SCANCODES;
    for (int i = 0; i < n; ++i) state[i] = k && k[i] != 0;
    if (count) *count = n;
    return state;
}

int GetGamepadButtonFromString(const char* name) {
    if (!name) return -1;
    const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(name);
    return b == SDL_CONTROLLER_BUTTON_INVALID ? -1 : int(b);
}

// Returns the first controller that opens; joysticks without a controller mapping and devices that
// fail to open are passed over. The caller owns the handle and gives it back through CloseGamepad.
SDL_GameController* OpenFirstGamepad() {
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_IsGameController(i))
            if (SDL_GameController* pad = SDL_GameControllerOpen(i)) return pad;
    return nullptr;
}

void CloseGamepad(SDL_GameController* pad) {
    if (pad) SDL_GameControllerClose(pad);
}

bool RumbleGamepad(SDL_GameController* pad, uint16_t low, uint16_t high, uint32_t ms) {
    return pad && SDL_GameControllerRumble(pad, low, high, ms) == 0;
}

bool SetGamepadSensorEnabled(SDL_GameController* pad, SDL_SensorType type, bool on) {
    return pad && SDL_GameControllerSetSensorEnabled(pad, type, on ? SDL_TRUE : SDL_FALSE) == 0;
}

bool GetGamepadSensorData(SDL_GameController* pad, SDL_SensorType type, float* data, int count) {
    return pad && SDL_GameControllerGetSensorData(pad, type, data, count) == 0;
}

// Any kind other than Error and Warning is shown as information. The call blocks until the user
// closes the box, and parent may be null.
bool ShowSimpleMessageBox(MessageBoxKind kind, const char* title, const char* text, SDL_Window* parent) {
    const Uint32 f = kind == MessageBoxKind::Error     ? SDL_MESSAGEBOX_ERROR
                     : kind == MessageBoxKind::Warning ? SDL_MESSAGEBOX_WARNING
                                                       : SDL_MESSAGEBOX_INFORMATION;
    return SDL_ShowSimpleMessageBox(f, title, text, parent) == 0;
}

uint64_t GetTicks() { return SDL_GetTicks64(); }
uint64_t GetTicksNS() {
    const uint64_t c = SDL_GetPerformanceCounter();
    const uint64_t f = SDL_GetPerformanceFrequency();
    // The cast comes before the multiplication, so the product has 128 bits. In 64 bits it would
    // overflow after about 18 seconds with a 1 GHz counter. Multiplying first also keeps the
    // fraction: 1,500 ticks at 1,000,000 Hz give 1,500,000 ns.
    return f ? uint64_t((unsigned __int128)c * 1000000000u / f) : 0;
}
void Delay(uint32_t ms) { SDL_Delay(ms); }

}  // namespace psdl
