// Runs guest code in the RAM interpreter for the tests and the benchmark:
// boots the test machine, loads a built guest program (PS-X EXE) straight
// into guest RAM as the CD-ROM DMA would (pages marked executable), drives
// the fallback dispatcher from its entry until the crt0 exit mailbox says
// done, and places single instruction words for register-level tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "include/psx_cpu_state.h"

struct GuestExe {
    uint32_t entry = 0;         // initial PC
    uint32_t gp = 0;            // initial GP
    uint32_t load = 0;          // guest address of text[0]
    std::vector<uint8_t> text;  // the image after the 2,048-byte header
};

struct GuestRun {
    bool done = false;        // the mailbox holds the done magic
    uint32_t exit_code = 0;   // main's result
    uint64_t dispatches = 0;  // dirty_ram_dispatch calls made
    bool refused = false;     // a dispatch was not handled
    uint32_t refused_pc = 0;  // where
};

// Fresh machine plus a clean interpreter; icache timing switched as given.
void interp_boot(CPUState* cpu, bool icache = false);
// Reads guest/NAME.exe from the build tree; false with a message on failure.
bool interp_load_exe(const std::string& name, GuestExe& exe, std::string& error);
// Copies the image into RAM, marks its pages executable, sets pc, gp and sp.
void interp_install(CPUState* cpu, const GuestExe& exe);
// Dispatches until done or until max_dispatches dispatches ran.
GuestRun interp_run(CPUState* cpu, uint64_t max_dispatches = 100000);
// Word access to guest RAM by guest address (any segment).
void interp_poke(uint32_t address, uint32_t word);
uint32_t interp_peek(uint32_t address);
// Copies words to consecutive addresses and marks their page executable.
void interp_place(uint32_t address, const std::vector<uint32_t>& words);
// Guest time: committed cycles plus the open batch.
uint64_t interp_now();
