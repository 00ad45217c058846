/* Render-pass transactions: checkpoints the whole machine, runs a mod
 * callback with time frozen for the devices, and puts everything back.
 * The mod-facing entry points call render_transaction; the bus calls the
 * device-read refusal; the host resets the session at start-up. */
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "include/psx_cpu_state.h"
#include "include/psx_render_pass.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Eye adapter record: the eye callback is called with (cpu, user, eye). */
typedef struct RenderPassEye {
    DAZOreRenderPassCallback callback;
    void* user;
    int32_t eye;
} RenderPassEye;

/* The GL side as the transaction calls it. The default is the GL backend;
 * tests swap in fakes. */
typedef struct RenderPassGlOps {
    uint64_t (*perf_ticks)(void);
    uint64_t (*perf_frequency)(void);
    int (*pass_unavailable)(void);
    int (*stereo_unavailable)(void);
    int (*local_view_unavailable)(void);
    int (*pass_begin)(uint32_t x, uint32_t y, uint32_t w, uint32_t h, int generation, int period, int reuse);
    int (*local_view_begin)(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
    int (*stereo_begin)(uint32_t x, uint32_t y, uint32_t w, uint32_t h, int reuse);
    void (*pass_begin_diag)(void* out);
    void (*pass_end)(uint32_t phase, int commit);
    int (*local_view_end)(int commit);
    int (*stereo_end)(int eye, int commit);
    void (*pass_note_cost)(uint64_t ticks);
    uint32_t (*pass_leaks)(void);
    int (*pass_verify_vram)(void);
    void (*pass_service_presents)(void);
    void (*stereo_reset)(void);
    int (*pass_set_flip_shown)(int on);
} RenderPassGlOps;

/* Null puts the GL backend back. */
void render_pass_set_gl_ops(const RenderPassGlOps* ops);
/* Tests only: forces the verification switch (-1 = read it again). */
void render_pass_set_verify_for_tests(int on);

int render_transaction(CPUState* cpu, const DAZOreRenderPass* desc, DAZOreRenderPassCallback callback,
                       void* user, int mode);
uint32_t transaction_status(int kind); /* 0 frame pass, 1 stereo, 2 local view */
uint64_t state_hash(CPUState* cpu);
void note_fault(const char* what);
void watchdog_overrun(void);
int render_pass_mmio_read_allowed(uint32_t address, uint32_t width);
void render_pass_get_stats(void* out);
void render_pass_reset_session(void);
int render_pass_netplay_enabled(void);
void render_pass_set_netplay_enabled(int on);
int psx_mod_local_view_scope(void);
int stereo_eye_draw(CPUState* cpu, void* eye_record, uint32_t alpha_q16);
/* The last attempt and the stereo statistics, for the pair procedure and the
 * debug server. */
const RenderPassAttempt* render_pass_last_attempt(void);
RenderStereoStats* render_pass_stereo_stats(void);
/* Planning state shared with the planner: a successful plan bumps the
 * serial, records its period and opens one generation. */
void render_pass_note_plan(uint32_t period);
/* Every plan starts by closing a generation a previous plan left open. */
void render_pass_clear_open_generation(void);
int render_pass_open_generation(void);
/* Plan statistics: candidates the GL planner found and phases handed out;
 * candidates with nothing planned count as a refused plan. */
void render_pass_count_plan(uint32_t wanted, uint32_t planned);
/* A stereo pair reaching its eye loop is a new plan for restored-state reuse. */
void render_pass_bump_plan_serial(void);
uint64_t render_pass_plan_serial(void);
/* The watchdog budget in guest cycles (read once from the environment). */
uint64_t render_pass_watchdog_budget(void);
/* The budget a PSX_RENDER_PASS_WATCHDOG text gives; logs when it lowers it. */
uint64_t render_pass_watchdog_from_text(const char* text);

#ifdef __cplusplus
}
#endif
