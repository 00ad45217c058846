/* Load acceleration (VSync-query high-level emulation). Performs the routine
 * instruction for instruction from the timing table: same steps, loads,
 * stores, fetches and interrupt checks as the compiled routine, without the
 * GPU-status and root-counter reads the query mode ignores. Uses its own
 * copies of the inline charging helpers. */
#include "runtime/exec/load_accel.h"

#include <cstdio>

#include "include/psx_cycles_inline.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_loads.h"
#include "runtime/devices/cdrom.h"
#include "runtime/exec/psx_bios_backend.h"
#include "runtime/exec/psx_precise_slice.h"

namespace {
// A call either falls back with 0 before any guest register changes, or runs the whole query and
// returns 1 with the guest at its return address. Before the timed steps, a handled call made
// during a disc load may skip guest time up to the next event, depending on which call site it
// came from. The address-matching and direct entry points share one body, one set of switches and
// one set of counters. Configuration and site lists are plain static state that must be filled in
// before the matching entry or the site tests can take effect.
constexpr uint32_t k_sites = 48;
// Shortest and longest skip in cycles, both inclusive.
constexpr uint32_t k_jump_min = 65, k_jump_max = 1200000;

uint32_t s_cfg_func, s_cfg_counter, s_cfg_gpustat_ptr, s_cfg_timer1_ptr, s_cfg_timer1_cache;
uint32_t s_enabled = 1, s_horizon_enabled = 1, s_extra_horizon_enabled = 1, s_horizon_any = 0;
uint32_t s_horizon_sites[k_sites], s_extra_horizon_sites[k_sites];
uint32_t s_horizon_site_count, s_extra_horizon_site_count;
uint64_t s_calls, s_handled, s_fallback_mode, s_fallback_diagnostic, s_fallback_layout;
uint64_t s_horizon_hits, s_horizon_cycles, s_extra_horizon_hits, s_extra_horizon_cycles;
// Null means the real CD-ROM query is used; the same holds for the second probe.
int (*s_load_probe)(void) = nullptr;
uint32_t (*s_cd_irq_probe)(uint32_t) = nullptr;

bool listed(const uint32_t* list, uint32_t n, uint32_t a) {
    for (uint32_t i = 0; i < n; ++i)
        if (list[i] == a) return true;
    return false;
}

// Zero, a duplicate and anything after the 48th address are dropped without notice.
void add_site(uint32_t* list, uint32_t& n, uint32_t a) {
    if (!a || n >= k_sites || listed(list, n, a)) return;
    list[n++] = a;
}

// Skips idle time for a caller polling during a load. It must see r31 as the caller left it, since
// the return address identifies the site.
void horizon_jump(CPUState* cpu) {
    const uint32_t site = cpu->gpr[31];
    const bool main_site = listed(s_horizon_sites, s_horizon_site_count, site);
    // An address in both lists counts as a main site, so the extra switch does not affect it.
    const bool extra_site = !main_site && listed(s_extra_horizon_sites, s_extra_horizon_site_count, site);
    if (!s_horizon_enabled || (s_load_probe ? s_load_probe() : cdrom_load_in_progress()) != 1) return;
    // s_horizon_any lifts only the site test; the horizon switch and a running load are still
    // required.
    if (!(main_site || (extra_site && s_extra_horizon_enabled) || s_horizon_any)) return;
    uint32_t n = cycles_to_next_event();
    // When the next event is too close to be worth a skip, the time to the CD interrupt is used.
    // With an event in 40 cycles and the CD interrupt in 30000, the skip is 30000; with both at 40
    // there is none.
    if (n <= 64) {
        n = s_cd_irq_probe ? s_cd_irq_probe(0xFFFFFFFFu) : cdrom_cycles_to_irq(0xFFFFFFFFu);
        if (n < k_jump_min || n == 0xFFFFFFFFu) return;
    }
    // Applies to both sources, so an event 1200001 cycles away gives no skip at all, not a
    // shortened one.
    if (n < k_jump_min || n > k_jump_max) return;
    psx_advance_cycles(n);
    if (extra_site) {
        s_extra_horizon_hits++;
        s_extra_horizon_cycles += n;
    } else {
        s_horizon_hits++;
        s_horizon_cycles += n;
    }
}

// The pc is recorded before the write, so anything that looks at it during the write sees the
// right instruction.
void store(CPUState* cpu, uint32_t pc, uint32_t address, uint32_t value) {
    g_debug_last_store_pc = pc;
    cpu->write_word(address, value);
}

// Each call adds to s_calls and to exactly one of handled or the three fallback counters. The
// guest's r4 must be 0xFFFFFFFF, the query argument; other values are left to the compiled
// routine.
int perform(CPUState* cpu, uint32_t f, uint32_t counter, uint32_t gpustat_ptr, uint32_t timer1_ptr,
            uint32_t timer1_cache) {
    s_calls++;
    uint32_t* r = cpu->gpr;
    if (!s_enabled || r[4] != 0xFFFFFFFFu) {
        s_fallback_mode++;
        return 0;
    }
    if (g_precise_mode) {
        s_fallback_diagnostic++;
        return 0;
    }
    // The two pointer cells must hold the GPU status and root counter 1 addresses, because the
    // steps below charge for reads of exactly those registers.
    if (cpu->read_word(gpustat_ptr) != 0x1F801814u || cpu->read_word(timer1_ptr) != 0x1F801110u) {
        s_fallback_layout++;
        return 0;
    }
    s_handled++;
    // Skipping first means the interrupt check at f + 64 comes after the skipped time and before
    // the counter is loaded.
    horizon_jump(cpu);

    // Order matters from here on: fetches, steps, loads and stores each act on the timing state in
    // the sequence the routine has. A fetch is made for every 16 bytes of code and again at the
    // jump target.
    psx_icache_fetch(cpu, f);
    psx_cyc_step(cpu, 0x4);
    // Overwritten by the next load, but it is the value the register holds while that load runs.
    r[2] = 0x80090000u;
    r[2] = psx_cyc_load_word(cpu, gpustat_ptr, 2, 0x4);
    psx_cyc_step(cpu, 0x8);
    r[3] = 0x80090000u;
    r[3] = psx_cyc_load_word(cpu, timer1_ptr, 3, 0x8);
    psx_icache_fetch(cpu, f + 16);
    psx_cyc_step(cpu, 0x20000000u);
    r[29] -= 32;
    // The masks of the three saves have the bits of the base and the stored register set:
    // 0xA0000000 is bits 31 and 29.
    psx_cyc_step(cpu, 0xA0000000u);
    store(cpu, f + 20, r[29] + 24, r[31]);
    psx_cyc_step(cpu, 0x20020000u);
    store(cpu, f + 24, r[29] + 20, r[17]);
    psx_cyc_step(cpu, 0x20010000u);
    store(cpu, f + 28, r[29] + 16, r[16]);
    psx_icache_fetch(cpu, f + 32);
    // Only the time of the two device reads is charged. Their values are replaced by 0, which does
    // not reach the caller: r2 is reloaded from the counter and r16 from the stack.
    psx_cyc_load_word_timing_only(cpu, 0x1F801814u, 16, 0x4);
    r[16] = 0;
    psx_cyc_load_word_timing_only(cpu, 0x1F801110u, 2, 0x8);
    r[2] = 0;
    psx_cyc_step(cpu, 0x8);
    r[3] = 0x80090000u;
    r[3] = psx_cyc_load_word(cpu, timer1_cache, 3, 0x8);
    psx_icache_fetch(cpu, f + 48);
    psx_cyc_step(cpu, 0x1);
    psx_cyc_step(cpu, 0xC);
    r[2] = r[2] - r[3];
    psx_cyc_step(cpu, 0x10);
    psx_cyc_step(cpu, 0x20004u);
    // With a cached value of 0x10, r2 is 0xFFFFFFF0 and r17 becomes 0xFFF0, until the caller's r17
    // is reloaded below.
    r[17] = r[2] & 0xFFFFu;
    psx_check_interrupts_at(cpu, f + 64);
    psx_icache_fetch(cpu, f + 64);
    psx_cyc_step(cpu, 0x4);
    r[2] = 0x80090000u;
    // This is the query's result; nothing after it writes r2 in this function.
    r[2] = psx_cyc_load_word(cpu, counter, 2, 0x4);
    psx_cyc_step(cpu, 0x0);
    psx_cyc_step(cpu, 0x1);
    psx_check_interrupts_at(cpu, f + 304);
    psx_icache_fetch(cpu, f + 304);
    // The saved registers come back from guest memory, not from host copies, so the loads are
    // charged and see what the stack holds now.
    r[31] = psx_cyc_load_word(cpu, r[29] + 24, 31, 0x20000000u);
    r[17] = psx_cyc_load_word(cpu, r[29] + 20, 17, 0x20000000u);
    r[16] = psx_cyc_load_word(cpu, r[29] + 16, 16, 0x20000000u);
    psx_cyc_step(cpu, 0x20000000u);
    r[29] += 32;
    psx_icache_fetch(cpu, f + 320);
    psx_cyc_step(cpu, 0x80000000u);
    psx_cyc_step(cpu, 0x1);
    // The last check gets the return address as its resume point, and pc is set only after it.
    psx_check_interrupts_at(cpu, r[31]);
    cpu->pc = r[31];
    return 1;
}
}  // namespace

extern "C" {

void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr) {
    s_cfg_func = func;
    s_cfg_counter = counter_addr;
    s_cfg_gpustat_ptr = gpustat_ptr_addr;
    s_cfg_timer1_ptr = timer1_ptr_addr;
    s_cfg_timer1_cache = timer1_cache_addr;
}

// A zero function address means not configured. A call that does not match returns 0 without being
// counted.
int psx_vsync_query_hle_try(CPUState* cpu, uint32_t address) {
    if (!s_cfg_func || address != s_cfg_func) return 0;
    return perform(cpu, s_cfg_func, s_cfg_counter, s_cfg_gpustat_ptr, s_cfg_timer1_ptr, s_cfg_timer1_cache);
}

// Takes its addresses from the caller, so it works without configuration and does no address
// match.
int psx_vsync_query_hle_enter(CPUState* cpu, uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                              uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr) {
    return perform(cpu, func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, timer1_cache_addr);
}

// Like the other three switches, it stores any nonzero flag as 1 and returns the new state.
int psx_vsync_query_hle_set_enabled(int flag) {
    return (int)(s_enabled = flag ? 1 : 0);
}
int psx_vsync_query_hle_set_horizon_enabled(int flag) {
    return (int)(s_horizon_enabled = flag ? 1 : 0);
}
int psx_vsync_query_hle_set_extra_horizon_enabled(int flag) {
    return (int)(s_extra_horizon_enabled = flag ? 1 : 0);
}
int psx_vsync_query_hle_set_horizon_any(int flag) {
    return (int)(s_horizon_any = flag ? 1 : 0);
}
void psx_vsync_query_hle_add_event_horizon_site(uint32_t address) {
    add_site(s_horizon_sites, s_horizon_site_count, address);
}
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t address) {
    add_site(s_extra_horizon_sites, s_extra_horizon_site_count, address);
}
// Either pointer may be null when only one total is wanted.
void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles) {
    if (hits) *hits = s_horizon_hits + s_extra_horizon_hits;
    if (cycles) *cycles = s_horizon_cycles + s_extra_horizon_cycles;
}

// Writes members without surrounding braces, for the caller to place in an object. The result is
// the full length needed, which is size or more when the text was cut.
int psx_vsync_query_hle_stats_json(char* buf, size_t size) {
    return std::snprintf(
        buf, size,
        "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,\"calls\":%"
        "llu,"
        "\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,\"fallback_layout\":%llu,"
        "\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,\"extra_horizon_sites\":%u,"
        "\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
        (int)s_enabled, (int)s_horizon_enabled, (int)s_extra_horizon_enabled, (int)s_horizon_any,
        (unsigned long long)s_calls, (unsigned long long)s_handled, (unsigned long long)s_fallback_mode,
        (unsigned long long)s_fallback_diagnostic, (unsigned long long)s_fallback_layout,
        s_horizon_site_count, (unsigned long long)s_horizon_hits, (unsigned long long)s_horizon_cycles,
        s_extra_horizon_site_count, (unsigned long long)s_extra_horizon_hits,
        (unsigned long long)s_extra_horizon_cycles);
}

void psx_vsync_query_hle_reset_for_tests(void) {
    s_cfg_func = s_cfg_counter = s_cfg_gpustat_ptr = s_cfg_timer1_ptr = s_cfg_timer1_cache = 0;
    s_enabled = s_horizon_enabled = s_extra_horizon_enabled = 1;
    s_horizon_any = 0;
    // Clearing the counts is enough, as lookups never read past them.
    s_horizon_site_count = s_extra_horizon_site_count = 0;
    s_calls = s_handled = s_fallback_mode = s_fallback_diagnostic = s_fallback_layout = 0;
    s_horizon_hits = s_horizon_cycles = s_extra_horizon_hits = s_extra_horizon_cycles = 0;
    s_load_probe = nullptr;
    s_cd_irq_probe = nullptr;
}

// Each probe is replaced on its own; passing null brings back the real CD-ROM query for that one.
void psx_vsync_query_hle_set_cdrom_for_tests(int (*load_in_progress)(void),
                                             uint32_t (*cycles_to_irq)(uint32_t)) {
    s_load_probe = load_in_progress;
    s_cd_irq_probe = cycles_to_irq;
}

}  // extern "C"
