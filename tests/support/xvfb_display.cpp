// Xvfb as a child process group, and XTEST typing through libX11 and libXtst
// loaded with dlopen (no X link flags or development headers needed).
#include "support/xvfb_display.h"

#include <dlfcn.h>
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>
#define KARVO_HAVE_XLIB_HEADERS 1
#endif

#include "platform/process.h"

namespace karvo_test {

// The folder must already exist, since ofstream makes no directories. The stream is a temporary,
// so the file is flushed and closed at the end of that statement, before the caller can start a
// child that reads it. A second call for the same folder writes the same content again.
std::string x11_child_lsan_env(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / "lsan_x11.supp";
    std::ofstream(file) << "leak:libdbus-1.so\n";
    return "LSAN_OPTIONS=suppressions=" + file.string();
}

// Besides turning leak detection off, this makes a sanitizer error end the child through abort(),
// so the parent sees a signal instead of an ordinary exit code.
std::string gl_child_leak_env() {
    return "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1";
}

XvfbDisplay::XvfbDisplay() = default;
XvfbDisplay::~XvfbDisplay() { stop(); }

bool XvfbDisplay::installed() {
    std::filesystem::path exe;
    std::string err;
    return platform::find_program("Xvfb", exe, &err);
}

// Finds the server, builds its command line, spawns it and waits for the display number. `why` is
// written without a null check, so it must point to a string. On failure proc_ is null and
// display_ is empty, so running() is false and a later start() begins afresh.
bool XvfbDisplay::start(std::string* why, const std::string& screen, int kill_after_s,
                        const std::vector<std::string>& extra_args) {
    // A restart on the same object must end the earlier server first, or replacing proc_ below
    // would drop it without the orderly shutdown.
    stop();
    std::filesystem::path exe;
    std::string err;
    if (!platform::find_program("Xvfb", exe, &err)) {
        *why = "Xvfb is not installed";
        return false;
    }
    platform::SpawnOptions o;
    // -displayfd 1: the server takes the first free display and writes its
    // number on standard output once it accepts clients.
    o.argv = {exe.string(), "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    // The caller's arguments join the server's own before the limiter goes in front, so the
    // limiter wraps the complete command.
    o.argv.insert(o.argv.end(), extra_args.begin(), extra_args.end());
    std::filesystem::path limiter;
    // With kill_after_s = 60 the command becomes "timeout -s KILL 60 Xvfb -displayfd 1 ...". The
    // spawned process is then timeout, with the server as its child, so stop() has to signal the
    // group to reach both. Without timeout on the machine the server runs with no limit, which is
    // not an error.
    if (kill_after_s > 0 && platform::find_program("timeout", limiter, &err))
        o.argv.insert(o.argv.begin(), {limiter.string(), "-s", "KILL", std::to_string(kill_after_s)});
    // The pipe carries the display number that -displayfd writes.
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Null;
    proc_ = std::make_unique<platform::Process>();
    if (!proc_->start(o, &err)) {
        *why = "Xvfb could not be started: " + err;
        proc_.reset();
        return false;
    }
    std::string line;
    platform::OutputStream stream;
    // A bare decimal number is accepted and nothing else: "99" gives display ":99". The empty
    // check is separate because find_first_not_of also returns npos for an empty string.
    if (proc_->read_line(line, &stream, 10000) != platform::Process::ReadResult::Line || line.empty() ||
        line.find_first_not_of("0123456789") != std::string::npos) {
        *why = "Xvfb did not report a display";
        // The server may be running although it reported nothing usable, so it is shut down here
        // instead of just dropping proc_.
        stop();
        return false;
    }
    display_ = ":" + line;
    return true;
}

// May be called at any time and repeatedly: with no process it returns at once. start() and the
// destructor rely on that.
void XvfbDisplay::stop() {
    if (!proc_) return;
    // SIGTERM comes first because it lets Xvfb remove its lock file and socket; SIGKILL would
    // leave them behind.
    proc_->kill_group(SIGTERM);
    (void)proc_->wait(3000);  // kills the group outright after that
    proc_.reset();
    display_.clear();
}

// Tells whether start() succeeded with no stop() since. The process itself is not polled.
bool XvfbDisplay::running() const { return proc_ != nullptr; }

// The few Xlib and XTEST entry points used, with their C signatures; the
// opaque Display pointer travels as void*.
struct XTestKeyboard::Api {
    void* x11 = nullptr;
    void* xtst = nullptr;
    void* (*open_display)(const char*) = nullptr;
    int (*close_display)(void*) = nullptr;
    int (*sync)(void*, int) = nullptr;
    unsigned char (*keysym_to_keycode)(void*, unsigned long) = nullptr;
    int (*set_input_focus)(void*, unsigned long, int, unsigned long) = nullptr;
    int (*query_extension)(void*, int*, int*, int*, int*) = nullptr;
    int (*fake_key)(void*, unsigned int, int, unsigned long) = nullptr;
    // Window queries and the close request (need the Xlib structures).
    void* query_tree = nullptr;
    void* window_attributes = nullptr;
    void* fetch_name = nullptr;
    void* intern_atom = nullptr;
    void* send_event = nullptr;
    void* default_root = nullptr;
    void* set_error_handler = nullptr;
    int (*free_mem)(void*) = nullptr;

    bool load(std::string* why) {
        // RTLD_NOW resolves the library's symbols here, so an unusable library fails in load()
        // with a reason and not in the middle of a test.
        x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        // libXtst is tried after libX11 has loaded, so a non-null x11 in the failure branch means
        // that libXtst is the missing one.
        xtst = x11 ? dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (!x11 || !xtst) {
            *why = x11 ? "libXtst is not available" : "libX11 is not available";
            return false;
        }
        open_display = reinterpret_cast<decltype(open_display)>(dlsym(x11, "XOpenDisplay"));
        close_display = reinterpret_cast<decltype(close_display)>(dlsym(x11, "XCloseDisplay"));
        sync = reinterpret_cast<decltype(sync)>(dlsym(x11, "XSync"));
        keysym_to_keycode = reinterpret_cast<decltype(keysym_to_keycode)>(dlsym(x11, "XKeysymToKeycode"));
        set_input_focus = reinterpret_cast<decltype(set_input_focus)>(dlsym(x11, "XSetInputFocus"));
        query_extension = reinterpret_cast<decltype(query_extension)>(dlsym(xtst, "XTestQueryExtension"));
        fake_key = reinterpret_cast<decltype(fake_key)>(dlsym(xtst, "XTestFakeKeyEvent"));
        // These pointers may stay null without failing load(), because typing does not need them.
        // The window methods test the ones they use and cast them to the real signatures.
        query_tree = dlsym(x11, "XQueryTree");
        window_attributes = dlsym(x11, "XGetWindowAttributes");
        fetch_name = dlsym(x11, "XFetchName");
        intern_atom = dlsym(x11, "XInternAtom");
        send_event = dlsym(x11, "XSendEvent");
        default_root = dlsym(x11, "XDefaultRootWindow");
        set_error_handler = dlsym(x11, "XSetErrorHandler");
        free_mem = reinterpret_cast<decltype(free_mem)>(dlsym(x11, "XFree"));
        if (!open_display || !close_display || !sync || !keysym_to_keycode || !set_input_focus || !query_extension ||
            !fake_key) {
            *why = "libX11 or libXtst lacks an entry point";
            return false;
        }
        return true;
    }
};

XTestKeyboard::XTestKeyboard() = default;

XTestKeyboard::~XTestKeyboard() { close(); }

// A non-null display_ implies a loaded api_, because open() sets them in that order. Clearing
// display_ makes a second close() harmless and turns the other methods into no-ops or failures.
void XTestKeyboard::close() {
    // The libraries stay loaded: libX11 does not like being unloaded.
    if (display_) api_->close_display(display_);
    display_ = nullptr;
}

// An open connection is kept even when `display` names another server, so call close() before
// switching. A retry after a failure loads the entry points again into a new Api.
bool XTestKeyboard::open(const std::string& display, std::string* why) {
    if (display_) return true;
    api_ = std::make_unique<Api>();
    if (!api_->load(why)) return false;
    display_ = api_->open_display(display.c_str());
    if (!display_) {
        *why = "cannot open X display " + display;
        return false;
    }
    int ev = 0, err = 0, major = 0, minor = 0;
    // XTestFakeKeyEvent depends on this extension. The four results are required by the call but
    // not used.
    if (!api_->query_extension(display_, &ev, &err, &major, &minor)) {
        *why = "the X server lacks the XTEST extension";
        close();
        return false;
    }
    return true;
}

// The window must be viewable: the server answers a focus request for an unmapped one with an
// error, and Xlib's default handler ends the process. The ids find_window() returns were viewable
// when it looked.
void XTestKeyboard::focus(unsigned long window) {
    if (!display_) return;
    constexpr int kRevertToParent = 2;
    api_->set_input_focus(display_, window, kRevertToParent, 0 /* CurrentTime */);
    // Waits until the server has handled the request, so keys sent next go to the new focus
    // window. The 0 keeps queued events instead of discarding them.
    api_->sync(display_, 0);
}

// Sends one key transition without touching modifiers. The keysyms for "a" (0x61) and "A" (0x41)
// normally share a keycode, so a capital letter needs the caller to hold Shift around it.
bool XTestKeyboard::key(unsigned long keysym, bool down) {
    if (!display_) return false;
    const unsigned code = api_->keysym_to_keycode(display_, keysym);
    // Keycode 0 is Xlib's answer for a keysym that is not in the keymap.
    if (code == 0) return false;
    api_->fake_key(display_, code, down ? 1 : 0, 0);
    api_->sync(display_, 0);
    return true;
}

#ifdef KARVO_HAVE_XLIB_HEADERS
namespace {
// Returning lets Xlib carry on, so a failed query shows up as a zero status that the caller can
// test.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }
}  // namespace

// Compares titles exactly among the direct children of the root window; deeper windows are not
// searched. The tree query lists children from bottom to top, so of two matching windows the lower
// one in the stacking order wins.
unsigned long XTestKeyboard::find_window(const std::string& title) {
    if (!display_ || !api_->query_tree || !api_->window_attributes || !api_->fetch_name || !api_->default_root ||
        !api_->free_mem || !api_->set_error_handler)
        return 0;
    Display* d = static_cast<Display*>(display_);
    // A window listed by the tree query may be gone by the time it is asked
    // about (a program opening its windows); Xlib's default handler would end
    // this process over that.
    using Handler = int (*)(Display*, XErrorEvent*);
    auto set_handler = reinterpret_cast<Handler (*)(Handler)>(api_->set_error_handler);
    const Handler old = set_handler(ignore_x_error);
    // The error handler is shared by the whole process, so the guard puts the old one back on the
    // early return as well as at the end.
    struct Restore {
        Handler (*set)(Handler);
        Handler old;
        ~Restore() { set(old); }
    } restore{set_handler, old};
    auto root_of = reinterpret_cast<Window (*)(Display*)>(api_->default_root);
    auto tree = reinterpret_cast<Status (*)(Display*, Window, Window*, Window*, Window**, unsigned*)>(api_->query_tree);
    auto attrs = reinterpret_cast<Status (*)(Display*, Window, XWindowAttributes*)>(api_->window_attributes);
    auto name_of = reinterpret_cast<Status (*)(Display*, Window, char**)>(api_->fetch_name);
    Window r = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    unsigned long found = 0;
    if (!tree(d, root_of(d), &r, &parent, &kids, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        XWindowAttributes a{};
        // IsViewable leaves out windows that exist but are not mapped yet, which could not take
        // the focus.
        if (!attrs(d, kids[i], &a) || a.map_state != IsViewable) continue;
        char* name = nullptr;
        // A window without a title gives no name. A returned name belongs to the caller and is
        // freed whether or not it matches.
        if (name_of(d, kids[i], &name) && name) {
            if (title == name) found = kids[i];
            api_->free_mem(name);
        }
    }
    if (kids) api_->free_mem(kids);
    api_->sync(display_, 0);  // errors of this search arrive while it is ignored
    return found;
}

bool XTestKeyboard::window_size(unsigned long window, int* width, int* height) {
    if (!display_ || !window || !api_->window_attributes) return false;
    auto attrs = reinterpret_cast<Status (*)(Display*, Window, XWindowAttributes*)>(api_->window_attributes);
    XWindowAttributes a{};
    if (!attrs(static_cast<Display*>(display_), window, &a)) return false;
    *width = a.width;
    *height = a.height;
    return true;
}

// True means the event was sent, not that the window has closed: its owner may react later or not
// at all.
bool XTestKeyboard::request_close(unsigned long window) {
    if (!display_ || !window || !api_->intern_atom || !api_->send_event) return false;
    Display* d = static_cast<Display*>(display_);
    auto atom = reinterpret_cast<Atom (*)(Display*, const char*, Bool)>(api_->intern_atom);
    auto send = reinterpret_cast<Status (*)(Display*, Window, Bool, long, XEvent*)>(api_->send_event);
    XEvent ev;
    // Clears the whole union, so the data words not set below go out as zero.
    std::memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = atom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    // With format 32 Xlib takes the payload as an array of long, even where long has 64 bits.
    ev.xclient.data.l[0] = long(atom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // No event mask: the event goes to the client that made the window.
    const bool ok = send(d, window, False, NoEventMask, &ev) != 0;
    api_->sync(display_, 0);
    return ok;
}
#else
// Without the Xlib headers the window methods report "not found" or "not sent", while typing still
// works through the untyped entry points.
unsigned long XTestKeyboard::find_window(const std::string&) { return 0; }
bool XTestKeyboard::window_size(unsigned long, int*, int*) { return false; }
bool XTestKeyboard::request_close(unsigned long) { return false; }
#endif

}  // namespace karvo_test
