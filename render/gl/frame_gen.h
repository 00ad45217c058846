/* Frame generation, the parts that need no GL: the camera fit between two
 * recorded frames (frame_gen_fit.cpp), the planning and pacing arithmetic
 * with its breaker, cost estimator and ceiling (frame_gen_plan.cpp), vertex
 * placement and HUD matching (frame_gen_place.cpp), and the capture lists,
 * display-buffer memory, plan checks and statistics text that the render
 * thread's frame-generation driver keeps (frame_gen_list.cpp,
 * frame_gen_control.cpp). Render thread only unless a function says so;
 * nothing here issues GL calls. */
#ifndef KARVO_RENDER_GL_FRAME_GEN_H
#define KARVO_RENDER_GL_FRAME_GEN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- recorded primitives and the camera fit ---------------------------- */

typedef struct FgPrim {
    uint32_t rec;        /* index of the recorded command that drew it */
    uint32_t key;        /* identity across frames */
    uint32_t view;       /* identity of the view (hash of the draw area) */
    float area[4];       /* draw area left, top, right, bottom */
    uint32_t src_id[3];  /* transformed source vertex, 0 = none */
    float x[3];          /* screen x, relative to the displayed buffer */
    float y[3];          /* screen y */
    float src_pos[3][3]; /* view-space x, y, z of the source vertex */
    float h[3];          /* projection distance: screen = pos * h / z */
} FgPrim;

typedef struct FgPrimList {
    FgPrim* items; /* owned */
    uint32_t count;
    uint32_t capacity;
} FgPrimList;

typedef struct FgCamParams {
    int32_t trials;        /* random three-pair hypotheses per view */
    float tol_px;          /* inlier tolerance, screen pixels */
    float min_inlier_frac; /* of the pairs */
    int32_t min_pairs;     /* pairs, inliers, and primitives that make a failure count */
    float max_turn;        /* radians */
    float max_move;        /* fraction of the median depth */
    float object_tol;      /* depth-relative bound for self-moving vertices */
    int32_t keep_partial;  /* 1: keep the views that fitted */
    int32_t freeze_small_views;
} FgCamParams;

typedef struct FgCamView {
    uint32_t view;     /* view key */
    uint32_t gathered; /* distinct source vertices in the second list */
    uint32_t pairs;
    uint32_t inliers;
    int32_t ok;
    float rect[4]; /* area of the view's first primitive in the second list */
    double q[4];   /* w, x, y, z; unit, w >= 0 */
    double t[3];
    const char* reason; /* null when ok */
} FgCamView;

#define FG_MAX_VIEWS 4

typedef struct FgCamFit {
    int32_t ok;
    int32_t freeze_small_views;
    const char* reason; /* first failure of a counted view */
    uint32_t view_count;
    uint32_t prim_count;
    uint32_t n_camera;
    uint32_t n_object;
    uint32_t n_neighbour;
    uint32_t n_unchanged;
    uint32_t clamped; /* written by fg_cam_place */
    uint32_t guessed; /* written by fg_cam_place */
    FgCamView views[FG_MAX_VIEWS];
} FgCamFit;

enum FgMarkKind {
    FG_MARK_UNCHANGED = 0, /* stays where it was drawn */
    FG_MARK_CAMERA = 1,    /* moves with its view's camera */
    FG_MARK_OBJECT = 2,    /* moves linearly from prev */
    FG_MARK_NEIGHBOUR = 3, /* borrows the motion of what it touches */
};

typedef struct FgMark {
    uint8_t kind;    /* FgMarkKind */
    int8_t view;     /* index into FgCamFit.views, -1 = none */
    uint8_t matched; /* 1 when paired with the first list */
    float prev[3];   /* kind object: the paired first-list position */
} FgMark;

void fg_cam_defaults(FgCamParams* p);
void fg_prims_reset(FgPrimList* list);
int fg_prims_add(FgPrimList* list, const FgPrim* prim); /* 0 on allocation failure, list unchanged */
void fg_prims_free(FgPrimList* list);
uint32_t fg_hash(uint32_t seed, const uint32_t* words, int n);
/* Fits b = R(q)a + t per view from list a to list b; marks holds 3 * b->count entries. */
int fg_cam_fit(const FgPrimList* a, const FgPrimList* b, const FgCamParams* p, FgCamFit* fit, FgMark* marks);

/* The fit of one planned pair: reprojection fits older to newer with its
 * lenient parameters; redraw fits newer to older first and keeps that when
 * its view with the most gathered vertices moves forward (t.z > 0), else
 * fits older to newer. *source_older tells which list is the fit's second
 * list (the one to place). A fit whose test placement at 1/(n + 1) clamps
 * any vertex fails with "camera passes through geometry". x and y take
 * 3 x (larger count) floats. Returns the verdict. */
int fg_fit_pair(const FgPrimList* older, const FgPrimList* newer, int reproject, int n, FgCamFit* fit,
                FgMark* marks, float* x, float* y, int* source_older);

/* ---- placement and HUD matching ---------------------------------------- */

typedef struct FgViewMargins {
    float m[FG_MAX_VIEWS][4]; /* left, top, right, bottom inward pull, pixels */
} FgViewMargins;

void q_to_m(const double q[4], double m[9]);
void fg_cam_place(const FgPrimList* list, FgCamFit* fit, const FgMark* marks, double t, float* x, float* y,
                  FgViewMargins* margins);
int fg_view_affine(const FgCamFit* fit, int view, double t, float m[9], float v[3]);
void fg_hud_lerp(const FgPrimList* a, const FgPrimList* b, double t, float* x, float* y, float tol);
void fg_hud_match(const FgPrimList* cur, const FgPrimList* prev, float tol, uint8_t* flags);

/* ---- planning and pacing ----------------------------------------------- */

typedef struct FgBreaker {
    double open_until; /* held off while now < open_until */
    double hold;       /* current hold, seconds */
    double last_until; /* open_until of the last opening trip */
    double first_hold;
    double max_hold;
    double retrip_window; /* a trip this soon after a hold doubles it */
    uint32_t trips;
    const char* reason; /* last trip */
} FgBreaker;

typedef struct FgCost {
    double ema; /* seconds per generated frame, 0 = unknown */
    uint32_t samples;
    uint32_t skipped; /* ignored while cold */
    uint32_t probes;
    int32_t cold;      /* samples still to ignore */
    int32_t probing;   /* 1 while a probe waits for its sample */
    double over_since; /* first seen above budget, -1 = not above */
    double probe_start;
    double interval; /* current probe interval, seconds */
    double base_interval;
    double max_interval;
    int32_t clip_outliers; /* clip samples above 4 x ema */
} FgCost;

typedef struct FgCeiling {
    int32_t current;
    int32_t maximum;
    double last_step; /* -1e30 = never stepped */
    double recovery;  /* seconds per recovered frame */
} FgCeiling;

typedef struct FgPace {
    double due;
    int32_t started;
} FgPace;

int fg_slots(double frame_s, double hz);
double fg_plan_hz(double frame_s, double hz);
int fg_plan(double frame_s, double hz, double busy_s, double cost_s, double budget_factor, int max);
double fg_step_s(double frame_s, double hz, int n);
uint64_t fg_next_due(uint64_t due, uint64_t now, uint64_t period);
double fg_clock_phase(uint64_t elapsed, uint64_t offset, uint64_t period);
void fg_breaker_init(FgBreaker* b, double first_hold, double max_hold, double retrip_window);
double fg_breaker_trip(FgBreaker* b, double now, const char* reason);
int fg_breaker_open(const FgBreaker* b, double now);
void fg_cost_init(FgCost* c, double interval, double max_interval);
void fg_cost_cold(FgCost* c, int n);
double fg_cost_add(FgCost* c, double sample_s, double budget_s);
double fg_cost_estimate(FgCost* c, double now, double budget_s);
void fg_ceiling_init(FgCeiling* c, int maximum, double recovery);
void fg_ceiling_trip(FgCeiling* c, int n, double now);
int fg_ceiling_get(FgCeiling* c, double now);
int fg_pace_note(FgPace* p, double now, double step, double tolerance);

/* The render thread's limits; fg_trip feeds them. The driver keeps the plan
 * fields current. */
typedef struct FgLimits {
    FgBreaker brk;
    int32_t brk_init; /* method the breaker was set up for, plus 1; 0 = never */
    FgCost cost;
    int32_t cost_init;
    FgCeiling ceil;
    int32_t ceil_init;
    uint32_t trip_late;   /* reasons beginning with 'g' */
    uint32_t trip_bp;     /* other reasons */
    uint32_t trip_behind; /* counted by the driver */
    int32_t reproject;    /* 1 while the reprojection method is active */
    int32_t pending;      /* a plan is running */
    int32_t plan_n;       /* generated frames of the running plan */
    int32_t last_n;       /* last planned count */
} FgLimits;

FgLimits* fg_limits(void);
void fg_limits_ensure(FgLimits* l); /* sets up the cost estimator and ceiling once */
double fg_trip(const char* reason);

/* ---- capture lists and the plan at a real present ---------------------- */

typedef struct FgList {
    uint8_t* cmd; /* records: u32 flags<<16 | opcode, u32 length, payload padded to 4 */
    uint64_t cmd_used;
    uint64_t cmd_cap;
    uint32_t* offsets; /* byte offset of each record */
    uint32_t count;
    uint32_t offsets_cap;
    FgPrimList prims;    /* built at rotation */
    int32_t* prim_index; /* per command: its primitive, -1 none */
    uint32_t prim_index_cap;
    int32_t raster[27];   /* renderer state when the list was opened */
    int32_t valid;        /* closed by a rotation that succeeded */
    int32_t wide_present; /* the closing present showed a native-wide surface */
    int32_t rect[4];      /* x, y, w, h of the displayed buffer */
    int32_t wide_width;
    int32_t wide_offset;
    int32_t out_scale;
    int32_t present_flags[2]; /* post-AA mode, force flag */
} FgList;

void fg_list_open(FgList* l); /* empty and invalid, storage kept */
void fg_list_free(FgList* l);
/* Appends one command; 0 (list unchanged) when its storage cannot grow. */
int fg_list_append(FgList* l, uint16_t opcode, int16_t flags, const void* payload, uint32_t bytes);
/* Reads command i; 0 when i is out of range. */
int fg_list_command(const FgList* l, uint32_t i, uint16_t* opcode, int16_t* flags, const uint8_t** payload,
                    uint32_t* bytes);

/* A triangle as recorded, before rotation (108 bytes). */
typedef struct FgRawTri {
    uint32_t cmd; /* command index in the list */
    uint32_t key; /* hash of the triangle's appearance */
    float x[3];
    float y[3];
    uint32_t src_id[3];
    float src_pos[3][3];
    float h[3];
    int32_t area[4]; /* draw area x1, y1, x2, y2 */
} FgRawTri;

typedef struct FgRawTris {
    FgRawTri* items;
    uint32_t count;
    uint32_t capacity;
} FgRawTris;

int fg_raw_add(FgRawTris* r, const FgRawTri* tri); /* first 4,096 records, then doubling; 0 on failure */
void fg_raw_free(FgRawTris* r);
/* Turns the triangles whose draw area overlaps rect (x, y, w, h) into
 * primitives relative to it, filling prim_index; 0 when out of memory. */
int fg_raw_to_prims(const FgRawTris* r, const int32_t rect[4], FgList* l);

/* Areas that presents have shown; primitives belong to the one holding
 * their draw area's top-left corner. */
typedef struct FgDisplayMemory {
    int32_t rect[4][4]; /* x, y, w, h */
    int32_t count;
    int32_t current; /* buffer the current list records, -1 none */
} FgDisplayMemory;

enum FgRoute {
    FG_ROUTE_STAY = 0,   /* keep recording into the current list */
    FG_ROUTE_ROTATE = 1, /* close the current list: another buffer is drawn */
    FG_ROUTE_REOPEN = 2, /* no buffer was current: reopen the list */
};

void fg_display_enter(FgDisplayMemory* m, const int32_t rect[4]);
int fg_display_find(const FgDisplayMemory* m, int32_t x, int32_t y); /* index or -1 */
int fg_display_route(FgDisplayMemory* m, int32_t x, int32_t y);      /* FgRoute; sets current */

typedef struct FgFlips {
    int32_t have_last;
    int32_t last_x, last_y;
    int32_t vblanks;  /* presents since the last flip */
    int32_t per_flip; /* vertical blanks per flip, 1..4 */
} FgFlips;

void fg_flips_reset(FgFlips* f);
int fg_flips_note(FgFlips* f, int32_t x, int32_t y); /* 1 guest flip, 0 duplicate present */

/* The next list to record: neither newer nor older and, while a plan runs,
 * not one of its pair; *end_plan is set when only ignoring the pair finds one. */
int fg_next_record_list(int newer, int older, int pending, int pa, int pb, int* end_plan);

/* Checks the pair before planning; writes the reason (empty when usable)
 * and returns 1 when a plan may be made. */
int fg_pair_check(const FgList* older, const FgList* newer, char* why, size_t why_size);

typedef struct FgTiming {
    double flip_s; /* guest flip period */
    int slots;
    double busy_s;
    double budget_s;
} FgTiming;

void fg_timing(int flip_vblanks, double guest_hz, double refresh_hz, double real_cpu_s, double swap_s,
               FgTiming* out);

enum FgPlanOutcome {
    FG_PLAN_RUN = 0,    /* n > 0 frames planned */
    FG_PLAN_NP_BREAKER, /* breaker holding: plain present */
    FG_PLAN_NP_STALE,   /* behind: the present is skipped */
    FG_PLAN_NP_HELD,    /* hold deadline not passed: plain present */
    FG_PLAN_NP_NO_ROOM, /* nothing fits: plain present */
};

typedef struct FgPlanInput {
    int forced;
    int behind;
    int hold_passed;
    double now_s;
    double refresh_hz;
    double swap_s;
    FgTiming timing;
} FgPlanInput;

int fg_plan_decide(FgLimits* l, const FgPlanInput* in, int* n_out); /* FgPlanOutcome */

double fg_real_share(int flip_vblanks, double guest_hz, double refresh_hz, double cost_s, double swap_s);

typedef struct FgHold {
    double until_s;     /* planning waits until then */
    const char* reason; /* handed to the next present */
} FgHold;

void fg_hold_note(FgHold* h, int enabled, int reproject, int kind, double seconds, double now_s);
void fg_configure(double refresh_hz, double guest_hz, double* refresh_out, double* guest_out);

/* Everything the statistics text reports, gathered by the driver. */
typedef struct FgStats {
    int enabled, active, forced;
    unsigned long long generated, real, flips, dups, flushed, not_planned;
    int last_n, slots, flip_vblanks;
    double refresh_hz;
    double now_s;  /* clock of the breaker, seconds */
    double real_s; /* real-frame CPU average */
    double gen_cpu_ms, gen_gpu_ms, swap_s, match_ms;
    unsigned src_triangles;
    double held_s; /* left of the hold, 0 when passed */
    const char* last_hold;
    unsigned long long swaps;
    unsigned long long ignored_late, ignored_bp;
    double real_gpu_s;
    unsigned long long rejected;
    const char* reject_why;
    const char* noplan_why;
    double rp_ms[2]; /* depth pass, warp pass */
    unsigned rp_zn;
    unsigned long long reprojected, reproject_fallback;
    int reproject;
    unsigned long long np[4]; /* breaker, stale, held, no room */
    unsigned long long end_ahead, end_bp, end_phase;
} FgStats;

/* Writes the members (no braces) like snprintf and returns its result; sets
 * the cost estimator and ceiling up when they are not yet. */
int fg_stats_json(const FgStats* s, const FgCamFit* fit, FgLimits* l, char* buf, int size);

#ifdef __cplusplus
}
#endif

#endif
