// Stand-in game dispatch unit (see interp_fake_game.h). Its strong
// definitions replace the runtime's weak no-title defaults in this program.
#include "interp_fake_game.h"

#include "runtime/core/interrupts.h"
#include "runtime/exec/dirty_ram_interp.h"

// The installed rows are kept twice, as rows and as flat (entry, length) pairs at the same index.
// The entry queries look an address up by exact match and pass the matching pair to the
// code-validity guard. Dispatch makes that same check before it runs native code, and returns 0
// when either step refuses.
uint32_t g_fake_game_calls;

namespace {
FakeGameRow s_rows[16];
uint32_t s_ranges[32];
uint32_t s_count, s_lo, s_hi;

const FakeGameRow* find(uint32_t a, uint32_t* index) {
    if (a & 3u) return nullptr;
    for (uint32_t i = 0; i < s_count; ++i)
        if (s_rows[i].entry == a) {
            *index = i;
            return &s_rows[i];
        }
    return nullptr;
}
}  // namespace

void fake_game_install(const FakeGameRow* rows, uint32_t count, uint32_t text_lo, uint32_t text_hi) {
    s_count = count > 16 ? 16 : count;
    for (uint32_t i = 0; i < s_count; ++i) {
        s_rows[i] = rows[i];
        s_ranges[2 * i] = rows[i].entry;
        s_ranges[2 * i + 1] = rows[i].length;
    }
    s_lo = text_lo;
    s_hi = text_hi;
    g_fake_game_calls = 0;
}

extern "C" {
int psx_game_address_in_text(uint32_t a) {
    // Dropping the segment bits turns 0x80020000 into 0x20000, comparable with the physical
    // window. find() compares the full address, so an alias in another segment does not match a
    // row.
    const uint32_t p = a & 0x1FFFFFFFu;
    return s_count && p >= s_lo && p < s_hi;
}
int psx_game_text_native_ok(uint32_t a) {
    uint32_t i;
    return find(a, &i) && dirty_ram_text_native_ok_ranges_from(&s_ranges[2 * i], 1, a);
}
int psx_game_text_native_ok_full(uint32_t a) {
    uint32_t i;
    return find(a, &i) && dirty_ram_text_native_ok_ranges(&s_ranges[2 * i], 1);
}
int psx_dispatch_game_compiled(CPUState* cpu, uint32_t a) {
    uint32_t i;
    const FakeGameRow* r = find(a, &i);
    if (!r || !dirty_ram_text_native_ok_ranges_from(&s_ranges[2 * i], 1, a)) return 0;
    psx_check_interrupts_dispatch_entry(cpu, a);
    // Cleared before the call, so a pc value the native function sets is still there on return.
    cpu->pc = 0;
    g_fake_game_calls++;
    r->fn(cpu);
    return 1;
}
int psx_game_is_function_entry(uint32_t a) {
    uint32_t i;
    return find(a, &i) != nullptr;
}
}
