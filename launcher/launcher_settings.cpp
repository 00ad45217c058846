// Settings operations of the launcher model, each on the live settings block.
#include "launcher/launcher_settings.h"

#include <cstdio>
#include <cstring>

namespace {

// The low bound is tested first, so callers that pass a count minus one as hi must make sure the
// count is above zero.
int32_t clamp_i(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Host label arrays may hold null entries. Turning them into an empty text lets the label getters
// promise a non-null result.
const char* text_or_empty(const char* s) {
    return s ? s : "";
}

// snprintf cuts a text that is too long and still terminates it, so dst ends up a valid string. A
// null src clears the field.
void put(char* dst, size_t cap, const char* src) {
    std::snprintf(dst, cap, "%s", src ? src : "");
}

// Next value of a cycle; a value outside it gives `other`.
int32_t next_in(const int32_t* cycle, int n, int32_t v, int32_t other) {
    // The modulo sends the last entry back to the first: in {960, 1280, 1600, 1920}, 1920 gives
    // 960, while an unlisted 1000 falls through to `other`.
    for (int i = 0; i < n; ++i)
        if (cycle[i] == v) return cycle[(i + 1) % n];
    return other;
}

bool listed(const int32_t* values, int n, int32_t v) {
    for (int i = 0; i < n; ++i)
        if (values[i] == v) return true;
    return false;
}

// (v + 1) modulo n, never negative.
int32_t wrap_next(int32_t v, int32_t n) {
    // The sum is made in 64 bits so that the largest int32_t does not overflow. C++ remainders
    // keep the sign of the dividend, hence the correction below: v = -5 with n = 3 gives -4 % 3 =
    // -1, then 2. n must be above zero.
    const int32_t r = int32_t((int64_t(v) + 1) % n);
    return r < 0 ? r + n : r;
}

// (index + 1) modulo n for a host list; a negative index lands on 1.
int32_t list_next(int32_t index, int32_t n) {
    // A negative index counts as entry 0, so its successor is 1. The modulo brings that back to 0
    // when the list has a single entry.
    if (index < 0) return 1 % n;
    // An index past the end is first pulled to the last entry and so wraps to the start: 7 in a
    // list of 3 becomes 2, then 0.
    return (clamp_i(index, 0, n - 1) + 1) % n;
}

// Indexed by display_aspect. The same numbers are the bit positions in aspect_mask, so the order
// here and the mask must stay in step.
constexpr const char* kAspects[3] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
constexpr const char* kScreenKinds[4] = {"Raw", "CRT", "Composite", "Trinitron"};
constexpr const char* kFullscreen[3] = {"Off", "Borderless", "Exclusive"};
// Entries 1 to 4 are the presets a user can select. Entry 5 is the state quality_track sets after
// a manual change, and 0 has no text.
constexpr const char* kQuality[6] = {"", "Low", "Medium", "High", "Ultra", "Custom"};
// 0 is a real choice, shown as "Display refresh", not an unset value.
constexpr int32_t kInterpFps[6] = {0, 90, 120, 144, 165, 240};
// The order matters beyond the cycle: restoring defaults checks only the first five entries, which
// leaves out 30. A new interval has to go in with that count in mind.
constexpr int32_t kRewindIntervals[6] = {1, 4, 8, 12, 15, 30};
constexpr int32_t kRewindDepths[5] = {50, 100, 150, 200, 240};  // 240: a minute at 15 frames

using S = VantoLauncherCSettings;
// Player 1's dead zone: the settings pages edit the first pad's.
int32_t& deadzone0(S& s) {
    // Returns a reference, so the cycle operation can write through it. The const overload below
    // hands out a copy for the labels.
    return s.deadzone[0];
}
int32_t deadzone0(const S& s) {
    return s.deadzone[0];
}

S& live(LauncherModel* m) {
    return m->settings;
}
const S& live(const LauncherModel* m) {
    return m->settings;
}

// A stored adaptive_view flag counts only while the host offers the feature, so a leftover flag
// affects neither the cycles nor the labels.
bool adaptive_on(const LauncherModel* m) {
    return m->adaptive_view_offered && live(m).adaptive_view != 0;
}

// When the host supplies its own list, display_aspect is an index into that list, and the list
// takes precedence over aspect_mask and the built-in names.
bool host_aspects(const LauncherModel* m) {
    return m->view_mode_labels && m->view_mode_count > 0;
}

// The low four mask bits stand for presets 1 to 4, with preset p at bit p - 1. Without the apply
// callback no preset can be carried out, so the whole feature counts as absent.
bool quality_callbacks(const LauncherModel* m) {
    return (m->quality_preset_mask & 0xFu) != 0 && m->quality_apply_fn;
}

// The settings whose change turns a preset into "Custom".
bool quality_drifted(const LauncherModel* m) {
    // Fields not compared here, such as vsync, can change without leaving the preset. A setting
    // that a preset should own must be added to this list.
    const S& a = m->settings;
    const S& b = m->quality_snapshot;
    if (a.internal_resolution != b.internal_resolution || a.supersampling != b.supersampling ||
        a.antialiasing != b.antialiasing || a.texture_filter != b.texture_filter ||
        a.fmv_filter != b.fmv_filter || a.geometry_correction != b.geometry_correction ||
        a.perspective_texturing != b.perspective_texturing || a.frame_interp != b.frame_interp ||
        a.interp_fps != b.interp_fps || a.render_pipeline != b.render_pipeline)
        return true;
    // The options are compared byte by byte over the whole field, so a difference anywhere in it
    // counts as drift.
    return std::memcmp(a.render_pipeline_options, b.render_pipeline_options,
                       sizeof a.render_pipeline_options) != 0;
}

// The baseline is a full copy of the block, so call this after the settings have their final
// values. The tracking flag tells quality_track that a baseline exists.
void quality_snapshot(LauncherModel* m) {
    m->quality_snapshot = m->settings;
    m->quality_tracking = 1;
}

// Only the pointer decides. A host that passes an id list with a zero count is still in id mode,
// so callers check the count separately before indexing.
bool renderer_id_list(const LauncherModel* m) {
    return m->renderer_ids != nullptr;
}

// A negative count becomes zero, which keeps loops from running and index checks from passing.
int32_t renderer_id_count(const LauncherModel* m) {
    return m->renderer_count > 0 ? m->renderer_count : 0;
}

bool renderer_label_list(const LauncherModel* m) {
    return m->renderer_labels && m->renderer_count > 0;
}

void set_renderer_id_text(LauncherModel* m, const char* id) {
    put(live(m).renderer_id, sizeof live(m).renderer_id, id);
}

}  // namespace

// ---------------------------------------------------- views and defaults ----

void launcher_model_set_view(LauncherModel* m, int32_t view) {
    // An unknown view number is dropped and leaves the current view as it is.
    if (!m || view < 0 || view > 9) return;
    const bool netplay_view = view == 3 || view == 7 || view == 8 || view == 9;
    // The host is told once when the netplay group is entered. Moving from 3 to 7 makes no second
    // call, and neither does a detour through view 2, because only view 0 resets the flag.
    if (netplay_view && m->netplay_enabled && !m->netplay_view_notified) {
        // The flag is set before the callback runs, so a nested view change from inside the
        // callback does not notify again.
        m->netplay_view_notified = 1;
        if (m->netplay_view_fn) m->netplay_view_fn(1, view);
    } else if (view == 0 && m->netplay_view_notified) {
        // Returning to view 0 sends the matching leave call, and only if an enter was recorded
        // before.
        m->netplay_view_notified = 0;
        if (m->netplay_view_fn) m->netplay_view_fn(0, 0);
    }
    // This needs the old view, so it must run before the assignment below. Choosing view 3 again
    // while on it keeps the page.
    if (m->view == 3 && view != 3) m->netplay_page = 0;
    m->view = view;
}

// The view change goes through set_view, so leaving the netplay page is handled as usual. A player
// outside 0 to 7 is pulled to the nearest end.
void launcher_model_open_config(LauncherModel* m, int32_t player) {
    if (!m) return;
    launcher_model_set_view(m, 2);
    m->config_player = clamp_i(player, 0, 7);
}

int32_t launcher_model_can_restore_defaults(const LauncherModel* m) {
    return m && m->defaults_available ? 1 : 0;
}

// Only opens the confirmation. The settings stay untouched until launcher_model_restore_defaults
// runs.
void launcher_model_request_restore_defaults(LauncherModel* m) {
    if (m && m->defaults_available) m->restore_confirm_open = 1;
}

void launcher_model_cancel_restore_defaults(LauncherModel* m) {
    if (m) m->restore_confirm_open = 0;
}

void launcher_model_restore_defaults(LauncherModel* m) {
    if (!m) return;
    if (m->defaults_available) {
        // The whole block is replaced, and the steps after it repair host defaults that the
        // launcher's own cycles could not show.
        m->settings = m->settings_defaults;
        S& s = live(m);
        // A depth that is not in the list, such as 60, becomes 50, the same value the depth label
        // falls back to.
        if (!listed(kRewindDepths, 5, s.rewind_depth)) s.rewind_depth = 50;
        // The longest interval is not a default the launcher restores.
        if (!listed(kRewindIntervals, 5, s.rewind_interval)) s.rewind_interval = 15;
        // The same range as launcher_model_set_run_ahead, applied here because the copy bypasses
        // that setter.
        live(m).run_ahead = clamp_i(live(m).run_ahead, 0, 4);
    }
    // Runs outside the check, so the confirmation closes even when there was nothing to restore.
    m->restore_confirm_open = 0;
}

// ------------------------------------------------ window, display, audio ----

int32_t launcher_model_cycle_scale(LauncherModel* m) {
    if (!m) return 0;
    int32_t& n = live(m).window_scale;
    // Steps 1 to 6 and back to 1; anything negative also lands on 1. Testing n >= 6 first keeps n
    // + 1 from overflowing for huge stored values.
    n = n >= 6 || n + 1 <= 0 ? 1 : n + 1;
    return n;
}

void launcher_model_set_scale(LauncherModel* m, int32_t n) {
    if (m) live(m).window_scale = clamp_i(n, 1, 6);
}

void launcher_model_cycle_window_size(LauncherModel* m) {
    static constexpr int32_t kWidths[4] = {960, 1280, 1600, 1920};
    // A width outside the four presets moves to 1280, the step after the smallest one.
    if (m) live(m).window_width = next_in(kWidths, 4, live(m).window_width, 1280);
}

const char* launcher_model_window_size_label(const LauncherModel* m) {
    static char buf[48];
    const int32_t width = m && live(m).window_width > 0 ? live(m).window_width : 960;
    const int32_t aspect = m ? live(m).display_aspect : 0;
    // Multiplying before dividing keeps precision, and the result is cut to a whole number. A
    // width of 1280 gives 960 at 4:3, 720 at 16:9 and 548 at 21:9.
    const int32_t height = aspect <= 0 ? width * 3 / 4 : aspect == 1 ? width * 9 / 16 : width * 9 / 21;
    std::snprintf(buf, sizeof buf, "%d \xC3\x97 %d", width, height);
    return buf;
}

int32_t launcher_model_cycle_fullscreen(LauncherModel* m) {
    if (!m) return 0;
    int32_t& f = live(m).fullscreen;
    // Clamping first makes stray values follow the label: 9 reads as Exclusive and goes to Off,
    // while -4 reads as Off and goes to Borderless.
    f = (clamp_i(f, 0, 2) + 1) % 3;
    return f;
}

void launcher_model_set_fullscreen(LauncherModel* m, int32_t mode) {
    if (m) live(m).fullscreen = clamp_i(mode, 0, 2);
}

int32_t launcher_model_toggle_fullscreen(LauncherModel* m) {
    if (!m) return 0;
    int32_t& f = live(m).fullscreen;
    // Both windowless modes switch to Off, and switching on picks Borderless. Exclusive is
    // therefore not remembered across two toggles.
    f = f == 0 ? 1 : 0;
    return f;
}

const char* launcher_model_fullscreen_label(const LauncherModel* m) {
    return kFullscreen[m ? clamp_i(live(m).fullscreen, 0, 2) : 0];
}

void launcher_model_toggle_filter(LauncherModel* m) {
    if (!m) return;
    int32_t& lin = live(m).linear_filtering;
    lin = !lin;
    // Linear and sharp scaling exclude each other, so turning linear on drops sharp. Turning
    // linear off leaves sharp alone.
    if (lin && m->sharp_scaling_offered) live(m).sharp_scaling = 0;
}

void launcher_model_cycle_scaling_filter(LauncherModel* m) {
    if (!m || !m->sharp_scaling_offered) return;
    int32_t& lin = live(m).linear_filtering;
    int32_t& sharp = live(m).sharp_scaling;
    // The order is Nearest, Linear, Sharp fractional, Nearest. Sharp is tested first, as in the
    // label, so a block with both flags set counts as sharp and moves to Nearest.
    if (sharp) {
        sharp = 0;
        lin = 0;
    } else if (lin) {
        sharp = 1;
        lin = 0;
    } else {
        lin = 1;
    }
}

const char* launcher_model_scaling_filter_label(const LauncherModel* m) {
    if (!m) return "Nearest";
    if (live(m).sharp_scaling) return "Sharp fractional";
    return live(m).linear_filtering ? "Linear" : "Nearest";
}

void launcher_model_toggle_affine_filter(LauncherModel* m) {
    if (m && m->affine_filter_offered) live(m).affine_filter = !live(m).affine_filter;
}

void launcher_model_toggle_frame_blend(LauncherModel* m) {
    if (m && m->frame_blend_offered) live(m).frame_blend = !live(m).frame_blend;
}

void launcher_model_set_run_ahead(LauncherModel* m, int32_t frames) {
    if (m && m->run_ahead_offered) live(m).run_ahead = clamp_i(frames, 0, 4);
}

void launcher_model_toggle_widescreen(LauncherModel* m) {
    if (m && m->widescreen_offered) live(m).widescreen = !live(m).widescreen;
}

void launcher_model_toggle_adaptive_view(LauncherModel* m) {
    if (m && m->adaptive_view_offered) live(m).adaptive_view = !live(m).adaptive_view;
}

// Three sources are tried in order: the host's label list, the aspect mask, then the plain
// widescreen flag. In each of them the adaptive view, if offered, comes after the last fixed mode,
// and the step after it returns to the first.
void launcher_model_cycle_view_mode(LauncherModel* m) {
    if (!m) return;
    S& s = live(m);
    int32_t& index = s.display_aspect;
    int32_t& adaptive = live(m).adaptive_view;
    if (host_aspects(m)) {
        // While adaptive is on, index still holds the last fixed entry, so both have to be reset
        // to start over.
        if (adaptive_on(m)) {
            adaptive = 0;
            index = 0;
        } else if (clamp_i(index, -1, m->view_mode_count - 1) + 1 < m->view_mode_count) {
            // The lower bound of -1 lets a negative index advance to entry 0. With three entries,
            // 1 goes to 2, and from 2 the branches below choose adaptive or 0.
            index = clamp_i(index, -1, m->view_mode_count - 1) + 1;
        } else if (m->adaptive_view_offered) {
            adaptive = 1;
        } else {
            index = 0;
        }
        return;
    }
    if (m->aspect_mask) {
        if (adaptive_on(m)) {
            adaptive = 0;
            index = 0;
            return;
        }
        // Looks for the next offered aspect above the current one, skipping clear bits. With only
        // bit 2 set, index 0 goes straight to 2. From 2 the loop does not run and the cycle ends
        // below.
        for (int32_t k = clamp_i(index, 0, 2) + 1; k <= 2; ++k) {
            if ((m->aspect_mask >> k) & 1u) {
                index = k;
                return;
            }
        }
        if (m->adaptive_view_offered)
            adaptive = 1;
        else
            index = 0;
        return;
    }
    // Native, then 16:9 fixed, then adaptive, each only when offered.
    int32_t& ws = s.widescreen;
    // The widescreen flag stays set when the cycle moves on to adaptive, so leaving adaptive
    // clears both to reach Native.
    if (adaptive_on(m)) {
        adaptive = 0;
        ws = 0;
    } else if (ws) {
        if (m->adaptive_view_offered)
            adaptive = 1;
        else
            ws = 0;
    } else if (m->widescreen_offered) {
        ws = 1;
    } else if (m->adaptive_view_offered) {
        adaptive = 1;
    }
}

const char* launcher_model_view_mode_label(const LauncherModel* m) {
    if (!m) return "Native";
    // The checks follow the same precedence as the cycle, so the text matches the branch the next
    // step will take.
    if (adaptive_on(m)) return "Adaptive";
    if (host_aspects(m))
        return text_or_empty(m->view_mode_labels[clamp_i(live(m).display_aspect, 0, m->view_mode_count - 1)]);
    if (m->aspect_mask) return kAspects[clamp_i(live(m).display_aspect, 0, 2)];
    return live(m).widescreen ? "16:9 fixed" : "Native";
}

void launcher_model_cycle_aspect(LauncherModel* m) {
    if (!m) return;
    // In either fullscreen mode the adaptive view blocks this cycle, and the stored aspect is left
    // alone.
    if (adaptive_on(m) && live(m).fullscreen != 0) return;
    int32_t& index = live(m).display_aspect;
    if (host_aspects(m)) {
        index = list_next(index, m->view_mode_count);
        return;
    }
    const uint32_t mask = m->aspect_mask;
    if (!mask) return;
    int32_t next = (clamp_i(index, 0, 2) + 1) % 3;
    // The two checks must keep this order. With only 21:9 offered, 0 tries 1 and is sent on to 2.
    // With only 16:9 offered, 1 tries 2 and the next line sends it to 0.
    if (next == 1 && !(mask & 2u)) next = (mask & 4u) ? 2 : 0;
    if (next == 2 && !(mask & 4u)) next = 0;
    index = next;
}

// Reports the stored aspect even while the adaptive view is on, unlike the view mode label.
const char* launcher_model_aspect_label(const LauncherModel* m) {
    if (!m) return kAspects[0];
    if (host_aspects(m))
        return text_or_empty(m->view_mode_labels[clamp_i(live(m).display_aspect, 0, m->view_mode_count - 1)]);
    return kAspects[clamp_i(live(m).display_aspect, 0, 2)];
}

int32_t launcher_model_aspect_offered(const LauncherModel* m, int32_t type) {
    // The native aspect needs no mask bit and is offered even without a model.
    if (type == 0) return 1;
    if (!m || (type != 1 && type != 2)) return 0;
    return int32_t((m->aspect_mask >> type) & 1u);
}

void launcher_model_cycle_display_layout(LauncherModel* m) {
    if (!m || !m->display_layout_labels || m->display_layout_count <= 0) return;
    live(m).display_layout = list_next(live(m).display_layout, m->display_layout_count);
}

const char* launcher_model_display_layout_label(const LauncherModel* m) {
    if (!m || !m->display_layout_labels || m->display_layout_count <= 0) return "Default";
    const int32_t i = clamp_i(live(m).display_layout, 0, m->display_layout_count - 1);
    return text_or_empty(m->display_layout_labels[i]);
}

int32_t launcher_model_ws_cells_delta(LauncherModel* m, int32_t delta) {
    if (!m || !m->profile || !m->profile->ws_cells_offered) return 0;
    int32_t& cells = live(m).ws_cells;
    // A stored 0 means the default of 8, so the first step of +1 gives 9. The result stays within
    // 1 to 16, so stepping does not bring back the 0.
    cells = clamp_i((cells == 0 ? 8 : cells) + delta, 1, 16);
    return cells;
}

const char* launcher_model_ws_cells_label(const LauncherModel* m) {
    static char buf[24];
    const int32_t cells = m ? live(m).ws_cells : 0;
    // Reads 0 as 8, just as the step operation does, so the text shows the number the next step
    // starts from.
    std::snprintf(buf, sizeof buf, "%d cells", cells == 0 ? 8 : clamp_i(cells, 1, 16));
    return buf;
}

void launcher_model_cycle_freq(LauncherModel* m) {
    static constexpr int32_t kRates[4] = {32000, 44100, 48000, 32040};
    // 32040 comes last in the cycle, after 48000, and an unknown rate restarts at 32000.
    if (m) live(m).audio_freq = next_in(kRates, 4, live(m).audio_freq, 32000);
}

void launcher_model_volume_delta(LauncherModel* m, int32_t delta) {
    if (!m) return;
    // The sum is widened so that an extreme delta cannot overflow before the clamp: 95 plus 10
    // ends at 100.
    const int64_t v = int64_t(live(m).volume) + delta;
    live(m).volume = v < 0 ? 0 : v > 100 ? 100 : int32_t(v);
}

void launcher_model_cycle_language(LauncherModel* m) {
    if (!m || m->language_count <= 0) return;
    int32_t& lang = live(m).language;
    // Needs only the count, not the labels. With four languages, 3 wraps to 0.
    lang = wrap_next(lang, m->language_count);
}

const char* launcher_model_language_label(const LauncherModel* m) {
    if (!m || !m->language_labels || m->language_count <= 0) return "";
    return text_or_empty(m->language_labels[clamp_i(live(m).language, 0, m->language_count - 1)]);
}

int32_t launcher_model_cycle_deadzone_pct(LauncherModel* m) {
    if (!m) return 0;
    // Rounds down to a multiple of 5 and then adds 5, so 12 becomes 15. At 50 the sum is 55, which
    // the next line turns into 0.
    int32_t v = clamp_i(deadzone0(live(m)), 0, 50) / 5 * 5 + 5;
    if (v > 50) v = 0;
    deadzone0(live(m)) = v;
    return v;
}

const char* launcher_model_deadzone_pct_label(const LauncherModel* m) {
    static char buf[16];
    // The value is clamped but not rounded, so a stored 12 shows as 12% until the next cycle.
    std::snprintf(buf, sizeof buf, "%d%%", m ? clamp_i(deadzone0(live(m)), 0, 50) : 0);
    return buf;
}

// -------------------------------------------------------------- renderer ----

int32_t launcher_model_renderer_count(const LauncherModel* m) {
    if (!m) return 2;
    // In id mode the real count is returned, which can be 0. Without ids, a missing count means
    // the two built-in choices.
    if (renderer_id_list(m)) return renderer_id_count(m);
    return m->renderer_count > 0 ? m->renderer_count : 2;
}

int32_t launcher_model_renderer_offered(const LauncherModel* m) {
    if (!m || !m->renderer_offered) return 0;
    // A label list without entries leaves nothing to choose, so the setting counts as not offered.
    // No label list at all is fine, since other names exist.
    return !m->renderer_labels || m->renderer_count > 0 ? 1 : 0;
}

const char* launcher_model_renderer_id(const LauncherModel* m) {
    return m ? live(m).renderer_id : "";
}

const char* launcher_model_renderer_label_at(const LauncherModel* m, int32_t index) {
    if (!m) return index == 0 ? "Software" : "OpenGL";
    if (renderer_id_list(m)) {
        if (index < 0 || index >= renderer_id_count(m)) return "";
        // Labels are optional beside the ids. A missing or blank one falls back to the id itself,
        // so the entry still has a name.
        const char* label = m->renderer_labels ? m->renderer_labels[index] : nullptr;
        if (label && *label) return label;
        return text_or_empty(m->renderer_ids[index]);
    }
    if (m->renderer_labels) {
        if (index < 0 || index >= m->renderer_count) return "";
        return text_or_empty(m->renderer_labels[index]);
    }
    // The profile holds a pair of names: index 0 takes the first, and every other index takes the
    // second.
    if (m->profile && m->profile->renderer_labels)
        return text_or_empty(m->profile->renderer_labels[index == 0 ? 0 : 1]);
    return index == 0 ? "Software" : "OpenGL";
}

const char* launcher_model_renderer_label(const LauncherModel* m) {
    if (!m) return launcher_model_renderer_label_at(m, 0);
    int32_t index = live(m).renderer;
    // Without ids the index is clamped to a valid choice. With ids it goes through as it is, and
    // an index outside the list gives an empty text.
    if (!renderer_id_list(m)) index = clamp_i(index, 0, launcher_model_renderer_count(m) - 1);
    return launcher_model_renderer_label_at(m, index);
}

const char* launcher_model_renderer_note(const LauncherModel* m) {
    return m ? m->renderer_note : nullptr;
}

void launcher_model_toggle_renderer(LauncherModel* m) {
    if (!m) return;
    int32_t& index = live(m).renderer;
    const int32_t n = renderer_id_count(m);
    if (renderer_id_list(m) && n > 0) {
        // Index and id text are changed together, because apply_renderer_settings later trusts the
        // id and not the index.
        index = wrap_next(index, n);
        set_renderer_id_text(m, m->renderer_ids[index]);
    } else if (renderer_label_list(m)) {
        index = wrap_next(index, n);
    } else {
        index = index == 0 ? 1 : 0;
    }
}

void launcher_model_set_renderer(LauncherModel* m, int32_t index) {
    if (!m || !m->renderer_offered) return;
    int32_t& r = live(m).renderer;
    const int32_t n = renderer_id_count(m);
    if (renderer_id_list(m) && n > 0) {
        // Out-of-range requests go to the nearest entry, and the id text is then taken from the
        // entry actually chosen.
        r = index < 0 ? 0 : clamp_i(index, 0, n - 1);
        set_renderer_id_text(m, m->renderer_ids[r]);
        return;
    }
    if (index < 0)
        r = 0;
    else if (renderer_label_list(m))
        r = clamp_i(index, 0, m->renderer_count - 1);
    else
        r = index > 0 ? 1 : 0;
    // Reached only when no id belongs to the choice, so an old id is cleared and does not
    // contradict the new index.
    live(m).renderer_id[0] = '\0';
}

void launcher_model_set_renderer_id(LauncherModel* m, const char* id) {
    if (!m || !m->renderer_offered || !renderer_id_list(m) || !id || !*id) return;
    // Null entries are skipped and the first match wins. An id that is not listed changes nothing.
    for (int32_t i = 0; i < renderer_id_count(m); ++i) {
        if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], id) == 0) {
            live(m).renderer = i;
            set_renderer_id_text(m, m->renderer_ids[i]);
            return;
        }
    }
}

// Brings a stored renderer choice in line with what the host offers now: by id if there are ids,
// otherwise by index.
void launcher_model_apply_renderer_settings(LauncherModel* m) {
    if (!m || !m->renderer_offered) return;
    int32_t& r = live(m).renderer;
    if (renderer_id_list(m)) {
        const int32_t n = renderer_id_count(m);
        const char* current = live(m).renderer_id;
        // The stored index is discarded, because the host's list may be ordered differently; the
        // id finds the place again. Entry 0 remains if the id is empty or unknown.
        r = 0;
        for (int32_t i = 0; current[0] && i < n; ++i) {
            if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], current) == 0) {
                r = i;
                break;
            }
        }
        // Must follow the search, since `current` points into the field written here. An unknown
        // id is replaced by that of entry 0.
        set_renderer_id_text(m, n > 0 ? m->renderer_ids[r] : "");
        return;
    }
    if (renderer_label_list(m)) {
        // A valid index is kept. Otherwise the first label containing "OpenGL", with exactly that
        // spelling, is taken, or entry 0 if there is none.
        if (r >= 0 && r < m->renderer_count) return;
        r = 0;
        for (int32_t i = 0; i < m->renderer_count; ++i) {
            if (m->renderer_labels[i] && std::strstr(m->renderer_labels[i], "OpenGL")) {
                r = i;
                break;
            }
        }
        return;
    }
    if (r != 0) r = 1;
}

void launcher_model_set_vsync(LauncherModel* m, int32_t mode) {
    // Modes outside 1 to 3 are ignored, not clamped: 1 is On, 2 is Off and 3 is Adaptive.
    if (m && m->vsync_offered && mode >= 1 && mode <= 3) live(m).vsync = mode;
}

void launcher_model_cycle_vsync(LauncherModel* m) {
    static constexpr int32_t kModes[3] = {1, 2, 3};
    // An unknown mode is labelled "On", so its next step is 2, the same as from a real On.
    if (m && m->vsync_offered) live(m).vsync = next_in(kModes, 3, live(m).vsync, 2);
}

void launcher_model_toggle_vsync(LauncherModel* m) {
    if (m && m->vsync_offered) live(m).vsync = live(m).vsync == 2 ? 1 : 2;
}

const char* launcher_model_vsync_label(const LauncherModel* m) {
    if (!m) return "On";
    switch (live(m).vsync) {
        case 2:
            return "Off";
        case 3:
            return "Adaptive";
        default:
            return "On";
    }
}

// ----------------------------------------------- quality and resolution ----

void launcher_model_cycle_supersampling(LauncherModel* m) {
    if (!m) return;
    int32_t& v = live(m).supersampling;
    // Zero and negative values show as "1x" and therefore step to 2, just like 1. From 4 upwards
    // the cycle returns to 1.
    v = v <= 0 ? 2 : v >= 4 ? 1 : v + 1;
}

const char* launcher_model_supersampling_label(const LauncherModel* m) {
    static char buf[16];
    const int32_t v = m ? live(m).supersampling : 1;
    if (v < 2) return "1x";
    std::snprintf(buf, sizeof buf, "%dx", v > 4 ? 4 : v);
    return buf;
}

int32_t launcher_model_render_pipeline_offered(const LauncherModel* m) {
    // Tied to renderer index 1, the same index set_shader_path selects, so switching renderer
    // hides these options without changing them.
    return m && m->render_pipeline_offered && live(m).renderer == 1 ? 1 : 0;
}

int32_t launcher_model_render_pipeline_children_enabled(const LauncherModel* m) {
    return launcher_model_render_pipeline_offered(m) && live(m).render_pipeline != 0 ? 1 : 0;
}

int32_t launcher_model_quality_offered(const LauncherModel* m) {
    return m && quality_callbacks(m) ? 1 : 0;
}

const char* launcher_model_quality_label(const LauncherModel*, int32_t index) {
    return index >= 0 && index <= 5 ? kQuality[index] : "";
}

void launcher_model_quality_select(LauncherModel* m, int32_t preset) {
    if (!m || !quality_callbacks(m) || preset < 1 || preset > 4) return;
    // Preset 3, for example, needs bit 2 of the mask. A preset the host does not offer leaves
    // everything unchanged.
    if (!((m->quality_preset_mask >> (preset - 1)) & 1u)) return;
    // The host writes the preset's values straight into the live block. The preset number is
    // stored afterwards, so it wins over anything the callback left in that field.
    m->quality_apply_fn(m->quality_user, preset, &m->settings);
    live(m).quality_preset = preset;
    m->quality_last_chosen = preset;
    // Comes last so the baseline includes the preset's own values. Taken earlier, the next
    // quality_track call would see them as manual changes.
    quality_snapshot(m);
}

void launcher_model_quality_redetect(LauncherModel* m) {
    if (!m || !quality_callbacks(m) || !m->quality_detect_fn) return;
    const int32_t detected = m->quality_detect_fn(m->quality_user);
    // A result outside 1 to 4 counts as no detection and keeps the current preset.
    if (detected < 1 || detected > 4) return;
    m->quality_detected = detected;
    launcher_model_quality_select(m, detected);
}

void launcher_model_quality_track(LauncherModel* m) {
    // Works only while a real preset is active. Once the state is 5 the function returns here, so
    // setting the old values again by hand does not bring the preset back.
    if (!m || !quality_callbacks(m) || live(m).quality_preset < 1 || live(m).quality_preset > 4) return;
    // Without a baseline there is nothing to compare, so the first call only records one.
    if (!m->quality_tracking) {
        quality_snapshot(m);
        return;
    }
    if (quality_drifted(m)) {
        // Remembers which preset was left before the number is overwritten with 5, "Custom".
        m->quality_last_chosen = live(m).quality_preset;
        live(m).quality_preset = 5;
    }
}

int32_t launcher_model_internal_resolution_offered(const LauncherModel* m) {
    return m && m->internal_res_offered && m->internal_res_labels && m->internal_res_values &&
                   m->internal_res_count > 0
               ? 1
               : 0;
}

int32_t launcher_model_internal_resolution_count(const LauncherModel* m) {
    if (!m || !m->internal_res_offered || !m->internal_res_labels || !m->internal_res_values) return 0;
    return m->internal_res_count > 0 ? m->internal_res_count : 0;
}

const char* launcher_model_internal_resolution_label_at(const LauncherModel* m, int32_t index) {
    // The count is 0 for a null model or an incomplete list, so this one range check also guards
    // the accesses below.
    if (index < 0 || index >= launcher_model_internal_resolution_count(m)) return "";
    return text_or_empty(m->internal_res_labels[index]);
}

int32_t launcher_model_internal_resolution_index(const LauncherModel* m) {
    const int32_t n = launcher_model_internal_resolution_count(m);
    for (int32_t i = 0; i < n; ++i)
        if (m->internal_res_values[i] == live(m).internal_resolution) return i;
    // The stored setting is a value, not an index. -1 means the host does not list it, and the
    // label then comes out empty.
    return -1;
}

const char* launcher_model_internal_resolution_label(const LauncherModel* m) {
    return launcher_model_internal_resolution_label_at(m, launcher_model_internal_resolution_index(m));
}

void launcher_model_set_internal_resolution(LauncherModel* m, int32_t index) {
    if (index >= 0 && index < launcher_model_internal_resolution_count(m))
        live(m).internal_resolution = m->internal_res_values[index];
}

const char* launcher_model_internal_resolution_note(const LauncherModel* m) {
    return launcher_model_internal_resolution_offered(m) ? m->internal_res_note : nullptr;
}

void launcher_model_apply_internal_resolution_settings(LauncherModel* m) {
    if (!launcher_model_internal_resolution_offered(m)) return;
    // A value the host no longer lists is replaced by its first one; a listed value is kept.
    if (launcher_model_internal_resolution_index(m) < 0)
        live(m).internal_resolution = m->internal_res_values[0];
}

void launcher_model_cycle_aa(LauncherModel* m) {
    static constexpr int32_t kLevels[4] = {0, 2, 4, 8};
    if (m) live(m).antialiasing = next_in(kLevels, 4, live(m).antialiasing, 0);
}

const char* launcher_model_aa_label(const LauncherModel* m) {
    switch (m ? live(m).antialiasing : 0) {
        case 0:
            return "Off";
        case 2:
            return "2x";
        case 4:
            return "4x";
        case 8:
            return "8x";
        default:
            // Levels such as 3 or 16 can only come from outside the cycle. They read "On", and the
            // next cycle step resets them to 0.
            return "On";
    }
}

void launcher_model_toggle_texture_filter(LauncherModel* m) {
    if (m) live(m).texture_filter = !live(m).texture_filter;
}

const char* launcher_model_texture_filter_label(const LauncherModel* m) {
    return m && live(m).texture_filter ? "Bilinear" : "Nearest";
}

void launcher_model_cycle_fmv_filter(LauncherModel* m) {
    if (!m || !m->fmv_filter_offered) return;
    int32_t& f = live(m).fmv_filter;
    // Values outside 1 to 4 are labelled "Bicubic" like 4, so they also continue with 1.
    f = f >= 1 && f < 4 ? f + 1 : 1;
}

const char* launcher_model_fmv_filter_label(const LauncherModel* m) {
    switch (m ? live(m).fmv_filter : 0) {
        case 1:
            return "Nearest";
        case 2:
            return "Bilinear";
        case 3:
            return "Sharp";
        default:
            return "Bicubic";
    }
}

void launcher_model_set_shader_path(LauncherModel* m, const char* path) {
    if (!m || !m->shader_offered) return;
    put(live(m).shader_path, sizeof live(m).shader_path, path);
    // An empty path, or a null one that became empty, only clears the shader. The renderer is left
    // as it was.
    if (!live(m).shader_path[0]) return;
    // Shaders run on the OpenGL output path only.
    live(m).output_method = 2;
    live(m).renderer = 1;
    const bool second = renderer_id_list(m) && renderer_id_count(m) > 1;
    // The id has to match the new index, or apply_renderer_settings would switch back to the old
    // renderer. Without a second id the text is cleared.
    set_renderer_id_text(m, second ? m->renderer_ids[1] : "");
}

void launcher_model_clear_shader_path(LauncherModel* m) {
    if (m && m->shader_offered) live(m).shader_path[0] = '\0';
}

int32_t launcher_model_toggle_geometry_correction(LauncherModel* m) {
    if (!m) return 0;
    int32_t& g = live(m).geometry_correction;
    g = !g;
    return g;
}

void launcher_model_toggle_perspective_texturing(LauncherModel* m) {
    if (m) live(m).perspective_texturing = !live(m).perspective_texturing;
}

int32_t launcher_model_geometry_correction_inert(const LauncherModel* m) {
    if (!m || !live(m).geometry_correction) return 0;
    // With a host resolution list, only its value 1 makes the correction inert. Supersampling
    // decides when there is no such list.
    if (launcher_model_internal_resolution_offered(m)) return live(m).internal_resolution == 1 ? 1 : 0;
    return live(m).supersampling <= 1 ? 1 : 0;
}

int32_t launcher_model_cycle_screen_kind(LauncherModel* m) {
    if (!m) return 0;
    const bool names = m->profile && m->profile->screen_kinds && m->profile->screen_kind_count > 0;
    const int32_t n = names ? m->profile->screen_kind_count : 4;
    int32_t& v = live(m).screen_kind;
    // A negative kind shows as the first entry and so moves to 1. With four kinds, 3 wraps to 0.
    v = (v < 0 ? 1 : clamp_i(v, 0, n - 1) + 1) % n;
    return v == 0 ? 1 : 0;
}

const char* launcher_model_screen_kind_label(const LauncherModel* m) {
    const int32_t v = m ? live(m).screen_kind : 0;
    if (m && m->profile && m->profile->screen_kinds && m->profile->screen_kind_count > 0)
        return text_or_empty(m->profile->screen_kinds[clamp_i(v, 0, m->profile->screen_kind_count - 1)]);
    return kScreenKinds[clamp_i(v, 0, 3)];
}

void launcher_model_toggle_scanlines(LauncherModel* m) {
    if (!m || !m->scanlines_offered) return;
    S& s = live(m);
    s.scanlines = !s.scanlines;
    // A strength of 0 counts as unset and becomes 50 on switching on. A strength chosen earlier is
    // kept.
    if (s.scanlines && s.scanline_strength == 0) s.scanline_strength = 50;
}

void launcher_model_set_scanline_strength_pct(LauncherModel* m, int32_t pct) {
    if (m && m->scanlines_offered) live(m).scanline_strength = clamp_i(pct, 1, 100);
}

int32_t launcher_model_scanline_strength_pct(const LauncherModel* m) {
    const int32_t v = m ? live(m).scanline_strength : 0;
    // An unset or out-of-range strength is reported as 50 without being stored.
    return v >= 1 && v <= 100 ? v : 50;
}

// ---------------------------------------------- timing, rewind, loading ----

int32_t launcher_model_toggle_frame_interp(LauncherModel* m) {
    if (!m) return 0;
    int32_t& f = live(m).frame_interp;
    f = !f;
    return f;
}

void launcher_model_cycle_interp_fps(LauncherModel* m) {
    // An unlisted rate moves to 90, the entry after "Display refresh".
    if (m) live(m).interp_fps = next_in(kInterpFps, 6, live(m).interp_fps, 90);
}

const char* launcher_model_interp_fps_label(const LauncherModel* m) {
    static char buf[24];
    const int32_t fps = m ? live(m).interp_fps : 0;
    if (fps == 0) return "Display refresh";
    std::snprintf(buf, sizeof buf, "%d fps", fps);
    return buf;
}

void launcher_model_toggle_spu_hq(LauncherModel* m) {
    if (m) live(m).spu_hq = !live(m).spu_hq;
}

void launcher_model_toggle_rewind_enabled(LauncherModel* m) {
    if (m && m->rewind_offered) live(m).rewind_enabled = !live(m).rewind_enabled;
}

void launcher_model_cycle_rewind_depth(LauncherModel* m) {
    // An unlisted depth is labelled 50, so its next step is 100, the entry after 50.
    if (m && m->rewind_offered) live(m).rewind_depth = next_in(kRewindDepths, 5, live(m).rewind_depth, 100);
}

const char* launcher_model_rewind_depth_label(const LauncherModel* m) {
    static char buf[16];
    const int32_t d = m ? live(m).rewind_depth : 0;
    std::snprintf(buf, sizeof buf, "%d", listed(kRewindDepths, 5, d) ? d : 50);
    return buf;
}

void launcher_model_cycle_rewind_interval(LauncherModel* m) {
    if (m && m->rewind_offered)
        live(m).rewind_interval = next_in(kRewindIntervals, 6, live(m).rewind_interval, 30);
}

const char* launcher_model_rewind_interval_label(const LauncherModel* m) {
    static char buf[16];
    const int32_t i = m ? live(m).rewind_interval : 0;
    // An unlisted interval shows as 15, and the cycle accordingly moves it to 30. All six entries
    // are valid here, including the 30 that restoring defaults turns into 15.
    std::snprintf(buf, sizeof buf, "%d", listed(kRewindIntervals, 6, i) ? i : 15);
    return buf;
}

int32_t launcher_model_toggle_skip_fmv(LauncherModel* m) {
    if (!m) return 0;
    int32_t& f = live(m).skip_fmv;
    f = !f;
    return f;
}

int32_t launcher_model_toggle_turbo_loads(LauncherModel* m) {
    if (!m) return 0;
    int32_t& f = live(m).turbo_loads;
    f = !f;
    return f;
}
