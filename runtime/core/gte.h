/* GTE (coprocessor 2): register file moves, the 22 commands bit-exact to the
 * console, and the presentation settings (aspect squash, field of view, render
 * pose) that act on RTPS/RTPT. Generated code, the interpreter and overlays call
 * the C entries of include/psx_runtime.h; the host, start-up and render passes
 * call the setters below. */
#ifndef KARVO_RUNTIME_CORE_GTE_H
#define KARVO_RUNTIME_CORE_GTE_H

#include <stdint.h>

#include "include/psx_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Render-pass projection capture/replay hook for RTPS/RTPT; null = none.
 * A non-zero result asks for control registers 0-7 to be put back. */
typedef int (*psx_projection_command_fn)(CPUState* cpu, uint32_t command, int timed);
extern psx_projection_command_fn g_psx_projection_command;

/* gte_execute without touching the GTE ready cycle. */
void psx_hle_gte_execute(CPUState* cpu, uint32_t command);
/* After a savestate load: canonical register file, stale precision timeline. */
void gte_canonicalize_cpu_state(CPUState* cpu);
/* Canonical form of the 64 words (extensions and derived registers). */
void gte_cpu_canonicalize_backing(CPUState* cpu);
/* Makes every precise value stale by bumping the geometry generation
 * (deferred to the end of an open speculative window). */
void gte_precision_timeline_invalidate(void);
/* Nested windows in which no precise NCLIP record is kept. */
void gte_precision_speculative_begin(void);
void gte_precision_speculative_end(void);
/* Replay window: results as usual, no side effects. Begin returns 0 when one
 * is already open; end returns the restored caller site, 0 when none was open. */
int gte_replay_side_effects_begin(void);
uint32_t gte_replay_side_effects_end(void);

/* Render-pass pose: nineteen 32-bit fields. */
typedef struct DAZOreRenderView {
    uint32_t size;      /* 76 when a pose is given; 0 = no rotation */
    int32_t m[9];       /* rotation, 4.12 fixed point, row by row */
    int32_t view[3];    /* view offset, camera-space units */
    int32_t mode;       /* 0 = console projection, else pose projection */
    int32_t h;          /* pose projection distance; 0 = none */
    int32_t kx, ky;     /* pose projection multipliers */
    int32_t xoff, yoff; /* pose screen offsets, 16.16 */
} DAZOreRenderView;
#ifdef __cplusplus
static_assert(sizeof(DAZOreRenderView) == 76, "DAZOreRenderView size");
#endif

void gte_set_display_aspect(int num, int den);
void gte_set_fov_scale(int num, int den);
int gte_ws_set_suppress(int on);
void gte_ws_set_far_threshold(int threshold);
int gte_ws_get_far_threshold(void);
void gte_ws_get_sz_stats(int* min, int* max, uint32_t* count, uint32_t* far_count);
void gte_ws_set_dome_expand(int on, int num, int den);
/* Read back: the squash ratio and the dome switch and ratio. */
void gte_get_display_aspect(int* xnum, int* xden);
void gte_ws_get_dome_expand(int* on, int* num, int* den);
void gte_ws_configure_dome_sites(const uint32_t* addresses, int count);
void gte_dome_probe(int on, int threshold);
int gte_dome_probe_dump(uint32_t* sites, uint32_t* counts, int32_t* max_sz, int n);
void gte_render_pose_set(const DAZOreRenderView* pose);
void gte_render_pose_get(DAZOreRenderView* pose);
void gte_render_view_set(const int32_t view[3]);
void gte_render_view_get(int32_t view[3]);

/* NCLIP statistics record: key 0 = free slot. */
typedef struct GteNclipStatRecord {
    uint32_t key; /* function: last store PC; site: branch address */
    uint32_t uses;
    uint32_t count_a; /* function: disagreements; site: overrides */
    uint32_t count_b; /* function: clamped triangles; site: fallbacks */
    uint32_t frame;   /* low 32 bits of the host frame counter at the last use */
} GteNclipStatRecord;

void gte_nclip_exact_set_enabled(int on);
int gte_nclip_exact_enabled(void);
int gte_nclip_exact_sign(int32_t mac0, uint32_t site);
int gte_nclip_native_wide_sign(int32_t mac0, int32_t* sign);
int gte_nclip_native_wide_previous_sign(int32_t mac0, int32_t* sign);
void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements);
int gte_nclip_func_stats(GteNclipStatRecord* out, int n);
int gte_nclip_site_stats(GteNclipStatRecord* out, int n);
void gte_nclip_stats_reset(void);

#ifdef __cplusplus
}

namespace Karvo::GTE {

/* Unpacked working copy of the register file for one command. */
struct GTEState {
    int16_t v[3][3]; /* V0-V2: x, y, z */
    uint32_t sxy[4]; /* SXY0, SXY1, SXY2, SXYP */
    uint16_t sz[4];  /* SZ0-SZ3 */
    uint32_t rgbc, rgb[3], res1;
    int16_t rt[9]; /* rotation matrix, row by row */
    int32_t tr[3];
    int16_t l[9]; /* light matrix */
    int32_t bk[3];
    int16_t lc[9]; /* light colour matrix */
    int32_t fc[3];
    int32_t ofx, ofy; /* 16.16 */
    uint16_t h;
    int16_t dqa;
    int32_t dqb;
    int16_t zsf3, zsf4;
    int16_t ir[4];  /* IR0-IR3 */
    int32_t mac[4]; /* MAC0-MAC3 */
    uint16_t otz;
    uint32_t lzcs, lzcr;
    uint32_t flag;
};

void gte_unpack(GTEState& s, const CPUState* cpu);
void gte_pack(const GTEState& s, CPUState* cpu);

void gte_mtc2(GTEState& s, uint32_t reg, uint32_t value);
uint32_t gte_mfc2(const GTEState& s, uint32_t reg);
void gte_ctc2(GTEState& s, uint32_t reg, uint32_t value);
uint32_t gte_cfc2(const GTEState& s, uint32_t reg);

void gte_rtps(GTEState& s, uint32_t cmd);
void gte_rtpt(GTEState& s, uint32_t cmd);
void gte_nclip(GTEState& s, uint32_t cmd);
void gte_op(GTEState& s, uint32_t cmd);
void gte_dpcs(GTEState& s, uint32_t cmd);
void gte_intpl(GTEState& s, uint32_t cmd);
void gte_mvmva(GTEState& s, uint32_t cmd);
void gte_ncds(GTEState& s, uint32_t cmd);
void gte_cdp(GTEState& s, uint32_t cmd);
void gte_ncdt(GTEState& s, uint32_t cmd);
void gte_nccs(GTEState& s, uint32_t cmd);
void gte_cc(GTEState& s, uint32_t cmd);
void gte_ncs(GTEState& s, uint32_t cmd);
void gte_nct(GTEState& s, uint32_t cmd);
void gte_sqr(GTEState& s, uint32_t cmd);
void gte_dpcl(GTEState& s, uint32_t cmd);
void gte_dpct(GTEState& s, uint32_t cmd);
void gte_avsz3(GTEState& s, uint32_t cmd);
void gte_avsz4(GTEState& s, uint32_t cmd);
void gte_gpf(GTEState& s, uint32_t cmd);
void gte_gpl(GTEState& s, uint32_t cmd);
void gte_ncct(GTEState& s, uint32_t cmd);

/* The console's reciprocal table, 257 entries, built on first use. */
const uint8_t* gte_unr_table();
/* Field-of-view H' from H. */
uint32_t gte_h_scaled(uint32_t h);

}  // namespace Karvo::GTE
#endif
#endif
