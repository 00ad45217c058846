// The guest bus: storage of main RAM, scratchpad and BIOS ROM, address
// decode, the hooked access functions, the raw layer with the store side
// effects, peeks and LWL/LWR/SWL/SWR. CPUState's bus functions point here;
// DMA, kernel-call emulation, mods and the debugger call it directly.
//
// Design notes:
// - No bus access charges cycles; timed loads do that before calling in.
// - Host-side copies never leave a buffer: an access that would cross the
//   end of RAM, scratchpad or ROM wraps inside that region byte by byte.
// - Mod-region and peek bounds are computed in 64 bits.
#include "runtime/core/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "include/psx_cycles_inline.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "runtime/core/bus_deps.h"
#include "runtime/core/dma.h"
#include "runtime/core/page_bits.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_mod_memory.h"
#include "runtime/core/render_pass_store.h"
#include "runtime/devices/card_data_writes.h"
#include "runtime/devices/sio.h"
#include "runtime/gpu/gpu.h"

// Sends each bus access, by its address, to main RAM, scratchpad, BIOS ROM, two mod buffers or the
// I/O port functions. Loads go through hooked_read. Guest stores enter at guest_write, which goes
// straight to ram_store or a port function when no hook is on and otherwise takes hooked_write;
// past the hooks, raw_read and raw_write decode the address. RAM stores made this way end in
// ram_store, which does its bookkeeping before the bytes change. Cache isolation is honoured only
// once memory_set_sr_ptr has supplied the status register, and the ROM is empty until memory_init
// has loaded it.
extern "C" uint32_t g_psx_render_pass_active;

namespace {

// Only the part chosen by g_psx_ram_size and g_psx_ram_mask is in use. Code that writes through
// g_psx_ram or memory_get_ram_ptr skips the guards, dirty marks and code invalidation of
// ram_store.
alignas(64) uint8_t s_ram[PSX_RAM_BUFFER_BYTES];
alignas(64) uint8_t s_scratchpad[PSX_SCRATCHPAD_BYTES];
alignas(64) uint8_t s_bios_rom[PSX_BIOS_ROM_BYTES];
// Reached by word accesses only; a half or byte access at the same address counts as an ignored
// one.
uint32_t s_cache_ctrl = 0;
// A borrowed pointer, read again at each store, so a change of the status register takes effect on
// the next one. Null counts as a cache that is not isolated.
uint32_t* s_sr_ptr = nullptr;
uint32_t s_bios_checksum = 0;
// Set while a recorded access runs its raw part, so that bus accesses made from inside it, for
// example by a port handler, are not recorded a second time.
int s_ls_op_active = 0;
int s_card_evcb_protect = -1;  // -1 until PSX_CARD_EVCB_PROTECT is read

constexpr uint32_t kScph1001Crc = 0x37157331u;

// Little-endian bytes of a region of size `mask + 1`; wraps inside it.
inline uint32_t region_load(const uint8_t* base, uint32_t mask, uint32_t off, uint32_t width) {
    // The sum is 64-bit so that an offset near 0xFFFFFFFF cannot wrap past the test. With the
    // scratchpad's mask 0x3FF, a word at 0x3FE ends at 0x402, above 0x400, so the byte loop reads
    // 0x3FE, 0x3FF, 0 and 1.
    if ((uint64_t)off + width <= (uint64_t)mask + 1) {
        if (width == 4) {
            uint32_t v;
            // memcpy allows an unaligned offset. It agrees with the byte loop below only on a
            // little-endian host.
            std::memcpy(&v, base + off, 4);
            return v;
        }
        if (width == 2) {
            uint16_t v;
            std::memcpy(&v, base + off, 2);
            return v;
        }
        return base[off];
    }
    uint32_t v = 0;
    for (uint32_t i = 0; i < width; i++) v |= (uint32_t)base[(off + i) & mask] << (8 * i);
    return v;
}

inline void region_store(uint8_t* base, uint32_t mask, uint32_t off, uint32_t value, uint32_t width) {
    if ((uint64_t)off + width <= (uint64_t)mask + 1) {
        if (width == 4) {
            std::memcpy(base + off, &value, 4);
        } else if (width == 2) {
            uint16_t h = (uint16_t)value;
            std::memcpy(base + off, &h, 2);
        } else {
            base[off] = (uint8_t)value;
        }
        return;
    }
    // The casts drop the bits above the width, so the value need not be cut beforehand.
    for (uint32_t i = 0; i < width; i++) base[(off + i) & mask] = (uint8_t)(value >> (8 * i));
}

inline uint32_t ones(uint32_t width) {
    return width == 4 ? 0xFFFFFFFFu : (width == 2 ? 0xFFFFu : 0xFFu);
}

inline uint32_t cut(uint32_t value, uint32_t width) {
    return width == 4 ? value : (value & ones(width));
}

inline uint32_t ram_word(uint32_t off) {
    // Reads the array directly, so the guards can inspect RAM without setting off hooks, watches
    // or recording.
    return region_load(s_ram, g_psx_ram_mask, off & g_psx_ram_mask, 4);
}

inline uint32_t rom_word(uint32_t off) {
    return region_load(s_bios_rom, PSX_BIOS_ROM_BYTES - 1, off & (PSX_BIOS_ROM_BYTES - 1), 4);
}

// The SCPH-1001 code at a RAM/ROM pair is still the ROM's.
bool code_intact(uint32_t ram_off, uint32_t rom_off) {
    // Both parts matter: with another ROM image the offsets mean nothing, and once other code has
    // been loaded over the RAM address the words differ and the guard no longer applies.
    return psx_bios_image_crc32() == kScph1001Crc && ram_word(ram_off) == rom_word(rom_off);
}

// Word-store guards; false drops the store.
bool word_store_allowed(uint32_t off, uint32_t value) {
    // The guards identify the storing instruction by this PC, so it has to be up to date when the
    // store arrives.
    uint32_t pc = g_debug_last_store_pc;
    // Until the game has started no store is dropped; only the record at the end of the function
    // applies.
    if (fntrace_is_game_started()) {
        if (off <= 15 && pc == 0x00000F00u && code_intact(0xF00, 0x10A00)) return false;
        if (off == 0) {
            switch (pc) {
                // These PCs lose their store to address 0 without a look at the code there. The
                // cases after them also require the RAM code to match the ROM still.
                case 0x80012434u:
                case 0x800125ACu:
                case 0xBFC04E90u:
                case 0xBFC04EF0u:
                case 0xBFC05164u:
                case 0xBFC0D634u:
                    return false;
                case 0x80056EB4u:
                    if (code_intact(0x56EB4, 0x3EEB4)) return false;
                    break;
                case 0x800585E4u:
                    if (code_intact(0x585E4, 0x405E4)) return false;
                    break;
                case 0x80058788u:
                    if (code_intact(0x58788, 0x40788)) return false;
                    break;
                case 0x80059C50u:
                    if (code_intact(0x59C50, 0x41C50)) return false;
                    break;
                default:
                    break;
            }
        }
        // Read once, at the first word store after the game has started; later changes to the
        // environment variable have no effect.
        if (s_card_evcb_protect < 0)
            s_card_evcb_protect =
                platform::env_switch("PSX_CARD_EVCB_PROTECT", platform::EnvRule::OnIfOne, false) ? 1 : 0;
        // The store is dropped only as a change from 0x4000 to 0x2000 between the expected
        // neighbouring words. The test off > 3 must come before the read at off - 4, which would
        // otherwise wrap below zero.
        if (s_card_evcb_protect && pc == 0x1CE4u && value == 0x2000u && off > 3 &&
            (uint64_t)off + 8 <= 0x7FFFFFu && code_intact(0x1CE4, 0x117E4) &&
            ram_word(off - 4) == 0xF0000011u && ram_word(off) == 0x4000u && ram_word(off + 8) == 0x2000u) {
            uint32_t k = ram_word(off + 4);
            if (k == 4 || k == 0x100 || k == 0x200 || k == 0x2000 || k == 0x8000) return false;
        }
    }
    // Runs before the store, so prev is still the old word. Dropped stores have returned already,
    // and half and byte stores never get here. The ring overwrites its oldest entry when full.
    if (off == 0x79D44u) {
        PsxD44Record& r = g_d44_ring[g_d44_seq % PSX_D44_RING_SIZE];
        r.seq = g_d44_seq;
        r.value = value;
        r.prev = ram_word(off);
        r.store_pc = pc;
        r.dma_depth = g_dma_exec_depth;
        r.dma_ch = g_dma_cur_ch;
        r.dma_madr = g_dma_cur_madr;
        r.dma_bcr = g_dma_cur_bcr;
        r.frame = (uint32_t)s_frame_count;
        g_d44_seq++;
    }
    return true;
}

/* page_bits_zero for a page's bits that are mostly clear already: the loads
 * decide, and only a page with a bit set is written. False: all were clear. */
inline bool clear_page_bits(uint32_t* p) {
#if defined(__SSE2__)
    // The 32 words of a page are 128 bytes, read as eight 16-byte vectors and ORed together; a
    // mask of 0xFFFF means that every byte was zero. Without SSE2 the page is cleared
    // unconditionally and the result is true, which costs time but gives the same bits.
    const __m128i* q = reinterpret_cast<const __m128i*>(p);
    __m128i v = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(q + 0), _mm_loadu_si128(q + 1)),
                             _mm_or_si128(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3)));
    v = _mm_or_si128(v, _mm_or_si128(_mm_or_si128(_mm_loadu_si128(q + 4), _mm_loadu_si128(q + 5)),
                                     _mm_or_si128(_mm_loadu_si128(q + 6), _mm_loadu_si128(q + 7))));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF) return false;
#endif
    page_bits_zero(p);
    return true;
}

// A store landed on a page with executed words: they are forgotten.
inline void forget_executed_page(uint32_t page) {
    // For example, page 16, at RAM offset 0x10000, owns bitmap words 512 to 543.
    const size_t w0 = (size_t)page * 32;  // 1024 words per page, 32 bitmap words
    page_bits_zero(&g_dirty_ram_exec_pc_bitmap[w0]);
    // a segment bit is only ever set with its dispatch bit, and every clear
    // takes all four planes: a page with no dispatch bit has no segment bit
    if (clear_page_bits(&g_dirty_ram_dispatch_pc_bitmap[w0]))
        for (int plane = 0; plane < 3; plane++) clear_page_bits(&g_dirty_ram_dispatch_seg_bitmap[plane][w0]);
    // With the page bit clear, further stores to this page skip all of this until the bit is set
    // again.
    g_dirty_ram_exec_page_bitmap[page >> 5] &= ~(1u << (page & 31));
}

// Expects an offset already masked to RAM. The order matters: a dropped store must leave no trace,
// and the steps before region_store run while RAM still holds the old bytes.
void ram_store(uint32_t off, uint32_t value, uint32_t width) {
    if (width == 4 && !word_store_allowed(off, value)) return;
    // During DMA the store is credited to the PC that started the transfer, if one is known, since
    // the last CPU store has nothing to do with it.
    uint32_t tag = (g_dma_exec_depth > 0 && g_dma_initiator_pc) ? g_dma_initiator_pc : g_debug_last_store_pc;
    parity_trace_note_write(off, width, tag);
    if (g_card_data_writes_armed) card_data_writes_check(off, value, width);
    // Offset 0x12345 gives page 0x12, which is bit 18 of bitmap word 0.
    uint32_t page = off >> 12;
    uint32_t bit = 1u << (page & 31);
    // For the first 64 KB the generation moves only when a page turns dirty, so repeated stores to
    // a dirty page do not bump it. The kbless call below is made for each store, dirty page or
    // not.
    if (off <= 0xFFFF && off < g_psx_ram_size) {
        if (!(dirty_ram_bitmap[page >> 5] & bit)) {
            dirty_ram_bitmap[page >> 5] |= bit;
            g_dirty_ram_code_gen++;
        }
        kbless_forget_ram_offset(off);
    }
    // Tests overlap with the half-open range from lo to hi, so a store that begins just below lo
    // still counts. With both at their initial 0 the test is never true.
    if (off < g_dirty_ram_text_note_hi && off + width > g_dirty_ram_text_note_lo)
        dirty_ram_text_note_store(off, width, value);
    if (off < g_psx_ram_size) {
        // The page bit keeps ordinary data pages cheap: only pages with executed words pay for the
        // clearing.
        if (g_dirty_ram_exec_page_bitmap[page >> 5] & bit) forget_executed_page(page);
        if (overlay_watch_bitmap[page >> 5] & bit) {
            overlay_watch_pagegen_bump(page);
            overlay_loader_note_code_write(off, width);
            overlay_loader_active_write_check(off, width);
        }
    }
    // DMA and host stores replace the word without a CPU store instruction, so a PGXP value kept
    // for it would no longer match.
    if (g_dma_exec_depth > 0 || g_host_store_depth > 0) pgxp_invalidate_word(off);
    if (g_debug_wtrace_store_armed && (g_debug_wtrace_page_bits[(page >> 5) & 63] & bit))
        debug_wtrace_note_store(off, value, width, tag);
    region_store(s_ram, g_psx_ram_mask, off, value, width);
}

uint32_t raw_read(uint32_t addr, uint32_t width) {
    if (addr > 0xBFFFFFFFu) {
        if (width == 4 && addr == PSX_CACHE_CTRL_ADDR) return s_cache_ctrl;
        g_kseg2_ignored_reads++;
        return 0;
    }
    uint32_t phys = addr & 0x1FFFFFFFu;
    // With bits 23 to 28 clear the address lies in the low 8 MB of its segment, so 0x00012345,
    // 0x80012345 and 0xA0012345 reach the same byte. The RAM mask then makes the mirrors: with a 2
    // MB mask, 0x80200010 reads offset 0x10.
    if (!(addr & 0x1F800000u)) {
        uint32_t off = phys & g_psx_ram_mask;
        uint32_t v = region_load(s_ram, g_psx_ram_mask, off, width);
        if (width == 4 && g_ram_read_watch_active) debug_server_trace_ram_read_watch(off, v);
        return v;
    }
    if (phys < 0x01000000u) {
        // Cannot go below zero: addresses under 0x00800000 have left through the RAM branch.
        uint32_t off = phys - 0x00800000u;
        // The second condition rejects a used count larger than the buffer, which would otherwise
        // let the offset run past its end.
        if ((uint64_t)off + width <= mod_gpu_dma_memory_used &&
            mod_gpu_dma_memory_used <= PSX_MOD_GPU_DMA_BYTES)
            return region_load(mod_gpu_dma_memory, PSX_MOD_GPU_DMA_BYTES - 1, off, width);
        return 0;
    }
    if (phys < 0x1F000000u) return 0;
    if (phys < 0x1F800000u) {
        uint32_t off = phys - 0x1F000000u;
        if ((uint64_t)off + width <= mod_memory_used && mod_memory_used <= PSX_MOD_MEMORY_BYTES)
            return region_load(mod_memory, PSX_MOD_MEMORY_BYTES - 1, off, width);
        // Outside the part in use this region reads as all ones, 0xFF for a byte, while the GPU
        // DMA region above reads as 0.
        return ones(width);
    }
    if (phys < 0x1F800400u) return region_load(s_scratchpad, PSX_SCRATCHPAD_BYTES - 1, phys & 0x3FF, width);
    if (phys < 0x1F801000u) return 0;
    if (phys < 0x1F804000u)
        return width == 4 ? mmio_read32(phys) : (width == 2 ? mmio_read16(phys) : mmio_read8(phys));
    if (phys >= 0x1FC00000u && phys < 0x1FC80000u)
        return region_load(s_bios_rom, PSX_BIOS_ROM_BYTES - 1, phys - 0x1FC00000u, width);
    return 0;
}

void raw_write(uint32_t addr, uint32_t value, uint32_t width) {
    value = cut(value, width);
    // Counted before decoding, so stores that are ignored or go to the isolated cache count too.
    g_guest_store_count++;
    // Status bit 16 isolates the cache: CPU stores then go to the cache instead of memory. DMA and
    // host stores do not come from the CPU and carry on to memory.
    if (s_sr_ptr && (*s_sr_ptr & 0x10000u) && g_dma_exec_depth == 0 && g_host_store_depth == 0) {
        if (g_ls_mode == 1) ls_shadow_record_unreplayable();
        psx_icache_isc_store(s_cache_ctrl, addr, value);
        // With bit 7 set and bit 0 clear in the cache control word, the store also lands in the
        // scratchpad, placed by the low ten address bits and wrapping at its end.
        if ((s_cache_ctrl & 0x81u) == 0x80u) {
            for (uint32_t i = 0; i < width; i++)
                s_scratchpad[(addr + i) & 0x3FF] = (uint8_t)(value >> (8 * i));
        }
        return;
    }
    // Has to precede the test for high addresses, which would count this store as ignored.
    if (width == 4 && addr == PSX_CACHE_CTRL_ADDR) {
        s_cache_ctrl = value;
        return;
    }
    if (addr > 0xBFFFFFFFu) {
        g_kseg2_ignored_writes++;
        return;
    }
    uint32_t phys = addr & 0x1FFFFFFFu;
    if (!(addr & 0x1F800000u)) {
        ram_store(phys & g_psx_ram_mask, value, width);
        return;
    }
    if (phys < 0x01000000u) {
        uint32_t off = phys - 0x00800000u;
        if ((uint64_t)off + width <= mod_gpu_dma_memory_used &&
            mod_gpu_dma_memory_used <= PSX_MOD_GPU_DMA_BYTES)
            region_store(mod_gpu_dma_memory, PSX_MOD_GPU_DMA_BYTES - 1, off, value, width);
        return;
    }
    if (phys < 0x1F000000u) return;
    if (phys < 0x1F800000u) {
        uint32_t off = phys - 0x1F000000u;
        if ((uint64_t)off + width <= mod_memory_used && mod_memory_used <= PSX_MOD_MEMORY_BYTES)
            region_store(mod_memory, PSX_MOD_MEMORY_BYTES - 1, off, value, width);
        return;
    }
    if (phys < 0x1F800400u) {
        if (g_dma_exec_depth > 0 || g_host_store_depth > 0) pgxp_invalidate_word(phys);
        region_store(s_scratchpad, PSX_SCRATCHPAD_BYTES - 1, phys & 0x3FF, value, width);
        return;
    }
    // Anything that matches no range, the BIOS ROM included, falls through and is dropped, so
    // guest stores cannot change the ROM.
    if (phys >= 0x1F801000u && phys < 0x1F804000u) {
        if (width == 4)
            mmio_write32(phys, value);
        else if (width == 2)
            mmio_write16(phys, value);
        else
            mmio_write8(phys, value);
    }
}

inline bool ls_record_applies() {
    return g_ls_mode == 1 && !s_ls_op_active && !g_ls_suppress_record && g_dma_exec_depth <= 0;
}

uint32_t hooked_read(uint32_t addr, uint32_t width) {
    // Mode 2 takes the value from the hook and leaves before raw_read, so this function touches
    // neither memory nor ports.
    if (g_ls_mode == 2) return ls_read_hook(addr, width, 0);
    if (width != 1 && g_ds_recording && g_dma_exec_depth == 0 && !psx_get_in_exception())
        ds_note_read(addr, width);
    if (ls_record_applies()) {
        s_ls_op_active = 1;
        uint32_t v = raw_read(addr, width);
        s_ls_op_active = 0;
        // The hook is told the value after the read. Reads inside an exception handler are carried
        // out but not reported.
        if (!psx_get_in_exception()) ls_read_hook(addr, width, v);
        return v;
    }
    return raw_read(addr, width);
}

void hooked_write(uint32_t addr, uint32_t value, uint32_t width) {
    value = cut(value, width);
    // Comes before any hook or store, so that whatever the store triggers runs after the pending
    // cycles have been flushed.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    // During a render pass the store is handed over whole and does not go on to raw_write from
    // here.
    if (g_psx_render_pass_active) {
        render_pass_store(addr, value, width);
        return;
    }
    if (g_ls_mode == 2) {
        ls_write_hook(addr, width, value);
        return;
    }
    if (width != 1 && g_ds_recording) {
        if (g_dma_exec_depth > 0)
            ds_note_dma_write(addr, width);
        else if (!psx_get_in_exception())
            ds_note_write(addr, width);
    }
    if (ls_record_applies()) {
        // Unlike for reads, the hook runs before the access, while memory still holds the old
        // bytes.
        if (!psx_get_in_exception()) ls_write_hook(addr, width, value);
        s_ls_op_active = 1;
        raw_write(addr, value, width);
        s_ls_op_active = 0;
        return;
    }
    raw_write(addr, value, width);
}

// A guest store no hook layer sees and the cache does not take: it goes
// straight to the RAM store, as hooked_write and raw_write would send it.
inline bool unhooked_store(uint32_t width) {
    // A hook added to hooked_write or raw_write must be tested here as well, or guest stores will
    // bypass it. Traces and watches inside ram_store need no test, because the short way still
    // runs them.
    if (g_overlay_flush_pending_cycles || g_psx_render_pass_active || g_ls_mode || (width != 1 && g_ds_recording))
        return false;
    return !(s_sr_ptr && (*s_sr_ptr & 0x10000u));
}

inline bool plain_ram_store(uint32_t addr, uint32_t width) {
    if (addr > 0xBFFFFFFFu || (addr & 0x1F800000u)) return false;
    return unhooked_store(width);
}

// Likewise for the I/O ports (GP0 words, the pad's registers).
inline bool plain_io_store(uint32_t addr, uint32_t width) {
    // The unsigned subtraction checks both ends at once: 0x1F801810 gives 0x810 and passes, while
    // 0x1F800FFF wraps to 0xFFFFFFFF and fails.
    if (addr > 0xBFFFFFFFu || (addr & 0x1FFFFFFFu) - 0x1F801000u >= 0x3000u) return false;
    return unhooked_store(width);
}

inline void guest_write(uint32_t addr, uint32_t value, uint32_t width) {
    if (plain_ram_store(addr, width)) {
        // The short ways bypass raw_write, so they have to count the store themselves.
        g_guest_store_count++;
        ram_store(addr & g_psx_ram_mask, cut(value, width), width);
        return;
    }
    if (plain_io_store(addr, width)) {
        g_guest_store_count++;
        const uint32_t phys = addr & 0x1FFFFFFFu;
        if (width == 4)
            mmio_write32(phys, value);
        else if (width == 2)
            mmio_write16(phys, cut(value, 2));
        else
            mmio_write8(phys, cut(value, 1));
        return;
    }
    hooked_write(addr, value, width);
}

void host_write(uint32_t addr, uint32_t value, uint32_t width) {
    // A depth rather than a flag, so a nested host write does not end the outer one's state. While
    // it is above zero, cache isolation is ignored and PGXP values for the stored words are
    // dropped.
    g_host_store_depth++;
    hooked_write(addr, value, width);
    g_host_store_depth--;
}

}  // namespace

extern "C" {

uint8_t* g_psx_ram = s_ram;
int32_t g_host_store_depth = 0;
uint64_t g_guest_store_count = 0;
uint32_t g_dirty_ram_text_note_lo = 0;
uint32_t g_dirty_ram_text_note_hi = 0;
const uint8_t* g_dirty_ram_text_note_image = nullptr;
uint64_t g_kseg2_ignored_reads = 0;
uint64_t g_kseg2_ignored_writes = 0;
PsxD44Record g_d44_ring[PSX_D44_RING_SIZE];
uint64_t g_d44_seq = 0;

uint32_t psx_read_word(uint32_t addr) {
    return hooked_read(addr, 4);
}
uint32_t psx_read_half(uint32_t addr) {
    return hooked_read(addr, 2);
}
uint32_t psx_read_byte(uint32_t addr) {
    return hooked_read(addr, 1);
}
void psx_write_word(uint32_t addr, uint32_t value) {
    guest_write(addr, value, 4);
}
void psx_write_half(uint32_t addr, uint32_t value) {
    guest_write(addr, value, 2);
}
void psx_write_byte(uint32_t addr, uint32_t value) {
    guest_write(addr, value, 1);
}
void psx_host_write_word(uint32_t addr, uint32_t value) {
    host_write(addr, value, 4);
}
void psx_host_write_half(uint32_t addr, uint32_t value) {
    host_write(addr, value, 2);
}
void psx_host_write_byte(uint32_t addr, uint32_t value) {
    host_write(addr, value, 1);
}
uint32_t psx_guest_read_word(uint32_t addr) {
    return hooked_read(addr, 4);
}
uint32_t psx_guest_read_half(uint32_t addr) {
    return hooked_read(addr, 2);
}
uint32_t psx_guest_read_byte(uint32_t addr) {
    return hooked_read(addr, 1);
}

// Skips the recording hooks but not the device effects: a port read this way still goes through
// its read function. psx_peek_word is the one without side effects.
uint32_t psx_read_word_raw(uint32_t addr) {
    return raw_read(addr, 4);
}
uint32_t psx_read_half_raw(uint32_t addr) {
    return raw_read(addr, 2);
}
uint32_t psx_read_byte_raw(uint32_t addr) {
    return raw_read(addr, 1);
}
// Raw stores still obey cache isolation, the word guards and the RAM bookkeeping; only the layer
// in hooked_write is skipped.
void psx_write_word_raw(uint32_t addr, uint32_t value) {
    raw_write(addr, value, 4);
}
void psx_write_half_raw(uint32_t addr, uint32_t value) {
    raw_write(addr, value, 2);
}
void psx_write_byte_raw(uint32_t addr, uint32_t value) {
    raw_write(addr, value, 1);
}

// Returns 1 on success. Unaligned addresses, I/O ports, mod regions and addresses from 0xC0000000
// up return 0 and leave out unchanged.
int psx_peek_word(uint32_t addr, uint32_t* out) {
    if (addr > 0xBFFFFFFFu || (addr & 3)) return 0;
    uint32_t phys = addr & 0x1FFFFFFFu;
    uint32_t v;
    if (!(addr & 0x1F800000u)) {
        uint32_t off = phys & g_psx_ram_mask;
        // Refuses a word past the RAM in use instead of wrapping as a bus read would.
        if ((uint64_t)g_psx_ram_size < (uint64_t)off + 4) return 0;
        std::memcpy(&v, s_ram + off, 4);
    } else if (phys >= 0x1F800000u && phys <= 0x1F8003FCu) {
        std::memcpy(&v, s_scratchpad + (phys & 0x3FF), 4);
    } else if (phys >= 0x1FC00000u && phys <= 0x1FC7FFFCu) {
        std::memcpy(&v, s_bios_rom + (phys - 0x1FC00000u), 4);
    } else {
        return 0;
    }
    // A null out is allowed and merely asks whether the address can be read.
    if (out) *out = v;
    return 1;
}

// Applies the requested RAM size before anything else, then clears memory and device state, and
// loads the ROM last. A BIOS file that cannot be read in full ends the process, so a return means
// that the ROM is complete.
void memory_init(const char* bios_path) {
    psx_ram_apply_size_request();
    std::memset(s_ram, 0, sizeof s_ram);
    std::memset(s_scratchpad, 0, sizeof s_scratchpad);
    psx_io_reset();
    dirty_ram_reset_for_boot();
    kbless_reset_for_boot();
    // Only a regular file is a BIOS image: a FIFO would hold the boot.
    platform::RegularFile f;
    std::string why;
    if (!f.open(bios_path, &why)) {
        std::fprintf(stderr, "FATAL: cannot open BIOS file: %s (%s)\n", bios_path, why.c_str());
        std::exit(1);
    }
    const int64_t read = f.read_at(0, s_bios_rom, PSX_BIOS_ROM_BYTES);
    // A failed read counts as zero bytes and so ends in the size error below. A file larger than
    // the ROM is accepted and only its first part is used.
    const size_t got = read < 0 ? 0 : size_t(read);
    f.close();
    if (got < PSX_BIOS_ROM_BYTES) {
        std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", bios_path, got,
                     (int)PSX_BIOS_ROM_BYTES);
        std::exit(1);
    }
    // A plain sum of the words modulo 2^32, not the CRC that code_intact compares.
    uint32_t sum = 0;
    for (uint32_t off = 0; off < PSX_BIOS_ROM_BYTES; off += 4) {
        uint32_t w;
        std::memcpy(&w, s_bios_rom + off, 4);
        sum += w;
    }
    s_bios_checksum = sum;
}

uint32_t memory_get_bios_checksum(void) {
    return s_bios_checksum;
}
// Only the pointer is kept, so the register must outlive its use here or be replaced by another
// call.
void memory_set_sr_ptr(uint32_t* sr) {
    s_sr_ptr = sr;
}
uint32_t memory_get_sr(void) {
    return s_sr_ptr ? *s_sr_ptr : 0;
}
// Nonzero when the CPU uses this bus's store functions and no hook, trace, DMA or host store is
// active. The answer holds only until one of these changes, and it does not cover what ram_store
// decides by address, such as the word guards and code pages.
int memory_plain_store_gate(const CPUState* cpu) {
    return cpu->write_word == psx_write_word && cpu->write_half == psx_write_half &&
           cpu->write_byte == psx_write_byte && !(memory_get_sr() & 0x10000u) && !g_overlay_flush_pending_cycles &&
           !g_psx_render_pass_active && !(g_ls_mode | g_ds_recording | g_card_data_writes_armed) &&
           g_dma_exec_depth <= 0 && g_host_store_depth <= 0 && !g_debug_wtrace_store_armed &&
           !parity_trace_is_armed();
}
void memory_forget_executed_page(uint32_t page) {
    // 2048 pages of 4 KB are 8 MB; higher page numbers are ignored so that the bitmaps are not
    // overrun.
    if (page < 2048u) forget_executed_page(page);
}
uint8_t* memory_get_ram_ptr(void) {
    return s_ram;
}
uint8_t* memory_get_scratchpad_ptr(void) {
    return s_scratchpad;
}
uint32_t memory_get_ram_bytes(void) {
    return g_psx_ram_size;
}
void memory_clear_low_boot_scratch(void) {
    // Writes the array directly, so these 16 bytes are cleared without word guards, dirty marks or
    // a store count.
    std::memset(s_ram, 0, 16);
}
const uint8_t* memory_get_bios_rom_ptr(void) {
    return s_bios_rom;
}
uint32_t memory_get_cache_ctrl(void) {
    return s_cache_ctrl;
}

// Merges the aligned word into the high end of the register and returns the result. With old_rt
// 0xAABBCCDD, memory 0x11223344 and addr & 3 equal to 1, the result is 0x3344CCDD.
uint32_t psx_lwl(CPUState* cpu, uint32_t addr, uint32_t old_rt, uint32_t rt, uint32_t src_mask) {
    uint32_t w = psx_cyc_load_word(cpu, addr & ~3u, rt, src_mask);
    switch (addr & 3) {
        case 0:
            return (old_rt & 0x00FFFFFFu) | (w << 24);
        case 1:
            return (old_rt & 0x0000FFFFu) | (w << 16);
        case 2:
            return (old_rt & 0x000000FFu) | (w << 8);
        default:
            return w;
    }
}

// Fills the low end, the other half of an unaligned load. With the same values as for psx_lwl the
// result is 0xAA112233.
uint32_t psx_lwr(CPUState* cpu, uint32_t addr, uint32_t old_rt, uint32_t rt, uint32_t src_mask) {
    uint32_t w = psx_cyc_load_word(cpu, addr & ~3u, rt, src_mask);
    switch (addr & 3) {
        case 0:
            return w;
        case 1:
            return (old_rt & 0xFF000000u) | (w >> 8);
        case 2:
            return (old_rt & 0xFFFF0000u) | (w >> 16);
        default:
            return (old_rt & 0xFFFFFF00u) | (w >> 24);
    }
}

// Reads the aligned word, replaces its low bytes with the high bytes of value and writes the whole
// word back, so hooks see a full read and write. With memory 0x11223344, value 0xAABBCCDD and addr
// & 3 equal to 1, it stores 0x1122AABB.
void psx_swl(CPUState* cpu, uint32_t addr, uint32_t value) {
    uint32_t a = addr & ~3u;
    uint32_t mem = cpu->read_word(a);
    uint32_t out;
    switch (addr & 3) {
        case 0:
            out = (mem & 0xFFFFFF00u) | (value >> 24);
            break;
        case 1:
            out = (mem & 0xFFFF0000u) | (value >> 16);
            break;
        case 2:
            out = (mem & 0xFF000000u) | (value >> 8);
            break;
        default:
            out = value;
            break;
    }
    cpu->write_word(a, out);
}

// The counterpart for the high bytes of the word: the values used for psx_swl store 0xBBCCDD44. At
// addr & 3 equal to 0 the whole value is stored, yet the read still takes place.
void psx_swr(CPUState* cpu, uint32_t addr, uint32_t value) {
    uint32_t a = addr & ~3u;
    uint32_t mem = cpu->read_word(a);
    uint32_t out;
    switch (addr & 3) {
        case 0:
            out = value;
            break;
        case 1:
            out = (mem & 0x000000FFu) | (value << 8);
            break;
        case 2:
            out = (mem & 0x0000FFFFu) | (value << 16);
            break;
        default:
            out = (mem & 0x00FFFFFFu) | (value << 24);
            break;
    }
    cpu->write_word(a, out);
}

}  // extern "C"
