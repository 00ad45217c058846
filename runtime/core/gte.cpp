// GTE (coprocessor 2): register moves on the CPUState register file and the
// 22 commands, bit-exact to the console, plus the presentation state (aspect
// squash, field of view, dome exemptions, render pose) applied inside RTPS/RTPT.
// Called by generated code, the interpreter and overlays (gte_execute and the
// four accessors), by the host frame and start-up (setters) and render passes.
//
// Design notes:
// - cpu->gte_data/gte_ctrl always hold the read form: 16-bit registers
//   extended, SXYP == SXY2, IRGB/ORGB and LZCR derived, FLAG bit 31 current.
// - A command unpacks the 64 words into a GTEState, computes and packs all 64
//   back; it allocates nothing.
// - Every presentation setting starts neutral, and then results equal the
//   console's.
#include "runtime/core/gte.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/gte_precision.h"
#include "runtime/core/psx_cpu_timing.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/pgxp.h"
#include "state/freeze_heartbeat.h"

extern "C" {
int psx_netplay_active(void);  // netplay facade

// Optional hook that gte_execute_impl runs before RTPS and RTPT unpack the registers. Null, the
// start-up value, leaves the projection as the guest set it up.
psx_projection_command_fn g_psx_projection_command = nullptr;
}

namespace Karvo::GTE {

namespace {

// FLAG bits 30-23 and 18-13, the ones that raise the summary bit 31. Saturation of IR3 (bit 22),
// of the colour bytes (bits 21-19) and of IR0 (bit 12) is recorded in FLAG but does not raise it.
constexpr uint32_t kFlagErrorMask = 0x7F87E000u;
// Limits of the 44-bit signed accumulator behind MAC1-3. mac_add tests each partial sum against
// them, and the rotated path of RTPS tests its final sums.
constexpr int64_t kMacMax = 0x7FFFFFFFFFFLL;   // 2^43 - 1
constexpr int64_t kMacMin = -0x80000000000LL;  // -2^43

// Presentation state; all neutral at start-up.
int32_t s_ws_xnum = 1, s_ws_xden = 1;
// Ratio applied to H by gte_h_scaled. Equal terms mean no scaling, so any equal pair is neutral,
// not just 1/1.
int32_t s_h_scale_num = 1, s_h_scale_den = 1;
// When set, the aspect squash is limited to vertices nearer than s_ws_far_threshold, and
// squash-eligible vertices enter the depth statistics.
int32_t s_ws_suppress = 0;
// Depth in SZ3 units that splits near from far: a vertex exactly at the threshold counts as far.
int32_t s_ws_far_threshold = 900;
int32_t s_ws_dome_on = 0, s_ws_dome_num = 1, s_ws_dome_den = 1;
// Addresses of the calling instructions with the segment bits masked off; from_dome_call_site
// masks its candidate the same way before comparing.
uint32_t s_ws_dome_call_sites[32];
int32_t s_ws_dome_call_sites_n = 0;
// The minimum starts at the largest int and the maximum at 0, so the first noted depth replaces
// the minimum. gte_ws_get_sz_stats puts these start values back after each reading.
int32_t s_ws_sz_min = 0x7FFFFFFF, s_ws_sz_max = 0;
uint32_t s_ws_sz_n = 0, s_ws_sz_far = 0;

// One caller seen by the dome probe. The table is filled on a first-come basis; when all 48
// records are taken, further callers go unrecorded.
struct DomeProbeRecord {
    uint32_t site;   // guest return address of the command
    uint32_t count;  // 0 = free
    int32_t max_sz;  // largest SZ3 seen
};
int32_t s_dome_probe_on = 0, s_dome_probe_thr = 4000;
DomeProbeRecord s_dome_probe[48];

// Return address of the latest gte_execute call. The dome exemptions and the dome probe use it to
// tell which guest routine asked for the projection, so it must be set before the command runs.
uint32_t s_gte_caller_ra = 0;
// Zero at start-up, so its mode and size are 0 and RTPS takes the plain console road.
DAZOreRenderView s_render_pose;
// Derived in gte_render_pose_set: true when the pose has a size and its matrix is not the
// identity. RTPS reads this flag for every vertex instead of testing nine elements again.
bool s_render_rotate = false;
// Offset added to the translation of each projected vertex. It is kept equal to the view inside
// s_render_pose by both setters.
int32_t s_render_view[3] = {0, 0, 0};

// A replay window leaves no side effects; a speculative window keeps no precise records.
bool s_replay_open = false;
uint32_t s_replay_saved_ra = 0;
// Nesting depth of speculative windows. While it is above zero an invalidation only sets
// s_speculative_timeline_invalidated, and the generation moves when the outermost window closes.
int32_t s_speculative_depth = 0;
bool s_speculative_timeline_invalidated = false;
// Stamp that ties a precise sign to the geometry it was computed from. It starts at 1, and
// bump_generation skips 0 when the counter wraps.
uint32_t s_geom_generation = 1;
bool s_netplay_fov_noted = false;

// What the latest NCLIP left behind, kept so that a later branch on MAC0 can be answered with the
// sub-pixel sign. The native value acts as the key: a query whose MAC0 differs does not concern
// this record.
struct NclipRecord {
    int32_t native;       // MAC0 as NCLIP left it
    int8_t precise_sign;  // -1, 0, 1
    bool precise_valid;
    bool horizontal_saturated;  // a vertex's integer SX was clamped at the screen edge
    uint32_t generation;        // geometry generation of the precise sign
};
int32_t s_nclip_exact_enabled = 1;
// Two records are kept so that a caller can still ask about the NCLIP before the latest one.
// nclip_additions moves the latest into the previous slot.
NclipRecord s_nclip_last, s_nclip_previous;
uint64_t s_nclip_precise_hits = 0, s_nclip_fallbacks = 0, s_nclip_disagreements = 0;
// Statistics tables, 256 records each, allocated on first use.
GteNclipStatRecord* s_nclip_func = nullptr;
GteNclipStatRecord* s_nclip_site = nullptr;
uint32_t s_nclip_func_dropped = 0, s_nclip_site_dropped = 0;

// Has 257 entries because the rounded index in unr_divide runs from 0 to 256 inclusive. Both
// readers of the table build it on first use.
uint8_t s_gte_div_table[257];
bool s_gte_div_table_init = false;

// Keeps the low 44 bits and sign-extends them: 2^43 comes out as -2^43. The left shift is done
// unsigned because shifting a signed value into the sign bit could be undefined.
inline int64_t wrap44(int64_t v) {
    return static_cast<int64_t>(static_cast<uint64_t>(v) << 20) >> 20;
}

// One term of a MAC1-3 sum (n = 1..3): overflow flagged, then wrapped to 44 bits.
inline int64_t mac_add(GTEState& s, int n, int64_t sum, int64_t term) {
    // Each partial sum is judged separately, so a sum that leaves the 44-bit range midway sets its
    // flag even if a later term brings it back. This makes the order of the terms visible in FLAG.
    // For n = 1 the overflow bits are 30 (positive) and 27 (negative), for n = 3 they are 28 and
    // 25.
    const int64_t r = sum + term;
    if (r > kMacMax)
        s.flag |= 1u << (31 - n);
    else if (r < kMacMin)
        s.flag |= 1u << (28 - n);
    return wrap44(r);
}

// IR1-3 saturation with its flag (lm: the lower bound is 0).
inline int16_t ir_limit(GTEState& s, int n, int64_t v, bool lm) {
    // With lm set, -5 becomes 0 and raises the flag; without it -5 passes unchanged. The flag is
    // bit 24 for IR1, 23 for IR2 and 22 for IR3.
    const int64_t lo = lm ? 0 : -0x8000;
    if (v < lo) {
        s.flag |= 1u << (25 - n);
        return static_cast<int16_t>(lo);
    }
    if (v > 0x7FFF) {
        s.flag |= 1u << (25 - n);
        return 0x7FFF;
    }
    return static_cast<int16_t>(v);
}

// MAC of one channel shifted into its register, then limited into IR.
inline void set_mac_ir(GTEState& s, int n, int64_t sum, int shift, bool lm) {
    // The limit is taken from the truncated 32-bit MAC, not from the wider sum. With no shift, a
    // sum of 0x100000005 leaves MAC = 5 and IR = 5, and no saturation is flagged.
    s.mac[n] = static_cast<int32_t>(sum >> shift);
    s.ir[n] = ir_limit(s, n, s.mac[n], lm);
}

// Command bit 19 selects results shifted right by 12, which drops the fraction of 1.3.12 factors;
// otherwise the raw product stays in MAC.
inline int cmd_shift(uint32_t cmd) {
    return (cmd & (1u << 19)) ? 12 : 0;
}
inline bool cmd_lm(uint32_t cmd) {
    return (cmd & (1u << 10)) != 0;
}
// Colour byte for MAC/IR index n: 1 is the lowest byte, 3 the third. The code byte above them is
// not reachable with n in 1..3.
inline int64_t channel(uint32_t rgb, int n) {
    return (rgb >> (8 * (n - 1))) & 0xFF;
}

// Pairs with flag_end around each command. The helpers in between only OR bits in, so the triple
// commands collect the flags of all three vertices.
inline void flag_begin(GTEState& s) {
    s.flag = 0;
}
inline void flag_end(GTEState& s) {
    if (s.flag & kFlagErrorMask) s.flag |= 0x80000000u;
}

// Builds the 15-bit IRGB/ORGB value, 5 bits per component. An IR of 0x0F80 gives 31, anything
// larger is held at 31, and zero or negative gives 0.
uint32_t packed_colour(int32_t ir1, int32_t ir2, int32_t ir3) {
    auto field = [](int32_t ir) -> uint32_t {
        if (ir <= 0) return 0;
        const int32_t f = ir >> 7;
        return static_cast<uint32_t>(f > 31 ? 31 : f);
    };
    return field(ir1) | (field(ir2) << 5) | (field(ir3) << 10);
}

// Counts the leading bits equal to the sign bit: 0x00000001 gives 31 and 0xFFFF0000 gives 16. The
// two all-equal inputs are answered first because __builtin_clz is undefined for 0, which
// ~0xFFFFFFFF would also produce.
uint32_t leading_count(uint32_t v) {
    if (v == 0 || v == 0xFFFFFFFFu) return 32;
    return static_cast<uint32_t>(__builtin_clz((v & 0x80000000u) ? ~v : v));
}

inline uint32_t sext16(uint32_t v) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)));
}
inline uint32_t zext16(uint32_t v) {
    return v & 0xFFFFu;
}
// Both halves go through uint16_t first; without that a negative low half would sign-extend and
// overwrite the high half.
inline uint32_t pair(int16_t lo, int16_t hi) {
    return static_cast<uint16_t>(lo) | (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16);
}
// The control registers that read back sign-extended from 16 bits: the ninth element of the three
// matrices (4, 12, 20), H (26), DQA (27), ZSF3 (29) and ZSF4 (30).
inline bool ctrl_is_16bit(uint32_t reg) {
    return reg == 4 || reg == 12 || reg == 20 || reg == 26 || reg == 27 || reg == 29 || reg == 30;
}
// Keeps bits 12-30 and recomputes bit 31 from the error bits, so a written bit 31 is never taken
// over: 0x80000000 alone becomes 0.
inline uint32_t flag_canonical(uint32_t v) {
    uint32_t f = v & 0x7FFFF000u;
    if (v & kFlagErrorMask) f |= 0x80000000u;
    return f;
}

void build_div_table() {
    for (int i = 0; i <= 256; ++i) {
        // Rounded reciprocal minus its bias of 0x101, which unr_divide adds back. Entry 0 is 0x400
        // + 1 halved to 0x200, less 0x101, giving 0xFF. Entry 256 comes to -1, which is why the
        // result is held at 0 before it is narrowed to a byte.
        const int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
        s_gte_div_table[i] = static_cast<uint8_t>(v > 0 ? v : 0);
    }
    s_gte_div_table_init = true;
}

// The colour FIFO push: MAC1-3 scaled to bytes, code byte kept.
void push_rgb_from_mac(GTEState& s) {
    uint32_t c[3];
    for (int n = 1; n <= 3; ++n) {
        // MAC carries the colour with 4 fraction bits, so 0x800 becomes byte 0x80. Clamping sets
        // bit 21, 20 or 19 for red, green or blue; none of these raises FLAG bit 31.
        int32_t v = s.mac[n] >> 4;
        if (v < 0) {
            v = 0;
            s.flag |= 1u << (22 - n);
        } else if (v > 255) {
            v = 255;
            s.flag |= 1u << (22 - n);
        }
        c[n - 1] = static_cast<uint32_t>(v);
    }
    // The oldest entry drops out. gte_dpct relies on this shift to find its next input in slot 0.
    s.rgb[0] = s.rgb[1];
    s.rgb[1] = s.rgb[2];
    s.rgb[2] = c[0] | (c[1] << 8) | (c[2] << 16) | (s.rgbc & 0xFF000000u);
}

// The light matrix times a vector into MAC/IR.
void light_transform(GTEState& s, const int16_t* v, int shift, bool lm) {
    // All three sums are finished before MAC and IR are written. The flag bits are only ORed in,
    // so running the rows in two loops does not change FLAG.
    int64_t sum[3];
    for (int n = 0; n < 3; ++n) {
        int64_t a = mac_add(s, n + 1, 0, int64_t{s.l[3 * n]} * v[0]);
        a = mac_add(s, n + 1, a, int64_t{s.l[3 * n + 1]} * v[1]);
        sum[n] = mac_add(s, n + 1, a, int64_t{s.l[3 * n + 2]} * v[2]);
    }
    for (int n = 0; n < 3; ++n) set_mac_ir(s, n + 1, sum[n], shift, lm);
}

// Back colour plus the colour matrix times IR: all three rows read the IR
// values present at entry.
void light_color(GTEState& s, int shift, bool lm) {
    int64_t sum[3];
    for (int n = 0; n < 3; ++n) {
        // The back colour is scaled by 4096 to line up with the products, whose matrix factor has
        // 12 fraction bits.
        int64_t a = mac_add(s, n + 1, 0, int64_t{s.bk[n]} * 4096);
        a = mac_add(s, n + 1, a, int64_t{s.lc[3 * n]} * s.ir[1]);
        a = mac_add(s, n + 1, a, int64_t{s.lc[3 * n + 1]} * s.ir[2]);
        sum[n] = mac_add(s, n + 1, a, int64_t{s.lc[3 * n + 2]} * s.ir[3]);
    }
    for (int n = 0; n < 3; ++n) set_mac_ir(s, n + 1, sum[n], shift, lm);
}

// The colour times IR, per channel.
void color_multiply(GTEState& s, int shift, bool lm) {
    for (int n = 1; n <= 3; ++n) {
        // No 44-bit check is needed: the largest magnitude, 255 * 16 * 32768, stays well inside 32
        // bits.
        const int64_t m = (channel(s.rgbc, n) << 4) * s.ir[n];
        s.mac[n] = static_cast<int32_t>(m >> shift);
        s.ir[n] = ir_limit(s, n, s.mac[n], lm);
    }
}

// Depth-cue step. The far-colour difference passes through the 32-bit MAC
// register before it is limited to IR range, so with sf = 0 a difference beyond
// 32 bits saturates by the sign of its low word (with sf = 1 it always fits).
void depth_cue_from_mac(GTEState& s, const int64_t m[3], int shift, bool lm) {
    for (int n = 1; n <= 3; ++n) {
        // Computes m + IR0 * (far colour - m) per channel. IR0 = 0 leaves the colour as it was and
        // IR0 = 0x1000 moves it fully to the far colour, unless the difference saturated. The
        // difference is limited with lm off, since it may be negative; the command's lm applies to
        // the final result only.
        int64_t t = mac_add(s, n, 0, int64_t{s.fc[n - 1]} * 4096);
        t = mac_add(s, n, t, -m[n - 1]);
        const int16_t ir = ir_limit(s, n, static_cast<int32_t>(t >> shift), false);
        int64_t sum = mac_add(s, n, 0, int64_t{ir} * s.ir[0]);
        sum = mac_add(s, n, sum, m[n - 1]);
        set_mac_ir(s, n, sum, shift, lm);
    }
}

void colour_times_ir(const GTEState& s, int64_t m[3]) {
    // Reads IR1-3 as they stand, so it has to run after light_color and before depth_cue_from_mac,
    // which overwrites them. The products are taken out to m for that reason.
    for (int n = 1; n <= 3; ++n) m[n - 1] = (channel(s.rgbc, n) << 4) * s.ir[n];
}

void note_depth(int32_t sz3) {
    // Replayed commands repeat work that was already counted, so they leave the statistics alone.
    if (s_replay_open) return;
    if (sz3 < s_ws_sz_min) s_ws_sz_min = sz3;
    if (sz3 > s_ws_sz_max) s_ws_sz_max = sz3;
    ++s_ws_sz_n;
}

bool from_dome_call_site() {
    if (s_ws_dome_call_sites_n <= 0) return false;
    // A MIPS call returns to the instruction after its delay slot, so the call itself sits 8 bytes
    // before the return address. The mask makes the cached and uncached mirrors of one address
    // compare equal.
    const uint32_t site = (s_gte_caller_ra - 8) & 0x1FFFFFFFu;
    for (int i = 0; i < s_ws_dome_call_sites_n; ++i)
        if (s_ws_dome_call_sites[i] == site) return true;
    return false;
}

// Multiplies before dividing to keep the fraction, and truncates toward zero. The largest product
// fits 64 bits: 0x1FFFF * 32768 is just below 2^32 and the ratio's terms are below 2^31.
inline int64_t scale(int64_t p, int64_t num, int64_t den) {
    return p * num / den;
}

// Horizontal factor of step 6 on P = n * IR1; *num / *den receive the factor
// applied (1/1 when none was).
int64_t horizontal_factor(int64_t p, int32_t sz3, int64_t* num, int64_t* den) {
    *num = 1;
    *den = 1;
    // Once set, this vertex is known to be at or beyond the far threshold, because a nearer one is
    // squashed and returned above. The last branch can therefore count it as far without another
    // comparison.
    bool depth_taken = false;
    if (s_ws_xnum != s_ws_xden && gpu_ws_present_native_43() == 0 && !from_dome_call_site()) {
        bool squash = true;
        if (s_ws_suppress) {
            note_depth(sz3);
            depth_taken = true;
            squash = sz3 < s_ws_far_threshold;
        }
        if (squash) {
            *num = s_ws_xnum;
            *den = s_ws_xden;
            return scale(p, s_ws_xnum, s_ws_xden);
        }
    }
    // The dome step widens far vertices that were not squashed. With a 16:9 display the ratio is
    // 48/36, so an offset of 90 units from the centre becomes 120.
    if (s_ws_dome_on && s_ws_dome_num != s_ws_dome_den && gpu_ws_present_native_43() == 0) {
        // A vertex is counted once even when both the suppress and dome steps see it.
        if (!depth_taken) note_depth(sz3);
        if (sz3 >= s_ws_far_threshold) {
            if (!s_replay_open) ++s_ws_sz_far;
            *num = s_ws_dome_num;
            *den = s_ws_dome_den;
            return scale(p, s_ws_dome_num, s_ws_dome_den);
        }
    } else if (depth_taken && !s_replay_open) {
        ++s_ws_sz_far;
    }
    // Reached with the factor still 1/1, so the caller's sub-pixel projection uses the same
    // horizontal scale as the integer one.
    return p;
}

// Sub-pixel hand-over of one projected vertex to the precision shadow: the
// clamped 16.16 position (or the shadow's own precise projection when it
// accepts it) and, when tracked, the projection record.
void precise_vertex(const GTEState& s, const int64_t sum[3], int shift, bool lm, int32_t sz3, uint32_t h,
                    int64_t x, int64_t y, bool pose, int64_t fnum, int64_t fden) {
    // Limits a 16.16 position to the range from -4096 up to just under 4096 pixels, so it fits 32
    // bits even when the projection overflowed.
    auto clamp = [](int64_t v) {
        return static_cast<int32_t>(v < -0x10000000LL ? -0x10000000LL : (v > 0x0FFFFFFFLL ? 0x0FFFFFFFLL : v));
    };
    int32_t px = clamp(x), py = clamp(y);
    const uint32_t sxy = s.sxy[2];
    // With a pose the position did not come from the quotient of H and SZ3, so the shadow's own
    // projection and the projection record, both based on that quotient, are skipped.
    if (pose) {
        pgxp_gte_push_sxy(px, py, sz3, sxy);
        return;
    }
    if (pgxp_preserve_projection() && pgxp_active()) {
        int32_t qx = 0, qy = 0;
        if (pgxp_project_precise(sum[0], sum[1], sum[2], shift, s.ir[1], s.ir[2], static_cast<uint32_t>(sz3), h,
                                 s.ofx, s.ofy, fnum, fden, &qx, &qy) &&
            pgxp_ppp_accept(qx, qy, sxy)) {
            px = qx;
            py = qy;
        }
    }
    pgxp_gte_push_sxy(px, py, sz3, sxy);
    // Tracked only with the 12-bit shift and lm off, where MAC1 and MAC2 are whole camera units
    // that match w. The record holds homogeneous X, Y and w plus half of H; dividing X by w gives
    // OFX + MAC1 * H * factor / w in pixels.
    if (pgxp_projection_tracking() && shift == 12 && !lm) {
        const double w = static_cast<double>(sum[2] >> 12);
        const double hh = static_cast<double>(h);
        const double a = static_cast<double>(s.mac[1]) * hh * (static_cast<double>(fnum) / static_cast<double>(fden));
        const float rec[4] = {static_cast<float>(s.ofx * (1.0 / 65536.0) * w + a),
                              static_cast<float>(static_cast<double>(s.mac[2]) * hh + s.ofy * (1.0 / 65536.0) * w),
                              static_cast<float>(w), static_cast<float>(hh * 0.5)};
        pgxp_gte_set_projection(rec);
    }
}

void dome_probe_note(int32_t sz3) {
    if (s_replay_open || !s_dome_probe_on || sz3 < s_dome_probe_thr) return;
    // Remembers the first free record while the search goes on, so a site stored further along is
    // found before a second record is opened for it.
    DomeProbeRecord* free_rec = nullptr;
    for (DomeProbeRecord& r : s_dome_probe) {
        if (r.count != 0 && r.site == s_gte_caller_ra) {
            ++r.count;
            if (sz3 > r.max_sz) r.max_sz = sz3;
            return;
        }
        if (r.count == 0 && !free_rec) free_rec = &r;
    }
    if (free_rec) *free_rec = {s_gte_caller_ra, 1, sz3};
}

uint32_t unr_divide(uint32_t h, uint32_t sz3) {
    if (!s_gte_div_table_init) build_div_table();
    // sz3 must not be 0, as __builtin_clz is undefined there; the caller's test h < 2 * sz3
    // ensures it. The shift moves the top set bit of sz3 to bit 15, so den lies in 0x8000-0xFFFF.
    const int sh = __builtin_clz(sz3) - 16;
    const uint64_t num = static_cast<uint64_t>(h) << sh;
    const int64_t den = static_cast<int64_t>(sz3 << sh);
    // Rounds the 15 bits below the top one to a table index; den = 0xFFFF gives 256, the last
    // entry.
    const uint32_t i = static_cast<uint32_t>(((den & 0x7FFF) + 0x40) >> 7);
    const int64_t u = int64_t{s_gte_div_table[i]} + 0x101;
    // Refines the table's reciprocal once, then multiplies. For h = sz3 = 0x100: the shift is 7,
    // num = den = 0x8000, u = 0x200, d1 = 0x10000, d2 = 0x20000 and q = 0x10000, which is 1.0 in
    // 16.16. The intermediate roundings shape the low bits of q, so replacing them with an exact
    // division would change results.
    const int64_t d1 = (0x2000080 - den * u) >> 8;
    const int64_t d2 = (0x80 + d1 * u) >> 8;
    const uint64_t q = (num * static_cast<uint64_t>(d2) + 0x8000) >> 16;
    return q > 0x1FFFF ? 0x1FFFFu : static_cast<uint32_t>(q);
}

void mac0_flags(GTEState& s, int64_t v) {
    if (v > INT32_MAX)
        s.flag |= 1u << 16;
    else if (v < INT32_MIN)
        s.flag |= 1u << 15;
}

int sign_of(int64_t v) {
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

// Open-addressing slot of key; null (and a dropped count) when the table is full.
GteNclipStatRecord* stat_slot(GteNclipStatRecord*& table, uint32_t& dropped, uint32_t key) {
    if (!table) table = static_cast<GteNclipStatRecord*>(std::calloc(256, sizeof(GteNclipStatRecord)));
    if (!table) {
        ++dropped;
        return nullptr;
    }
    // The top 8 bits of the multiplied key pick the first slot, and collisions move on to the next
    // slot with wrap-around. Key 0 marks a free slot, and slots are not released singly, so a free
    // one ends the search.
    uint32_t i = (key * 0x9E3779B1u) >> 24;
    for (int probe = 0; probe < 256; ++probe, i = (i + 1) & 255) {
        if (table[i].key == key) return &table[i];
        if (table[i].key == 0) {
            table[i].key = key;
            return &table[i];
        }
    }
    ++dropped;
    return nullptr;
}

int copy_stats(const GteNclipStatRecord* table, GteNclipStatRecord* out, int n) {
    if (n < 1 || !out || !table) return 0;
    // Records come out in table order, which follows the hash and not the usage counts; a caller
    // that wants a ranking has to sort them.
    int k = 0;
    for (int i = 0; i < 256 && k < n; ++i)
        if (table[i].key != 0) out[k++] = table[i];
    return k;
}

// Precise back-face test from the shadow's sub-pixel positions.
void nclip_precise(const GTEState& s) {
    int32_t x[3], y[3];
    for (uint32_t i = 0; i < 3; ++i) {
        // All three vertices are needed. The integer SXY word is passed along so that a shadow
        // position can be checked against it; one miss abandons the precise test and leaves
        // precise_valid false.
        if (!pgxp_get_gte_sxy_checked(i, s.sxy[i], 1, &x[i], &y[i])) {
            ++s_nclip_fallbacks;
            return;
        }
    }
    ++s_nclip_precise_hits;
    // Expands to the same expression as gte_nclip, on finer coordinates, so a positive value means
    // the same winding in both.
    const int64_t d =
        (int64_t{x[1]} - x[0]) * (int64_t{y[2]} - y[0]) - (int64_t{y[1]} - y[0]) * (int64_t{x[2]} - x[0]);
    s_nclip_last.precise_sign = static_cast<int8_t>(sign_of(d));
    s_nclip_last.precise_valid = true;
    s_nclip_last.generation = s_geom_generation;

    // The last part decides whether the integer result can be explained by horizontal clamping
    // alone. It uses the scaled H, the one RTPS projected with.
    const uint32_t half_h = gte_h_scaled(s.h) >> 1;
    bool all_ok = true, any_saturated = false, clamped = false;
    for (int i = 0; i < 3; ++i) {
        const int32_t sx = static_cast<int16_t>(s.sxy[i]), sy = static_cast<int16_t>(s.sxy[i] >> 16);
        const int32_t px = x[i] >> 16, py = y[i] >> 16;
        // SXY0-2 belong to the three latest depths, SZ1-SZ3, hence the offset of one.
        const uint32_t depth = s.sz[i + 1];
        if (sx == -0x400 || sx == 0x3FF || sy == -0x400 || sy == 0x3FF) clamped = true;
        // A vertex qualifies when its row agrees with the integer one, its column is within 4095
        // pixels and its depth is at least half of H. Unless it is clamped, its column must agree
        // as well; one vertex that fails clears the result for the triangle.
        const bool qualifies = py == sy && px >= -4095 && px <= 4095 && depth != 0 && depth >= half_h;
        const bool saturated = (sx == 0x3FF && px > 0x3FF) || (sx == -0x400 && px < -0x400);
        if (!qualifies || (!saturated && sx != px)) all_ok = false;
        any_saturated |= saturated;
    }
    s_nclip_last.horizontal_saturated = all_ok && any_saturated;

    // A precise value of exactly 0 never counts as a disagreement, while an integer 0 against a
    // non-zero precise value does.
    const bool disagree = (d > 0 && s.mac[0] <= 0) || (d < 0 && s.mac[0] >= 0);
    if (disagree) ++s_nclip_disagreements;
    // Key 0 would look like a free slot in the table, so an unknown store address is filed under
    // 1.
    const uint32_t key = g_debug_last_store_pc ? g_debug_last_store_pc : 1;
    if (GteNclipStatRecord* r = stat_slot(s_nclip_func, s_nclip_func_dropped, key)) {
        ++r->uses;
        if (disagree) ++r->count_a;
        if (clamped) ++r->count_b;
        r->frame = static_cast<uint32_t>(s_frame_count);
    }
}

void bump_generation() {
    // On wrap the counter goes from 0xFFFFFFFF to 1. The geometry table is told because its older
    // stamps could match again from here on.
    if (++s_geom_generation == 0) {
        s_geom_generation = 1;
        geom_table_wrapped();
    }
    s_nclip_last.precise_valid = false;
    s_nclip_previous.precise_valid = false;
}

void nclip_additions(const GTEState& s) {
    // Inside a replay or speculative window the native value is still recorded, but without a
    // precise sign, so queries for it fall back to the sign of MAC0.
    const bool window = s_replay_open || s_speculative_depth > 0;
    s_nclip_previous = s_nclip_last;
    if (window) s_nclip_previous.precise_valid = false;
    s_nclip_last.native = s.mac[0];
    s_nclip_last.precise_valid = false;
    s_nclip_last.horizontal_saturated = false;
    if (!window && gpu_ws_precise_nclip_enabled()) nclip_precise(s);
}

int native_wide_sign(const NclipRecord& r, int32_t mac0, int32_t* sign) {
    // Each condition guards against answering for other geometry. On refusal the result is 0 and
    // *sign is left untouched, so a caller must test the result first.
    if (s_replay_open || s_speculative_depth > 0 || !r.precise_valid || !r.horizontal_saturated ||
        r.native != mac0 || r.generation != s_geom_generation)
        return 0;
    if (sign) *sign = r.precise_sign;
    return 1;
}

}  // namespace

// The precision extras (gte_precision.cpp) share the timeline kept here.
GteTimelineRefs timeline_refs() {
    // The pointers lead to this module's own statics, so a change made through them takes effect
    // here at once.
    return GteTimelineRefs{&s_geom_generation, &s_speculative_depth, &s_speculative_timeline_invalidated,
                           &s_replay_open};
}
void timeline_bump() {
    bump_generation();
}
// Drops both precise signs without advancing the generation, unlike timeline_bump.
void timeline_nclip_records_stale() {
    s_nclip_last.precise_valid = false;
    s_nclip_previous.precise_valid = false;
}

const uint8_t* gte_unr_table() {
    if (!s_gte_div_table_init) build_div_table();
    return s_gte_div_table;
}

uint32_t gte_h_scaled(uint32_t h) {
    if (s_h_scale_num == s_h_scale_den || h == 0) return h;
    // While netplay runs, H stays as the guest set it. The note is printed once per process, not
    // once per vertex.
    if (psx_netplay_active()) {
        if (!s_netplay_fov_noted) {
            s_netplay_fov_noted = true;
            std::fputs("karvo: fov_scale ignored while netplay is active\n", stderr);
        }
        return h;
    }
    // 64 bits because a 16-bit H times a 31-bit numerator overflows 32. H = 512 at 3/4 becomes
    // 384; the bounds keep a non-zero H from becoming 0 or leaving 16 bits.
    int64_t v = int64_t{h} * s_h_scale_num / s_h_scale_den;
    if (v < 1) v = 1;
    if (v > 0xFFFF) v = 0xFFFF;
    return static_cast<uint32_t>(v);
}

// ---- register file ----

void gte_unpack(GTEState& s, const CPUState* cpu) {
    // Takes the backing words in any form: the casts cut 16-bit registers to size and LZCR is
    // recomputed. IRGB and ORGB are not read, since they follow from IR1-3.
    const uint32_t* d = cpu->gte_data;
    const uint32_t* c = cpu->gte_ctrl;
    for (int i = 0; i < 3; ++i) {
        s.v[i][0] = static_cast<int16_t>(d[2 * i]);
        s.v[i][1] = static_cast<int16_t>(d[2 * i] >> 16);
        s.v[i][2] = static_cast<int16_t>(d[2 * i + 1]);
    }
    s.rgbc = d[6];
    s.otz = static_cast<uint16_t>(d[7]);
    for (int i = 0; i < 4; ++i) s.ir[i] = static_cast<int16_t>(d[8 + i]);
    s.sxy[0] = d[12];
    s.sxy[1] = d[13];
    s.sxy[2] = d[14];
    // SXYP mirrors SXY2. The entry is filled from word 14, so a stale word 15 has no influence.
    s.sxy[3] = d[14];
    for (int i = 0; i < 4; ++i) s.sz[i] = static_cast<uint16_t>(d[16 + i]);
    for (int i = 0; i < 3; ++i) s.rgb[i] = d[20 + i];
    s.res1 = d[23];
    for (int i = 0; i < 4; ++i) s.mac[i] = static_cast<int32_t>(d[24 + i]);
    s.lzcs = d[30];
    s.lzcr = leading_count(d[30]);

    auto matrix = [c](int16_t* m, int base) {
        // Four words hold two elements each, low half first, and the ninth element has a word of
        // its own.
        for (int k = 0; k < 4; ++k) {
            m[2 * k] = static_cast<int16_t>(c[base + k]);
            m[2 * k + 1] = static_cast<int16_t>(c[base + k] >> 16);
        }
        m[8] = static_cast<int16_t>(c[base + 4]);
    };
    matrix(s.rt, 0);
    matrix(s.l, 8);
    matrix(s.lc, 16);
    for (int i = 0; i < 3; ++i) {
        s.tr[i] = static_cast<int32_t>(c[5 + i]);
        s.bk[i] = static_cast<int32_t>(c[13 + i]);
        s.fc[i] = static_cast<int32_t>(c[21 + i]);
    }
    s.ofx = static_cast<int32_t>(c[24]);
    s.ofy = static_cast<int32_t>(c[25]);
    // H is unsigned inside commands although its register reads sign-extended: the backing word
    // 0xFFFF8000 becomes 0x8000 here, and gte_pack extends it again.
    s.h = static_cast<uint16_t>(c[26]);
    s.dqa = static_cast<int16_t>(c[27]);
    s.dqb = static_cast<int32_t>(c[28]);
    s.zsf3 = static_cast<int16_t>(c[29]);
    s.zsf4 = static_cast<int16_t>(c[30]);
    s.flag = c[31];
}

void gte_pack(const GTEState& s, CPUState* cpu) {
    uint32_t* d = cpu->gte_data;
    uint32_t* c = cpu->gte_ctrl;
    for (int i = 0; i < 3; ++i) {
        d[2 * i] = pair(s.v[i][0], s.v[i][1]);
        d[2 * i + 1] = static_cast<uint32_t>(int32_t{s.v[i][2]});
    }
    d[6] = s.rgbc;
    d[7] = s.otz;
    for (int i = 0; i < 4; ++i) d[8 + i] = static_cast<uint32_t>(int32_t{s.ir[i]});
    d[12] = s.sxy[0];
    d[13] = s.sxy[1];
    d[14] = s.sxy[2];
    d[15] = s.sxy[2];
    for (int i = 0; i < 4; ++i) d[16 + i] = s.sz[i];
    for (int i = 0; i < 3; ++i) d[20 + i] = s.rgb[i];
    d[23] = s.res1;
    for (int i = 0; i < 4; ++i) d[24 + i] = static_cast<uint32_t>(s.mac[i]);
    // The derived words are rebuilt on every pack, so a command that changes IR1-3 need not update
    // them itself.
    d[28] = d[29] = packed_colour(s.ir[1], s.ir[2], s.ir[3]);
    d[30] = s.lzcs;
    d[31] = leading_count(s.lzcs);

    auto matrix = [c](const int16_t* m, int base) {
        for (int k = 0; k < 4; ++k) c[base + k] = pair(m[2 * k], m[2 * k + 1]);
        c[base + 4] = static_cast<uint32_t>(int32_t{m[8]});
    };
    matrix(s.rt, 0);
    matrix(s.l, 8);
    matrix(s.lc, 16);
    for (int i = 0; i < 3; ++i) {
        c[5 + i] = static_cast<uint32_t>(s.tr[i]);
        c[13 + i] = static_cast<uint32_t>(s.bk[i]);
        c[21 + i] = static_cast<uint32_t>(s.fc[i]);
    }
    c[24] = static_cast<uint32_t>(s.ofx);
    c[25] = static_cast<uint32_t>(s.ofy);
    c[26] = sext16(s.h);
    c[27] = static_cast<uint32_t>(int32_t{s.dqa});
    c[28] = static_cast<uint32_t>(s.dqb);
    c[29] = static_cast<uint32_t>(int32_t{s.zsf3});
    c[30] = static_cast<uint32_t>(int32_t{s.zsf4});
    c[31] = s.flag;
}

void gte_mtc2(GTEState& s, uint32_t reg, uint32_t value) {
    reg &= 0xFF;
    switch (reg) {
        case 0:
        case 2:
        case 4:
            s.v[reg / 2][0] = static_cast<int16_t>(value);
            s.v[reg / 2][1] = static_cast<int16_t>(value >> 16);
            break;
        case 1:
        case 3:
        case 5:
            s.v[reg / 2][2] = static_cast<int16_t>(value);
            break;
        case 6:
            s.rgbc = value;
            break;
        case 7:
            s.otz = static_cast<uint16_t>(value);
            break;
        case 8:
        case 9:
        case 10:
        case 11:
            s.ir[reg - 8] = static_cast<int16_t>(value);
            break;
        case 12:
        case 13:
            s.sxy[reg - 12] = value;
            break;
        case 14:
            s.sxy[2] = s.sxy[3] = value;
            break;
        case 15:
            // Writing SXYP pushes the screen FIFO. The moves go from oldest to newest; in the
            // opposite order the new value would fill all slots.
            s.sxy[0] = s.sxy[1];
            s.sxy[1] = s.sxy[2];
            s.sxy[2] = s.sxy[3] = value;
            break;
        case 16:
        case 17:
        case 18:
        case 19:
            s.sz[reg - 16] = static_cast<uint16_t>(value);
            break;
        case 20:
        case 21:
        case 22:
            s.rgb[reg - 20] = value;
            break;
        case 23:
            s.res1 = value;
            break;
        case 24:
        case 25:
        case 26:
        case 27:
            s.mac[reg - 24] = static_cast<int32_t>(value);
            break;
        case 28:
            // Spreads the 5-bit fields over IR1-3: a field of 31 becomes 0x0F80, which
            // packed_colour turns back into 31.
            s.ir[1] = static_cast<int16_t>((value & 0x1F) << 7);
            s.ir[2] = static_cast<int16_t>(((value >> 5) & 0x1F) << 7);
            s.ir[3] = static_cast<int16_t>(((value >> 10) & 0x1F) << 7);
            break;
        case 30:
            s.lzcs = value;
            s.lzcr = leading_count(value);
            break;
        default:
            break;  // 29, 31: derived; 32-255: no register
    }
}

uint32_t gte_mfc2(const GTEState& s, uint32_t reg) {
    reg &= 0xFF;
    switch (reg) {
        case 0:
        case 2:
        case 4:
            return pair(s.v[reg / 2][0], s.v[reg / 2][1]);
        case 1:
        case 3:
        case 5:
            return static_cast<uint32_t>(int32_t{s.v[reg / 2][2]});
        case 6:
            return s.rgbc;
        case 7:
            return s.otz;
        case 8:
        case 9:
        case 10:
        case 11:
            return static_cast<uint32_t>(int32_t{s.ir[reg - 8]});
        case 12:
        case 13:
        case 14:
            return s.sxy[reg - 12];
        case 15:
            return s.sxy[2];
        case 16:
        case 17:
        case 18:
        case 19:
            return s.sz[reg - 16];
        case 20:
        case 21:
        case 22:
            return s.rgb[reg - 20];
        case 23:
            return s.res1;
        case 24:
        case 25:
        case 26:
        case 27:
            return static_cast<uint32_t>(s.mac[reg - 24]);
        case 28:
        case 29:
            return packed_colour(s.ir[1], s.ir[2], s.ir[3]);
        case 30:
            return s.lzcs;
        case 31:
            return leading_count(s.lzcs);
        default:
            return 0;
    }
}

void gte_ctc2(GTEState& s, uint32_t reg, uint32_t value) {
    reg &= 0xFF;
    if (reg >= 32) return;
    // Borrows the packed layout instead of repeating the register map: pack, replace one word,
    // unpack. The rest of the temporary CPUState stays unset, which is harmless because gte_unpack
    // reads only the two GTE arrays.
    CPUState tmp;
    gte_pack(s, &tmp);
    if (reg == 31)
        tmp.gte_ctrl[31] = flag_canonical(value);
    else
        tmp.gte_ctrl[reg] = ctrl_is_16bit(reg) ? sext16(value) : value;
    gte_unpack(s, &tmp);
}

uint32_t gte_cfc2(const GTEState& s, uint32_t reg) {
    reg &= 0xFF;
    if (reg >= 32) return 0;
    CPUState tmp;
    // Packing first gives the read form, with the 16-bit registers sign-extended.
    gte_pack(s, &tmp);
    return tmp.gte_ctrl[reg];
}

// ---- commands ----

// Perspective transformation of one vertex.
static void gte_rtps_internal(GTEState& s, const int16_t* v, bool last, uint32_t cmd) {
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    int64_t sum[3];
    if (!s_render_rotate) {
        for (int n = 0; n < 3; ++n) {
            // The translation goes in first, then one column after another, each step with its own
            // overflow check. The view offset is added in 64 bits, before the scaling by 4096.
            int64_t a = mac_add(s, n + 1, 0, (int64_t{s.tr[n]} + s_render_view[n]) * 4096);
            a = mac_add(s, n + 1, a, int64_t{s.rt[3 * n]} * v[0]);
            a = mac_add(s, n + 1, a, int64_t{s.rt[3 * n + 1]} * v[1]);
            sum[n] = mac_add(s, n + 1, a, int64_t{s.rt[3 * n + 2]} * v[2]);
        }
    } else {
        // The pose rotates the camera-space sums; the overflow checks judge the rotated ones.
        __int128 raw[3];
        // Unwrapped sums in 128 bits: wrapping them before the rotation would mix wrong high bits
        // into all three axes.
        for (int n = 0; n < 3; ++n)
            raw[n] = __int128{s.tr[n]} * 4096 + int64_t{s.rt[3 * n]} * v[0] +
                     int64_t{s.rt[3 * n + 1]} * v[1] + int64_t{s.rt[3 * n + 2]} * v[2];
        for (int n = 0; n < 3; ++n) {
            // The pose matrix has 4096 as one, so the shift by 12 restores the scale. The view
            // offset is added after the rotation and is therefore not turned by it.
            const int32_t* m = &s_render_pose.m[3 * n];
            __int128 r =
                ((m[0] * raw[0] + m[1] * raw[1] + m[2] * raw[2]) >> 12) + __int128{s_render_view[n]} * 4096;
            if (r > kMacMax)
                s.flag |= 1u << (30 - n);
            else if (r < kMacMin)
                s.flag |= 1u << (27 - n);
            sum[n] = wrap44(static_cast<int64_t>(r));
        }
    }
    for (int n = 0; n < 3; ++n) s.mac[n + 1] = static_cast<int32_t>(sum[n] >> shift);
    s.ir[1] = ir_limit(s, 1, s.mac[1], lm);
    s.ir[2] = ir_limit(s, 2, s.mac[2], lm);

    // IR3 saturates from MAC3 but flags from the unshifted depth.
    const int32_t z = static_cast<int32_t>(sum[2] >> 12);
    // With the shift off, the two can differ: a sum of 0x10000 gives MAC3 = 65536 and IR3 =
    // 0x7FFF, but z is only 16, so bit 22 stays clear.
    const int32_t ir3_lo = lm ? 0 : -0x8000;
    s.ir[3] = static_cast<int16_t>(s.mac[3] < ir3_lo ? ir3_lo : (s.mac[3] > 0x7FFF ? 0x7FFF : s.mac[3]));
    if (z < -0x8000 || z > 0x7FFF) s.flag |= 1u << 22;

    s.sz[0] = s.sz[1];
    s.sz[1] = s.sz[2];
    s.sz[2] = s.sz[3];
    // Depth comes from z, so SZ3 has the same scale whatever the command's shift is. A vertex
    // behind the camera gets depth 0 and bit 18.
    int32_t sz3 = z;
    if (sz3 < 0 || sz3 > 0xFFFF) {
        sz3 = sz3 < 0 ? 0 : 0xFFFF;
        s.flag |= 1u << 18;
    }
    s.sz[3] = static_cast<uint16_t>(sz3);

    const uint32_t h = gte_h_scaled(s.h);
    uint32_t q;
    // The quotient must stay below 2.0. A depth of 0 fails this test too, which keeps it away from
    // unr_divide. Example: H = 512 with SZ3 = 256 is already an overflow, while 257 is divided.
    if (h < 2u * static_cast<uint32_t>(sz3)) {
        q = unr_divide(h, static_cast<uint32_t>(sz3));
    } else {
        q = 0x1FFFF;
        s.flag |= 1u << 17;
    }

    int64_t x, y;
    int64_t fnum = 1, fden = 1;
    // Depth 0 drops back to the console projection, as the pose divides by sz3. The quotient q is
    // computed in either case because the depth cue at the end needs it.
    const bool pose = s_render_pose.mode != 0 && sz3 != 0;
    if (pose) {
        int64_t tx = int64_t{s.ir[1]} * s_render_pose.kx / sz3;
        int64_t ty = int64_t{s.ir[2]} * s_render_pose.ky / sz3;
        // Follows changes of H relative to the value stored in the pose, so a guest zoom or the
        // field-of-view ratio still takes effect.
        if (s_render_pose.h != 0) {
            tx = tx * h / s_render_pose.h;
            ty = ty * h / s_render_pose.h;
        }
        x = int64_t{s.ofx} + s_render_pose.xoff + tx;
        y = int64_t{s.ofy} + s_render_pose.yoff + ty;
    } else {
        // Only the horizontal offset from the centre is scaled, before OFX is added; the centre
        // itself stays in place.
        x = horizontal_factor(int64_t{q} * s.ir[1], sz3, &fnum, &fden) + s.ofx;
        y = int64_t{q} * s.ir[2] + s.ofy;
    }
    dome_probe_note(sz3);
    // Screen overflow is flagged as a MAC0 overflow even though MAC0 receives neither x nor y
    // here.
    mac0_flags(s, x);
    mac0_flags(s, y);

    // The shift rounds toward minus infinity: -0.5 pixel becomes -1. The limits are -1024 and
    // 1023, recorded in bit 14 for X and bit 13 for Y.
    int64_t sx = x >> 16, sy = y >> 16;
    if (sx < -0x400 || sx > 0x3FF) {
        sx = sx < 0 ? -0x400 : 0x3FF;
        s.flag |= 1u << 14;
    }
    if (sy < -0x400 || sy > 0x3FF) {
        sy = sy < 0 ? -0x400 : 0x3FF;
        s.flag |= 1u << 13;
    }
    s.sxy[0] = s.sxy[1];
    s.sxy[1] = s.sxy[2];
    s.sxy[2] = s.sxy[3] = (static_cast<uint32_t>(sy) << 16) | (static_cast<uint32_t>(sx) & 0xFFFF);
    if (!s_replay_open) {
        // Runs after the FIFO push because the shadow files the position under the new SXY2 word.
        // It gets x and y before the screen clamp, which lets it keep positions past the edge.
        precise_vertex(s, sum, shift, lm, sz3, h, x, y, pose, fnum, fden);
        geom_note_vertex(x, y, s.sxy[2]);
    }

    if (last) {
        // Depth cue from the quotient of the last vertex. IR0 is the result shifted by 12 and held
        // to 0..0x1000: d = 0x800000 gives 0x800, half way to the far colour. An overflow of MAC0
        // sets its own bit as well as bit 12.
        const int64_t d = int64_t{q} * s.dqa + s.dqb;
        s.mac[0] = static_cast<int32_t>(d);
        if (d > INT32_MAX) {
            s.flag |= (1u << 16) | (1u << 12);
            s.ir[0] = 0x1000;
        } else if (d < INT32_MIN) {
            s.flag |= (1u << 15) | (1u << 12);
            s.ir[0] = 0;
        } else {
            int64_t i0 = d >> 12;
            if (i0 < 0 || i0 > 0x1000) {
                i0 = i0 < 0 ? 0 : 0x1000;
                s.flag |= 1u << 12;
            }
            s.ir[0] = static_cast<int16_t>(i0);
        }
    }
}

static void gte_ncds_internal(GTEState& s, const int16_t* v, uint32_t cmd) {
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    // The stages hand over through IR1-3: light intensities, then the light colour, then the
    // tinted and depth-cued colour. The caller opens and closes FLAG, so the triple form can run
    // this three times.
    light_transform(s, v, shift, lm);
    light_color(s, shift, lm);
    int64_t m[3];
    colour_times_ir(s, m);
    depth_cue_from_mac(s, m, shift, lm);
    push_rgb_from_mac(s);
}

static void gte_nccs_internal(GTEState& s, const int16_t* v, uint32_t cmd) {
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    light_transform(s, v, shift, lm);
    light_color(s, shift, lm);
    color_multiply(s, shift, lm);
    push_rgb_from_mac(s);
}

static void gte_ncs_internal(GTEState& s, const int16_t* v, uint32_t cmd) {
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    light_transform(s, v, shift, lm);
    light_color(s, shift, lm);
    push_rgb_from_mac(s);
}

void gte_rtps(GTEState& s, uint32_t cmd) {
    flag_begin(s);
    gte_rtps_internal(s, s.v[0], true, cmd);
    flag_end(s);
}

void gte_rtpt(GTEState& s, uint32_t cmd) {
    flag_begin(s);
    // Only the third vertex computes the depth cue, so MAC0 and IR0 describe V2. Afterwards the
    // screen FIFO and SZ1-SZ3 hold the three new vertices in order.
    for (int i = 0; i < 3; ++i) gte_rtps_internal(s, s.v[i], i == 2, cmd);
    flag_end(s);
}

namespace {

// The magnitude the sub-pixel cross product p (32 fraction bits) gives
// MAC0: |p| rounded to whole units, at least one and at most 0x7FFFFFFF.
int32_t nclip_precise_units(int64_t p) {
    // Negates in unsigned arithmetic, which is defined even for the smallest int64. A quarter unit
    // rounds to 0 and is raised to 1, so a non-zero cross product does not lose its sign; 3.5
    // units give 4.
    const uint64_t mag = p < 0 ? uint64_t(0) - uint64_t(p) : uint64_t(p);
    const uint64_t m = (mag + 0x80000000ull) >> 32;
    return int32_t(m < 1 ? 1 : m > 0x7FFFFFFFull ? 0x7FFFFFFFull : m);
}

}  // namespace

// The shadow's sub-pixel NCLIP: a sign the integer result got wrong is
// counted and, with precise culling, replaces MAC0.
void nclip_from_shadow(GTEState& s) {
    const unsigned sxy[3] = {s.sxy[0], s.sxy[1], s.sxy[2]};
    int64_t p = 0;
    // A missing shadow position or a cross product of exactly 0 gives no sign to prefer, so the
    // integer result stands.
    if (!pgxp_gte_nclip_precise(sxy, &p) || p == 0) return;
    const int psign = p > 0 ? 1 : -1;
    if (sign_of(s.mac[0]) == psign) return;
    const bool correct = pgxp_culling() != 0;
    // The disagreement is reported whether or not it is corrected; the second argument tells the
    // two cases apart.
    pgxp_note_nclip(1, correct ? 1 : 0);
    if (!correct) return;
    const int32_t m = nclip_precise_units(p);
    s.mac[0] = psign > 0 ? m : -m;
}

void gte_nclip(GTEState& s, uint32_t) {
    flag_begin(s);
    auto sx = [&](int i) { return int64_t{static_cast<int16_t>(s.sxy[i])}; };
    auto sy = [&](int i) { return int64_t{static_cast<int16_t>(s.sxy[i] >> 16)}; };
    // Twice the signed area of the screen triangle. (0,0), (10,0), (0,10) gives 10 * (10 - 0) =
    // 100; swapping two vertices changes the sign.
    const int64_t v = sx(0) * (sy(1) - sy(2)) + sx(1) * (sy(2) - sy(0)) + sx(2) * (sy(0) - sy(1));
    mac0_flags(s, v);
    s.mac[0] = static_cast<int32_t>(v);
    // FLAG is closed on the integer result, so a MAC0 replaced by the shadow below does not alter
    // it.
    flag_end(s);
    // A shadow comparison runs both roads on the same state: the integer
    // result alone lets them agree.
    if (!s_replay_open && s_speculative_depth == 0 && gte_geometry_correction_enabled() &&
        !psx_overlay_shadow_diff_active())
        nclip_from_shadow(s);
    // Comes last so that the recorded native value is the MAC0 the guest will read, including a
    // replacement by the shadow.
    nclip_additions(s);
}

void gte_op(GTEState& s, uint32_t cmd) {
    flag_begin(s);
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    const int64_t d1 = s.rt[0], d2 = s.rt[4], d3 = s.rt[8];
    // Cross product of the rotation matrix diagonal and IR. All three components are taken before
    // the first write, since each needs two of the old IR values.
    const int64_t m[3] = {s.ir[3] * d2 - s.ir[2] * d3, s.ir[1] * d3 - s.ir[3] * d1,
                          s.ir[2] * d1 - s.ir[1] * d2};
    for (int n = 1; n <= 3; ++n) set_mac_ir(s, n, m[n - 1], shift, lm);
    flag_end(s);
}

void gte_dpcs(GTEState& s, uint32_t cmd) {
    flag_begin(s);
    int64_t m[3];
    // A byte shifted by 16 has the scale depth_cue_from_mac expects. With the 12-bit shift and IR0
    // = 0, 0x80 returns as MAC 0x800 and is pushed as 0x80.
    for (int n = 1; n <= 3; ++n) m[n - 1] = channel(s.rgbc, n) << 16;
    depth_cue_from_mac(s, m, cmd_shift(cmd), cmd_lm(cmd));
    push_rgb_from_mac(s);
    flag_end(s);
}

void gte_intpl(GTEState& s, uint32_t cmd) {
    flag_begin(s);
    int64_t m[3];
    for (int n = 1; n <= 3; ++n) m[n - 1] = int64_t{s.ir[n]} * 4096;
    depth_cue_from_mac(s, m, cmd_shift(cmd), cmd_lm(cmd));
    push_rgb_from_mac(s);
    flag_end(s);
}

void gte_mvmva(GTEState& s, uint32_t cmd) {
    flag_begin(s);
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    const uint32_t mx = (cmd >> 17) & 3, vsel = (cmd >> 15) & 3, cv = (cmd >> 13) & 3;

    int16_t m[9];
    if (mx == 0)
        std::memcpy(m, s.rt, sizeof m);
    else if (mx == 1)
        std::memcpy(m, s.l, sizeof m);
    else if (mx == 2)
        std::memcpy(m, s.lc, sizeof m);
    else {
        // Selector 3 names no matrix register. The elements used instead come from the red byte
        // times 16, IR0 and two rotation elements, each of the latter repeated across a row.
        const int16_t r = static_cast<int16_t>((s.rgbc & 0xFF) << 4);
        const int16_t sub[9] = {
            static_cast<int16_t>(-r), r, s.ir[0], s.rt[2], s.rt[2], s.rt[2], s.rt[4], s.rt[4], s.rt[4]};
        std::memcpy(m, sub, sizeof m);
    }
    int16_t vec[3];
    // The vector and the matrix are copied, so writing IR at the end cannot disturb a product that
    // reads IR0-3.
    if (vsel == 3) {
        vec[0] = s.ir[1];
        vec[1] = s.ir[2];
        vec[2] = s.ir[3];
    } else {
        std::memcpy(vec, s.v[vsel], sizeof vec);
    }
    // Translation selector 3 matches none of the branches and leaves zero.
    int64_t t[3] = {0, 0, 0};
    if (cv == 0)
        for (int n = 0; n < 3; ++n) t[n] = int64_t{s.tr[n]} * 4096;
    else if (cv == 1)
        for (int n = 0; n < 3; ++n) t[n] = int64_t{s.bk[n]} * 4096;
    else if (cv == 2)
        for (int n = 0; n < 3; ++n) t[n] = int64_t{s.fc[n]} * 4096;

    int64_t sum[3];
    for (int n = 0; n < 3; ++n) {
        int64_t a;
        if (cv == 2) {
            // The console drops the far colour and first column, keeping only their flags.
            int64_t p = mac_add(s, n + 1, 0, t[n]);
            p = mac_add(s, n + 1, p, int64_t{m[3 * n]} * vec[0]);
            // Called only for its flag; the limited value is thrown away. The accumulator then
            // restarts at 0, so the result holds the second and third columns alone.
            ir_limit(s, n + 1, p >> shift, false);
            a = 0;
        } else {
            a = mac_add(s, n + 1, 0, t[n]);
            a = mac_add(s, n + 1, a, int64_t{m[3 * n]} * vec[0]);
        }
        a = mac_add(s, n + 1, a, int64_t{m[3 * n + 1]} * vec[1]);
        sum[n] = mac_add(s, n + 1, a, int64_t{m[3 * n + 2]} * vec[2]);
    }
    for (int n = 0; n < 3; ++n) set_mac_ir(s, n + 1, sum[n], shift, lm);
    flag_end(s);

    // Filled after flag_end so that the record carries the final bit 31. It holds the operands as
    // used, with the full translation even when the far colour was dropped from the result.
    if (!s_replay_open) {
        PGXPMvmva rec;
        rec.mx = mx;
        rec.v = vsel;
        rec.cv = cv;
        rec.shift = static_cast<uint32_t>(shift);
        std::memcpy(rec.elements, m, sizeof m);
        std::memcpy(rec.elements + 9, vec, sizeof vec);
        for (int n = 0; n < 3; ++n) {
            rec.translation[n] = t[n];
            rec.mac[n] = s.mac[n + 1];
            rec.ir[n] = s.ir[n + 1];
        }
        rec.flag = s.flag;
        pgxp_gte_mvmva(&rec);
    }
}

void gte_ncds(GTEState& s, uint32_t cmd) {
    flag_begin(s);
    gte_ncds_internal(s, s.v[0], cmd);
    flag_end(s);
}

void gte_cdp(GTEState& s, uint32_t cmd) {
    flag_begin(s);
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    // Starts at the colour matrix: IR1-3 must already hold light intensities from an earlier
    // command.
    light_color(s, shift, lm);
    int64_t m[3];
    colour_times_ir(s, m);
    depth_cue_from_mac(s, m, shift, lm);
    push_rgb_from_mac(s);
    flag_end(s);
}

void gte_ncdt(GTEState& s, uint32_t cmd) {
    flag_begin(s);
    for (int i = 0; i < 3; ++i) gte_ncds_internal(s, s.v[i], cmd);
    flag_end(s);
}

void gte_nccs(GTEState& s, uint32_t cmd) {
    flag_begin(s);
    gte_nccs_internal(s, s.v[0], cmd);
    flag_end(s);
}

void gte_cc(GTEState& s, uint32_t cmd) {
    flag_begin(s);
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    light_color(s, shift, lm);
    color_multiply(s, shift, lm);
    push_rgb_from_mac(s);
    flag_end(s);
}

void gte_ncs(GTEState& s, uint32_t cmd) {
    flag_begin(s);
    gte_ncs_internal(s, s.v[0], cmd);
    flag_end(s);
}

void gte_nct(GTEState& s, uint32_t cmd) {
    flag_begin(s);
    for (int i = 0; i < 3; ++i) gte_ncs_internal(s, s.v[i], cmd);
    flag_end(s);
}

void gte_sqr(GTEState& s, uint32_t cmd) {
    flag_begin(s);
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    // A square cannot be negative, so lm makes no difference. Without the shift, any |IR| above
    // 181 exceeds 0x7FFF and saturates.
    for (int n = 1; n <= 3; ++n) set_mac_ir(s, n, int64_t{s.ir[n]} * s.ir[n], shift, lm);
    flag_end(s);
}

void gte_dpcl(GTEState& s, uint32_t cmd) {
    flag_begin(s);
    int64_t m[3];
    colour_times_ir(s, m);
    depth_cue_from_mac(s, m, cmd_shift(cmd), cmd_lm(cmd));
    push_rgb_from_mac(s);
    flag_end(s);
}

void gte_dpct(GTEState& s, uint32_t cmd) {
    flag_begin(s);
    for (int pass = 0; pass < 3; ++pass) {
        int64_t m[3];
        // Reads slot 0 in each pass: the push at the end of a pass moves the next of the three
        // original colours there. After three passes the whole FIFO has been replaced.
        for (int n = 1; n <= 3; ++n) m[n - 1] = channel(s.rgb[0], n) << 16;
        depth_cue_from_mac(s, m, cmd_shift(cmd), cmd_lm(cmd));
        push_rgb_from_mac(s);
    }
    flag_end(s);
}

namespace {
// OTZ is the product shifted right by 12. With a factor of 341 and depths summing to 3000 the
// product is 1023000 and OTZ is 249, about a quarter of the average depth of 1000. Out-of-range
// results are held at 0 or 0xFFFF with bit 18, and bit 15 or 16 joins in when the product leaves
// 32 bits.
void average_depth(GTEState& s, int64_t zsf, int64_t sum) {
    const int64_t d = zsf * sum;
    s.mac[0] = static_cast<int32_t>(d);
    if (d > INT32_MAX) {
        s.otz = 0xFFFF;
        s.flag |= (1u << 16) | (1u << 18);
    } else if (d < INT32_MIN) {
        s.otz = 0;
        s.flag |= (1u << 15) | (1u << 18);
    } else if (d < 0) {
        s.otz = 0;
        s.flag |= 1u << 18;
    } else if ((d >> 12) > 0xFFFF) {
        s.otz = 0xFFFF;
        s.flag |= 1u << 18;
    } else {
        s.otz = static_cast<uint16_t>(d >> 12);
    }
}
}  // namespace

void gte_avsz3(GTEState& s, uint32_t) {
    flag_begin(s);
    // Uses the three newest depths; SZ0 is left over from an earlier vertex and belongs only to
    // the four-vertex form.
    average_depth(s, s.zsf3, int64_t{s.sz[1]} + s.sz[2] + s.sz[3]);
    flag_end(s);
}

void gte_avsz4(GTEState& s, uint32_t) {
    flag_begin(s);
    average_depth(s, s.zsf4, int64_t{s.sz[0]} + s.sz[1] + s.sz[2] + s.sz[3]);
    flag_end(s);
}

void gte_gpf(GTEState& s, uint32_t cmd) {
    flag_begin(s);
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    for (int n = 1; n <= 3; ++n) {
        s.mac[n] = (int32_t{s.ir[0]} * s.ir[n]) >> shift;
        s.ir[n] = ir_limit(s, n, s.mac[n], lm);
    }
    push_rgb_from_mac(s);
    flag_end(s);
}

void gte_gpl(GTEState& s, uint32_t cmd) {
    flag_begin(s);
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    // Accumulates onto the MAC1-3 left by the preceding command, so the result depends on what ran
    // before it.
    for (int n = 1; n <= 3; ++n) {
        const int32_t p = (int32_t{s.ir[0]} * s.ir[n]) >> shift;
        s.mac[n] = static_cast<int32_t>(static_cast<uint32_t>(s.mac[n]) + static_cast<uint32_t>(p));
        s.ir[n] = ir_limit(s, n, s.mac[n], lm);
    }
    push_rgb_from_mac(s);
    flag_end(s);
}

void gte_ncct(GTEState& s, uint32_t cmd) {
    flag_begin(s);
    for (int i = 0; i < 3; ++i) gte_nccs_internal(s, s.v[i], cmd);
    flag_end(s);
}

namespace {

using CommandFn = void (*)(GTEState&, uint32_t);

// Maps the low six bits of the command word to its function. The other fields reach the function
// in the full word.
constexpr CommandFn command_table(uint32_t op) {
    switch (op) {
        case 0x01:
            return gte_rtps;
        case 0x06:
            return gte_nclip;
        case 0x0C:
            return gte_op;
        case 0x10:
            return gte_dpcs;
        case 0x11:
            return gte_intpl;
        case 0x12:
            return gte_mvmva;
        case 0x13:
            return gte_ncds;
        case 0x14:
            return gte_cdp;
        case 0x16:
            return gte_ncdt;
        case 0x1B:
            return gte_nccs;
        case 0x1C:
            return gte_cc;
        case 0x1E:
            return gte_ncs;
        case 0x20:
            return gte_nct;
        case 0x28:
            return gte_sqr;
        case 0x29:
            return gte_dpcl;
        case 0x2A:
            return gte_dpct;
        case 0x2D:
            return gte_avsz3;
        case 0x2E:
            return gte_avsz4;
        case 0x30:
            return gte_rtpt;
        case 0x3D:
            return gte_gpf;
        case 0x3E:
            return gte_gpl;
        case 0x3F:
            return gte_ncct;
        default:
            return nullptr;
    }
}

void gte_execute_impl(CPUState* cpu, uint32_t command, int timed) {
    const uint32_t op = command & 0x3F;
    const bool projects = op == 0x01 || op == 0x30;
    uint32_t saved_ctrl[8];
    int restore = 0;
    // The hook works on the register file itself, so it runs before the unpack. The first eight
    // control words, rotation and translation, are saved because it may change them for this one
    // projection.
    if (projects && g_psx_projection_command) {
        std::memcpy(saved_ctrl, cpu->gte_ctrl, sizeof saved_ctrl);
        restore = g_psx_projection_command(cpu, command, timed);
    }
    GTEState s;
    gte_unpack(s, cpu);
    // Reports the number of vertices: one for RTPS, three for RTPT.
    if (projects && !s_replay_open) psx_ws_note_gte_project(op == 0x01 ? 1 : 3);
    const CommandFn fn = command_table(op);
    // Opcodes with no command leave every register as it was; ending the
    // run here would lose the player's session over one stray word.
    if (!fn) return;
    fn(s, command);
    if (projects && !s_replay_open) fgsrc_note(s, op, cpu->gpr[31]);
    pgxp_gte_op_end(op);
    gte_pack(s, cpu);
    // Must follow gte_pack, which writes all control words back and would undo the restoration.
    // The early return above cannot skip it, since both projecting opcodes have a command.
    if (restore) std::memcpy(cpu->gte_ctrl, saved_ctrl, sizeof saved_ctrl);
}

}  // namespace
}  // namespace Karvo::GTE

using namespace Karvo::GTE;

extern "C" {

void gte_execute(CPUState* cpu, uint32_t command) {
    // Stored before the command because horizontal_factor and the dome probe read it while
    // projecting.
    s_gte_caller_ra = cpu->gpr[31];
    gte_execute_impl(cpu, command, 1);
    psx_gte_set(cpu, psx_gte_cmd_latency(command));
}

void psx_hle_gte_execute(CPUState* cpu, uint32_t command) {
    // No latency is charged and the stored caller address is left alone, so dome checks made here
    // see the address of the last gte_execute.
    gte_execute_impl(cpu, command, 0);
}

// Brings raw backing words into the read form. Running it twice changes nothing more, which lets
// the register writers call it every time.
void gte_cpu_canonicalize_backing(CPUState* cpu) {
    uint32_t* d = cpu->gte_data;
    uint32_t* c = cpu->gte_ctrl;
    d[1] = sext16(d[1]);
    d[3] = sext16(d[3]);
    d[5] = sext16(d[5]);
    d[7] = zext16(d[7]);
    d[8] = sext16(d[8]);
    d[9] = sext16(d[9]);
    d[10] = sext16(d[10]);
    d[11] = sext16(d[11]);
    d[15] = d[14];
    d[16] = zext16(d[16]);
    d[17] = zext16(d[17]);
    d[18] = zext16(d[18]);
    d[19] = zext16(d[19]);
    d[28] = d[29] =
        packed_colour(static_cast<int16_t>(d[9]), static_cast<int16_t>(d[10]), static_cast<int16_t>(d[11]));
    d[31] = leading_count(d[30]);
    c[4] = sext16(c[4]);
    c[12] = sext16(c[12]);
    c[20] = sext16(c[20]);
    c[26] = sext16(c[26]);
    c[27] = sext16(c[27]);
    c[29] = sext16(c[29]);
    c[30] = sext16(c[30]);
    c[31] = flag_canonical(c[31]);
}

void gte_precision_timeline_invalidate(void) {
    // The shadow is cleared at once, even inside a speculative window; only the generation change
    // waits for the outermost end.
    pgxp_invalidate_all();
    if (s_speculative_depth > 0)
        s_speculative_timeline_invalidated = true;
    else
        bump_generation();
}

void gte_precision_speculative_begin(void) {
    // Only the outermost window clears the pending mark, so an invalidation made in an outer
    // window survives the start of a nested one.
    if (s_speculative_depth++ == 0) s_speculative_timeline_invalidated = false;
    pgxp_suppress_begin();
}

void gte_precision_speculative_end(void) {
    // An end without a begin is ignored before it reaches the suppression counter, keeping the
    // begin and end calls paired.
    if (s_speculative_depth == 0) return;
    pgxp_suppress_end();
    if (--s_speculative_depth == 0 && s_speculative_timeline_invalidated) {
        bump_generation();
        s_speculative_timeline_invalidated = false;
    }
}

int gte_replay_side_effects_begin(void) {
    // Replay windows do not nest. A caller that gets 0 did not open the window and must not close
    // it, or it would end the outer one.
    if (s_replay_open) return 0;
    s_replay_open = true;
    s_replay_saved_ra = s_gte_caller_ra;
    pgxp_suppress_begin();
    return 1;
}

uint32_t gte_replay_side_effects_end(void) {
    if (!s_replay_open) return 0;
    pgxp_suppress_end();
    s_replay_open = false;
    // Commands run during the replay overwrote the caller address; the one from before the window
    // comes back. The return value is 0 when no window was open.
    s_gte_caller_ra = s_replay_saved_ra;
    return s_gte_caller_ra;
}

void gte_precision_store_word(uint32_t address, uint32_t gte_reg) {
    // Registers 12-15 are the screen coordinates, the ones with a sub-pixel position that can
    // follow the word into memory.
    if (!s_replay_open && gte_reg >= 12 && gte_reg <= 15) pgxp_store_gte_reg(address, gte_reg);
}

void gte_canonicalize_cpu_state(CPUState* cpu) {
    // For register files that were replaced from outside: after the words are put in order, the
    // precise records are dropped, as they describe the old contents.
    gte_cpu_canonicalize_backing(cpu);
    gte_precision_timeline_invalidate();
}

uint32_t gte_read_data(CPUState* cpu, uint32_t reg) {
    reg &= 0xFF;
    if (reg >= 32) return 0;
    const uint32_t* d = cpu->gte_data;
    // Extends and derives on every read, so the answer is right even if the backing words were
    // changed without being canonicalised.
    switch (reg) {
        case 1:
        case 3:
        case 5:
        case 8:
        case 9:
        case 10:
        case 11:
            return sext16(d[reg]);
        case 7:
        case 16:
        case 17:
        case 18:
        case 19:
            return zext16(d[reg]);
        case 15:
            return d[14];
        case 28:
        case 29:
            return packed_colour(static_cast<int16_t>(d[9]), static_cast<int16_t>(d[10]),
                                 static_cast<int16_t>(d[11]));
        case 31:
            return leading_count(d[30]);
        default:
            return d[reg];
    }
}

void gte_write_data(CPUState* cpu, uint32_t reg, uint32_t value) {
    reg &= 0xFF;
    if (reg >= 32) return;
    // Done before the write, so that after it the whole file is in read form, whatever state it
    // was in.
    gte_cpu_canonicalize_backing(cpu);
    uint32_t* d = cpu->gte_data;
    switch (reg) {
        case 1:
        case 3:
        case 5:
        case 8:
            d[reg] = sext16(value);
            break;
        case 9:
        case 10:
        case 11:
            d[reg] = sext16(value);
            // IR1-3 feed IRGB and ORGB, which have to follow at once. IR0 has no part in them and
            // is handled with the plain 16-bit registers.
            d[28] = d[29] = packed_colour(static_cast<int16_t>(d[9]), static_cast<int16_t>(d[10]),
                                          static_cast<int16_t>(d[11]));
            break;
        case 7:
        case 16:
        case 17:
        case 18:
        case 19:
            d[reg] = zext16(value);
            break;
        case 14:
            d[14] = d[15] = value;
            break;
        case 15:
            d[12] = d[13];
            d[13] = d[14];
            d[14] = d[15] = value;
            break;
        case 28:
            d[9] = (value & 0x1F) << 7;
            d[10] = ((value >> 5) & 0x1F) << 7;
            d[11] = ((value >> 10) & 0x1F) << 7;
            // The 5-bit fields survive the trip through IR unchanged, so the masked value equals
            // what packed_colour would return.
            d[28] = d[29] = value & 0x7FFF;
            break;
        case 29:
            break;  // derived: the canonicalisation above already rovedeuted it
        case 30:
            d[30] = value;
            d[31] = leading_count(value);
            break;
        case 31:
            break;
        default:
            d[reg] = value;
            break;
    }
    // Tells the shadow that a screen register was set by the CPU and not by a projection. The
    // register number matters: 15 means a FIFO push, which moves the older entries as well.
    if (reg >= 12 && reg <= 15 && !s_replay_open) pgxp_gte_reg_written(reg, static_cast<int>(value));
}

uint32_t gte_read_ctrl(CPUState* cpu, uint32_t reg) {
    reg &= 0xFF;
    if (reg >= 32) return 0;
    const uint32_t v = cpu->gte_ctrl[reg];
    return ctrl_is_16bit(reg) ? sext16(v) : v;
}

void gte_write_ctrl(CPUState* cpu, uint32_t reg, uint32_t value) {
    reg &= 0xFF;
    if (reg >= 32) return;
    gte_cpu_canonicalize_backing(cpu);
    if (reg == 31)
        cpu->gte_ctrl[31] = flag_canonical(value);
    else
        cpu->gte_ctrl[reg] = ctrl_is_16bit(reg) ? sext16(value) : value;
}

// ---- presentation settings ----

static int64_t gcd64(int64_t a, int64_t b) {
    while (b) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// In 64 bits: 4 den and 3 num overflow 32 bits for large terms. A reduced
// ratio still too large for the registers is halved until it fits.
void gte_set_display_aspect(int num, int den) {
    if (num > 0 && den > 0) {
        // Squash relative to 4:3. A 16:9 display gives 36/48, reduced to 3/4: horizontal offsets
        // shrink to three quarters before the wide display stretches them. 4:3 itself gives 1/1.
        int64_t a = 4 * int64_t{den}, b = 3 * int64_t{num};
        const int64_t g = gcd64(a, b);
        a /= g;
        b /= g;
        while (a > INT32_MAX || b > INT32_MAX) {
            // Halving both terms keeps the ratio approximately, and the OR with 1 keeps a small
            // term from reaching 0, which would be a division by zero in scale.
            a = (a >> 1) | 1;
            b = (b >> 1) | 1;
        }
        s_ws_xnum = static_cast<int32_t>(a);
        s_ws_xden = static_cast<int32_t>(b);
    } else {
        s_ws_xnum = s_ws_xden = 1;
    }
}

void gte_set_fov_scale(int num, int den) {
    if (num > 0 && den > 0) {
        s_h_scale_num = num;
        s_h_scale_den = den;
    } else {
        s_h_scale_num = s_h_scale_den = 1;
    }
}

int gte_ws_set_suppress(int on) {
    s_ws_suppress = on != 0;
    return s_ws_suppress;
}

void gte_ws_set_far_threshold(int threshold) {
    s_ws_far_threshold = threshold;
}
int gte_ws_get_far_threshold(void) {
    return s_ws_far_threshold;
}

void gte_ws_get_sz_stats(int* min, int* max, uint32_t* count, uint32_t* far_count) {
    // Reports 0 instead of the start value when no depth was noted. The call also resets the
    // counters, so each reading covers the interval since the last one and two readers would take
    // data from each other.
    if (min) *min = s_ws_sz_n == 0 ? 0 : s_ws_sz_min;
    if (max) *max = s_ws_sz_max;
    if (count) *count = s_ws_sz_n;
    if (far_count) *far_count = s_ws_sz_far;
    s_ws_sz_min = 0x7FFFFFFF;
    s_ws_sz_max = 0;
    s_ws_sz_n = 0;
    s_ws_sz_far = 0;
}

void gte_get_display_aspect(int* xnum, int* xden) {
    if (xnum) *xnum = s_ws_xnum;
    if (xden) *xden = s_ws_xden;
}

void gte_ws_get_dome_expand(int* on, int* num, int* den) {
    if (on) *on = s_ws_dome_on;
    if (num) *num = s_ws_dome_num;
    if (den) *den = s_ws_dome_den;
}

void gte_ws_set_dome_expand(int on, int num, int den) {
    s_ws_dome_on = on != 0;
    // The inverse of the squash, and accepted only when it widens: 16:9 gives 48/36, while 4:3
    // gives 12/12 and falls to 1/1. The switch stays on in that case, but horizontal_factor
    // ignores a neutral ratio.
    const int64_t wide = 3 * int64_t{num}, narrow = 4 * int64_t{den};
    if (narrow > 0 && narrow < wide && wide <= INT32_MAX) {
        s_ws_dome_num = static_cast<int32_t>(wide);
        s_ws_dome_den = static_cast<int32_t>(narrow);
    } else {
        s_ws_dome_num = s_ws_dome_den = 1;
    }
}

void gte_ws_configure_dome_sites(const uint32_t* addresses, int count) {
    if (count <= 0 || !addresses) {
        s_ws_dome_call_sites_n = 0;
        return;
    }
    if (count > 32) count = 32;
    // Expects the address of the call instruction, not the return address. Entries beyond the 32nd
    // are dropped.
    for (int i = 0; i < count; ++i) s_ws_dome_call_sites[i] = addresses[i] & 0x1FFFFFFFu;
    s_ws_dome_call_sites_n = count;
}

void gte_dome_probe(int on, int threshold) {
    // Switching on clears the earlier records, even if the probe was already running. Switching
    // off keeps them, so they can still be dumped.
    if (on) {
        s_dome_probe_on = 1;
        std::memset(s_dome_probe, 0, sizeof s_dome_probe);
    } else {
        s_dome_probe_on = 0;
    }
    if (threshold > 0) s_dome_probe_thr = threshold;
}

int gte_dome_probe_dump(uint32_t* sites, uint32_t* counts, int32_t* max_sz, int n) {
    if (n < 1) return 0;
    int k = 0;
    for (const DomeProbeRecord& r : s_dome_probe) {
        // Free records are skipped, so the output is dense. Each output array may be null, and the
        // result is the number of records copied.
        if (r.count == 0) continue;
        if (k >= n) break;
        if (sites) sites[k] = r.site;
        if (counts) counts[k] = r.count;
        if (max_sz) max_sz[k] = r.max_sz;
        ++k;
    }
    return k;
}

void gte_render_pose_set(const DAZOreRenderView* pose) {
    if (!pose) return;
    s_render_pose = *pose;
    const int32_t* m = pose->m;
    // 4096 stands for one. An identity matrix keeps RTPS on the unrotated path, where overflow is
    // checked after each term as on the console.
    const bool identity = m[0] == 4096 && m[4] == 4096 && m[8] == 4096 && m[1] == 0 && m[2] == 0 &&
                          m[3] == 0 && m[5] == 0 && m[6] == 0 && m[7] == 0;
    s_render_rotate = pose->size != 0 && !identity;
    // The view offset applies even when the rotation is skipped.
    std::memcpy(s_render_view, pose->view, sizeof s_render_view);
}

void gte_render_pose_get(DAZOreRenderView* pose) {
    if (pose) *pose = s_render_pose;
}

void gte_render_view_set(const int32_t view[3]) {
    if (!view) return;
    std::memcpy(s_render_view, view, sizeof s_render_view);
    // Updates the copy inside the pose too, so that gte_render_pose_get returns the offset in use.
    // The rotation and the other pose fields stay as they were.
    std::memcpy(s_render_pose.view, view, sizeof s_render_view);
}

void gte_render_view_get(int32_t view[3]) {
    if (view) std::memcpy(view, s_render_view, sizeof s_render_view);
}

// ---- NCLIP culling signs and statistics ----

void gte_nclip_exact_set_enabled(int on) {
    s_nclip_exact_enabled = on != 0;
}
int gte_nclip_exact_enabled(void) {
    return s_nclip_exact_enabled;
}

int gte_nclip_exact_sign(int32_t mac0, uint32_t site) {
    const int native = sign_of(mac0);
    // Requires MAC0 to equal the value of the latest NCLIP; otherwise the guest is testing
    // something else and gets the plain sign.
    const bool take = s_nclip_exact_enabled && s_nclip_last.precise_valid && mac0 == s_nclip_last.native;
    const int result = take ? s_nclip_last.precise_sign : native;
    if (!s_replay_open && s_speculative_depth == 0) {
        if (GteNclipStatRecord* r = stat_slot(s_nclip_site, s_nclip_site_dropped, site)) {
            ++r->uses;
            // count_b counts queries answered from MAC0 alone, count_a those where the precise
            // sign changed the answer. Queries where both agree appear only in uses.
            if (!take)
                ++r->count_b;
            else if (result != native)
                ++r->count_a;
            r->frame = static_cast<uint32_t>(s_frame_count);
        }
    }
    return result;
}

int gte_nclip_native_wide_sign(int32_t mac0, int32_t* sign) {
    return native_wide_sign(s_nclip_last, mac0, sign);
}
int gte_nclip_native_wide_previous_sign(int32_t mac0, int32_t* sign) {
    return native_wide_sign(s_nclip_previous, mac0, sign);
}

void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements) {
    if (hits) *hits = s_nclip_precise_hits;
    if (fallbacks) *fallbacks = s_nclip_fallbacks;
    if (disagreements) *disagreements = s_nclip_disagreements;
}

int gte_nclip_func_stats(GteNclipStatRecord* out, int n) {
    return copy_stats(s_nclip_func, out, n);
}
int gte_nclip_site_stats(GteNclipStatRecord* out, int n) {
    return copy_stats(s_nclip_site, out, n);
}

void gte_nclip_stats_reset(void) {
    // Clears the tables but keeps their memory. The totals reported by gte_nclip_precise_stats are
    // not touched and go on counting.
    if (s_nclip_func) std::memset(s_nclip_func, 0, 256 * sizeof(GteNclipStatRecord));
    if (s_nclip_site) std::memset(s_nclip_site, 0, 256 * sizeof(GteNclipStatRecord));
    s_nclip_func_dropped = s_nclip_site_dropped = 0;
}

}  // extern "C"
