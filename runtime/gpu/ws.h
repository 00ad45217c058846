/* Widescreen presentation as the GPU core, the host, the mod runtime, the
 * renderers and the guest cull hooks see it: the configuration and evidence
 * state, the 4:3 decision, primitive tags, HUD anchoring, native-wide fix-ups,
 * the linked-list prepass, the census and the diagnostic record. Guest
 * (main) thread only. With ws_mode 0 every call leaves the packet alone and
 * declines every claim. */
#ifndef KARVO_RUNTIME_GPU_WS_H
#define KARVO_RUNTIME_GPU_WS_H

#include <stddef.h>
#include <stdint.h>

#include "psx_cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*ws_scene_predicate_fn)(void);

/* Configuration (setters below write it). */
extern int32_t ws_mode;                /* 0 off, 1 x-squash, 2 native-wide */
extern int32_t ws_cfg_num, ws_cfg_den; /* display aspect, 4:3 initially */
extern int32_t ws_xnum, ws_xden;       /* x-squash scale; 1/1 unless mode 1 */
extern uint32_t ws_anchor_addr;        /* guest word holding the sprite anchor; 0 none */
extern int32_t ws_hud_sprt;            /* anchor untagged sprites by thirds */
extern int32_t ws_margin_override;     /* -1 = computed cull margin */
extern int32_t ws_full_2d, ws_gte_game_mode_cfg;
extern uint32_t ws_gameplay_state_addr;
extern int32_t ws_gameplay_state_value_count; /* 0..16 */
extern uint32_t ws_gameplay_state_values[16];
extern int32_t ws_clear_reveal;
extern int32_t ws_auto_ui_squash, ws_auto_ui_in_place, ws_auto_ui_proportional;
extern int32_t ws_nw_hud_corners, ws_nw_hud_tag_rects;
extern uint32_t ws_nw_left_hud_packet_lo, ws_nw_left_hud_packet_hi; /* 29-bit, hi exclusive */
extern int32_t ws_nw_backdrop, ws_nw_flat_backdrop, ws_nw_phase_backdrop, ws_nw_textured_edges;
extern int32_t g_ws_tex_edge_pct; /* 0 or 100..400 */

/* Scene evidence: frame stamps (low 32 bits of s_frame_count, -1000 = long
 * ago) and per-frame counts (frames -1 = none). */
extern int32_t ws_gte_frame, ws_gte_count, ws_gte_prev_verts;
extern int32_t ws_last_gte_stamp, ws_last_world3d_stamp, ws_sust_world3d_stamp;
extern int32_t ws_last_3d_stamp;
extern int32_t ws_ovh_frame, ws_ovh_count, ws_ovh_prev;
extern int32_t ws_last_ovh_stamp, ws_sust_ovh_stamp;
extern int32_t ws_last_tag_stamp;
extern int32_t s_bg_phase_frame, s_bg_phase_over;

/* Low 32 bits of the host frame counter, and the unsigned age of a stamp. */
uint32_t ws_frame(void);
uint32_t ws_age(int32_t stamp);

/* The packet the GPU core executes now (gpu.cpp). */
const uint32_t* gpu_ws_cmd_buf(void);
int32_t gpu_ws_cmd_words(void);
uint32_t gpu_ws_cmd_source(void); /* 0xFFFFFFFF = not from guest memory */
int32_t gpu_ws_draw_offset_x(void);
int32_t gpu_ws_draw_offset_y(void);
/* Texture page as GP0 E1 sets it: x | y << 4 | semi << 5 | depth << 7. */
uint32_t gpu_ws_texpage(void);
/* Up to 4 display-start x positions recorded from GP1 05; count answered. */
int32_t gpu_ws_fb_bases(uint32_t out[4]);

/* Configuration setters (host at start-up, mod runtime). */
void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt, int mode);
void gpu_ws_set_full_2d(int on);
void gpu_ws_set_gte_game_mode(int on);
int gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int count);
void gpu_ws_set_clear_reveal(int on);
void gpu_ws_set_auto_ui_squash(int on);
void gpu_ws_set_auto_ui_in_place(int on);
void gpu_ws_set_auto_ui_proportional(int on);
void gpu_ws_set_nw_hud_corners(int on);
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
void gpu_ws_set_nw_backdrop(int on);
void gpu_ws_set_nw_flat_backdrop(int on);
int gpu_ws_nw_flat_backdrop_enabled(void);
void gpu_ws_set_nw_phase_backdrop(int on);
void gpu_ws_set_nw_textured_edges(int flag, int pct);
void gpu_ws_set_native_scene_predicate(ws_scene_predicate_fn fn);
void psx_mod_set_world_scene_predicate(ws_scene_predicate_fn fn);
void psx_mod_set_retained_scene_predicate(ws_scene_predicate_fn fn);
void psx_mod_set_native_wide_projection_correction(int on);
int gpu_ws_native_wide_projection_correction(uint64_t* vertices);
void gpu_ws_count_projected_vertices(uint32_t n); /* precise triangle setup */
void psx_mod_set_native_wide_near_clip(int on);
void gpu_ws_set_margin_override(int value);
int gpu_ws_set_nw_hud_tag_rects(int on);

/* Native-wide geometry. */
int ws_native_scene_veto(void); /* the native-scene predicate answers nonzero */
int ws_native_scene_predicate_set(void); /* a native-scene predicate is configured */
/* 1 while ws_present_native asks no predicate and reads no guest memory:
 * asked again before any state changes, it gives the same answer. */
int ws_present_native_repeatable(void);
int ws_present_native(void);    /* veto, or the 4:3 decision answers 1 */
/* The GP0 draw command being run. Until it ends, what it asks many times
 * (a repeatable 4:3 decision, the configured offset, its tags) cannot
 * change, so each is worked out once. ws_draw_scope is the open scope's
 * serial, 0 when none is open. */
extern uint32_t ws_draw_scope;
void ws_draw_scope_begin(void);
void ws_draw_scope_end(void);
int ws_wider_than_43(void);
int ws_nw_configured_offset(void);
int gpu_ws_configured_x_reveal(void);
int ws_nw_offset(void);
int ws_nw_extra(void);
int ws_nw_present_width(void);
int gpu_ws_display_width(void);
int ws_native_wide_active(void);
void ws_nw_sync_target(void);
/* Key of the wide target the draw area is in (mode 2, not 4:3); 0 none. */
int ws_wide_target_key(int* key);
/* The same for a caller that knows mode 2 without 4:3 presentation holds. */
int ws_wide_target_when_wide(int* key);

/* The 4:3 decision and scene evidence. */
int gpu_ws_present_native_43(void);
int ws_present_decision(void); /* the body, mode 1 or 2 and no veto */
int ws_present_decision_repeatable(void); /* its part of ws_present_native_repeatable */
/* The decision when it takes its common path (full 2D widening, nothing
 * else configured), else -1. */
int ws_present_decision_quick(void);
int ws_game_mode_gate(void);   /* the gate part alone (diagnostics) */
int gpu_ws_background_requires_full_composite(void);
int gpu_ws_background_stretch_active(void);
void ws_note_command(uint8_t op); /* per-command evidence */
void ws_reset_scene_state(void);  /* GPU reset and snapshot load */
int ws_force_2d(void);

/* Primitive tags. */
typedef struct WsTag {
    uint32_t key;   /* 0 = empty */
    uint32_t stamp; /* frame */
    int32_t anchor; /* packet-space x the element is scaled about */
    int32_t span;   /* tiled strip period; 0 = none */
    int32_t tile;   /* tile width */
    uint32_t guard; /* 1 = count and hash valid */
    uint32_t count; /* words */
    uint64_t hash;
    int32_t x0, x1; /* stretched span; x0 >= x1 = plain */
    int32_t stretch_anchor, stretch_value;
} WsTag;
typedef struct WsTagStats {
    uint64_t calls, rejected, hits, stale, mismatches;
    uint32_t last_tag_frame, last_hit_frame;
} WsTagStats;
uint64_t ws_word_hash(const uint32_t* words, uint32_t count);
void psx_ws_sprite_tag(CPUState* cpu);
WsTag* gpu_ws_tag_screen_prim(uint32_t addr, int32_t anchor);
WsTag* gpu_ws_tag_tiled_strip(uint32_t addr, int32_t anchor, int32_t span, int32_t tile);
WsTag* gpu_ws_tag_stretched_prim(uint32_t addr, int32_t x0, int32_t x1, int32_t anchor, int32_t value);
int gpu_ws_tag_hud_prim(uint32_t addr, int32_t anchor);
int gpu_ws_tag_background_prim(uint32_t addr);
int gpu_ws_tag_black_reveal_rect(uint32_t addr);
int gpu_ws_tag_repeat_rect(uint32_t addr, int32_t repeat);
int gpu_ws_tag_screen_mask_quad(uint32_t addr);
int gpu_ws_tag_radial_screen_mask_quad(uint32_t addr, float radius);
int gpu_ws_tag_hud_primitive(uint32_t addr, int32_t anchor);
int gpu_ws_tag_world_primitive(uint32_t addr, int32_t flag);
int psx_ws_prim_is_tagged(void);
int ws_tagged_anchor(int32_t* out);
const WsTag* ws_screen_tag(void);
int ws_explicit_hud_anchor(int32_t* out);
/* Current role of the executing packet: 1 found, with its HUD anchor and
 * world flag. */
int ws_primitive_role(int32_t* hud_anchor, int32_t* world);
int ws_screen_mask_tag_current(void);
int ws_reveal_clear_tag_current(void);
int ws_radial_tag_current(float* radius);
int ws_repeat_tag_current(uint32_t* repeat);
int psx_ws_prim_in_backdrop(void);
size_t ws_tags_checkpoint_bytes(void);
void ws_tags_checkpoint_save(uint8_t* out);
void ws_tags_checkpoint_restore(const uint8_t* in);
size_t ws_present_checkpoint_bytes(void);
void ws_present_checkpoint_save(uint8_t* out);
void ws_present_checkpoint_restore(const uint8_t* in);
void gpu_ws_get_tag_stats(WsTagStats* hud, WsTagStats* background);
int ws_background_tags_in_use(void);
extern int32_t ws_background_tag_frame; /* frame of the last background tag */
/* Lowest and highest packet source asked for its backdrop class in frame
 * bdg_src_frame (debug server). */
extern uint32_t g_bdg_src_lo, g_bdg_src_hi;
extern int32_t bdg_src_frame;
/* Debug selection of the primitives that count as backdrop (debug server's
 * ws_dbg_stretch): 0 off, 1 source within [g_dbg_lo, g_dbg_hi], 2 textured
 * with the CLUT of word 2 equal to g_dbg_clut, 3 textured with the low 9
 * bits of word 4's upper half equal to those of g_dbg_clut, 4 tagged, 5
 * textured and untagged, 6 textured, 7 everything, 8 untextured. While set
 * it replaces the backdrop test after the background tags. */
extern int32_t g_dbg_mode;
extern uint32_t g_dbg_lo, g_dbg_hi;
extern uint16_t g_dbg_clut;
/* Matches (all, tagged ones) of the last presented frame. */
extern int32_t g_dbg_match_n, g_dbg_match_tagged;
/* At each present: this frame's match counts become the shown ones and
 * counting starts again. */
void psx_ws_dbg_gate_frame_snapshot(void);
void ws_tags_reset(void);               /* GPU reset: all but screen tags and roles */
/* Render-pass checkpoint of the tag tables, the evidence and the prepass. */
int ws_checkpoint_save(void);
void ws_checkpoint_restore(void);

/* HUD anchoring and automatic UI (x-squash). */
typedef struct WsUiItem {
    uint32_t family;
    int32_t x, w, y, h; /* x relative to ws_disp_x() */
    int32_t anchor_x;   /* absolute after grouping */
    int32_t root;       /* group root index */
    uint32_t key;       /* packet key of the command's first word */
    int16_t rank;
    int32_t y2, h2;
    uint8_t opcode, full_width, shared, not_axis;
    int32_t anchor_y;
    uint32_t count;
    uint64_t hash;
} WsUiItem;
extern int32_t ws_shared_ui_copy; /* -1, or the copy being drawn */
extern uint64_t ws_auto_ui_candidate_count, ws_auto_ui_transform_count;
int32_t ws_scale_about(int32_t x, int32_t a);
int32_t ws_scale_width(int32_t w);
int32_t ws_anchor_point(int32_t anchor);
const WsUiItem* ws_auto_ui_item(void);
void ws_auto_ui_transform_part(int32_t x[3], int32_t y[3]);
void ws_auto_ui_transform_quad(int32_t x[4], int32_t y[4]);
int ws_auto_ui_transform_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
int32_t ws_sprt_fixed_transform(int32_t* x, int32_t* y, int32_t w, int32_t* h);
void ws_screen_transform_quad(int32_t x[4]);
int ws_screen_transform_rect(int32_t* x, int32_t* w);
int ws_axis_aligned_quad(const int32_t x[4], const int32_t y[4]);
/* The smallest box holding the quad's four vertices (any order). */
void ws_quad_bounds(const int32_t x[4], const int32_t y[4], int32_t* x0, int32_t* y0, int32_t* x1,
                    int32_t* y1);
/* Items: family, x, w, y, h in; anchor_x (group anchor) and root out. */
void ws_ui_group_assign(WsUiItem* items, int count, int32_t width, int dense, int in_place);
int32_t ws_ui_anchor_for_bounds(int32_t x, int32_t w, int32_t width);

/* Native-wide fix-ups and backdrop coverage. */
typedef struct WsBdx {
    int32_t frame, active, pending, width, height, offset, origin, columns, band_height, bands;
    int32_t min_x, max_x, rects;
    uint32_t column_masks[1024];
    int32_t eval_frame, eval_rects, eval_min_x, eval_max_x, reveal, full, short_;
    int32_t canon_pct, left_pct, right_pct;
    int32_t short_seen, veto, last_short_frame, veto_frame;
    uint64_t evaluations, short_frames;
} WsBdx;
extern WsBdx ws_bdx;
int32_t ws_nw_hud_shift(int32_t x, int32_t w);
void ws_nw_hud_shift_vertices(int32_t* x, int n);
void ws_nw_backdrop_stretch_quad(int32_t x[4], const int32_t y[4]);
int ws_nw_radial_mask_transform(int32_t x[4], int32_t y[4]);
void ws_repeat_textured_rect_reveal(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                                    int32_t clut_x, int32_t clut_y);
void ws_bdx_accumulate(uint8_t op);
void ws_bdx_evaluate(void);
void ws_bdx_reset(void);
int ws_bdx_veto_in_force(void);
/* Target x range for culling pieces: draw area, widened on a wide target. */
void ws_target_x_range(int32_t* left, int32_t* right);

/* Linked-list prepass, census and diagnostics. */
extern uint16_t gp0_ot_rank;
extern int32_t ws_auto_ui_dense;
extern uint16_t ws_ui_prepass_rank;
extern uint32_t ws_ui_prepass_gen;
extern int32_t ws_ui_prepass_count, ws_ui_prepass_node_count;
extern uint32_t ws_ui_stale_why[6]; /* by reason 1..5 */
extern uint32_t ws_ui_stale_addr;
extern uint32_t ws_ui_reject[9];
void ws_ui_prepass_reset(void);
void ws_ui_prepass_drop(int reason, uint32_t key);
const WsUiItem* ws_ui_prepass_items(int32_t* count);
/* The first item (in prepass order) of a packet key; null when none. */
const WsUiItem* ws_ui_prepass_find_item(uint32_t key);
/* 1 when the item's word count equals count and its word hash equals the
 * hash of words (the executing packet's guard). */
int ws_ui_prepass_item_matches(const WsUiItem* item, const uint32_t* words, uint32_t count);
void gpu_ws_begin_linked_list(void);
void gpu_ws_prepass_linked_list(uint32_t first_node_address);
void gpu_ws_validate_linked_list_header(uint32_t node_address, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t node_address, uint32_t word_count);
void gpu_ws_end_linked_list(void);
void gpu_ws_restore_linked_list_rank(int32_t rank);
void gpu_ws_note_linked_list_node(uint32_t word_count); /* empty nodes advance gp0_ot_rank */
int gpu_ws_census_set(int on);
uint64_t gpu_ws_census_seq(void);
int64_t gpu_ws_census_dump(uint32_t from_frame, uint32_t to_frame, const char* name);
/* The same into folder dir (null or empty: the working folder); name stays a
 * plain file name. */
int64_t gpu_ws_census_dump_in(const char* dir, uint32_t from_frame, uint32_t to_frame, const char* name);
void ws_census_record(uint8_t op);
size_t psx_ws_ui_groups_json(char* buffer, size_t size);

typedef struct WsDebugInfo {
    int32_t configured, active, game_mode, present_native_43;
    int32_t x_margin, activation_margin;
    int32_t squash_num, squash_den;
    int32_t mode, nw_extra;
    int32_t view_anchor, view_left, view_right, view_shift, view_padding_left, view_padding_right;
    uint64_t cur_frame;
    uint32_t bg2d_generations;
    int32_t last_tag_frame, last_3d_frame, gte_verts;
    int32_t last_world3d_frame, ovh_prims, last_ovh_frame;
    int32_t auto_ui_configured, auto_ui_in_place, auto_ui_dense, auto_ui_ot_rank;
    uint64_t auto_ui_candidates, auto_ui_transforms;
    uint64_t aspect_cone[9];
    uint64_t terrain_angle_counts[2];
    int32_t terrain_angle_max[2];
    int32_t veto;
    int32_t bd_eval_frame, bd_rects, bd_last_short, bd_full, bd_short, bd_x_min, bd_x_max, bd_reveal;
    int32_t bd_canon_pct, bd_left_pct, bd_right_pct;
    uint64_t bd_evaluations, bd_short_frames;
} WsDebugInfo;
void gpu_ws_get_debug(WsDebugInfo* out);
/* The record as the debug server's "ws" object; never past size, always
 * terminated; answers the length written. */
size_t gpu_ws_debug_json(const WsDebugInfo* info, char* buffer, size_t size);

/* Neighbours this layer asks (split screen, views, 2D layers, cull hooks);
 * weak stand-ins answer "nothing configured" until those land. */
int ws_disp_x(void);
int ws_disp_w(void);
int ws_local_viewport_layout(int* x, int* half, int* target, int* pad);
int ws_local_viewport_draw_target(int* key);
int ws_display_viewport_draw_target(int* key);
int ws_local_viewport_configured(void);  /* ws_local_viewport_cfg */
int ws_local_viewport_native_cfg(void);  /* ws_local_viewport_native */
int ws_local_viewport_gate_passes(void); /* state gate */
int ws_split_seen(void);                 /* both split ages at most 8 */
int ws_local_viewport_divider(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour15, int semi);
void split_trace_note_draw_area(void);
void split_trace_age(void);
int32_t ws_view_packet(void); /* view shift of the executing packet */
int ws_bg2d_arena_configured(void);
int ws_bg2d_host_packet(void);
uint32_t ws_bg2d_generations(void);
void ws_view_prework(void);
void psx_ws_note_gte_project(int n);
int gpu_ws_precise_nclip_enabled(void);
int gpu_ws_local_view_only(void);
int gpu_last_frame_vertical_split_screen(void);

#ifdef __cplusplus
}

// A value a draw works out once: asked again within the same draw scope it
// is given back; outside a scope it is worked out on every ask. With `keep`,
// it is remembered only when keep() says asking again would not change it.
template <class T>
struct WsDrawMemo {
    uint32_t scope = 0;
    T value{};
    template <class F, class K>
    T get(F work, K keep) {
        const uint32_t s = ws_draw_scope;
        if (s && scope == s) return value;
        const T v = work();
        if (s && keep()) {
            value = v;
            scope = s;
        }
        return v;
    }
    template <class F>
    T get(F work) {
        return get(work, [] { return true; });
    }
};
#endif
#endif
