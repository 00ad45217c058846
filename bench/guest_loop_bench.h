// Shared set-up of the benchmarks that run the CPU-bound guest loop
// (tests/guest/interp_loop): finding the program and booting a machine with
// it loaded. The program is looked up next to the benchmark's build folder
// (../guest/interp_loop.exe) or in KARVO_GUEST_DIR.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "include/psx_cpu_state.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/exec/dirty_ram_interp.h"

namespace {

constexpr double kConsoleHz = 33868800.0;

std::string guest_path(const char* program = "interp_loop") {
    const std::string file = std::string(program) + ".exe";
    if (const char* d = std::getenv("KARVO_GUEST_DIR")) return std::string(d) + "/" + file;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return file;
    self[n] = 0;
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../guest/" + file;
}

// A machine on a zeroed BIOS image (written to bios_file) with the guest
// program's text read; ok stays false when the program is missing.
struct GuestLoopMachine {
    CPUState cpu{};
    std::vector<uint8_t> text;
    uint32_t entry = 0, gp = 0, load = 0;
    bool ok = false;

    // The image file is named per process: benches of the same name run side
    // by side on a shared machine, and one's rewrite must not cut the file
    // another is reading.
    explicit GuestLoopMachine(const char* bios_file, const char* program = "interp_loop")
        : bios_path(std::string(bios_file) + "." + std::to_string(::getpid())) {
        if (FILE* f = std::fopen(bios_path.c_str(), "wb")) {
            std::vector<uint8_t> zero(0x80000);
            std::fwrite(zero.data(), 1, zero.size(), f);
            std::fclose(f);
        }
        memory_init(bios_path.c_str());
        psx_cycles_reset_for_boot();
        interrupts_init();
        psx_cpu_state_create(&cpu);
        psx_cpu_state_attach(&cpu);
        std::ifstream in(guest_path(program), std::ios::binary);
        std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (b.size() < 2048 || std::memcmp(b.data(), "PS-X EXE", 8) != 0) return;
        std::memcpy(&entry, b.data() + 0x10, 4);
        std::memcpy(&gp, b.data() + 0x14, 4);
        std::memcpy(&load, b.data() + 0x18, 4);
        text.assign(b.begin() + 2048, b.end());
        ok = true;
    }
    ~GuestLoopMachine() { std::remove(bios_path.c_str()); }

    // The program's text put back in RAM, its exit mailbox cleared, and the
    // CPU at its entry. Every run starts from clean registers: the program
    // returns through a register copied from ra at entry, and a stale one
    // would send later runs round its exit code instead of ending them.
    void load_and_start() {
        std::memcpy(g_psx_ram + (load & g_psx_ram_mask), text.data(), text.size());
        std::memset(g_psx_ram + (load & g_psx_ram_mask) + 8, 0, 8);  // the exit mailbox
        dirty_ram_mark_executable_range(load & g_psx_ram_mask, (uint32_t)text.size());
        std::memset(cpu.gpr, 0, sizeof cpu.gpr);
        cpu.pc = entry;
        cpu.gpr[28] = gp;
        cpu.gpr[29] = 0x801FFFF0u;
    }

    // One whole interpreted run to the program's exit; returns the
    // instructions interpreted.
    uint64_t run_interpreted() {
        load_and_start();
        const uint64_t i0 = g_dirty_ram_insns_run;
        uint32_t done = 0;
        while (done != 0x454E4F44u && cpu.pc && dirty_ram_dispatch(&cpu, cpu.pc, 0))
            std::memcpy(&done, g_psx_ram + (load & g_psx_ram_mask) + 8, 4);
        return g_dirty_ram_insns_run - i0;
    }
    GuestLoopMachine(const GuestLoopMachine&) = delete;
    GuestLoopMachine& operator=(const GuestLoopMachine&) = delete;

    std::string bios_path;
};

}  // namespace
