/* The records and entry points that mods use for render passes, motion sets
 * and projection capture. Plain C with fixed layouts: a plugin built apart
 * from the program shares these bytes, so every size is pinned below. */
#ifndef KARVO_PSX_RENDER_PASS_H
#define KARVO_PSX_RENDER_PASS_H

#include <stddef.h>
#include <stdint.h>

#include "psx_cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- render passes ------------------------------------------------------ */

/* Pass status codes. */
enum {
    RENDER_PASS_READY = 0,
    RENDER_PASS_STATUS_COUNT = 7 /* codes 0..6 */
};

/* Transaction kinds for the status query; a mode maps -1 to 0, -2 to 2, 0/1 to 1. */
enum { RENDER_PASS_KIND_FRAME = 0, RENDER_PASS_KIND_STEREO = 1, RENDER_PASS_KIND_LOCAL = 2 };

/* One pass, handed in by the caller (little-endian). */
typedef struct DAZOreRenderPass {
    uint32_t struct_size; /* at least 16 */
    uint32_t alpha_q16;   /* frame passes: phase 1..65535 of the guest frame; else 0 */
    uint16_t x, y;        /* top-left of the VRAM rectangle the pass may draw into */
    uint16_t w, h;        /* its size; both non-zero */
} DAZOreRenderPass;

/* Per guest frame request of the frame-rate entry point. */
typedef struct DAZOreRenderPassFrame {
    uint32_t struct_size; /* at least 20 */
    uint32_t frames;      /* the guest frame's length in source periods, 1..8 */
    uint32_t offset;      /* 0..8, passed to planning */
    uint16_t x, y, w, h;  /* VRAM rectangle of every pass */
} DAZOreRenderPassFrame;

/* Non-zero keeps the image; 0 discards it (the pass still rolls back). */
typedef int (*DAZOreRenderPassCallback)(CPUState* cpu, void* user, uint32_t alpha_q16);

/* The GL side's begin diagnostics of one pass. */
typedef struct RenderPassGlBeginDiag {
    const char* reason;      /* refusal text; null when none */
    const char* resource;    /* step in progress: a backup or a generation-image step */
    int32_t status;          /* backend status */
    int32_t fbo_status;      /* framebuffer status of the last image made */
    int32_t gl_error_before; /* GL error before the last generation-image allocation */
    int32_t gl_error;        /* GL error after it */
    int32_t active;
    int32_t open_gen;   /* the generation flag */
    int32_t generation; /* slot written */
    int32_t valid, promoted;
    int32_t hr_scale, out_scale;
    int32_t source_path; /* present path of the interpolation's source */
    int32_t wide;
    int32_t requested_w, requested_h; /* this pass's capture size */
    int32_t capture_w, capture_h;     /* the interpolation capture size */
    int32_t generation_rect[4];       /* the slot's crop rectangle */
} RenderPassGlBeginDiag;

/* The last refused pass, cleared at the start of every call. */
typedef struct RenderPassAttempt {
    const char* reason;       /* refusing stage; null while nothing refused */
    uint64_t attempt;         /* running attempt number */
    uint64_t plan;            /* plan serial at the attempt */
    uint64_t guest_cycle;     /* guest clock at the attempt */
    uint32_t status;          /* transaction status, or the GL side's code */
    uint32_t alpha_q16;       /* from the descriptor */
    uint32_t struct_size;     /* from the descriptor */
    uint16_t rect[4];         /* x, y, w, h from the descriptor */
    RenderPassGlBeginDiag gl; /* begin diagnostics on a GL refusal */
} RenderPassAttempt;

typedef struct RenderPassStats {
    uint64_t plans;   /* successful plans */
    uint64_t planned; /* phases handed out */
    uint64_t wanted;  /* phase candidates the GL planner found */
    uint64_t refused; /* plans that gave nothing although candidates existed */
    uint64_t pass_attempts;
    uint64_t argument_refused;
    uint64_t status_refused;
    uint64_t begin_refused;
    uint64_t checkpoint_refused;
    RenderPassAttempt last_failure;
    uint64_t passes;      /* frame passes and stereo eyes that kept their image */
    uint64_t local_views; /* local views that kept their image */
    uint64_t local_attempts;
    uint64_t aborted;                /* faults counted */
    uint64_t discarded;              /* callbacks that returned 0 */
    uint64_t watchdog;               /* watchdog overruns */
    uint64_t vram_leaks;             /* VRAM writes outside the pass rectangle */
    uint64_t device_reads;           /* refused device reads */
    uint32_t last_device_read;       /* address */
    uint32_t last_device_read_width; /* bytes */
    uint64_t nesting_repairs;        /* aborts where the restore repaired a skipped exit */
    char last_abort_detail[192];
    uint64_t verify_checks;
    uint64_t verify_mismatch;
    uint64_t spans;
    uint64_t span_failures;
    uint64_t dropped[6]; /* stores dropped during passes: spu, cd, timer, dma, gpu, other */
    double last_pass_ms, avg_pass_ms, avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
    uint64_t guest_cycles_last; /* guest cycles the last callback consumed */
    uint32_t disabled;
    uint32_t watchdog_fired; /* set by the watchdog, read by the fault accounting */
} RenderPassStats;

typedef struct RenderStereoStats {
    uint64_t attempts; /* also the pair id of the current attempt */
    uint64_t pairs;    /* published pairs */
    uint64_t refused;  /* argument and status refusals */
    uint64_t failed;
    uint64_t shed; /* pairs skipped under cost pressure */
    uint64_t last_pair_id;
    uint64_t last_guest_cycle;
    uint64_t eye_cycles[2]; /* guest clock at each eye's checkpoint */
    uint64_t eye_hashes[2]; /* each eye's digest before its callback; 0 without verification */
    int32_t eye_view[2][3]; /* render view offset each eye's callback left */
    double last_pair_ms;
    double avg_pair_ms;
    int32_t last_eye;         /* -1 when no eye is running */
    const char* last_failure; /* failure text of the current or last attempt */
    uint64_t last_failed_attempt;
    uint64_t retained_pair_id; /* last published pair when the failure happened */
    int32_t last_failed_eye;
    const char* last_failed_reason;
} RenderStereoStats;

/* ---- motion sets -------------------------------------------------------- */

/* Kinds of tracked value. */
enum {
    PSX_MOTION_MATRIX = 1,      /* guest matrix, rotation and translation */
    PSX_MOTION_TRANSLATION = 2, /* guest matrix, translation only */
    PSX_MOTION_VECTOR32 = 3,    /* three signed words */
    PSX_MOTION_VECTOR16 = 4,    /* three signed halves */
    PSX_MOTION_ANGLES = 5,      /* three 12-bit angles, 4096 per turn */
    PSX_MOTION_WORD = 6,        /* one signed word */
    PSX_MOTION_ROTATION = 7     /* nine signed halves */
};

/* The 32-byte guest matrix layout of the GTE. */
typedef struct PsxMotionMatrix {
    int16_t m[9]; /* rotation, row-major, 4.12 (4096 = 1.0) */
    int16_t pad;  /* unspecified */
    int32_t t[3]; /* translation, at byte 20 */
} PsxMotionMatrix;

typedef struct PsxMotionLimits {
    double distance; /* largest movement per guest frame; <= 0: no limit */
    double angle;    /* largest rotation between captures, radians; <= 0: pi (none for angles) */
} PsxMotionLimits;

typedef struct PsxMotionStats {
    uint32_t entries; /* in the current capture */
    uint32_t pairs;
    uint32_t rejected;  /* matched but implausible */
    uint32_t unmatched; /* no previous entry with the same address, kind and identity */
    uint32_t gap;
} PsxMotionStats;

typedef struct PsxMotionSet PsxMotionSet;

PsxMotionSet* psx_motion_set_create(uint32_t capacity);
void psx_motion_set_destroy(PsxMotionSet* set);
void psx_motion_invalidate(PsxMotionSet* set);
void psx_motion_begin(PsxMotionSet* set, uint32_t frame_tag);
int psx_motion_track(PsxMotionSet* set, uint32_t kind, uint32_t address, uint32_t identity);
uint32_t psx_motion_prepare(PsxMotionSet* set, const PsxMotionLimits* limits, PsxMotionStats* stats);
void psx_motion_apply(PsxMotionSet* set, double x);
/* out: a PsxMotionMatrix for kinds 1, 2, 7; one int32 for 6; three int32 for 3-5. */
int psx_motion_blend_at(PsxMotionSet* set, uint32_t kind, uint32_t address, double x, void* out);
uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c);
void psx_motion_read_matrix(uint32_t address, PsxMotionMatrix* out);
void psx_motion_write_matrix(uint32_t address, const PsxMotionMatrix* m, int with_rotation);
int psx_motion_blend_matrix(const PsxMotionMatrix* previous, const PsxMotionMatrix* current, double x,
                            double max_angle, PsxMotionMatrix* out);

/* ---- projection capture and replay ------------------------------------- */

typedef struct ProjectionStats {
    uint32_t captured, matched, moved, unmatched, rejected, overflow, replayed;
} ProjectionStats;

typedef struct ProjectionHistory ProjectionHistory;

ProjectionHistory* psx_projection_create(uint32_t capacity);
void psx_projection_destroy(ProjectionHistory* history);
void psx_projection_invalidate(ProjectionHistory* history);
void psx_projection_capture_begin(ProjectionHistory* history);
void psx_projection_capture_end(ProjectionHistory* history, int frames, double limit);
void psx_projection_replay_begin(ProjectionHistory* history, uint32_t alpha_q16);
void psx_projection_replay_end(ProjectionHistory* history);
void psx_projection_stats(const ProjectionHistory* history, ProjectionStats* out);
void psx_projection_reset_session(void);
/* The GTE's RTPS/RTPT hook; 1 when it replaced the matrix. */
int psx_projection_command(CPUState* cpu, uint32_t command, int timed);

#ifdef __cplusplus
#define PSX_RP_ASSERT static_assert
#else
#define PSX_RP_ASSERT _Static_assert
#endif
PSX_RP_ASSERT(sizeof(DAZOreRenderPass) == 16, "DAZOreRenderPass");
PSX_RP_ASSERT(sizeof(DAZOreRenderPassFrame) == 20, "DAZOreRenderPassFrame");
PSX_RP_ASSERT(sizeof(RenderPassGlBeginDiag) == 104, "RenderPassGlBeginDiag");
PSX_RP_ASSERT(sizeof(RenderPassAttempt) == 160, "RenderPassAttempt");
PSX_RP_ASSERT(offsetof(RenderPassAttempt, gl) == 56, "RenderPassAttempt.gl");
PSX_RP_ASSERT(sizeof(RenderStereoStats) == 176, "RenderStereoStats");
PSX_RP_ASSERT(offsetof(RenderStereoStats, last_eye) == 128, "RenderStereoStats.last_eye");
PSX_RP_ASSERT(sizeof(RenderPassStats) == 648, "RenderPassStats");
PSX_RP_ASSERT(offsetof(RenderPassStats, last_failure) == 72, "RenderPassStats.last_failure");
PSX_RP_ASSERT(offsetof(RenderPassStats, last_abort_detail) == 312, "RenderPassStats.last_abort_detail");
PSX_RP_ASSERT(offsetof(RenderPassStats, dropped) == 536, "RenderPassStats.dropped");
PSX_RP_ASSERT(sizeof(PsxMotionMatrix) == 32, "PsxMotionMatrix");
PSX_RP_ASSERT(offsetof(PsxMotionMatrix, t) == 20, "PsxMotionMatrix.t");
PSX_RP_ASSERT(sizeof(PsxMotionLimits) == 16, "PsxMotionLimits");
PSX_RP_ASSERT(sizeof(PsxMotionStats) == 20, "PsxMotionStats");
PSX_RP_ASSERT(sizeof(ProjectionStats) == 28, "ProjectionStats");
#undef PSX_RP_ASSERT

/* ---- mod entry points -------------------------------------------------- */

/* Stereo eyes: eye 0 (left) then 1 (right); non-zero keeps the eye. */
typedef int (*PsxModEyeCallback)(CPUState* cpu, void* user, int eye);
struct DAZOreRenderView;

int psx_mod_render_pass(CPUState* cpu, const DAZOreRenderPass* desc, DAZOreRenderPassCallback callback,
                        void* user);
uint32_t psx_mod_render_pass_status(void);
uint32_t psx_mod_render_pass_plan(uint32_t frames, uint32_t offset, uint32_t* phases, uint32_t capacity);
int psx_mod_render_local_view(CPUState* cpu, const DAZOreRenderPass* desc, DAZOreRenderPassCallback callback,
                              void* user);
uint32_t psx_mod_render_local_view_status(void);
int psx_mod_local_view_scope(void);
/* For a pair the descriptor's alpha_q16 carries the time budget in video frames, 1..8. */
int psx_mod_render_stereo(CPUState* cpu, const DAZOreRenderPass* desc, PsxModEyeCallback eye_callback,
                          void* user);
uint32_t psx_mod_render_stereo_status(void);
int psx_mod_render_view(const struct DAZOreRenderView* view);
int psx_mod_render_view_offset(int32_t x, int32_t y, int32_t z);
int psx_mod_run_guest_span(CPUState* cpu, uint32_t start, uint32_t stop);
int psx_mod_set_render_pass_netplay(int on);
int psx_mod_set_render_pass_flip(uint32_t value);
int psx_mod_set_stereo_presentation(uint32_t value);
void render_stereo_get_stats(RenderStereoStats* out);
int psx_mod_activate_render_pass_rate(const char* package_id, const char* feature_id, const char* option_id,
                                      uint32_t flip);
/* Plans the guest frame's phases and runs one pass per phase; passes that kept their image. */
uint32_t psx_mod_render_pass_frame(CPUState* cpu, const DAZOreRenderPassFrame* request,
                                   DAZOreRenderPassCallback callback, void* user);

/* ---- GL side, as the entry points call it --------------------------------- */
uint64_t gl_renderer_perf_ticks(void);
uint64_t gl_renderer_perf_frequency(void);
uint32_t gl_renderer_pass_plan(uint32_t period_frames, uint32_t offset_frames, uint32_t* phases, uint32_t capacity,
                               uint32_t* wanted);
void gl_renderer_pass_plan_diag(void* out); /* 96 bytes */
void gl_renderer_pass_diag(void* out);      /* ten unsigned 64-bit counters */
int gl_renderer_pass_set_flip_shown(int on);
int gl_renderer_stereo_set_presentation(uint32_t mode);
void gl_renderer_stereo_stage_reset(void);
int gl_renderer_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t view[2][3]);

/* ---- records added by the other render-pass modules go below ------------ */

#ifdef __cplusplus
}
#endif
#endif
