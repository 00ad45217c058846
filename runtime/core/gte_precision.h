/* GTE precision extras: the geometry-correction table (integer screen position
 * -> sub-pixel position), the frame-generation source map (screen position ->
 * camera-space source vertices), render-pass checkpoints of the precision
 * timeline, the SWC2/LWC2 precision queries and the GTE's diagnostic dumps.
 * The GTE feeds it; the GPU, the precision shadow, render passes and the
 * debug server call it. */
#ifndef KARVO_RUNTIME_CORE_GTE_PRECISION_H
#define KARVO_RUNTIME_CORE_GTE_PRECISION_H

#include <stdint.h>

#include "runtime/core/gte.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One frame-generation source as a lookup hands it out. */
typedef struct GteFgSourceRecord {
    uint32_t key;  /* FNV-1a of caller site and source vector, never 0 */
    uint32_t site; /* guest return address & 0x1FFFFFFF */
    int32_t x;     /* camera-space position */
    int32_t y;
    int32_t z;
    uint32_t h; /* field-of-view projection distance H' */
} GteFgSourceRecord;

int gte_precision_load_word(uint32_t address, uint32_t value, int32_t* x, int32_t* y, uint16_t* depth);
void gte_precision_invalidate_word(void);
void gte_precision_tracking_set(int on);

/* Bracket a render pass that is executed and then undone. */
void gte_precision_checkpoint_begin(void);
void gte_precision_checkpoint_rollback(void);

void gte_geometry_correction_set(int on);
int gte_geometry_correction_enabled(void);
uint32_t gte_geometry_correction_hits(void);
void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* stale, uint32_t* ambiguous);
/* 1 with the sub-pixel 16.16 position that produced the packed SXY. */
int gte_geometry_correction_lookup(uint32_t sxy, int32_t* x, int32_t* y);
int gte_geometry_correction_lookup_probe(uint32_t sxy, int32_t* x, int32_t* y);

void gte_fg_source_set(int on);
int gte_fg_source_enabled(void);
/* 0-2 records drawn at the packed SXY in the last five frames. */
int gte_fg_source_lookup(uint32_t sxy, GteFgSourceRecord out[2]);

/* Diagnostics kept for the debug server's protocol; nothing is recorded. */
uint32_t gte_get_exec_count(void);
uint32_t gte_rtp_ring_total(void);
uint32_t gte_latch_total(void);
uint32_t gte_intpl_ring_total(void);
uint32_t gte_rtp_ring_dump_json(char* text, uint32_t size, uint32_t count);
uint32_t gte_intpl_ring_dump_json(char* text, uint32_t size, uint32_t count);
uint32_t gte_latch_dump_json(char* text, uint32_t size, uint32_t count);
uint32_t gte_fstat_dump_json(char* text, uint32_t size, uint32_t frames);

#ifdef __cplusplus
}

namespace Karvo::GTE {

/* The precision timeline the GTE keeps (defined in gte.cpp). */
struct GteTimelineRefs {
    uint32_t* generation;          /* s_geom_generation, 1.. */
    int32_t* speculative_depth;    /* open speculative windows */
    bool* speculative_invalidated; /* invalidation pending at the outermost end */
    const bool* replay_open;       /* a replay window is open */
};
GteTimelineRefs timeline_refs();
void timeline_bump();                /* bump with NCLIP records going stale */
void timeline_nclip_records_stale(); /* NCLIP records lose their precise flag */

/* Hooks the GTE calls (defined in gte_precision.cpp). */
void geom_table_wrapped(); /* the generation wrapped to 0: clear the table */
/* A projected vertex outside replay and speculative windows: x, y are the
 * 16.16 screen position before clamping, sxy the new SXY2. */
void geom_note_vertex(int64_t x, int64_t y, uint32_t sxy);
/* After RTPS (op 0x01) or RTPT (op 0x30) outside a replay window. */
void fgsrc_note(const GTEState& s, uint32_t op, uint32_t caller_ra);

}  // namespace Karvo::GTE
#endif
#endif
