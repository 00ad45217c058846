// Widescreen configuration and native-wide geometry: the state every
// widescreen module reads, the setters the host and the mod runtime call,
// the native-wide offset and width formulas, and the synchronisation of the
// renderer's wide surface. Guest (main) thread only.
//
// Design notes:
// - Mode 0 answers 0 / the plain display width everywhere; nothing here
//   draws or touches the renderer unless ws_nw_sync_target runs.
// - Width arithmetic is 64-bit: an aspect of 2^31 must not overflow.
// - The offset formula is asked several times per primitive; its division
//   is remembered for the last aspect and displayed width it was made for.
#include <cstring>

#include "runtime/core/bus_deps.h"
#include "runtime/core/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/pgxp.h"
#include "runtime/gpu/ws.h"
#include "runtime/gpu/ws_split.h"

extern "C" {

int32_t ws_mode = 0;
int32_t ws_cfg_num = 4, ws_cfg_den = 3;
int32_t ws_xnum = 1, ws_xden = 1;
uint32_t ws_anchor_addr = 0;
int32_t ws_hud_sprt = 0;
int32_t ws_margin_override = -1;
int32_t ws_full_2d = 0, ws_gte_game_mode_cfg = 0;
uint32_t ws_gameplay_state_addr = 0;
int32_t ws_gameplay_state_value_count = 0;
uint32_t ws_gameplay_state_values[16];
int32_t ws_clear_reveal = 0;
int32_t ws_auto_ui_squash = 0, ws_auto_ui_in_place = 0, ws_auto_ui_proportional = 0;
int32_t ws_nw_hud_corners = 0, ws_nw_hud_tag_rects = 0;
uint32_t ws_nw_left_hud_packet_lo = 0, ws_nw_left_hud_packet_hi = 0;
int32_t ws_nw_backdrop = 0, ws_nw_flat_backdrop = 0, ws_nw_phase_backdrop = 0, ws_nw_textured_edges = 0;
int32_t g_ws_tex_edge_pct = 0;

}  // extern "C"

namespace {

ws_scene_predicate_fn s_ws_native_scene_predicate;
int32_t s_native_wide_projection_correction;
uint64_t s_native_wide_projection_vertices;

int64_t gcd64(int64_t a, int64_t b) {
    while (b != 0) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

struct Display {
    int32_t w, h;
    bool ok;  // neither 24-bit nor disabled, even width >= 2, nonzero height
};

Display display_for_split() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    Display d{(int32_t)info.width, (int32_t)info.height, false};
    d.ok = !info.depth24 && !info.disabled && d.w > 1 && (d.w & 1) == 0 && d.h != 0;
    return d;
}

// The split local viewport branch: configured, both halves seen lately and
// the state gate passing.
bool split_gate() {
    return ws_local_viewport_cfg && ws_split_seen() && ws_local_viewport_gate_passes();
}

// d of the present-width formula for a W-wide display: the columns the
// aspect adds to one half.
int64_t split_extra(int32_t w) {
    const int64_t half = w / 2;
    const int64_t f = (3 * (int64_t)ws_cfg_num * w + 2 * (int64_t)ws_cfg_den) / (4 * (int64_t)ws_cfg_den);
    return (f > half ? f : half) - half;
}

// The local viewport's say on the wide target: 1 with *key set, 0 for none
// (a configured split holds the frame), -1 when it has no say.
int local_wide_target(int* key) {
    if (!ws_local_viewport_cfg) return -1;  // neither test below can pass
    if (ws_local_viewport_draw_target(key)) return 1;
    if (ws_local_viewport_configured() && split_gate()) return 0;
    return -1;
}

// The display viewport's target, else the draw area when it starts at a
// framebuffer base: 1 with *key set, 0 for none.
int frame_wide_target(int* key) {
    if (ws_display_viewport_draw_target(key)) return 1;
    int32_t area[6];
    gpu_get_draw_area(area);
    uint32_t bases[4];
    const int n = gpu_ws_fb_bases(bases);
    for (int i = 0; i < n; ++i)
        if (bases[i] == (uint32_t)area[0]) {
            *key = area[0];
            return 1;
        }
    return 0;
}

}  // namespace

extern "C" {

uint32_t ws_frame(void) {
    return (uint32_t)s_frame_count;
}

uint32_t ws_age(int32_t stamp) {
    return ws_frame() - (uint32_t)stamp;
}

void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt, int mode) {
    if (num <= 0) num = 4;
    if (den <= 0) den = 3;
    ws_mode = mode;
    ws_cfg_num = num;
    ws_cfg_den = den;
    ws_anchor_addr = anchor_addr;
    ws_hud_sprt = hud_sprt;
    if (mode == 1) {
        const int64_t a = 4 * (int64_t)den, b = 3 * (int64_t)num;
        const int64_t g = gcd64(a, b);
        ws_xnum = (int32_t)(a / g);
        ws_xden = (int32_t)(b / g);
    } else {
        ws_xnum = ws_xden = 1;
    }
    ws_nw_sync_target();
}

void gpu_ws_set_full_2d(int on) {
    ws_full_2d = on != 0;
}
void gpu_ws_set_gte_game_mode(int on) {
    ws_gte_game_mode_cfg = on != 0;
}

int gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int count) {
    if (count < 0 || !values) count = 0;
    if (count > 16) count = 16;
    ws_gameplay_state_addr = addr;
    ws_gameplay_state_value_count = count;
    memset(ws_gameplay_state_values, 0, sizeof ws_gameplay_state_values);
    if (count) memcpy(ws_gameplay_state_values, values, (size_t)count * sizeof values[0]);
    return count;
}

void gpu_ws_set_clear_reveal(int on) {
    ws_clear_reveal = on != 0;
}

void gpu_ws_set_auto_ui_squash(int on) {
    ws_ui_prepass_reset();
    ws_auto_ui_squash = on != 0;
}

void gpu_ws_set_auto_ui_in_place(int on) {
    ws_auto_ui_in_place = on != 0;
}
void gpu_ws_set_auto_ui_proportional(int on) {
    ws_auto_ui_proportional = on != 0;
}
void gpu_ws_set_nw_hud_corners(int on) {
    ws_nw_hud_corners = on != 0;
}
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi) {
    ws_nw_left_hud_packet_lo = lo & 0x1FFFFFFFu;
    ws_nw_left_hud_packet_hi = hi & 0x1FFFFFFFu;
}
void gpu_ws_set_nw_backdrop(int on) {
    ws_nw_backdrop = on != 0;
}
void gpu_ws_set_nw_flat_backdrop(int on) {
    ws_nw_flat_backdrop = on != 0;
}
int gpu_ws_nw_flat_backdrop_enabled(void) {
    return ws_nw_flat_backdrop;
}
void gpu_ws_set_nw_phase_backdrop(int on) {
    ws_nw_phase_backdrop = on != 0;
}
void gpu_ws_set_nw_textured_edges(int flag, int pct) {
    ws_nw_textured_edges = flag != 0;
    g_ws_tex_edge_pct = pct;
}

void gpu_ws_set_native_scene_predicate(ws_scene_predicate_fn fn) {
    s_ws_native_scene_predicate = fn;
}

void psx_mod_set_native_wide_projection_correction(int on) {
    s_native_wide_projection_vertices = 0;
    s_native_wide_projection_correction = on != 0;
    pgxp_set_projection_tracking(s_native_wide_projection_correction);
    gpu_pgxp_rederive_enable();
}

int gpu_ws_native_wide_projection_correction(uint64_t* vertices) {
    if (vertices) *vertices = s_native_wide_projection_vertices;
    return s_native_wide_projection_correction;
}

void gpu_ws_count_projected_vertices(uint32_t n) {
    s_native_wide_projection_vertices += n;
}

void psx_mod_set_native_wide_near_clip(int) {}

void gpu_ws_set_margin_override(int value) {
    ws_margin_override = value;
}

int gpu_ws_set_nw_hud_tag_rects(int on) {
    ws_nw_hud_tag_rects = on != 0;
    return ws_nw_hud_tag_rects;
}

int ws_native_scene_veto(void) {
    return s_ws_native_scene_predicate && s_ws_native_scene_predicate() ? 1 : 0;
}

int ws_native_scene_predicate_set(void) {
    return s_ws_native_scene_predicate ? 1 : 0;
}

uint32_t ws_draw_scope = 0;

namespace {
uint32_t s_draw_serial = 0;
WsDrawMemo<int> s_native, s_offset;

int present_native_now() {
    if (!s_ws_native_scene_predicate) {
        const int quick = ws_present_decision_quick();
        if (quick >= 0) return quick;
    } else if (s_ws_native_scene_predicate()) {
        return 1;
    }
    return ws_present_decision();
}

int configured_offset_now() {
    if (ws_mode != 2 || (int64_t)ws_cfg_num * 3 <= (int64_t)ws_cfg_den * 4) return 0;
    if (split_gate()) {
        const Display d = display_for_split();
        if (d.ok) {
            const int64_t e = split_extra(d.w);
            if (e > 1) return (int)(e >> 1);
        }
    }
    const int32_t disp = ws_disp_w();
    struct Memo {
        int32_t num, den, disp, offset;
    };
    static Memo memo = {0, 0, 0, 0};  // den 0: nothing remembered
    if (memo.den != ws_cfg_den || memo.num != ws_cfg_num || memo.disp != disp) {
        const int64_t num = ws_cfg_num, den = ws_cfg_den;
        memo = Memo{ws_cfg_num, ws_cfg_den, disp,
                    (int)(((3 * num - 4 * den) * (int64_t)disp + 4 * den) / (8 * den))};
    }
    return memo.offset;
}
}  // namespace

void ws_draw_scope_begin(void) {
    if (++s_draw_serial == 0) s_draw_serial = 1;  // 0 means no scope
    ws_draw_scope = s_draw_serial;
}

void ws_draw_scope_end(void) {
    ws_draw_scope = 0;
}

// The predicate first; the decision only when it does not veto. A draw
// remembers an answer that asking again would give unchanged.
int ws_present_native(void) {
    return s_native.get(present_native_now, ws_present_native_repeatable);
}

int ws_present_native_repeatable(void) {
    return !s_ws_native_scene_predicate && ws_present_decision_repeatable();
}

int ws_wider_than_43(void) {
    return (int64_t)ws_cfg_num * 3 > (int64_t)ws_cfg_den * 4 ? 1 : 0;
}

int ws_nw_configured_offset(void) {
    return s_offset.get(configured_offset_now);
}

int gpu_ws_configured_x_reveal(void) {
    return ws_nw_configured_offset();
}

int ws_nw_offset(void) {
    if (ws_mode != 2 || ws_present_native()) return 0;
    return ws_nw_configured_offset();
}

int ws_nw_extra(void) {
    return 2 * ws_nw_offset();
}

int ws_native_wide_active(void) {
    return ws_mode == 2 && !ws_present_native() ? 1 : 0;
}

int ws_nw_present_width(void) {
    if (ws_mode == 2 && ws_wider_than_43() && split_gate()) {
        const Display d = display_for_split();
        if (d.ok) {
            const int64_t half = d.w / 2, e = split_extra(d.w);
            const int64_t width = half + (e / 2) * 2;
            if (e > 1 && width > half) return (int)width;
        }
    }
    const int disp = ws_disp_w();
    if (ws_mode != 2 || ws_present_native()) return disp;
    return disp + 2 * ws_nw_configured_offset();
}

int gpu_ws_display_width(void) {
    if (ws_mode == 2 && ws_wider_than_43() && split_gate()) {
        const Display d = display_for_split();
        if (d.ok && split_extra(d.w) > 1) return d.w / 2;
    }
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.width ? (int)info.width : 320;
}

int ws_wide_target_key(int* key) {
    int k = 0;
    int r = local_wide_target(&k);
    if (r < 0) r = ws_mode == 2 && !ws_present_native() && frame_wide_target(&k) ? 1 : 0;
    if (r && key) *key = k;
    return r;
}

int ws_wide_target_when_wide(int* key) {
    int k = 0;
    int r = local_wide_target(&k);
    if (r < 0) r = frame_wide_target(&k);
    if (r && key) *key = k;
    return r;
}

void ws_nw_sync_target(void) {
    if (ws_mode != 2 || ws_present_native()) {
        gr_wide_set_view(0, 0, 0, 0);
        gr_wide_disable_target();
        return;
    }
    const int offset = ws_nw_offset();
    int target = 0;
    int width;
    if (ws_local_viewport_layout(nullptr, nullptr, &target, nullptr) && target > 0)
        width = target;
    else
        width = ws_disp_w() + 2 * offset;
    gr_wide_configure(width, offset);
    int key = 0;
    int r = local_wide_target(&key);
    if (r < 0) r = frame_wide_target(&key);
    if (r)
        gr_wide_set_target(key);
    else
        gr_wide_disable_target();
}

}  // extern "C"
