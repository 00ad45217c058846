// The 4:3 presentation decision and its scene evidence: whether the picture
// of the current moment is shown natively (movies, 2D screens, menus) or
// widened. Asked by every widescreen transform, the cull hooks, the
// renderers and the host; fed per GP0 command, per GTE projection, by tags,
// backdrop coverage and the MDEC. Guest (main) thread only.
//
// Design notes:
// - Every age is an unsigned 32-bit difference F - stamp, so a stamp of
//   -1000 reads as long ago and a clock that went back reads as huge.
// - The video test is cached per frame; the latch and the hold persist.
#include <cstdlib>
#include <cstring>

#include "runtime/core/bus_deps.h"
#include "runtime/core/memory.h"
#include "runtime/devices/mdec.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/ws.h"
#include "runtime/gpu/ws_split.h"
#include "runtime/gpu/ws_views.h"

extern "C" {

int32_t ws_gte_frame = -1, ws_gte_count = 0, ws_gte_prev_verts = 0;
int32_t ws_last_gte_stamp = -1000, ws_last_world3d_stamp = -1000, ws_sust_world3d_stamp = -1000;
int32_t ws_last_3d_stamp = -1000;
// Overhang evidence belongs to the frame in ws_ovh_frame: the count restarts with that frame's
// first overhanging polygon, and prev keeps the old count only if it came from the frame just
// before.
int32_t ws_ovh_frame = -1, ws_ovh_count = 0, ws_ovh_prev = 0;
int32_t ws_last_ovh_stamp = -1000, ws_sust_ovh_stamp = -1000;
int32_t ws_last_tag_stamp = -1000;
// The over flag holds only for the frame stored beside it; prim_in_backdrop_now clears it when it
// first sees a new frame.
int32_t s_bg_phase_frame = -1, s_bg_phase_over = 0;

}  // extern "C"

namespace {

ws_scene_predicate_fn s_ws_world_scene_predicate;
ws_scene_predicate_fn s_ws_retained_scene_predicate;

// Shared by video_test and retained_rule, so whichever runs first in a frame fixes the video
// answer for both. -1 means nothing is cached.
int32_t s_ws_fmv_frame_cache = -1;
int32_t s_ws_fmv_cached;
int s_force_2d = -1;  // PSX_WS_FORCE_2D, read on first use

__attribute__((noinline)) int read_force_2d() {
    const char* v = getenv("PSX_WS_FORCE_2D");
    s_force_2d = v && v[0] == '1' ? 1 : 0;
    return s_force_2d;
}

inline int force_2d() {
    return s_force_2d < 0 ? read_force_2d() : s_force_2d;
}

// Keeps widening steady when 3D evidence drops out for a few frames. Sustained overhang sets it,
// and world 3D evidence can only prolong it.
struct SceneLatch {
    int32_t last_frame;  // F of the last 3D-latch evaluation
    int32_t hold_frame;  // F that last confirmed the latch
    int32_t valid;
    int32_t latched;  // 3D world latched on
} ws_scene_latch;

// The answer kept while the retained-scene predicate asks for it: held is 1 for native and 0 for
// widened, and retained records that the predicate returned 1, which a later 2 needs.
struct SceneHold {
    int32_t valid;
    int32_t held;
    int32_t retained;
    uint32_t key;  // display start y << 10 | x
} s_ws_scene_hold = {0, 1, 0, 0};

bool gate_match(uint32_t addr, int32_t count, const uint32_t* values) {
    const uint32_t w = psx_read_word(addr);
    // Values past the sixteenth are ignored, and a count of zero or less matches nothing.
    for (int32_t i = 0; i < count && i < 16; ++i)
        if (values[i] == w) return true;
    return false;
}

bool local_viewport_gate() {
    return ws_local_viewport_configured() && ws_local_viewport_native_cfg() && ws_split_seen() &&
           ws_local_viewport_gate_passes();
}

bool world_scene() {
    return ws_mode == 2 && s_ws_world_scene_predicate && s_ws_world_scene_predicate();
}

int video_answer() {
    if (gpu_display_info_ref()->depth24) return 1;
    return mdec_recently_active(30) ? 1 : 0;
}

int video_test() {
    const int32_t f = (int32_t)(uint32_t)s_frame_count;
    if (s_ws_fmv_frame_cache == f) return s_ws_fmv_cached;
    s_ws_fmv_frame_cache = f;
    s_ws_fmv_cached = video_answer();
    return s_ws_fmv_cached;
}

// Once the hold is valid, r is ignored and the stored answer comes back; r is stored only when
// there is no valid answer yet.
int hold_answer(int r) {
    if (!s_ws_scene_hold.valid) {
        s_ws_scene_hold.valid = 1;
        s_ws_scene_hold.held = r;
    }
    return s_ws_scene_hold.held;
}

// r is the answer to give when nothing is held. Predicate result 1 keeps the held answer, 2 keeps
// it only if a 1 came before and the display start is unchanged, and anything else takes r and
// stores it. For example, after r = 1 with predicate 0, a call with r = 0 and predicate 1 still
// returns 1.
int retained_rule(int r) {
    const int32_t f = (int32_t)ws_frame();
    int video;
    if (s_ws_fmv_frame_cache != f) {
        s_ws_fmv_frame_cache = f;
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        if (info.depth24) {
            // The predicate is still called on this early return with its result dropped, so it
            // runs once per call of this function on every path.
            s_ws_fmv_cached = 1;
            (void)s_ws_retained_scene_predicate();
            s_ws_scene_hold = SceneHold{1, 1, 0, s_ws_scene_hold.key};
            return 1;
        }
        s_ws_fmv_cached = video_answer();
    }
    video = s_ws_fmv_cached;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const uint32_t key = (info.display_y & 0x1FF) << 10 | (info.display_x & 0x3FF);
    const int p = s_ws_retained_scene_predicate();
    // Video forces native and clears retained, so a following predicate result of 2 cannot resume
    // an older hold. A following 1 does keep the native answer stored here.
    if (video) {
        s_ws_scene_hold.valid = 1;
        s_ws_scene_hold.held = 1;
        s_ws_scene_hold.retained = 0;
        return 1;
    }
    if (p == 1) {
        s_ws_scene_hold.key = key;
        s_ws_scene_hold.retained = 1;
        return hold_answer(r);
    }
    if (p == 2 && s_ws_scene_hold.retained && key == s_ws_scene_hold.key) return hold_answer(r);
    s_ws_scene_hold.retained = 0;
    s_ws_scene_hold.held = r;
    s_ws_scene_hold.valid = 1;
    return r;
}

// Widen unless video plays.
int step5() {
    if (ws_mode == 2 && s_ws_retained_scene_predicate) return retained_rule(0);
    return video_test();
}

// Drops the latch, so after a failed gate the scene needs fresh sustained overhang to latch again;
// reject_b leaves the latch to its caller.
int reject_a() {
    ws_scene_latch.latched = 0;
    if (ws_mode == 2 && s_ws_retained_scene_predicate) return retained_rule(1);
    return 1;
}

int reject_b() {
    if (ws_mode == 2 && s_ws_retained_scene_predicate) return retained_rule(1);
    return 1;
}

// Step 3: 1 when the frame passes the gate (go on to the 2D test).
bool gameplay_gate() {
    // A configured state address decides alone: the tag and GTE evidence below is not consulted
    // even when the word does not match.
    if (ws_gameplay_state_addr && ws_gameplay_state_value_count)
        return gate_match(ws_gameplay_state_addr, ws_gameplay_state_value_count, ws_gameplay_state_values);
    if (ws_force_2d() || ws_full_2d) return true;
    if (ws_gte_game_mode_cfg && ws_age(ws_last_gte_stamp) <= 45) return true;
    return ws_age(ws_last_tag_stamp) <= 2;
}

// Full 2D widening with nothing else configured passes the gate and the 2D
// test at once (the steps before the latch all decline), so the answer is
// step 5's.
inline bool quick_path() {
    return (ws_full_2d || force_2d()) && !s_ws_world_scene_predicate && !ws_gameplay_state_addr &&
           !ws_local_viewport_cfg;
}

}  // namespace

extern "C" {

int ws_force_2d(void) {
    return force_2d();
}

void psx_mod_set_world_scene_predicate(ws_scene_predicate_fn fn) {
    s_ws_world_scene_predicate = fn;
}

// Clearing the hold stops an answer kept for the old predicate from being returned under the new
// one. A null fn turns the retained rule off.
void psx_mod_set_retained_scene_predicate(ws_scene_predicate_fn fn) {
    s_ws_scene_hold = SceneHold{0, 1, 0, 0};
    s_ws_retained_scene_predicate = fn;
}

// Returns 1 for native 4:3 and 0 for widened. A veto answers before the decision runs, so it
// leaves the latch and the hold untouched.
int gpu_ws_present_native_43(void) {
    if (ws_mode == 0) return 0;
    if (ws_native_scene_veto()) return 1;
    return ws_present_decision();
}

// Returns -1 when the caller must ask ws_present_decision. An active retained predicate forces
// that, because its rule updates the hold.
int ws_present_decision_quick(void) {
    if (ws_mode == 0) return 0;
    if (!quick_path() || (ws_mode == 2 && s_ws_retained_scene_predicate)) return -1;
    return video_test();
}

// True when the decision would call no registered predicate, read no gate word from guest memory
// and test no local viewport.
int ws_present_decision_repeatable(void) {
    return !s_ws_world_scene_predicate && !s_ws_retained_scene_predicate &&
           !(ws_gameplay_state_addr && ws_gameplay_state_value_count) && !ws_local_viewport_cfg;
}

int ws_present_decision(void) {
    if (ws_mode == 0) return 0;
    if (quick_path()) return step5();
    const uint32_t f = ws_frame();
    if (world_scene()) return step5();
    if (local_viewport_gate()) return step5();
    if (!gameplay_gate()) return reject_a();
    // The 2D-scene test.
    if (world_scene() || local_viewport_gate()) return step5();
    if (ws_gte_game_mode_cfg || ws_full_2d || ws_force_2d()) return step5();
    if (ws_bdx_veto_in_force()) {
        ws_scene_latch.latched = 0;
        return reject_b();
    }
    SceneLatch& l = ws_scene_latch;
    // A frame count that moved backwards drops the latch: last_frame 500 and f 20 give -480. The
    // valid flag keeps the first evaluation from comparing with an unset frame.
    if (l.valid && (int32_t)(f - (uint32_t)l.last_frame) < 0) l.latched = 0;
    l.valid = 1;
    l.last_frame = (int32_t)f;
    // Asked every frame, with overhang last sustained at frame 100 and no world 3D evidence, this
    // branch renews hold_frame up to 106, the hold below then widens up to 112, and frame 113
    // releases the latch.
    if (ws_age(ws_sust_ovh_stamp) <= 6) {
        l.latched = 1;
        l.hold_frame = (int32_t)f;
        return step5();
    }
    // Recent world 3D evidence renews an existing latch but cannot start one, so an unlatched
    // scene stays native here.
    if (ws_age(ws_last_world3d_stamp) <= 2) {
        if (l.latched) {
            l.hold_frame = (int32_t)f;
            return step5();
        }
        return reject_b();
    }
    if (l.latched && ws_age(l.hold_frame) <= 6) return step5();
    l.latched = 0;
    return reject_b();
}

// The gate on its own, for callers that need no presentation answer: it changes neither the latch
// nor the hold, though it may call the world-scene predicate.
int ws_game_mode_gate(void) {
    if (world_scene() || local_viewport_gate()) return 1;
    if (ws_gameplay_state_addr && ws_gameplay_state_value_count)
        return gate_match(ws_gameplay_state_addr, ws_gameplay_state_value_count, ws_gameplay_state_values);
    if (ws_force_2d() || ws_full_2d) return 1;
    if (ws_gte_game_mode_cfg && ws_age(ws_last_gte_stamp) <= 45) return 1;
    return ws_age(ws_last_tag_stamp) <= 2 ? 1 : 0;
}

int gpu_ws_background_requires_full_composite(void) {
    return ws_background_tags_in_use() && ws_mode == 2 && ws_wider_than_43() ? 1 : 0;
}

void ws_note_command(uint8_t op) {
    ws_bg_phase_note(op);
    const uint32_t f = ws_frame();
    if (op < 0x20 || op > 0x3F) return;
    if (ws_mode != 0 && gpu_ws_cmd_source() != 0xFFFFFFFFu && psx_ws_prim_is_tagged()) return;
    // Vertex words by polygon kind.
    const bool quad = (op & 8) != 0, textured = (op & 4) != 0, shaded = (op & 0x10) != 0;
    // Words from one vertex to the next. A shaded textured quad, 0x3C, has stride 3, so its
    // vertices are words 1, 4, 7 and 10.
    const int stride = (textured ? 2 : 1) + (shaded ? 1 : 0);
    const int n = quad ? 4 : 3;
    const uint32_t* b = gpu_ws_cmd_buf();
    int32_t lo = 0, hi = 0;
    for (int k = 0; k < n; ++k) {
        // Sign-extends the low 11 bits, dropping y and the unused bits: 0x7E0 becomes -32.
        const int32_t x = (int32_t)(b[1 + k * stride] << 21) >> 21;
        if (k == 0 || x < lo) lo = x;
        if (k == 0 || x > hi) hi = x;
    }
    // Only polygons reaching more than 24 pixels past either side count. At a display width of
    // 320, x = 344 is ignored and 345 counts.
    if (!(lo < -24 || hi > ws_disp_w() + 24)) return;
    if ((uint32_t)ws_ovh_frame != f) {
        ws_ovh_prev = (uint32_t)ws_ovh_frame + 1u == f ? ws_ovh_count : 0;
        ws_ovh_frame = (int32_t)f;
        ws_ovh_count = 1;
        return;
    }
    ws_ovh_count += 1;
    // The fourth overhanging polygon stamps the frame, once. The sustained test must read the old
    // stamp before it is overwritten: four polygons in frame 99 and four in frame 100 make 100
    // sustained.
    if (ws_ovh_count > 3 && (uint32_t)ws_last_ovh_stamp != f) {
        if ((uint32_t)ws_last_ovh_stamp == f - 1u) ws_sust_ovh_stamp = (int32_t)f;
        ws_last_ovh_stamp = (int32_t)f;
    }
}

int gpu_ws_background_stretch_active(void) {
    if (!ws_background_tags_in_use() || ws_mode != 2 || ws_native_scene_veto() || ws_present_decision())
        return 0;
    const int32_t d = (int32_t)(ws_frame() - (uint32_t)ws_background_tag_frame);
    // Active in the tagging frame and the two after it; the signed difference also refuses a tag
    // frame ahead of the clock.
    return d >= 0 && d < 3 ? 1 : 0;
}

// The scene part of the render-pass checkpoint.
struct PresentState {
    int32_t ev[17];
    int32_t fmv_frame, fmv_cached;
    SceneLatch latch;
    SceneHold hold;
};
static_assert(sizeof(PresentState) % 4 == 0, "plain words");

// The scene-evidence words a checkpoint carries, in their saved order.
static int32_t* const k_scene_words[17] = {
    &ws_gte_frame,          &ws_gte_count,          &ws_gte_prev_verts, &ws_last_gte_stamp,
    &ws_last_world3d_stamp, &ws_sust_world3d_stamp, &ws_last_3d_stamp,  &ws_ovh_frame,
    &ws_ovh_count,          &ws_ovh_prev,           &ws_last_ovh_stamp, &ws_sust_ovh_stamp,
    &ws_last_tag_stamp,     &s_bg_phase_frame,      &s_bg_phase_over,   &s_ws_fmv_frame_cache,
    &s_ws_fmv_cached};

size_t ws_present_checkpoint_bytes(void) {
    return sizeof(PresentState);
}

// Copies through a local struct, so out needs no alignment, only ws_present_checkpoint_bytes()
// bytes of room.
void ws_present_checkpoint_save(uint8_t* out) {
    PresentState s;
    for (int i = 0; i < 17; ++i) s.ev[i] = *k_scene_words[i];
    s.fmv_frame = s_ws_fmv_frame_cache;
    s.fmv_cached = s_ws_fmv_cached;
    s.latch = ws_scene_latch;
    s.hold = s_ws_scene_hold;
    memcpy(out, &s, sizeof s);
}

void ws_present_checkpoint_restore(const uint8_t* in) {
    PresentState s;
    memcpy(&s, in, sizeof s);
    // Values are matched by position alone, so reordering k_scene_words would load older
    // checkpoints into the wrong variables.
    for (int i = 0; i < 17; ++i) *k_scene_words[i] = s.ev[i];
    ws_scene_latch = s.latch;
    s_ws_scene_hold = s.hold;
}

// Registered predicates and the cached environment setting survive a reset; only evidence, latch,
// hold and the video cache start over.
void ws_reset_scene_state(void) {
    ws_gte_frame = -1;
    ws_gte_count = ws_gte_prev_verts = 0;
    ws_last_gte_stamp = ws_last_world3d_stamp = ws_sust_world3d_stamp = -1000;
    ws_last_3d_stamp = -1000;
    ws_ovh_frame = -1;
    ws_ovh_count = ws_ovh_prev = 0;
    ws_last_ovh_stamp = ws_sust_ovh_stamp = -1000;
    ws_last_tag_stamp = -1000;
    s_bg_phase_frame = -1;
    s_bg_phase_over = 0;
    s_ws_fmv_frame_cache = -1;
    s_ws_fmv_cached = 0;
    ws_scene_latch = SceneLatch{};
    s_ws_scene_hold = SceneHold{0, 1, 0, 0};
    ws_bdx_reset();
}

}  // extern "C"
