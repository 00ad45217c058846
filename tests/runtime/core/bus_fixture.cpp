// Shared set-up of the core tests (see bus_fixture.h).
#include "bus_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "coreb_fakes.h"
#include "runtime/core/dma.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_guest_cycle_scale.h"
#include "runtime/core/psx_mod_memory.h"
#include "runtime/core/bus_deps.h"

// Builds the known state the core tests start from. coreb_reset_bus clears the bus globals and
// loads a patterned BIOS file through memory_init, coreb_reset_clock returns the clock to its boot
// state, and coreb_init_cpu connects a CPU context to the bus functions. coreb_use_quiet_devices
// then replaces the device table for tests that want nothing but the clock to move.
uint32_t coreb_bios_word(uint32_t offset) {
    // The word depends on its offset, so a value read back tells where it came from: offset 4
    // gives 0x04040404 ^ 0x5A000000 = 0x5E040404.
    return (offset * 0x01010101u) ^ 0x5A000000u;
}

namespace {
// Files written by this process, removed when it exits (not when a death
// test's child does).
struct WrittenFiles {
    std::vector<std::string> paths;
    // Recorded when the globals are initialised. A forked child inherits this value while its own
    // getpid() differs, and the destructor tells the two apart by that.
    pid_t owner = ::getpid();
    ~WrittenFiles() {
        if (owner != ::getpid()) return;
        for (const std::string& p : paths) std::remove(p.c_str());
    }
};
WrittenFiles g_written;
}  // namespace

std::string coreb_write_bios(const std::string& name, size_t bytes) {
    // Each test process writes its own copy: ctest runs several at once.
    std::string path = ::testing::TempDir() + "/" + std::to_string(::getpid()) + "_" + name;
    g_written.paths.push_back(path);
    std::vector<uint8_t> data(bytes);
    // Only whole words get the pattern; with a size that is not a multiple of 4 the last bytes
    // stay zero.
    for (size_t i = 0; i + 4 <= bytes; i += 4) {
        uint32_t w = coreb_bios_word((uint32_t)i);
        std::memcpy(&data[i], &w, 4);
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    return path;
}

// Also called from TearDown by fixtures that install a device table of their own, while the
// table's owner still exists.
void coreb_reset_clock() {
    psx_cycles_set_devices(nullptr);
    psx_scheduler_set_test_device(nullptr);
    psx_cycles_reset_for_boot();
    g_event_step_conservative = 0;
    g_ls_replay_active = 0;
    psx_guest_cycle_scale_set_gated(0);
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set(1);
}

void coreb_reset_bus(bool ram_8mb) {
    // Static, so the file is written once per process and later resets load it again.
    static std::string path = coreb_write_bios("coreb_bios.bin", 0x80000);
    coreb_fakes_reset();
    g_ls_mode = 0;
    g_ls_suppress_record = 0;
    g_ds_recording = 0;
    g_dma_exec_depth = 0;
    g_host_store_depth = 0;
    g_psx_render_pass_active = 0;
    mod_memory_used = 0;
    mod_gpu_dma_memory_used = 0;
    memory_set_sr_ptr(nullptr);
    psx_ram_reset_size_request();
    // The request is cleared and, if wanted, raised before memory_init, so an 8 MB test does not
    // pass its mode on to the next.
    if (ram_8mb) psx_mod_set_main_ram_8mb(1);
    memory_init(path.c_str());
    psx_write_word(0xFFFE0130u, 0);
}

void coreb_init_cpu(CPUState* cpu) {
    std::memset(cpu, 0, sizeof *cpu);
    // Zero would name register 0, so the no-register marker has to go in after the memset.
    cpu->pending_load = PSX_NO_REG;
    cpu->stalled_reg = PSX_NO_REG;
    cpu->read_word = psx_read_word;
    cpu->write_word = psx_write_word;
    cpu->read_half = psx_read_half;
    cpu->write_half = psx_write_half;
    cpu->read_byte = psx_read_byte;
    cpu->write_byte = psx_write_byte;
}

void coreb_use_quiet_devices() {
    // 0xFFFFFFFF stands for no event due. The table is static because it is handed over by
    // address.
    static const PsxClockDevices quiet = {
        [] { return 0xFFFFFFFFu; },
        [](uint32_t) {},
        [](uint32_t) { return 0xFFFFFFFFu; },
        [](uint32_t) {},
        [](uint32_t) { return 0xFFFFFFFFu; },
        [](uint32_t) {},
        [] { return 0xFFFFFFFFu; },
        [](uint32_t) {},
        [](uint32_t) { return 0xFFFFFFFFu; },
        [](uint32_t) {},
        [] { return 0xFFFFFFFFu; },
        [] {},
        [] {},
    };
    psx_cycles_set_devices(&quiet);
}
