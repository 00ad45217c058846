/* Split-screen detection and local viewports (see ws_split.h). Display
 * geometry comes from the GPU core's display model and draw area; the
 * widescreen configuration from ws.h.
 *
 * Design notes:
 * - Ages count guest frames since a half was last noted, saturating at 255;
 *   255 also means "not seen since the display mode changed".
 * - Split seen = both ages at most 8; every gate below needs it. */
#include "runtime/gpu/ws_split.h"

#include <algorithm>

#include "gpu_display_info.h"
#include "runtime/core/memory.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/ws.h"
#include "runtime/gpu/ws_interp_sites.h"

extern "C" {
// Turns draw areas into evidence of a vertical split, and that evidence into coordinates for one
// player's half. Within a frame split_trace_note_draw_area marks halves in split_trace_this;
// split_trace_age then folds the marks into the two ages and clears them, so it must run once per
// guest frame, after that frame's draw areas. The queries read only the ages, the state gate, the
// configuration and the current display. Mode 2 takes the layout path through native_gate, while
// mode 1 is served by the width sites and psx_ws_local_viewport_width.
int32_t ws_local_viewport_cfg = 0;
}

namespace {

SplitTrace split_trace_this{}, split_trace_last{};
uint8_t split_recent_left_age = 255, split_recent_right_age = 255;
uint16_t split_recent_display_w = 0, split_recent_display_h = 0;

int32_t ws_local_viewport_slot = 0;
int32_t ws_local_viewport_native = 0;
uint32_t ws_local_viewport_state_addr = 0;
int32_t ws_local_viewport_state_value_count = 0;
uint32_t ws_local_viewport_state_values[16];
uint32_t ws_local_width_sites[16];
int32_t ws_local_width_count = 0;
// With lo 1 and hi 0 every key is either below lo or above hi, so an empty list is rejected by the
// range test alone.
uint32_t s_width_lo = 1, s_width_hi = 0;  // range of the width sites; empty when lo > hi

struct Display {
    int32_t x, y, w, h;
    bool depth24, disabled;
};

Display display() {
    const GpuDisplayInfo& i = *gpu_display_info_ref();
    return {(int32_t)i.display_x, (int32_t)i.display_y, (int32_t)i.width,
            (int32_t)i.height,    i.depth24 != 0,       i.disabled != 0};
}

struct DrawArea {
    int32_t left, top, right, bottom, offset_x;
};

DrawArea draw_area() {
    int32_t a[6] = {};
    gpu_get_draw_area(a);
    return {a[0], a[1], a[2], a[3], a[4]};
}

// Width w scaled to the configured aspect, rounded: w*3*num/(4*den).
int64_t aspect_width(int64_t w) {
    // At 16:9 a 320-wide display gives (320*3*16 + 18) / 36 = 427. A denominator of zero or less
    // returns w unchanged, which also keeps the division valid.
    const int64_t den = 4 * (int64_t)ws_cfg_den;
    if (den <= 0) return w;
    return (w * 3 * ws_cfg_num + 2 * (int64_t)ws_cfg_den) / den;
}

// Gate shared by the mode 2 queries. It reads guest memory through the state gate, so its answer
// can change within a frame; the cheap configuration tests come first and short-circuit that read.
bool native_gate() {
    return ws_local_viewport_cfg && ws_mode == 2 && ws_wider_than_43() && ws_split_seen() &&
           ws_local_viewport_gate_passes();
}

// The display model is usable for a local viewport and halves to more than one extra column.
bool display_halves(const Display& d, int32_t* half) {
    if (d.depth24 || d.disabled || d.w < 2 || (d.w & 1) || d.h == 0) return false;
    *half = d.w / 2;
    // Same threshold as the ext > 1 test in ws_local_viewport_layout, so ws_disp_w switches to the
    // half width exactly when ws_disp_x switches to the half's origin. Change both together.
    return aspect_width(d.w) - *half > 1;
}

}  // namespace

extern "C" {

int ws_split_seen(void) {
    // A half may go unseen for eight agings in a row; the ninth ends the split. This bridges
    // frames in which the game sets no matching draw area.
    return split_recent_left_age <= 8 && split_recent_right_age <= 8;
}

int ws_local_viewport_gate_passes(void) {
    // Without an address or values there is no gate and the answer is yes. Otherwise the guest
    // word must equal one of the listed values at the moment of the call.
    if (ws_local_viewport_state_addr == 0 || ws_local_viewport_state_value_count == 0) return 1;
    const uint32_t v = psx_read_word(ws_local_viewport_state_addr);
    for (int i = 0; i < ws_local_viewport_state_value_count; ++i)
        if (ws_local_viewport_state_values[i] == v) return 1;
    return 0;
}

int ws_local_viewport_configured(void) {
    return ws_local_viewport_cfg;
}

int ws_local_viewport_native_cfg(void) {
    return ws_local_viewport_native;
}

void split_trace_note_draw_area(void) {
    const Display d = display();
    const DrawArea a = draw_area();
    const int32_t w = d.w, h = d.h;
    // Only an even-width display of at least 256x128 that lies wholly inside the 1024x512 VRAM
    // counts, and the draw area must not be empty or inverted. Anything else leaves the evidence
    // as it was.
    if (d.depth24 || w < 256 || h < 128 || (w & 1) || d.disabled || d.x + w > 1024 ||
        d.y + std::min(h, 512) > 512 || a.left >= a.right || a.top >= a.bottom)
        return;
    // Edge tolerance, one thirty-second of the width and at least 8. At width 320 and x 0, t is 10
    // and c is 160.
    const int32_t t = w > 287 ? w >> 5 : 8;
    const int32_t c = d.x + w / 2;
    SplitTrace& r = split_trace_this;
    // Halves noted under another display size are discarded, so a mode change in mid-frame cannot
    // pair a left half from one size with a right half from the other.
    if (r.width != 0 && (r.width != w || r.height != h)) r.left_seen = r.right_seen = 0;
    r.width = (uint16_t)w;
    r.height = (uint16_t)h;
    // With t 10 and c 160, a left half starts at 10 or less and ends in 149..169; a right half
    // starts in 150..170 and ends at 309 or more. A full-screen area of 0..319 satisfies neither.
    if (a.left <= d.x + t && c - 1 - t <= a.right && a.right <= c + t - 1) r.left_seen = 1;
    if (c - t <= a.left && a.left <= c + t && d.x + w - 1 - t <= a.right) r.right_seen = 1;
}

void split_trace_age(void) {
    split_trace_last = split_trace_this;
    const SplitTrace& r = split_trace_this;
    bool reset = false;
    // Width 0 means nothing was noted this frame, so the remembered size stays and the ages simply
    // grow. A new size voids both ages before this frame's marks are applied, so a half seen under
    // it still gets age 0.
    if (r.width != 0 && (r.width != split_recent_display_w || r.height != split_recent_display_h)) {
        split_recent_left_age = split_recent_right_age = 255;
        split_recent_display_w = r.width;
        split_recent_display_h = r.height;
        reset = true;
    }
    auto age = [&](uint8_t& a, bool seen) {
        if (seen)
            a = 0;
        else if (!reset && a < 255)
            ++a;
    };
    age(split_recent_left_age, r.left_seen != 0);
    age(split_recent_right_age, r.right_seen != 0);
    split_trace_this = SplitTrace{};
}

void split_trace_reset(void) {
    split_trace_this = split_trace_last = SplitTrace{};
    split_recent_left_age = split_recent_right_age = 255;
}

SplitTrace split_trace_checkpoint(void) {
    return split_trace_this;
}

void split_trace_restore(SplitTrace saved) {
    split_trace_this = saved;
}

// Stricter than ws_split_seen: the state gate must pass as well.
int gpu_last_frame_vertical_split_screen(void) {
    return ws_split_seen() && ws_local_viewport_gate_passes();
}

void gpu_vertical_split_debug(int* split, int* left_age, int* right_age) {
    if (split) *split = gpu_last_frame_vertical_split_screen();
    if (left_age) *left_age = split_recent_left_age;
    if (right_age) *right_age = split_recent_right_age;
}

// At most 16 values are kept. A null or empty list removes the gate, which makes
// ws_local_viewport_gate_passes answer yes.
void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t* values, int n) {
    if (values && n > 0) {
        ws_local_viewport_state_addr = addr;
        ws_local_viewport_state_value_count = std::min(n, 16);
        std::copy(values, values + ws_local_viewport_state_value_count, ws_local_viewport_state_values);
    } else {
        ws_local_viewport_state_addr = 0;
        ws_local_viewport_state_value_count = 0;
    }
}

void gpu_ws_set_netplay_local_viewport(int enabled, int slot) {
    ws_local_viewport_cfg = enabled != 0;
    ws_local_viewport_slot = slot == 1;
    // Runs after both fields are stored, so queries made from it already see the new
    // configuration.
    ws_nw_sync_target();
}

void gpu_ws_set_local_viewport_native_wide(int on) {
    ws_local_viewport_native = on != 0;
}

int gpu_ws_set_local_viewport_width_sites(const uint32_t* list, int n) {
    n = list ? std::clamp(n, 0, 16) : 0;
    // Dropping the top three address bits makes the segment mirrors of a MIPS address equal:
    // 0x80012340 and 0xA0012340 both become 0x00012340. The lookup masks the pc the same way.
    for (int i = 0; i < n; ++i) ws_local_width_sites[i] = list[i] & 0x1FFFFFFFu;
    ws_local_width_count = n;
    s_width_lo = n ? *std::min_element(ws_local_width_sites, ws_local_width_sites + n) : 1;
    s_width_hi = n ? *std::max_element(ws_local_width_sites, ws_local_width_sites + n) : 0;
    return n;
}

int ws_local_width_sites_configured(void) {
    return ws_local_width_count > 0;
}

int psx_ws_is_local_viewport_width_site(uint32_t pc) {
    const uint32_t key = pc & 0x1FFFFFFFu;
    if (key < s_width_lo || key > s_width_hi) return 0;
    for (int i = 0; i < ws_local_width_count; ++i)
        if (ws_local_width_sites[i] == key) return 1;
    return 0;
}

uint32_t psx_ws_local_viewport_width(uint32_t v) {
    const int32_t sv = (int32_t)v;
    if (!ws_local_viewport_cfg || ws_mode != 1 || !ws_split_seen() || !ws_local_viewport_gate_passes() ||
        sv <= 0 || ws_xnum <= 0)
        return v;
    // Only a value that is exactly half the display width is widened, so 160 on a 320 display
    // qualifies and any other number passes through.
    if (2 * (int64_t)sv != display().w) return v;
    // Rounds up, so the widened half never falls short: with xnum 3 and xden 4, 160 becomes (640 +
    // 2) / 3 = 214.
    const int64_t r = ((int64_t)sv * ws_xden + ws_xnum - 1) / ws_xnum;
    return (uint32_t)std::clamp<int64_t>(r, INT32_MIN, INT32_MAX);
}

// The outputs are written once the display checks pass, even if the final result is 0; an earlier
// return leaves them untouched. Callers may pass null for any they don't need.
int ws_local_viewport_layout(int* x, int* half, int* target, int* pad) {
    if (!native_gate()) return 0;
    const Display d = display();
    if (d.depth24 || d.disabled || d.h == 0 || (d.w & 1)) return 0;
    const int32_t hw = d.w / 2;
    const int64_t t = aspect_width(d.w);
    const int32_t ext = (int32_t)(std::max<int64_t>(t, hw) - hw);
    // Equal padding on both sides drops an odd column: for 320 at 16:9, ext is 427 - 160 = 267, p
    // is 133 and the target is 426, not 427.
    const int32_t p = ext / 2;
    const int32_t tgt = hw + 2 * p;
    if (x) *x = d.x + (ws_local_viewport_slot == 1 ? hw : 0);
    if (half) *half = hw;
    if (target) *target = tgt;
    if (pad) *pad = p;
    return ext > 1 && hw < tgt;
}

int ws_disp_x(void) {
    if (!ws_local_viewport_cfg) return 0;
    int x = 0;
    return native_gate() && ws_local_viewport_layout(&x, nullptr, nullptr, nullptr) ? x : 0;
}

int ws_disp_w(void) {
    if (!ws_local_viewport_cfg) {  // no local viewport: the display's own width
        const uint32_t w = gpu_display_info_ref()->width;
        return w ? (int)w : 320;
    }
    const Display d = display();
    int32_t half = 0;
    if (native_gate() && display_halves(d, &half)) return half;
    return d.w ? d.w : 320;
}

int gpu_ws_netplay_local_viewport_base_x(void) {
    int x = 0;
    if (!native_gate()) return 0;
    ws_local_viewport_layout(&x, nullptr, nullptr, nullptr);
    return x;
}

int gpu_ws_netplay_local_viewport_width(void) {
    int32_t half = 0;
    if (!native_gate() || !display_halves(display(), &half)) return 0;
    int hw = 0, tgt = 0;
    ws_local_viewport_layout(nullptr, &hw, &tgt, nullptr);
    return tgt > hw ? tgt : 0;
}

int ws_local_viewport_draw_target(int* key) {
    int x = 0, half = 0;
    if (!ws_local_viewport_layout(&x, &half, nullptr, nullptr)) return 0;
    const Display d = display();
    const DrawArea a = draw_area();
    // The half ends before x + half, whereas the right edge of the draw area is treated as
    // inclusive, hence the different comparisons. On 0 the key is left unwritten.
    if (std::min(d.h, 512) == 0 || half <= 0 || x > a.right || x + half <= a.left || a.top > a.bottom)
        return 0;
    if (key) *key = x;
    return 1;
}

int ws_display_viewport_draw_target(int* key) {
    const Display d = display();
    if (d.depth24 || d.disabled || d.h == 0) return 0;
    const DrawArea a = draw_area();
    if (a.right < d.x || d.x + d.w <= a.left || a.bottom < d.y || d.y + std::min(d.h, 512) <= a.top) return 0;
    if (key) *key = d.x;
    return 1;
}

int ws_local_viewport_divider(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t colour15, int semi) {
    if (colour15 != 0 || (semi & 1) || ws_mode != 2 || ws_present_native()) return 0;
    if (!ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr)) return 0;
    const Display d = display();
    const int64_t ox = draw_area().offset_x;
    const int64_t c = (int64_t)d.x + d.w / 2;
    // The opaque black primitive must lie within one column of the centre, 159..161 on a 320
    // display at x 0, and span the full height. The draw offset is added to x only.
    return x0 + ox >= c - 1 && x1 + ox <= c + 1 && x0 < x1 && y0 <= 0 && y1 >= d.h;
}

}  // extern "C"
