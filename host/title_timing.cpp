// The title's guest-timing settings to the guest machine, in the hand-off's
// order. The scale only changes what instructions charge; the devices keep
// real time, so the line says so where the player can see it.
#include "host/title_timing.h"

#include <cstdio>
#include <cstdlib>

#include "host/startup.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_guest_cycle_scale.h"
#include "runtime/core/psx_kernel.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/exec/load_accel.h"
#include "runtime/exec/psx_precise_slice.h"

// Passes the title's timing settings to the guest machine and reports the result on standard
// error. The cycle-scale step installs this RAM reader, rebuilds the gate list, sets the title's
// scale and lets the environment text replace it. The load-acceleration step and
// precise_slice_arm_if_unread share the precise_slice_read flag of the start-up record, so
// whichever runs first satisfies the second. handoff_title_timing_late chains these steps for a
// configuration that arrives after the launcher.
extern "C" uint32_t gcs_gate_read_ram(uint32_t address, uint32_t width) {
    if (!g_psx_ram || !g_psx_ram_size || !width) return 0;
    // The mask wraps correctly only for a power-of-two RAM size. With 0x200000 bytes, address
    // 0x80010000 reads offset 0x10000, so segment bits drop out.
    const uint32_t mask = g_psx_ram_size - 1;
    uint64_t v = 0;
    for (uint32_t i = 0; i < width && i < 8; ++i) v |= uint64_t(g_psx_ram[(address + i) & mask]) << (8 * i);
    return uint32_t(v);
}

uint32_t guest_cycle_scale_switch(const char* text) {
    if (!text) return 0;
    // atoi stops at the first non-digit, so "4x" gives 4, while "0x10" gives 0 and keeps the
    // title's scale.
    const int v = std::atoi(text);
    return v > 0 ? uint32_t(v) : 0;
}

std::string guest_cycle_scale_line(uint32_t scale, bool gated, bool ram_gates) {
    if (scale == 1) return {};
    char line[200];
    std::snprintf(line, sizeof line,
                  "[timing] guest_cycle_scale %u%s%s (instructions charge 1/%u of their guest cycles; "
                  "VBlank/timers/CD/SPU/DMA unchanged)\n",
                  scale, gated ? ", mod gate" : "", ram_gates ? ", RAM gate" : "", scale);
    return line;
}

uint32_t handoff_guest_cycle_scale(const KarvoV4::RuntimeConfig& rt, const char* switch_text) {
    psx_guest_cycle_scale_set_gated(rt.guest_cycle_scale_gated ? 1 : 0);
    // Emptied before the additions below, so a second hand-off does not pile its conditions on the
    // first one's.
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set_ram_reader(gcs_gate_read_ram);
    // The loader refused predicates the gate would refuse; count what took.
    int gates = 0;
    for (const KarvoV4::RuntimeConfig::RamGate& g : rt.guest_cycle_scale_gate)
        gates += psx_guest_cycle_scale_ram_gate_add(g.addr, g.size, g.mask, g.value);
    psx_guest_cycle_scale_set(uint32_t(rt.guest_cycle_scale));
    if (const uint32_t n = guest_cycle_scale_switch(switch_text)) psx_guest_cycle_scale_set(n);
    // Read back from the module instead of reusing n or the title's value, so the printed line and
    // the return value show the scale it holds after both calls.
    const uint32_t scale = psx_guest_cycle_scale_config();
    const std::string line = guest_cycle_scale_line(scale, rt.guest_cycle_scale_gated, gates > 0);
    if (!line.empty()) std::fputs(line.c_str(), stderr);
    return scale;
}

void precise_slice_arm_if_unread(StartupRecord& r) {
    if (!r.precise_slice_read) psx_precise_slice_init_from_env();
    r.precise_slice_read = true;
}

void handoff_load_accel_sites(StartupRecord& r, const KarvoV4::GameConfig& c) {
    // Read here without testing the flag; setting it afterwards turns a later
    // precise_slice_arm_if_unread into a no-op.
    psx_precise_slice_init_from_env();
    r.precise_slice_read = true;
    for (uint32_t a : c.event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(a);
    for (uint32_t a : c.event_horizon_extra_sites) psx_vsync_query_hle_add_extra_event_horizon_site(a);
}

void handoff_title_timing_late(StartupRecord& r, const KarvoV4::GameConfig& c) {
    handoff_load_accel_sites(r, c);
    handoff_guest_cycle_scale(c.runtime, std::getenv("PSX_GUEST_CYCLE_SCALE"));
    r.legacy_pad_config = c.runtime.legacy_pad_config;
    handoff_thread_scheduler(r, c.runtime);
}

void handoff_thread_scheduler(StartupRecord& r, const KarvoV4::RuntimeConfig& rt) {
    psx_hle_scheduler_set_default(rt.hle_scheduler ? 1 : 0);
    r.hle_scheduler_from_title = rt.has_hle_scheduler;
}

std::string thread_scheduler_line(const char* name, const char* switch_text, bool from_title) {
    const char* source = switch_text && *switch_text ? "PSX_HLE_SCHEDULER"
                         : from_title                ? "game.toml [runtime] hle_scheduler"
                                                     : "default";
    return std::string("karvo: thread scheduler = ") + name + " (" + source + ")\n";
}
