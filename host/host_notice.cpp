// Notices: standard error first (so headless runs and logs keep every
// notice), then an SDL message box without a parent window.
#include "host/host_notice.h"

#include <cstdio>

#if __has_include(<SDL2/SDL_messagebox.h>)
#include <SDL2/SDL_messagebox.h>
#define KARVO_NOTICE_SDL 1
#else
#define KARVO_NOTICE_SDL 0
#endif

#include "host/host_switches.h"

void host_notice(const std::string& title, const std::string& text, NoticeKind kind) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
    if (g_headless || g_hidden_window) return;
#if KARVO_NOTICE_SDL
    const Uint32 flags = kind == NoticeKind::Warning ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION;
    SDL_ShowSimpleMessageBox(flags, title.c_str(), text.c_str(), nullptr);
#else
    (void)kind;
#endif
}
