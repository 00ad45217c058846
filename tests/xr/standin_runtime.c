/* A stand-in OpenXR runtime for the bridge's tests: the loader finds it
 * through the manifest a test names in XR_RUNTIME_JSON. It answers the calls
 * the bridge makes with one head-mounted display, one session and scripted
 * poses, input and failures (standin_runtime.h), and records what it was
 * asked. Images are made-up GL names unless the script asks for real
 * textures, which it makes and reads back through the system's libGL. */
#include <openxr/openxr.h>
#define XR_USE_GRAPHICS_API_OPENGL
#define XR_USE_PLATFORM_XLIB
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <openxr/openxr_platform.h>
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "standin_runtime.h"

/* Default visibility keeps a function reachable through dlsym even when the library is built with
   hidden symbols; the rest of the code is static and reached only through the table at the end. */
#define EXPORT __attribute__((visibility("default")))

/* The loader's negotiation records (the loader does not install them). */
typedef enum {
    LOADER_STRUCT_UNINITIALIZED = 0,
    LOADER_STRUCT_LOADER_INFO = 1,
    LOADER_STRUCT_API_LAYER_REQUEST = 2,
    LOADER_STRUCT_RUNTIME_REQUEST = 3,
} LoaderStructs;
/* Field order and types are a binary contract with the loader, which fills this record in and
   passes a pointer to it, so nothing here may be reordered or resized. */
typedef struct {
    LoaderStructs structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t minInterfaceVersion, maxInterfaceVersion;
    XrVersion minApiVersion, maxApiVersion;
} NegotiateLoaderInfo;
/* The loader sets the first three fields; the negotiation function fills in the last three as its
   answer. */
typedef struct {
    LoaderStructs structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t runtimeInterfaceVersion;
    XrVersion runtimeApiVersion;
    PFN_xrGetInstanceProcAddr getInstanceProcAddr;
} NegotiateRuntimeRequest;

enum { kChains = 8, kImages = 3, kEvents = 16, kMaxObjects = 64 };

/* Held by value and read afresh by each call, so a test can change poses, input or failures
   between two calls without a new instance. */
static StandinXrScript s_script;
static StandinXrLog s_log;
static int s_script_set;
/* Handles are handed out in sequence from here, above the swapchain handles (0x100 to 0x107) and
   the small action numbers, so the kinds never share a value. rt_locate_space depends on the
   sequence. */
static uint64_t s_next_handle = 0x1000;
static int s_requirements_asked;
static int s_session_running;
/* The display time the next rt_wait_frame reports, in nanoseconds. It is loaded from the script
   when an instance is created and afterwards moves on by itself. */
static int64_t s_frame_time;
/* A queue with the oldest event at index 0; rt_poll_event takes from the front and shifts the rest
   down. */
static XrSessionState s_events[kEvents];
static int s_event_count;
/* Zero means no grip space exists yet, which no real handle can equal. */
static uint64_t s_first_action_space; /* handle of the left grip space */

typedef struct {
    int used;
    uint32_t width, height;
    int acquired;
    /* The index the next acquire will return. The image acquired last is therefore (next + kImages
       - 1) % kImages: with next at 0 that is image 2. */
    uint32_t next;
    int64_t format;
    GLuint tex[kImages];      /* real images, 0 = made-up names */
    uint8_t* pixels[kImages]; /* each image at its last release */
} Chain;
static Chain s_chains[kChains];

/* Fills s_script with a usable headset: eyes 64 mm apart, 45 degrees of view to each side
   (0.785398 rad, in the order left, right, up, down), identity rotations (x, y, z, w with w = 1)
   and no scripted failure. */
static void default_script(void) {
    memset(&s_script, 0, sizeof s_script);
    s_script.should_render = 1;
    s_script.view_flags = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT |
                          XR_VIEW_STATE_ORIENTATION_TRACKED_BIT | XR_VIEW_STATE_POSITION_TRACKED_BIT;
    for (int e = 0; e < 2; e++) {
        s_script.eye[e].position[0] = e ? 0.032f : -0.032f;
        s_script.eye[e].orientation[3] = 1;
        s_script.fov[e][0] = -0.785398f;
        s_script.fov[e][1] = 0.785398f;
        s_script.fov[e][2] = 0.785398f;
        s_script.fov[e][3] = -0.785398f;
        s_script.grip[e].orientation[3] = 1;
        s_script.aim[e].orientation[3] = 1;
    }
    s_script.head.orientation[3] = 1;
    s_script.formats[0] = 0x8C43; /* GL_SRGB8_ALPHA8 */
    s_script.formats[1] = 0x8058; /* GL_RGBA8 */
    s_script.format_count = 2;
    s_script.gl_min = XR_MAKE_VERSION(3, 3, 0);
    s_script.gl_max = XR_MAKE_VERSION(4, 6, 0);
    s_script.predicted_time = 1000000000;
}

/* Copies the script, so the caller's struct need not outlive the call; null brings the defaults
   back. Changes apply from the next runtime call on, except predicted_time, which is read only
   when an instance is created. */
EXPORT void standin_xr_script(const StandinXrScript* script) {
    if (script) {
        s_script = *script;
        s_script_set = 1;
    } else {
        default_script();
    }
}

/* default_script can only write to s_script, so the active script is set aside and put back;
   asking for the defaults does not change what the runtime is doing. */
EXPORT void standin_xr_default_script(StandinXrScript* out) {
    StandinXrScript keep = s_script;
    default_script();
    *out = s_script;
    s_script = keep;
}

/* The log outlives its instance: destroying one leaves it readable, and the next successful
   xrCreateInstance clears it. */
EXPORT void standin_xr_log(StandinXrLog* out) {
    *out = s_log;
}

/* Copies out the pixels a real texture had at its last release, found by GL name, and returns the
   byte count: 64 x 32 gives 8192. Zero means an unknown or made-up name, an image not yet
   released, no buffer or one too small. */
EXPORT uint32_t standin_xr_image(uint32_t image, uint8_t* out, uint32_t capacity) {
    for (int i = 0; i < kChains; i++)
        for (int k = 0; k < kImages; k++) {
            const Chain* c = &s_chains[i];
            if (!c->used || !c->tex[k] || c->tex[k] != image || !c->pixels[k]) continue;
            /* Widened before multiplying, because width times height times 4 can pass 32 bits and
               a wrapped value would slip under the capacity check. */
            const uint64_t bytes = (uint64_t)c->width * c->height * 4;
            if (!out || bytes > capacity) return 0;
            memcpy(out, c->pixels[k], (size_t)bytes);
            return (uint32_t)bytes;
        }
    return 0;
}

/* Lets a test inject a session state, and serves the runtime's own transitions too. With kEvents
   already waiting, the new state is dropped. */
EXPORT void standin_xr_queue_state(int32_t state) {
    if (s_event_count < kEvents) s_events[s_event_count++] = (XrSessionState)state;
}

/* GL 1.x entry points from the already loaded libGL. */
static struct {
    /* `tried` records that the lookup ran, `ok` that it found everything; a failed lookup is not
       repeated. */
    int tried, ok;
    void (*gen)(GLsizei, GLuint*);
    void (*del)(GLsizei, const GLuint*);
    void (*bind)(GLenum, GLuint);
    void (*image)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
    void (*get_image)(GLenum, GLint, GLenum, GLenum, void*);
    void (*get_int)(GLenum, GLint*);
    void (*pixel_store)(GLenum, GLint);
} s_gl;

/* Loads the GL functions on first use, so a test with made-up images never needs libGL. The
   library handle is never closed, which keeps the pointers valid for the rest of the process. */
static int gl_ready(void) {
    if (!s_gl.tried) {
        s_gl.tried = 1;
        void* lib = dlopen("libGL.so.1", RTLD_NOW | RTLD_LOCAL);
        if (lib) {
            *(void**)&s_gl.gen = dlsym(lib, "glGenTextures");
            *(void**)&s_gl.del = dlsym(lib, "glDeleteTextures");
            *(void**)&s_gl.bind = dlsym(lib, "glBindTexture");
            *(void**)&s_gl.image = dlsym(lib, "glTexImage2D");
            *(void**)&s_gl.get_image = dlsym(lib, "glGetTexImage");
            *(void**)&s_gl.get_int = dlsym(lib, "glGetIntegerv");
            *(void**)&s_gl.pixel_store = dlsym(lib, "glPixelStorei");
            /* All or nothing: one missing function turns real images off, so callers test this
               single flag and not each pointer. */
            s_gl.ok = s_gl.gen && s_gl.del && s_gl.bind && s_gl.image && s_gl.get_image && s_gl.get_int &&
                      s_gl.pixel_store;
        }
    }
    return s_gl.ok;
}

/* Gives back a chain's textures and pixel copies and zeroes the slots. Deleting textures needs the
   GL context current; a chain with made-up names has tex 0 and touches no GL. */
static void drop_images(Chain* c) {
    for (int k = 0; k < kImages; k++) {
        if (c->tex[k] && gl_ready()) s_gl.del(1, &c->tex[k]);
        c->tex[k] = 0;
        free(c->pixels[k]);
        c->pixels[k] = NULL;
    }
}

/* The scripted failure point. When the script names this call, its chosen result comes back every
   time until the script changes; an empty name disables it. Callers run it before they log or hand
   out anything, so a failed call leaves no trace in the log. */
static XrResult gate(const char* call) {
    if (s_script.fail_call[0] && strcmp(s_script.fail_call, call) == 0) return (XrResult)s_script.fail_result;
    return XR_SUCCESS;
}

/* Each handle taken here counts as a live object and needs one drop_handle, so a test can read
   live_objects after teardown to find what the bridge left behind. */
static uint64_t new_handle(void) {
    s_log.live_objects++;
    return s_next_handle++;
}

static void drop_handle(void) {
    /* Stops at zero, so a destroy without a matching create cannot take the count below it. */
    if (s_log.live_objects) s_log.live_objects--;
}

static XrPosef to_pose(const StandinXrPose* p) {
    XrPosef o;
    o.position.x = p->position[0];
    o.position.y = p->position[1];
    o.position.z = p->position[2];
    o.orientation.x = p->orientation[0];
    o.orientation.y = p->orientation[1];
    o.orientation.z = p->orientation[2];
    o.orientation.w = p->orientation[3];
    return o;
}

/* ---- instance ---- */

static XrResult XRAPI_CALL rt_enumerate_extensions(const char* layer, uint32_t cap, uint32_t* count,
                                                   XrExtensionProperties* props) {
    (void)layer;
    *count = 1;
    /* OpenXR's two-call pattern: a capacity of 0 asks only for the count, and `props` is not
       touched. The other enumerations here do the same. */
    if (cap == 0) return XR_SUCCESS;
    if (cap < 1) return XR_ERROR_SIZE_INSUFFICIENT;
    strcpy(props[0].extensionName, XR_KHR_OPENGL_ENABLE_EXTENSION_NAME);
    props[0].extensionVersion = XR_KHR_opengl_enable_SPEC_VERSION;
    return XR_SUCCESS;
}

static XrResult XRAPI_CALL rt_create_instance(const XrInstanceCreateInfo* info, XrInstance* instance) {
    /* Without a script from the test, the defaults must be in place before predicted_time is read
       below. */
    if (!s_script_set) default_script();
    XrResult r = gate("xrCreateInstance");
    if (r != XR_SUCCESS) return r;
    /* The log covers one instance. The reset comes after the failure check, so a refused create
       leaves the previous instance's log readable. */
    memset(&s_log, 0, sizeof s_log);
    memset(s_chains, 0, sizeof s_chains);
    s_event_count = 0;
    s_requirements_asked = 0;
    s_session_running = 0;
    s_first_action_space = 0;
    s_frame_time = s_script.predicted_time;
    s_log.instances = 1;
    snprintf(s_log.application, sizeof s_log.application, "%s", info->applicationInfo.applicationName);
    /* Joins the enabled extensions into one string with single spaces, "A" and "B" giving "A B".
       snprintf cuts the text at the buffer's end and keeps it terminated. */
    for (uint32_t i = 0; i < info->enabledExtensionCount; i++) {
        size_t n = strlen(s_log.extensions);
        snprintf(s_log.extensions + n, sizeof s_log.extensions - n, "%s%s", n ? " " : "",
                 info->enabledExtensionNames[i]);
    }
    *instance = (XrInstance)new_handle();
    return XR_SUCCESS;
}

static XrResult XRAPI_CALL rt_destroy_instance(XrInstance instance) {
    (void)instance;
    drop_handle();
    return XR_SUCCESS;
}

static XrResult XRAPI_CALL rt_instance_properties(XrInstance instance, XrInstanceProperties* props) {
    (void)instance;
    XrResult r = gate("xrGetInstanceProperties");
    if (r != XR_SUCCESS) return r;
    props->runtimeVersion = XR_MAKE_VERSION(0, 7, 3);
    snprintf(props->runtimeName, sizeof props->runtimeName, "karvo stand-in");
    return XR_SUCCESS;
}

static XrResult XRAPI_CALL rt_get_system(XrInstance instance, const XrSystemGetInfo* info, XrSystemId* id) {
    (void)instance;
    XrResult r = gate("xrGetSystem");
    if (r != XR_SUCCESS) return r;
    /* Checked after the scripted failure, so a script's result wins over this one. */
    if (info->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY) return XR_ERROR_FORM_FACTOR_UNSUPPORTED;
    *id = 7;
    return XR_SUCCESS;
}

static XrResult XRAPI_CALL rt_gl_requirements(XrInstance instance, XrSystemId id, XrGraphicsRequirementsOpenGLKHR* req) {
    (void)instance;
    (void)id;
    XrResult r = gate("xrGetOpenGLGraphicsRequirementsKHR");
    if (r != XR_SUCCESS) return r;
    req->minApiVersionSupported = s_script.gl_min;
    req->maxApiVersionSupported = s_script.gl_max;
    /* The flag is what rt_create_session checks; the log's counter beside it is only for the test
       to read. */
    s_requirements_asked = 1;
    s_log.requirements_asked++;
    return XR_SUCCESS;
}

static XrResult XRAPI_CALL rt_string_to_path(XrInstance instance, const char* s, XrPath* path) {
    (void)instance;
    /* Any stable non-zero value will do. */
    uint64_t h = 1469598103934665603ull;
    /* The same string gives the same path each time, which hand_of relies on. The unsigned char
       cast keeps the result independent of whether char is signed, and unsigned overflow simply
       wraps. Setting the low bit afterwards keeps the path from being XR_NULL_PATH, which is 0. */
    for (; *s; s++) h = (h ^ (unsigned char)*s) * 1099511628211ull;
    *path = h | 1;
    return XR_SUCCESS;
}

/* Delivers one queued state per call, oldest first, and XR_EVENT_UNAVAILABLE once the queue is
   empty, so the bridge must poll in a loop to see several transitions. */
static XrResult XRAPI_CALL rt_poll_event(XrInstance instance, XrEventDataBuffer* buf) {
    (void)instance;
    if (s_event_count == 0) return XR_EVENT_UNAVAILABLE;
    XrEventDataSessionStateChanged* ev = (XrEventDataSessionStateChanged*)buf;
    /* This also wipes the type the caller wrote into the buffer, so the event's own type has to be
       set after it. */
    memset(buf, 0, sizeof *buf);
    ev->type = XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED;
    ev->state = s_events[0];
    ev->time = s_frame_time;
    /* With a single event left the length is 0 and nothing moves. */
    memmove(s_events, s_events + 1, sizeof s_events[0] * (size_t)(s_event_count - 1));
    s_event_count--;
    return XR_SUCCESS;
}

/* ---- session ---- */

static XrResult XRAPI_CALL rt_create_session(XrInstance instance, const XrSessionCreateInfo* info, XrSession* session) {
    (void)instance;
    /* OpenXR requires the graphics requirements to be queried before a session is created. This
       comes ahead of the scripted failure, so a bridge that skips the query always gets this
       error. */
    if (!s_requirements_asked) return XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING;
    XrResult r = gate("xrCreateSession");
    if (r != XR_SUCCESS) return r;
    const XrGraphicsBindingOpenGLXlibKHR* b = (const XrGraphicsBindingOpenGLXlibKHR*)info->next;
    if (!b || b->type != XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR) return XR_ERROR_GRAPHICS_DEVICE_INVALID;
    /* Only recorded: a binding with a null display, drawable or context still gets its session,
       and the test judges the flag. */
    s_log.binding_complete = b->xDisplay && b->glxDrawable && b->glxContext;
    s_log.sessions++;
    /* States left over from an earlier session must not reach the new one. */
    s_event_count = 0;
    standin_xr_queue_state(XR_SESSION_STATE_IDLE);
    /* With withhold_ready the session stays at IDLE, until the test queues READY itself through
       standin_xr_queue_state. */
    if (!s_script.withhold_ready) standin_xr_queue_state(XR_SESSION_STATE_READY);
    *session = (XrSession)new_handle();
    return XR_SUCCESS;
}

static XrResult XRAPI_CALL rt_destroy_session(XrSession session) {
    (void)session;
    s_log.sessions_destroyed++;
    s_session_running = 0;
    drop_handle();
    return XR_SUCCESS;
}

/* Accepts only stereo views, then marks the session running, which rt_wait_frame requires. */
static XrResult XRAPI_CALL rt_begin_session(XrSession session, const XrSessionBeginInfo* info) {
    (void)session;
    XrResult r = gate("xrBeginSession");
    if (r != XR_SUCCESS) return r;
    if (info->primaryViewConfigurationType != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO)
        return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
    s_log.sessions_begun++;
    s_session_running = 1;
    /* All three transitions are queued at once but arrive over three polls, so the bridge passes
       through each state on its way to FOCUSED. */
    standin_xr_queue_state(XR_SESSION_STATE_SYNCHRONIZED);
    standin_xr_queue_state(XR_SESSION_STATE_VISIBLE);
    standin_xr_queue_state(XR_SESSION_STATE_FOCUSED);
    return XR_SUCCESS;
}

/* Does not consult the script's failure, so ending a session always succeeds. Frame waits are
   refused from here on. */
static XrResult XRAPI_CALL rt_end_session(XrSession session) {
    (void)session;
    s_log.sessions_ended++;
    s_session_running = 0;
    standin_xr_queue_state(XR_SESSION_STATE_IDLE);
    return XR_SUCCESS;
}

/* The requested kind of space is not kept: rt_locate_space answers with the head pose for whatever
   is not one of the four action spaces. */
static XrResult XRAPI_CALL rt_create_reference_space(XrSession session, const XrReferenceSpaceCreateInfo* info,
                                                     XrSpace* space) {
    (void)session;
    (void)info;
    XrResult r = gate("xrCreateReferenceSpace");
    if (r != XR_SUCCESS) return r;
    *space = (XrSpace)new_handle();
    return XR_SUCCESS;
}

static XrResult XRAPI_CALL rt_destroy_space(XrSpace space) {
    (void)space;
    drop_handle();
    return XR_SUCCESS;
}

/* Spaces: the bridge's first two reference spaces are local and view; action
 * spaces follow in its creation order (grip left, grip right, aim left, aim
 * right). The handle tells them apart by subtraction from the first. */

static XrResult XRAPI_CALL rt_locate_space(XrSpace space, XrSpace base, XrTime time, XrSpaceLocation* loc) {
    (void)base;
    (void)time;
    XrResult r = gate("xrLocateSpace");
    if (r != XR_SUCCESS) return r;
    const StandinXrPose* p = &s_script.head;
    const uint64_t h = (uint64_t)space;
    /* Four consecutive handles belong to the controllers. If the left grip space is 0x1006, then
       0x1006 and 0x1007 read grip 0 and 1, and 0x1008 and 0x1009 read aim 0 and 1. Any other
       space, or none created yet, falls through to the head. */
    if (s_first_action_space && h >= s_first_action_space && h < s_first_action_space + 4) {
        const uint64_t k = h - s_first_action_space;
        p = k < 2 ? &s_script.grip[k] : &s_script.aim[k - 2];
    }
    loc->pose = to_pose(p);
    /* The pose is reported as valid but not as tracked; view_flags in the script affects only
       rt_locate_views. */
    loc->locationFlags = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT;
    return XR_SUCCESS;
}

/* ---- actions ---- */

static XrResult XRAPI_CALL rt_create_action_set(XrInstance instance, const XrActionSetCreateInfo* info, XrActionSet* set) {
    (void)instance;
    (void)info;
    XrResult r = gate("xrCreateActionSet");
    if (r != XR_SUCCESS) return r;
    *set = (XrActionSet)new_handle();
    return XR_SUCCESS;
}

static XrResult XRAPI_CALL rt_destroy_action_set(XrActionSet set) {
    (void)set;
    drop_handle();
    return XR_SUCCESS;
}

/* Actions are told apart by name. */
enum { kActTrigger = 1, kActSqueeze, kActStick, kActPrimary, kActSecondary, kActMenu, kActStickClick, kActGrip, kActAim };
/* Indexed by the kAct values, so both lists must keep the same order. The empty entry fills index
   0, which would be the null action. */
static const char* const kActionNames[] = {"", "trigger", "squeeze", "stick", "primary", "secondary", "menu", "stick_click",
                                           "grip", "aim"};

/* The action's handle is its kAct number, not a value from new_handle, which lets the state calls
   compare it directly. Actions are therefore not counted as live objects, and destroying one does
   nothing. A name outside the table is refused. */
static XrResult XRAPI_CALL rt_create_action(XrActionSet set, const XrActionCreateInfo* info, XrAction* action) {
    (void)set;
    XrResult r = gate("xrCreateAction");
    if (r != XR_SUCCESS) return r;
    for (uintptr_t i = 1; i < sizeof kActionNames / sizeof kActionNames[0]; i++)
        if (strcmp(info->actionName, kActionNames[i]) == 0) {
            *action = (XrAction)i;
            return XR_SUCCESS;
        }
    return XR_ERROR_NAME_INVALID;
}

static XrResult XRAPI_CALL rt_destroy_action(XrAction action) {
    (void)action;
    return XR_SUCCESS;
}

/* The suggested bindings are not examined; the call fails only when the script says so. */
static XrResult XRAPI_CALL rt_suggest(XrInstance instance, const XrInteractionProfileSuggestedBinding* s) {
    (void)instance;
    (void)s;
    return gate("xrSuggestInteractionProfileBindings");
}

static XrResult XRAPI_CALL rt_attach(XrSession session, const XrSessionActionSetsAttachInfo* info) {
    (void)session;
    (void)info;
    return gate("xrAttachSessionActionSets");
}

static XrResult XRAPI_CALL rt_create_action_space(XrSession session, const XrActionSpaceCreateInfo* info, XrSpace* space) {
    (void)session;
    XrResult r = gate("xrCreateActionSpace");
    if (r != XR_SUCCESS) return r;
    /* Taken from the shared sequence, so the four action spaces must be created one after another
       with no other handle between them; otherwise the offsets in rt_locate_space point at the
       wrong hand or pose. */
    const uint64_t h = new_handle();
    /* Grip spaces come first, left hand first. */
    if ((uintptr_t)info->action == kActGrip && !s_first_action_space) s_first_action_space = h;
    *space = (XrSpace)h;
    return XR_SUCCESS;
}

static XrResult XRAPI_CALL rt_sync(XrSession session, const XrActionsSyncInfo* info) {
    (void)session;
    (void)info;
    XrResult r = gate("xrSyncActions");
    if (r != XR_SUCCESS) return r;
    /* Syncs are only counted. The state calls read the script directly, so new input shows without
       one. */
    s_log.syncs++;
    return XR_SUCCESS;
}

/* Gives 0 for the left hand and 1 for any other path, the null path included. These are the
   indices of the script's per-hand arrays. */
static int hand_of(XrPath sub) {
    XrPath left = 0;
    rt_string_to_path(XR_NULL_HANDLE, "/user/hand/left", &left);
    return sub == left ? 0 : 1;
}

static XrResult XRAPI_CALL rt_state_float(XrSession session, const XrActionStateGetInfo* info, XrActionStateFloat* st) {
    (void)session;
    const int h = hand_of(info->subactionPath);
    const uintptr_t a = (uintptr_t)info->action;
    /* Every action other than the trigger reads the squeeze value here. */
    st->currentState = a == kActTrigger ? s_script.trigger[h] : s_script.squeeze[h];
    st->isActive = XR_TRUE;
    return XR_SUCCESS;
}

static XrResult XRAPI_CALL rt_state_vec2(XrSession session, const XrActionStateGetInfo* info, XrActionStateVector2f* st) {
    (void)session;
    const int h = hand_of(info->subactionPath);
    st->currentState.x = s_script.stick[h][0];
    st->currentState.y = s_script.stick[h][1];
    st->isActive = XR_TRUE;
    return XR_SUCCESS;
}

static XrResult XRAPI_CALL rt_state_bool(XrSession session, const XrActionStateGetInfo* info, XrActionStateBoolean* st) {
    (void)session;
    const int h = hand_of(info->subactionPath);
    /* Button bits follow the enum from kActPrimary: primary 0, secondary 1, menu 2, stick click 3.
       A script value of 5 for a hand therefore presses primary and menu. */
    const int bit = (int)((uintptr_t)info->action - kActPrimary);
    st->currentState = (s_script.buttons[h] >> bit) & 1u ? XR_TRUE : XR_FALSE;
    /* The menu button exists on the left controller only. */
    st->isActive = (uintptr_t)info->action == kActMenu && h == 1 ? XR_FALSE : XR_TRUE;
    return XR_SUCCESS;
}

/* The pose action is active on both hands; the pose itself comes from rt_locate_space. */
static XrResult XRAPI_CALL rt_state_pose(XrSession session, const XrActionStateGetInfo* info, XrActionStatePose* st) {
    (void)session;
    (void)info;
    st->isActive = XR_TRUE;
    return XR_SUCCESS;
}

/* ---- swapchains ---- */

static XrResult XRAPI_CALL rt_enumerate_formats(XrSession session, uint32_t cap, uint32_t* count, int64_t* formats) {
    (void)session;
    XrResult r = gate("xrEnumerateSwapchainFormats");
    if (r != XR_SUCCESS) return r;
    *count = s_script.format_count;
    if (cap == 0) return XR_SUCCESS;
    /* The count is already written, so a caller with too small an array learns the size it needs. */
    if (cap < s_script.format_count) return XR_ERROR_SIZE_INSUFFICIENT;
    /* Formats go out in the script's order, which OpenXR defines as the runtime's preference, so a
       test can steer the bridge's choice by reordering them. */
    for (uint32_t i = 0; i < s_script.format_count; i++) formats[i] = s_script.formats[i];
    return XR_SUCCESS;
}

static XrResult XRAPI_CALL rt_create_swapchain(XrSession session, const XrSwapchainCreateInfo* info, XrSwapchain* sc) {
    (void)session;
    XrResult r = gate("xrCreateSwapchain");
    if (r != XR_SUCCESS) return r;
    /* Takes the first free slot, and the handle is 0x100 plus its index: slot 2 gives 0x102. With
       all kChains slots in use the call ends in XR_ERROR_LIMIT_REACHED. */
    for (int i = 0; i < kChains; i++)
        if (!s_chains[i].used) {
            /* A reused slot still holds its old `next`; clearing it makes a new chain start at
               image 0. */
            memset(&s_chains[i], 0, sizeof s_chains[i]);
            s_chains[i].used = 1;
            s_chains[i].width = info->width;
            s_chains[i].height = info->height;
            s_chains[i].format = info->format;
            s_log.swapchains_created++;
            s_log.last_swapchain_format = info->format;
            s_log.last_swapchain_size[0] = info->width;
            s_log.last_swapchain_size[1] = info->height;
            /* Counted by hand because the handle comes from the slot, not from new_handle;
               creating swapchains thus leaves no gaps in the handle sequence. */
            s_log.live_objects++;
            *sc = (XrSwapchain)(uintptr_t)(0x100 + i);
            return XR_SUCCESS;
        }
    return XR_ERROR_LIMIT_REACHED;
}

static Chain* chain_of(XrSwapchain sc) {
    /* A handle below 0x100 wraps to a huge unsigned number, so the single comparison below rejects
       values on both sides of the range. A destroyed chain gives NULL as well. */
    const uintptr_t i = (uintptr_t)sc - 0x100;
    return i < kChains && s_chains[i].used ? &s_chains[i] : NULL;
}

static XrResult XRAPI_CALL rt_destroy_swapchain(XrSwapchain sc) {
    Chain* c = chain_of(sc);
    if (!c) return XR_ERROR_HANDLE_INVALID;
    drop_images(c);
    /* The slot is free again at once, so the next swapchain may get this same handle value. */
    c->used = 0;
    s_log.swapchains_destroyed++;
    drop_handle();
    return XR_SUCCESS;
}

static uint32_t image_name(XrSwapchain sc, uint32_t k) {
    /* Slot 0 gives 1000 to 1002 and slot 7 gives 8000 to 8002: never 0, and distinct between live
       chains, so a test can tell from the name which chain and image were used. */
    return (uint32_t)(1000 * ((uintptr_t)sc - 0x100 + 1) + k);
}

static XrResult XRAPI_CALL rt_enumerate_images(XrSwapchain sc, uint32_t cap, uint32_t* count,
                                               XrSwapchainImageBaseHeader* images) {
    XrResult r = gate("xrEnumerateSwapchainImages");
    if (r != XR_SUCCESS) return r;
    *count = kImages;
    if (cap == 0) return XR_SUCCESS;
    if (cap < kImages) return XR_ERROR_SIZE_INSUFFICIENT;
    XrSwapchainImageOpenGLKHR* gl = (XrSwapchainImageOpenGLKHR*)images;
    Chain* c = chain_of(sc);
    if (!c) return XR_ERROR_HANDLE_INVALID;
    /* OpenXR has the caller set the type of every array element before the call; one left unset
       fails the whole call. */
    for (uint32_t k = 0; k < kImages; k++)
        if (gl[k].type != XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR) return XR_ERROR_VALIDATION_FAILURE;
    /* Real textures are made at the first call that asks for the images, not with the swapchain,
       and kept for later calls. The GL context must be current on this thread. */
    if (s_script.real_images && !c->tex[0]) {
        if (!gl_ready()) return XR_ERROR_GRAPHICS_DEVICE_INVALID;
        /* The caller's own texture binding is saved here and restored after the loop, so that
           making the images does not disturb its GL state. */
        GLint bound = 0;
        s_gl.get_int(GL_TEXTURE_BINDING_2D, &bound);
        s_gl.gen(kImages, c->tex);
        for (uint32_t k = 0; k < kImages; k++) {
            s_gl.bind(GL_TEXTURE_2D, c->tex[k]);
            s_gl.image(GL_TEXTURE_2D, 0, (GLint)c->format, (GLsizei)c->width, (GLsizei)c->height, 0, GL_RGBA,
                       GL_UNSIGNED_BYTE, NULL);
        }
        s_gl.bind(GL_TEXTURE_2D, (GLuint)bound);
    }
    for (uint32_t k = 0; k < kImages; k++) gl[k].image = c->tex[k] ? c->tex[k] : image_name(sc, k);
    return XR_SUCCESS;
}

/* Hands out images in turn, 0, 1, 2, 0, and allows one acquired image per chain: a second acquire
   before the release is an order error. */
static XrResult XRAPI_CALL rt_acquire(XrSwapchain sc, const XrSwapchainImageAcquireInfo* info, uint32_t* index) {
    (void)info;
    XrResult r = gate("xrAcquireSwapchainImage");
    if (r != XR_SUCCESS) return r;
    Chain* c = chain_of(sc);
    if (!c) return XR_ERROR_HANDLE_INVALID;
    if (c->acquired) return XR_ERROR_CALL_ORDER_INVALID;
    c->acquired = 1;
    *index = c->next;
    c->next = (c->next + 1) % kImages;
    s_log.acquired++;
    return XR_SUCCESS;
}

/* Returns at once, as no compositor holds the image. An unknown chain and one with nothing
   acquired get the same error. */
static XrResult XRAPI_CALL rt_wait_image(XrSwapchain sc, const XrSwapchainImageWaitInfo* info) {
    (void)info;
    Chain* c = chain_of(sc);
    if (!c || !c->acquired) return XR_ERROR_CALL_ORDER_INVALID;
    return gate("xrWaitSwapchainImage");
}

static XrResult XRAPI_CALL rt_release(XrSwapchain sc, const XrSwapchainImageReleaseInfo* info) {
    (void)info;
    Chain* c = chain_of(sc);
    if (!c || !c->acquired) return XR_ERROR_CALL_ORDER_INVALID;
    c->acquired = 0;
    s_log.released++;
    /* The image just handed back is the one before c->next. */
    const uint32_t k = (c->next + kImages - 1) % kImages;
    /* Only real textures are read back. The copy is taken at release because that is when the
       bridge has finished drawing, and standin_xr_image later returns it. */
    if (c->tex[k] && gl_ready()) {
        const size_t bytes = (size_t)c->width * c->height * 4;
        /* Allocated at the first release and reused, since a chain's size never changes. If the
           allocation fails, the release still succeeds and standin_xr_image reports 0 for this
           image. */
        if (!c->pixels[k]) c->pixels[k] = (uint8_t*)malloc(bytes);
        if (c->pixels[k]) {
            GLint bound = 0, pack = 4;
            s_gl.get_int(GL_TEXTURE_BINDING_2D, &bound);
            s_gl.get_int(GL_PACK_ALIGNMENT, &pack);
            /* Rows must be packed tightly to fit the buffer: at an alignment of 8, a 5 pixel row
               of 20 bytes would be padded to 24 and the read would run past the end. The caller's
               setting is restored below. */
            s_gl.pixel_store(GL_PACK_ALIGNMENT, 1);
            s_gl.bind(GL_TEXTURE_2D, c->tex[k]);
            s_gl.get_image(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, c->pixels[k]);
            s_gl.bind(GL_TEXTURE_2D, (GLuint)bound);
            s_gl.pixel_store(GL_PACK_ALIGNMENT, pack);
        }
    }
    return XR_SUCCESS;
}

/* ---- frames and views ---- */

static XrResult XRAPI_CALL rt_wait_frame(XrSession session, const XrFrameWaitInfo* info, XrFrameState* st) {
    (void)session;
    (void)info;
    /* Frames are allowed only between rt_begin_session and the end of the session. */
    if (!s_session_running) return XR_ERROR_SESSION_NOT_RUNNING;
    XrResult r = gate("xrWaitFrame");
    if (r != XR_SUCCESS) return r;
    s_log.waits++;
    st->predictedDisplayTime = s_frame_time;
    st->predictedDisplayPeriod = 11111111;
    st->shouldRender = s_script.should_render ? XR_TRUE : XR_FALSE;
    /* Each successful wait moves the clock on by one period, about 90 frames a second, without
       sleeping. From the default start the times are 1000000000, 1011111111 and 1022222222; a
       scripted failure does not advance it. */
    s_frame_time += 11111111;
    return XR_SUCCESS;
}

static XrResult XRAPI_CALL rt_begin_frame(XrSession session, const XrFrameBeginInfo* info) {
    (void)session;
    (void)info;
    XrResult r = gate("xrBeginFrame");
    if (r != XR_SUCCESS) return r;
    /* Only counted; a test can compare waits, begins and ends to check that the bridge pairs them. */
    s_log.begins++;
    return XR_SUCCESS;
}

static XrResult XRAPI_CALL rt_end_frame(XrSession session, const XrFrameEndInfo* info) {
    (void)session;
    XrResult r = gate("xrEndFrame");
    if (r != XR_SUCCESS) return r;
    s_log.ends++;
    s_log.last_display_time = info->displayTime;
    s_log.last_layer_count = info->layerCount;
    /* 0 stands for no layer or one of another type, 1 for a projection, 2 for a quad. Only the
       first layer is looked at, and the fields of the other kind keep the values of earlier
       frames, so read this first. */
    s_log.last_layer_kind = 0;
    if (info->layerCount > 0) {
        const XrCompositionLayerBaseHeader* l = info->layers[0];
        if (l->type == XR_TYPE_COMPOSITION_LAYER_PROJECTION) {
            const XrCompositionLayerProjection* p = (const XrCompositionLayerProjection*)l;
            s_log.last_layer_kind = 1;
            for (uint32_t e = 0; e < p->viewCount && e < 2; e++) {
                const XrSwapchainSubImage* si = &p->views[e].subImage;
                const Chain* ch = chain_of(si->swapchain);
                /* The image a layer shows is the chain's most recently acquired one, computed as
                   in rt_release. A swapchain that is not live is logged as image 0. */
                const uint32_t k = ch ? (ch->next + kImages - 1) % kImages : 0;
                s_log.projection_images[e] = !ch ? 0 : ch->tex[k] ? ch->tex[k] : image_name(si->swapchain, k);
            }
            /* The rectangle is logged for the first view only, while the images are logged for
               both eyes. */
            const XrRect2Di* rc = &p->views[0].subImage.imageRect;
            s_log.projection_rect[0] = rc->offset.x;
            s_log.projection_rect[1] = rc->offset.y;
            s_log.projection_rect[2] = rc->extent.width;
            s_log.projection_rect[3] = rc->extent.height;
        } else if (l->type == XR_TYPE_COMPOSITION_LAYER_QUAD) {
            const XrCompositionLayerQuad* q = (const XrCompositionLayerQuad*)l;
            s_log.last_layer_kind = 2;
            s_log.quad_size[0] = q->size.width;
            s_log.quad_size[1] = q->size.height;
            s_log.quad_position[0] = q->pose.position.x;
            s_log.quad_position[1] = q->pose.position.y;
            s_log.quad_position[2] = q->pose.position.z;
            const Chain* ch = chain_of(q->subImage.swapchain);
            const uint32_t k = ch ? (ch->next + kImages - 1) % kImages : 0;
            s_log.quad_image = !ch ? 0 : ch->tex[k] ? ch->tex[k] : image_name(q->subImage.swapchain, k);
            s_log.quad_rect[0] = q->subImage.imageRect.extent.width;
            s_log.quad_rect[1] = q->subImage.imageRect.extent.height;
        }
    }
    return XR_SUCCESS;
}

static XrResult XRAPI_CALL rt_locate_views(XrSession session, const XrViewLocateInfo* info, XrViewState* state,
                                           uint32_t cap, uint32_t* count, XrView* views) {
    (void)session;
    (void)info;
    XrResult r = gate("xrLocateViews");
    if (r != XR_SUCCESS) return r;
    *count = 2;
    if (cap == 0) return XR_SUCCESS;
    if (cap < 2) return XR_ERROR_SIZE_INSUFFICIENT;
    /* Comes straight from the script, so a test can take away the valid or tracked bits to imitate
       lost tracking while the poses are still filled in. */
    state->viewStateFlags = s_script.view_flags;
    for (int e = 0; e < 2; e++) {
        views[e].pose = to_pose(&s_script.eye[e]);
        views[e].fov.angleLeft = s_script.fov[e][0];
        views[e].fov.angleRight = s_script.fov[e][1];
        views[e].fov.angleUp = s_script.fov[e][2];
        views[e].fov.angleDown = s_script.fov[e][3];
    }
    return XR_SUCCESS;
}

/* ---- lookup ---- */

typedef struct {
    const char* name;
    PFN_xrVoidFunction fn;
} Entry;
/* Casts each function to the one pointer type the table holds; the caller has to cast it back to
   its real signature before calling. */
#define E(n, f) {n, (PFN_xrVoidFunction)f}
/* A function can be reached only if it is listed here under its exact OpenXR name; any other name
   is answered with XR_ERROR_FUNCTION_UNSUPPORTED. */
static const Entry kEntries[] = {
    E("xrEnumerateInstanceExtensionProperties", rt_enumerate_extensions),
    E("xrCreateInstance", rt_create_instance),
    E("xrDestroyInstance", rt_destroy_instance),
    E("xrGetInstanceProperties", rt_instance_properties),
    E("xrGetSystem", rt_get_system),
    E("xrGetOpenGLGraphicsRequirementsKHR", rt_gl_requirements),
    E("xrStringToPath", rt_string_to_path),
    E("xrPollEvent", rt_poll_event),
    E("xrCreateSession", rt_create_session),
    E("xrDestroySession", rt_destroy_session),
    E("xrBeginSession", rt_begin_session),
    E("xrEndSession", rt_end_session),
    E("xrCreateReferenceSpace", rt_create_reference_space),
    E("xrDestroySpace", rt_destroy_space),
    E("xrLocateSpace", rt_locate_space),
    E("xrCreateActionSet", rt_create_action_set),
    E("xrDestroyActionSet", rt_destroy_action_set),
    E("xrCreateAction", rt_create_action),
    E("xrDestroyAction", rt_destroy_action),
    E("xrSuggestInteractionProfileBindings", rt_suggest),
    E("xrAttachSessionActionSets", rt_attach),
    E("xrCreateActionSpace", rt_create_action_space),
    E("xrSyncActions", rt_sync),
    E("xrGetActionStateFloat", rt_state_float),
    E("xrGetActionStateVector2f", rt_state_vec2),
    E("xrGetActionStateBoolean", rt_state_bool),
    E("xrGetActionStatePose", rt_state_pose),
    E("xrEnumerateSwapchainFormats", rt_enumerate_formats),
    E("xrCreateSwapchain", rt_create_swapchain),
    E("xrDestroySwapchain", rt_destroy_swapchain),
    E("xrEnumerateSwapchainImages", rt_enumerate_images),
    E("xrAcquireSwapchainImage", rt_acquire),
    E("xrWaitSwapchainImage", rt_wait_image),
    E("xrReleaseSwapchainImage", rt_release),
    E("xrWaitFrame", rt_wait_frame),
    E("xrBeginFrame", rt_begin_frame),
    E("xrEndFrame", rt_end_frame),
    E("xrLocateViews", rt_locate_views),
};
#undef E

/* The instance is ignored, so lookups also work with a null one, as is needed for the calls made
   before an instance exists. On failure the pointer is set to NULL. */
static XrResult XRAPI_CALL rt_get_proc(XrInstance instance, const char* name, PFN_xrVoidFunction* fn) {
    (void)instance;
    for (size_t i = 0; i < sizeof kEntries / sizeof kEntries[0]; i++)
        if (strcmp(kEntries[i].name, name) == 0) {
            *fn = kEntries[i].fn;
            return XR_SUCCESS;
        }
    /* Handled apart from the table, which is defined before this function. */
    if (strcmp(name, "xrGetInstanceProcAddr") == 0) {
        *fn = (PFN_xrVoidFunction)rt_get_proc;
        return XR_SUCCESS;
    }
    *fn = NULL;
    return XR_ERROR_FUNCTION_UNSUPPORTED;
}

/* The entry point the OpenXR loader looks up by name after loading the library. It agrees on an
   interface version and passes back rt_get_proc, through which the other runtime calls are found. */
EXPORT XrResult XRAPI_CALL xrNegotiateLoaderRuntimeInterface(const NegotiateLoaderInfo* info, NegotiateRuntimeRequest* req) {
    if (!info || !req || info->structType != LOADER_STRUCT_LOADER_INFO || req->structType != LOADER_STRUCT_RUNTIME_REQUEST)
        return XR_ERROR_INITIALIZATION_FAILED;
    /* Only interface version 1 is spoken, so it must lie within the loader's range: 1 to 1 is
       accepted, a minimum of 2 is refused. */
    if (info->minInterfaceVersion > 1 || info->maxInterfaceVersion < 1) return XR_ERROR_INITIALIZATION_FAILED;
    req->runtimeInterfaceVersion = 1;
    req->runtimeApiVersion = XR_CURRENT_API_VERSION;
    req->getInstanceProcAddr = rt_get_proc;
    return XR_SUCCESS;
}
