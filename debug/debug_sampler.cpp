// Phase sampler thread and its counters. The thread is started once by the
// server's start-up and runs for the life of the process.
#include "debug/debug_sampler.h"

#include <atomic>
#include <string>

#include "platform/clock.h"
#include "platform/thread.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/overlay_loader.h"

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;
// Works as a modulo only because the slot count is a power of two: 4096 slots give the mask 4095.
constexpr uint32_t kHotMask = DEBUG_PHASE_HOT_SLOTS - 1;

// Parallel arrays: index i in each of them belongs to the second stamped in s_phase_sec[i]. The
// per-second counters start over when the bucket is reused, while the two `_all` counters keep
// growing.
std::atomic<uint64_t> s_phase_sec[DEBUG_PHASE_BUCKETS];
std::atomic<uint32_t> s_phase_total[DEBUG_PHASE_BUCKETS];
std::atomic<uint32_t> s_phase_interp[DEBUG_PHASE_BUCKETS];
std::atomic<uint32_t> s_phase_native[DEBUG_PHASE_BUCKETS];
std::atomic<uint32_t> s_phase_static[DEBUG_PHASE_BUCKETS];
std::atomic<uint32_t> s_phase_gpu[DEBUG_PHASE_BUCKETS];
std::atomic<uint32_t> s_phase_exc[DEBUG_PHASE_BUCKETS];
std::atomic<uint64_t> s_phase_samples_all;
std::atomic<uint64_t> s_phase_interp_all;

struct HotTable {
    std::atomic<uint32_t> addr[DEBUG_PHASE_HOT_SLOTS];  // guest address, 0 = free
    std::atomic<uint64_t> count[DEBUG_PHASE_HOT_SLOTS];
    // Also counts samples whose address was 0, so it can exceed the sum of the counts plus drops.
    std::atomic<uint64_t> total;  // every sample of the table's phase
    std::atomic<uint64_t> drops;  // samples whose address found no entry
};
HotTable s_phot;   // native overlay functions
HotTable s_phots;  // precompiled game functions

// The emulation's own answers: single-word reads of what it updates.
int emu_phase(void*) {
    return psx_exec_phase();
}
uint32_t emu_native_fn(void*) {
    return overlay_loader_native_inprogress();
}
uint32_t emu_last_fn_entry(void*) {
    return __atomic_load_n(&g_psx_last_fn_entry, __ATOMIC_RELAXED);
}
int emu_in_exception(void*) {
    return psx_get_in_exception();
}
const DebugPhaseSource kEmuSource = {emu_phase, emu_native_fn, emu_last_fn_entry, emu_in_exception, nullptr};

// Holds only the pointer, so a replacement source must stay alive for as long as passes may use
// it.
std::atomic<const DebugPhaseSource*> s_source{&kEmuSource};
std::atomic<int> s_stop{0};
platform::Thread* s_thread = nullptr;  // only start and the tests' stop touch it

void bump(std::atomic<uint32_t>& v) {
    v.fetch_add(1, kRelaxed);
}
void bump(std::atomic<uint64_t>& v) {
    v.fetch_add(1, kRelaxed);
}

// Open addressing with linear probing. Address 4 hashes to 0x9E3779B1, whose low 12 bits are 2481,
// so it may sit in slots 2481 to 2496. Entries leave only when the whole table is cleared, so a
// free slot proves the address is not stored further along. If all 16 slots hold other addresses,
// the sample becomes a drop.
void hot_count(HotTable& t, uint32_t a) {
    const uint32_t h = (a / 4) * 0x9E3779B1u;
    for (uint32_t k = 0; k < DEBUG_PHASE_HOT_PROBES; ++k) {
        const uint32_t i = (h + k) & kHotMask;
        const uint32_t held = t.addr[i].load(kRelaxed);
        if (held == a) {
            bump(t.count[i]);
            return;
        }
        if (held == 0) {
            t.count[i].store(1, kRelaxed);
            t.addr[i].store(a, kRelaxed);
            return;
        }
    }
    bump(t.drops);
}

void clear_hot(HotTable& t) {
    for (uint32_t i = 0; i < DEBUG_PHASE_HOT_SLOTS; ++i) {
        t.addr[i].store(0, kRelaxed);
        t.count[i].store(0, kRelaxed);
    }
    t.total.store(0, kRelaxed);
    t.drops.store(0, kRelaxed);
}

// The stop flag is read once per pass, so a stop request takes effect after the current sleep and
// its sample.
void sampler_main(void*) {
    while (!s_stop.load(std::memory_order_acquire)) {
        const platform::HostClock& c = platform::host_clock();
        c.sleep_ns(c.user, 1000000);
        debug_sampler_sample(debug_sampler_now_ms());
    }
}

}  // namespace

extern "C" {

uint64_t debug_sampler_now_ms(void) {
    const platform::HostClock& c = platform::host_clock();
    const uint64_t ticks = c.counter(c.user), hz = c.frequency(c.user);
    if (!hz) return 0;
    // Splitting off whole seconds keeps the multiplication by 1000 from overflowing on large tick
    // counts. With hz 10,000,000 and 25,000,000 ticks this gives 2000 + 500 = 2500 ms.
    return ticks / hz * 1000 + ticks % hz * 1000 / hz;
}

// Uses one source for the whole pass, even if another is set meanwhile. Samples whose phase is
// outside 1 to 4 show up only in the total, and exc is counted on top of the phase, so the phase
// counts and exc need not add up to the total.
void debug_sampler_sample(uint64_t now_ms) {
    const DebugPhaseSource* src = s_source.load(std::memory_order_acquire);
    const uint64_t s = now_ms / 1000;
    const unsigned i = unsigned(s % DEBUG_PHASE_BUCKETS);
    // The bucket still holds an older second and is emptied on first use. At 130,500 ms, s is 130
    // and i is 2, which may still carry second 66. A second without any pass leaves its old bucket
    // in place, so readers must compare the stamp.
    if (s_phase_sec[i].load(kRelaxed) != s) {
        s_phase_sec[i].store(s, kRelaxed);
        for (auto* b :
             {s_phase_total, s_phase_interp, s_phase_native, s_phase_static, s_phase_gpu, s_phase_exc})
            b[i].store(0, kRelaxed);
    }
    bump(s_phase_total[i]);
    bump(s_phase_samples_all);
    switch (src->phase(src->user)) {
        case DEBUG_PHASE_INTERP:
            bump(s_phase_interp[i]);
            bump(s_phase_interp_all);
            break;
        case DEBUG_PHASE_NATIVE: {
            bump(s_phase_native[i]);
            bump(s_phot.total);
            const uint32_t a = src->native_fn(src->user);
            if (a) hot_count(s_phot, a);
            break;
        }
        case DEBUG_PHASE_STATIC: {
            bump(s_phase_static[i]);
            bump(s_phots.total);
            const uint32_t a = src->last_fn_entry(src->user);
            if (a) hot_count(s_phots, a);
            break;
        }
        case DEBUG_PHASE_GPU:
            bump(s_phase_gpu[i]);
            break;
        default:
            break;
    }
    if (src->in_exception(src->user)) bump(s_phase_exc[i]);
}

int debug_sampler_start(void) {
    if (s_thread) return 1;
    // Cleared before the thread exists; a flag left at 1 by an earlier stop would end the new
    // thread at once.
    s_stop.store(0, std::memory_order_release);
    std::string err;
    s_thread = platform::thread_start("psx-dbg-phase", platform::ThreadPriority::Normal, sampler_main,
                                      nullptr, &err);
    // After a failure s_thread stays null, so a later call tries again.
    return s_thread ? 1 : 0;
}

void debug_sampler_set_source(const DebugPhaseSource* source) {
    // The release store pairs with the acquire load in the pass, so the source's fields must be
    // filled in before this call.
    s_source.store(source ? source : &kEmuSource, std::memory_order_release);
}

void debug_sampler_bucket(int index, DebugPhaseBucket* out) {
    if (!out) return;
    // The unsigned conversion keeps negative indexes in range: -1 becomes 63.
    const unsigned i = unsigned(index) % DEBUG_PHASE_BUCKETS;
    out->sec = s_phase_sec[i].load(kRelaxed);
    out->total = s_phase_total[i].load(kRelaxed);
    out->interp = s_phase_interp[i].load(kRelaxed);
    out->native = s_phase_native[i].load(kRelaxed);
    out->precompiled = s_phase_static[i].load(kRelaxed);
    out->gpu = s_phase_gpu[i].load(kRelaxed);
    out->exc = s_phase_exc[i].load(kRelaxed);
}

// Each value is loaded on its own, so a pass running meanwhile can leave the totals slightly out
// of step with each other.
void debug_sampler_totals(DebugPhaseTotals* out) {
    if (!out) return;
    out->samples_all = s_phase_samples_all.load(kRelaxed);
    out->interp_all = s_phase_interp_all.load(kRelaxed);
    out->native_total = s_phot.total.load(kRelaxed);
    out->native_drops = s_phot.drops.load(kRelaxed);
    out->static_total = s_phots.total.load(kRelaxed);
    out->static_drops = s_phots.drops.load(kRelaxed);
}

uint32_t debug_sampler_hot_entry(int table, int index, uint64_t* samples) {
    // Any table value other than DEBUG_PHASE_HOT_STATIC selects the native table.
    const HotTable& t = table == DEBUG_PHASE_HOT_STATIC ? s_phots : s_phot;
    const unsigned i = unsigned(index) & kHotMask;
    if (samples) *samples = t.count[i].load(kRelaxed);
    return t.addr[i].load(kRelaxed);
}

void debug_sampler_stop(void) {
    if (!s_thread) return;
    s_stop.store(1, std::memory_order_release);
    platform::thread_join(s_thread);
    // Set to null only after the join, which lets debug_sampler_start create a new thread.
    s_thread = nullptr;
}

// Takes no lock against a running pass, so stop the thread first if the counters must all end at
// zero. The selected source is left as it is.
void debug_sampler_reset(void) {
    for (unsigned i = 0; i < DEBUG_PHASE_BUCKETS; ++i) {
        s_phase_sec[i].store(0, kRelaxed);
        for (auto* b :
             {s_phase_total, s_phase_interp, s_phase_native, s_phase_static, s_phase_gpu, s_phase_exc})
            b[i].store(0, kRelaxed);
    }
    s_phase_samples_all.store(0, kRelaxed);
    s_phase_interp_all.store(0, kRelaxed);
    clear_hot(s_phot);
    clear_hot(s_phots);
}

}  // extern "C"
