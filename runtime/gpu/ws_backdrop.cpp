/* Backdrop hooks: the x transform of listed backdrop stores, the column
 * bound hook with its preload modes and the event ring. Reads the widescreen
 * configuration (ws.h), the displayed area (ws_split) and the margin
 * (ws_cull_sites). Guest (main) thread only. */
#include "runtime/gpu/ws_backdrop.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "runtime/gpu/ws.h"
#include "runtime/gpu/ws_interp_sites.h"

// Set by the interpreter just before it calls the value hook (its own
// ring note follows); the hook reads and clears it.
extern int g_ws_bd_from_interp;

namespace {

uint32_t ws_backdrop_sites[WS_BACKDROP_SITE_CAP];
int32_t ws_backdrop_site_n = 0;
uint32_t s_site_lo = 1, s_site_hi = 0;  // range of the stored sites; empty when lo > hi
int32_t ws_auto_backdrop_on_cfg = 0;
WsBackdropRingEntry s_bd_ring[WS_BACKDROP_RING];
uint32_t s_bd_ring_seq = 0;

// The sequence number is both the event total and the next write position; event 512 lands on slot
// 0 again and replaces the oldest entry.
void ring_write(const WsBackdropRingEntry& e) {
    s_bd_ring[s_bd_ring_seq & (WS_BACKDROP_RING - 1)] = e;
    ++s_bd_ring_seq;
}

// Round-to-nearest scaling of d by num/den about zero; den > 0. The wide
// width comes from the configured aspect, so the product may pass 64 bits.
int64_t scale_about(int32_t d, int64_t num, int64_t den, int64_t half) {
    // Division truncates toward zero, so half takes the sign of d to round both sides alike:
    // 426/320 turns 5 into 7 and -5 into -7.
    const __int128 v = ((__int128)d * num + (d < 0 ? -half : half)) / den;
    return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : (int64_t)v);
}

}  // namespace

extern "C" {

int32_t g_ws_bd_margin = 0;

void ws_backdrop_set_auto(int on) {
    ws_auto_backdrop_on_cfg = on != 0;
}

int ws_backdrop_configured(void) {
    return ws_backdrop_site_n > 0 || ws_auto_backdrop_on_cfg;
}

int psx_ws_set_backdrop_sites(const uint32_t* addresses, int n) {
    ws_backdrop_site_n = 0;
    // With lo 1 and hi 0 no key can pass the range test, so a null or empty list turns the lookup
    // off.
    s_site_lo = 1;
    s_site_hi = 0;
    if (addresses && n > 0) {
        const int k = std::min(n, (int)WS_BACKDROP_SITE_CAP);
        for (int i = 0; i < k; ++i) ws_backdrop_sites[i] = addresses[i] & 0x1FFFFFFFu;
        ws_backdrop_site_n = k;
        s_site_lo = *std::min_element(ws_backdrop_sites, ws_backdrop_sites + k);
        s_site_hi = *std::max_element(ws_backdrop_sites, ws_backdrop_sites + k);
    }
    return n;
}

int psx_ws_is_backdrop_site(uint32_t pc) {
    const uint32_t key = pc & 0x1FFFFFFFu;
    // Settles a pc outside the listed span without scanning the sites.
    if (key < s_site_lo || key > s_site_hi) return 0;
    for (int i = 0; i < ws_backdrop_site_n; ++i)
        if (ws_backdrop_sites[i] == key) return 1;
    return 0;
}

// Scales the distance of x from the display centre. In native-wide mode, width 320 at X 0 with
// offset 53 gives W 426, so x 0 becomes -53 and x 320 becomes 373.
int32_t psx_ws_backdrop_x(int32_t value) {
    const int32_t x = (int16_t)value;
    const int64_t X = ws_disp_x(), w = ws_disp_w();
    if (w <= 0) return x;
    const int64_t half = w / 2;
    const int64_t d64 = x - (X + half);
    const int32_t d = (int32_t)std::clamp<int64_t>(d64, INT32_MIN, INT32_MAX);
    const int32_t c = (int32_t)(X + half);
    if (ws_mode == 2 && !ws_present_native()) {
        const int64_t W = w + 2 * (int64_t)ws_nw_configured_offset();
        return (int32_t)std::clamp<int64_t>((int64_t)c + scale_about(d, W, w, half), INT32_MIN, INT32_MAX);
    }
    // A ratio of 1 or, outside mode 0, a native presentation leaves x as it was. With a squash of
    // 3/4 on a 320-wide display at X 0, x 0 becomes 40.
    if (ws_xnum == ws_xden || (ws_mode != 0 && ws_present_native()) || ws_xden <= 0) return x;
    // x-squash: scaled by xnum/xden about the display centre.
    const int64_t v = ((int64_t)d * ws_xnum + (d < 0 ? -(ws_xden / 2) : ws_xden / 2)) / ws_xden;
    return (int32_t)std::clamp<int64_t>(c + v, INT32_MIN, INT32_MAX);
}

int psx_ws_backdrop_preload(void) {
    return ws_auto_backdrop_on_cfg && ws_mode == 2 && !ws_present_native();
}

// Moves one column bound outward: a right bound grows, a left bound shrinks. Outside native-wide
// mode, or with the automatic backdrop off, v passes through untouched and unrecorded.
int32_t psx_ws_backdrop_value(int32_t v, int right, int32_t wc) {
    if (!ws_auto_backdrop_on_cfg || ws_mode != 2) return v;
    if (ws_present_native()) return v;
    // Unsigned negation gives INT32_MIN its magnitude without signed overflow.
    const uint32_t mag = wc < 0 ? 0u - (uint32_t)wc : (uint32_t)wc;
    // Cleared at once, so the next direct call is not mistaken for one from the interpreter.
    const int from_interp = g_ws_bd_from_interp;
    g_ws_bd_from_interp = 0;
    int32_t result = v;
    if (g_ws_bd_margin == -2) {
        // The adaptive shift is the margin times mag over the display width, rounded up so that a
        // fraction moves a whole unit: mag 20, margin 53 and width 320 give 4.
        int64_t a = 0;
        const int m = psx_ws_x_margin(), w = ws_disp_w();
        if (m > 0 && wc != 0 && w > 0)
            a = std::min<int64_t>(((int64_t)mag * (uint32_t)m + w - 1) / w, 0x3FFF);
        // Keeps the bound within 0..0x7FFF, so a left bound of 2 moved by 4 stops at 0.
        result = (int32_t)std::clamp<int64_t>(right ? (int64_t)v + a : (int64_t)v - a, 0, 0x7FFF);
    } else if (g_ws_bd_margin < 0) {
        result = right ? 0x7FFF : 0;
    } else if (g_ws_bd_margin > 0) {
        // Unsigned arithmetic lets an extreme bound wrap instead of overflowing as a signed value.
        const uint32_t p = (uint32_t)g_ws_bd_margin;
        result = (int32_t)(right ? (uint32_t)v + p : (uint32_t)v - p);
    } else if (from_interp) {
        return v;
    }
    // The interpreter writes its own ring note, so recording here would log the event twice.
    // Direct calls are logged even when the preload mode is 0 and the bound did not move.
    if (from_interp) return result;
    WsBackdropRingEntry e{};
    e.frame = ws_frame();
    e.prior = (uint32_t)v;
    e.final_ = (uint32_t)result;
    e.kind = right ? 2u : 1u;
    e.width_count = mag;
    ring_write(e);
    return result;
}

void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int32_t width_count, int32_t prior, int32_t final_,
                               int32_t ext, int32_t cam, uint32_t cnt, uint32_t base, uint32_t dl) {
    WsBackdropRingEntry e{};
    e.frame = ws_frame();
    e.pc = pc;
    e.prior = (uint32_t)prior;
    e.final_ = (uint32_t)final_;
    e.base = base;
    e.dl = dl;
    e.kind = (uint32_t)kind;
    e.width_count = (uint32_t)width_count;
    e.ext = (uint32_t)ext;
    e.cam = (uint32_t)cam;
    e.cnt = cnt;
    ring_write(e);
}

uint32_t ws_backdrop_ring_seq(void) {
    return s_bd_ring_seq;
}

int psx_ws_backdrop_ring_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    const uint32_t seq = s_bd_ring_seq;
    const uint32_t n = std::min<uint32_t>(seq, WS_BACKDROP_RING);
    int len = 0;
    // Appends whole pieces only, so a short buffer still ends well-formed.
    auto put = [&](const char* text, int reserve) {
        const int k = (int)strnlen(text, 512);
        // The reserve holds back room for the closing bracket, and comparing with >= leaves one
        // byte for the terminator.
        if (len + k + reserve >= size) return false;
        memcpy(buf + len, text, (size_t)k);
        len += k;
        buf[len] = 0;
        return true;
    };
    buf[0] = 0;
    char tmp[320];
    snprintf(tmp, sizeof tmp, "\"seq\":%u,\"n\":%u,\"ents\":[", seq, n);
    if (!put(tmp, 1)) return len;
    for (uint32_t i = 0; i < n; ++i) {
        if (size - len < 200) break;
        // Walks from oldest to newest: with seq 600, n is 512, the first event is 88 in slot 88
        // and the last is 599 in slot 87.
        const WsBackdropRingEntry& e = s_bd_ring[(seq - n + i) & (WS_BACKDROP_RING - 1)];
        snprintf(tmp, sizeof tmp,
                 "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,"
                 "\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
                 i ? "," : "", e.frame, e.pc, (int)e.kind, (int)e.width_count, (int)(int16_t)e.prior,
                 (int)(int16_t)e.final_, (int)e.ext, (int)e.cam, (int)e.cnt, e.base, e.dl);
        if (!put(tmp, 1)) break;
    }
    put("]", 0);
    return len;
}

// Switches between adaptive and off; the whole-row and fixed modes are set by writing
// g_ws_bd_margin directly.
int gpu_ws_set_adaptive_backdrop_preload(int on) {
    g_ws_bd_margin = on ? -2 : 0;
    return g_ws_bd_margin;
}

}  // extern "C"
