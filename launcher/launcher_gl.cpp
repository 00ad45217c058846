// Entry points looked up once a context exists; GLX hands out the same
// addresses for every context, so the table is kept for the process.
#include "launcher/launcher_gl.h"

#include <SDL2/SDL.h>

#include "platform/sdl/psx_sdl.h"

namespace {

template <class T>
bool load(T& slot, const char* name) {
    slot = reinterpret_cast<T>(psdl::GL_GetProcAddress(name));
    return slot != nullptr;
}

}  // namespace

const LauncherGl* launcher_gl() {
    static LauncherGl table;
    static bool loaded = false;
    if (loaded) return &table;
    if (!SDL_GL_GetCurrentContext()) return nullptr;
    LauncherGl t{};
    const bool ok = load(t.GenTextures, "glGenTextures") && load(t.DeleteTextures, "glDeleteTextures") &&
                    load(t.BindTexture, "glBindTexture") && load(t.TexParameteri, "glTexParameteri") &&
                    load(t.TexImage2D, "glTexImage2D") && load(t.PixelStorei, "glPixelStorei") &&
                    load(t.ReadPixels, "glReadPixels") && load(t.GetTexImage, "glGetTexImage") &&
                    load(t.GetError, "glGetError");
    if (!ok) return nullptr;
    table = t;
    loaded = true;
    return &table;
}
