// Guest cycle scale: the configured scale, the mod gate and the RAM
// conditions decide the multiplier the clock applies to CPU charges.
// Idle skip: stand-ins until the idle-skip detector lands (it stays off).
#include "runtime/core/psx_guest_cycle_scale.h"

extern "C" {

uint32_t g_psx_gcs_recip_q16 = 0x10000;
uint32_t g_psx_gcs_frac = 0;
int32_t g_idle_skip_enabled = -1;
int g_idle_note_suppress = 0;

}  // extern "C"

namespace {

struct GcsRamCond {
    uint32_t address;  // physical
    uint32_t width;    // 1, 2 or 4 bytes
    uint32_t mask;     // limited to the width
    uint32_t value;    // already masked
};

uint32_t s_psx_gcs_cfg = 1;
uint32_t s_psx_gcs_live = 1;
uint32_t s_psx_gcs_gated = 0;
uint32_t s_psx_gcs_open = 0;
GcsRamCond s_psx_gcs_ram[8];
uint32_t s_psx_gcs_ram_n = 0;
uint32_t s_psx_gcs_ram_open = 0;
psx_gcs_ram_reader_fn s_psx_gcs_ram_read = nullptr;

uint32_t recip_for(uint32_t n) {
    if (n <= 1) return 0x10000;
    if (n > 64) n = 64;
    return (n / 2 + 0x10000) / n;
}

uint32_t effective_scale() {
    if (s_psx_gcs_gated && !s_psx_gcs_open) return 1;
    if (s_psx_gcs_ram_n && !s_psx_gcs_ram_open) return 1;
    return s_psx_gcs_cfg;
}

}  // namespace

extern "C" {

void psx_guest_cycle_scale_rederive(void) {
    uint32_t eff = effective_scale();
    if (eff == s_psx_gcs_live) return;
    s_psx_gcs_live = eff;
    g_psx_gcs_recip_q16 = recip_for(eff);
    g_psx_gcs_frac = 0;
}

void psx_guest_cycle_scale_set(uint32_t n) {
    s_psx_gcs_cfg = n == 0 ? 1 : (n > 64 ? 64 : n);
    psx_guest_cycle_scale_rederive();
}

void psx_guest_cycle_scale_set_gated(int gated) {
    s_psx_gcs_gated = gated != 0;
    psx_guest_cycle_scale_rederive();
}

void psx_mod_set_guest_cycle_scale_gate(int open) {
    s_psx_gcs_open = open != 0;
    psx_guest_cycle_scale_rederive();
}

uint32_t psx_guest_cycle_scale_gate_open(int open) {
    psx_mod_set_guest_cycle_scale_gate(open);
    return g_psx_gcs_recip_q16;
}

void psx_guest_cycle_scale_set_ram_reader(psx_gcs_ram_reader_fn reader) {
    s_psx_gcs_ram_read = reader;
}

int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t width, uint32_t mask, uint32_t value) {
    uint32_t phys = address & 0x1FFFFFFFu;
    if (s_psx_gcs_ram_n >= 8 || (width != 1 && width != 2 && width != 4) || phys % width != 0 ||
        (address & 0x1F800000u) != 0)
        return 0;
    s_psx_gcs_ram_open = 0;
    if (width == 1)
        mask &= 0xFF;
    else if (width == 2)
        mask &= 0xFFFF;
    s_psx_gcs_ram[s_psx_gcs_ram_n++] = GcsRamCond{phys, width, mask, value & mask};
    psx_guest_cycle_scale_rederive();
    return 1;
}

void psx_guest_cycle_scale_ram_gate_clear(void) {
    s_psx_gcs_ram_n = 0;
    s_psx_gcs_ram_open = 0;
    psx_guest_cycle_scale_rederive();
}

void psx_guest_cycle_scale_vblank(void) {
    if (!s_psx_gcs_ram_n || !s_psx_gcs_ram_read) return;
    uint32_t open = 1;
    for (uint32_t i = 0; i < s_psx_gcs_ram_n; i++) {
        const GcsRamCond& c = s_psx_gcs_ram[i];
        if ((s_psx_gcs_ram_read(c.address, c.width) & c.mask) != c.value) {
            open = 0;
            break;
        }
    }
    if (open != s_psx_gcs_ram_open) {
        s_psx_gcs_ram_open = open;
        psx_guest_cycle_scale_rederive();
    }
}

void psx_guest_cycle_scale_snapshot(PsxGcsSnapshot* out) {
    if (!out) return;
    out->frac = g_psx_gcs_frac;
    out->mod_gate_open = s_psx_gcs_open;
    out->ram_gate_open = s_psx_gcs_ram_open;
}

void psx_guest_cycle_scale_restore(const PsxGcsSnapshot* in) {
    if (!in) return;
    s_psx_gcs_open = in->mod_gate_open != 0;
    s_psx_gcs_ram_open = in->ram_gate_open != 0;
    psx_guest_cycle_scale_rederive();
    g_psx_gcs_frac = s_psx_gcs_live != 1 ? (in->frac & 0xFFFF) : 0;
}

uint32_t psx_guest_cycle_scale_config(void) {
    return s_psx_gcs_cfg;
}
uint32_t psx_guest_cycle_scale(void) {
    return s_psx_gcs_live;
}
uint32_t psx_mod_guest_cycle_scale(void) {
    return s_psx_gcs_live;
}

// Idle skip: stand-ins until the idle-skip detector lands.
int psx_idle_skip_is_enabled(void) {
    return 0;
}
void psx_idle_note_check(CPUState*, uint32_t) {}
uint32_t psx_idle_cycles_to_next_observable_event(void) {
    return 0xFFFFFFFFu;
}
void psx_idle_skip_reset_detector(uint64_t) {}

}  // extern "C"
