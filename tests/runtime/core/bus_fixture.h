// Shared set-up of the core tests: a patterned 512 KiB BIOS file, a fresh
// bus in the chosen RAM mode and a CPU context wired to the bus functions.
#pragma once
#include <cstdint>
#include <string>

#include "include/psx_cpu_state.h"

std::string coreb_write_bios(const std::string& name, size_t bytes);  // path of a patterned file
uint32_t coreb_bios_word(uint32_t offset);                            // the pattern's word
void coreb_reset_bus(bool ram_8mb);
void coreb_reset_clock();
void coreb_init_cpu(CPUState* cpu);
// A device table with nothing scheduled, so charges only move the clock.
void coreb_use_quiet_devices();
