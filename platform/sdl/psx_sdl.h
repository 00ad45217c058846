// Thin SDL3-style layer over SDL2 2.26 for the host: video and windows
// (fullscreen modes, pixel density, GL/Vulkan flags), events and keyboard
// state, gamepads with rumble and sensors, a push audio stream, message
// boxes, ticks. Nothing here starts SDL by itself, so headless runs never
// touch video or audio. Called by the host's bring-up, frame and input code.
#pragma once
#include <cstddef>
#include <cstdint>

#include <SDL2/SDL.h>

struct VkInstance_T;
struct VkSurfaceKHR_T;
struct VkAllocationCallbacks;

namespace psdl {

// ---- start-up -------------------------------------------------------------
enum InitFlags : uint32_t {
    kInitVideo = 1u << 0,
    kInitAudio = 1u << 1,
    kInitGamepad = 1u << 2,
    kInitEvents = 1u << 3,
    kInitSensor = 1u << 4,
};
bool Init(uint32_t flags);  // SDL3 form: true on success
const char* GetCurrentVideoDriver();  // null before video is initialised
bool WasInit(uint32_t flags);
void QuitSubSystem(uint32_t flags);
void Quit();
const char* GetError();
bool SetHint(const char* name, const char* value);
bool SetHintOverride(const char* name, const char* value);  // override priority

// ---- windows --------------------------------------------------------------
enum WindowFlags : uint64_t {
    kWindowFullscreen = 1u << 0,
    kWindowOpenGL = 1u << 1,
    kWindowVulkan = 1u << 2,
    kWindowHidden = 1u << 3,
    kWindowResizable = 1u << 4,
    kWindowHighPixelDensity = 1u << 5,
};
enum class FullscreenMode { Windowed = 0, Borderless = 1, Exclusive = 2 };

SDL_Window* CreateWindow(const char* title, int w, int h, uint64_t flags);
void DestroyWindow(SDL_Window* window);
bool SetWindowFullscreenMode(SDL_Window* window, FullscreenMode mode);
float GetWindowPixelDensity(SDL_Window* window);  // drawable / logical width
bool GetWindowSizeInPixels(SDL_Window* window, int* w, int* h);
bool GetPrimaryDisplayUsableBounds(SDL_Rect* out);
void SetWindowTitle(SDL_Window* window, const char* title);
bool SetWindowIconRGBA(SDL_Window* window, const uint8_t* rgba, int w, int h);
// SDL3's window full-screen pair: the mode (null = desktop-sized, as SDL3's
// borderless full screen) is chosen first, then full screen is switched.
bool SetWindowFullscreenDisplayMode(SDL_Window* window, const SDL_DisplayMode* mode);
bool SetWindowFullscreen(SDL_Window* window, bool on);
void SyncWindow(SDL_Window* window);  // SDL2 applies at once; events are pumped
int GetDisplayForWindow(SDL_Window* window);  // -1 when unknown
bool GetDisplayBounds(int display, SDL_Rect* out);
bool GetCurrentDisplayMode(int display, SDL_DisplayMode* out);
bool GetDesktopDisplayMode(int display, SDL_DisplayMode* out);
float GetDisplayPixelDensity(int display);  // SDL2 modes are in pixels: 1
bool GetClosestFullscreenDisplayMode(int display, int w, int h, float refresh_hz, bool high_density,
                                     SDL_DisplayMode* out);
bool GL_SetCoreContextAttributes(int major, int minor);  // core profile, double buffer, 8-bit stencil
bool GL_SetSwapInterval(int interval);
// OpenGL contexts and entry points (SDL3 names over SDL_GL_*).
using GLContext = SDL_GLContext;
bool GL_SetAttribute(SDL_GLattr attr, int value);
GLContext GL_CreateContext(SDL_Window* window);  // null with GetError() set
bool GL_MakeCurrent(SDL_Window* window, GLContext context);
bool GL_DestroyContext(GLContext context);
void* GL_GetProcAddress(const char* name);  // null when the driver lacks it
bool GL_SwapWindow(SDL_Window* window);

// Vulkan (SDL3 names over SDL_Vulkan_*). Vulkan itself is never linked: the
// loader is opened here and every entry point is fetched by name through the
// proc-address function. Handles are declared as Vulkan's 64-bit headers do.
using VulkanProcAddr = void (*(*)(VkInstance_T*, const char*))(void);  // vkGetInstanceProcAddr
bool Vulkan_LoadLibrary(const char* path);  // null = SDL_VULKAN_LIBRARY or the system loader
void Vulkan_UnloadLibrary();
VulkanProcAddr Vulkan_GetVkGetInstanceProcAddr();  // null without a loaded loader
// The instance extensions the window system needs; null with GetError() set.
// The array stays valid until the next call.
const char* const* Vulkan_GetInstanceExtensions(uint32_t* count);
bool Vulkan_CreateSurface(SDL_Window* window, VkInstance_T* instance, const VkAllocationCallbacks* allocator,
                          VkSurfaceKHR_T** surface);

// ---- events and keyboard -------------------------------------------------
bool PollEvent(SDL_Event* event);
void PumpEvents();
void FlushQuitEvents();
const bool* GetKeyboardState(int* count);  // SDL3 form: bool per scancode

// ---- gamepads --------------------------------------------------------------
// SDL3 names 26 buttons; SDL2 2.26 knows 21 (through misc1/paddles/touchpad).
inline constexpr int kGamepadButtonCount = SDL_CONTROLLER_BUTTON_MAX;
int GetGamepadButtonFromString(const char* name);  // -1 when unknown
SDL_GameController* OpenFirstGamepad();
void CloseGamepad(SDL_GameController* pad);
bool RumbleGamepad(SDL_GameController* pad, uint16_t low, uint16_t high, uint32_t ms);
bool SetGamepadSensorEnabled(SDL_GameController* pad, SDL_SensorType type, bool on);
bool GetGamepadSensorData(SDL_GameController* pad, SDL_SensorType type, float* data, int count);

// ---- audio stream ---------------------------------------------------------
// SDL3's device stream: data is pushed into the stream and the device pulls
// it; the optional callback runs on the audio thread, with the stream
// locked, when the device wants `additional` more bytes than are queued.
struct AudioStream;
using AudioStreamCallback = void (*)(void* user, AudioStream* stream, int additional, int total);
struct AudioSpec {
    SDL_AudioFormat format = AUDIO_S16LSB;
    int channels = 2;
    int freq = 44100;
};
AudioStream* OpenAudioDeviceStream(const AudioSpec& wanted, int frames_per_buffer, AudioStreamCallback cb,
                                   void* user, size_t ring_bytes);
AudioSpec GetAudioStreamSpec(const AudioStream* stream);  // what the device took
bool PutAudioStreamData(AudioStream* stream, const void* data, int bytes);  // caller holds the lock in a callback
int GetAudioStreamQueued(AudioStream* stream);
void ClearAudioStream(AudioStream* stream);
void LockAudioStream(AudioStream* stream);
void UnlockAudioStream(AudioStream* stream);
void ResumeAudioStreamDevice(AudioStream* stream);
void PauseAudioStreamDevice(AudioStream* stream);
void DestroyAudioStream(AudioStream* stream);  // closes the device and joins its thread

// ---- message boxes, ticks --------------------------------------------------
enum class MessageBoxKind { Error, Warning, Information };
bool ShowSimpleMessageBox(MessageBoxKind kind, const char* title, const char* text, SDL_Window* parent);
uint64_t GetTicks();    // milliseconds since SDL was loaded
uint64_t GetTicksNS();  // nanoseconds
void Delay(uint32_t ms);

// ---- launcher window ------------------------------------------------------
// What the launcher's window platform and UI script need beyond the above.
void SetMainReady();
void GetVersion(int* major, int* minor, int* patch);  // the loaded runtime's
const char* GetRevision();
bool GetDisplayUsableBounds(int display, SDL_Rect* out);
// Decoration sizes; false (all 0) when the window system does not say.
bool GetWindowBordersSize(SDL_Window* window, int* top, int* left, int* bottom, int* right);
float GetWindowDisplayScale(SDL_Window* window);  // SDL2 has no content scale: 1
bool GetWindowSize(SDL_Window* window, int* w, int* h);
bool SetWindowSize(SDL_Window* window, int w, int h);
bool SetWindowPosition(SDL_Window* window, int x, int y);  // SDL_WINDOWPOS_CENTERED accepted
bool MaximizeWindow(SDL_Window* window);
uint32_t GetWindowID(SDL_Window* window);  // 0 without a window
const char* GetBasePath();  // the program's folder with a trailing slash; null when unknown
const char* GetEnvironmentVariable(const char* name);  // null when unset
// Hands the URL to the desktop (SDL_OpenURL: a program, never a shell).
bool OpenURL(const char* url);
bool PushEvent(SDL_Event* event);
void WarpMouseInWindow(SDL_Window* window, float x, float y);
SDL_Keycode GetKeyFromName(const char* name);  // SDLK_UNKNOWN when unknown
SDL_Scancode GetScancodeFromKey(SDL_Keycode key);

}  // namespace psdl
