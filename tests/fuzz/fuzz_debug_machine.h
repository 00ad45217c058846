// The machine the debug fuzz targets run their commands on: a fake 2 MiB
// RAM and CPU, the hooks the server's commands link against, and the check
// that a reply is whole JSON lines. One target per program includes it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "debug/debug_hooks.h"
#include "debug/debug_server.h"
#include "include/psx_cpu_state.h"

namespace fuzz_debug {

constexpr uint32_t kRam = 2u * 1024u * 1024u;
inline uint8_t s_ram[kRam];
inline CPUState s_cpu;
inline DebugInitSwitches s_switches;

inline uint32_t ram_at(uint32_t addr) { return addr & (kRam - 1); }

// Every reply line is one JSON object and the length matches the text.
inline void check_reply() {
    const char* r = debug_reply_data();
    const size_t n = debug_reply_len();
    if (std::strlen(r) != n) std::abort();
    size_t at = 0;
    while (at < n) {
        const char* nl = static_cast<const char*>(std::memchr(r + at, '\n', n - at));
        if (!nl || r[at] != '{' || nl[-1] != '}') std::abort();
        at = size_t(nl - r) + 1;
    }
}

}  // namespace fuzz_debug

extern "C" {
uint32_t g_psx_ram_size = fuzz_debug::kRam;
uint32_t i_stat = 0, i_mask = 0;
uint64_t s_frame_count = 0;
CPUState* debug_server_cpu(void) { return &fuzz_debug::s_cpu; }
int debug_server_fmv_quiet(void) { return 0; }
const DebugInitSwitches* debug_server_init_switches(void) { return &fuzz_debug::s_switches; }
uint32_t psx_read_byte(uint32_t addr) { return fuzz_debug::s_ram[fuzz_debug::ram_at(addr)]; }
uint32_t psx_read_word(uint32_t addr) {
    uint32_t v;
    std::memcpy(&v, fuzz_debug::s_ram + (fuzz_debug::ram_at(addr) & ~3u), 4);
    return v;
}
int psx_peek_word(uint32_t addr, uint32_t* out) {
    *out = psx_read_word(addr);
    return 1;
}
void psx_host_write_byte(uint32_t addr, uint32_t value) {
    fuzz_debug::s_ram[fuzz_debug::ram_at(addr)] = uint8_t(value);
}
}
