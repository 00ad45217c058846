// Rewind: automatic raw snapshots in a tick-keyed ring, thumbnails for the
// panel, and a jump back to an accepted snapshot at the next safe point.
// Design notes: the two newest snapshots in the ring are held whole; every
// older one is a pair delta naming, by tick, the two held after it (eviction
// only takes the oldest, so those stay held). A load drops the newer ones and
// holds the loaded snapshot and the one before it whole again.
#include "state/psx_rewind.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "host/host_keymap.h"
#include "host/host_osd.h"
#include "host/savestate_notify.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_kernel.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"
#include "state/boot_state.h"
#include "state/overlay_draw.h"
#include "state/rbe_snap_ring.h"
#include "state/rewind_delta.h"
#include "state/savestate.h"

extern "C" {
int psx_netplay_active(void);
uint32_t psx_netplay_rb_sticky_bb_pc(void);
}

namespace {

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Settings.
int s_enabled = -1;
uint32_t s_interval = 15;
uint32_t s_fmv_interval = 4;
uint32_t s_depth = 50;
int s_enabled_pref = -1, s_interval_pref = -1, s_depth_pref = -1;

// Run-time state.
RbeSnapRing* s_ring = nullptr;
uint32_t* s_ticks = nullptr;
PsxRewindThumb* s_thumbs = nullptr;  // a ring: entry i of the list is thumb_at(i)
uint32_t s_thumb0 = 0;               // where entry 0 of the list lies in s_thumbs
uint32_t s_list_size = 0;            // size the lists were created with
// The memory of the last whole snapshot turned into a delta, faulted in and
// kept for the next capture (a fresh 3.5 MB buffer costs a page fault per
// 4 KiB, and freeing it as much again).
uint8_t* s_spare = nullptr;
size_t s_spare_cap = 0;
uint32_t s_count = 0;
uint32_t s_sel = 0;
uint32_t s_frame = 0;
uint32_t s_last_capture_frame = 0xFFFFFFFFu;
int s_capture_due = 0;
uint32_t s_armed_frame = 0;  // the frame whose arming the pending capture answers
uint32_t s_bios = 0, s_entry = 0;
int s_configured = 0;
int s_title_blocked = 0;
int s_open = 0;
int s_anim_dir = 0;
uint32_t s_anim_t0 = 0;
float s_slide = 0.0f;
int s_panel_dirty = 1;
int s_load_pending = 0;
uint32_t s_load_tick = 0;
int s_left_was = 0, s_right_was = 0, s_acc_was = 0, s_can_was = 0;
int s_rep_dir = 0;
uint32_t s_rep_next = 0;

uint32_t s_panel[PSX_REWIND_PANEL_W * PSX_REWIND_PANEL_H];

// The real machine.
int real_movie_playing() {
    return gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_xa_stream_active();
}
void real_after_load(CPUState* cpu) {
    // A restored SPU starts its clock at its next catch-up: make that the
    // restored moment, not whenever the guest next touches audio.
    spu_catch_up();
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    psx_frontend_on_savestate_loaded();
}
void real_resume_at(uint32_t pc) {
    psx_scheduler_resume_at(pc);
}
const PsxRewindMachine kRealMachine = {
    boot_state_save_buffer_raw,
    boot_state_load_buffer,
    psx_is_dispatchable,
    psx_irq_resume_context_snapshot_safe_at,
    psx_hle_scheduler_enabled,
    psx_netplay_active,
    real_movie_playing,
    gpu_get_display_info,
    gpu_display_pixel_argb,
    real_after_load,
    real_resume_at,
    boot_state_fallback_take,
    boot_state_fallback_restore,
    boot_state_load_buffer_resumable,
    boot_state_save_buffer_raw_reuse,
};
PsxRewindMachine s_m = kRealMachine;
void (*s_observer)(int kind, uint32_t tick) = nullptr;

uint32_t snap_to(uint32_t v, const uint32_t* presets, int n) {
    uint32_t best = presets[0];
    uint32_t best_d = v > best ? v - best : best - v;
    for (int i = 1; i < n; ++i) {
        const uint32_t d = v > presets[i] ? v - presets[i] : presets[i] - v;
        if (d < best_d) best = presets[i], best_d = d;  // ties keep the smaller
    }
    return best;
}
uint32_t snap_interval(long v) {
    static const uint32_t k[] = {1, 4, 8, 12, 15};
    if (v <= 0) return 1;
    if (v > 15) return 15;
    return snap_to(uint32_t(v), k, 5);
}
// The deepest keeps a minute at the default interval (15 frames).
constexpr uint32_t kMaxDepth = 240;
uint32_t snap_depth(long v) {
    static const uint32_t k[] = {50, 100, 150, 200, kMaxDepth};
    if (v <= 0) return 50;
    if (v > long(kMaxDepth)) v = kMaxDepth;
    return snap_to(uint32_t(v), k, 5);
}

const char* env_value(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

long env_number(const char* v) {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return end == v ? 0 : n;
}

void resolve() {
    if (s_enabled != -1) return;
    if (const char* v = env_value("PSX_REWIND"))
        s_enabled = v[0] == '0' ? 0 : 1;
    else
        s_enabled = s_enabled_pref == 1 ? 1 : 0;
    long interval = s_interval_pref > 0 ? s_interval_pref : 15;
    if (const char* v = env_value("PSX_REWIND_INTERVAL")) {
        interval = env_number(v);
        if (interval <= 0) interval = 1;
        if (interval > 60) interval = 60;
    }
    s_interval = snap_interval(interval);
    s_fmv_interval = 4;
    if (const char* v = env_value("PSX_REWIND_FMV_INTERVAL")) {
        long f = env_number(v);
        if (f <= 0) f = 1;
        if (f > 16) f = 16;
        s_fmv_interval = uint32_t(f);
    }
    long depth = s_depth_pref > 0 ? s_depth_pref : 50;
    if (const char* v = env_value("PSX_REWIND_DEPTH")) {
        depth = env_number(v);
        if (depth < 4) depth = 4;
        if (depth > long(kMaxDepth)) depth = kMaxDepth;
    }
    s_depth = snap_depth(depth);
}

bool ready() {
    resolve();
    return s_enabled == 1 && s_configured && s_ring;
}

void close_panel() {
    s_open = 0;
    s_anim_dir = -1;
    s_anim_t0 = 0;
}

void free_all() {
    rbe_snap_ring_destroy(s_ring);
    s_ring = nullptr;
    std::free(s_ticks);
    s_ticks = nullptr;
    std::free(s_thumbs);
    s_thumbs = nullptr;
    s_thumb0 = 0;
    s_list_size = 0;
    std::free(s_spare);
    s_spare = nullptr;
    s_spare_cap = 0;
    s_count = 0;
    s_sel = 0;
    s_configured = 0;
    s_open = 0;
    s_slide = 0.0f;
    s_anim_dir = 0;
    s_anim_t0 = 0;
    s_load_pending = 0;
    s_capture_due = 0;
    s_panel_dirty = 1;
}

bool usable_pc(uint32_t pc) {
    return pc && !(pc & 3u) && pc != 0x80000000u && pc != 0x80000080u && pc != 0xBFC00180u &&
           s_m.dispatchable && s_m.dispatchable(pc);
}

int resumable_pc(uint32_t pc) {
    return usable_pc(pc) ? 1 : 0;
}

uint32_t choose_resume_pc(CPUState* cpu, uint32_t hint) {
    uint32_t c[7] = {};
    int n = 0;
    if (psx_irq_resume_context_snapshot_site()) c[n++] = psx_irq_resume_context_snapshot_pc();
    c[n++] = hint;
    c[n++] = cpu->pc;
    c[n++] = psx_compiled_irq_resume_pc();
    c[n++] = psx_last_irq_check_pc();
    c[n++] = psx_netplay_rb_sticky_bb_pc();
    c[n++] = cpu->gpr[31];
    for (int i = 0; i < n; ++i)
        if (usable_pc(c[i])) return c[i];
    return 0;
}

void take_thumb(uint32_t* out) {
    GpuDisplayInfo di{};
    if (s_m.display_info) s_m.display_info(&di);
    const uint32_t W = di.width ? di.width : 320, H = di.height ? di.height : 240;
    for (int y = 0; y < PSX_REWIND_THUMB_H; ++y)
        for (int x = 0; x < PSX_REWIND_THUMB_W; ++x) {
            uint32_t p = 0;
            if (!di.disabled && s_m.display_pixel)
                p = s_m.display_pixel(&di, int32_t(uint32_t(x) * W / 128), int32_t(uint32_t(y) * H / 96)) |
                    0xFF000000u;
            out[y * PSX_REWIND_THUMB_W + x] = p;
        }
}

// The largest held tick below `tick`.
bool held_below(uint32_t tick, uint32_t* out) {
    bool found = false;
    for (uint32_t i = 0; i < s_ring->depth; ++i) {
        const RbeSnapEntry& e = s_ring->entries[i];
        if (e.used && e.tick < tick && (!found || e.tick > *out)) {
            *out = e.tick;
            found = true;
        }
    }
    return found;
}

bool held_whole(uint32_t tick) {
    uint64_t n = 0;
    const auto* b = static_cast<const uint8_t*>(rbe_snap_ring_peek(s_ring, tick, &n));
    return b && !rewind_pair_is_delta(b, size_t(n));
}

void keep_whole_those_naming(uint32_t tick);

PsxRewindThumb& thumb_at(uint32_t i) {
    const uint32_t k = s_thumb0 + i;
    return s_thumbs[k >= s_list_size ? k - s_list_size : k];
}

// Bytes a heap block holds (at least `size`).
size_t block_capacity(void* p, size_t size) {
#ifdef __GLIBC__
    const size_t n = p ? malloc_usable_size(p) : 0;
    return n > size ? n : size;
#else
    (void)p;
    return size;
#endif
}

// A raw snapshot of `cpu` in a heap block the ring can take: written into the
// spare memory when there is one.
bool save_snapshot(CPUState* cpu, uint8_t** blob, size_t* size) {
    *blob = nullptr;
    *size = 0;
    if (s_m.save_raw_reuse) {
        uint8_t* b = s_spare;
        size_t cap = s_spare_cap;
        s_spare = nullptr;
        s_spare_cap = 0;
        if (!s_m.save_raw_reuse(cpu, s_bios, s_entry, &b, &cap, size) || !b || !*size) {
            s_spare = b;  // kept for the next try
            s_spare_cap = b ? cap : 0;
            *size = 0;
            return false;
        }
        *blob = b;
        return true;
    }
    if (!s_m.save_raw || !s_m.save_raw(cpu, s_bios, s_entry, blob, size) || !*blob || !*size) {
        std::free(*blob);
        *blob = nullptr;
        return false;
    }
    // The writer grows its buffer generously; the ring keeps only what is used.
    if (void* shrunk = std::realloc(*blob, *size)) *blob = static_cast<uint8_t*>(shrunk);
    return true;
}

// The memory of a whole snapshot the ring no longer holds, kept for the next
// capture; a second one is freed.
void keep_spare(uint8_t* blob, size_t size) {
    if (!blob) return;
    if (s_spare || !s_m.save_raw_reuse) {
        std::free(blob);
        return;
    }
    s_spare = blob;
    s_spare_cap = block_capacity(blob, size);
}

// The layout rewind's deltas can use: the sound chip writes the CD's left
// and right samples into the first two 1 KiB rings of its memory (the next
// two take voices 1 and 3), so the newer snapshot holds there, as a ring,
// samples the older one still had queued as stereo frames; and the four
// rings are 16-bit samples throughout.
RewindPairHints pair_hints(const uint8_t* near_blob, size_t near_size, const uint8_t* old_blob,
                           size_t old_size) {
    constexpr uint64_t kRing = 0x400, kRings = 4 * kRing;
    RewindPairHints h{};
    uint64_t at = 0, len = 0;
    if (boot_state_raw_section(near_blob, near_size, BOOT_STATE_SECTION_SPU_RAM, &at, &len) &&
        len >= kRings) {
        h.pairs_left = at;
        h.pairs_right = at + kRing;
        h.pairs = kRing / 2;
    }
    if (boot_state_raw_section(old_blob, old_size, BOOT_STATE_SECTION_SPU_RAM, &at, &len) && len >= kRings) {
        h.samples_at = at;
        h.samples_len = kRings;
    }
    return h;
}

void capture(CPUState* cpu, uint32_t hint) {
    const uint32_t T = s_frame;
    const uint32_t pc = choose_resume_pc(cpu, hint);
    if (!pc || !s_m.safe_at || !s_m.safe_at(pc)) return;  // stays armed
    if (!s_m.save_raw && !s_m.save_raw_reuse) return;
    CPUState copy = *cpu;
    copy.pc = pc;
    uint8_t* blob = nullptr;
    size_t size = 0;
    if (!save_snapshot(&copy, &blob, &size)) return;
    // The two newest snapshots are kept whole; the one before them becomes
    // its pages against those two.
    const bool replaced = rbe_snap_ring_has(s_ring, T) != 0;
    if (replaced) keep_whole_those_naming(T);
    if (!rbe_snap_ring_store(s_ring, T, blob, size)) {
        std::free(blob);
        return;
    }
    uint32_t near_tick = 0, old_tick = 0;
    if (!replaced && held_below(T, &near_tick) && held_below(near_tick, &old_tick)) {
        uint64_t near_size = 0, old_size = 0;
        const auto* near_blob = static_cast<const uint8_t*>(rbe_snap_ring_peek(s_ring, near_tick, &near_size));
        const auto* old_blob = static_cast<const uint8_t*>(rbe_snap_ring_peek(s_ring, old_tick, &old_size));
        if (near_blob && old_blob && !rewind_pair_is_delta(near_blob, size_t(near_size)) &&
            !rewind_pair_is_delta(old_blob, size_t(old_size))) {
            uint8_t* d = nullptr;
            size_t dn = 0;
            const RewindPairHints hints =
                pair_hints(near_blob, size_t(near_size), old_blob, size_t(old_size));
            rewind_pair_encode_hinted(near_blob, size_t(near_size), near_tick, blob, size, T, old_blob,
                                      size_t(old_size), &hints, &d, &dn);
            if (d && dn < old_size) {
                uint64_t whole_size = 0;
                auto* whole = static_cast<uint8_t*>(rbe_snap_ring_take(s_ring, old_tick, &whole_size));
                if (rbe_snap_ring_store(s_ring, old_tick, d, dn)) d = nullptr;
                keep_spare(whole, size_t(whole_size));
            }
            std::free(d);
        }
    }
    uint32_t idx = s_count;
    for (uint32_t i = 0; i < s_count; ++i)
        if (s_ticks[i] == T) idx = i;
    if (idx == s_count) {
        if (s_count == s_list_size) {
            // The oldest entry goes: the thumbnails' ring moves on by one.
            std::memmove(s_ticks, s_ticks + 1, sizeof(uint32_t) * (s_count - 1));
            s_thumb0 = s_thumb0 + 1 == s_list_size ? 0 : s_thumb0 + 1;
            --s_count;
            idx = s_count;
        }
        s_ticks[idx] = T;
        thumb_at(idx).tick = T;
        ++s_count;
        s_sel = idx;
    }
    take_thumb(thumb_at(idx).pixels);
    s_panel_dirty = 1;
    s_capture_due = 0;
    // The cadence follows the frames that armed the captures, so a capture
    // that had to wait for a safe point does not push the later ones back.
    s_last_capture_frame = s_armed_frame;
    if (s_observer) s_observer(0, T);
}

// A whole snapshot of the tick in a new heap buffer (and, when asked, the
// next newer one): held whole, or rebuilt from the lowest pair of whole
// snapshots above it by applying the deltas in between, newest first; each
// delta needs the two snapshots after it.
bool expand(uint32_t tick, uint8_t** out, size_t* out_size, uint8_t** next = nullptr, size_t* next_size = nullptr) {
    *out = nullptr;
    *out_size = 0;
    if (next) *next = nullptr;
    if (next_size) *next_size = 0;
    if (!rbe_snap_ring_has(s_ring, tick)) return false;
    uint32_t chain[RBE_SNAP_RING_MAX_DEPTH];
    uint32_t n = 0;
    for (uint32_t i = 0; i < s_ring->depth; ++i)
        if (s_ring->entries[i].used && s_ring->entries[i].tick >= tick) chain[n++] = s_ring->entries[i].tick;
    std::sort(chain, chain + n);
    uint32_t w = n;
    for (uint32_t k = 0; k < n; ++k)
        if (held_whole(chain[k]) && (k + 1 == n || held_whole(chain[k + 1]))) {
            w = k;
            break;
        }
    if (w == n) return false;
    auto copy_of = [](uint32_t t, size_t* sz) -> uint8_t* {
        uint64_t m = 0;
        const void* b = rbe_snap_ring_peek(s_ring, t, &m);
        auto* c = static_cast<uint8_t*>(std::malloc(m ? size_t(m) : 1));
        if (c && m) std::memcpy(c, b, size_t(m));
        *sz = size_t(m);
        return c;
    };
    size_t near_size = 0, far_size = 0;
    uint8_t* near_buf = copy_of(chain[w], &near_size);
    uint8_t* far_buf = w + 1 < n ? copy_of(chain[w + 1], &far_size) : nullptr;
    bool ok = near_buf && (w + 1 == n || far_buf);
    for (uint32_t k = w; ok && k-- > 0;) {
        uint64_t dn = 0;
        const auto* d = static_cast<const uint8_t*>(rbe_snap_ring_peek(s_ring, chain[k], &dn));
        uint32_t near_tag = 0, far_tag = 0;
        int has_far = 0;
        uint8_t* cur = nullptr;
        size_t cur_size = 0;
        if (!rewind_pair_refs(d, size_t(dn), &near_tag, &far_tag, &has_far)) {
            cur = copy_of(chain[k], &cur_size);
            ok = cur != nullptr;
        } else if (near_tag != chain[k + 1] ||
                   (has_far && (k + 2 >= n || far_tag != chain[k + 2] || !far_buf))) {
            ok = false;  // its references are not the two held after it
        } else {
            if (has_far) {
                cur = far_buf;  // the far snapshot's buffer becomes this one
                cur_size = far_size;
                far_buf = nullptr;
            }
            ok = rewind_pair_apply(&cur, &cur_size, near_buf, near_size, d, size_t(dn)) != 0;
        }
        if (!ok) {
            std::free(cur);
            break;
        }
        std::free(far_buf);
        far_buf = near_buf;
        far_size = near_size;
        near_buf = cur;
        near_size = cur_size;
    }
    if (!ok) {
        std::free(near_buf);
        std::free(far_buf);
        return false;
    }
    *out = near_buf;
    *out_size = near_size;
    if (next && next_size && n > 1) {
        *next = far_buf;
        *next_size = far_size;
    } else {
        std::free(far_buf);
    }
    return true;
}

// Before a held tick's snapshot is replaced, the deltas made against it are
// rebuilt and held whole. Captures always move on to a new tick, so this
// only guards the chain.
void keep_whole_those_naming(uint32_t tick) {
    for (uint32_t i = 0; i < s_ring->depth; ++i) {
        const RbeSnapEntry& e = s_ring->entries[i];
        uint32_t near_tag = 0, far_tag = 0;
        int has_far = 0;
        if (!e.used || e.tick >= tick ||
            !rewind_pair_refs(static_cast<const uint8_t*>(e.blob), size_t(e.size), &near_tag, &far_tag, &has_far))
            continue;
        if (near_tag != tick && !(has_far && far_tag == tick)) continue;
        uint8_t* whole = nullptr;
        size_t whole_size = 0;
        const uint32_t t = e.tick;
        if (!expand(t, &whole, &whole_size) || !rbe_snap_ring_store(s_ring, t, whole, whole_size))
            rbe_snap_ring_drop_tick(s_ring, t);  // never left naming other bytes
        else
            whole = nullptr;
        std::free(whole);
    }
}


// The usual rewind load, of a snapshot held whole whose predecessor is held
// whole or as a delta against it and a newer whole one the load drops: the
// loaded snapshot is read where the ring holds it, and only once the load
// has succeeded does the predecessor become whole, in the memory of the
// newer snapshot it was made against (which the load drops anyway): its
// pages equal to that one stay where they are, so nothing of snapshot size
// is copied. *rebuild: the predecessor is such a delta; *far_out: the newer
// snapshot it names. False when the ring is not laid out so.
bool quick_check(const uint8_t** snap, size_t* snap_size, uint32_t* before, bool* has_before, bool* rebuild,
                 uint32_t* far_out) {
    uint64_t n = 0;
    const auto* b = static_cast<const uint8_t*>(rbe_snap_ring_peek(s_ring, s_load_tick, &n));
    if (!b || rewind_pair_is_delta(b, size_t(n))) return false;
    *snap = b;
    *snap_size = size_t(n);
    *rebuild = false;
    *has_before = held_below(s_load_tick, before);
    if (!*has_before || held_whole(*before)) return true;
    uint64_t dn = 0;
    const auto* d = static_cast<const uint8_t*>(rbe_snap_ring_peek(s_ring, *before, &dn));
    uint32_t near_tag = 0, far_tag = 0;
    int has_far = 0;
    if (!d || !rewind_pair_refs(d, size_t(dn), &near_tag, &far_tag, &has_far) || near_tag != s_load_tick ||
        !has_far || far_tag <= s_load_tick || !held_whole(far_tag))
        return false;
    *rebuild = true;
    *far_out = far_tag;
    return true;
}

// After a quick load: the newer snapshots go, and the predecessor's delta is
// applied onto the far snapshot's own buffer, taken out of the ring first.
// A predecessor that cannot be rebuilt goes too: nothing held may name
// dropped bytes.
void quick_finish(bool rebuild, uint32_t before, uint32_t far_tag) {
    uint8_t* far_blob = nullptr;
    uint64_t far_size = 0;
    if (rebuild) far_blob = static_cast<uint8_t*>(rbe_snap_ring_take(s_ring, far_tag, &far_size));
    rbe_snap_ring_drop_after(s_ring, s_load_tick);
    if (!rebuild) return;
    uint64_t n = 0, dn = 0;
    const auto* b = static_cast<const uint8_t*>(rbe_snap_ring_peek(s_ring, s_load_tick, &n));
    const auto* d = static_cast<const uint8_t*>(rbe_snap_ring_peek(s_ring, before, &dn));
    size_t cur = size_t(far_size);
    if (far_blob && b && d && rewind_pair_apply(&far_blob, &cur, b, size_t(n), d, size_t(dn)) &&
        rbe_snap_ring_store(s_ring, before, far_blob, cur)) {
        far_blob = nullptr;
    } else {
        rbe_snap_ring_drop_tick(s_ring, before);
    }
    std::free(far_blob);
}

// Loads the accepted snapshot; returns only when it could not resume.
void load_pending(CPUState* cpu) {
    s_load_pending = 0;
    close_panel();
    if (!cpu) return;
    if (!s_m.hle_scheduler || !s_m.hle_scheduler()) {
        std::fprintf(stderr, "karvo: rewind load needs HLE scheduler\n");
        return;
    }
    const double t0 = now_ms();
    const bool kept_fallback = s_m.take_fallback && s_m.restore_fallback;
    // The snapshot before it references newer ones the load drops: it is
    // rebuilt too and kept whole with the loaded one.
    uint8_t* snap = nullptr;  // owned copies (the general way)
    size_t snap_size = 0;
    uint8_t* before_snap = nullptr;
    size_t before_size = 0;
    uint32_t before = 0;
    bool has_before = false;
    const uint8_t* to_load = nullptr;
    size_t to_load_size = 0;
    bool quick = false, rebuild = false;
    uint32_t far_tag = 0;
    quick = quick_check(&to_load, &to_load_size, &before, &has_before, &rebuild, &far_tag);
    if (!quick) {
        has_before = held_below(s_load_tick, &before);
        const bool expanded = has_before ? expand(before, &before_snap, &before_size, &snap, &snap_size)
                                         : expand(s_load_tick, &snap, &snap_size);
        if (!expanded || !snap || !s_m.load) {
            std::free(snap);
            std::free(before_snap);
            return;
        }
        to_load = snap;
        to_load_size = snap_size;
    }
    const double t_expand = now_ms();
    // The loader checks every section before applying any, but a failure
    // once applying began would leave a half-restored machine: keep the
    // present one to go back to (in a buffer kept between loads when the
    // machine has one).
    uint8_t* fallback = nullptr;
    size_t fallback_size = 0;
    bool have_fallback = false;
    if (kept_fallback) {
        have_fallback = s_m.take_fallback(cpu, s_bios, s_entry) != 0;
    } else if (s_m.save_raw) {
        have_fallback = s_m.save_raw(cpu, s_bios, s_entry, &fallback, &fallback_size) != 0;
        if (!have_fallback) {
            std::free(fallback);
            fallback = nullptr;
        }
    }
    const double t_fallback = now_ms();
    // A snapshot that cannot resume is refused before it changes anything.
    const int ok = s_m.load_resumable
                       ? s_m.load_resumable(to_load, to_load_size, s_bios, s_entry, cpu, resumable_pc)
                       : (s_m.load ? s_m.load(to_load, to_load_size, s_bios, s_entry, cpu) : 0);
    if (!ok || !usable_pc(cpu->pc)) {
        if (have_fallback) {
            const int back = kept_fallback ? s_m.restore_fallback(cpu)
                                           : s_m.load(fallback, fallback_size, s_bios, s_entry, cpu);
            boot_state_log_flush();  // the restore's own line comes first
            std::fprintf(stderr, "karvo: rewind load of F%u failed%s\n", s_load_tick,
                         back ? " — machine restored" : " — restore failed too");
        } else {
            std::fprintf(stderr, "karvo: rewind load of F%u failed\n", s_load_tick);
        }
        std::free(fallback);
        std::free(snap);
        std::free(before_snap);
        return;
    }
    std::free(fallback);
    const double t_load = now_ms();
    double t_rebuild = t_expand - t0;
    if (quick) {
        const double tq = now_ms();
        quick_finish(rebuild, before, far_tag);
        t_rebuild += now_ms() - tq;
    } else {
        rbe_snap_ring_drop_after(s_ring, s_load_tick);
        // The two newest are kept whole again.
        if (!held_whole(s_load_tick) && rbe_snap_ring_store(s_ring, s_load_tick, snap, snap_size)) snap = nullptr;
        std::free(snap);
        if (has_before && !held_whole(before) && rbe_snap_ring_store(s_ring, before, before_snap, before_size))
            before_snap = nullptr;
        std::free(before_snap);
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < s_count; ++i) {
        if (s_ticks[i] > s_load_tick) continue;
        if (kept != i) {
            s_ticks[kept] = s_ticks[i];
            std::memcpy(&thumb_at(kept), &thumb_at(i), sizeof(PsxRewindThumb));
        }
        ++kept;
    }
    s_count = kept;
    if (s_sel >= s_count) s_sel = s_count ? s_count - 1 : 0;
    s_frame = s_last_capture_frame = s_armed_frame = s_load_tick;
    // A capture armed before the jump belongs to the frames just dropped.
    s_capture_due = 0;
    s_panel_dirty = 1;
    if (s_m.after_load) s_m.after_load(cpu);
    const double t_end = now_ms();
    boot_state_log_later(
        "karvo: rewind loaded F%u (rebuild=%.1f fallback=%.1f load=%.1f after=%.1f total=%.1f ms)",
        s_load_tick, t_rebuild, t_fallback - t_expand, t_load - t_fallback,
        t_end - t_load - (t_rebuild - (t_expand - t0)), t_end - t0);
    boot_state_log_kick();
    host_osd_push("Rewind loaded", 1200);
    if (s_observer) s_observer(1, s_load_tick);
    const uint32_t pc = cpu->pc;
    if (s_m.resume_at) s_m.resume_at(pc);
}

void step(int delta) {
    if (!s_count) return;
    long sel = long(s_sel) + delta;
    if (sel < 0) sel = 0;
    if (sel >= long(s_count)) sel = long(s_count) - 1;
    s_sel = uint32_t(sel);
    s_panel_dirty = 1;
}

void do_accept() {
    s_load_tick = s_ticks[s_sel];
    s_load_pending = 1;
    psx_irq_want_poll();
    close_panel();
}

void redraw_panel();

}  // namespace

extern "C" {

void psx_rewind_set_enabled(int enabled) {
    s_enabled_pref = enabled ? 1 : 0;
    if (env_value("PSX_REWIND")) return;
    if (s_enabled != -1) s_enabled = s_enabled_pref;
}

void psx_rewind_set_depth(int depth) {
    s_depth_pref = int(snap_depth(depth));
    if (s_enabled != -1) s_depth = uint32_t(s_depth_pref);
}

void psx_rewind_set_interval(int interval) {
    s_interval_pref = int(snap_interval(interval));
    if (s_enabled != -1) s_interval = uint32_t(s_interval_pref);
}

void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc) {
    resolve();
    if (s_enabled != 1) return;
    free_all();
    s_bios = bios_checksum;
    s_entry = entry_pc;
    s_ring = rbe_snap_ring_create(s_depth);
    s_ticks = static_cast<uint32_t*>(std::calloc(s_depth, sizeof(uint32_t)));
    s_thumbs = static_cast<PsxRewindThumb*>(std::calloc(s_depth, sizeof(PsxRewindThumb)));
    if (!s_ring || !s_ticks || !s_thumbs) {
        free_all();
        std::fprintf(stderr, "karvo: rewind alloc failed — disabled\n");
        s_enabled = 0;
        return;
    }
    s_list_size = s_depth;
    s_configured = 1;
    s_frame = 0;
    s_last_capture_frame = 0xFFFFFFFFu;
    s_count = 0;
    s_sel = 0;
    // The span is what a full ring holds: its snapshots, one interval apart.
    uint32_t kept = rbe_snap_ring_depth(s_ring);
    if (kept > s_list_size) kept = s_list_size;
    std::fprintf(stderr, "karvo: rewind on (interval=%u fmv=%u depth=%u ~%.1fs) — F8 / View / L3\n",
                 s_interval, s_fmv_interval, s_depth, double(s_interval) * double(kept) / 60.0);
}

void psx_rewind_shutdown(void) {
    free_all();
}

int psx_rewind_enabled(void) {
    return ready() ? 1 : 0;
}

int psx_rewind_is_open(void) {
    return s_open;
}

uint32_t psx_rewind_snap_count(void) {
    resolve();
    return s_count;
}

int psx_rewind_needs_present(void) {
    return (s_slide > 0.01f || s_open || s_anim_dir != 0) ? 1 : 0;
}

float psx_rewind_slide(void) {
    return s_slide;
}

void psx_rewind_poll(CPUState* cpu, uint32_t resume_pc) {
    if (!ready()) return;
    if (s_load_pending) {
        load_pending(cpu);
        return;
    }
    if (s_capture_due && !s_open && cpu && !(s_m.netplay_active && s_m.netplay_active()) && !s_title_blocked)
        capture(cpu, resume_pc);
}

void psx_rewind_note_frame(void) {
    if (!ready() || s_open) return;
    if ((s_m.netplay_active && s_m.netplay_active()) || s_title_blocked) return;
    ++s_frame;
    uint32_t interval = s_interval;
    if (s_m.movie_playing && s_m.movie_playing() && s_fmv_interval < interval) interval = s_fmv_interval;
    if (s_capture_due) return;
    if (s_last_capture_frame == 0xFFFFFFFFu || s_frame - s_last_capture_frame >= interval) {
        s_capture_due = 1;
        s_armed_frame = s_frame;
        // Taken at the first safe point of this frame, not at the next
        // periodic poll some frames later.
        psx_irq_want_poll();
    }
}

int psx_rewind_wants_poll(void) {
    if (!s_configured || !s_ring) return 0;
    return s_load_pending || (s_capture_due && !s_open);
}

void psx_rewind_present_tick(uint32_t now_ms) {
    if (s_anim_dir == 0) return;
    if (s_anim_t0 == 0) s_anim_t0 = now_ms ? now_ms : 1;
    float p = float(now_ms - s_anim_t0) / 180.0f;
    if (now_ms < s_anim_t0) p = 0.0f;
    if (p > 1.0f) p = 1.0f;
    const float e = 1.0f - (1.0f - p) * (1.0f - p);
    if (s_anim_dir > 0) {
        s_slide = e;
        if (e >= 0.999f) s_slide = 1.0f, s_anim_dir = 0, s_anim_t0 = 0;
    } else {
        s_slide = 1.0f - e;
        if (s_slide <= 0.001f) s_slide = 0.0f, s_anim_dir = 0, s_anim_t0 = 0;
    }
}

int psx_rewind_toggle(void) {
    if (!ready()) {
        const char* why = savestate_unavailable_reason();
        if (!s_configured && why && *why) {
            // Settings cannot help a run without a game entry.
            char msg[300];
            std::snprintf(msg, sizeof msg, "Rewind is unavailable: %s", why);
            host_osd_push(msg, 2400);
        } else {
            host_osd_push("Rewind is off — enable it in Settings", 1800);
        }
        return 0;
    }
    if (s_m.netplay_active && s_m.netplay_active()) {
        host_osd_push("Rewind off during netplay", 1500);
        return 0;
    }
    if (s_open) {
        close_panel();
        return 1;
    }
    if (s_title_blocked) {
        host_osd_push("Rewind is off in this mode", 1500);
        return 0;
    }
    s_open = 1;
    s_anim_dir = 1;
    s_anim_t0 = 0;
    // A button still down from opening does nothing until released.
    s_left_was = s_right_was = s_acc_was = s_can_was = 1;
    s_rep_dir = 0;
    if (s_count) {
        s_sel = s_count - 1;
        host_osd_push("Rewind", 1200);
    } else {
        host_osd_push("Rewind (no snaps yet)", 1200);
    }
    s_panel_dirty = 1;
    return 1;
}

void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint32_t now_ms) {
    if (!s_open) return;
    left = left ? 1 : 0, right = right ? 1 : 0, accept = accept ? 1 : 0, cancel = cancel ? 1 : 0;
    const int left_edge = left && !s_left_was, right_edge = right && !s_right_was;
    const int acc_edge = accept && !s_acc_was, can_edge = cancel && !s_can_was;
    s_left_was = left, s_right_was = right, s_acc_was = accept, s_can_was = cancel;
    if (accept) {
        if (can_edge) {
            close_panel();
            return;
        }
        if (acc_edge) {
            if (s_count) do_accept();
            return;
        }
    } else if (can_edge) {
        close_panel();
        return;
    }
    if (left_edge || right_edge) {
        const int dir = left_edge ? -1 : 1;
        step(dir);
        s_panel_dirty = 1;
        s_rep_dir = dir;
        s_rep_next = now_ms + 280;
        return;
    }
    if (!left && !right) {
        s_rep_dir = 0;
        return;
    }
    const int held = left ? -1 : 1;
    if (held == s_rep_dir && int32_t(now_ms - s_rep_next) >= 0) {
        step(held);
        s_rep_next = now_ms + 70;
    }
}

int psx_rewind_move(int delta) {
    if (!s_open) return 0;
    step(delta);
    return int(s_count);
}

int psx_rewind_accept(void) {
    if (!s_open || !s_count) return 0;
    do_accept();
    return 1;
}

int psx_rewind_cancel(void) {
    if (!s_open) return 0;
    close_panel();
    return 1;
}

int psx_rewind_set_title_blocked(int blocked) {
    if (blocked) {
        s_capture_due = 0;
        if (s_open) close_panel();
    }
    s_title_blocked = blocked ? 1 : 0;
    return s_title_blocked;
}

int psx_rewind_title_blocked(void) {
    return s_title_blocked;
}

int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    if (!(s_slide > 0.01f)) return 0;
    if (s_panel_dirty) redraw_panel();
    if (pixels) *pixels = s_panel;
    if (width) *width = PSX_REWIND_PANEL_W;
    if (height) *height = PSX_REWIND_PANEL_H;
    return 1;
}

void psx_rewind_set_machine(const PsxRewindMachine* machine) {
    s_m = machine ? *machine : kRealMachine;
}

void psx_rewind_set_observer(void (*observer)(int kind, uint32_t tick)) {
    s_observer = observer;
}

void psx_rewind_reset_for_tests(void) {
    free_all();
    s_enabled = -1;
    s_interval = 15;
    s_fmv_interval = 4;
    s_depth = 50;
    s_enabled_pref = s_interval_pref = s_depth_pref = -1;
    s_frame = 0;
    s_last_capture_frame = 0xFFFFFFFFu;
    s_title_blocked = 0;
    s_left_was = s_right_was = s_acc_was = s_can_was = 0;
    s_rep_dir = 0;
    s_rep_next = 0;
    s_m = kRealMachine;
    s_observer = nullptr;
}

const uint32_t* psx_rewind_ticks(void) {
    return s_ticks;
}
const PsxRewindThumb* psx_rewind_thumb(uint32_t i) {
    return i < s_count ? &thumb_at(i) : nullptr;
}
uint32_t psx_rewind_selected(void) {
    return s_sel;
}
uint32_t psx_rewind_frame(void) {
    return s_frame;
}
uint32_t psx_rewind_interval(void) {
    resolve();
    return s_interval;
}
uint32_t psx_rewind_fmv_interval(void) {
    resolve();
    return s_fmv_interval;
}
uint32_t psx_rewind_depth(void) {
    resolve();
    return s_depth;
}
int psx_rewind_capture_armed(void) {
    return s_capture_due;
}
int psx_rewind_load_pending(void) {
    return s_load_pending;
}
const RbeSnapRing* psx_rewind_ring(void) {
    return s_ring;
}

}  // extern "C"

namespace {

void redraw_panel() {
    using namespace overlay_draw;
    const Image im{s_panel, PSX_REWIND_PANEL_W, PSX_REWIND_PANEL_H};
    constexpr uint32_t kBack = 0xE0101218u, kLabel = 0xFFE2E5EBu, kGold = 0xFFFFD24Du;
    fill(im, 0, 0, im.w, im.h, kBack);
    text(im, 12, 8, "REWIND", kGold);
    char buf[64];
    if (s_count) {
        std::snprintf(buf, sizeof buf, "%d / %u   F%u", int(s_sel) + 1, s_count, s_ticks[s_sel]);
        text(im, 120, 8, buf, 0xFFE8E8E8u);
    } else {
        text(im, 120, 8, "NO SNAPSHOTS YET", 0xFF888888u);
    }
    dpad(im, 14, 156);
    text(im, 36, 159, "SEEK", kLabel);
    for (int k = 0; k <= 10; ++k) {
        block2(im, 120 + k - 1, 158 + k - 1, kCross);
        block2(im, 130 - k - 1, 158 + k - 1, kCross);
    }
    text(im, 140, 159, "LOAD", kLabel);
    circle(im, 225, 163, kBack);
    text(im, 240, 159, "CLOSE", kLabel);
    char key[48];
    host_keymap_label(kHotkeyRewind, key, sizeof key);
    std::snprintf(buf, sizeof buf, "%s MENU", key[0] ? key : "F8");
    text(im, 512, 159, buf, 0xFFAAAAAAu);
    for (uint32_t i = 0; i < s_count; ++i) {
        const int x = 260 + (int(i) - int(s_sel)) * 106;
        const bool sel = i == s_sel;
        if (x >= 640 || x < (sel ? -120 : -96)) continue;
        if (sel) {
            frame(im, x - 3, 17, 126, 96, 3, kGold);
            thumb(im, x, 20, 120, 90, thumb_at(i).pixels);
        } else {
            const int tx = i < s_sel ? x : x + 24;
            frame(im, tx - 1, 27, 98, 74, 1, 0xFF3A3A3Au);
            thumb(im, tx, 28, 96, 72, thumb_at(i).pixels);
        }
    }
    s_panel_dirty = 0;
}

}  // namespace
