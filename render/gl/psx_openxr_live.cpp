// The OpenXR bridge over the system's OpenXR loader (built when the loader is
// found; psx_openxr.cpp is the variant without it). Enable brings up an
// instance, the head-mounted display, a session bound to the GL context that
// is current on the calling thread, the local and view spaces and the
// controller actions; begin, end and the image-copy callback run one frame
// and submit a stereo pair as a projection layer or the native picture as a
// quad. Eye poses land in the statistics record, converted to guest cameras
// with vr_pose_to_view; input and hand poses in their snapshots.
//
// Design notes: with no runtime on the machine every operation answers as
// the variant without OpenXR ("not_compiled", zeroed snapshots with
// advancing sequences) and nothing is printed. A failing step prints one
// line, leaves its name in `stage` and the reason in `last_failure`, and
// takes down what the step's predecessors built. No lock: the callers are
// the mod surface (after the render-thread hand-back), the present path,
// shutdown and the debug server, which only copies.
#ifdef KARVO_HAVE_OPENXR

#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "include/psx_openxr.h"
#include "platform/leak_scope.h"
#include "platform/log.h"
#include "platform/sdl/psx_sdl.h"
#include "render/gl/psx_openxr_shared.inc"

// The Xlib binding's types; after the program's headers, as Xlib's macros
// (None, Success, Bool) would collide with them.
#include <GL/glx.h>
#include <X11/Xlib.h>
#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_OPENGL
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>
#include <openxr/openxr_reflection.h>

// OpenXR records are started as `XrX x{XR_TYPE_X}`, the rest zeroed.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// The values are GL internal formats, held as int64_t because OpenXR reports swapchain formats in
// that type; pick_format compares them directly with the runtime's list.
constexpr int64_t kGlSrgb8Alpha8 = 0x8C43;
constexpr int64_t kGlRgba8 = 0x8058;

// Button actions, in the bit order of PsxOpenxrInput::buttons.
constexpr int kButtons = 4;
// The text doubles as the OpenXR action name, which has to stay lower case without spaces. The
// index is both the slot in Live::button and the bit in the snapshot: "stick_click" at index 3
// becomes mask 1 << 3 = 8, so reordering this list changes what mods read.
const char* const kButtonNames[kButtons] = {"primary", "secondary", "menu", "stick_click"};

// One swapchain with the size it was created for and the GL textures behind it. A null handle
// means nothing is built; ensure_chain compares width and height to decide whether the chain can
// be reused.
struct Chain {
    XrSwapchain handle = XR_NULL_HANDLE;
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> images;  // GL texture names
};

// Everything that lives as long as one instance, together with the state of the current frame. The
// defaults describe the bridge when it is down, so teardown resets it by assigning a fresh Live; a
// new field needs a default that is right for that state too.
struct Live {
    XrInstance instance = XR_NULL_HANDLE;
    XrSystemId system = XR_NULL_SYSTEM_ID;
    XrSession session = XR_NULL_HANDLE;
    XrSpace local = XR_NULL_HANDLE, view = XR_NULL_HANDLE;
    XrActionSet set = XR_NULL_HANDLE;
    XrAction trigger = XR_NULL_HANDLE, squeeze = XR_NULL_HANDLE, stick = XR_NULL_HANDLE;
    XrAction button[kButtons] = {};
    // Grip and aim are pose actions: they are not read as values but through the action spaces
    // below, which are indexed by hand, 0 left and 1 right, like hand[].
    XrAction grip = XR_NULL_HANDLE, aim = XR_NULL_HANDLE;
    XrPath hand[2] = {};
    XrSpace grip_space[2] = {}, aim_space[2] = {};
    XrSessionState state = XR_SESSION_STATE_UNKNOWN;
    Chain eye[2], quad;
    // Written by begin after the runtime accepted the frame, then kept after end, so input can
    // still locate the hands at the last predicted display time. A time of 0 means that no frame
    // has begun since the bring-up.
    XrFrameState frame{XR_TYPE_FRAME_STATE};
    XrView views[2]{{XR_TYPE_VIEW}, {XR_TYPE_VIEW}};
    int views_valid = 0;          // views of the open (or last) frame
    uint32_t frame_w = 0, frame_h = 0;
    int quad_pending = 0;         // quad() placed the native picture this frame
    double quad_d = 0, quad_w = 0, quad_h = 0;
    // The pending flags last for one frame: begin clears them and end reads them. Metadata
    // announced before begin is therefore dropped.
    int pair_pending = 0;         // pair metadata announced this frame
    uint64_t pair_id = 0, pair_cycle = 0;
    int native_pending = 0;
    uint64_t native_frame = 0;
    // The default orientation has w = 1, the identity rotation; four zeros would not be a
    // rotation. Until a recentre succeeds, guest cameras are thus computed against the unmoved
    // local space.
    XrPosef origin{{0, 0, 0, 1}, {0, 0, 0}};  // recentred head pose in the local space
    int origin_valid = 0;
    // Stays set until a tracked frame yields a valid head pose, so a request made while tracking
    // is lost is carried out later. teardown clears it, so a request does not outlive the session.
    int recenter_pending = 0;
};

Live s_live;
// Kept outside Live and the statistics because both are cleared on enable; it lets a later
// switch-off answer "off" instead of "not_compiled".
bool s_runtime_seen = false;  // a runtime answered in this process
// The statistics hold a pointer to this buffer, not the text, so it has to be static, and the next
// failure changes what an earlier copy of the statistics points at.
char s_failure[192];          // text behind s_stats.last_failure
char s_printed[192];          // the last line printed, not repeated

// Turns a result into its enumerator's name. The list macro of the reflection header expands to
// one case per XrResult known at build time, so the names follow the installed headers without a
// table kept here.
const char* result_name(XrResult r) {
    switch (r) {
#define KARVO_XR_RESULT_CASE(name, value) \
    case name:                            \
        return #name;
        XR_LIST_ENUM_XrResult(KARVO_XR_RESULT_CASE)
#undef KARVO_XR_RESULT_CASE
        default:
            // A runtime can return codes newer than the headers this was built with; call_ok
            // prints the number next to this text, so the code is still identifiable.
            return "an unknown result";
    }
}

// Records a failure of `stage` and prints it once as one line.
void note_failure(const char* stage, XrResult r, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The text is formatted before the comparison, and only the text of the last printed line is
// compared. A failure that repeats each frame prints once but still raises the counter; two
// different failures that alternate print each time. The stage is not part of the comparison.
void note_failure(const char* stage, XrResult r, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(s_failure, sizeof s_failure, fmt, ap);
    va_end(ap);
    s_stats.stage = stage;
    s_stats.result = r;
    s_stats.last_failure_result = r;
    s_stats.last_failure = s_failure;
    s_stats.failures++;
    if (std::strcmp(s_printed, s_failure) != 0) {
        std::snprintf(s_printed, sizeof s_printed, "%s", s_failure);
        karvo_log_error("OpenXR %s failed: %s", stage, s_failure);
    }
}

// A runtime call's result: true on success, else the failure is noted.
bool call_ok(const char* stage, const char* call, XrResult r) {
    s_stats.result = r;
    if (XR_SUCCEEDED(r)) return true;
    // XR_STEP passes the whole expression as text: "xrCreateActionSet(l.instance, &si, &l.set)" is
    // cut at the first parenthesis, after 17 characters, and prints as xrCreateActionSet.
    const int name_len = int(std::strcspn(call, "("));  // the entry's name without its arguments
    note_failure(stage, r, "%.*s returned %s (%d)", name_len, call, result_name(r), int(r));
    return false;
}
#define XR_STEP(stage, expr) call_ok(stage, #expr, expr)

// Tests that this process may read the path; the manifest's content is not looked at, so a stale
// manifest passes here and shows up at xrCreateInstance.
bool file_readable(const std::string& path) {
    return !path.empty() && access(path.c_str(), R_OK) == 0;
}

// Whether the loader has a runtime manifest to look at: the one named by
// XR_RUNTIME_JSON, else the active runtime in the user's and the system's
// configuration folders. Without one the loader is not asked at all, so a
// machine without a headset starts as quietly as a build without OpenXR.
bool runtime_manifest_present() {
    const char* named = std::getenv("XR_RUNTIME_JSON");
    // A runtime named explicitly decides alone: when that file cannot be read, the configuration
    // folders are not tried as a fallback.
    if (named && *named) return file_readable(named);
    const std::string tail = "/openxr/1/active_runtime.json";
    const char* home_cfg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // HOME counts only when XDG_CONFIG_HOME is unset or empty, the usual XDG rule; a set folder
    // without a manifest does not fall back to ~/.config.
    if (home_cfg && *home_cfg) {
        if (file_readable(home_cfg + tail)) return true;
    } else if (home && *home && file_readable(std::string(home) + "/.config" + tail)) {
        return true;
    }
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    std::string list = dirs && *dirs ? dirs : "/etc/xdg";
    size_t at = 0;
    // Walks the colon-separated list. For "/a:/b" (5 characters) the first round has at = 0 and
    // end = 2, the second at = 3 and end = 5, then at = 6 ends the loop. The min turns a missing
    // colon (npos) into the end of the list, and end > at skips empty entries, which would
    // otherwise test the bare tail.
    while (at <= list.size()) {
        const size_t end = std::min(list.find(':', at), list.size());
        if (end > at && file_readable(list.substr(at, end - at) + tail)) return true;
        at = end + 1;
    }
    return file_readable("/etc" + tail);
}

// ---- the GL context the session binds to ----

struct GlxBinding {
    Display* display = nullptr;
    GLXDrawable drawable = 0;
    GLXContext context = nullptr;
    GLXFBConfig config = nullptr;
    uint32_t visual = 0;
};

// Looks the entry up at run time through SDL, so the bridge needs no link against GLX or GL
// itself. The caller has to give the exact signature, as the cast checks nothing.
template <typename Fn>
Fn gl_proc(const char* name) {
    return reinterpret_cast<Fn>(psdl::GL_GetProcAddress(name));
}

// Fills the binding from the calling thread's current context. Display, context and drawable are
// required; the framebuffer configuration and visual are extras, and when they cannot be found the
// function still returns true with config null and visual 0.
bool current_glx(GlxBinding* b) {
    auto get_display = gl_proc<Display* (*)()>("glXGetCurrentDisplay");
    auto get_context = gl_proc<GLXContext (*)()>("glXGetCurrentContext");
    auto get_drawable = gl_proc<GLXDrawable (*)()>("glXGetCurrentDrawable");
    if (!get_display || !get_context || !get_drawable) return false;
    b->display = get_display();
    b->context = get_context();
    b->drawable = get_drawable();
    if (!b->display || !b->context || !b->drawable) return false;
    auto query = gl_proc<int (*)(Display*, GLXContext, int, int*)>("glXQueryContext");
    auto choose = gl_proc<GLXFBConfig* (*)(Display*, int, const int*, int*)>("glXChooseFBConfig");
    auto visual_of = gl_proc<XVisualInfo* (*)(Display*, GLXFBConfig)>("glXGetVisualFromFBConfig");
    int id = 0, screen = 0, n = 0;
    // The context knows only the ID of its configuration. Asking glXChooseFBConfig for exactly
    // that ID on the context's screen turns it back into a GLXFBConfig handle. Success is 0 here,
    // so the comparison is needed instead of a truth test.
    if (query && choose && query(b->display, b->context, GLX_FBCONFIG_ID, &id) == Success) {
        query(b->display, b->context, GLX_SCREEN, &screen);
        const int attrs[] = {GLX_FBCONFIG_ID, id, None};
        GLXFBConfig* configs = choose(b->display, screen, attrs, &n);
        if (configs && n > 0) {
            b->config = configs[0];
            if (visual_of) {
                if (XVisualInfo* vi = visual_of(b->display, configs[0])) {
                    b->visual = uint32_t(vi->visualid);
                    XFree(vi);
                }
            }
        }
        // The array belongs to the caller and is freed even when it came back with no entries; the
        // configuration handle copied out of it stays usable, as it is not part of the array's
        // storage.
        if (configs) XFree(configs);
    }
    return true;
}

// "major.minor..." of the current context as an XrVersion; 0 when unknown.
uint64_t current_gl_version() {
    auto get_string = gl_proc<const unsigned char* (*)(unsigned)>("glGetString");
    const unsigned kGlVersion = 0x1F02;
    const char* v = get_string ? reinterpret_cast<const char*>(get_string(kGlVersion)) : nullptr;
    int major = 0, minor = 0;
    // A string that starts "4.6.0" gives 4 and 6 and the rest is ignored. One that does not start
    // with a number, such as "OpenGL ES 3.2", fails the scan and gives 0, which bring_up treats as
    // below a nonzero minimum.
    if (!v || std::sscanf(v, "%d.%d", &major, &minor) != 2) return 0;
    return XR_MAKE_VERSION(major, minor, 0);
}

// ---- tear-down ----

void destroy_chain(Chain* c) {
    if (c->handle != XR_NULL_HANDLE) xrDestroySwapchain(c->handle);
    *c = Chain{};
}

// Nulling the handle makes a second call harmless, so teardown can run over a half-built set of
// spaces.
void destroy_space(XrSpace* s) {
    if (*s != XR_NULL_HANDLE) xrDestroySpace(*s);
    *s = XR_NULL_HANDLE;
}

// Takes down whatever exists, newest first; the statistics keep their stage.
void teardown() {
    Live& l = s_live;
    destroy_chain(&l.eye[0]);
    destroy_chain(&l.eye[1]);
    destroy_chain(&l.quad);
    for (int h = 0; h < 2; h++) {
        destroy_space(&l.grip_space[h]);
        destroy_space(&l.aim_space[h]);
    }
    if (l.set != XR_NULL_HANDLE) xrDestroyActionSet(l.set);  // takes its actions along
    destroy_space(&l.view);
    destroy_space(&l.local);
    if (l.session != XR_NULL_HANDLE) {
        if (s_stats.running) xrEndSession(l.session);
        xrDestroySession(l.session);
    }
    if (l.instance != XR_NULL_HANDLE) xrDestroyInstance(l.instance);
    // l refers to the global record, so from here on callers holding such a reference see null
    // handles and must not go on with session work.
    l = Live{};
    s_stats.enabled = 0;
    s_stats.initialized = 0;
    s_stats.running = 0;
    s_stats.frame_open = 0;
    s_stats.tracking = 0;
    s_stats.state = 0;
}

// ---- bring-up ----

bool make_actions() {
    Live& l = s_live;
    XrActionSetCreateInfo si{XR_TYPE_ACTION_SET_CREATE_INFO};
    std::snprintf(si.actionSetName, sizeof si.actionSetName, "karvo");
    std::snprintf(si.localizedActionSetName, sizeof si.localizedActionSetName, "karvo");
    if (!XR_STEP("actions", xrCreateActionSet(l.instance, &si, &l.set))) return false;
    if (!XR_STEP("actions", xrStringToPath(l.instance, "/user/hand/left", &l.hand[0])) ||
        !XR_STEP("actions", xrStringToPath(l.instance, "/user/hand/right", &l.hand[1])))
        return false;
    // One action serves both hands: declaring the two hand paths as subactions lets the readers
    // ask for left and right separately through subactionPath.
    auto action = [&](const char* name, XrActionType type, XrAction* out) {
        XrActionCreateInfo ai{XR_TYPE_ACTION_CREATE_INFO};
        std::snprintf(ai.actionName, sizeof ai.actionName, "%s", name);
        std::snprintf(ai.localizedActionName, sizeof ai.localizedActionName, "%s", name);
        ai.actionType = type;
        ai.countSubactionPaths = 2;
        ai.subactionPaths = l.hand;
        return XR_STEP("actions", xrCreateAction(l.set, &ai, out));
    };
    if (!action("trigger", XR_ACTION_TYPE_FLOAT_INPUT, &l.trigger) ||
        !action("squeeze", XR_ACTION_TYPE_FLOAT_INPUT, &l.squeeze) ||
        !action("stick", XR_ACTION_TYPE_VECTOR2F_INPUT, &l.stick))
        return false;
    for (int b = 0; b < kButtons; b++)
        if (!action(kButtonNames[b], XR_ACTION_TYPE_BOOLEAN_INPUT, &l.button[b])) return false;
    if (!action("grip", XR_ACTION_TYPE_POSE_INPUT, &l.grip) || !action("aim", XR_ACTION_TYPE_POSE_INPUT, &l.aim))
        return false;

    // Suggested bindings for the two common controller families; a runtime
    // that lacks a profile refuses it, which is not an error.
    struct Bind {
        XrAction action;
        const char* path;
    };
    // A binding whose path does not convert is left out and the others are still suggested. The
    // results are deliberately not passed through call_ok, so a refused profile neither counts as
    // a failure nor prints.
    auto suggest = [&](const char* profile, const std::vector<Bind>& binds) {
        std::vector<XrActionSuggestedBinding> out;
        for (const Bind& b : binds) {
            XrPath p = XR_NULL_PATH;
            if (XR_SUCCEEDED(xrStringToPath(l.instance, b.path, &p))) out.push_back({b.action, p});
        }
        XrInteractionProfileSuggestedBinding sb{XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING};
        if (XR_FAILED(xrStringToPath(l.instance, profile, &sb.interactionProfile))) return;
        sb.countSuggestedBindings = uint32_t(out.size());
        sb.suggestedBindings = out.data();
        xrSuggestInteractionProfileBindings(l.instance, &sb);
    };
    // The simple controller has just a select click, which feeds the float trigger as 0 or 1.
    // Squeeze, stick and the other buttons stay unbound and read inactive.
    suggest("/interaction_profiles/khr/simple_controller",
            {{l.trigger, "/user/hand/left/input/select/click"},
             {l.trigger, "/user/hand/right/input/select/click"},
             {l.button[2], "/user/hand/left/input/menu/click"},
             {l.button[2], "/user/hand/right/input/menu/click"},
             {l.grip, "/user/hand/left/input/grip/pose"},
             {l.grip, "/user/hand/right/input/grip/pose"},
             {l.aim, "/user/hand/left/input/aim/pose"},
             {l.aim, "/user/hand/right/input/aim/pose"}});
    // The same action is a different key on each hand: "primary" is X on the left and A on the
    // right. Menu is bound on the left alone, so with this profile the right hand's buttons_active
    // can reach 1 + 2 + 8 = 11 but not bit 2.
    suggest("/interaction_profiles/oculus/touch_controller",
            {{l.trigger, "/user/hand/left/input/trigger/value"},
             {l.trigger, "/user/hand/right/input/trigger/value"},
             {l.squeeze, "/user/hand/left/input/squeeze/value"},
             {l.squeeze, "/user/hand/right/input/squeeze/value"},
             {l.stick, "/user/hand/left/input/thumbstick"},
             {l.stick, "/user/hand/right/input/thumbstick"},
             {l.button[0], "/user/hand/left/input/x/click"},
             {l.button[0], "/user/hand/right/input/a/click"},
             {l.button[1], "/user/hand/left/input/y/click"},
             {l.button[1], "/user/hand/right/input/b/click"},
             {l.button[2], "/user/hand/left/input/menu/click"},
             {l.button[3], "/user/hand/left/input/thumbstick/click"},
             {l.button[3], "/user/hand/right/input/thumbstick/click"},
             {l.grip, "/user/hand/left/input/grip/pose"},
             {l.grip, "/user/hand/right/input/grip/pose"},
             {l.aim, "/user/hand/left/input/aim/pose"},
             {l.aim, "/user/hand/right/input/aim/pose"}});

    XrSessionActionSetsAttachInfo at{XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO};
    at.countActionSets = 1;
    at.actionSets = &l.set;
    if (!XR_STEP("actions", xrAttachSessionActionSets(l.session, &at))) return false;
    // Grip spaces before aim spaces, left hand first.
    XrAction pose_actions[2] = {l.grip, l.aim};
    // Points at the two arrays in Live, indexed [k][h] with k = 0 for grip and 1 for aim.
    // read_hands uses the same order for its lookup.
    XrSpace* spaces[2] = {l.grip_space, l.aim_space};
    for (int k = 0; k < 2; k++)
        for (int h = 0; h < 2; h++) {
            XrActionSpaceCreateInfo ci{XR_TYPE_ACTION_SPACE_CREATE_INFO};
            ci.action = pose_actions[k];
            ci.subactionPath = l.hand[h];
            // Identity offset: the space sits exactly at the action's pose. The record starts
            // zeroed, and a zero quaternion is not a valid pose.
            ci.poseInActionSpace.orientation.w = 1;
            if (!XR_STEP("actions", xrCreateActionSpace(l.session, &ci, &spaces[k][h]))) return false;
        }
    return true;
}

// Chooses the format for the swapchains ensure_chain creates later. The outer loop runs over the
// wishes, so sRGB wins over plain RGBA8 wherever each stands in the runtime's list.
bool pick_format() {
    uint32_t n = 0;
    if (!XR_STEP("swapchain", xrEnumerateSwapchainFormats(s_live.session, 0, &n, nullptr))) return false;
    std::vector<int64_t> formats(n);
    if (n && !XR_STEP("swapchain", xrEnumerateSwapchainFormats(s_live.session, n, &n, formats.data()))) return false;
    if (formats.empty()) {
        note_failure("swapchain", XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED, "the runtime offers no swapchain format");
        return false;
    }
    // The fallback when neither wish is offered: OpenXR lists formats in the runtime's order of
    // preference, so the first one is its favourite.
    s_stats.swapchain_format = formats[0];
    for (int64_t want : {kGlSrgb8Alpha8, kGlRgba8})
        for (int64_t f : formats)
            if (f == want) {
                s_stats.swapchain_format = f;
                return true;
            }
    return true;
}

// Builds instance, system, GL check, session, spaces, actions and format in that order, each
// needing the ones before. On failure it returns with the earlier objects still in place;
// psx_openxr_enable takes them down. The GL context has to be current on the calling thread.
bool bring_up() {
    Live& l = s_live;
    const char* exts[] = {XR_KHR_OPENGL_ENABLE_EXTENSION_NAME};
    XrInstanceCreateInfo ci{XR_TYPE_INSTANCE_CREATE_INFO};
    std::snprintf(ci.applicationInfo.applicationName, sizeof ci.applicationInfo.applicationName, "karvo");
    std::snprintf(ci.applicationInfo.engineName, sizeof ci.applicationInfo.engineName, "karvo");
    ci.applicationInfo.applicationVersion = 1;
    // Asks for the 1.0 API, so the bridge relies on core 1.0 calls plus the one OpenGL extension
    // enabled below.
    ci.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    ci.enabledExtensionCount = 1;
    ci.enabledExtensionNames = exts;
    XrResult created;
    {
        // Debian's loader (1.0.20) keeps about a kilobyte per instance that
        // its destroy never frees; it is not ours to report.
        [[maybe_unused]] platform::ForeignSetupScope foreign;
        created = xrCreateInstance(&ci, &l.instance);
    }
    // Tested before call_ok on purpose: this case keeps the stage at "not_compiled" and does not
    // raise the failure counter, unlike other errors of the same call.
    if (created == XR_ERROR_RUNTIME_UNAVAILABLE) {
        // A manifest whose runtime cannot be loaded: the loader has said why;
        // the answers stay those without OpenXR.
        l.instance = XR_NULL_HANDLE;
        karvo_log("OpenXR runtime manifest names no runtime that loads; running without OpenXR");
        return false;
    }
    if (!call_ok("instance", "xrCreateInstance", created)) {
        l.instance = XR_NULL_HANDLE;
        return false;
    }
    // From here the process counts as having OpenXR even if a later step fails; `compiled` is
    // likewise left at 1 by teardown.
    s_runtime_seen = true;
    s_stats.compiled = 1;
    XrInstanceProperties ip{XR_TYPE_INSTANCE_PROPERTIES};
    // The runtime name is for display alone, so a failure here is not noted. The name is cut to
    // 100 characters to leave room for the version.
    if (XR_SUCCEEDED(xrGetInstanceProperties(l.instance, &ip)))
        std::snprintf(s_stats.runtime, sizeof s_stats.runtime, "%.100s %u.%u.%u", ip.runtimeName,
                      unsigned(XR_VERSION_MAJOR(ip.runtimeVersion)), unsigned(XR_VERSION_MINOR(ip.runtimeVersion)),
                      unsigned(XR_VERSION_PATCH(ip.runtimeVersion)));

    XrSystemGetInfo sg{XR_TYPE_SYSTEM_GET_INFO};
    sg.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    if (!XR_STEP("system", xrGetSystem(l.instance, &sg, &l.system))) return false;

    // An extension function has to be fetched through the instance. OpenXR also demands this
    // requirements query before xrCreateSession, so it cannot be dropped even if the version check
    // were.
    PFN_xrGetOpenGLGraphicsRequirementsKHR gl_reqs = nullptr;
    if (!call_ok("graphics", "xrGetInstanceProcAddr(xrGetOpenGLGraphicsRequirementsKHR)",
                 xrGetInstanceProcAddr(l.instance, "xrGetOpenGLGraphicsRequirementsKHR",
                                       reinterpret_cast<PFN_xrVoidFunction*>(&gl_reqs))))
        return false;
    XrGraphicsRequirementsOpenGLKHR req{XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR};
    if (!call_ok("graphics", "xrGetOpenGLGraphicsRequirementsKHR", gl_reqs(l.instance, l.system, &req))) return false;
    s_stats.min_gl_version = req.minApiVersionSupported;
    s_stats.max_gl_version = req.maxApiVersionSupported;
    GlxBinding glx;
    if (!current_glx(&glx)) {
        note_failure("graphics", XR_ERROR_GRAPHICS_DEVICE_INVALID, "no OpenGL context is current on this thread");
        return false;
    }
    s_stats.gl_version = current_gl_version();
    // XrVersion packs major, minor and patch from the high bits down, so comparing the integers
    // compares versions: 4.6 is above 4.3, and 3.3 is below both. The maximum is recorded but does
    // not stop the bring-up.
    if (s_stats.gl_version < req.minApiVersionSupported) {
        note_failure("graphics", XR_ERROR_GRAPHICS_DEVICE_INVALID, "OpenGL %u.%u is below the runtime's minimum %u.%u",
                     unsigned(XR_VERSION_MAJOR(s_stats.gl_version)), unsigned(XR_VERSION_MINOR(s_stats.gl_version)),
                     unsigned(XR_VERSION_MAJOR(req.minApiVersionSupported)),
                     unsigned(XR_VERSION_MINOR(req.minApiVersionSupported)));
        return false;
    }

    XrGraphicsBindingOpenGLXlibKHR binding{XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR};
    binding.xDisplay = glx.display;
    binding.visualid = glx.visual;
    binding.glxFBConfig = glx.config;
    binding.glxDrawable = glx.drawable;
    binding.glxContext = glx.context;
    XrSessionCreateInfo sc{XR_TYPE_SESSION_CREATE_INFO};
    // The GL binding reaches the runtime through the next chain; both records live on this stack
    // frame, which is enough because the call reads them before it returns.
    sc.next = &binding;
    sc.systemId = l.system;
    if (!XR_STEP("session", xrCreateSession(l.instance, &sc, &l.session))) return false;
    s_stats.initialized = 1;

    // The same record creates both spaces with an identity offset. Local is the fixed frame in
    // which views, hands and layers are expressed; view follows the head and is used for
    // recentring.
    XrReferenceSpaceCreateInfo rs{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
    rs.poseInReferenceSpace.orientation.w = 1;
    rs.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
    if (!XR_STEP("space", xrCreateReferenceSpace(l.session, &rs, &l.local))) return false;
    rs.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_VIEW;
    if (!XR_STEP("space", xrCreateReferenceSpace(l.session, &rs, &l.view))) return false;
    if (!make_actions()) return false;
    if (!pick_format()) return false;
    return true;
}

// ---- session events ----

void lose(const char* why) {
    teardown();
    s_stats.losses++;
    s_stats.stage = "lost";
    karvo_log_error("OpenXR session lost: %s", why);
}

// Drains the event queue; session state changes take effect here and nowhere else. Called from
// enable, input and begin, so a caller must re-check the session afterwards. Without an instance
// the loop does not start, which makes the call free when the bridge is down.
void poll_events() {
    Live& l = s_live;
    while (l.instance != XR_NULL_HANDLE) {
        XrEventDataBuffer ev{XR_TYPE_EVENT_DATA_BUFFER};
        const XrResult r = xrPollEvent(l.instance, &ev);
        // An empty queue answers with a positive code that is not XR_SUCCESS, so it ends the loop
        // without being noted; only real errors are. They are filed under the current stage so
        // that the stage name does not change.
        if (r != XR_SUCCESS) {
            if (XR_FAILED(r)) call_ok(s_stats.stage ? s_stats.stage : "session", "xrPollEvent", r);
            return;
        }
        if (ev.type == XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING) {
            lose("the runtime is going away");
            return;
        }
        if (ev.type != XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED) continue;
        // The buffer is a generic record large enough for event types in general; its type field,
        // checked just above, says which layout it holds.
        const auto* sc = reinterpret_cast<const XrEventDataSessionStateChanged*>(&ev);
        l.state = sc->state;
        s_stats.state = uint32_t(sc->state);
        switch (sc->state) {
            // The runtime decides when a session may begin; creating it is not enough. When
            // xrBeginSession fails, `running` stays 0 and the remaining events are still read.
            case XR_SESSION_STATE_READY: {
                XrSessionBeginInfo bi{XR_TYPE_SESSION_BEGIN_INFO};
                bi.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
                if (!XR_STEP("session_begin", xrBeginSession(l.session, &bi))) break;
                s_stats.running = 1;
                s_stats.stage = "running";
                break;
            }
            case XR_SESSION_STATE_STOPPING:
                // Clearing frame_open makes a following end return 0 instead of submitting to an
                // ended session. The session object is kept, so a later READY event can begin it
                // again.
                if (s_stats.running) xrEndSession(l.session);
                s_stats.running = 0;
                s_stats.frame_open = 0;
                s_stats.stage = "stopped";
                break;
            case XR_SESSION_STATE_LOSS_PENDING:
                lose("the runtime reports the session lost");
                // The handles are gone after lose, so the loop must not continue with this
                // session.
                return;
            case XR_SESSION_STATE_EXITING:
                teardown();
                s_stats.stage = "exited";
                return;
            default:
                break;
        }
    }
}

// ---- frames ----

bool ensure_chain(Chain* c, uint32_t w, uint32_t h) {
    if (c->handle != XR_NULL_HANDLE && c->width == w && c->height == h) return true;
    destroy_chain(c);
    XrSwapchainCreateInfo ci{XR_TYPE_SWAPCHAIN_CREATE_INFO};
    // Lets the copy callback either render into the texture or use it as the target of a transfer.
    ci.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_TRANSFER_DST_BIT;
    ci.format = s_stats.swapchain_format;
    ci.sampleCount = 1;
    ci.width = w;
    ci.height = h;
    ci.faceCount = 1;
    ci.arraySize = 1;
    ci.mipCount = 1;
    if (!XR_STEP("swapchain", xrCreateSwapchain(s_live.session, &ci, &c->handle))) {
        c->handle = XR_NULL_HANDLE;
        return false;
    }
    c->width = w;
    c->height = h;
    uint32_t n = 0;
    if (!XR_STEP("swapchain", xrEnumerateSwapchainImages(c->handle, 0, &n, nullptr))) {
        destroy_chain(c);
        return false;
    }
    // Each element needs its type set before the runtime fills the array; the first enumeration
    // call was made just to learn the count.
    std::vector<XrSwapchainImageOpenGLKHR> imgs(n, XrSwapchainImageOpenGLKHR{XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR});
    if (!XR_STEP("swapchain", xrEnumerateSwapchainImages(c->handle, n, &n,
                                                         reinterpret_cast<XrSwapchainImageBaseHeader*>(imgs.data())))) {
        destroy_chain(c);
        return false;
    }
    for (const auto& im : imgs) c->images.push_back(im.image);
    return true;
}

// Acquires an image of the chain, lets the callback fill it and releases it.
bool fill_image(Chain* c, int eye, psx_openxr_copy_fn copy) {
    uint32_t index = 0;
    XrSwapchainImageAcquireInfo ai{XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO};
    if (!XR_STEP("submit", xrAcquireSwapchainImage(c->handle, &ai, &index))) return false;
    XrSwapchainImageWaitInfo wi{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
    wi.timeout = 100000000;  // 100 ms: a runtime that takes longer has stalled
    bool ok = XR_STEP("submit", xrWaitSwapchainImage(c->handle, &wi));
    // Guards the lookup below: the index comes from the runtime, while the list was read when the
    // chain was created.
    if (ok && index >= c->images.size()) {
        note_failure("submit", XR_ERROR_RUNTIME_FAILURE, "the runtime acquired image %u of %zu", index, c->images.size());
        ok = false;
    }
    if (ok && !copy(eye, c->images[index], c->width, c->height)) {
        note_failure("submit", XR_ERROR_RUNTIME_FAILURE, "the copy into the %s image failed",
                     eye < 0 ? "native" : eye == 0 ? "left eye" : "right eye");
        ok = false;
    }
    // Runs after a failed wait or copy as well, so that the acquired image is handed back to the
    // runtime. call_ok stands first in the return so a release error is noted even when an earlier
    // step already failed.
    XrSwapchainImageReleaseInfo ri{XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO};
    const XrResult released = xrReleaseSwapchainImage(c->handle, &ri);
    return call_ok("submit", "xrReleaseSwapchainImage", released) && ok;
}

VrQuaternion quat_of(const XrQuaternionf& q) {
    return {q.x, q.y, q.z, q.w};
}
VrPosition pos_of(const XrVector3f& p) {
    return {p.x, p.y, p.z};
}

// Refreshes the eye poses, fields of view, eye distance and guest cameras for the frame just
// begun. Raw poses are recorded even without tracking, but the cameras are computed only when
// position and orientation are both valid; otherwise eye_view stays zeroed and views_valid stays
// 0.
void locate_views(double units_per_meter) {
    Live& l = s_live;
    l.views_valid = 0;
    std::memset(s_stats.eye_view, 0, sizeof s_stats.eye_view);
    XrViewLocateInfo li{XR_TYPE_VIEW_LOCATE_INFO};
    li.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    li.displayTime = l.frame.predictedDisplayTime;
    li.space = l.local;
    XrViewState vs{XR_TYPE_VIEW_STATE};
    uint32_t n = 0;
    l.views[0] = {XR_TYPE_VIEW};
    l.views[1] = {XR_TYPE_VIEW};
    if (!XR_STEP("views", xrLocateViews(l.session, &li, &vs, 2, &n, l.views)) || n != 2) {
        s_stats.tracking = 0;
        return;
    }
    s_stats.view_flags = vs.viewStateFlags;
    // Both bits are required: with orientation alone, (flags & need) is nonzero but not equal to
    // need, and the frame counts as untracked.
    const XrViewStateFlags need = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT;
    s_stats.tracking = (vs.viewStateFlags & need) == need;
    for (int e = 0; e < 2; e++) {
        const XrView& v = l.views[e];
        PsxOpenxrEyePose& ep = s_stats.eye[e];
        ep.position_m[0] = v.pose.position.x;
        ep.position_m[1] = v.pose.position.y;
        ep.position_m[2] = v.pose.position.z;
        ep.orientation_xyzw[0] = v.pose.orientation.x;
        ep.orientation_xyzw[1] = v.pose.orientation.y;
        ep.orientation_xyzw[2] = v.pose.orientation.z;
        ep.orientation_xyzw[3] = v.pose.orientation.w;
        s_stats.fov_lrud[e][0] = v.fov.angleLeft;
        s_stats.fov_lrud[e][1] = v.fov.angleRight;
        s_stats.fov_lrud[e][2] = v.fov.angleUp;
        s_stats.fov_lrud[e][3] = v.fov.angleDown;
    }
    const XrVector3f& a = l.views[0].pose.position;
    const XrVector3f& b = l.views[1].pose.position;
    // Straight-line distance between the two eyes in metres: eyes at x = -0.032 and x = 0.032 with
    // equal y and z give 0.064.
    s_stats.ipd_m = float(std::sqrt(double(b.x - a.x) * (b.x - a.x) + double(b.y - a.y) * (b.y - a.y) +
                                    double(b.z - a.z) * (b.z - a.z)));
    if (!s_stats.tracking) return;

    // Done before the cameras are computed, so a recentre already shows in the same frame. When
    // the head cannot be located, the old origin stays in use and the request waits for the next
    // tracked frame.
    if (l.recenter_pending) {
        XrSpaceLocation head{XR_TYPE_SPACE_LOCATION};
        const XrSpaceLocationFlags ok = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT;
        if (XR_STEP("views", xrLocateSpace(l.view, l.local, l.frame.predictedDisplayTime, &head)) &&
            (head.locationFlags & ok) == ok) {
            l.origin = head.pose;
            l.origin_valid = 1;
            l.recenter_pending = 0;
        }
    }
    const VrQuaternion qa = quat_of(l.origin.orientation);
    const VrPosition pa = pos_of(l.origin.position);
    for (int e = 0; e < 2; e++) {
        const XrView& v = l.views[e];
        const VrQuaternion qb = quat_of(v.pose.orientation);
        const VrPosition pb = pos_of(v.pose.position);
        const VrFov fov{v.fov.angleLeft, v.fov.angleRight, v.fov.angleUp, v.fov.angleDown};
        // A pose the guest camera cannot carry leaves that eye's view zero.
        vr_pose_to_view(&qa, &pa, &qb, &pb, &fov, units_per_meter, int(l.frame_w), int(l.frame_h),
                        &s_stats.eye_view[e]);
    }
    // Zeroing eye_view at the top makes size a success mark per eye. One failed eye rejects the
    // pair, since a stereo layer needs both.
    l.views_valid = s_stats.eye_view[0].size != 0 && s_stats.eye_view[1].size != 0;
}

// A pose into a snapshot's position (x, y, z) and orientation (x, y, z, w).
template <typename T>
void put_pose(const XrPosef& pose, T* position, T* orientation) {
    position[0] = pose.position.x;
    position[1] = pose.position.y;
    position[2] = pose.position.z;
    orientation[0] = pose.orientation.x;
    orientation[1] = pose.orientation.y;
    orientation[2] = pose.orientation.z;
    orientation[3] = pose.orientation.w;
}

// Fills the hand snapshot at the predicted display time of the frame begun last. The hand poses
// are given in the local space, not relative to the recentred head; the origin is reported beside
// them so a reader can combine the two.
void read_hands() {
    Live& l = s_live;
    hands_reset();
    s_hands.focused = l.state == XR_SESSION_STATE_FOCUSED;
    s_hands.predicted_time = uint64_t(l.frame.predictedDisplayTime);
    s_hands.origin_valid = uint32_t(l.origin_valid);
    put_pose(l.origin, s_hands.origin_position_m, s_hands.origin_orientation_xyzw);
    if (l.frame.predictedDisplayTime == 0) return;  // no frame yet: nothing to locate at
    XrSpace* spaces[2] = {l.grip_space, l.aim_space};
    const XrSpaceLocationFlags ok = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT;
    for (int h = 0; h < 2; h++)
        for (int k = 0; k < 2; k++) {
            XrSpaceLocation loc{XR_TYPE_SPACE_LOCATION};
            // A space that cannot be located is skipped without a note, and its entry keeps what
            // hands_reset left there. Note the index order: the spaces are [kind][hand], the
            // snapshot [hand][kind].
            if (XR_FAILED(xrLocateSpace(spaces[k][h], l.local, l.frame.predictedDisplayTime, &loc))) continue;
            PsxOpenxrHandPose& p = s_hands.pose[h][k];
            p.active = (loc.locationFlags & ok) == ok;
            p.flags = uint32_t(loc.locationFlags);
            put_pose(loc.pose, p.position_m, p.orientation_xyzw);
        }
}

// Both bounds are allowed values. NaN and the infinities are refused, so later arithmetic works
// with finite numbers.
bool finite_in(double v, double lo, double hi) {
    return std::isfinite(v) && v >= lo && v <= hi;
}

}  // namespace

extern "C" {

// A fresh start each time: whatever ran before is taken down first, even when switching on while
// already on. Returns 1 for a switch-off, and for a switch-on only if the session was set up and
// survived its first events.
int psx_openxr_enable(int on) {
    teardown();
    std::memset(&s_input, 0, sizeof s_input);
    hands_reset();
    std::memset(&s_stats, 0, sizeof s_stats);
    s_failure[0] = 0;
    s_printed[0] = 0;
    if (on == 0) {
        // The statistics were just zeroed, so what the process knows about the runtime is put back
        // from s_runtime_seen.
        s_stats.compiled = s_runtime_seen ? 1 : 0;
        s_stats.stage = s_runtime_seen ? "off" : "not_compiled";
        return 1;
    }
    s_stats.stage = "not_compiled";
    if (!runtime_manifest_present()) return 0;
    if (!bring_up()) {
        const char* stage = s_stats.stage;
        teardown();
        s_stats.stage = stage;
        return 0;
    }
    s_stats.enabled = 1;
    s_stats.stage = "ready";
    // Events may already be queued: READY moves the stage on to "running", while a loss takes the
    // bridge down again, which is why the return value looks at `enabled` once more.
    poll_events();
    return s_stats.enabled ? 1 : 0;
}

void psx_openxr_shutdown(void) {
    // Read before teardown, which clears the handle. Without a live instance the stage is left
    // alone, so "lost" or a failed step's name stays readable.
    const bool live = s_live.instance != XR_NULL_HANDLE;
    teardown();
    if (live) s_stats.stage = "off";
    std::memset(&s_input, 0, sizeof s_input);
    hands_reset();
}

// Only files the request, since a head pose can be located solely for a frame's display time;
// locate_views carries it out in the next tracked frame.
void psx_openxr_recenter(void) {
    hands_reset();
    s_live.recenter_pending = 1;
}

int psx_openxr_input(PsxOpenxrInput* io) {
    if (!io || io->struct_size != sizeof(PsxOpenxrInput)) return 0;
    // The snapshot's number is one above the last stored one, so after enable or shutdown has
    // zeroed the record the next snapshot is number 1.
    const uint64_t next = s_input.sequence + 1;
    poll_events();
    if (!psx_openxr_session_active()) return idle_input(io, next);
    Live& l = s_live;
    XrActiveActionSet active{l.set, XR_NULL_PATH};
    XrActionsSyncInfo si{XR_TYPE_ACTIONS_SYNC_INFO};
    si.countActiveActionSets = 1;
    // Synchronising is what updates the action states; the getters below return the values as of
    // this call.
    si.activeActionSets = &active;
    // Unfocused, the sync succeeds and every action reads inactive.
    if (!XR_STEP("input", xrSyncActions(l.session, &si))) return 0;
    // Built in a local record and stored at the end, so a failed sync above leaves the previous
    // snapshot, its sequence number and the caller's record unchanged.
    PsxOpenxrInput in{};
    in.struct_size = sizeof(PsxOpenxrInput);
    in.focused = l.state == XR_SESSION_STATE_FOCUSED;
    in.sequence = next;
    for (int h = 0; h < 2; h++) {
        XrActionStateGetInfo gi{XR_TYPE_ACTION_STATE_GET_INFO};
        gi.subactionPath = l.hand[h];
        XrActionStateFloat f{XR_TYPE_ACTION_STATE_FLOAT};
        gi.action = l.trigger;
        if (XR_SUCCEEDED(xrGetActionStateFloat(l.session, &gi, &f)) && f.isActive) {
            in.trigger[h] = f.currentState;
            in.trigger_active[h] = 1;
        }
        // Reset before reuse, so the squeeze reading cannot inherit the trigger's value.
        f = {XR_TYPE_ACTION_STATE_FLOAT};
        gi.action = l.squeeze;
        if (XR_SUCCEEDED(xrGetActionStateFloat(l.session, &gi, &f)) && f.isActive) {
            in.squeeze[h] = f.currentState;
            in.squeeze_active[h] = 1;
        }
        XrActionStateVector2f v{XR_TYPE_ACTION_STATE_VECTOR2F};
        gi.action = l.stick;
        bool any = in.trigger_active[h] || in.squeeze_active[h];
        if (XR_SUCCEEDED(xrGetActionStateVector2f(l.session, &gi, &v)) && v.isActive) {
            in.stick[h][0] = v.currentState.x;
            in.stick[h][1] = v.currentState.y;
            any = true;
        }
        // Two masks tell an unbound button from one that is merely up: buttons_active gets the bit
        // when the action is active, buttons only while it is pressed. Menu (b = 2) held down sets
        // 4 in both.
        for (int b = 0; b < kButtons; b++) {
            XrActionStateBoolean s{XR_TYPE_ACTION_STATE_BOOLEAN};
            gi.action = l.button[b];
            if (XR_FAILED(xrGetActionStateBoolean(l.session, &gi, &s)) || !s.isActive) continue;
            in.buttons_active[h] |= 1u << b;
            if (s.currentState) in.buttons[h] |= 1u << b;
            any = true;
        }
        // A hand is active when at least one trigger, squeeze, stick or button input reads active;
        // the pose actions have no say in it.
        in.active[h] = any;
    }
    s_input = in;
    read_hands();
    *io = s_input;
    return 1;
}

// Opens a frame and computes its cameras; a return of 1 has to be followed by end, and another
// begin is refused until then. Arguments are checked before xrWaitFrame because that call blocks
// and commits the bridge to a frame. The size sets both the guest cameras and the swapchain
// images.
int psx_openxr_begin(uint32_t width, uint32_t height, double units_per_meter) {
    poll_events();
    if (!psx_openxr_session_active() || s_stats.frame_open) return 0;
    if (width < 1 || width > 1024 || height < 1 || height > 512 || !finite_in(units_per_meter, 1, 65536)) return 0;
    Live& l = s_live;
    XrFrameWaitInfo wi{XR_TYPE_FRAME_WAIT_INFO};
    XrFrameState fs{XR_TYPE_FRAME_STATE};
    if (!XR_STEP("frame", xrWaitFrame(l.session, &wi, &fs))) return 0;
    s_stats.waits++;
    XrFrameBeginInfo bi{XR_TYPE_FRAME_BEGIN_INFO};
    if (!XR_STEP("frame", xrBeginFrame(l.session, &bi))) return 0;
    // The frame record is replaced only after xrBeginFrame succeeded, so a refused frame leaves
    // the last display time in place for the hands.
    l.frame = fs;
    l.frame_w = width;
    l.frame_h = height;
    l.quad_pending = l.pair_pending = l.native_pending = 0;
    s_stats.frame_open = 1;
    s_stats.stage = "running";  // past any earlier frame's failure
    s_stats.predicted_time = uint64_t(fs.predictedDisplayTime);
    s_stats.units_per_meter = units_per_meter;
    locate_views(units_per_meter);
    return 1;
}

// The guest camera of eye `eye` (0 left, 1 right) in the frame begun last,
// written to the DAZOreRenderView record at address `out`.
int psx_openxr_view(uint32_t eye, uint64_t out) {
    // Valid between begin and end and also after end, until the next begin recomputes the views.
    // The address must point to writable memory of a full DAZOreRenderView, as the whole record is
    // stored there.
    if (eye > 1 || out == 0 || !psx_openxr_session_active() || !s_live.views_valid) return 0;
    *reinterpret_cast<DAZOreRenderView*>(uintptr_t(out)) = s_stats.eye_view[eye];
    return 1;
}

// Marks the open frame as a native picture; end then submits a quad and ignores the eye views. A
// refused call changes nothing, so a placement accepted earlier in the same frame stays.
int psx_openxr_quad(double distance_m, double width_m, double height_m) {
    if (!s_stats.frame_open) return 0;
    if (!finite_in(distance_m, 0.01, 1000) || !finite_in(width_m, 1e-6, 1000) || !finite_in(height_m, 1e-6, 1000))
        return 0;
    Live& l = s_live;
    l.quad_pending = 1;
    l.quad_d = distance_m;
    l.quad_w = width_m;
    l.quad_h = height_m;
    return 1;
}

// Noted without a check for an open frame. The numbers reach the statistics only if end submits a
// projection layer for the same frame.
void psx_openxr_pair_metadata(uint64_t pair_id, uint64_t guest_cycle) {
    s_live.pair_pending = 1;
    s_live.pair_id = pair_id;
    s_live.pair_cycle = guest_cycle;
}

void psx_openxr_native_metadata(uint64_t frame) {
    s_live.native_pending = 1;
    s_live.native_frame = frame;
}

// Closes the frame in every case once it is open: a frame begun with the runtime must also be
// ended, with no layer if there is nothing to show. Clearing frame_open first keeps a failure
// below from blocking the next begin.
int psx_openxr_end(int submit, psx_openxr_copy_fn copy) {
    if (!s_stats.frame_open) return 0;
    Live& l = s_live;
    s_stats.frame_open = 0;
    // The layer records are declared out here because xrEndFrame reads them through pointers,
    // after the blocks that fill them have closed.
    XrCompositionLayerProjectionView pv[2]{{XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW},
                                           {XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW}};
    XrCompositionLayerProjection proj{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
    XrCompositionLayerQuad quad{XR_TYPE_COMPOSITION_LAYER_QUAD};
    const XrCompositionLayerBaseHeader* layer = nullptr;
    bool copied = true;
    // shouldRender is the runtime's word on whether the picture would be seen; without it the
    // copies are skipped and an empty frame is ended.
    if (submit && copy && l.frame.shouldRender) {
        if (l.quad_pending) {
            copied = ensure_chain(&l.quad, l.frame_w, l.frame_h) && fill_image(&l.quad, -1, copy);
            if (copied) {
                // The picture hangs quad_d metres ahead of the recentred head.
                const XrQuaternionf& q = l.origin.orientation;
                // The recentred head's forward direction, its orientation applied to (0, 0, -1).
                // The identity gives (0, 0, -1), so a distance of 2 puts the quad at z - 2. A
                // quarter turn to the left, y = w = 0.7071, gives about (-1, 0, 0).
                const double fx = -2.0 * (q.x * q.z + q.w * q.y), fy = -2.0 * (q.y * q.z - q.w * q.x),
                             fz = -(1.0 - 2.0 * (q.x * q.x + q.y * q.y));
                quad.space = l.local;
                quad.eyeVisibility = XR_EYE_VISIBILITY_BOTH;
                quad.subImage.swapchain = l.quad.handle;
                quad.subImage.imageRect = {{0, 0}, {int32_t(l.quad.width), int32_t(l.quad.height)}};
                // Taking the head's own orientation turns the quad to face back along that
                // direction, so it is seen square on from the origin.
                quad.pose.orientation = q;
                quad.pose.position = {float(l.origin.position.x + fx * l.quad_d),
                                      float(l.origin.position.y + fy * l.quad_d),
                                      float(l.origin.position.z + fz * l.quad_d)};
                quad.size = {float(l.quad_w), float(l.quad_h)};
                layer = reinterpret_cast<const XrCompositionLayerBaseHeader*>(&quad);
            }
        } else if (l.views_valid) {
            // Stops at the first eye that fails; a pair is shown whole or not at all.
            for (int e = 0; e < 2 && copied; e++)
                copied = ensure_chain(&l.eye[e], l.frame_w, l.frame_h) && fill_image(&l.eye[e], e, copy);
            if (copied) {
                for (int e = 0; e < 2; e++) {
                    // The located pose and field of view are passed back unchanged, so the runtime
                    // can correct for head movement since they were predicted. They are in the
                    // local space, which is why proj.space must be the same space used in
                    // locate_views.
                    pv[e].pose = l.views[e].pose;
                    pv[e].fov = l.views[e].fov;
                    pv[e].subImage.swapchain = l.eye[e].handle;
                    pv[e].subImage.imageRect = {{0, 0}, {int32_t(l.frame_w), int32_t(l.frame_h)}};
                }
                proj.space = l.local;
                proj.viewCount = 2;
                proj.views = pv;
                layer = reinterpret_cast<const XrCompositionLayerBaseHeader*>(&proj);
            }
        } else {
            copied = false;  // nothing to show the pair with
        }
    }
    XrFrameEndInfo ei{XR_TYPE_FRAME_END_INFO};
    ei.displayTime = l.frame.predictedDisplayTime;
    ei.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    ei.layerCount = layer ? 1 : 0;
    ei.layers = layer ? &layer : nullptr;
    if (!XR_STEP("frame", xrEndFrame(l.session, &ei))) return 0;
    if (!layer) {
        s_stats.empty++;
        // An empty frame is a success when no picture was asked for, no callback was given or the
        // runtime wanted none. It is a failure, 0, when a picture should have been shown but a
        // copy failed or the views were not valid.
        return submit && copy && l.frame.shouldRender ? (copied ? 1 : 0) : 1;
    }
    s_stats.submitted++;
    s_stats.submitted_predicted_time = uint64_t(l.frame.predictedDisplayTime);
    // Tells the two kinds of layer apart by address; a quad is recorded as layer and source 2, a
    // stereo pair as 1.
    if (layer == reinterpret_cast<const XrCompositionLayerBaseHeader*>(&quad)) {
        s_stats.submitted_layer = 2;
        s_stats.quad_submitted++;
        s_stats.quad_distance_m = l.quad_d;
        s_stats.quad_width_m = l.quad_w;
        s_stats.quad_height_m = l.quad_h;
        // Without metadata in this frame the number of the last announced native picture stays in
        // the statistics.
        if (l.native_pending) {
            s_stats.native_submitted++;
            s_stats.submitted_native_frame = l.native_frame;
        }
        s_stats.submitted_source = 2;
    } else {
        s_stats.submitted_layer = 1;
        if (l.pair_pending) {
            s_stats.submitted_pair_id = l.pair_id;
            s_stats.submitted_guest_cycle = l.pair_cycle;
        }
        s_stats.submitted_source = 1;
    }
    return 1;
}

}  // extern "C"

#endif  // KARVO_HAVE_OPENXR
