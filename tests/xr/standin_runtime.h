/* The stand-in OpenXR runtime's control surface: the tests load the same
 * library the loader loads (one copy in the process) and script what the
 * runtime answers, then read back what the bridge asked of it. Plain C, no
 * OpenXR types, so both sides include it. */
#ifndef KARVO_TESTS_XR_STANDIN_RUNTIME_H
#define KARVO_TESTS_XR_STANDIN_RUNTIME_H

#include <stdint.h>

typedef struct StandinXrPose {
    float position[3];    /* metres */
    float orientation[4]; /* x, y, z, w */
} StandinXrPose;

typedef struct StandinXrScript {
    char fail_call[64];        /* the runtime entry that fails ("" none) */
    int32_t fail_result;       /* the XrResult it returns */
    int32_t withhold_ready;    /* the session never becomes ready */
    int32_t should_render;     /* frame state's shouldRender (default 1) */
    uint32_t view_flags;       /* XrViewStateFlags of located views */
    StandinXrPose eye[2];      /* left, right */
    float fov[2][4];           /* left, right, up, down, radians */
    StandinXrPose head;        /* the view space in the local space */
    StandinXrPose grip[2];     /* left, right hand */
    StandinXrPose aim[2];
    float trigger[2], squeeze[2];
    float stick[2][2];
    uint32_t buttons[2];       /* bit 0 primary, 1 secondary, 2 menu, 3 stick click */
    int64_t formats[4];        /* swapchain formats offered, in order */
    uint32_t format_count;
    uint64_t gl_min, gl_max;   /* XrVersion the runtime asks for */
    int64_t predicted_time;    /* of the first frame; +11111111 ns per frame */
    int32_t real_images;       /* swapchain images are GL textures on the current context,
                                  read back at each release (standin_xr_image_fn) */
} StandinXrScript;

typedef struct StandinXrLog {
    uint32_t instances, sessions, sessions_begun, sessions_ended, sessions_destroyed;
    uint32_t requirements_asked;    /* before the session, as OpenXR requires */
    uint32_t binding_complete;      /* the session got display, drawable and context */
    uint32_t swapchains_created, swapchains_destroyed, live_objects;
    uint32_t waits, begins, ends, syncs;
    uint32_t acquired, released;
    uint32_t last_layer_count;      /* of the last xrEndFrame */
    uint32_t last_layer_kind;       /* 1 projection, 2 quad */
    uint32_t projection_images[2];  /* GL texture per eye in the last projection layer */
    int32_t projection_rect[4];     /* x, y, w, h of the left eye's sub-image */
    float quad_size[2];             /* metres */
    float quad_position[3];
    int64_t last_swapchain_format;
    uint32_t last_swapchain_size[2];
    int64_t last_display_time;
    char application[128];
    char extensions[128];           /* enabled extensions, space separated */
    uint32_t quad_image;            /* GL texture of the last quad layer */
    int32_t quad_rect[2];           /* its sub-image's width, height */
} StandinXrLog;

/* Session states the tests may inject (XrSessionState values). */
#define STANDIN_XR_STATE_STOPPING 6
#define STANDIN_XR_STATE_LOSS_PENDING 7
#define STANDIN_XR_STATE_EXITING 8

typedef void (*standin_xr_script_fn)(const StandinXrScript* script);
typedef void (*standin_xr_log_fn)(StandinXrLog* out);
typedef void (*standin_xr_queue_state_fn)(int32_t state);
/* With real images: the RGBA bytes (GL row order) the image held at its
 * last release; returns the byte count, 0 for an unknown or unreleased
 * image or a short buffer. */
typedef uint32_t (*standin_xr_image_fn)(uint32_t image, uint8_t* out, uint32_t capacity);

#endif
