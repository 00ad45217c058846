// Host side of the title program variants (karvo_title_<name>, tests only):
// when the run ends it prints the dispatcher's counters on one line, so the
// end-to-end tests can see that the BIOS ran from its table and that the
// game's code ran natively rather than in the RAM interpreter.
#include <cstdio>

#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/psx_bios_backend.h"

namespace {

// Instructions the interpreter ran from entries inside the game's text.
unsigned long long game_interp_insns() {
    if (!g_dirty_ram_pc_table) return 0;
    unsigned long long n = 0;
    for (uint32_t i = 0; i < DIRTY_RAM_PC_SLOTS; i++) {
        const DirtyRamPcSlot& s = g_dirty_ram_pc_table[i];
        if (s.addr && psx_game_address_in_text(0x80000000u | s.addr)) n += s.insns;
    }
    return n;
}

struct TitleStats {
    ~TitleStats() {
        std::printf(
            "karvo title: static_hits=%llu dirty_insns=%llu game_interp_insns=%llu native_handoffs=%llu\n",
            static_cast<unsigned long long>(g_dispatch_static_hits),
            static_cast<unsigned long long>(g_dirty_ram_insns_run), game_interp_insns(),
            static_cast<unsigned long long>(g_dirty_ram_native_handoffs));
        std::fflush(stdout);
    }
};
TitleStats s_title_stats;

}  // namespace
