/* The OpenXR bridge's records and operations, the mod-facing OpenXR entry
 * points that guard them, and the VR pose conversion. Built without the
 * OpenXR loader, or run on a machine without a runtime, the bridge answers
 * "not_compiled", never becomes active and answers frame operations with 0;
 * over a runtime it runs a session on the current GL context. Every record
 * keeps its shape either way, so mods, the presentation paths and the debug
 * server run unchanged.
 * Plain C records with natural alignment; sizes and the offsets that callers
 * index are pinned below. */
#ifndef KARVO_INCLUDE_PSX_OPENXR_H
#define KARVO_INCLUDE_PSX_OPENXR_H

#include <stddef.h>
#include <stdint.h>

#include "runtime/core/gte.h" /* DAZOreRenderView, the GTE's render pose */

#ifdef __cplusplus
extern "C" {
#endif

/* Controller input snapshot; index 0 and 1 are the two controllers. */
typedef struct PsxOpenxrInput {
    uint32_t struct_size;       /* 96 */
    uint32_t focused;           /* 0/1 */
    uint32_t active[2];         /* per controller, 0/1 */
    uint32_t synthetic;         /* 0/1 */
    float stick[2][2];          /* x, y per controller, -1..1 */
    uint64_t sequence;          /* one higher with every successful input read */
    float trigger[2];           /* 0..1 */
    float squeeze[2];           /* 0..1 */
    uint32_t trigger_active[2]; /* 0/1 */
    uint32_t squeeze_active[2]; /* 0/1 */
    uint32_t buttons[2];        /* button bits per controller */
    uint32_t buttons_active[2]; /* which button bits are reported */
} PsxOpenxrInput;

typedef struct PsxOpenxrHandPose {
    uint32_t active;           /* 0/1 */
    uint32_t flags;            /* runtime's validity bits */
    float position_m[3];       /* metres */
    float orientation_xyzw[4]; /* quaternion */
} PsxOpenxrHandPose;

/* Hand poses: two hands, two poses each. */
typedef struct PsxOpenxrHands {
    uint32_t struct_size;              /* 240 */
    uint32_t focused;                  /* 0/1 */
    uint32_t synthetic;                /* 0/1 */
    uint32_t origin_valid;             /* 0/1 */
    uint64_t sequence;                 /* one higher with every hands reset */
    uint64_t predicted_time;           /* runtime time, ns */
    uint32_t age_ms;                   /* 0xFFFFFFFF in every copy handed out */
    double origin_position_m[3];       /* metres */
    double origin_orientation_xyzw[4]; /* quaternion */
    PsxOpenxrHandPose pose[2][2];      /* [hand][pose] */
} PsxOpenxrHands;

typedef struct PsxOpenxrEyePose {
    float position_m[3];       /* metres */
    float orientation_xyzw[4]; /* quaternion */
} PsxOpenxrEyePose;

/* Bridge statistics, copied whole. A session is active when the first four
 * fields are all non-zero. */
typedef struct PsxOpenxrStats {
    uint32_t compiled; /* 1 once a runtime answered */
    uint32_t enabled;
    uint32_t initialized;
    uint32_t running;
    uint32_t state; /* session state */
    uint32_t tracking;
    uint32_t frame_open; /* the seventh field: a frame is between begin and end */
    int32_t result;
    int32_t last_failure_result;
    const char* last_failure; /* null when none (printed as an empty text) */
    uint64_t view_flags;
    const char* stage; /* null until the first enable ("off"), then "not_compiled"
                          without a runtime, else the session's phase ("ready",
                          "running", "stopped", "lost", "exited", "off") or the
                          step that failed ("instance", "system", "graphics",
                          "session", "space", "actions", "swapchain",
                          "session_begin", "frame", "views", "submit", "input") */
    uint64_t waits, submitted, empty, failures;
    uint64_t predicted_time; /* runtime time, ns */
    float ipd_m;             /* metres */
    double units_per_meter;
    uint64_t gl_version, min_gl_version, max_gl_version;
    int64_t swapchain_format; /* GL internal format */
    char runtime[128];        /* zero-terminated */
    PsxOpenxrEyePose eye[2];  /* left then right */
    float fov_lrud[2][4];     /* per eye: left, right, up, down, radians */
    DAZOreRenderView eye_view[2];
    uint64_t submitted_pair_id, submitted_guest_cycle, submitted_predicted_time;
    uint32_t submitted_layer;
    uint64_t quad_submitted;
    double quad_distance_m, quad_width_m, quad_height_m;
    uint32_t submitted_source;
    uint64_t native_submitted, submitted_native_frame, losses;
} PsxOpenxrStats;

#ifdef __cplusplus
static_assert(sizeof(PsxOpenxrInput) == 96, "PsxOpenxrInput size");
static_assert(offsetof(PsxOpenxrInput, sequence) == 40, "PsxOpenxrInput sequence");
static_assert(sizeof(PsxOpenxrHandPose) == 36, "PsxOpenxrHandPose size");
static_assert(sizeof(PsxOpenxrHands) == 240, "PsxOpenxrHands size");
static_assert(offsetof(PsxOpenxrHands, sequence) == 16, "PsxOpenxrHands sequence");
static_assert(offsetof(PsxOpenxrHands, age_ms) == 32, "PsxOpenxrHands age_ms");
static_assert(offsetof(PsxOpenxrHands, pose) == 96, "PsxOpenxrHands pose");
static_assert(sizeof(PsxOpenxrStats) == 616, "PsxOpenxrStats size");
static_assert(offsetof(PsxOpenxrStats, frame_open) == 24, "PsxOpenxrStats frame_open");
static_assert(offsetof(PsxOpenxrStats, stage) == 56, "PsxOpenxrStats stage");
static_assert(offsetof(PsxOpenxrStats, runtime) == 152, "PsxOpenxrStats runtime");
static_assert(offsetof(PsxOpenxrStats, eye_view) == 368, "PsxOpenxrStats eye_view");
static_assert(offsetof(PsxOpenxrStats, submitted_pair_id) == 520, "PsxOpenxrStats submitted_pair_id");
static_assert(offsetof(PsxOpenxrStats, losses) == 608, "PsxOpenxrStats losses");
#endif

/* Copies an image into a runtime swapchain texture: eye 0/1 for a stereo
 * eye, -1 for the native picture; 1 on success. */
typedef int (*psx_openxr_copy_fn)(int eye, uint32_t dst_texture, uint32_t width, uint32_t height);

/* ---- the bridge ---- */
int psx_openxr_enable(int on);
void psx_openxr_shutdown(void);
void psx_openxr_recenter(void);
int psx_openxr_session_active(void);
int psx_openxr_interp_gate(int a, int b, int c, int d);
void psx_openxr_stats(PsxOpenxrStats* out);
void psx_openxr_input_snapshot(PsxOpenxrInput* out);
int psx_openxr_input(PsxOpenxrInput* io);
int psx_openxr_hands(PsxOpenxrHands* io);
int psx_openxr_begin(uint32_t width, uint32_t height, double units_per_meter);
/* The guest camera of eye a (0 left, 1 right) in the frame begun last,
 * written to the DAZOreRenderView at address b; 0 without one. */
int psx_openxr_view(uint32_t a, uint64_t b);
int psx_openxr_quad(double distance_m, double width_m, double height_m);
void psx_openxr_pair_metadata(uint64_t pair_id, uint64_t guest_cycle);
void psx_openxr_native_metadata(uint64_t frame);
int psx_openxr_end(int submit, psx_openxr_copy_fn copy);

/* ---- the mod surface: guards in front of the bridge ---- */
int psx_mod_openxr_enable(int on);
void psx_mod_openxr_recenter(void);
int psx_mod_openxr_quad(double distance_m, double width_m, double height_m);
int psx_mod_openxr_native_surface(double distance_m, double width_m, double units_per_meter);
int psx_mod_openxr_begin(uint32_t width, uint32_t height, double units_per_meter);
int psx_mod_openxr_view(uint32_t a, uint64_t b);
int psx_mod_openxr_input(PsxOpenxrInput* io);
int psx_mod_openxr_hands(PsxOpenxrHands* io);
int psx_mod_openxr_end(int submit);

/* ---- VR pose conversion (pure) ---- */
typedef struct VrQuaternion {
    double x, y, z, w;
} VrQuaternion;
typedef struct VrPosition {
    double x, y, z; /* metres */
} VrPosition;
typedef struct VrFov {
    double left, right, up, down; /* radians */
} VrFov;

/* Pose b seen from pose a as a guest camera; 1, or 0 with nothing written. */
int vr_pose_to_view(const VrQuaternion* qa, const VrPosition* pa, const VrQuaternion* qb,
                    const VrPosition* pb, const VrFov* fov, double units_per_meter, int width, int height,
                    DAZOreRenderView* out);
/* Pose a seen from pose b as a rigid transform in guest axes; 1, or 0 with
 * nothing written. */
int vr_pose_to_transform(const VrQuaternion* qa, const VrPosition* pa, const VrQuaternion* qb,
                         const VrPosition* pb, double units_per_meter, double rotation_out[9],
                         double translation_out[3]);

#ifdef __cplusplus
}
#endif

#endif
