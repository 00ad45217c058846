// A private X server for tests that need a real window (Xvfb picks a free
// display number itself), and synthetic keyboard input through the XTEST
// extension. Both load what they need at run time, so a machine without
// Xvfb, libX11 or libXtst only skips those tests.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifdef KARVO_SANITIZED
#include <sanitizer/lsan_interface.h>
#endif

namespace platform {
class Process;
}

namespace karvo_test {

// SDL 2.26's X11 video opens a D-Bus connection that libdbus never frees.
// For a sanitized child program on a real display: writes a leak-checker
// suppression file into `folder` and returns the "LSAN_OPTIONS=..." entry
// for its environment.
std::string x11_child_lsan_env(const std::filesystem::path& folder);
// The environment entry for a child that draws with the software GL driver:
// the blocks the driver leaves behind are reported after it is unloaded, with
// no module name to suppress, so such runs are not leak-checked.
std::string gl_child_leak_env();

// The same blocks in this process: allocations made while one of these is
// alive are not reported (hold it around SDL's video start-up only).
#ifdef KARVO_SANITIZED
class X11LeakPause {
public:
    X11LeakPause() { __lsan_disable(); }
    ~X11LeakPause() { __lsan_enable(); }
    X11LeakPause(const X11LeakPause&) = delete;
    X11LeakPause& operator=(const X11LeakPause&) = delete;
};
#else
class X11LeakPause {
public:
    X11LeakPause() {}
    ~X11LeakPause() {}  // user-provided: a held pause is not an unused variable
};
#endif

class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();  // stops the server and its process group
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // Starts the server with one screen of `screen` ("WxHxDEPTH"); false with
    // the reason (not installed, did not start, no display reported). With
    // `kill_after_s` > 0 coreutils' timeout (when installed) ends the server
    // after that many seconds, should this process die without destructors.
    // `extra_args` go to the server as they are (e.g. "-extension", "GLX").
    bool start(std::string* why, const std::string& screen = "640x480x24", int kill_after_s = 0,
               const std::vector<std::string>& extra_args = {});
    // Whether the Xvfb program is there at all (a test skips only without it).
    static bool installed();
    void stop();
    bool running() const;
    const std::string& display() const { return display_; }  // ":N"

private:
    std::unique_ptr<platform::Process> proc_;
    std::string display_;
};

// A second client connection to the server that types through XTEST. Key
// events go to the window holding the input focus, which focus() sets.
class XTestKeyboard {
public:
    XTestKeyboard();
    ~XTestKeyboard();  // closes the connection if still open
    XTestKeyboard(const XTestKeyboard&) = delete;
    XTestKeyboard& operator=(const XTestKeyboard&) = delete;

    // False with the reason when libX11 or libXtst cannot be loaded, the
    // display cannot be opened or the server lacks the extension.
    bool open(const std::string& display, std::string* why);
    // Closes the connection; call it before the server goes away.
    void close();
    // Gives the keyboard focus to an X window id and waits for the server.
    void focus(unsigned long window);
    // Presses or releases the key that produces `keysym`; false when the
    // server's keymap has no such key.
    bool key(unsigned long keysym, bool down);
    bool tap(unsigned long keysym) { return key(keysym, true) && key(keysym, false); }

    // The first mapped top-level window named `title` (0 when there is none).
    unsigned long find_window(const std::string& title);
    // The window's current size on the server; false when it is gone.
    bool window_size(unsigned long window, int* width, int* height);
    // Asks the window's owner to close it, as a window manager's close button
    // does (WM_DELETE_WINDOW); false when this could not be sent.
    bool request_close(unsigned long window);

private:
    struct Api;
    std::unique_ptr<Api> api_;
    void* display_ = nullptr;
};

}  // namespace karvo_test
