// Scripted launcher runs. The script text is copied once and cut in place at
// ";"; each frame runs at most one command (or one frame of waiting). Events
// go through SDL's own queue so the screens see them as real input.
#include "launcher/launcher_ui_script.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <SDL2/SDL.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "launcher/launcher_gl.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_settings.h"
#include "launcher/screens/layout_probe.h"
#include "platform/sdl/psx_sdl.h"

namespace {

constexpr int kMaxCommands = 64;
constexpr size_t kMaxScript = 2047;
// SDL2's text event holds 31 bytes and a NUL; longer text goes in pieces.
constexpr size_t kTextPiece = SDL_TEXTINPUTEVENT_TEXT_SIZE - 1;

char s_script[kMaxScript + 1];
// These point into s_script, so they hold only until the next reset or init rewrites that buffer.
const char* s_cmds[kMaxCommands];
int s_count = 0;
int s_next = 0;
// Frames still to skip; both step functions count it down.
int s_wait = 0;
bool s_active = false;
char s_text[256];
LauncherScriptCaptureHooks s_hooks{};

// Blocked means the command needs a model that does not exist yet; it stays next in line and is
// tried again on a later step.
enum class Step { Ran, Blocked, Finished };

// On a match, `rest` is set to the argument inside the command itself, with nothing copied;
// otherwise it is left alone.
bool starts(const char* cmd, const char* prefix, const char** rest) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(cmd, prefix, n) != 0) return false;
    *rest = cmd + n;
    return true;
}

// Must name every command whose branch in run_one uses the model. launcher_debug_step_pending
// passes a null model, so a command missing from this list would reach its branch and dereference
// null.
bool needs_model(const char* cmd) {
    const char* r = nullptr;
    return starts(cmd, "view:", &r) || starts(cmd, "player:", &r) || starts(cmd, "capbtn:", &r) ||
           starts(cmd, "caphk:", &r) || std::strcmp(cmd, "settle") == 0;
}

uint32_t window_id(LauncherPlatform* p) {
    return p ? psdl::GetWindowID(p->window) : 0;
}

void run_view(LauncherModel* m, const char* name) {
    static const struct {
        const char* name;
        int32_t view;
    } kViews[] = {{"dashboard", 0}, {"settings", 1},     {"controller", 2}, {"assist_tools", 5},
                  {"credits", 6},   {"netplay_mode", 8}, {"netplay", 3},    {"lobby", 7},
                  {"mods", 4}};
    // A name that is not in the table changes nothing and prints nothing.
    for (const auto& v : kViews) {
        if (std::strcmp(name, v.name) != 0) continue;
        if (v.view == 3) m->lobby_connect_pending = 0;
        launcher_model_set_view(m, v.view);
        return;
    }
}

void run_click(LauncherPlatform* p, const char* pos, uint8_t button) {
    float x = 0, y = 0;
    // Both numbers are required; a malformed position drops the click silently.
    if (std::sscanf(pos, "%f,%f", &x, &y) != 2) return;
    // Moves the real pointer too, so that code polling the mouse position can agree with the
    // queued events.
    if (p && p->window) psdl::WarpMouseInWindow(p->window, x, y);
    const uint32_t id = window_id(p);
    SDL_Event e{};
    e.motion.type = SDL_MOUSEMOTION;
    e.motion.windowID = id;
    e.motion.x = int(x);
    e.motion.y = int(y);
    psdl::PushEvent(&e);
    // Press and release are queued in the same step, so a click needs no second command to let go
    // of the button.
    for (const bool down : {true, false}) {
        SDL_Event b{};
        b.button.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        b.button.windowID = id;
        b.button.button = button;
        b.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        b.button.clicks = 1;
        b.button.x = int(x);
        b.button.y = int(y);
        psdl::PushEvent(&b);
    }
}

void run_key(LauncherPlatform* p, const char* name) {
    const SDL_Keycode key = std::strcmp(name, "escape") == 0 ? SDLK_ESCAPE : psdl::GetKeyFromName(name);
    if (key == SDLK_UNKNOWN) {
        std::fprintf(stderr, "[dbg] unknown key: %s\n", name);
        return;
    }
    for (const bool down : {true, false}) {
        SDL_Event e{};
        e.key.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = window_id(p);
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = key;
        e.key.keysym.scancode = psdl::GetScancodeFromKey(key);
        psdl::PushEvent(&e);
    }
}

void run_text(LauncherPlatform* p, const char* text) {
    std::snprintf(s_text, sizeof s_text, "%s", text);
    const size_t len = std::strlen(s_text);
    size_t at = 0;
    while (at < len) {
        // Forty ASCII bytes go out as 31 and then 9. If a two-byte character starts at byte 30,
        // the first piece shrinks to 30 bytes and the character opens the next one.
        size_t n = len - at < kTextPiece ? len - at : kTextPiece;
        // Never split a character: back up to the start of the one cut.
        while (n > 0 && at + n < len && (static_cast<unsigned char>(s_text[at + n]) & 0xC0) == 0x80) --n;
        // Reached when the whole piece is continuation bytes, which is not valid UTF-8. Sending it
        // uncut keeps `at` moving; with n at 0 the loop would never end.
        if (n == 0) n = len - at < kTextPiece ? len - at : kTextPiece;
        SDL_Event e{};
        e.text.type = SDL_TEXTINPUT;
        e.text.windowID = window_id(p);
        std::memcpy(e.text.text, s_text + at, n);
        e.text.text[n] = '\0';
        psdl::PushEvent(&e);
        at += n;
    }
}

Step run_one(LauncherPlatform* p, LauncherModel* m) {
    if (s_next >= s_count) return Step::Finished;
    const char* cmd = s_cmds[s_next];
    // Has to come before s_next advances, or a blocked command would be lost instead of retried.
    if (!m && needs_model(cmd)) return Step::Blocked;
    // Advanced before the command runs, so one that fails or is unknown is reported at most once
    // and the script moves on.
    ++s_next;
    const char* r = nullptr;
    if (starts(cmd, "view:", &r)) {
        run_view(m, r);
    } else if (starts(cmd, "player:", &r)) {
        long n = std::strtol(r, nullptr, 10);
        // Clamped to 0..7; text that is not a number reads as 0.
        m->config_player = int32_t(n < 0 ? 0 : n > 7 ? 7 : n);
    } else if (starts(cmd, "capbtn:", &r)) {
        // Without a hook installed the command is used up and has no effect.
        if (s_hooks.begin_capture) s_hooks.begin_capture(m, int32_t(std::strtol(r, nullptr, 10)));
    } else if (starts(cmd, "caphk:", &r)) {
        if (s_hooks.begin_hk_capture) s_hooks.begin_hk_capture(m, int32_t(std::strtol(r, nullptr, 10)));
    } else if (starts(cmd, "size:", &r)) {
        int w = 0, h = 0;
        if (launcher_platform_parse_size(r, &w, &h) && p && p->window) {
            psdl::SetWindowSize(p->window, w, h);
            psdl::SyncWindow(p->window);
            // Comes last so that the metrics are taken after the resize has been synced.
            launcher_platform_refresh_metrics(p);
        }
    } else if (starts(cmd, "click:", &r)) {
        run_click(p, r, SDL_BUTTON_LEFT);
    } else if (starts(cmd, "press:", &r)) {
        // A left click on the centre of the control labelled `r` in the frame just drawn.
        if (const LayoutProbeNote* n = layout_probe_find(r)) {
            char pos[64];
            // A control spanning (10,20) to (110,60) gives "60.0,40.0", the same text form that
            // click: takes.
            std::snprintf(pos, sizeof pos, "%.1f,%.1f", (n->x0 + n->x1) * 0.5f, (n->y0 + n->y1) * 0.5f);
            run_click(p, pos, SDL_BUTTON_LEFT);
        } else {
            std::fprintf(stderr, "[dbg] press: no control labelled %s\n", r);
        }
    } else if (starts(cmd, "rclick:", &r)) {
        run_click(p, r, SDL_BUTTON_RIGHT);
    } else if (starts(cmd, "key:", &r)) {
        run_key(p, r);
    } else if (starts(cmd, "text:", &r)) {
        run_text(p, r);
    } else if (starts(cmd, "wait:", &r)) {
        const long n = std::strtol(r, nullptr, 10);
        // The count excludes the frame that runs this command: after wait:3 the next three steps
        // only count down, and the following command runs on the fourth. Zero, negative or
        // non-numeric text adds no wait, and the cap keeps the value within int.
        s_wait = n > 0 ? int(n > 1000000 ? 1000000 : n) : 0;
    } else if (starts(cmd, "layout:", &r)) {
        // The frame just drawn, the one a shot: before it shows.
        if (!layout_probe_write(r)) std::fprintf(stderr, "[dbg] layout FAILED -> %s\n", r);
    } else if (starts(cmd, "shot:", &r)) {
        if (p && p->pixel_width > 0 && p->pixel_height > 0)
            launcher_capture_png(r, p->pixel_width, p->pixel_height);
    } else if (std::strcmp(cmd, "settle") == 0) {
        // The disc check runs on a worker; shots after this see its answer
        // however slow the machine is (the next frame applies it).
        launcher_model_wait_disc_check(m);
    } else if (std::strcmp(cmd, "quit") == 0) {
        // Ends the script just as running past the last command does, ignoring anything after it.
        return Step::Finished;
    } else {
        std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
    }
    return Step::Ran;
}

}  // namespace

// Clears the script state but leaves the capture hooks installed, so init, which calls this first,
// does not drop them.
void launcher_debug_reset_for_tests() {
    s_script[0] = '\0';
    s_count = s_next = s_wait = 0;
    s_active = false;
    s_text[0] = '\0';
}

void launcher_debug_init() {
    launcher_debug_reset_for_tests();
    const char* v = psdl::GetEnvironmentVariable("VAV_SCRIPT");
    if (!v || !*v) return;
    // Text beyond kMaxScript bytes is cut off.
    std::snprintf(s_script, sizeof s_script, "%s", v);
    char* c = s_script;
    while (*c) {
        // Every ';' separates commands, so a text: argument cannot contain one. "view:mods;
        // ;key:a" yields two commands, because the blank piece is skipped. Only leading blanks are
        // trimmed; trailing ones stay part of the command.
        char* end = std::strchr(c, ';');
        if (end) *end = '\0';
        while (*c == ' ' || *c == '\t') ++c;
        // Commands past the 64th are dropped, though the rest of the text is still scanned.
        if (*c && s_count < kMaxCommands) s_cmds[s_count++] = c;
        if (!end) break;
        c = end + 1;
    }
    if (s_count > 0) {
        s_active = true;
        std::fprintf(stderr, "[dbg] script: %d commands\n", s_count);
    }
}

int launcher_debug_active() {
    return s_active ? 1 : 0;
}

float launcher_debug_frame_seconds() {
    // A fixed step while a script is active, so scripted time follows the frame count and not the
    // machine's speed; 0 tells the caller that no script is running.
    return s_active ? 1.0f / 60.0f : 0.0f;
}

void launcher_debug_step(LauncherPlatform* platform, LauncherModel* model) {
    // A result that is already set stops the script, including the 2 stored below when it
    // finishes.
    if (!s_active || !model || model->result != 0) return;
    if (s_wait > 0) {
        --s_wait;
        return;
    }
    if (run_one(platform, model) == Step::Finished) model->result = 2;
}

// Steps the script while there is no model, sharing s_next and s_wait with launcher_debug_step, so
// that function carries on from the same place. A blocked command returns 0, as a normal step
// does; 1 means the script has finished.
int launcher_debug_step_pending(LauncherPlatform* platform) {
    if (!s_active) return 0;
    if (s_wait > 0) {
        --s_wait;
        return 0;
    }
    return run_one(platform, nullptr) == Step::Finished ? 1 : 0;
}

void launcher_debug_set_capture_hooks(const LauncherScriptCaptureHooks* hooks) {
    // The struct is copied, so the caller's own need not outlive the call; null removes both
    // hooks.
    s_hooks = hooks ? *hooks : LauncherScriptCaptureHooks{};
}

int launcher_debug_command_count() {
    return s_count;
}
const char* launcher_debug_command(int index) {
    return index >= 0 && index < s_count ? s_cmds[index] : nullptr;
}

int launcher_capture_png(const char* path, int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    // Keeps a null path from reaching the %s of the failure message.
    const char* shown = path ? path : "";
    const LauncherGl* gl = launcher_gl();
    const size_t w = size_t(width), h = size_t(height);
    std::vector<unsigned char> rgba, rgb;
    bool ok = gl && path && *path;
    if (ok) {
        try {
            rgba.resize(w * h * 4);
            rgb.resize(w * h * 3);
        } catch (const std::bad_alloc&) {
            // Running out of memory becomes an ordinary failed shot, reported below.
            ok = false;
        }
    }
    if (ok) {
        // Rows must lie exactly width * 4 bytes apart for the arithmetic below. An alignment of 8
        // would pad a 3-pixel row from 12 bytes to 16. The setting stays in force after the call.
        gl->PixelStorei(GL_PACK_ALIGNMENT, 1);
        gl->ReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        for (size_t y = 0; y < h; ++y) {
            // With 480 rows, output row 0 is read from source row 479. Alpha is then left out, so
            // the PNG is opaque whatever the framebuffer's alpha holds.
            const unsigned char* src = rgba.data() + (h - 1 - y) * w * 4;  // GL's first row is the bottom
            unsigned char* dst = rgb.data() + y * w * 3;
            for (size_t x = 0; x < w; ++x) {
                dst[x * 3 + 0] = src[x * 4 + 0];
                dst[x * 3 + 1] = src[x * 4 + 1];
                dst[x * 3 + 2] = src[x * 4 + 2];
            }
        }
        ok = stbi_write_png(path, width, height, 3, rgb.data(), width * 3) != 0;
    }
    if (!ok) {
        std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", shown);
        return 0;
    }
    std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
    return 1;
}
