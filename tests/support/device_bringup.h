// The devices as start-up brings them up, with a BIOS file loaded, a disc
// image in the drive (or none) and a CPU state wired to them: the machine a
// snapshot is saved from or loaded into when no guest runs.
#pragma once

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

// `disc` may be null for an empty drive; `cpu` must outlive the machine.
inline void device_bringup(const char* bios, const char* disc, CPUState* cpu) {
    psx_cycles_reset_for_boot();
    memory_init(bios);
    gpu_init();
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    spu_init();
    cdrom_init(disc);
    psx_cpu_state_create(cpu);
    memory_set_sr_ptr(&cpu->cop0[PSX_CPU_SR]);
    psx_irq_set_cause_ptr(&cpu->cop0[PSX_CPU_CAUSE]);
}
