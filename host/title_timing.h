// The title's guest-timing settings handed to the guest machine: the guest
// cycle scale with its mod gate and RAM conditions (and PSX_GUEST_CYCLE_SCALE
// over it), precise slices, the load-acceleration call sites and the thread
// scheduler's default. The configuration hand-off calls these at its steps.
#pragma once
#include <cstdint>
#include <string>

#include "config/config_loader.h"

struct StartupRecord;

extern "C" {
// The RAM reader of the cycle-scale conditions: `width` bytes from main RAM
// at address AND (RAM size - 1), wrapping within RAM, little-endian (bytes
// past the fourth shift out); 0 without RAM or for width 0.
uint32_t gcs_gate_read_ram(uint32_t address, uint32_t width);
}

// PSX_GUEST_CYCLE_SCALE (C atoi of the text; null = unset): the scale when
// above 0, else 0, which leaves the title's scale (ignored silently).
uint32_t guest_cycle_scale_switch(const char* text);

// The start-up line for a configured scale other than 1 (empty at 1).
std::string guest_cycle_scale_line(uint32_t scale, bool gated, bool ram_gates);

// [timing]: gated, the RAM conditions, the scale, then the switch's text
// over it; writes the line to standard error. Returns the configured scale.
uint32_t handoff_guest_cycle_scale(const KarvoV4::RuntimeConfig& rt, const char* switch_text);

// PSX_PRECISE_SLICE for a run whose title step did not read it (no
// game.toml): bring-up calls this, so start-up reads the switch once.
void precise_slice_arm_if_unread(StartupRecord& r);

// PSX_PRECISE_SLICE and both event-horizon site lists of
// [load_accel.vsync_query].
void handoff_load_accel_sites(StartupRecord& r, const KarvoV4::GameConfig& c);

// [runtime] hle_scheduler as the thread scheduler's default (PSX_HLE_SCHEDULER
// still wins), and whether the title set it.
void handoff_thread_scheduler(StartupRecord& r, const KarvoV4::RuntimeConfig& rt);

// The start-up line naming the scheduler in use and what decided it: the
// switch when it is set (non-empty), else the title's key when the title
// set it, else the default.
std::string thread_scheduler_line(const char* name, const char* switch_text, bool from_title);

// The same settings, the scheduler default and the legacy pad answers for a
// title whose game.toml beside the disc is read only after the launcher
// chose that disc.
void handoff_title_timing_late(StartupRecord& r, const KarvoV4::GameConfig& c);
