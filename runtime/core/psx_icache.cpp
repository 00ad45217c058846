// Instruction-cache timing: word tags of the 4 KiB cache, line fills on a
// miss, the fixed cost of uncached fetches, the BIOS's isolated-cache stores
// and the tag shadow the load/store verifier replays against. Generated code,
// the interpreter, overlays and the bus call in.
//
// Design notes:
// - A tag equals the guest address of the word it holds; bit 1 marks an
//   invalid word, so a word-aligned fetch address hits only a valid tag.
// - Shadow states cycle 0 -> 1 -> 2 -> 0 (or 0 -> 1 -> 0 by abort); the live
//   tags are the same before a record and after its replay ends.
#include "runtime/core/psx_icache.h"

#include <cstring>

#include "include/psx_cycles_inline.h"
#include "platform/env.h"

extern "C" {

uint32_t g_psx_icache_tv[PSX_ICACHE_WORDS];
int32_t g_psx_icache_active = -1;

}  // extern "C"

namespace {

int s_icache_shadow_state = 0;  // 0 idle, 1 recorded, 2 replaying
uint32_t s_icache_shadow_entry[PSX_ICACHE_WORDS];
uint32_t s_icache_shadow_live[PSX_ICACHE_WORDS];

inline bool model_on() {
    if (g_ls_replay_active && s_icache_shadow_state != 2) return false;
    if (g_psx_icache_active < 0)
        g_psx_icache_active =
            platform::env_switch("PSX_ICACHE", platform::EnvRule::OnUnlessZero, true) ? 1 : 0;
    return g_psx_icache_active != 0;
}

inline void charge_now(uint32_t n) {
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        uint64_t t = (uint64_t)n * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
        g_psx_gcs_frac = (uint32_t)(t & 0xFFFFu);
        n = (uint32_t)(t >> 16);
    }
    psx_advance_cycles(n);
}

void fetch(CPUState* cpu, uint32_t pc) {
    if (!model_on()) return;
    uint32_t idx = (pc >> 2) & 0x3FF;
    if (g_psx_icache_tv[idx] == pc) return;
    cpu->load_stall[cpu->stall_slot] = 0;
    cpu->stall_slot = 0;
    if (pc > 0x9FFFFFFFu) {
        charge_now(4);
        return;
    }
    uint32_t base = pc & ~0xFu;
    uint32_t w = (pc >> 2) & 3;
    uint32_t first = idx & ~3u;
    for (uint32_t k = 0; k < 4; k++) g_psx_icache_tv[first + k] = (base + 4 * k) | (k >= w ? 0 : 2u);
    charge_now(7 - w);
}

}  // namespace

extern "C" {

void psx_icache_fetch(CPUState* cpu, uint32_t pc) {
    fetch(cpu, pc);
}
void psx_icache_fetch_miss(CPUState* cpu, uint32_t pc) {
    fetch(cpu, pc);
}
void psx_icache_fetch_fn(CPUState* cpu, uint32_t pc) {
    fetch(cpu, pc);
}

void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t address, uint32_t value) {
    if (!model_on()) return;
    if (!(cache_ctrl & 0x800u) || !(cache_ctrl & 0x7u)) return;
    uint32_t f = (cache_ctrl & 0x4u) ? ((value << (8 * (address & 3))) & 0xFu) : 0;
    uint32_t base = address & ~0xFu;
    uint32_t first = (address >> 2) & 0x3FC;
    for (uint32_t k = 0; k < 4; k++) g_psx_icache_tv[first + k] = (base + 4 * k) | ((f >> k) & 1 ? 0 : 2u);
}

void psx_icache_reset(void) {
    g_psx_icache_active = platform::env_switch("PSX_ICACHE", platform::EnvRule::OnUnlessZero, true) ? 1 : 0;
    for (uint32_t& t : g_psx_icache_tv) t = 1;
}

int psx_icache_shadow_record_begin(void) {
    if (s_icache_shadow_state != 0) return 0;
    std::memcpy(s_icache_shadow_entry, g_psx_icache_tv, sizeof g_psx_icache_tv);
    s_icache_shadow_state = 1;
    return 1;
}

int psx_icache_shadow_replay_begin(void) {
    if (s_icache_shadow_state != 1) return 0;
    std::memcpy(s_icache_shadow_live, g_psx_icache_tv, sizeof g_psx_icache_tv);
    std::memcpy(g_psx_icache_tv, s_icache_shadow_entry, sizeof g_psx_icache_tv);
    s_icache_shadow_state = 2;
    return 1;
}

void psx_icache_shadow_replay_end(void) {
    if (s_icache_shadow_state != 2) return;
    std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
    s_icache_shadow_state = 0;
}

void psx_icache_shadow_abort(void) {
    if (s_icache_shadow_state == 2)
        std::memcpy(g_psx_icache_tv, s_icache_shadow_live, sizeof g_psx_icache_tv);
    s_icache_shadow_state = 0;
}

int psx_icache_enabled(void) {
    if (g_psx_icache_active < 0)
        g_psx_icache_active =
            platform::env_switch("PSX_ICACHE", platform::EnvRule::OnUnlessZero, true) ? 1 : 0;
    return g_psx_icache_active;
}

}  // extern "C"
