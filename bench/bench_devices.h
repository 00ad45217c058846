// The devices as start-up brings them up, a disc image in the drive and a
// CPU wired to them: the machine a saved slot is loaded into.
#pragma once

#include <filesystem>

#include "bench/bench_data.h"
#include "include/psx_cpu_state.h"
#include "support/device_bringup.h"

inline void bring_up_devices(const std::filesystem::path& disc, CPUState* cpu) {
    device_bringup((data_dir() / "bios" / "openbios.bin").c_str(), disc.c_str(), cpu);
}
