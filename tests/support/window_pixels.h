// What a shown SDL window holds, read back from the X server: the pixels
// the tests compare after a present, whichever renderer drew them.
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>
#include <vector>

#include <dlfcn.h>
#if __has_include(<X11/Xlib.h>)
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#define KARVO_TEST_HAS_XLIB 1
#endif

namespace karvo_test {

// The w x h rectangle at (x, y) of a shown window as the X server holds it,
// 0xRRGGBB row by row; empty when it cannot be read.
inline std::vector<uint32_t> window_rgb(SDL_Window* win, int x, int y, int w, int h) {
#ifdef KARVO_TEST_HAS_XLIB
    static void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11) return {};
    using GetImage = XImage* (*)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int);
    using Sync = int (*)(Display*, int);
    auto get_image = reinterpret_cast<GetImage>(dlsym(x11, "XGetImage"));
    auto sync = reinterpret_cast<Sync>(dlsym(x11, "XSync"));
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!get_image || !sync || !SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11) return {};
    sync(info.info.x11.display, 0);
    XImage* img =
        get_image(info.info.x11.display, info.info.x11.window, x, y, unsigned(w), unsigned(h), ~0ul, ZPixmap);
    if (!img) return {};
    std::vector<uint32_t> out(size_t(w) * size_t(h));
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const unsigned long px = XGetPixel(img, i, j);
            out[size_t(j) * w + i] = uint32_t((px & img->red_mask) >> 16) << 16 |
                                     uint32_t((px & img->green_mask) >> 8) << 8 |
                                     uint32_t(px & img->blue_mask);
        }
    XDestroyImage(img);
    return out;
#else
    (void)win;
    (void)x;
    (void)y;
    (void)w;
    (void)h;
    return {};
#endif
}

}  // namespace karvo_test
