// The machine the render-pass span program runs on in the tests that drive
// it: fresh devices with an empty drive, and the program installed.
#pragma once
#include <string>

#include "runtime/core/dma.h"
#include "runtime/core/timers.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/spu.h"
#include "support/interp_harness.h"

// On a booted CPU; false with the reason when the program cannot be loaded.
inline bool install_rpspan(CPUState* cpu, GuestExe& exe, std::string& why) {
    dma_init();
    mdec_init();
    timers_init();
    sio_init();
    spu_init();
    cdrom_init(nullptr);
    if (!interp_load_exe("rpspan", exe, why)) return false;
    interp_install(cpu, exe);
    return true;
}
