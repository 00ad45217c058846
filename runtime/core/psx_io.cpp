// I/O port dispatch for 0x1F801000-0x1F803FFF: brings the devices up to the
// current cycle, then routes word, half and byte accesses to the device
// handlers or to the registers kept here (memory control, RAM size, I_STAT,
// I_MASK with its write log). The raw bus layer and DMA call in.
//
// Design notes:
// - "lane": a half or byte access touches only its own bits of the enclosing
//   aligned word; "open" counts as open bus; "silent" counts nothing.
// - Every dispatched access syncs the devices first, except a read that a
//   render pass refuses; GP0 words, GPU status and serial-port reads sync
//   only when a device event is due (psx_devices_mmio_sync_unclocked).
#include "runtime/core/psx_io.h"

#include <cstring>

#include "debug/debug_server.h"
#include "runtime/core/bus_deps.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_mod_memory.h"
#include "runtime/core/timers.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"
#include "state/guest_tty.h"

extern "C" {

uint32_t i_stat = 0;
uint32_t i_mask = 0;
uint64_t g_mmio_access_count = 0;
uint64_t g_shadow_mmio_hits = 0;
int g_shadow_mmio_watch = 0;
uint64_t g_io_openbus_reads = 0;
uint64_t g_io_openbus_writes = 0;
uint64_t g_vblank_ack_count = 0;

}  // extern "C"

namespace {

uint32_t s_mem_ctrl[16];
uint32_t s_ram_size_reg = 0;
ImaskTraceRecord s_imask_trace[PSX_IMASK_TRACE_SIZE];
int s_imask_trace_idx = 0;
uint32_t s_imask_trace_count = 0;
uint32_t s_imask_bit7_set_count = 0;
uint32_t s_imask_bit7_clear_count = 0;

constexpr uint32_t kScph1001Crc = 0x37157331u;

inline uint32_t lane_shift(uint32_t phys, uint32_t width) {
    return width == 2 ? 16 * ((phys & 2) >> 1) : 8 * (phys & 3);
}

inline uint32_t lane_mask(uint32_t phys, uint32_t width) {
    return (width == 2 ? 0xFFFFu : 0xFFu) << lane_shift(phys, width);
}

inline uint32_t lane_of(uint32_t word, uint32_t phys, uint32_t width) {
    return (word >> lane_shift(phys, width)) & (width == 2 ? 0xFFFFu : 0xFFu);
}

inline uint32_t merge_lane(uint32_t word, uint32_t phys, uint32_t width, uint32_t value) {
    uint32_t m = lane_mask(phys, width);
    return (word & ~m) | ((value << lane_shift(phys, width)) & m);
}

inline uint32_t open_read() {
    g_io_openbus_reads++;
    return 0;
}

inline void open_write() {
    g_io_openbus_writes++;
}

// A register kept here: word at its own address only, lanes at any width.
// `last_half` is the highest address a half access may use (beyond: open).
bool own_reg_read(uint32_t reg, uint32_t base, uint32_t phys, uint32_t width, uint32_t last_half,
                  uint32_t* out) {
    if (width == 4) {
        if (phys != base) return false;
        *out = reg;
        return true;
    }
    if (width == 2 && phys > last_half) return false;
    *out = lane_of(reg, phys, width);
    return true;
}

void istat_ack(uint32_t value_in_lane, uint32_t lanes) {
    uint32_t before = i_stat;
    uint32_t clear = 0x7FFu & lanes & ~value_in_lane;
    i_stat &= ~clear;
    if ((before & 1) && !(i_stat & 1)) g_vblank_ack_count++;
    psx_irq_refresh_cause_ip2();
}

// The serial port, 0x1F801040-0x1F80105F. *moved tells whether the port's
// next event moved (see dispatch_read).
inline uint32_t serial_read(uint32_t phys, uint32_t width, int* moved) {
    if (width == 1)
        return phys < 0x1F801050u ? (sio_read_noting(phys & ~3u, moved) & 0xFF) : open_read();
    return sio_read_noting(phys, moved);
}

// I_STAT and I_MASK, 0x1F801070-0x1F801077.
inline uint32_t irq_reg_read(uint32_t phys, uint32_t width, int* moved) {
    if (!g_psx_render_pass_active && phys < 0x1F801074u) sio_tick_noting(moved);
    uint32_t v;
    bool stat = phys < 0x1F801074u;
    uint32_t base = stat ? 0x1F801070u : 0x1F801074u;
    return own_reg_read(stat ? i_stat : i_mask, base, phys, width, base + 2, &v) ? v : open_read();
}

uint32_t io_read(uint32_t phys, uint32_t width) {
    if (phys < 0x1F801040u) {  // memory control
        if (width == 4 && phys >= 0x1F80103Du) return open_read();
        uint32_t w = s_mem_ctrl[(phys - 0x1F801000u) >> 2];
        return width == 4 ? w : lane_of(w, phys, width);
    }
    if (phys < 0x1F801060u) {
        int moved;
        return serial_read(phys, width, &moved);
    }
    if (phys < 0x1F801064u) {
        uint32_t v;
        return own_reg_read(s_ram_size_reg, 0x1F801060u, phys, width, 0x1F801063u, &v) ? v : open_read();
    }
    if (phys < 0x1F801070u) return open_read();
    if (phys < 0x1F801078u) {
        int moved;
        return irq_reg_read(phys, width, &moved);
    }
    if (phys < 0x1F801080u) return open_read();
    if (phys < 0x1F801100u)  // DMA
        return width == 4 ? dma_read(phys) : lane_of(dma_read(phys & ~3u), phys, width);
    if (phys < 0x1F801130u)  // root counters
        return width == 1 ? open_read() : timers_read(phys);
    if (phys < 0x1F801800u) return open_read();
    if (phys < 0x1F801804u)  // CD-ROM
        return width == 2 ? open_read() : cdrom_read(phys);
    if (phys == 0x1F801810u && width == 4) return gpu_read_gpuread();
    if (phys == 0x1F801814u && width == 4) return gpu_read_gpustat();
    if (phys >= 0x1F801820u && phys < 0x1F801828u) {  // MDEC
        if (width == 4) return (phys & 3) == 0 ? mdec_read(phys) : open_read();
        return lane_of(mdec_read(phys & ~3u), phys, width);
    }
    if (phys < 0x1F801C00u) return open_read();
    if (phys < 0x1F802000u)  // SPU
        return width == 1 ? open_read() : spu_read(phys);
    if (phys < 0x1F803000u) return width == 2 ? open_read() : 0;
    return open_read();
}

}  // namespace

extern "C" uint32_t psx_io_gp0_source(void) {
    if (!debug_cpu_ptr || g_debug_last_store_pc != 0x80050B1Cu || psx_bios_image_crc32() != kScph1001Crc)
        return 0x1F801810u;
    uint32_t ram_w, rom_w;
    if (!psx_peek_word(0x00050B1Cu, &ram_w) || !psx_peek_word(0x1FC38B1Cu, &rom_w) || ram_w != rom_w)
        return 0x1F801810u;
    uint32_t src = (debug_cpu_ptr->gpr[4] - 4) & 0x1FFFFFFCu;
    if (src >= 0x00800000u && src < 0x01000000u &&
        (uint64_t)(src - 0x00800000u) + 4 <= mod_gpu_dma_memory_used)
        return src;
    return src & g_psx_ram_mask & 0x7FFFFFu;
}

namespace {

void io_write(uint32_t phys, uint32_t value, uint32_t width) {
    if (phys < 0x1F801040u) {
        if (width == 4 && phys >= 0x1F80103Du) return open_write();
        uint32_t& w = s_mem_ctrl[(phys - 0x1F801000u) >> 2];
        w = width == 4 ? value : merge_lane(w, phys, width, value);
        return;
    }
    if (phys < 0x1F801060u) {
        if (width == 4)
            sio_write(phys, value);
        else if (width == 2)
            sio_write(phys, value & 0xFFFF);
        else
            sio_write(phys & ~3u, value & 0xFF);
        return;
    }
    if (phys < 0x1F801064u) {
        if (width == 4) {
            if (phys != 0x1F801060u) return open_write();
            s_ram_size_reg = value;
        } else {
            s_ram_size_reg = merge_lane(s_ram_size_reg, phys, width, value);
        }
        return;
    }
    if (phys < 0x1F801070u) return open_write();
    if (phys < 0x1F801074u) {  // I_STAT
        if (width == 4) {
            if (phys != 0x1F801070u) return open_write();
            return istat_ack(value, 0xFFFFFFFFu);
        }
        if (width == 2 && phys > 0x1F801072u) return open_write();
        return istat_ack((value << lane_shift(phys, width)) & lane_mask(phys, width), lane_mask(phys, width));
    }
    if (phys < 0x1F801078u) {  // I_MASK
        if (width == 4) {
            if (phys != 0x1F801074u) return open_write();
            return interrupt_write_mask_masked(value, 0xFFFFFFFFu, 32);
        }
        if (width == 2 && phys > 0x1F801076u) return open_write();
        return interrupt_write_mask_masked((value << lane_shift(phys, width)) & lane_mask(phys, width),
                                           lane_mask(phys, width), (int)width * 8);
    }
    if (phys < 0x1F801080u) return open_write();
    if (phys < 0x1F801100u) {
        if (width == 4)
            dma_write(phys, value);
        else
            dma_write_masked(phys & ~3u, (value << lane_shift(phys, width)) & lane_mask(phys, width),
                             lane_mask(phys, width));
        return;
    }
    if (phys < 0x1F801130u) {
        if (width == 4)
            timers_write(phys, value);
        else if (width == 2)
            timers_write(phys, value & 0xFFFF);
        else
            timers_write(phys & ~3u, merge_lane(timers_read(phys & ~3u), phys, 1, value));
        return;
    }
    if (phys < 0x1F801800u) return open_write();
    if (phys < 0x1F801804u) {
        if (width == 2) return open_write();
        cdrom_write(phys, width == 4 ? value : (value & 0xFF));
        return;
    }
    if (phys == 0x1F801810u && width == 4) {
        gpu_set_gp0_source(psx_io_gp0_source());
        gpu_write_gp0(value);
        return;
    }
    if (phys == 0x1F801814u && width == 4) {
        gpu_write_gp1(value);
        return;
    }
    if (phys >= 0x1F801820u && phys < 0x1F801828u) {
        if (width == 4) {
            if (phys & 3) return open_write();
            mdec_write(phys, value);
            return;
        }
        mdec_write(phys & ~3u, merge_lane(mdec_read(phys & ~3u), phys, width, value));
        return;
    }
    if (phys < 0x1F801C00u) return open_write();
    if (phys < 0x1F802000u) {
        if (width == 1) return open_write();
        spu_write(phys, width == 2 ? (value & 0xFFFF) : value);
        return;
    }
    if (phys < 0x1F803000u) {
        if (width == 1 && phys == 0x1F802023u) psx_guest_tty_putchar((int)(value & 0xFF));  // BIOS console
        if (width == 2) open_write();
        return;
    }
    open_write();
}

inline void count_access() {
    g_mmio_access_count++;
    g_shadow_mmio_hits += (uint64_t)(int64_t)g_shadow_mmio_watch;
}

uint32_t dispatch_read(uint32_t phys, uint32_t width) {
    if (g_psx_render_pass_active && !render_pass_mmio_read_allowed(phys, width)) return 0;
    // The GPU status has no clocked device behind it; every other register
    // may move a device event (psx_devices_event_drop). Its polls are the
    // most frequent reads, so they go straight to it.
    if (phys == 0x1F801814u && width == 4) {
        psx_devices_mmio_sync_unclocked();
        count_access();
        const uint32_t v = gpu_read_gpustat();
        debug_server_trace_mmio_read(phys, v, width);
        return v;
    }
    // The serial port's registers change only at its own events (a byte
    // shifted, an /ACK) or by the access itself, never as it counts down to
    // them: short of the deadline a read needs no device brought up, and
    // moves an event only when it moves the port's (an access-counted
    // interrupt delay). A live debug server may read any device there. The
    // interrupt registers likewise change only at device events and
    // accesses; their read ticks the port's access count.
    const bool port = phys >= 0x1F801040u && phys < 0x1F801060u;
    const bool irq = phys >= 0x1F801070u && phys < 0x1F801078u;
    if ((port || irq) && !debug_server_active()) {
        psx_devices_mmio_sync_unclocked();
        count_access();
        int moved = 0;
        const uint32_t v = port ? serial_read(phys, width, &moved) : irq_reg_read(phys, width, &moved);
        // Progress the port made at the read is noted by the next step:
        // that step is then owed at once.
        if (moved || interrupts_sio_progress_unnoted()) psx_devices_event_drop();
        debug_server_trace_mmio_read(phys, v, width);
        return v;
    }
    psx_devices_mmio_sync();
    count_access();
    psx_devices_event_drop();
    uint32_t v = io_read(phys, width);
    psx_devices_event_drop();
    debug_server_trace_mmio_read(phys, v, width);
    return v;
}

void dispatch_write(uint32_t phys, uint32_t value, uint32_t width) {
    // GP0 words feed the drawing engine only (see dispatch_read).
    const bool keeps_events = phys == 0x1F801810u && width == 4;
    if (keeps_events) {
        psx_devices_mmio_sync_unclocked();
        count_access();
        debug_server_trace_mmio_write(phys, value, width);
        gpu_set_gp0_source(psx_io_gp0_source());
        gpu_write_gp0(value);
        return;
    }
    psx_devices_mmio_sync();
    count_access();
    debug_server_trace_mmio_write(phys, value, width);
    psx_devices_event_drop();
    io_write(phys, value, width);
    psx_devices_event_drop();
}

}  // namespace

extern "C" {

uint32_t mmio_read32(uint32_t phys) {
    return dispatch_read(phys, 4);
}
uint32_t mmio_read16(uint32_t phys) {
    return dispatch_read(phys, 2);
}
uint32_t mmio_read8(uint32_t phys) {
    return dispatch_read(phys, 1);
}
void mmio_write32(uint32_t phys, uint32_t value) {
    dispatch_write(phys, value, 4);
}
void mmio_write16(uint32_t phys, uint32_t value) {
    dispatch_write(phys, value & 0xFFFF, 2);
}
void mmio_write8(uint32_t phys, uint32_t value) {
    dispatch_write(phys, value & 0xFF, 1);
}

void render_pass_mmio_write(uint32_t phys, uint32_t value, uint32_t width) {
    if (width == 4)
        mmio_write32(phys, value);
    else if (width == 2)
        mmio_write16(phys, value & 0xFFFF);
    else
        mmio_write8(phys, value & 0xFF);
}

void interrupt_write_mask_masked(uint32_t value, uint32_t lane, int width) {
    uint32_t old = i_mask;
    uint32_t nw = ((old & ~lane) | (value & lane)) & 0x7FFu;
    i_mask = nw;
    ImaskTraceRecord& r = s_imask_trace[s_imask_trace_idx];
    r.old_mask = old;
    r.new_mask = nw;
    r.func = g_debug_current_func_addr;
    r.store_pc = g_debug_last_store_pc;
    r.width = (uint8_t)width;
    r.bit7_on = !(old & 0x80) && (nw & 0x80);
    r.bit7_off = (old & 0x80) && !(nw & 0x80);
    r.in_exception = psx_get_in_exception() ? 1 : 0;
    if (r.bit7_on) s_imask_bit7_set_count++;
    if (r.bit7_off) s_imask_bit7_clear_count++;
    s_imask_trace_idx = (s_imask_trace_idx + 1) % PSX_IMASK_TRACE_SIZE;
    s_imask_trace_count++;
    sio_card_handoff_on_imask(old, nw);
    psx_irq_refresh_cause_ip2();
}

const ImaskTraceRecord* memory_get_imask_trace(int* next_index, int* total) {
    if (next_index) *next_index = s_imask_trace_idx;
    if (total) *total = (int)s_imask_trace_count;
    return s_imask_trace;
}

uint32_t memory_get_imask_bit7_set_count(void) {
    return s_imask_bit7_set_count;
}
uint32_t memory_get_imask_bit7_clear_count(void) {
    return s_imask_bit7_clear_count;
}

void psx_io_reset(void) {
    std::memset(s_mem_ctrl, 0, sizeof s_mem_ctrl);
    s_ram_size_reg = 0;
    i_stat = 0;
    i_mask = 0;
}

}  // extern "C"
