// The devices as start-up brings them up, a disc image in the drive and a
// CPU wired to them: the machine a saved slot is loaded into.
#pragma once

#include <filesystem>

#include "bench/bench_data.h"
#include "include/psx_cpu_state.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/timers.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"

inline void bring_up_devices(const std::filesystem::path& disc, CPUState* cpu) {
    psx_cycles_reset_for_boot();
    memory_init((data_dir() / "bios" / "openbios.bin").c_str());
    gpu_init();
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    spu_init();
    cdrom_init(disc.c_str());
    psx_cpu_state_create(cpu);
    memory_set_sr_ptr(&cpu->cop0[PSX_CPU_SR]);
    psx_irq_set_cause_ptr(&cpu->cop0[PSX_CPU_CAUSE]);
}
