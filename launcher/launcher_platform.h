// The launcher window: an SDL window with an OpenGL 3.3 core context sized to
// fit the display, the scale metrics the screens lay out with, the icon,
// present and close; images into RGBA memory and GL textures (with an
// optional colour key); boot timing marks; the screens' translation hook.
// Opened and closed by the window run; the screens read the metrics.
#pragma once
#include <cstdint>

struct SDL_Window;
struct SDL_Rect;

struct LauncherPlatform {
    SDL_Window* window;
    void* context;                          // SDL_GLContext
    int32_t logical_width, logical_height;  // UI units the screens lay out in
    int32_t pixel_width, pixel_height;      // drawable size
    float ui_scale;
    float pixel_ratio;  // window size / logical size
};

struct LauncherTexture {
    unsigned int id;  // GL texture name, 0 = none
    int32_t width, height;
};

bool launcher_platform_open(LauncherPlatform* p, const char* title, int width, int height);
void launcher_platform_refresh_metrics(LauncherPlatform* p);
void launcher_platform_set_icon(LauncherPlatform* p, const char* image_path);
void launcher_platform_present(LauncherPlatform* p);
void launcher_platform_close(LauncherPlatform* p);
void launcher_platform_set_quit_sdl(bool quit);
// Heap forms for callers that keep a pointer: null when opening failed;
// destroy closes and frees (null does nothing).
LauncherPlatform* launcher_platform_create(const char* title, int width, int height);
void launcher_platform_destroy(LauncherPlatform* p);
void launcher_platform_logical_size(const LauncherPlatform* p, int32_t* width, int32_t* height);

// The fitting arithmetic of opening, apart from SDL.
// Before the window exists: the wanted logical size against a usable area
// (room = usable - 64 per axis).
void launcher_platform_fit_first(int want_w, int want_h, int usable_w, int usable_h, int* out_w, int* out_h);
struct LauncherWindowPlacement {
    int width, height;
    bool maximize;
    bool has_position;  // false: centre the window
    int x, y;
};
// After the context exists: the wanted size times the pixel ratio `s` against
// the usable area (null: none known) less the borders and a margin.
LauncherWindowPlacement launcher_platform_fit_second(int want_w, int want_h, float s, const SDL_Rect* usable,
                                                     int top, int left, int bottom, int right);
// The metrics from the window size, drawable size and display scale, with
// the forced-scale switch text (null or empty: none).
void launcher_platform_compute_metrics(LauncherPlatform* p, int w, int h, int pixel_w, int pixel_h,
                                       float display_scale, const char* force_scale);
// "%dx%d" with both above 0.
bool launcher_platform_parse_size(const char* text, int* w, int* h);

// Images: PNG or TGA decoded to RGBA8; null on any failure.
unsigned char* launcher_image_load_rgba(const char* path, int* width, int* height);
void launcher_image_free(unsigned char* pixels);
// Alpha 0 for every pixel within `tolerance` (largest RGB channel
// difference) of the top-left pixel; nothing for a negative tolerance.
void launcher_image_apply_colorkey(unsigned char* rgba, int width, int height, int tolerance);
LauncherTexture launcher_texture_load(const char* path);
LauncherTexture launcher_texture_load_colorkey(const char* path, int tolerance);
void launcher_texture_free(LauncherTexture* texture);

// C linkage: start-up calls it through launcher_shell.h too.
extern "C" void launcher_boot_timing_mark(const char* label);
void launcher_boot_timing_reset_for_tests();

const char* launcher_i18n_language();
const char* launcher_i18n_text(const char* text);
