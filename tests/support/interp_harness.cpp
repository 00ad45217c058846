// Guest-program harness for the RAM interpreter (see interp_harness.h).
#include "support/interp_harness.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "guest/support/karvo_guest.h"
#include "include/psx_cycles_inline.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_icache.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "support/test_bios.h"
#include "support/test_paths.h"

namespace {

// memcpy allows any alignment of off. The value comes out in host byte order, and the caller must
// make sure that four bytes are there.
uint32_t rd32(const std::vector<uint8_t>& b, size_t off) {
    uint32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}

}  // namespace

void interp_boot(CPUState* cpu, bool icache) {
    test_machine_boot(cpu);
    dirty_ram_reset_for_tests();
    psx_icache_reset();
    g_psx_icache_active = icache ? 1 : 0;
}

bool interp_load_exe(const std::string& name, GuestExe& exe, std::string& error) {
    const auto path = karvo_test::guest_dir() / (name + ".exe");
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "cannot open " + path.string();
        return false;
    }
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The size test comes first, so the comparison and the header reads below stay inside the
    // buffer.
    if (b.size() < 2048 || std::memcmp(b.data(), "PS-X EXE", 8) != 0) {
        error = path.string() + " is not a PS-X EXE";
        return false;
    }
    exe.entry = rd32(b, 0x10);
    exe.gp = rd32(b, 0x14);
    exe.load = rd32(b, 0x18);
    const uint32_t size = rd32(b, 0x1C);
    if (b.size() < 2048u + size) {
        error = path.string() + " is shorter than its text size";
        return false;
    }
    // Bytes after the stated size are dropped: a file of 5,000 bytes with size 0x800 gives 2,048
    // bytes of text.
    exe.text.assign(b.begin() + 2048, b.begin() + 2048 + size);
    return true;
}

void interp_install(CPUState* cpu, const GuestExe& exe) {
    // The mask strips the segment bits, leaving an offset into the RAM array.
    const uint32_t off = exe.load & g_psx_ram_mask;
    std::memcpy(g_psx_ram + off, exe.text.data(), exe.text.size());
    dirty_ram_mark_executable_range(off, (uint32_t)exe.text.size());
    cpu->pc = exe.entry;
    cpu->gpr[28] = exe.gp;
    cpu->gpr[29] = KARVO_GUEST_STACK_TOP;
}

// The result tells three endings apart: done with an exit code, refused with the pc, or neither
// when the budget ran out. The mailbox is read before each dispatch, so a program that has already
// finished is not run further.
GuestRun interp_run(CPUState* cpu, uint64_t max_dispatches) {
    GuestRun r;
    const uint32_t done_at = KARVO_GUEST_LOAD_ADDRESS + KARVO_GUEST_DONE_OFFSET;
    while (r.dispatches < max_dispatches) {
        if (interp_peek(done_at) == KARVO_GUEST_DONE_MAGIC) {
            r.done = true;
            r.exit_code = interp_peek(KARVO_GUEST_LOAD_ADDRESS + KARVO_GUEST_EXIT_CODE_OFFSET);
            return r;
        }
        // Kept in a local because the dispatcher is given the CPU state and may move pc;
        // refused_pc must name the address that was tried.
        const uint32_t pc = cpu->pc;
        r.dispatches++;
        // A pc of 0 ends the run as refused without asking the dispatcher.
        if (!pc || !dirty_ram_dispatch(cpu, pc, 0)) {
            r.refused = true;
            r.refused_pc = pc;
            return r;
        }
    }
    return r;
}

// The two low address bits are dropped, so an address ending in 6 reaches the word ending in 4.
// This does not mark the page executable; code has to go through interp_place.
void interp_poke(uint32_t address, uint32_t word) {
    std::memcpy(g_psx_ram + (address & g_psx_ram_mask & ~3u), &word, 4);
}

uint32_t interp_peek(uint32_t address) {
    uint32_t w;
    std::memcpy(&w, g_psx_ram + (address & g_psx_ram_mask & ~3u), 4);
    return w;
}

void interp_place(uint32_t address, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); ++i) interp_poke(address + 4 * (uint32_t)i, words[i]);
    // Marked once after all words are written, with the length in bytes: three words give 12.
    dirty_ram_mark_executable_range(address & g_psx_ram_mask, 4 * (uint32_t)words.size());
}

uint64_t interp_now() {
    // The open batch is added because those cycles are not yet in the committed count.
    return psx_cycle_count + g_psx_cyc_batch;
}
