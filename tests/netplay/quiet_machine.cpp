/*
 * Brings the emulated devices up on a blank BIOS file, then writes index-based patterns over the
 * memories and registers. Later boot calls return at once and restore nothing, so tests in one
 * process share whatever earlier ones changed.
 */
#include "quiet_machine.h"

#include "runtime/core/memory.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"
#include "support/device_bringup.h"
#include "support/test_bios.h"

namespace {
CPUState s_cpu;
bool s_booted = false;
}  // namespace

void quiet_machine_boot() {
    if (s_booted) return;
    s_booted = true;
    device_bringup(test_blank_bios_file().c_str(), nullptr, &s_cpu);
    uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t i = 0; i < memory_get_ram_bytes(); ++i) ram[i] = uint8_t(i * 131u >> 3);
    for (uint32_t i = 0; i < 1024; ++i) memory_get_scratchpad_ptr()[i] = uint8_t(i * 7);
    uint8_t* spu = spu_get_ram_ptr();
    for (uint32_t i = 0; i < spu_get_ram_bytes(); ++i) spu[i] = uint8_t(i ^ (i >> 9));
    uint16_t* vram = gpu_get_vram();
    for (uint32_t i = 0; i < 512u * 1024u; ++i) vram[i] = uint16_t(i * 40503u);
    // Register 0 is left out, since it is hardwired to zero on MIPS.
    for (int r = 1; r < 32; ++r) s_cpu.gpr[r] = 0x1000u * uint32_t(r) + 3;
}

CPUState& quiet_machine_cpu() {
    return s_cpu;
}
