// Mod guest services; see mods/mod_guest_services.h.
#include "mods/mod_guest_services.h"

#include <cstring>

#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/devices/spu.h"
#include "runtime/exec/psx_bios_backend.h"
#include "runtime/gpu/gpu.h"

namespace {

// The registers a guest call may overwrite, held on the host stack while the call runs so that the
// guest code it cuts into finds its own values again. Guest RAM and the rest of CPUState keep
// whatever the called function left there.
struct SavedRegisters {
    uint32_t gpr[32];
    uint32_t pc, hi, lo;
};

// Ready times and load-delay bookkeeping, which are tied to the cycle clock. They are kept apart
// from the registers because a charged call must let them move forward with the clock; they go
// back only when an uncharged window has rewound it.
struct SavedTiming {
    uint64_t muldiv_ready, gte_ready;
    uint8_t load_stall[33];
    uint8_t stall_slot, stalled_reg, pending_load;
    uint32_t last_load_time;
};

SavedRegisters save_registers(const CPUState* c) {
    SavedRegisters s;
    std::memcpy(s.gpr, c->gpr, sizeof s.gpr);
    s.pc = c->pc;
    s.hi = c->hi;
    s.lo = c->lo;
    return s;
}
void restore_registers(CPUState* c, const SavedRegisters& s) {
    std::memcpy(c->gpr, s.gpr, sizeof s.gpr);
    c->pc = s.pc;
    c->hi = s.hi;
    c->lo = s.lo;
}

SavedTiming save_timing(const CPUState* c) {
    SavedTiming t;
    t.muldiv_ready = c->muldiv_ready;
    t.gte_ready = c->gte_ready;
    std::memcpy(t.load_stall, c->load_stall, sizeof t.load_stall);
    t.stall_slot = c->stall_slot;
    t.stalled_reg = c->stalled_reg;
    t.pending_load = c->pending_load;
    t.last_load_time = c->last_load_time;
    return t;
}
void restore_timing(CPUState* c, const SavedTiming& t) {
    c->muldiv_ready = t.muldiv_ready;
    c->gte_ready = t.gte_ready;
    std::memcpy(c->load_stall, t.load_stall, sizeof t.load_stall);
    c->stall_slot = t.stall_slot;
    c->stalled_reg = t.stalled_reg;
    c->pending_load = t.pending_load;
    c->last_load_time = t.last_load_time;
}

// Calls a guest function the way guest code would: arguments in gpr 4 to 7, return address in gpr
// 31, result in gpr 2. The stack pointer is left alone, so the callee works below the current
// guest stack. Cycles spent stay on the clock.
uint32_t call_guest(CPUState* ctx, uint32_t function, uint32_t ret, uint32_t a0, uint32_t a1, uint32_t a2,
                    uint32_t a3) {
    const SavedRegisters saved = save_registers(ctx);
    ctx->gpr[4] = a0;
    ctx->gpr[5] = a1;
    ctx->gpr[6] = a2;
    ctx->gpr[7] = a3;
    ctx->gpr[31] = ret;
    psx_snapshot_host_call_begin();  // no machine snapshot while the host calls in
    psx_dispatch_call(ctx, function, ret);
    // Read before the restore, which puts the caller's own gpr 2 back.
    const uint32_t result = ctx->gpr[2];
    restore_registers(ctx, saved);
    psx_snapshot_host_call_end();
    return result;
}

// Runs call_guest inside an uncharged cycle window. broken becomes 1 only when this call opened
// the window and closing it did not rewind the clock; inside a window that was already open, both
// outputs are 0 and the outer opener settles the timing.
uint32_t call_uncharged(CPUState* ctx, uint32_t function, uint32_t ret, uint32_t a0, uint32_t a1, uint32_t a2,
                        uint32_t a3, uint32_t budget, int* broken, uint64_t* counted) {
    const SavedTiming timing = save_timing(ctx);
    PsxCycleFreezeSave window{};
    // A window already open: the call runs inside it and counts as unbroken.
    const int opened = psx_cycle_uncharged_begin(&window, budget);
    // The registers are already restored when the window closes, so only the timing depends on how
    // it ends.
    const uint32_t result = call_guest(ctx, function, ret, a0, a1, a2, a3);
    int did_break = 0;
    uint64_t cycles = 0;
    if (opened) {
        // Taken while the window is still open, before the end call closes it.
        cycles = psx_cycle_uncharged_counted();
        if (psx_cycle_uncharged_end(&window))
            restore_timing(ctx, timing);  // the clock went back: so do the ready times
        else
            did_break = 1;
    }
    if (broken) *broken = did_break;
    if (counted) *counted = cycles;
    return result;
}

}  // namespace

namespace KarvoV4 {

// Comparing the length with what is left avoids an address plus length that could wrap. With
// 0x200000 bytes of RAM, 0x801FFFF0 masks to 0x1FFFF0 and leaves 16 bytes: length 16 passes, 17
// does not. A zero length still needs an address inside RAM.
bool mod_guest_ram_range_ok(uint32_t address, uint64_t length) {
    // Must come before the mask, which would fold higher addresses onto low physical RAM.
    if (address > 0xBFFFFFFFu) return false;
    const uint32_t phys = address & 0x1FFFFFFFu;
    return phys < g_psx_ram_size && length <= uint64_t(g_psx_ram_size - phys);
}

}  // namespace KarvoV4

using KarvoV4::mod_guest_ram_range_ok;

extern "C" {

uint32_t psx_mod_call_guest(CPUState* ctx, uint32_t function, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3) {
    if (!ctx) return 0;
    return call_guest(ctx, function, return_address, a0, a1, a2, a3);
}

// A null ctx returns 0 before broken is written, so the caller's variable keeps its old value.
uint32_t psx_mod_call_guest_uncharged(CPUState* ctx, uint32_t function, uint32_t return_address, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint32_t cycle_budget, int* broken) {
    if (!ctx) return 0;
    return call_uncharged(ctx, function, return_address, a0, a1, a2, a3, cycle_budget, broken, nullptr);
}

uint32_t psx_mod_call_guest_uncharged_counted(CPUState* ctx, uint32_t function, uint32_t return_address,
                                              uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                              uint32_t cycle_budget, int* broken, uint64_t* counted) {
    if (!ctx) return 0;
    return call_uncharged(ctx, function, return_address, a0, a1, a2, a3, cycle_budget, broken, counted);
}

// The whole range is checked first, so a refused call writes nothing. A null pointer is accepted
// with length 0, provided the address is in RAM.
int psx_mod_host_write_ram(uint32_t address, const void* bytes, uint32_t length) {
    if (!bytes && length) return 0;
    if (!mod_guest_ram_range_ok(address, length)) return 0;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    uint32_t a = address, left = length;
    // Single bytes up to a word boundary, then words, then the tail: an address ending in 2 with
    // length 9 gives 2 bytes, 1 word and 3 bytes.
    while (left && (a & 3u)) {
        psx_host_write_byte(a++, *p++);
        --left;
    }
    // Words are put together byte by byte in little-endian order, so the source needs no
    // alignment: 11 22 33 44 becomes 0x44332211.
    for (; left >= 4; left -= 4, a += 4, p += 4)
        psx_host_write_word(a, uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    while (left--) psx_host_write_byte(a++, *p++);
    return 1;
}

// The sign is checked before the cast, which would turn -1 into 4294967295.
int psx_mod_dma_write_ram(uint32_t address, const void* bytes, int32_t length, int32_t log_tag) {
    if (length < 0 || (!bytes && length)) return 0;
    return dma_host_cdrom_write(address, static_cast<const uint8_t*>(bytes), uint32_t(length), log_tag);
}

int psx_mod_spu_upload(uint32_t spu_address, uint32_t guest_address, uint32_t byte_count, int restore_control) {
    if ((spu_address & 7u) || spu_address > 0x7FFFFu || (guest_address & 3u) || (byte_count & 3u) ||
        byte_count > 0x80000u || !mod_guest_ram_range_ok(guest_address, byte_count))
        return 0;
    // The transfer address register counts in units of 8 bytes: 0x1010 is written as 0x202.
    spu_write(0x1F801DA6u, spu_address / 8u);
    // Clears the two transfer mode bits so that 0x20 below selects its mode exactly. This masked
    // value is also what restore_control writes back, so the transfer mode ends at stop.
    const uint32_t control = spu_ctrl_read() & 0xFFCFu;
    spu_write(0x1F801DAAu, control | 0x20u);  // DMA write mode
    for (uint32_t off = 0; off < byte_count; off += 4) spu_dma_write(psx_mod_read_word(guest_address + off));
    if (restore_control) spu_write(0x1F801DAAu, control);
    psx_devices_event_drop();  // the SPU control moves its sample event
    return 1;
}

int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t guest_address) {
    if (width < 1 || width > 1024 || height < 1 || height > 512 || x >= 1024 || y >= 512 || (guest_address & 3u))
        return 0;
    // Two 16-bit pixels share a word, rounded up: 3 by 3 pixels make 9 halves, hence 5 words, and
    // all 20 bytes must lie in RAM.
    const uint32_t words = (width * height + 1u) / 2u;
    if (!mod_guest_ram_range_ok(guest_address, uint64_t(words) * 4u)) return 0;
    gpu_set_gp0_source(guest_address);
    gpu_write_gp1(0x04000000u);  // DMA direction off
    gpu_write_gp0(0x01000000u);  // clear cache
    gpu_write_gp0(0xA0000000u);  // copy rectangle to VRAM
    gpu_write_gp0((y << 16) | x);
    gpu_write_gp0((height << 16) | width);
    for (uint32_t i = 0; i < words; ++i) {
        const uint32_t a = guest_address + 4u * i;
        // Set before each word so that the GPU side knows which RAM address the data came from.
        gpu_set_gp0_source(a);
        gpu_write_gp0(psx_mod_read_word(a));
    }
    // Uploads of 15 words or fewer leave the DMA direction off, as set above.
    if (words > 15) gpu_write_gp1(0x04000002u);  // DMA direction CPU to GP0
    return 1;
}

int psx_mod_spu_sample_bank(int32_t bank_id, const void* data, int32_t length) {
    if (bank_id < 0 || length < 0) return 0;
    return spu_register_sample_bank(uint32_t(bank_id), data, uint32_t(length));
}

int psx_mod_spu_bind_voice_bank(int32_t voice, int32_t bank) {
    if (voice < 0 || bank < 0) return 0;
    return spu_bind_next_voice_bank(uint32_t(voice), uint32_t(bank));
}

int psx_mod_spu_private_voice_play(int32_t voice, int32_t bank, const uint16_t parameters[8], int32_t mode) {
    if (voice < 0 || bank < 0 || mode < 0 || !parameters) return 0;
    return spu_private_voice_play(uint32_t(voice), uint32_t(bank), parameters, uint32_t(mode));
}

// The mask is passed on bit for bit, so -1 selects all 32 bits.
void psx_mod_spu_private_voice_stop(int32_t voice_mask) {
    spu_private_voice_stop(uint32_t(voice_mask));
}

// Volumes keep their low 16 bits, so negative values pass as two's complement: -1 becomes 0xFFFF.
int psx_mod_spu_private_voice_volume(int32_t voice, int32_t left, int32_t right) {
    if (voice < 0) return 0;
    return spu_private_voice_volume(uint32_t(voice), uint16_t(left), uint16_t(right));
}

uint32_t psx_mod_spu_private_voice_active(void) {
    return spu_private_voice_active();
}

}  // extern "C"
