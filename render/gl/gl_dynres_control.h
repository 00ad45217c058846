/* The two dynamic-resolution controllers: pure functions over records the
 * caller owns, fed one sample per host frame by the host's tick. The
 * frame-timing controller (dynres_) works from how busy each frame was;
 * the render-cost controller (dynrt_) from the render thread's cost, the
 * emulator's wait on it, and whether the guest itself is the slow part.
 * Scales are integer multiples of the native resolution, 1..32; times are
 * seconds of a monotonic clock that the caller passes in. */
#ifndef KARVO_RENDER_GL_GL_DYNRES_CONTROL_H
#define KARVO_RENDER_GL_GL_DYNRES_CONTROL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DYNRES_SCALES 33 /* per-scale arrays, indexed 0..32 */

/* A scale change under test: checked two windows after it was made. */
typedef struct DynresStepCheck {
    uint32_t pending;   /* a check is running */
    int32_t before;     /* scale before the step */
    int32_t target;     /* scale stepped to */
    uint32_t windows;   /* windows closed since the step */
    uint32_t down;      /* 1 down step, 0 up step */
    double load_before; /* window load when the step was taken */
    double predicted;   /* load the model predicted at the target */
    double bp_before;   /* backpressure share when taken (render-cost only) */
} DynresStepCheck;

typedef struct DynresParams {
    double window_s;            /* a window closes when the frame periods sum to this */
    double late_factor;         /* a frame is late when its interval exceeds period x this */
    double gap_factor;          /* an interval above period x this is a gap */
    double gap_hold_s;          /* hold after a gap */
    double busy_load;           /* load for "busy with late frames" ... */
    int32_t busy_late_frames;   /* ... with at least this many late frames */
    double sustained_load;      /* exceeded in two windows running: "busy for two windows" */
    double down_target_load;    /* a down step goes to the highest scale predicted at or below this */
    double down_spacing_s;      /* least time between down steps */
    int32_t urgent_late_frames; /* late frames in a window that waive the spacing */
    double weak_step_factor;    /* share of the predicted fall below which a down step failed */
    double undo_delay_s;        /* delay before a failed down step is undone */
    double down_block_s;        /* first down-step block after an undo */
    double down_block_max_s;    /* largest down-step block */
    double down_block_reset_s;  /* without an undo this long, blocks start again at down_block_s */
    double up_target_load;      /* headroom counts while one scale up is predicted at most this */
    double up_headroom_s;       /* headroom needed for an up step */
    double up_after_up_s;       /* least time after an up step or undo before the next up step */
    double up_after_down_s;     /* least time after a down step before an up step */
    double relapse_s;           /* leaving a scale this soon after stepping up into it is a relapse */
    double up_block_s;          /* first block of a scale after a relapse */
    double up_block_max_s;      /* largest such block */
    double up_block_reset_s;    /* a scale kept this long gets its block length back */
    double area_share;          /* starting value of the learned area share */
    double area_share_rate;     /* learning rate of the area share */
    double step_cost_s;         /* starting estimate of a scale change's duration */
} DynresParams;

typedef struct DynresSample {
    double period;   /* frame period, seconds */
    double interval; /* since the previous host frame, seconds */
    double busy;     /* working part of the frame, seconds (negative counts as 0) */
    uint32_t skip;   /* nonzero: not representative (boot, FMV, fast-forward, ...) */
} DynresSample;

typedef struct DynresState {
    DynresParams params;
    int32_t floor, ceiling, level;               /* scales: minimum, maximum, current */
    int32_t forced;                              /* 0 = not forced */
    double scaled_share;                         /* learned share of the cost that scales with the area */
    double win_periods, win_busy, win_intervals; /* open window sums, seconds */
    uint32_t win_samples, win_late;              /* open window counts */
    double load;                                 /* last window: busy sum / period sum */
    uint32_t late;                               /* last window's late frames */
    double prev_load;                            /* the window before, -1 = none */
    uint32_t window_done;                        /* a window closed at the last sample */
    double vblank_hz;                            /* last window: samples / interval sum, 0 when that is 0 */
    double hold_until;                           /* hold deadline */
    double headroom_s;                           /* headroom gathered for an up step */
    uint32_t up_ready;                           /* the next idle frame may step up */
    double last_change;                          /* -1e9 = never */
    double last_down;                            /* -1e9 = never */
    uint32_t last_up;                            /* the last change was upward */
    double up_time[DYNRES_SCALES];               /* up step into the scale, -1e9 = none */
    double up_blocked[DYNRES_SCALES];            /* stepping up into the scale blocked until, 0 = free */
    double up_block_len[DYNRES_SCALES];
    double down_blocked_until; /* down steps blocked until */
    double down_block_len;
    double last_undo; /* -1e9 = never */
    DynresStepCheck check;
    int32_t undo_target; /* scale a failed down step goes back to, 0 = none */
    double undo_due;
    double step_cost_ms; /* step cost estimate, kept in seconds */
    uint64_t downs, ups, undos, relapses, windows, held_windows;
    const char* last_reason;
    double last_reason_t; /* when last_reason was set by a sample */
} DynresState;

typedef struct DynrtParams {
    double window_s;              /* window length (sum of frame periods) */
    double reserve;               /* share of the period kept free: over budget at load >= 1 - this */
    int32_t over_windows;         /* over-budget windows running before "render cost over budget" */
    double interval_load;         /* load that steps down in a single window */
    double queue_share;           /* backpressure share at which the render thread is behind */
    double idle_share;            /* backpressure share below which there is none */
    double guest_interval_factor; /* guest-bound: mean interval above mean period x this ... */
    double guest_cost_factor;     /* ... and cost per frame below this share of the mean interval */
    double up_target_load;        /* headroom counts while one scale up is predicted at most this */
    double up_headroom_s;         /* headroom needed for an up step */
    double up_after_step_s;       /* least time after any step before an up step */
    double weak_step_factor;      /* share of the predicted fall below which a down step removed too little */
    double down_block_s;          /* first down-step block after an undo */
    double down_block_max_s;      /* largest down-step block */
    double down_block_reset_s;    /* without an undo this long, blocks start again at down_block_s */
    double strike_s;              /* how long a first failed down step is remembered */
    double relapse_s;             /* relapse time */
    double up_block_s;            /* first block after a relapse */
    double up_block_max_s;        /* largest such block */
    double up_block_reset_s;      /* block-length reset time */
    double area_share;            /* starting area share */
    double area_share_rate;       /* its learning rate */
    double gap_factor;            /* an interval less the wait above period x this is a gap */
    double gap_hold_s;            /* hold after a gap */
    double thin_ratio;            /* fewer render-thread frames than this share of the samples: thin */
    double descent_s;             /* an armed fast descent lasts this once measuring starts; <= 0 disables */
    double descent_target_load;   /* fast descent goes to the highest scale scaled to at most this */
} DynrtParams;

typedef struct DynrtSample {
    double period;                /* seconds */
    double interval;              /* seconds */
    int32_t frames;               /* render-thread frames completed since the previous sample */
    double cost;                  /* their render-thread busy time plus frame generation, seconds */
    double wait;                  /* emulator's wait on the render thread, seconds */
    uint32_t skip;                /* not representative */
    double frame_generation_cost; /* part of cost spent on generated frames, seconds */
} DynrtSample;

typedef struct DynrtState {
    DynrtParams params;
    int32_t floor, ceiling, level, forced;
    double scaled_share;
    double win_periods, win_intervals, win_costs, win_waits, win_fg_costs; /* seconds */
    uint32_t win_samples, win_frames;
    double load;          /* last window: cost per frame / mean period */
    double bp_share;      /* last window: wait sum / interval sum */
    double guest_hz;      /* last window: samples / interval sum */
    double load_no_fg;    /* last window's load without frame generation */
    uint32_t guest_bound; /* last window was guest-bound */
    uint32_t over;        /* last window was over budget */
    uint32_t over_count;  /* over-budget windows running */
    double hold_until;
    double headroom_s;
    double up_time[DYNRES_SCALES];
    double up_blocked[DYNRES_SCALES];
    double up_block_len[DYNRES_SCALES];
    double down_blocked_until;
    double down_block_len;
    double last_undo;
    DynresStepCheck check;
    uint32_t strike;      /* a first failed down step is remembered */
    int32_t strike_scale; /* scale before that step */
    double strike_t;
    uint32_t descent_armed; /* fast descent armed */
    uint32_t descent_used;  /* a down step was taken while armed */
    double descent_until;   /* -1e9 = not measuring yet */
    double last_step;       /* -1e9 = never */
    double last_down;       /* -1e9 = never */
    uint64_t downs, ups, undos, relapses, windows, held_windows;
    uint64_t guest_bound_windows, thin_windows, fast_downs;
    const char* last_reason;
    double last_reason_t;
} DynrtState;

void dynres_default_params(DynresParams* out);
const char* dynres_init(DynresState* st, const DynresParams* params, int32_t floor, int32_t ceiling,
                        int32_t start);
int32_t dynres_sample(DynresState* st, double now, const DynresSample* sample);
void dynres_hold(DynresState* st, double now, double seconds);
int32_t dynres_force(DynresState* st, int32_t scale);
double dynres_note_step_cost(DynresState* st, double seconds); /* the estimate before, 0 when not fed */
double dynres_predict(const DynresState* st, double load, int32_t from, int32_t to);
double dynres_up_blocked_s(const DynresState* st, uint32_t scale, double now);

void dynrt_default_params(DynrtParams* out);
const char* dynrt_init(DynrtState* st, const DynrtParams* params, int32_t floor, int32_t ceiling,
                       int32_t start);
int32_t dynrt_sample(DynrtState* st, double now, const DynrtSample* sample);
void dynrt_hold(DynrtState* st, double now, double seconds);
int32_t dynrt_force(DynrtState* st, int32_t scale);
double dynrt_predict(const DynrtState* st, double load, int32_t from, int32_t to);
double dynrt_up_blocked_s(const DynrtState* st, uint32_t scale, double now);
void dynrt_arm_descent(DynrtState* st);
int32_t dynrt_descent_target(const DynrtState* st, double load, int32_t from);

#ifdef __cplusplus
}
#endif
#endif
