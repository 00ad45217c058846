/* Root counters: count, mode, target and toggle state of the three timers,
 * their clock sources (CPU, dot clock = CPU / 5, horizontal blank, CPU / 8),
 * target and wrap events and the interrupts they raise (I_STAT bits 4-6).
 * Called by the I/O dispatch (registers), the device scheduler (advance and
 * cycles to the next interrupt), idle skip, savestates and the debug server.
 *
 * Design notes:
 * - frac[i] stays below the divider of the counter's current source.
 * - A mode write resets count, fraction and toggle, so a source change never
 *   inherits a fraction of another divider. */
#include "runtime/core/timers.h"

#include <cstring>

#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_video_timing.h"
#include "state/event_ring.h"

namespace {

enum : uint32_t {
    kModeResetOnTarget = 1u << 3,
    kModeIrqTarget = 1u << 4,
    kModeIrqWrap = 1u << 5,
    kModeRepeat = 1u << 6,
    kModeToggle = 1u << 7,
    kModeSrc0 = 1u << 8,
    kModeSrc1 = 1u << 9,
    kModeNoIrq = 1u << 10,    // interrupt line, 1 = no request
    kModeReached = 1u << 11,  // target reached since the last mode read
    kModeWrapped = 1u << 12,  // 0xFFFF reached since the last mode read
};

constexpr uint32_t kTimerBase = 0x1F801100u;
constexpr uint32_t kDotDivider = 5;
constexpr uint32_t kSysDiv8 = 8;

struct Timer {
    uint16_t count;   // counter value
    uint32_t mode;    // bits 0-12
    uint16_t target;  // target value
    uint32_t toggle;  // 0 or 1, toggle mode only
};

Timer timers[3];
uint32_t timer_frac[3];                       // CPU cycles towards the next tick
constexpr uint32_t timer_irq[3] = {4, 5, 6};  // I_STAT bits

uint32_t hblank_length() {
    return g_psx_hblank_cycles ? g_psx_hblank_cycles : 1;
}

// CPU cycles per tick of the counter's source, 1 for the CPU clock.
[[gnu::always_inline]] inline uint32_t divider(int i) {
    const uint32_t m = timers[i].mode;
    if (i == 0 && (m & kModeSrc0)) return kDotDivider;
    if (i == 1 && (m & kModeSrc0)) return hblank_length();
    if (i == 2 && (m & kModeSrc1)) return kSysDiv8;
    return 1;
}

void timer_fire_irq(int i) {
    Timer& t = timers[i];
    g_timer_irq_fired[i] += 1;
    if (t.mode & kModeToggle) {
        t.toggle ^= 1u;
        if (t.toggle) {
            t.mode &= ~kModeNoIrq;
            psx_irq_raise(timer_irq[i], (uint32_t)i);
        } else {
            t.mode |= kModeNoIrq;
        }
    } else {
        t.mode &= ~kModeNoIrq;
        psx_irq_raise(timer_irq[i], (uint32_t)i);
        t.mode |= kModeNoIrq;
    }
    if (!(t.mode & kModeRepeat)) t.mode &= ~(kModeIrqTarget | kModeIrqWrap);
    event_ring_record_aux(10, (uint8_t)(24 + i), t.count);
}

// Ticks until the target is next reached: a target equal to the count is
// reached again only after a full wrap.
uint32_t ticks_to_target(const Timer& t) {
    uint32_t d = (uint32_t)(t.target - t.count) & 0xFFFFu;
    return d ? d : 0x10000u;
}

__attribute__((noinline)) void timer_advance_counts_past_events(int i, uint32_t ticks) {
    Timer& t = timers[i];
    while (ticks) {
        const uint32_t to_overflow = 0x10000u - t.count;
        const uint32_t to_target = ticks_to_target(t);
        const uint32_t m = ticks < to_target ? ticks : to_target;
        const uint32_t step = m < to_overflow ? m : to_overflow;
        const uint32_t old = t.count;
        t.count = (uint16_t)(old + step);
        ticks -= step;
        if (step == to_target) {
            t.mode |= kModeReached;
            if (t.mode & kModeIrqTarget) timer_fire_irq(i);
            if (t.mode & kModeResetOnTarget) t.count = 0;
        }
        if (old + step > 0xFFFFu || m >= to_overflow) {
            t.mode |= kModeWrapped;
            if (t.mode & kModeIrqWrap) timer_fire_irq(i);
        }
    }
}

// Short of both the target and the wrap nothing but the count moves.
[[gnu::always_inline]] inline void timer_advance_counts(int i, uint32_t ticks) {
    Timer& t = timers[i];
    if (ticks < 0x10000u - t.count && ticks < ticks_to_target(t)) {
        t.count = (uint16_t)(t.count + ticks);
        return;
    }
    timer_advance_counts_past_events(i, ticks);
}

// Ticks produced by n CPU cycles on the counter's source; keeps the rest.
[[gnu::always_inline]] inline uint32_t source_ticks(int i, uint32_t n) {
    const uint32_t div = divider(i);
    if (div == 1) return n;
    const uint32_t f32 = timer_frac[i] + n;
    if (f32 >= n && f32 < div) {  // no tick yet (and no wrap of the sum)
        timer_frac[i] = f32;
        return 0;
    }
    const uint64_t f = (uint64_t)timer_frac[i] + n;
    timer_frac[i] = (uint32_t)(f % div);
    return (uint32_t)(f / div);
}

template <int I>
inline void timer_advance_one(uint32_t cycles) {
    const uint32_t ticks = source_ticks(I, cycles);
    if (ticks) timer_advance_counts(I, ticks);
}

template <int I>
inline void timer_cycles_to_irq_one(uint32_t imask, uint64_t& best) {
    const Timer& t = timers[I];
    if (!(imask & (1u << timer_irq[I]))) return;
    const bool on_target = t.mode & kModeIrqTarget;
    const bool on_wrap = t.mode & kModeIrqWrap;
    if (!on_target && !on_wrap) return;
    const uint32_t to_overflow = 0x10000u - t.count;
    uint32_t ticks = to_overflow;
    if (on_target) {
        ticks = ticks_to_target(t);
        if (on_wrap && to_overflow < ticks) ticks = to_overflow;
    }
    uint64_t cycles = (uint64_t)ticks * divider(I);
    cycles = cycles > timer_frac[I] ? cycles - timer_frac[I] : 0;
    if (cycles < best) best = cycles;
}

// A register write can bring the next counter interrupt closer than the
// deadline the scheduler holds; recompute it so the interrupt lands on time.
void reschedule() {
    if (psx_in_device_service || g_psx_guest_time_frozen) return;
    if (psx_cycles_devices_synced_cycle() == psx_cycle_count)
        psx_devices_rovedeute_deadline();
    else
        psx_next_service_cycle = 0;
}

bool decode(uint32_t addr, int* index, uint32_t* reg) {
    if (addr < kTimerBase || addr > kTimerBase + 0x2Fu) return false;
    const uint32_t off = addr - kTimerBase;
    *index = (int)(off >> 4);
    *reg = off & 0xFu;
    return *reg == 0 || *reg == 4 || *reg == 8;
}

}  // namespace

extern "C" {

uint64_t g_timer_irq_fired[3];

void timers_init(void) {
    psx_devices_event_drop();
    std::memset(timers, 0, sizeof timers);
    std::memset(timer_frac, 0, sizeof timer_frac);
}

uint32_t timers_read(uint32_t addr) {
    int i;
    uint32_t reg;
    if (!decode(addr, &i, &reg)) return 0;
    Timer& t = timers[i];
    if (reg == 0) return t.count;
    if (reg == 8) return t.target;
    const uint32_t v = t.mode & 0x1FFFu;
    t.mode &= ~(kModeReached | kModeWrapped);
    return v;
}

void timers_write(uint32_t addr, uint32_t value) {
    int i;
    uint32_t reg;
    if (!decode(addr, &i, &reg)) return;
    Timer& t = timers[i];
    if (reg == 0) {
        t.count = (uint16_t)value;
    } else if (reg == 8) {
        t.target = (uint16_t)value;
    } else {
        t.mode = (value & 0x3FFu) | kModeNoIrq;
        t.count = 0;
        t.toggle = 0;
        timer_frac[i] = 0;
        event_ring_record_aux(9, (uint8_t)(24 + i), t.target);
    }
    reschedule();
}

void timers_advance(uint32_t cycles) {
    if (!cycles) return;
    // One call per timer with its index known, so that each source test
    // folds to the one bit it reads: the scheduler calls this at every step.
    timer_advance_one<0>(cycles);
    timer_advance_one<1>(cycles);
    timer_advance_one<2>(cycles);
}

uint32_t timers_cycles_to_irq(uint32_t imask) {
    uint64_t best = 0xFFFFFFFFull;
    timer_cycles_to_irq_one<0>(imask, best);
    timer_cycles_to_irq_one<1>(imask, best);
    timer_cycles_to_irq_one<2>(imask, best);
    return (uint32_t)best;
}

void timers_tick(uint32_t cycles) {
    psx_devices_event_drop();
    if (timers[1].mode & kModeSrc0) {
        for (uint32_t line = 0; line < g_psx_lines_per_frame; ++line) timer_advance_counts(1, 1);
    }
    if (!(timers[0].mode & kModeSrc0)) {
        for (uint32_t k = 0; k < cycles; ++k) timer_advance_counts(0, 1);
    }
    const uint32_t t2 = (timers[2].mode & kModeSrc1) ? cycles / 8 : cycles;
    for (uint32_t k = 0; k < t2; ++k) timer_advance_counts(2, 1);
}

void timers_get_snapshot(uint16_t count[3], uint32_t mode[3], uint16_t target[3], uint32_t toggle[3],
                         uint32_t frac[3]) {
    for (int i = 0; i < 3; ++i) {
        count[i] = timers[i].count;
        mode[i] = timers[i].mode;
        target[i] = timers[i].target;
        toggle[i] = timers[i].toggle;
        frac[i] = timer_frac[i];
    }
}

void timers_set_snapshot(const uint16_t count[3], const uint32_t mode[3], const uint16_t target[3],
                         const uint32_t toggle[3], const uint32_t frac[3]) {
    psx_devices_event_drop();
    for (int i = 0; i < 3; ++i) {
        timers[i].count = count[i];
        timers[i].mode = mode[i] & 0x1FFFu;
        timers[i].target = target[i];
        timers[i].toggle = toggle[i] ? 1u : 0u;
    }
    // A fraction from a damaged record is folded below its divider.
    for (int i = 0; i < 3; ++i) timer_frac[i] = frac[i] % divider(i);
}

void timers_get_debug(uint32_t index, uint16_t* count, uint16_t* target, uint32_t* mode, uint64_t* fired) {
    if (index > 2) return;
    if (count) *count = timers[index].count;
    if (target) *target = timers[index].target;
    if (mode) *mode = timers[index].mode;
    if (fired) *fired = g_timer_irq_fired[index];
}

}  // extern "C"
