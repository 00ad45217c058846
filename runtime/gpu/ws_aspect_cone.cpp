/* Aspect-cone and angle sites: the tables the host configures, the
 * interpreter's entries at SLTI/SLT and ADDI/ADDIU sites, the cone decision
 * with hysteresis, guard band and queue reserve, and the counters the debug
 * server reads. Geometry in ws_aspect_cone_math; margin from ws_cull_sites.
 *
 * Design notes:
 * - The per-object memory is an open-addressed table of 512 slots keyed by
 *   (site, object), probed 8 deep; slots older than 120 frames are free.
 * - The table is emptied once when the margin drops to 0 after a wide phase
 *   (the latch), and whenever the configuration is set again. */
#include "runtime/gpu/ws_aspect_cone.h"

#include <string.h>

#include <algorithm>

#include "runtime/core/memory.h"
#include "runtime/gpu/ws.h"
#include "runtime/gpu/ws_cull_sites.h"
#include "runtime/gpu/ws_interp_sites.h"
#include "runtime/gpu/ws_site_index.h"

namespace {

// These values index both s_counters and each site's counters, and the totals and site reports
// copy those arrays raw, so the order here is also the order the debug readers see.
enum Counter { kCalls, kIdentity, kVanillaKeep, kVisibleKeep, kGuardKeep, kHysteresisKeep, kOutside, kQueue };

struct AngleSite {
    uint32_t address, expected;
};

AngleSite ws_angle_sites[WS_SITE_CAP];
int32_t ws_angle_n = 0;
uint64_t ws_angle_calls = 0, ws_angle_43_identity = 0;
int32_t ws_angle_max_vanilla = 0, ws_angle_max_widened = 0;

WsAspectConeSite ws_aspect_cone_sites[WS_SITE_CAP];
int32_t ws_aspect_cone_n = 0;
uint32_t ws_aspect_cone_forward_addr = 0;
uint32_t ws_aspect_cone_object_type_offset = 0;
int32_t ws_aspect_cone_hysteresis_pixels = 0;
int32_t ws_aspect_cone_queue_reserve = 0;
uint32_t ws_aspect_cone_queue_count_addrs[3];
uint32_t ws_aspect_cone_queue_capacities[3];
uint32_t ws_aspect_cone_queue_type_masks[3];
uint64_t s_counters[8];  // ws_aspect_cone_calls .. ws_aspect_cone_queue_reject
uint32_t ws_aspect_cone_queue_highwater[3];
int32_t ws_aspect_cone_wide_latched = 0;
WsAspectConeSlot ws_aspect_cone_state[WS_ASPECT_CONE_SLOTS];

WsSiteIndex<WS_SITE_CAP> s_cone_index, s_angle_index;

// Drops the top three address bits, so 0x80012340 and 0xA0012340 name one site; stored and
// looked-up addresses must both be masked.
constexpr uint32_t kSiteMask = 0x1FFFFFFFu;

// Moves the global and per-site totals together. Each decision counts kCalls and then exactly one
// other counter, so calls equal the sum of the remaining seven.
void count(WsAspectConeSite& s, Counter c) {
    ++s_counters[c];
    ++s.counters[c];
}

WsAspectConeSite* find_site(uint32_t pc) {
    const int i = s_cone_index.find(pc & kSiteMask, [](int) { return true; });
    return i >= 0 ? &ws_aspect_cone_sites[i] : nullptr;
}

// Finds or claims the memory for one object at one site; it cannot fail, because a full probe run
// evicts. A null object never matches and is stored as 0, so it gets no hysteresis.
WsAspectConeSlot& find_slot(uint32_t site, uint32_t object, uint32_t now) {
    const uint32_t h0 = ((object >> 2) * 0x9E3779B1u) ^ ((site >> 2) * 0x85EBCA77u);
    WsAspectConeSlot* oldest = nullptr;
    for (uint32_t k = 0; k < 8; ++k) {
        // The mask wraps the probe at the table's end: a start at 510 visits 510, 511, then 0 to
        // 5.
        WsAspectConeSlot& s = ws_aspect_cone_state[(h0 + k) & (WS_ASPECT_CONE_SLOTS - 1)];
        if (s.object == object && s.site == site && object != 0) {
            s.frame = now;
            return s;
        }
    }
    // Claiming waits until all eight probes have missed. A free slot may lie ahead of the live
    // entry, and taking it early would leave a duplicate and lose the kept flag.
    for (uint32_t k = 0; k < 8; ++k) {
        WsAspectConeSlot& s = ws_aspect_cone_state[(h0 + k) & (WS_ASPECT_CONE_SLOTS - 1)];
        // Unsigned subtraction keeps the age right across a wrap of the frame counter: now 5 and
        // frame 0xFFFFFFFB give 10. Age 120 is still live, 121 is free.
        if (s.object == 0 || now - s.frame > 120u) {
            s = {site, object, now, 0};
            return s;
        }
        if (!oldest || s.frame < oldest->frame) oldest = &s;
    }
    *oldest = {site, object, now, 0};
    return *oldest;
}

int16_t read_half(uint32_t addr) {
    return (int16_t)psx_read_half(addr);
}

// Reads the forward vector, three consecutive signed halfwords, from guest memory on each call;
// one decision may come here three times with different margins.
int cone(int c1, int c2, int c3, int margin, int cq) {
    const uint32_t f = ws_aspect_cone_forward_addr;
    return psx_ws_aspect_cone_contains(c1, c2, c3, read_half(f), read_half(f + 2), read_half(f + 4), cq,
                                       margin);
}

// Queue reserve for an object kept only by widening: 1 keeps, 0 rejects.
int queue_keeps(uint32_t object) {
    if (object == 0) return 0;
    const uint32_t type = psx_read_byte(object + ws_aspect_cone_object_type_offset);
    // The masks have 32 bits; a larger type belongs to no queue, and shifting by it would be
    // undefined.
    if (type > 31) return 1;
    for (int q = 0; q < 3; ++q) {
        // The first queue whose mask holds the type settles the answer, even if a later mask holds
        // it too.
        if (!(ws_aspect_cone_queue_type_masks[q] & (1u << type))) continue;
        const uint32_t cap = ws_aspect_cone_queue_capacities[q], addr = ws_aspect_cone_queue_count_addrs[q];
        if (cap == 0 || addr == 0) return 1;
        const uint32_t n = psx_read_half(addr);
        const int64_t reserve = ws_aspect_cone_queue_reserve;
        // With capacity 64 and reserve 8, 55 queued entries keep and 56 reject. A reserve at or
        // above the capacity rejects even with an empty queue.
        if (reserve >= cap || (int64_t)n >= (int64_t)cap - reserve) return 0;
        return 1;
    }
    return 1;
}

}  // namespace

extern "C" {

int ws_aspect_cone_configured(void) {
    return ws_aspect_cone_n > 0 || ws_angle_n > 0;
}

// Replaces the whole configuration. Without addresses or expected words the table is left empty;
// other missing arrays give zeros, except that a missing queue_guards turns the guard on.
void gpu_ws_set_aspect_cone(const uint32_t* addresses, const uint32_t* expected,
                            const int32_t* cosine_thresholds, const int* object_regs, const int* coord1_regs,
                            const int* coord2_regs, const int* coord3_regs, const int* queue_guards, int n,
                            uint32_t forward_addr, uint32_t object_type_offset, int hysteresis_pixels,
                            int queue_reserve, const uint32_t* queue_count_addrs,
                            const uint32_t* queue_capacities, const uint32_t* queue_type_masks) {
    memset(ws_aspect_cone_sites, 0, sizeof ws_aspect_cone_sites);
    n = (addresses && expected) ? std::clamp(n, 0, (int)WS_SITE_CAP) : 0;
    auto reg = [](const int* a, int i) { return a ? (uint8_t)(a[i] & 31) : (uint8_t)0; };
    for (int i = 0; i < n; ++i) {
        WsAspectConeSite& s = ws_aspect_cone_sites[i];
        s.address = addresses[i] & kSiteMask;
        s.expected = expected[i];
        s.cosine_threshold = cosine_thresholds ? cosine_thresholds[i] : 0;
        s.object_reg = reg(object_regs, i);
        s.coord1_reg = reg(coord1_regs, i);
        s.coord2_reg = reg(coord2_regs, i);
        s.coord3_reg = reg(coord3_regs, i);
        s.queue_guard = queue_guards ? (queue_guards[i] != 0) : 1;
    }
    ws_aspect_cone_n = n;
    // Must follow the loop, since the index is built from the stored addresses. The stride is in
    // 32-bit words: a site of 88 bytes gives 22.
    s_cone_index.build(&ws_aspect_cone_sites[0].address, n, sizeof(WsAspectConeSite) / 4);
    ws_aspect_cone_forward_addr = forward_addr;
    ws_aspect_cone_object_type_offset = object_type_offset & 0xFFFFu;
    // The lower bound keeps the hysteresis cone from being narrower than the normal one.
    ws_aspect_cone_hysteresis_pixels = std::clamp(hysteresis_pixels, 0, 256);
    ws_aspect_cone_queue_reserve = std::clamp(queue_reserve, 0, 256);
    for (int q = 0; q < 3; ++q) {
        ws_aspect_cone_queue_count_addrs[q] = queue_count_addrs ? queue_count_addrs[q] : 0;
        ws_aspect_cone_queue_capacities[q] = queue_capacities ? queue_capacities[q] : 0;
        ws_aspect_cone_queue_type_masks[q] = queue_type_masks ? queue_type_masks[q] : 0;
    }
    memset(ws_aspect_cone_state, 0, sizeof ws_aspect_cone_state);
    memset(s_counters, 0, sizeof s_counters);
    memset(ws_aspect_cone_queue_highwater, 0, sizeof ws_aspect_cone_queue_highwater);
    ws_aspect_cone_wide_latched = 0;
}

// Answers 1 when pc is a listed site holding the expected word; an instruction of 0 skips the word
// check. Without out or cpu it is a pure query that counts nothing.
int psx_ws_aspect_cone_site(const CPUState* cpu, uint32_t pc, uint32_t instruction, uint32_t vanilla,
                            uint32_t* out) {
    const int i = s_cone_index.find(pc & kSiteMask, [&](int k) {
        return instruction == 0 || ws_aspect_cone_sites[k].expected == instruction;
    });
    if (i >= 0) {
        const WsAspectConeSite& s = ws_aspect_cone_sites[i];
        if (out && cpu) {
            // Coordinates use the low half of their registers, signed: 0x0000FFF0 reads as -16.
            // The object keeps all 32 bits.
            const uint32_t* r = cpu->gpr;
            *out = (uint32_t)psx_ws_aspect_cone_result(pc, (int)vanilla, r[s.object_reg],
                                                       (int16_t)r[s.coord1_reg], (int16_t)r[s.coord2_reg],
                                                       (int16_t)r[s.coord3_reg]);
        }
        return 1;
    }
    return 0;
}

// Decides one object: 0 keeps, 1 rejects. The tests go from narrow to wide, and vanilla 0 returns
// before them, so widening can turn a reject into a keep but not the reverse.
int psx_ws_aspect_cone_result(uint32_t pc, int vanilla, uint32_t object, int c1, int c2, int c3) {
    WsAspectConeSite* site = find_site(pc);
    if (!site) return vanilla;
    WsAspectConeSite& s = *site;
    count(s, kCalls);
    const int m = psx_ws_x_margin();
    if (m <= 0) {
        count(s, kIdentity);
        if (ws_aspect_cone_wide_latched) {
            memset(ws_aspect_cone_state, 0, sizeof ws_aspect_cone_state);
            ws_aspect_cone_wide_latched = 0;
        }
        return vanilla;
    }
    ws_aspect_cone_wide_latched = 1;
    // Sampled before the decision and only while the margin is positive, for each configured queue
    // whatever the object's type.
    for (int q = 0; q < 3; ++q) {
        if (!ws_aspect_cone_queue_count_addrs[q]) continue;
        const uint32_t n = psx_read_half(ws_aspect_cone_queue_count_addrs[q]);
        ws_aspect_cone_queue_highwater[q] = std::max(ws_aspect_cone_queue_highwater[q], n);
    }
    WsAspectConeSlot& slot = find_slot(s.address, object, ws_frame());
    auto keep = [&](Counter c) {
        count(s, c);
        slot.kept = 1;
        return 0;
    };
    auto reject = [&](Counter c) {
        count(s, c);
        slot.kept = 0;
        return 1;
    };
    // A refusal by the reserve also clears kept, so the object loses its hysteresis until it is
    // kept again.
    auto queue_check = [&](Counter flavour) { return queue_keeps(object) ? keep(flavour) : reject(kQueue); };
    if (vanilla == 0) return keep(kVanillaKeep);
    const int guard = ws_cull_guard_pixels_value();
    // With margin 53 and guard 16 the inner cone uses 37; keeps inside it skip the queue test. A
    // guard at or above the margin leaves inner 0, the unwidened extent.
    const int inner = guard < m ? m - guard : 0;
    const int cq = s.cosine_threshold;
    if (cone(c1, c2, c3, inner, cq)) return keep(kVisibleKeep);
    if (cone(c1, c2, c3, m, cq)) return s.queue_guard ? queue_check(kGuardKeep) : keep(kGuardKeep);
    if (!slot.kept) return reject(kOutside);
    // With margin 53 and hysteresis 24, a kept object stays until it leaves the cone for 77, while
    // one not kept must enter the cone for 53. The 64-bit sum avoids overflow.
    const int wide = (int)std::min<int64_t>((int64_t)m + ws_aspect_cone_hysteresis_pixels, INT32_MAX);
    if (!cone(c1, c2, c3, wide, cq)) return reject(kOutside);
    return s.queue_guard ? queue_check(kHysteresisKeep) : keep(kHysteresisKeep);
}

// Fills 68 bytes. The copy is bytewise because the 64-bit counters start at offset 4, which is not
// aligned for them.
int gpu_ws_get_aspect_cone_site_debug(uint32_t pc, void* out) {
    const WsAspectConeSite* s = find_site(pc);
    if (!s || !out) return 0;
    uint8_t* p = (uint8_t*)out;
    const uint32_t a = s->address | 0x80000000u;
    memcpy(p, &a, 4);
    memcpy(p + 4, s->counters, sizeof s->counters);
    return 1;
}

void gpu_ws_aspect_cone_counters(uint64_t out[9]) {
    if (!out) return;
    out[0] = s_counters[kCalls];
    out[1] = s_counters[kIdentity];
    out[2] = s_counters[kVanillaKeep];
    out[3] = s_counters[kVisibleKeep] + s_counters[kGuardKeep] + s_counters[kHysteresisKeep];
    out[4] = s_counters[kOutside];
    out[5] = s_counters[kQueue];
    for (int q = 0; q < 3; ++q) out[6 + q] = ws_aspect_cone_queue_highwater[q];
}

void gpu_ws_aspect_cone_totals(uint64_t out[8]) {
    if (out) memcpy(out, s_counters, sizeof s_counters);
}

void gpu_ws_aspect_cone_highwater(uint32_t out[3]) {
    if (out) memcpy(out, ws_aspect_cone_queue_highwater, sizeof ws_aspect_cone_queue_highwater);
}

int gpu_ws_set_angle_sites(const uint32_t* addresses, const uint32_t* expected, int n) {
    n = (addresses && expected) ? std::clamp(n, 0, (int)WS_SITE_CAP) : 0;
    for (int i = 0; i < n; ++i) ws_angle_sites[i] = {addresses[i] & kSiteMask, expected[i]};
    ws_angle_n = n;
    s_angle_index.build(&ws_angle_sites[0].address, n, sizeof(AngleSite) / 4);
    ws_angle_calls = ws_angle_43_identity = 0;
    ws_angle_max_vanilla = ws_angle_max_widened = 0;
    return n;
}

int psx_ws_angle_widen(int angle) {
    ++ws_angle_calls;
    return psx_ws_widen_angle_q12(angle, psx_ws_x_margin());
}

// Unlike the cone entry, the word must match here even when it is 0. The result is the widened
// immediate itself, with no register added: 512 with margin 160 doubles the tangent and gives 722.
// A null out only asks whether the site is listed.
int psx_ws_angle_site(uint32_t pc, uint32_t instruction, uint32_t* out) {
    const int i =
        s_angle_index.find(pc & kSiteMask, [&](int k) { return ws_angle_sites[k].expected == instruction; });
    if (i >= 0) {
        if (!out) return 1;
        ++ws_angle_calls;
        const int imm = (int16_t)(instruction & 0xFFFFu);
        const int m = psx_ws_x_margin();
        int r = imm;
        if (m <= 0)
            ++ws_angle_43_identity;
        else
            r = psx_ws_widen_angle_q12(imm, m);
        // The maxima start at 0, so negative angles leave no trace in them.
        ws_angle_max_vanilla = std::max(ws_angle_max_vanilla, imm);
        ws_angle_max_widened = std::max(ws_angle_max_widened, r);
        *out = (uint32_t)r;
        return 1;
    }
    return 0;
}

void gpu_ws_angle_counters(uint64_t* calls, uint64_t* identity, int32_t* max_vanilla, int32_t* max_widened) {
    if (calls) *calls = ws_angle_calls;
    if (identity) *identity = ws_angle_43_identity;
    if (max_vanilla) *max_vanilla = ws_angle_max_vanilla;
    if (max_widened) *max_widened = ws_angle_max_widened;
}

}  // extern "C"
