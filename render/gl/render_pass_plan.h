/* Render-pass arithmetic and policies, free of GL and of module state: the
 * phase planner, the pass cost tracker, image and generation-slot selection,
 * the store policy the bus applies during a pass, the VRAM write policy with
 * its journal, and stereo-pair freshness. Callers own every record. */
#ifndef KARVO_RENDER_GL_RENDER_PASS_PLAN_H
#define KARVO_RENDER_GL_RENDER_PASS_PLAN_H

#include <stdint.h>

#include "runtime/core/render_pass_store.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RENDER_PASS_MAX_PHASES 16
#define RENDER_PASS_JOURNAL_SLOTS 64

typedef struct RenderPassPlanRequest {
    double next_present;     /* time of the next present */
    double present_interval; /* time between presents; > 0 */
    double frame_start;      /* start of the guest frame being planned */
    double frame_length;     /* its length; > 0 */
    double pass_cost;        /* time of one pass; 0 = no estimate */
    double budget;           /* time for passes; negative = unlimited */
    uint32_t max_phases;     /* most phases wanted; 0 plans nothing */
} RenderPassPlanRequest;

typedef struct RenderPassCost {
    double estimate;       /* current cost of one pass */
    double samples[3];     /* first three measurements after a (re)start */
    uint32_t sample_count; /* measurements since the (re)start */
    uint32_t skipped;      /* consecutive flagged samples skipped, at most 8 */
    uint32_t plans;        /* plans since the last sample */
    uint32_t interval;     /* plans between re-measurements; 0 = 30 */
    double previous;       /* estimate before the current re-measurement; 0 = none */
} RenderPassCost;
#ifdef __cplusplus
static_assert(sizeof(RenderPassCost) == 56, "RenderPassCost");
#endif

typedef struct RenderPassJournal {
    int32_t count; /* 0..64 saved rectangles */
    int32_t x[RENDER_PASS_JOURNAL_SLOTS];
    int32_t y[RENDER_PASS_JOURNAL_SLOTS];
    int32_t w[RENDER_PASS_JOURNAL_SLOTS];
    int32_t h[RENDER_PASS_JOURNAL_SLOTS];
    uint16_t* buffers[RENDER_PASS_JOURNAL_SLOTS]; /* one per slot, kept across passes */
    uint64_t capacity[RENDER_PASS_JOURNAL_SLOTS]; /* pixels each buffer holds */
} RenderPassJournal;

uint32_t render_pass_plan_phases(const RenderPassPlanRequest* req, uint32_t* phases, uint32_t* candidates);

RenderPassCost* render_pass_cost_add(RenderPassCost* cost, double sample, int flagged);
double render_pass_cost_estimate(const RenderPassCost* cost);
int render_pass_cost_note_plan(RenderPassCost* cost);
double render_pass_budget(double spare, double prior_pass, double frame, double fraction);
double render_pass_ema(double previous, double sample);

int render_pass_select(const uint32_t* phases, uint32_t count, double x, uint32_t* lower, uint32_t* upper,
                       float* fraction);
int render_pass_gen_select(const uint32_t* phases, uint32_t count, double x, uint32_t* lower, uint32_t* upper,
                           float* fraction);
int render_pass_gen_select_mode(const uint32_t* phases, uint32_t count, double x, int hold, uint32_t* lower,
                                uint32_t* upper, float* fraction);
int render_pass_generation_oldest(uint32_t mask, const uint64_t* ages, uint32_t count);
int render_pass_generation_write(uint32_t current, uint32_t mask, const uint64_t* ages, uint32_t count);
int render_pass_gen_flip_matches(int expect_change, int gen_x, int gen_y, int gen_path, int gen_w, int gen_h,
                                 int cur_x, int cur_y, int cur_path, int cur_w, int cur_h);

/* render_pass_store_to is declared with its target in render_pass_store.h. */
int render_pass_mmio_class(uint32_t address, uint32_t value, uint32_t width);

/* 0 write freely, 1 journal the (clipped or widened) rectangle first, 2 refuse. */
int render_pass_vram_policy(const RenderPassJournal* journal, int32_t px, int32_t py, int32_t pw, int32_t ph,
                            int32_t vram_w, int32_t vram_h, int allowed, int32_t* x, int32_t* y, int32_t* w,
                            int32_t* h);
int render_pass_journal_add(RenderPassJournal* journal, const uint16_t* vram, int32_t stride, int32_t x,
                            int32_t y, int32_t w, int32_t h);
void render_pass_journal_rollback(RenderPassJournal* journal, uint16_t* vram, int32_t stride);
void render_pass_journal_free(RenderPassJournal* journal);

int render_pass_stereo_pair_fresh(uint64_t captured, uint64_t now, uint32_t cycles_per_frame);

#ifdef __cplusplus
}
#endif
#endif
