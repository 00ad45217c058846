// Guest-cycle profile; the sample ring is allocated on the first sample.
#include "state/guest_cycle_profile.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "runtime/core/bus_deps.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "state/freeze_heartbeat.h"

extern "C" {
__attribute__((weak)) uint32_t g_psx_last_block = 0;  // nothing sets it here
}
extern "C" __attribute__((weak)) uint32_t overlay_loader_native_inprogress(void) {
    return 0;
}

namespace {
std::atomic<GcpSample*> s_gcp{nullptr};
std::atomic<uint64_t> s_gcp_total{0};
uint32_t s_period = 4096;

// Adapts the cycle service's callback: the number of periods it reports becomes the weight of a
// single sample, and the third argument is not used.
void hook(uint64_t now, uint32_t periods, uint64_t) {
    gcp_record(now, periods);
}
}  // namespace

extern "C" {

uint32_t guest_cycle_profile_install(void) {
    const char* v = std::getenv("PSX_GCP_PERIOD");
    // Base 0 lets the variable be decimal, hex or octal, so 0x1000 gives 4096; unset or empty text
    // falls back to the default.
    s_period = v && *v ? uint32_t(std::strtoul(v, nullptr, 0)) : 4096u;
    psx_cycle_sample_hook = hook;
    psx_cycle_sample_period = s_period;
    return s_period;
}

void gcp_record(uint64_t cycle, uint32_t weight) {
    GcpSample* ring = s_gcp.load(std::memory_order_acquire);
    if (!ring) {
        ring = static_cast<GcpSample*>(std::calloc(GCP_CAPACITY, sizeof(GcpSample)));
        // Out of memory drops this sample without counting it, and the next one tries the
        // allocation again.
        if (!ring) return;
        s_gcp.store(ring, std::memory_order_release);
    }
    // A load and a later store, not an atomic increment, so the count is right only with one
    // recording thread.
    const uint64_t total = s_gcp_total.load(std::memory_order_relaxed);
    GcpSample& s = ring[total & (GCP_CAPACITY - 1)];
    s.cycle = cycle;
    s.frame = uint32_t(s_frame_count);
    s.block = g_psx_last_block;
    s.fn_entry = g_psx_last_fn_entry;
    // Register 31 holds the return address on MIPS; 0 stands in when there is no CPU state to
    // read.
    s.ra = debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0;
    s.native = overlay_loader_native_inprogress();
    s.disp = g_debug_current_func_addr;
    s.weight = weight;
    s.phase = uint8_t(psx_exec_phase());
    s.in_exc = uint8_t(psx_get_in_exception());
    // Published last with release order, so a reader that acquires the new total finds the slot
    // already filled.
    s_gcp_total.store(total + 1, std::memory_order_release);
}

uint32_t guest_cycle_profile_period(void) {
    return s_period;
}
uint64_t guest_cycle_profile_total(void) {
    return s_gcp_total.load();
}
uint64_t guest_cycle_profile_capacity(void) {
    return GCP_CAPACITY;
}
uint64_t guest_cycle_profile_oldest(void) {
    const uint64_t t = s_gcp_total.load();
    // With 524290 samples taken, the first two have been overwritten and 2 is the oldest left.
    return t < GCP_CAPACITY ? 0 : t - GCP_CAPACITY;
}

int guest_cycle_profile_get(uint64_t seq, GcpSample* out) {
    const uint64_t t = s_gcp_total.load(std::memory_order_acquire);
    GcpSample* ring = s_gcp.load();
    if (!out || !ring || seq >= t || t - seq > GCP_CAPACITY) return 0;
    *out = ring[seq & (GCP_CAPACITY - 1)];
    return 1;
}

int guest_cycle_profile_write_csv(const char* path, uint32_t first_frame, uint32_t last_frame,
                                  uint64_t* out_count, uint64_t* out_weight) {
    FILE* f = path ? std::fopen(path, "wb") : nullptr;
    if (!f) return 0;
    std::fputs("seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n", f);
    uint64_t lines = 0, weights = 0;
    // The total is read anew on each pass, so samples taken while the file is being written are
    // included; ones overwritten meanwhile fail the get and are skipped.
    for (uint64_t s = guest_cycle_profile_oldest(); s < guest_cycle_profile_total(); ++s) {
        GcpSample x;
        if (!guest_cycle_profile_get(s, &x)) continue;
        // Both frame bounds are inclusive.
        if (x.frame < first_frame || x.frame > last_frame) continue;
        std::fprintf(f, "%llu,%llu,%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n", (unsigned long long)s,
                     (unsigned long long)x.cycle, x.frame, x.weight, unsigned(x.phase), unsigned(x.in_exc),
                     x.block, x.fn_entry, x.ra, x.native, x.disp);
        lines++;
        weights += x.weight;
    }
    std::fclose(f);
    if (out_count) *out_count = lines;
    if (out_weight) *out_weight = weights;
    return 1;
}

}  // extern "C"
