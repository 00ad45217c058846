#include "quiet_machine.h"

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
#include "support/test_bios.h"

namespace {
CPUState s_cpu;
bool s_booted = false;
}  // namespace

void quiet_machine_boot() {
    if (s_booted) return;
    s_booted = true;
    psx_cycles_reset_for_boot();
    memory_init(test_blank_bios_file().c_str());
    gpu_init();
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    spu_init();
    cdrom_init(nullptr);
    psx_cpu_state_create(&s_cpu);
    memory_set_sr_ptr(&s_cpu.cop0[PSX_CPU_SR]);
    psx_irq_set_cause_ptr(&s_cpu.cop0[PSX_CPU_CAUSE]);
    uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t i = 0; i < memory_get_ram_bytes(); ++i) ram[i] = uint8_t(i * 131u >> 3);
    for (uint32_t i = 0; i < 1024; ++i) memory_get_scratchpad_ptr()[i] = uint8_t(i * 7);
    uint8_t* spu = spu_get_ram_ptr();
    for (uint32_t i = 0; i < spu_get_ram_bytes(); ++i) spu[i] = uint8_t(i ^ (i >> 9));
    uint16_t* vram = gpu_get_vram();
    for (uint32_t i = 0; i < 512u * 1024u; ++i) vram[i] = uint16_t(i * 40503u);
    for (int r = 1; r < 32; ++r) s_cpu.gpr[r] = 0x1000u * uint32_t(r) + 3;
}

CPUState& quiet_machine_cpu() {
    return s_cpu;
}
