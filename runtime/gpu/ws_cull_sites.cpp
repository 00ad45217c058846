/* Widening margin and guest cull hooks: the margin m that every guest hook
 * widens by, the site lists and tables the host configures, their lookups,
 * the hooks the interpreter and overlay code run at listed instructions, the
 * native-wide NCLIP sites and the GTE projection note. Reads the widescreen
 * configuration of ws.h; guest (main) thread only.
 *
 * Design notes:
 * - Every stored address is masked to 29 bits, so KUSEG, KSEG0 and KSEG1
 *   forms of one instruction are one site.
 * - Plain lists stay sorted ascending without duplicates (binary search);
 *   the structured tables keep configuration order (linear scan).
 * - Hook arithmetic is 32-bit two's complement done on unsigned values, and
 *   scaled products in 64 bits clamped back, so no guest value overflows.
 * - Every setter of a list or table rebuilds the site filter and the sorted
 *   copy of all stored addresses behind it, so the interpreter's plain run
 *   loop hands only listed instructions to its general path. */
#include "runtime/gpu/ws_cull_sites.h"

#include <stdio.h>

#include <algorithm>
#include <iterator>

#include "runtime/gpu/ws.h"
#include "runtime/gpu/ws_aspect_cone.h"
#include "runtime/gpu/ws_backdrop.h"
#include "runtime/gpu/ws_interp_sites.h"
#include "runtime/gpu/ws_site_index.h"
#include "runtime/gpu/ws_split.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/pgxp.h"

#include "runtime/gpu/ws_views.h"
#include "runtime/core/gte.h"
#include "runtime/core/gte_precision.h"

namespace {

// Values index s_lists. kListCount must stay last, because it sizes s_lists and enters
// kAllSitesCap, so a list added before it gets storage and filter space without further changes.
enum WsList {
    kBias,
    kSlti,
    kRange,
    kBiasLower,
    kSltiLower,
    kNegsub,
    kVxrange,
    kDepth,
    kPlaneNx,
    kXclipLoad,
    kBltz,
    kBgez,
    kBranchKeep,
    kClipEdgeXLoad,
    kListCount
};

// Only the first n entries count; what lies behind them may be left over from an earlier, longer
// list.
struct SiteList {
    uint32_t sites[WS_SITE_CAP];  // 29-bit addresses, ascending, distinct
    int32_t n;
};

SiteList s_lists[kListCount];

// Added to the computed margins only. An explicit ws_margin_override is returned without it.
int32_t ws_cull_guard_pixels = 0;        // 0..256
int32_t ws_activation_guard_pixels = 0;  // 0..256
// While this is set and ws_local_view_scope is 0, psx_ws_x_margin answers 0, which turns off the
// widening in the hooks below.
int32_t ws_local_view_only = 0;
int32_t ws_local_view_scope = 0;
int32_t ws_auto_cull_on_cfg = 0;
// Compared with the low 16 bits of SLTI and SLTIU words. gpu_ws_set_cull_imms overwrites from the
// front and sets the count, so a one-entry list also drops the second default.
uint32_t ws_cull_w_imms[WS_CULL_IMM_CAP] = {320, 321};
int32_t ws_cull_w_n = 2;
uint32_t ws_cull_h_imms[WS_CULL_IMM_CAP] = {224, 241};
int32_t ws_cull_h_n = 2;
int32_t ws_clip_edge_width = 320;
int32_t ws_precise_nclip_cfg = 0;
uint64_t ws_nclip_rescues = 0;

WsCullKeepSite ws_cull_keep_sites[WS_SITE_CAP];
int32_t ws_cull_keep_n = 0;
WsCullScaleSite ws_cull_scale_sites[WS_SITE_CAP];
int32_t ws_cull_scale_n = 0;
WsMaskedRejectSite ws_masked_reject_sites[WS_SITE_CAP];
int32_t ws_masked_reject_n = 0;
uint32_t ws_signed_bound_addr[WS_SIGNED_BOUND_CAP];
uint32_t ws_signed_bound_expected[WS_SIGNED_BOUND_CAP];
int32_t ws_signed_bound_count = 0;
WsNclipSite ws_nclip_sites[WS_SITE_CAP];
// Parallel to ws_nclip_sites: a nonzero entry makes psx_ws_nclip_branch ask for the previous sign
// instead of the current one at that site.
uint8_t ws_nclip_previous[WS_SITE_CAP];
int32_t ws_nclip_site_count = 0;

// Each index is built over its table's addresses, so a setter has to call build after it changes
// the table. Lookups also compare the instruction word, so a matching address alone is not a hit.
WsSiteIndex<WS_SITE_CAP> s_keep_index, s_scale_index, s_masked_index, s_nclip_index;
WsSiteIndex<WS_SIGNED_BOUND_CAP> s_signed_index;

// Every address of the lists and tables, ascending and distinct, for the filter's exact step.
constexpr int kAllSitesCap =
    (int)kListCount * (int)WS_SITE_CAP + 4 * (int)WS_SITE_CAP + (int)WS_SIGNED_BOUND_CAP;
// Sized for every list and table being full at once, since duplicates are removed only after all
// addresses are gathered: 14 * 256 + 4 * 256 + 64 = 4672 entries.
uint32_t s_all_sites[kAllSitesCap];
int32_t s_all_n = 0;
// As gpu_ws_set_auto_hooks last set it (the backdrop layer owns the switch).
int32_t s_auto_backdrop_requested = 0;

constexpr uint32_t kSiteMask = 0x1FFFFFFFu;

int32_t clamp_i32(int64_t v) {
    return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
}

// Products of a guest value and configured factors can pass 64 bits.
using wide_t = __int128;

int32_t clamp_wide(wide_t v) {
    return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : (int32_t)v);
}

int clamp_count(int n, int cap) {
    return n < 0 ? 0 : (n > cap ? cap : n);
}

// Halves away from zero; d > 0.
wide_t div_round(wide_t n, wide_t d) {
    // Division truncates toward zero, so the half is added with the sign of n: 7 / 2 gives (7 + 1)
    // / 2 = 4 and -7 / 2 gives (-7 - 1) / 2 = -4.
    return n >= 0 ? (n + d / 2) / d : (n - d / 2) / d;
}

// Derives the page filter and s_all_sites from scratch out of the current lists and tables.
// Callers update their table and its count first, because only the entries below each count are
// gathered.
void rebuild_filter() {
    int n = 0;
    auto add = [&](uint32_t a) { s_all_sites[n++] = a; };
    for (const SiteList& l : s_lists)
        for (int i = 0; i < l.n; ++i) add(l.sites[i]);
    for (int i = 0; i < ws_cull_keep_n; ++i) add(ws_cull_keep_sites[i].address);
    for (int i = 0; i < ws_cull_scale_n; ++i) add(ws_cull_scale_sites[i].address);
    for (int i = 0; i < ws_masked_reject_n; ++i) add(ws_masked_reject_sites[i].address);
    for (int i = 0; i < ws_signed_bound_count; ++i) add(ws_signed_bound_addr[i]);
    for (int i = 0; i < ws_nclip_site_count; ++i) add(ws_nclip_sites[i].address);
    std::sort(s_all_sites, s_all_sites + n);
    s_all_n = (int32_t)(std::unique(s_all_sites, s_all_sites + n) - s_all_sites);
    WsSiteFilter& f = g_ws_site_filter;
    std::fill(std::begin(f.pages), std::end(f.pages), 0u);
    if (s_all_n == 0) {
        // With this pair the range test rejects every pc: a 29-bit key minus 0xFFFFFFFF wraps to
        // key + 1, which is at least 1 and so above the span of 0.
        f.lo = 0xFFFFFFFFu;
        f.span = 0;
        return;
    }
    f.lo = s_all_sites[0];
    f.span = s_all_sites[s_all_n - 1] - s_all_sites[0];
    for (int i = 0; i < s_all_n; ++i) {
        // A 29-bit address leaves a 17-bit page number: the upper 12 bits pick one of 4096 words,
        // the lower 5 the bit. Address 0x00012345 is page 0x12, so word 0, bit 18.
        const uint32_t page = s_all_sites[i] >> 12;
        f.pages[page >> 5] |= 1u << (page & 31u);
    }
}

// Replaces one list without touching the filter. The count is zeroed first, so a null or empty
// input clears the list. Returns the number kept after duplicates are gone, which can be less than
// n.
int store_list_entries(WsList which, const uint32_t* values, int n, const char* name) {
    SiteList& l = s_lists[which];
    l.n = 0;
    if (!values || n <= 0) return 0;
    if (n > WS_SITE_CAP) {
        if (name)
            fprintf(stderr,
                    "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay "
                    "vanilla in interpreted code\n",
                    name, n, WS_SITE_CAP);
        // The cut comes before the sort, so the first 256 entries in the caller's order are kept,
        // not the 256 lowest addresses.
        n = WS_SITE_CAP;
    }
    for (int i = 0; i < n; ++i) l.sites[i] = values[i] & kSiteMask;
    std::sort(l.sites, l.sites + n);
    l.n = (int32_t)(std::unique(l.sites, l.sites + n) - l.sites);
    return l.n;
}

int store_list(WsList which, const uint32_t* values, int n, const char* name) {
    const int stored = store_list_entries(which, values, n, name);
    rebuild_filter();
    return stored;
}

// The empty test has to come first, since the range test reads the last entry. That range test
// then spares most misses the binary search.
int in_list(WsList which, uint32_t pc) {
    const SiteList& l = s_lists[which];
    if (l.n == 0) return 0;
    const uint32_t key = pc & kSiteMask;
    if (key < l.sites[0] || key > l.sites[l.n - 1]) return 0;
    const uint32_t* it = std::lower_bound(l.sites, l.sites + l.n, key);
    return it != l.sites + l.n && *it == key;
}

int imm_in(const uint32_t* imms, int n, uint32_t imm) {
    for (int i = 0; i < n; ++i)
        if (imms[i] == imm) return 1;
    return 0;
}

bool is_slti_or_sltiu(uint32_t w) {
    // Primary opcode 0x0A is SLTI and 0x0B is SLTIU; both carry their immediate in the low 16
    // bits.
    const uint32_t op = w >> 26;
    return op == 0x0A || op == 0x0B;
}

bool is_width_compare(uint32_t w) {
    return is_slti_or_sltiu(w) && imm_in(ws_cull_w_imms, ws_cull_w_n, w & 0xFFFFu);
}

// BLTZ / BGEZ (REGIMM rt 0 or 1) or BLEZ / BGTZ (rt 0).
bool is_nclip_branch(uint32_t w) {
    const uint32_t op = w >> 26, rt = (w >> 16) & 31u;
    // Limiting rt to 0 and 1 keeps out the linking forms BLTZAL and BGEZAL (rt 16 and 17), which
    // share this opcode.
    if (op == 1) return rt <= 1;
    return (op == 6 || op == 7) && rt == 0;
}

// Recomputes the PGXP switch from all its users, so turning one of them off does not disable it
// while another still needs it. Texture correction alone is enough to keep it on.
void refresh_pgxp() {
    const int projection = gpu_ws_native_wide_projection_correction(nullptr);
    if (gpu_texture_correction_enabled())
        pgxp_set_enabled(1);
    else
        pgxp_set_enabled(ws_precise_nclip_cfg || projection || gte_geometry_correction_enabled() ? 1 : 0);
}

}  // namespace

extern "C" {

// Starts in the empty state, so psx_ws_site_filter_passes rejects every pc until a setter stores a
// site.
WsSiteFilter g_ws_site_filter = {0xFFFFFFFFu, 0, {}};

/* ---- margin ---- */

int psx_ws_x_margin(void) {
    if (ws_local_view_only && !ws_local_view_scope) return 0;
    // Zero is a valid override and means no widening; only a negative value lets the computed
    // cases below run.
    if (ws_margin_override >= 0) return ws_margin_override;
    if (ws_mode == 2 && ws_wider_than_43()) {
        const int64_t off = ws_nw_configured_offset();
        // The configured offset counts twice when a view camera address is set. The sum is formed
        // in 64 bits and clamped to int.
        return clamp_i32((ws_view_camera_addr != 0 ? 2 * off : off) + ws_cull_guard_pixels);
    }
    // An unscaled picture gets no guard pixels either, so the hooks keep their original bounds
    // there.
    if (ws_xnum == ws_xden) return 0;
    if (ws_present_native()) return 0;
    if (ws_xnum <= 0) return 0;  // a scale of zero never reaches here from the setter
    // Adding half the divisor rounds to the nearest pixel. For ws_xnum 3 and ws_xden 4 this is 1 *
    // 160 + 1 = 161, and 161 / 3 = 53 pixels before the guard.
    const int64_t m = ((int64_t)ws_xden - ws_xnum) * 160 + ws_xnum / 2;
    return clamp_i32(m / ws_xnum + ws_cull_guard_pixels);
}

// The activation guard is added only on top of a positive margin, so it cannot widen anything
// while the picture itself is not widened.
int psx_ws_activation_margin(void) {
    const int m = psx_ws_x_margin();
    return m <= 0 ? 0 : clamp_i32((int64_t)m + ws_activation_guard_pixels);
}

int psx_ws_clip_edge_width(void) {
    return ws_clip_edge_width;
}

int psx_ws_auto_cull_on(void) {
    return ws_auto_cull_on_cfg;
}

int ws_cull_guard_pixels_value(void) {
    return ws_cull_guard_pixels;
}

// Returns a truth value, not a count: the || chain reduces the table counts to 0 or 1.
int ws_cull_sites_configured(void) {
    for (const SiteList& l : s_lists)
        if (l.n) return 1;
    return ws_auto_cull_on_cfg || ws_cull_keep_n || ws_cull_scale_n || ws_masked_reject_n ||
           ws_signed_bound_count || ws_nclip_site_count;
}

int psx_ws_interp_sites_live(void) {
    return ws_cull_sites_configured() || ws_aspect_cone_configured() || ws_backdrop_configured() ||
           ws_local_width_sites_configured();
}

// WS_INTERP_LISTED comes from s_all_n, which rebuild_filter maintains, so a setter that skipped
// the rebuild would leave this bit stale as well.
int psx_ws_interp_site_kinds(void) {
    int k = 0;
    if (s_all_n) k |= WS_INTERP_LISTED;
    if (ws_aspect_cone_configured()) k |= WS_INTERP_CONE;
    if (ws_backdrop_configured()) k |= WS_INTERP_BACKDROP;
    if (s_auto_backdrop_requested) k |= WS_INTERP_BACKDROP_AUTO;
    if (ws_local_width_sites_configured()) k |= WS_INTERP_WIDTH;
    if (ws_auto_cull_on_cfg) k |= WS_INTERP_AUTO_CULL;
    return k;
}

// The exact test behind the page filter, which also passes unlisted instructions that share a 4
// KiB page with a site. With nothing stored the search range is empty and the answer is 0.
int psx_ws_is_listed_site(uint32_t pc) {
    const uint32_t key = pc & kSiteMask;
    return std::binary_search(s_all_sites, s_all_sites + s_all_n, key) ? 1 : 0;
}

int gpu_ws_local_view_only(void) {
    return ws_local_view_only;
}

/* ---- setters ---- */

void gpu_ws_set_cull_guard_pixels(int pixels) {
    ws_cull_guard_pixels = std::clamp(pixels, 0, 256);
}

void gpu_ws_set_activation_guard_pixels(int pixels) {
    ws_activation_guard_pixels = std::clamp(pixels, 0, 256);
}

// All three lists are replaced on each call, so a null list clears its sites. The return value is
// the stored count of the range list only.
int gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int bias_count, const uint32_t* slti, int slti_count,
                                   const uint32_t* range, int range_count) {
    store_list(kBias, bias, bias_count, "bias_sites");
    store_list(kSlti, slti, slti_count, "slti_sites");
    return store_list(kRange, range, range_count, "range_sites");
}

int gpu_ws_set_bias_lower_cull_sites(const uint32_t* list, int n) {
    return store_list(kBiasLower, list, n, nullptr);
}

int gpu_ws_set_slti_lower_cull_sites(const uint32_t* list, int n) {
    return store_list(kSltiLower, list, n, "slti_lower_sites");
}

int gpu_ws_set_negsub_cull_sites(const uint32_t* list, int n) {
    return store_list(kNegsub, list, n, "negsub_sites");
}

int gpu_ws_set_vxrange_cull_sites(const uint32_t* list, int n) {
    return store_list(kVxrange, list, n, "vxrange_sites");
}

int gpu_ws_set_depth_cull_sites(const uint32_t* list, int n) {
    return store_list(kDepth, list, n, "depth_sites");
}

int gpu_ws_set_plane_nx_sites(const uint32_t* list, int n) {
    return store_list(kPlaneNx, list, n, "plane_nx_sites");
}

int gpu_ws_set_xclip_load_sites(const uint32_t* list, int n) {
    return store_list(kXclipLoad, list, n, "xclip_load_sites");
}

void gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int bltz_count, const uint32_t* bgez, int bgez_count,
                                  const uint32_t* keep, int keep_count) {
    store_list(kBltz, bltz, bltz_count, "bltz_sites");
    store_list(kBgez, bgez, bgez_count, "bgez_sites");
    store_list(kBranchKeep, keep, keep_count, "branch_keep_sites");
}

// A width of 0 selects 320. The width is set even when the list is empty.
int gpu_ws_set_clip_edge_x_load_sites(const uint32_t* list, int n, int width) {
    ws_clip_edge_width = width ? width : 320;
    return store_list(kClipEdgeXLoad, list, n, "clip_edge_x_load_sites");
}

// If any of the three arrays is null the count becomes 0 and the table is cleared. Results are
// reduced to 0 or 1 because the lookup hands them out as the outcome of a compare.
int gpu_ws_set_cull_keep_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* results,
                               int n) {
    n = (addresses && expected && results) ? clamp_count(n, WS_SITE_CAP) : 0;
    for (int i = 0; i < n; ++i)
        ws_cull_keep_sites[i] = {addresses[i] & kSiteMask, expected[i], results[i] != 0 ? 1u : 0u};
    ws_cull_keep_n = n;
    // The index walks the address fields with a stride given in 32-bit words, so the structure
    // must consist of whole words and the pointer must name the address of the first entry.
    s_keep_index.build(&ws_cull_keep_sites[0].address, n, sizeof(WsCullKeepSite) / 4);
    rebuild_filter();
    return n;
}

// The order of the entries is kept. Any nonzero operand is stored as 1 and selects rt; 0 selects
// rs.
int gpu_ws_set_cull_scale_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* operands,
                                const int32_t* half_extents, int n) {
    n = (addresses && expected && operands && half_extents) ? clamp_count(n, WS_SITE_CAP) : 0;
    for (int i = 0; i < n; ++i)
        ws_cull_scale_sites[i] = {addresses[i] & kSiteMask, expected[i], operands[i] != 0 ? 1u : 0u,
                                  half_extents[i]};
    ws_cull_scale_n = n;
    s_scale_index.build(&ws_cull_scale_sites[0].address, n, sizeof(WsCullScaleSite) / 4);
    rebuild_filter();
    return n;
}

int gpu_ws_set_masked_reject_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* masks,
                                   int n) {
    // The loader never passes more than 256; a caller that does keeps the
    // first 256 rather than losing the run.
    if (n > WS_SITE_CAP) {
        fprintf(stderr, "karvo: invalid masked reject site count %d; keeping the first %d\n", n, WS_SITE_CAP);
        n = WS_SITE_CAP;
    }
    n = (addresses && expected && masks) ? clamp_count(n, WS_SITE_CAP) : 0;
    for (int i = 0; i < n; ++i) ws_masked_reject_sites[i] = {addresses[i] & kSiteMask, expected[i], masks[i]};
    ws_masked_reject_n = n;
    s_masked_index.build(&ws_masked_reject_sites[0].address, n, sizeof(WsMaskedRejectSite) / 4);
    rebuild_filter();
    return n;
}

int gpu_ws_set_signed_x_bound_sites(const uint32_t* addresses, const uint32_t* expected, int n) {
    n = (addresses && expected) ? clamp_count(n, WS_SIGNED_BOUND_CAP) : 0;
    for (int i = 0; i < n; ++i) {
        ws_signed_bound_addr[i] = addresses[i] & kSiteMask;
        ws_signed_bound_expected[i] = expected[i];
    }
    ws_signed_bound_count = n;
    // The addresses sit in their own array here, hence a stride of one word. The expected words
    // stay parallel to it by position.
    s_signed_index.build(ws_signed_bound_addr, n, 1);
    rebuild_filter();
    return n;
}

// A null or empty list leaves the current immediates in place instead of clearing them, and the
// two lists are independent. Entries past the eighth are dropped. No filter rebuild is needed,
// since these are values and not addresses.
void gpu_ws_set_cull_imms(const uint32_t* w, int nw, const uint32_t* h, int nh) {
    if (w && nw > 0) {
        ws_cull_w_n = std::min(nw, (int)WS_CULL_IMM_CAP);
        std::copy(w, w + ws_cull_w_n, ws_cull_w_imms);
    }
    if (h && nh > 0) {
        ws_cull_h_n = std::min(nh, (int)WS_CULL_IMM_CAP);
        std::copy(h, h + ws_cull_h_n, ws_cull_h_imms);
    }
}

void gpu_ws_set_auto_hooks(int screen_x, int backdrop) {
    ws_auto_cull_on_cfg = screen_x != 0;
    // A local copy for psx_ws_interp_site_kinds, so it has to change together with the call below.
    s_auto_backdrop_requested = backdrop != 0;
    ws_backdrop_set_auto(backdrop != 0);
}

void gpu_ws_set_precise_nclip(int on) {
    ws_precise_nclip_cfg = on != 0;
    // Must follow the assignment, because refresh_pgxp reads the new setting.
    refresh_pgxp();
}

void gpu_ws_set_local_view_only(int on) {
    ws_local_view_only = on != 0;
}

void gpu_ws_set_local_view_scope(int on) {
    ws_local_view_scope = on != 0;
}

/* ---- plain-list lookups ---- */

int psx_ws_is_cull_bias_site(uint32_t pc) {
    return in_list(kBias, pc);
}
int psx_ws_is_cull_bias_lower_site(uint32_t pc) {
    return in_list(kBiasLower, pc);
}
int psx_ws_is_cull_slti_site(uint32_t pc) {
    return in_list(kSlti, pc);
}
int psx_ws_is_cull_slti_lower_site(uint32_t pc) {
    return in_list(kSltiLower, pc);
}
int psx_ws_is_cull_range_site(uint32_t pc) {
    return in_list(kRange, pc);
}
int psx_ws_is_cull_negsub_site(uint32_t pc) {
    return in_list(kNegsub, pc);
}
int psx_ws_is_cull_vxrange_site(uint32_t pc) {
    return in_list(kVxrange, pc);
}
int psx_ws_is_cull_depth_site(uint32_t pc) {
    return in_list(kDepth, pc);
}
int psx_ws_is_cull_plane_nx_site(uint32_t pc) {
    return in_list(kPlaneNx, pc);
}
int psx_ws_is_cull_xclip_load_site(uint32_t pc) {
    return in_list(kXclipLoad, pc);
}
int psx_ws_is_cull_bltz_site(uint32_t pc) {
    return in_list(kBltz, pc);
}
int psx_ws_is_cull_bgez_site(uint32_t pc) {
    return in_list(kBgez, pc);
}
int psx_ws_is_cull_branch_keep_site(uint32_t pc) {
    return in_list(kBranchKeep, pc);
}
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc) {
    return in_list(kClipEdgeXLoad, pc);
}

// The instruction word must match too, so other code loaded at the same address is not treated as
// the site.
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t instruction) {
    return s_signed_index.find(pc & kSiteMask,
                               [&](int i) { return ws_signed_bound_expected[i] == instruction; }) >= 0;
}

int psx_ws_is_cull_w_imm(uint32_t imm) {
    return imm_in(ws_cull_w_imms, ws_cull_w_n, imm);
}

int ws_is_cull_h_imm(uint32_t imm) {
    return imm_in(ws_cull_h_imms, ws_cull_h_n, imm);
}

/* ---- automatic recognition (the window scan is in ws_screen_cull_scan) ---- */

int psx_ws_cull_bltz_at(const uint32_t* words, uint32_t count, uint32_t index) {
    if (!words || index >= count) return 0;
    const uint32_t b = words[index];
    // Opcode 1 with rt 0 is BLTZ; the rs and offset fields are left out of the mask.
    if ((b & 0xFC1F0000u) != 0x04000000u) return 0;
    if (index + 1 < count && is_width_compare(words[index + 1])) return 1;
    if (index == 0) return 0;
    const uint32_t add = words[index - 1];
    // The word before must be an ADDU (funct 0x21) whose destination register is the one the
    // branch tests.
    if ((add & 0xFC00003Fu) != 0x21u || ((add >> 11) & 31u) != ((b >> 21) & 31u)) return 0;
    const uint32_t end = std::min(count, index + 5);
    for (uint32_t j = index + 1; j < end; ++j) {
        const uint32_t sub = words[j];
        // A SUBU (funct 0x23) in the four words after the branch must use the same rs and rt as
        // the ADDU; bits 16 to 25 hold both fields. That makes the pair x + w and x - w, the two
        // edges of one object.
        if ((sub & 0xFC00003Fu) != 0x23u || ((sub >> 16) & 0x3FFu) != ((add >> 16) & 0x3FFu)) continue;
        // The compare may follow the SUBU directly or with one word between them.
        for (uint32_t k = j + 1; k < std::min(count, j + 3); ++k)
            if (is_width_compare(words[k])) return 1;
    }
    return 0;
}

/* ---- hooks ---- */

int psx_ws_cull_slti(uint32_t a, uint32_t b) {
    const uint32_t bound = (uint32_t)(int32_t)(int16_t)b + (uint32_t)psx_ws_x_margin();
    return (int32_t)a < (int32_t)bound;
}

// Moves a lower bound outward: with a margin of 53, a < 0 becomes a < -53.
int psx_ws_cull_slti_lower(uint32_t a, uint32_t b) {
    const uint32_t bound = (uint32_t)(int32_t)(int16_t)b - (uint32_t)psx_ws_x_margin();
    return (int32_t)a < (int32_t)bound;
}

// An unsigned compare tests 0 <= a < b at once, so shifting a by m and the bound by 2m gives -m <=
// a < b + m. With m = 53 and b = 320, a = -20 gives 33 < 426 and passes, while a = 373 gives 426 <
// 426 and fails.
int psx_ws_cull_sltiu(uint32_t a, uint32_t b) {
    const uint32_t m = (uint32_t)psx_ws_x_margin();
    return (uint32_t)(int32_t)(int16_t)a + m < (uint32_t)(int32_t)(int16_t)b + 2u * m;
}

int psx_ws_cull_vxrange(uint32_t a, uint32_t b) {
    const int m = psx_ws_x_margin();
    if (m <= 0) return (uint32_t)(uint16_t)a < (uint32_t)(int32_t)(int16_t)b;
    // The sum is cut to 16 bits again, so a zero-extended negative coordinate wraps back into
    // range: 0xFFEC (-20) plus 53 becomes 33. Without the cut it would stay above 65535 and fail.
    return (uint32_t)(uint16_t)(a + (uint32_t)m) < (uint32_t)(int32_t)(int16_t)b + 2u * (uint32_t)m;
}

// With a margin of 53 the branch is taken from -54 downward, so a value of -20 no longer counts as
// off the left edge.
int psx_ws_cull_bltz(uint32_t a) {
    return (int32_t)a < (int32_t)(0u - (uint32_t)psx_ws_x_margin());
}

int psx_ws_cull_bgez(uint32_t a) {
    const int m = std::max(psx_ws_x_margin(), 0);
    return (int32_t)a >= (int32_t)(0u - (uint32_t)m);
}

// The value carries its pixels in the upper 16 bits, so the margin is scaled by 65536, in 64 bits
// because the product can pass 32. A margin of 53 gives a limit of -3473408.
int psx_ws_cull_bltz_hi(int32_t a) {
    const int64_t m = std::max(psx_ws_x_margin(), 0);
    return (int64_t)a < -(m * 65536);
}

// Builds the LUI result with the bound moved away from zero, so one hook serves both edges. With a
// margin of 53, 320 becomes 373 << 16 = 0x01750000 and -1 becomes -54 << 16 = 0xFFCA0000. Zero has
// no direction and stays.
uint32_t psx_ws_cull_lui_hi(int32_t imm) {
    const int32_t v = (int16_t)imm;
    const int m = psx_ws_x_margin();
    if (m <= 0) return (uint32_t)(uint16_t)v << 16;
    if (v > 0) return ((uint32_t)v + (uint32_t)m) << 16;
    if (v < 0) return ((uint32_t)v - (uint32_t)m) << 16;
    return 0;
}

int psx_ws_cull_keep_result(int vanilla, int result) {
    return psx_ws_x_margin() > 0 ? (result != 0) : vanilla;
}

// Returns 1 whenever the site matches, even without a margin; then *out simply carries the vanilla
// result. On 0, *out is left unwritten and the caller keeps its own path.
int psx_ws_cull_keep_site(uint32_t pc, uint32_t instruction, uint32_t vanilla, uint32_t* out) {
    const int i = s_keep_index.find(pc & kSiteMask,
                                    [&](int k) { return ws_cull_keep_sites[k].expected == instruction; });
    if (i < 0) return 0;
    if (out) *out = psx_ws_x_margin() > 0 ? ws_cull_keep_sites[i].result : vanilla;
    return 1;
}

// Enlarges x by the ratio (he + m) / he, truncating toward zero: x = 100, he = 160 and m = 53 give
// 21300 / 160 = 133. The test on he also guards the division.
int32_t psx_ws_cull_scale(int32_t x, int32_t he) {
    const int m = psx_ws_x_margin();
    if (m <= 0 || he <= 0) return x;
    return clamp_wide((wide_t)x * ((wide_t)he + m) / he);
}

int psx_ws_cull_scale_site(uint32_t pc, uint32_t instruction, uint32_t rs, uint32_t rt, uint32_t* out) {
    const int i = s_scale_index.find(pc & kSiteMask,
                                     [&](int k) { return ws_cull_scale_sites[k].expected == instruction; });
    if (i >= 0) {
        const WsCullScaleSite& s = ws_cull_scale_sites[i];
        if (s.operand)
            rt = (uint32_t)psx_ws_cull_scale((int32_t)rt, s.half_extent);
        else
            rs = (uint32_t)psx_ws_cull_scale((int32_t)rs, s.half_extent);
        // Funct 0x2A is SLT and compares signed; any other registered word is compared unsigned,
        // as SLTU does.
        const bool slt = (instruction & 0x3Fu) == 0x2Au;
        if (out) *out = slt ? ((int32_t)rs < (int32_t)rt ? 1u : 0u) : (rs < rt ? 1u : 0u);
        return 1;
    }
    return 0;
}

// While widened, only flags inside the mask reject: value 1 with mask 2 is kept, although the
// plain test value != 0 would reject it.
int psx_ws_masked_reject(uint32_t value, uint32_t mask) {
    return psx_ws_x_margin() > 0 ? (value & mask) != 0 : value != 0;
}

int psx_ws_masked_reject_site(uint32_t pc, uint32_t instruction, uint32_t value, int vanilla_taken) {
    const int i = s_masked_index.find(
        pc & kSiteMask, [&](int k) { return ws_masked_reject_sites[k].expected == instruction; });
    return i >= 0 ? psx_ws_masked_reject(value, ws_masked_reject_sites[i].reject_mask) : vanilla_taken;
}

// Scales a depth limit by the configured aspect ratio relative to 4:3. For 16:9, a limit of 3000
// becomes 3000 * 3 * 16 / 36 = 4000.
int32_t psx_ws_depth_bound(int32_t b) {
    const int64_t d = 4 * (int64_t)ws_cfg_den;
    if (psx_ws_x_margin() <= 0 || d <= 0) return b;
    return clamp_wide(div_round((wide_t)b * 3 * ws_cfg_num, d));
}

// Shrinks the x component of a plane normal, the inverse of the depth scaling: for 16:9, 4096
// becomes 4096 * 36 / 48 = 3072. An active local viewport layout takes precedence and uses half /
// target instead.
uint32_t psx_ws_plane_nx(uint32_t x) {
    if (psx_ws_x_margin() <= 0) return x;
    int lx = 0, half = 0, target = 0, pad = 0;
    if (ws_local_viewport_layout(&lx, &half, &target, &pad) && target > 0)
        return (uint32_t)clamp_wide(div_round((wide_t)(int32_t)x * half, target));
    const int64_t d = 3 * (int64_t)ws_cfg_num;
    if (d <= 0) return x;
    return (uint32_t)clamp_wide(div_round((wide_t)(int32_t)x * 4 * ws_cfg_den, d));
}

// The largest positive signed value replaces the bound while widened, and no signed x can exceed
// it.
uint32_t psx_ws_xclip_bound(uint32_t x) {
    return psx_ws_x_margin() > 0 ? 0x7FFFFFFFu : x;
}

// Only exact edge values move: with width 320 and a margin of 53, 0 becomes -53 and 320 becomes
// 373. Any other loaded x passes through unchanged.
uint32_t psx_ws_clip_edge_x(uint32_t x, int width) {
    const int m = psx_ws_x_margin();
    if (m <= 0) return x;
    if (x == 0) return 0u - (uint32_t)m;
    if ((int32_t)x == width) return (uint32_t)width + (uint32_t)m;
    return x;
}

int32_t psx_ws_screen_x_bound(int32_t x) {
    const uint32_t m = (uint32_t)psx_ws_x_margin();
    if (x < 0) return (int32_t)((uint32_t)x - m);
    if (x > 0) return (int32_t)((uint32_t)x + m);
    return 0;
}

// Stretches the bound in proportion to a 320-pixel width grown by the margin on both sides: with a
// margin of 53, 160 becomes 160 * 426 / 320 = 213.
int32_t psx_ws_player_x_bound(int32_t x) {
    const int m = psx_ws_x_margin();
    if (m <= 0) return x;
    return clamp_wide((wide_t)x * (2 * (wide_t)m + 320) / 320);
}

/* ---- native-wide NCLIP sites ---- */

int psx_mod_set_native_wide_nclip_sites(const uint32_t* addresses, const uint32_t* instructions, int n) {
    if (n < 0 || n > WS_SITE_CAP) {
        fprintf(stderr, "[widescreen] native-wide NCLIP sites: %d sites refused, at most %d\n", n,
                WS_SITE_CAP);
        return 0;
    }
    if (n > 0 && (!addresses || !instructions)) {
        fprintf(stderr, "[widescreen] native-wide NCLIP sites: %d sites without a list refused\n", n);
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        if (!is_nclip_branch(instructions[i])) {
            fprintf(stderr,
                    "[widescreen] native-wide NCLIP site %08x: %08x is not BLTZ, BGEZ, BLEZ or BGTZ; "
                    "sites refused\n",
                    addresses[i], instructions[i]);
            return 0;
        }
    }
    for (int i = 0; i < n; ++i) {
        ws_nclip_sites[i] = {addresses[i] & kSiteMask, instructions[i]};
        // Each accepted list starts without previous flags, so
        // psx_mod_set_native_wide_nclip_previous_site has to be called after this function, not
        // before.
        ws_nclip_previous[i] = 0;
    }
    ws_nclip_site_count = n;
    s_nclip_index.build(&ws_nclip_sites[0].address, n, sizeof(WsNclipSite) / 4);
    rebuild_filter();
    ws_nclip_rescues = 0;
    return 1;
}

int psx_mod_set_native_wide_nclip_previous_site(uint32_t address, uint32_t instruction) {
    const uint32_t key = address & kSiteMask;
    for (int i = 0; i < ws_nclip_site_count; ++i) {
        if (ws_nclip_sites[i].address == key && ws_nclip_sites[i].instruction == instruction) {
            ws_nclip_previous[i] = 1;
            return 1;
        }
    }
    fprintf(stderr, "[widescreen] native-wide NCLIP previous site %08x (%08x) is not a registered site\n",
            address, instruction);
    return 0;
}

// Decides the branch again from the native-wide NCLIP sign. It falls back to vanilla when the
// setting is off, the site does not match, the margin is not positive or the GTE side supplies no
// sign for rs_value.
int psx_ws_nclip_branch(uint32_t pc, uint32_t instruction, uint32_t rs_value, int vanilla) {
    if (!ws_precise_nclip_cfg || ws_nclip_site_count == 0) return vanilla;
    const int i = s_nclip_index.find(pc & kSiteMask,
                                     [&](int k) { return ws_nclip_sites[k].instruction == instruction; });
    if (i >= 0 && psx_ws_x_margin() > 0) {
        int32_t s = 0;
        const int got = ws_nclip_previous[i] ? gte_nclip_native_wide_previous_sign((int32_t)rs_value, &s)
                                             : gte_nclip_native_wide_sign((int32_t)rs_value, &s);
        if (!got) return vanilla;
        const uint32_t op = instruction >> 26;
        int taken;
        if (op == 6)
            taken = s <= 0;
        else if (op == 7)
            taken = s > 0;
        else if ((instruction & 0x10000u) == 0)
            taken = s < 0;
        else
            taken = s >= 0;
        // Counts only decisions that differ from the guest's own, not every branch handled here.
        if ((taken != 0) != (vanilla != 0)) ++ws_nclip_rescues;
        return taken;
    }
    return vanilla;
}

// Repeats the gate and override order of psx_ws_x_margin, so both agree on when widening is
// active.
int gpu_ws_precise_nclip_enabled(void) {
    if (!ws_precise_nclip_cfg) return 0;
    if (ws_local_view_only && !ws_local_view_scope) return 0;
    if (ws_margin_override >= 0) return ws_margin_override != 0;
    return psx_ws_x_margin() > 0;
}

uint64_t gpu_ws_native_wide_nclip_rescues(void) {
    return ws_nclip_rescues;
}

/* ---- GTE projection note ---- */

void psx_ws_note_gte_project(int n) {
    const uint32_t f = ws_frame();
    if ((uint32_t)ws_gte_frame != f) {
        // The old count is handed on only if it belongs to the directly preceding frame; after a
        // gap it becomes 0. This must happen before the frame number and count are overwritten.
        ws_gte_prev_verts = (uint32_t)ws_gte_frame + 1u == f ? ws_gte_count : 0;
        ws_gte_frame = (int32_t)f;
        ws_gte_count = n;
    } else {
        ws_gte_count = clamp_i32((int64_t)ws_gte_count + n);
    }
    if (ws_gte_game_mode_cfg && ws_gte_count >= 3) ws_last_gte_stamp = (int32_t)f;
    // The stamp comparison lets this run once per frame, at the call that brings the count to 48
    // or more.
    if (ws_gte_count >= 48 && (uint32_t)ws_last_world3d_stamp != f) {
        // Must read the old stamp before the next line replaces it. If frames 10 and 11 both reach
        // 48, frame 11 sets the sustained stamp to 11; a single busy frame does not set it.
        if ((uint32_t)ws_last_world3d_stamp + 1u == f) ws_sust_world3d_stamp = (int32_t)f;
        ws_last_world3d_stamp = (int32_t)f;
    }
}

}  // extern "C"
