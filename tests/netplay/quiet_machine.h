// A quiet machine in this process: devices initialised, nothing running,
// RAM, scratchpad, SPU RAM and VRAM filled with recognisable bytes. Shared
// by the digest and self-check tests.
#pragma once
#include <cstdint>

#include "include/psx_cpu_state.h"

void quiet_machine_boot();  // once per process
CPUState& quiet_machine_cpu();
