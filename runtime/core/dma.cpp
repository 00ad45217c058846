/* DMA controller (see dma.h): channel registers, DPCR/DICR with the computed
 * master flag, the start procedure and the four timing models (immediate
 * with delayed completion for GPU and SPU, paced for MDEC and CD-ROM, the
 * walked GPU list, immediate for channels 5 and 6), the CPU hold of a list
 * walk, the CD-DMA log, the 253-byte snapshot and the diagnostic rings.
 *
 * Design notes:
 * - Every RAM address of a transfer is masked with the RAM mask after every
 *   step, so a transfer wraps inside RAM and never leaves it.
 * - A flag in DICR is only ever set while the channel's enable and the master
 *   enable are on; the interrupt is raised on the master flag's 0 -> 1 edge.
 * - The paced channels keep their running address in MADR. */
#include "runtime/core/dma.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "include/psx_cycles_inline.h"
#include "runtime/core/bus_deps.h"
#include "runtime/core/dma_gpu_ll.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_mod_memory.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/spu.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/overlay_capture.h"
#include "runtime/gpu/gpu.h"
#include "state/audio_trace.h"
#include "state/crash_trace.h"
#include "state/event_ring.h"
#include "state/gpu_timeline.h"

namespace {

// Channel registers start here, 16 bytes per channel, so (addr - kBase) >> 4 is the channel and
// the low four bits pick the register.
constexpr uint32_t kBase = 0x1F801080u;
constexpr uint32_t kDpcrAddr = 0x1F8010F0u;
constexpr uint32_t kDicrAddr = 0x1F8010F4u;
constexpr uint32_t kDpcrReset = 0x07654321u;
// Means "no event" in the cycle estimates, where min_u32 lets any real value win, and serves as an
// unlimited budget when a render pass runs a list walk to its end.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// 0x80000 words are 2 MiB. The limit is tested only where word_count sets its checked flag.
constexpr uint32_t kInsaneWords = 0x80000u;
constexpr uint32_t kMdecOutCost = 14;
constexpr uint32_t kSpuCyclesPerWord = 48;

enum : uint32_t {
    kChcrFromRam = 1u << 0,
    kChcrStepBack = 1u << 1,
    kChcrBusy = 1u << 24,
    kChcrTrigger = 1u << 28,
    kDicrForce = 1u << 15,
    kDicrMaster = 1u << 23,
    kDicrFlags = 0x7F000000u,
    // Bits that a DICR write replaces. The flags in bits 24 to 30 are left out because writing 1
    // clears them, and bit 31 because it is computed on reading.
    kDicrWritable = 0x007F0000u | kDicrMaster | kDicrForce | 0x7Fu,
};

enum : uint32_t { kTraceStart = 0x53, kTraceComplete = 0x43, kTraceDicr = 0x57 };

struct Channel {
    uint32_t madr, bcr, chcr;
};

// State of a paced transfer. credit banks cycles not yet spent on words, so a transfer advanced in
// small steps moves as much as one advanced in a large step; the running address is not here but
// in MADR.
struct AsyncRecord {
    uint8_t active;
    uint8_t started;  // MDEC: start hook called; CD-ROM: spare (0)
    uint32_t total;   // words
    uint32_t remaining;
    uint32_t credit;  // cycles
    uint32_t aux;     // MDEC: spare (0); CD-ROM: RAM start address
};

// The data of such a transfer has already moved; only the end of busy, the DICR flag and the
// interrupt are still to come.
struct Delayed {
    uint8_t pending;
    uint32_t words;
    uint32_t cycles;  // until completion
};

struct CdLogEntry {
    int32_t tag;
    uint32_t addr, len;
};
constexpr uint32_t kCdLogRing = 65536;

Channel channels[7];
uint32_t dpcr = kDpcrReset;
uint32_t dicr;
AsyncRecord mdec_async[2];
AsyncRecord cdrom_async;
Delayed delayed_complete[7];
// Bit ch set while delayed_complete[ch] is pending: the scheduler asks the
// DMA for its next event at every device sync, mostly with nothing pending.
uint32_t s_delayed_mask;

// Changes of pending go through here so the mask keeps matching the array; a missing bit would let
// nothing_in_flight skip a completion. dma_init clears the two by hand instead.
void set_delayed(int ch, const Delayed& d) {
    delayed_complete[ch] = d;
    if (d.pending)
        s_delayed_mask |= 1u << ch;
    else
        s_delayed_mask &= ~(1u << ch);
}
DmaGpuLinkedList gpu_linked_list;
uint32_t s_dma_ch_initiator_pc[7];

DmaGpuOtStats s_ot;
uint64_t gpu_ot_start_cycle;
uint32_t gpu_ot_polls_this_walk;
DmaGpuHoldRecord* s_hold_ring;
DmaGpuHoldStats s_hold_stats;
DmaTraceRecord* dma_trace;
uint64_t dma_trace_seq;
DmaCdromHistoryEntry* s_cd_history;
uint64_t s_cd_history_seq;
DmaCdromHistoryEntry s_cd_open;  // entry of the running CD-ROM transfer
bool s_cd_open_valid;
CdLogEntry* s_cd_log;
uint32_t s_cd_log_total;

// Rings are allocated on first use. If that fails the caller drops its record, and the next record
// tries again.
template <typename T>
T* alloc_ring(T*& ring, uint32_t n) {
    if (!ring) ring = static_cast<T*>(std::calloc(n, sizeof(T)));
    return ring;
}

// Bit 31 of the stored word is ignored and rebuilt: force alone sets it, otherwise master enable
// plus at least one flag. A stored 0x02820000 (master, enable 1, flag 1) reads as 0x82820000.
uint32_t dicr_read_value(uint32_t d) {
    const bool master = (d & kDicrForce) || ((d & kDicrMaster) && (d & kDicrFlags));
    return (d & 0x7FFFFFFFu) | (master ? 0x80000000u : 0u);
}
bool master_flag(uint32_t d) {
    return dicr_read_value(d) >> 31;
}
// The enable is the top bit of the channel's nibble, bit 11 for channel 2 and bit 27 for channel
// 6. The reset value has all seven clear, so no channel runs until DPCR is written.
bool channel_enabled(int ch) {
    return dpcr & (1u << (4 * ch + 3));
}
uint32_t ram_mask() {
    return g_psx_ram_mask & 0x7FFFFFu;
}
// Also drops the two low bits: with a RAM mask of 0x1FFFFF, MADR 0x80012346 starts at 0x12344.
uint32_t first_address(uint32_t madr) {
    return madr & g_psx_ram_mask & 0x7FFFFCu;
}
// With a RAM mask of 0x1FFFFF, 0x1FFFFC steps up to 0, and 0 steps down to 0x1FFFFC.
uint32_t step_address(uint32_t addr, uint32_t chcr) {
    return ((chcr & kChcrStepBack) ? addr - 4u : addr + 4u) & ram_mask();
}
// The code tells mode 1 (blocks, size times count) and, for channel 2 from RAM, mode 2 (linked
// list) apart; the remaining values count as a single block.
uint32_t sync_mode(uint32_t chcr) {
    return (chcr >> 9) & 3u;
}
// False for 0x1C0000 to 0x1FFFFF inclusive. Callers pass one address, so a range is judged by that
// address alone and not by where it ends.
bool outside_kernel_buffer(uint32_t addr) {
    return addr < 0x1C0000u || addr > 0x1FFFFFu;
}

// dicr_before is the stored word, and both DICR values are logged as software would read them. A
// DICR write passes a channel outside 0 to 6, which leaves the channel registers in the record
// zero.
void trace(uint32_t kind, uint32_t ch, uint32_t words, uint32_t reg, uint32_t value, uint32_t dicr_before,
           uint32_t istat_before) {
    if (!alloc_ring(dma_trace, DMA_TRACE_RING)) return;
    DmaTraceRecord& r = dma_trace[dma_trace_seq % DMA_TRACE_RING];
    std::memset(&r, 0, sizeof r);
    r.seq = dma_trace_seq++;
    r.frame = (uint32_t)s_frame_count;
    r.kind = kind;
    r.channel = ch;
    r.words = words;
    r.reg_addr = reg;
    r.value = value;
    if (ch < 7) {
        r.madr = channels[ch].madr;
        r.bcr = channels[ch].bcr;
        r.chcr = channels[ch].chcr;
    }
    r.dpcr = dpcr;
    r.dicr_before = dicr_read_value(dicr_before);
    r.dicr_after = dicr_read_value(dicr);
    r.istat_before = istat_before;
    r.istat_after = i_stat;
    r.func = g_debug_current_func_addr;
    r.store_pc = g_debug_last_store_pc;
}

// Sets the channel's flag (when enabled) and raises on the master edge.
void flag_channel(int ch) {
    const uint32_t old = dicr;
    if ((dicr & (1u << (16 + ch))) && (dicr & kDicrMaster)) {
        dicr |= 1u << (24 + ch);
        // Only the rise of the master flag raises the interrupt: if channel 3 finishes while
        // channel 2's flag is still unacknowledged, its flag is set but no new interrupt follows.
        // With the force bit on, the master flag is already up.
        if (!(old & kDicrFlags) && !(old & kDicrForce)) psx_irq_raise(3, (dicr >> 24) & 0x7Fu);
    }
}

// The common end of a transfer, whether immediate, delayed, paced or a list walk. Busy is cleared
// before the flag is set and the interrupt raised, so the channel already reads as idle when the
// interrupt arrives.
void complete_transfer(int ch) {
    const uint32_t dicr_before = dicr, istat_before = i_stat;
    channels[ch].chcr &= ~(kChcrBusy | kChcrTrigger);
    flag_channel(ch);
    trace(kTraceComplete, (uint32_t)ch, 0, 0, 0, dicr_before, istat_before);
    event_ring_record_aux(6, (uint8_t)ch, channels[ch].chcr);
    event_ring_record_aux(10, (uint8_t)(ch + 1), channels[ch].chcr);
}

// ---- CD-ROM history and CD-DMA log ----

void cd_history_open(uint32_t addr, uint32_t words) {
    // The entry is built aside and enters the ring only in cd_history_close, so a transfer still
    // running does not show in the ring.
    DmaCdromHistoryEntry& e = s_cd_open;
    std::memset(&e, 0, sizeof e);
    e.seq = s_cd_history_seq;
    e.start_frame = (uint32_t)s_frame_count;
    e.start_addr = addr;
    e.words_requested = words;
    e.bcr = channels[3].bcr;
    e.chcr = channels[3].chcr;
    e.dpcr = dpcr;
    e.dicr_start = dicr_read_value(dicr);
    e.istat_start = i_stat;
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    CdromDebugRecord cd;
    std::memset(&cd, 0, sizeof cd);
    cdrom_debug_snapshot(&cd);
    e.cd_lba = cd.last_lba;
    e.cd_sector_size = cd.last_size;
    e.cd_read_pos = cd.slot_pos;
    e.cd_mode = cd.last_mode;
    e.cd_available = cd.slot_unread;
    s_cd_open_valid = true;
}

void cd_history_word(uint32_t word) {
    if (!s_cd_open_valid) return;
    DmaCdromHistoryEntry& e = s_cd_open;
    if (e.moved < 16) e.first_words[e.moved] = word;
    // Keeps the last 16 words as a small ring indexed by word number. After 20 words, slots 0 to 3
    // hold words 16 to 19 and the oldest one kept, word 4, is in slot 4.
    e.last_words[e.moved % 16] = word;
    e.moved++;
}

void cd_history_close(uint32_t end_addr, uint32_t completed) {
    if (!s_cd_open_valid) return;
    s_cd_open_valid = false;
    DmaCdromHistoryEntry& e = s_cd_open;
    e.end_frame = (uint32_t)s_frame_count;
    e.end_addr = end_addr;
    e.dicr_end = dicr_read_value(dicr);
    e.istat_end = i_stat;
    CdromDebugRecord cd;
    std::memset(&cd, 0, sizeof cd);
    cdrom_debug_snapshot(&cd);
    e.cd_read_pos_end = cd.slot_pos;
    e.cd_available_end = cd.slot_unread;
    e.completed = completed;
    if (!alloc_ring(s_cd_history, DMA_CDROM_HISTORY_RING)) return;
    // Taken again because the history may have been cleared, and the count reset, while this
    // transfer was running.
    e.seq = s_cd_history_seq;
    s_cd_history[s_cd_history_seq % DMA_CDROM_HISTORY_RING] = e;
    s_cd_history_seq++;
}

// The total keeps counting past the ring size, so an entry's absolute index stays stable and
// cd_dma_log_get_entry can tell when it has been overwritten.
void cd_log_add(int32_t tag, uint32_t addr, uint32_t len) {
    if (!alloc_ring(s_cd_log, kCdLogRing)) return;
    s_cd_log[s_cd_log_total % kCdLogRing] = {tag, addr, len};
    s_cd_log_total++;
}

void mark_loaded(uint32_t addr, uint32_t len) {
    dirty_ram_mark_executable_range(addr, len);
}

// ---- GPU ordering-table walk ----

uint32_t gpu_ll_resolve_address(void*, uint32_t addr) {
    return psx_mod_gpu_dma_resolve_address(addr);
}
uint32_t gpu_ll_read_word(void*, uint32_t addr) {
    return psx_read_word(addr);
}
void gpu_ll_observe_header(void*, uint32_t node, uint32_t header) {
    gpu_ws_validate_linked_list_header(node, header);
}
int gpu_ll_begin_node(void*, uint32_t node, uint32_t count) {
    gpu_ws_validate_linked_list_node(node, count);
    gpu_set_gp0_linked_list_node(node, count);
    return 1;
}
void gpu_ll_emit_word(void*, uint32_t addr, uint32_t word) {
    // Address and source are published before the GP0 write, so code run by that write can tell
    // which RAM word the command came from.
    g_dma_cur_madr = addr;
    gpu_set_gp0_source(addr);
    gpu_write_gp0(word);
}

// Reads the walker's counters, so it has to run before dma_gpu_ll_cancel clears them.
void note_walk_last(uint64_t cycles) {
    s_ot.last_nodes = gpu_linked_list.nodes;
    s_ot.last_words = gpu_linked_list.words;
    s_ot.last_cycles = cycles;
    if (s_ot.last_nodes > s_ot.max_nodes) s_ot.max_nodes = s_ot.last_nodes;
    if (s_ot.last_words > s_ot.max_words) s_ot.max_words = s_ot.last_words;
    if (cycles > s_ot.max_cycles) s_ot.max_cycles = cycles;
}

void gpu_ll_complete(void*, int aborted) {
    s_ot.completes++;
    note_walk_last(psx_cycle_count - gpu_ot_start_cycle);
    gpu_timeline_note(5, (int32_t)gpu_linked_list.nodes, gpu_linked_list.words);
    // A finished list leaves the end marker in MADR; an aborted one leaves the node where it
    // stopped.
    channels[2].madr = aborted ? gpu_linked_list.node : DMA_GPU_LL_END;
    gpu_ws_end_linked_list();
    complete_transfer(2);
}

const DmaGpuLlOps gpu_ll_ops = {gpu_ll_resolve_address, gpu_ll_read_word, gpu_ll_observe_header,
                                gpu_ll_begin_node,      gpu_ll_emit_word, gpu_ll_complete};

// Clearing the channel's DPCR enable pauses a walk rather than ending it: the walker stays active
// but gets no cycles until the bit is set again.
bool walk_running() {
    return gpu_linked_list.active && (channels[2].chcr & kChcrBusy) && channel_enabled(2);
}

// Runs when software clears the busy bit in mid-walk. It records how far the walk got in a ring of
// eight and sets no DICR flag, since a cancelled transfer does not complete.
void gpu_ll_cancel_walk() {
    const uint64_t cycles = psx_cycle_count - gpu_ot_start_cycle;
    note_walk_last(cycles);
    DmaGpuOtCancel& c = s_ot.cancel_ring[s_ot.cancel_count % 8];
    c.store_pc = g_debug_last_store_pc;
    c.chcr = channels[2].chcr;
    c.nodes = gpu_linked_list.nodes;
    c.words = gpu_linked_list.words;
    c.cycles = cycles > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)cycles;
    c.chcr2_reads = gpu_ot_polls_this_walk;
    s_ot.cancel_count++;
    s_ot.cancels++;
    gpu_ws_end_linked_list();
    dma_gpu_ll_cancel(&gpu_linked_list);
}

// Returns true when the caller should hold the CPU until the walk ends.
bool gpu_ll_start_walk() {
    // A start during a walk does not restart it. It is counted and dropped, and false keeps the
    // storing code from being held.
    if (gpu_linked_list.active) {
        s_ot.starts_dropped++;
        return false;
    }
    const uint32_t addr = psx_mod_gpu_dma_resolve_address(channels[2].madr);
    gpu_ws_begin_linked_list();
    // Both of these see the resolved list head before the walker consumes a node.
    gpu_ws_prepass_linked_list(addr);
    dma_gpu_ll_start(&gpu_linked_list, addr, DMA_GPU_LL_NODE_LIMIT);
    gpu_timeline_note(4, (int32_t)addr, 0);
    event_ring_record_aux(8, 2, channels[2].chcr);
    gpu_ot_polls_this_walk = 0;
    s_ot.starts++;
    gpu_ot_start_cycle = psx_cycle_count;
    // In a render pass the whole list is drawn at once without spending guest cycles, so nothing
    // is left to hold the CPU for.
    if (g_psx_render_pass_active) {
        while (gpu_linked_list.active) dma_gpu_ll_advance(&gpu_linked_list, kNone, &gpu_ll_ops, nullptr);
        return false;
    }
    // The hold advances guest time itself, so it is refused inside device service, during
    // load/store replay or mode 2, and with time frozen. The walk then progresses through later
    // dma_advance calls.
    return !psx_in_device_service && !g_ls_replay_active && g_ls_mode != 2 && !g_psx_guest_time_frozen;
}

// The store that started the walk returns once the walk ends or stops moving;
// other devices keep their timing meanwhile.
void gpu_ll_hold_cpu() {
    const uint64_t start = psx_cycle_count;
    const auto host_start = std::chrono::steady_clock::now();
    const uint32_t words0 = gpu_linked_list.words;
    uint32_t steps = 0;
    // Steps from one walk event to the next, so other devices are serviced at their own times and
    // not after one long jump. Disabling or cancelling the channel during a step ends the loop.
    while (walk_running()) {
        const uint32_t m = dma_gpu_ll_cycles_to_event(&gpu_linked_list);
        const uint32_t before = gpu_linked_list.words;
        psx_advance_cycles(m);
        psx_devices_service_to_now();
        steps++;
        // A step that moved no words ends the hold, so a stalled walk cannot keep the CPU here
        // forever.
        if (!gpu_linked_list.active || gpu_linked_list.words == before) break;
    }
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - host_start)
            .count();
    const uint64_t cycles = psx_cycle_count - start;
    const uint32_t host_us = us > 0xFFFFFFFFll ? 0xFFFFFFFFu : (uint32_t)us;
    // A walk cancelled meanwhile has cleared its word count.
    const uint32_t advanced = gpu_linked_list.words >= words0 ? gpu_linked_list.words - words0 : 0;
    if (alloc_ring(s_hold_ring, DMA_HOLD_RING)) {
        DmaGpuHoldRecord& r = s_hold_ring[s_hold_stats.seq % DMA_HOLD_RING];
        std::memset(&r, 0, sizeof r);
        r.seq = s_hold_stats.seq;
        r.start_cycle = start;
        r.cycles = cycles > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)cycles;
        r.words = advanced;
        r.steps = steps;
        r.host_us = host_us;
        r.frame = (uint32_t)s_frame_count;
        r.store_pc = s_dma_ch_initiator_pc[2];
        r.madr2 = channels[2].madr;
        r.in_exception = psx_get_in_exception() ? 1 : 0;
        r.still_active = gpu_linked_list.active;
    }
    // Totals are kept even when the ring could not be allocated; seq counts holds, not stored
    // records.
    s_hold_stats.seq++;
    s_hold_stats.total_cycles += cycles;
    s_hold_stats.total_host_us += host_us;
    s_hold_stats.total_words += advanced;
    s_hold_stats.total_steps += steps;
    if (psx_get_in_exception()) {
        s_hold_stats.exc_count++;
        s_hold_stats.exc_cycles += cycles;
        s_hold_stats.exc_host_us += host_us;
    }
}

// ---- start procedure ----

uint32_t block_words(uint32_t bcr) {
    const uint32_t bs = bcr & 0xFFFFu;
    return bs ? bs : 0x10000u;
}

// Words of the transfer; *checked is set when the insane-length test applies.
uint32_t word_count(int ch, bool* checked) {
    const uint32_t bcr = channels[ch].bcr, mode = sync_mode(channels[ch].chcr);
    const uint32_t bs = bcr & 0xFFFFu, ba = bcr >> 16;
    *checked = false;
    if (ch == 6) return block_words(bcr);
    // With no block size given, the CD-ROM supplies the length of a sector. If it reports none,
    // the count is 0 and try_execute completes the transfer at once.
    if (ch == 3 && bs == 0) {
        *checked = true;
        const int sector = cdrom_dma_sector_word_count();
        const uint32_t words = sector > 0 ? (uint32_t)sector : 0u;
        return mode == 1 ? words * (ba ? ba : 1u) : words;
    }
    if (mode == 1) {
        *checked = true;
        // Block mode multiplies the halves of BCR: 0x00100020 is 16 blocks of 32 words, 512 in
        // all. For the GPU a zero in either half means no words, while other channels read size 0
        // as 0x10000 and count 0 as 1.
        if (ch == 2) return bs * ba;
        return block_words(bcr) * (ba ? ba : 1u);
    }
    return block_words(bcr);
}

// Called after the data has moved. The channel stays busy for delay cycles and dma_advance then
// completes it. An empty transfer, or one in a render pass, completes now.
void finish_immediate(int ch, uint32_t words, uint32_t delay) {
    if (!words || g_psx_render_pass_active) {
        complete_transfer(ch);
        return;
    }
    set_delayed(ch, {1, words, delay});
    if (ch == 2) event_ring_record_aux(8, 2, channels[2].chcr);
}

// Returns true only when a list walk was started and the CPU should be held; the caller does that
// after leaving the DMA context.
bool run_gpu(uint32_t words, uint32_t addr) {
    Channel& c = channels[2];
    const uint32_t mode = sync_mode(c.chcr);
    if (c.chcr & kChcrFromRam) {
        if (mode == 2) return gpu_ll_start_walk();
        for (uint32_t i = 0; i < words; ++i) {
            g_dma_cur_madr = addr;
            const uint32_t w = psx_read_word(addr);
            gpu_set_gp0_source(addr);
            gpu_write_gp0(w);
            addr = step_address(addr, c.chcr);
        }
        c.madr = addr;
        // One cycle per word: a 512-word transfer keeps the channel busy for 512 cycles after its
        // start.
        finish_immediate(2, words, words);
        return false;
    }
    // Reading from the GPU works in block mode only; other modes complete without touching RAM or
    // MADR.
    if (mode != 1) {
        complete_transfer(2);
        return false;
    }
    for (uint32_t i = 0; i < words; ++i) {
        g_dma_cur_madr = addr;
        psx_write_word(addr, gpu_read_gpuread());
        addr = step_address(addr, c.chcr);
    }
    c.madr = addr;
    finish_immediate(2, words, words);
    return false;
}

void run_spu(uint32_t words, uint32_t addr) {
    Channel& c = channels[4];
    const uint32_t start = addr;
    const bool from_ram = c.chcr & kChcrFromRam;
    for (uint32_t i = 0; i < words; ++i) {
        g_dma_cur_madr = addr;
        if (from_ram) {
            const uint32_t w = psx_read_word(addr);
            spu_dma_write(w);
        } else {
            psx_write_word(addr, spu_dma_read());
        }
        addr = step_address(addr, c.chcr);
    }
    c.madr = addr;
    audio_trace_event(from_ram ? 8u : 11u, words, start);
    // Computed in 64 bits and clamped, as a large block count would overflow 32. A 512-word
    // transfer takes 24576 cycles.
    const uint64_t delay = (uint64_t)kSpuCyclesPerWord * words;
    finish_immediate(4, words, delay > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)delay);
}

// Builds an empty ordering table from the top down, each word linking to the one below. Three
// words from 0x1000 store 0xFFC at 0x1000, 0xFF8 at 0xFFC and the end marker at 0xFF8. The
// direction bits in CHCR are not consulted and MADR is left as written.
void run_otc(uint32_t words, uint32_t addr) {
    for (uint32_t i = 0; i < words; ++i) {
        g_dma_cur_madr = addr;
        psx_write_word(addr, i + 1 == words ? DMA_GPU_LL_END : (addr - 4u) & 0xFFFFFFu);
        addr = (addr - 4u) & ram_mask();
    }
    complete_transfer(6);
}

// Runs after a CHCR write that leaves busy set. Channels 2, 4, 5 and 6 move their data inside this
// call, except for a GPU list; channels 0, 1 and 3 only open a record that dma_advance works off.
void try_execute(int ch) {
    Channel& c = channels[ch];
    if (!(c.chcr & kChcrBusy) || !channel_enabled(ch)) return;
    // The trigger bit drops as soon as the transfer begins, while busy stays set until completion.
    c.chcr &= ~kChcrTrigger;
    bool checked;
    const uint32_t words = word_count(ch, &checked);
    trace(kTraceStart, (uint32_t)ch, words, 0, 0, dicr, i_stat);
    event_ring_record_aux(5, (uint8_t)ch, c.chcr);
    event_ring_record_aux(9, (uint8_t)(ch + 1), words);
    if (checked && words > kInsaneWords) {
        char msg[160];
        std::snprintf(msg, sizeof msg,
                      "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)", ch,
                      words, c.madr, c.bcr, c.chcr);
        psx_fatal_halt(msg);
    }
    // Publishes the context of the running transfer, so that memory hooks and diagnostics called
    // from the loops below can attribute a store to its channel and to the instruction that
    // started it.
    g_dma_cur_ch = ch;
    g_dma_cur_bcr = c.bcr;
    g_dma_cur_madr = c.madr;
    s_dma_ch_initiator_pc[ch] = g_debug_last_store_pc;
    g_dma_initiator_pc = g_debug_last_store_pc;
    g_dma_exec_depth++;
    const uint32_t addr = first_address(c.madr);
    bool hold = false;
    switch (ch) {
        case 0:
        case 1: {
            AsyncRecord& r = mdec_async[ch];
            // A record in progress is left alone; writing CHCR with busy set again does not
            // restart its count.
            if (r.active) break;
            r = {1, 0, words, words, 0, 0};
            if (ch == 0)
                mdec_debug_dma_in_start(addr);
            else
                mdec_debug_dma_out_start(addr);
            r.started = 1;
            break;
        }
        case 2:
            hold = run_gpu(words, addr);
            break;
        case 3:
            if (c.chcr & kChcrFromRam) {
                // The CD-ROM channel cannot send from RAM, so busy is dropped with no data moved,
                // no flag and no interrupt.
                c.chcr &= ~(kChcrBusy | kChcrTrigger);
                break;
            }
            if (cdrom_async.active) break;
            cdrom_async = {1, 0, words, words, 0, addr};
            cd_history_open(addr, words);
            // An empty transfer would never reach the end test in advance_cdrom, which needs the
            // device to be ready first, so it is finished here.
            if (!words) {
                cd_history_close(addr, 1);
                cdrom_async = {};
                complete_transfer(3);
            }
            break;
        case 4:
            run_spu(words, addr);
            break;
        case 5: {
            uint32_t a = addr;
            for (uint32_t i = 0; i < words; ++i) {
                g_dma_cur_madr = a;
                if (c.chcr & kChcrFromRam)
                    (void)psx_read_word(a);
                else
                    psx_write_word(a, 0);
                a = step_address(a, c.chcr);
            }
            c.madr = a;
            complete_transfer(5);
            break;
        }
        default:
            run_otc(words, addr);
            break;
    }
    g_dma_exec_depth--;
    g_dma_cur_ch = -1;
    // The hold runs outside the transfer context: stores of devices serviced
    // meanwhile are not DMA stores of this channel.
    if (hold) gpu_ll_hold_cpu();
}

// Runs when CHCR is written with busy clear. It drops the paced, walking or delayed state of the
// channel without setting a flag. An open CD-ROM history entry is closed as not completed, with
// MADR as its end address.
void cancel_async_transfer(int ch) {
    if (ch == 0 || ch == 1) mdec_async[ch] = {};
    if (ch == 3) {
        if (cdrom_async.active) cd_history_close(channels[3].madr, 0);
        cdrom_async = {};
    }
    if (ch == 2 && gpu_linked_list.active) gpu_ll_cancel_walk();
    set_delayed(ch, {});
}

// ---- paced channels ----

void advance_mdec_channel(int ch, uint32_t n) {
    Channel& c = channels[ch];
    AsyncRecord& r = mdec_async[ch];
    if (!(c.chcr & kChcrBusy) || !channel_enabled(ch)) return;
    const bool from_ram = c.chcr & kChcrFromRam;
    uint32_t addr = first_address(c.madr);
    // Channel 0 only feeds the decoder and channel 1 only drains it. A direction bit that says
    // otherwise ends the transfer at once, with its normal completion but without moving data.
    if ((ch == 0) != from_ram) {
        if (ch == 0)
            mdec_debug_dma_in_end(addr, r.total);
        else
            mdec_debug_dma_out_end(addr, r.total);
        r = {};
        set_delayed(ch, {});
        complete_transfer(ch);
        return;
    }
    // Tested before credit is added, so cycles that pass while the decoder is not ready are not
    // saved up for a burst later.
    if (ch == 0 ? !mdec_dma_write_ready() : !mdec_dma_read_ready()) return;
    const uint32_t cost = ch == 0 ? 1u : kMdecOutCost;
    // Saturates instead of wrapping, since a wrapped sum would lose nearly all the banked cycles.
    r.credit = r.credit + n < r.credit ? 0xFFFFFFFFu : r.credit + n;
    if (r.credit < cost) return;
    // Input costs 1 cycle a word, output 14. An output credit of 30 pays for two words and, if
    // both move, leaves 2 for the next call.
    const uint32_t affordable = r.credit / cost;
    uint32_t moved = 0;
    g_dma_cur_ch = ch;
    if (ch == 1) {
        while (moved < affordable && r.remaining && mdec_dma_read_ready()) {
            g_dma_cur_madr = addr;
            psx_write_word(addr, mdec_dma_read_word());
            addr = step_address(addr, c.chcr);
            moved++;
            r.remaining--;
        }
    } else if (!(c.chcr & kChcrStepBack)) {
        // Forward input is handed over in runs straight from RAM rather than word by word. A
        // backward transfer cannot be one contiguous run and takes the loop below.
        uint8_t* ram = memory_get_ram_ptr();
        while (moved < affordable && r.remaining && mdec_dma_write_ready()) {
            uint32_t want = affordable - moved;
            if (want > r.remaining) want = r.remaining;
            // A run must not read past the end of RAM. It is cut there, and the masked step below
            // wraps the next run to the start.
            const uint32_t to_end = (g_psx_ram_size - addr) / 4u;
            if (want > to_end) want = to_end;
            g_dma_cur_madr = addr;
            const uint32_t taken = mdec_dma_write_words(reinterpret_cast<const uint32_t*>(ram + addr), want);
            // Without this, a decoder that reports ready but accepts nothing would keep the loop
            // running.
            if (!taken) break;
            moved += taken;
            r.remaining -= taken;
            addr = (addr + 4u * taken) & ram_mask();
        }
    } else {
        while (moved < affordable && r.remaining && mdec_dma_write_ready()) {
            g_dma_cur_madr = addr;
            mdec_dma_write_word(psx_read_word(addr));
            addr = step_address(addr, c.chcr);
            moved++;
            r.remaining--;
        }
    }
    r.credit -= cost * moved;
    // The next call resumes from MADR, so software reading the register sees the transfer move.
    c.madr = addr;
    if (!r.remaining) {
        if (ch == 0)
            mdec_debug_dma_in_end(addr, r.total);
        else
            mdec_debug_dma_out_end(addr, r.total);
        r = {};
        complete_transfer(ch);
    }
}

// A record can be active and still not run, for instance while DPCR disables the channel or CHCR
// points the wrong way; it then keeps its remaining count.
bool cdrom_paced_running() {
    return cdrom_async.active && (channels[3].chcr & kChcrBusy) && !(channels[3].chcr & kChcrFromRam) &&
           channel_enabled(3);
}

void advance_cdrom(uint32_t n) {
    AsyncRecord& r = cdrom_async;
    Channel& c = channels[3];
    if (!cdrom_paced_running() || !cdrom_dma_ready()) return;
    r.credit = r.credit + n < r.credit ? 0xFFFFFFFFu : r.credit + n;
    uint32_t addr = first_address(c.madr);
    const uint32_t ram = g_psx_ram_size;
    // Holds only before the first word lands, the last moment at which the old contents of the
    // target are still in RAM. The length is cut at the end of RAM.
    if (r.remaining == r.total && r.credit && outside_kernel_buffer(addr)) {
        const uint64_t want = (uint64_t)r.total * 4u;
        overlay_capture_before_dma(addr, want < ram - addr ? (uint32_t)want : ram - addr);
    }
    g_dma_cur_ch = 3;
    g_dma_cur_bcr = c.bcr;
    uint32_t moved = 0;
    // One cycle per word. Readiness is tested before each word, because the drive can run out of
    // data in mid-transfer; the rest waits for a later call.
    while (moved < r.credit && r.remaining && cdrom_dma_ready()) {
        const uint32_t w = cdrom_dma_read();
        g_dma_cur_madr = addr;
        psx_write_word(addr, w);
        // Done word by word, so code loaded by a transfer that is later cancelled is still marked.
        mark_loaded(addr, 4);
        cd_history_word(w);
        addr = step_address(addr, c.chcr);
        moved++;
        r.remaining--;
    }
    r.credit -= moved;
    c.madr = addr;
    if (r.remaining) return;
    // MADR has moved on by now, so the start address kept in the record is used for the log and
    // the capture.
    const uint32_t start = r.aux;
    if (!(c.chcr & kChcrStepBack) && outside_kernel_buffer(start)) {
        const uint64_t want = (uint64_t)r.total * 4u;
        const uint32_t len = want < ram - start ? (uint32_t)want : ram - start;
        const int lba = cdrom_get_setloc_lba();
        if (lba >= 0) cd_log_add(lba, start, len);
        overlay_capture_on_dma(start, len, memory_get_ram_ptr() + start);
    }
    // Closed before complete_transfer, so the end values of DICR and I_STAT in the entry are those
    // from before this transfer's own flag.
    cd_history_close(addr, 1);
    r = {};
    set_delayed(3, {});
    complete_transfer(3);
}

// ---- register writes ----

// A start can bring the controller's next event closer than the deadline
// the scheduler holds; recompute it so the event still lands on its cycle.
void reschedule() {
    // Inside device service and with guest time frozen the deadline is left alone.
    if (psx_in_device_service || g_psx_guest_time_frozen) return;
    // Recomputing is right only when the devices have been brought up to the current cycle.
    // Otherwise a deadline of 0 lies in the past, so the devices are synced before a new one is
    // worked out.
    if (psx_cycles_devices_synced_cycle() == psx_cycle_count)
        psx_devices_rovedeute_deadline();
    else
        psx_next_service_cycle = 0;
}

void write_dicr(uint32_t value, uint32_t mask) {
    const uint32_t old = dicr;
    // Unwritten lanes and the flags survive through keep, then flags written as 1 are cleared.
    // Stored 0x03830000 with a full write of 0x01830000 becomes 0x02830000: flag 0 is
    // acknowledged, flag 1 stays.
    const uint32_t keep = ~(kDicrWritable & mask);
    // Only flags inside the written lanes can be acknowledged.
    dicr = ((old & keep) | (value & kDicrWritable & mask)) & ~(value & mask & kDicrFlags);
    // A write can raise the interrupt by itself, by setting force or by turning master enable on
    // while a flag is still set.
    if (!master_flag(old) && master_flag(dicr)) psx_irq_raise(3, (dicr >> 24) & 0x7Fu);
    trace(kTraceDicr, 0xFFFFFFFFu, 0, kDicrAddr, value, old, i_stat);
}

// mask has ones in the byte lanes being written; the other lanes keep their value. Addresses
// outside the channel block, DPCR and DICR only count as open-bus writes.
void write_reg(uint32_t addr, uint32_t value, uint32_t mask) {
    if (addr == kDpcrAddr) {
        dpcr = (dpcr & ~mask) | (value & mask);
        return;
    }
    if (addr == kDicrAddr) {
        write_dicr(value, mask);
        return;
    }
    if (addr < kBase || addr >= kBase + 7u * 16u) {
        g_io_openbus_writes++;
        return;
    }
    const int ch = (int)((addr - kBase) >> 4);
    Channel& c = channels[ch];
    switch (addr & 0xFu) {
        case 0x0:
            c.madr = (c.madr & ~mask) | (value & mask);
            return;
        case 0x4:
            c.bcr = (c.bcr & ~mask) | (value & mask);
            return;
        case 0x8:
            c.chcr = (c.chcr & ~mask) | (value & mask);
            // A narrow write that does not cover bit 24 updates CHCR but neither starts nor
            // cancels a transfer, even if busy is already set.
            if (!(mask & kChcrBusy)) return;
            if (c.chcr & kChcrBusy) {
                try_execute(ch);
                reschedule();
            } else {
                cancel_async_transfer(ch);
            }
            return;
        default:
            return;
    }
}

uint32_t min_u32(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

// Estimate of the cycles to the next completion; with_dicr counts only
// channels whose completion would set an enabled flag.
uint32_t cycles_to_completion(uint32_t imask, bool with_dicr) {
    // With the DMA bit clear in the interrupt mask no completion can reach the CPU, so there is
    // nothing to wait for.
    if (!(imask & (1u << 3))) return kNone;
    // The force bit is not looked at here: a completion counts when master enable and the
    // channel's own enable are both on.
    auto counts = [&](int ch) { return !with_dicr || ((dicr & kDicrMaster) && (dicr & (1u << (16 + ch)))); };
    auto async_left = [](const AsyncRecord& r) {
        return r.credit >= r.remaining ? 0u : r.remaining - r.credit;
    };
    uint32_t best = kNone;
    for (int ch = 0; ch < 2; ++ch)
        if (mdec_async[ch].active && counts(ch)) best = min_u32(best, async_left(mdec_async[ch]));
    if (cdrom_async.active && counts(3)) best = min_u32(best, async_left(cdrom_async));
    if (gpu_linked_list.active && counts(2))
        best = min_u32(best, dma_gpu_ll_cycles_to_event(&gpu_linked_list));
    for (int ch = 0; ch < 7; ++ch)
        if (delayed_complete[ch].pending && counts(ch)) best = min_u32(best, delayed_complete[ch].cycles);
    return best;
}

// ---- snapshot ----

constexpr int kSnapChannels = 0;
// Each offset builds on the one before, and the asserts pin them, so a field that grows or moves
// breaks the build instead of silently misreading saved states.
constexpr int kSnapDpcr = kSnapChannels + 7 * 12;
constexpr int kSnapDicr = kSnapDpcr + 4;
constexpr int kSnapMdecIn = kSnapDicr + 4;
constexpr int kSnapAsyncBytes = 18;
constexpr int kSnapMdecOut = kSnapMdecIn + kSnapAsyncBytes;
constexpr int kSnapCdrom = kSnapMdecOut + kSnapAsyncBytes;
constexpr int kSnapWalkerBytes = kSnapCdrom + kSnapAsyncBytes;
constexpr int kSnapWalkerWords = kSnapWalkerBytes + 4;
constexpr int kSnapDelayed = kSnapWalkerWords + 10 * 4;
constexpr int kSnapDelayedBytes = 9;
constexpr int kSnapEnd = kSnapDelayed + 7 * kSnapDelayedBytes;
static_assert(kSnapDpcr == 84 && kSnapDicr == 88 && kSnapMdecIn == 92, "DMA snapshot layout");
static_assert(kSnapMdecOut == 110 && kSnapCdrom == 128 && kSnapWalkerBytes == 146, "DMA snapshot layout");
static_assert(kSnapWalkerWords == 150 && kSnapDelayed == 190, "DMA snapshot layout");
static_assert(kSnapEnd == DMA_SNAPSHOT_BYTES, "DMA snapshot is 253 bytes");

// Bytes are written low first whatever the host order, so snapshots do not depend on the machine
// or on struct padding.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
void put_async(uint8_t* p, const AsyncRecord& r) {
    p[0] = r.active;
    p[1] = r.started;
    put32(p + 2, r.total);
    put32(p + 6, r.remaining);
    put32(p + 10, r.credit);
    put32(p + 14, r.aux);
}
AsyncRecord get_async(const uint8_t* p) {
    return {p[0], p[1], get32(p + 2), get32(p + 6), get32(p + 10), get32(p + 14)};
}

}  // namespace

extern "C" {

int32_t g_dma_exec_depth = 0;
uint32_t g_dma_initiator_pc = 0;
int32_t g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;

// Brings registers and transfers in progress to their reset state and empties the trace and the
// CD-ROM history. The list-walk and hold statistics and the CD-DMA log carry on across it.
void dma_init(void) {
    psx_devices_event_drop();
    std::memset(channels, 0, sizeof channels);
    std::memset(mdec_async, 0, sizeof mdec_async);
    cdrom_async = {};
    std::memset(delayed_complete, 0, sizeof delayed_complete);
    s_delayed_mask = 0;
    std::memset(s_dma_ch_initiator_pc, 0, sizeof s_dma_ch_initiator_pc);
    dma_gpu_ll_cancel(&gpu_linked_list);
    dpcr = kDpcrReset;
    dicr = 0;
    s_cd_open_valid = false;
    dma_debug_clear_trace();
    dma_debug_clear_cdrom_history();
}

uint32_t dma_read(uint32_t addr) {
    if (addr == kDpcrAddr) return dpcr;
    if (addr == kDicrAddr) return dicr_read_value(dicr);
    if (addr < kBase || addr >= kBase + 7u * 16u) {
        g_io_openbus_reads++;
        return 0;
    }
    const int ch = (int)((addr - kBase) >> 4);
    switch (addr & 0xFu) {
        case 0x0:
            return channels[ch].madr;
        case 0x4:
            return channels[ch].bcr;
        case 0x8:
            if (ch == 2) {
                // Counts how often software polls the GPU channel, in total and within the current
                // walk; the latter goes into the record of a cancelled walk.
                s_ot.chcr2_reads++;
                if (gpu_linked_list.active) {
                    s_ot.chcr2_reads_in_walk++;
                    gpu_ot_polls_this_walk++;
                }
            }
            return channels[ch].chcr;
        case 0xC:
            return 0;
        default:
            g_io_openbus_reads++;
            return 0;
    }
}

void dma_write(uint32_t addr, uint32_t value) {
    write_reg(addr, value, 0xFFFFFFFFu);
}

void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask) {
    write_reg(addr, value, mask);
}

// Nothing paced, walking or waiting to complete: advancing moves nothing.
static inline __attribute__((always_inline)) bool nothing_in_flight() {
    // Uses bitwise OR so the common idle case is one test instead of five branches. It relies on
    // s_delayed_mask matching the pending entries.
    return !(s_delayed_mask | mdec_async[0].active | mdec_async[1].active | gpu_linked_list.active |
             cdrom_async.active);
}

// Gives the elapsed cycles to the decoder channels, the list walk, the CD-ROM and then the delayed
// completions. The context is reset to channel -1 on the idle path as well.
void dma_advance(uint32_t cycles) {
    if (!cycles) return;
    if (nothing_in_flight()) {
        g_dma_cur_ch = -1;
        return;
    }
    g_dma_exec_depth++;
    for (int ch = 0; ch < 2; ++ch)
        if (mdec_async[ch].active) advance_mdec_channel(ch, cycles);
    if (walk_running()) {
        g_dma_cur_ch = 2;
        g_dma_cur_bcr = channels[2].bcr;
        dma_gpu_ll_advance(&gpu_linked_list, cycles, &gpu_ll_ops, nullptr);
    }
    advance_cdrom(cycles);
    for (int ch = 0; ch < 7; ++ch) {
        Delayed& d = delayed_complete[ch];
        if (!d.pending) continue;
        if (d.cycles <= cycles) {
            // The entry is cleared before completion, so it cannot fire a second time.
            set_delayed(ch, {});
            complete_transfer(ch);
        } else {
            d.cycles -= cycles;
        }
    }
    g_dma_cur_ch = -1;
    g_dma_exec_depth--;
}

// Tells the scheduler how long it may wait before calling dma_advance again. A paced channel whose
// device is not ready asks for nothing.
uint32_t dma_cycles_to_internal_event(void) {
    uint32_t best = kNone;
    if (nothing_in_flight()) return best;
    for (int ch = 0; ch < 2; ++ch) {
        const AsyncRecord& r = mdec_async[ch];
        const Channel& c = channels[ch];
        if (!r.active || !r.remaining || !(c.chcr & kChcrBusy) || !channel_enabled(ch)) continue;
        // The wrong-way transfer is ended by advance_mdec_channel, so it only needs to be called
        // soon.
        if ((ch == 0) != ((c.chcr & kChcrFromRam) != 0)) {
            best = min_u32(best, 1);
        } else if (ch == 0) {
            if (mdec_dma_write_ready()) best = min_u32(best, 1);
        } else if (mdec_dma_read_ready()) {
            // Waits for the credit still missing for one word: with 5 cycles banked, 9 more; with
            // enough banked, 1.
            best = min_u32(best, r.credit >= kMdecOutCost ? 1u : kMdecOutCost - r.credit);
        }
    }
    // A CD-ROM record facing the wrong way cannot move: it asks for nothing.
    if (cdrom_paced_running() && cdrom_async.remaining && cdrom_dma_ready()) best = min_u32(best, 1);
    if (walk_running()) best = min_u32(best, dma_gpu_ll_cycles_to_event(&gpu_linked_list));
    for (int ch = 0; ch < 7; ++ch)
        if (delayed_complete[ch].pending) best = min_u32(best, delayed_complete[ch].cycles);
    return best;
}

uint32_t dma_cycles_to_deliverable_irq(uint32_t imask) {
    return cycles_to_completion(imask, true);
}

uint32_t dma_cycles_to_irq(uint32_t imask) {
    return cycles_to_completion(imask, false);
}

uint32_t dma_get_dpcr(void) {
    return dpcr;
}

uint32_t dma_get_dicr(void) {
    return dicr_read_value(dicr);
}

int dma_cdrom_transfer_active(void) {
    return cdrom_paced_running() ? 1 : 0;
}

int dma_gpu_linked_list_active(void) {
    return gpu_linked_list.active ? 1 : 0;
}

// Writes CD data into RAM from the host as if channel 3 had done it, but leaves the registers,
// DICR and the interrupt alone. Returns 0 without writing for a misaligned address or length, a
// null buffer with a length, or a range past the end of RAM; such a range is refused, not wrapped.
// Length 0 succeeds.
int dma_host_cdrom_write(uint32_t addr, const uint8_t* bytes, uint32_t len, int32_t tag) {
    if ((addr & 3u) || (len & 3u) || (!bytes && len)) return 0;
    if (!len) return 1;
    const uint32_t a = addr & g_psx_ram_mask & 0x7FFFFCu;
    if ((uint64_t)a + len > g_psx_ram_size) return 0;
    // The caller may itself be inside a transfer, so its context is saved here and put back at the
    // end.
    const int32_t saved_ch = g_dma_cur_ch;
    const uint32_t saved_madr = g_dma_cur_madr, saved_bcr = g_dma_cur_bcr;
    g_dma_cur_ch = 3;
    g_dma_cur_bcr = len / 4u;
    g_dma_exec_depth++;
    const bool capture = outside_kernel_buffer(a);
    if (capture) overlay_capture_before_dma(a, len);
    for (uint32_t off = 0; off < len; off += 4) {
        uint32_t w;
        // Copied through memcpy because bytes need not be aligned for a 32-bit read.
        std::memcpy(&w, bytes + off, 4);
        g_dma_cur_madr = a + off;
        psx_write_word(a + off, w);
    }
    mark_loaded(a, len);
    // A negative tag leaves the write out of the CD-DMA log and the capture that follows a load,
    // though the capture before the load has still run.
    if (capture && tag >= 0) {
        cd_log_add(tag, a, len);
        overlay_capture_on_dma(a, len, memory_get_ram_ptr() + a);
    }
    g_dma_exec_depth--;
    g_dma_cur_ch = saved_ch;
    g_dma_cur_madr = saved_madr;
    g_dma_cur_bcr = saved_bcr;
    return 1;
}

uint32_t cd_dma_log_get_total(void) {
    return s_cd_log_total;
}

// index counts from the first entry ever logged, and the newest 65536 are kept: with a total of
// 70000, indexes below 4464 are gone. On failure only tag is set, to -1.
uint32_t cd_dma_log_get_entry(uint32_t index, int32_t* tag, uint32_t* addr, uint32_t* len) {
    const bool gone =
        index >= s_cd_log_total || (s_cd_log_total > kCdLogRing && index < s_cd_log_total - kCdLogRing);
    if (gone || !s_cd_log) {
        if (tag) *tag = -1;
        return 0;
    }
    const CdLogEntry& e = s_cd_log[index % kCdLogRing];
    if (tag) *tag = e.tag;
    if (addr) *addr = e.addr;
    if (len) *len = e.len;
    return 1;
}

int dma_snapshot_bytes(void) {
    return DMA_SNAPSHOT_BYTES;
}

// buf must hold DMA_SNAPSHOT_BYTES. DICR is saved as stored, without the computed master flag, and
// the walker goes field by field in the order dma_snapshot_read expects.
void dma_snapshot_write(uint8_t* buf) {
    if (!buf) return;
    for (int ch = 0; ch < 7; ++ch) {
        put32(buf + kSnapChannels + 12 * ch, channels[ch].madr);
        put32(buf + kSnapChannels + 12 * ch + 4, channels[ch].bcr);
        put32(buf + kSnapChannels + 12 * ch + 8, channels[ch].chcr);
    }
    put32(buf + kSnapDpcr, dpcr);
    put32(buf + kSnapDicr, dicr);
    put_async(buf + kSnapMdecIn, mdec_async[0]);
    put_async(buf + kSnapMdecOut, mdec_async[1]);
    put_async(buf + kSnapCdrom, cdrom_async);
    const DmaGpuLinkedList& w = gpu_linked_list;
    buf[kSnapWalkerBytes + 0] = w.active;
    buf[kSnapWalkerBytes + 1] = w.phase;
    buf[kSnapWalkerBytes + 2] = w.forward;
    buf[kSnapWalkerBytes + 3] = w.aborted;
    const uint32_t words[10] = {w.start, w.node,  w.next,       w.count, w.done,
                                w.wait,  w.nodes, w.node_limit, w.words, (uint32_t)w.rank};
    for (int i = 0; i < 10; ++i) put32(buf + kSnapWalkerWords + 4 * i, words[i]);
    for (int ch = 0; ch < 7; ++ch) {
        uint8_t* p = buf + kSnapDelayed + kSnapDelayedBytes * ch;
        p[0] = delayed_complete[ch].pending;
        put32(p + 1, delayed_complete[ch].words);
        put32(p + 5, delayed_complete[ch].cycles);
    }
}

int dma_snapshot_read(const uint8_t* buf, int size) {
    // Runs before validation, so the scheduler's held event is dropped even when the record is
    // refused.
    psx_devices_event_drop();
    if (!buf || size != DMA_SNAPSHOT_BYTES) return 0;
    // Validated whole before anything changes: a refused record leaves the
    // controller as it was.
    DmaGpuLinkedList w;
    w.active = buf[kSnapWalkerBytes + 0];
    w.phase = buf[kSnapWalkerBytes + 1];
    w.forward = buf[kSnapWalkerBytes + 2];
    w.aborted = buf[kSnapWalkerBytes + 3];
    uint32_t words[10];
    for (int i = 0; i < 10; ++i) words[i] = get32(buf + kSnapWalkerWords + 4 * i);
    w.start = words[0];
    w.node = words[1];
    w.next = words[2];
    w.count = words[3];
    w.done = words[4];
    w.wait = words[5];
    w.nodes = words[6];
    w.node_limit = words[7];
    w.words = words[8];
    w.rank = (int32_t)words[9];
    // A done count above count would make the words left in the node, count minus done, wrap to a
    // huge number.
    if (w.count < w.done || w.phase > DMA_GPU_LL_WORDS) return 0;
    // States no walk can reach: a count wider than the header field, or a
    // node budget beyond the channel's (a looping list would run unbounded).
    if (w.count > 0xFFu || (w.active && (w.node_limit > DMA_GPU_LL_NODE_LIMIT || w.nodes > w.node_limit)))
        return 0;
    const AsyncRecord in = get_async(buf + kSnapMdecIn), out = get_async(buf + kSnapMdecOut),
                      cd = get_async(buf + kSnapCdrom);
    if (in.remaining > in.total || out.remaining > out.total || cd.remaining > cd.total) return 0;

    // Noted before the walker is overwritten, because the GPU side still has the old list open and
    // must be told to end it.
    const bool was_walking = gpu_linked_list.active;
    for (int ch = 0; ch < 7; ++ch) {
        channels[ch].madr = get32(buf + kSnapChannels + 12 * ch);
        channels[ch].bcr = get32(buf + kSnapChannels + 12 * ch + 4);
        channels[ch].chcr = get32(buf + kSnapChannels + 12 * ch + 8);
    }
    dpcr = get32(buf + kSnapDpcr);
    dicr = get32(buf + kSnapDicr);
    mdec_async[0] = in;
    mdec_async[1] = out;
    cdrom_async = cd;
    gpu_linked_list = w;
    for (int ch = 0; ch < 7; ++ch) {
        const uint8_t* p = buf + kSnapDelayed + kSnapDelayedBytes * ch;
        // Going through set_delayed rebuilds the pending mask along with the entries.
        set_delayed(ch, {p[0], get32(p + 1), get32(p + 5)});
    }
    // The open history entry describes the transfer from before the load, so it is discarded; the
    // rest of a restored CD-ROM transfer goes unrecorded.
    s_cd_open_valid = false;
    if (was_walking) gpu_ws_end_linked_list();
    // The GPU side's list state is not in the snapshot. It is rebuilt by repeating the prepass
    // from the list's start and then setting the saved rank.
    if (w.active) {
        gpu_ws_begin_linked_list();
        gpu_ws_prepass_linked_list(w.start);
        gpu_ws_restore_linked_list_rank(w.rank);
    }
    return 1;
}

// remaining and credit depend on the kind of transfer: words and banked cycles for a paced one,
// words left in the node and the walker's wait for a list, and only the cycles to completion, as
// credit, for a delayed one.
void dma_debug_get_state(DmaDebugState* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    out->dpcr = dpcr;
    out->dicr = dicr_read_value(dicr);
    for (int ch = 0; ch < 7; ++ch) {
        DmaDebugChannel& d = out->ch[ch];
        d.madr = channels[ch].madr;
        d.bcr = channels[ch].bcr;
        d.chcr = channels[ch].chcr;
        const AsyncRecord* r = ch < 2 ? &mdec_async[ch] : ch == 3 ? &cdrom_async : nullptr;
        if (r && r->active) {
            d.in_progress = 1;
            d.remaining = r->remaining;
            d.credit = r->credit;
        } else if (ch == 2 && gpu_linked_list.active) {
            d.in_progress = 1;
            d.remaining = gpu_linked_list.count - gpu_linked_list.done;
            d.credit = gpu_linked_list.wait;
        } else if (delayed_complete[ch].pending) {
            d.in_progress = 1;
            d.credit = delayed_complete[ch].cycles;
        }
    }
}

// Returns the number of records made since the last clear; record n sits in slot n %
// DMA_TRACE_RING. The ring pointer is null until the first record is traced.
uint64_t dma_debug_get_trace(const DmaTraceRecord** ring) {
    if (ring) *ring = dma_trace;
    return dma_trace_seq;
}

void dma_debug_clear_trace(void) {
    if (dma_trace) std::memset(dma_trace, 0, sizeof(DmaTraceRecord) * DMA_TRACE_RING);
    dma_trace_seq = 0;
}

uint64_t dma_debug_get_cdrom_history(const DmaCdromHistoryEntry** ring) {
    if (ring) *ring = s_cd_history;
    return s_cd_history_seq;
}

void dma_debug_clear_cdrom_history(void) {
    if (s_cd_history) std::memset(s_cd_history, 0, sizeof(DmaCdromHistoryEntry) * DMA_CDROM_HISTORY_RING);
    s_cd_history_seq = 0;
}

void dma_debug_get_gpu_ot_stats(DmaGpuOtStats* out) {
    if (!out) return;
    *out = s_ot;
    // These two are not kept in s_ot and are filled in from live state for each caller.
    out->walk_active = gpu_linked_list.active;
    out->initiator_pc = s_dma_ch_initiator_pc[2];
}

// Record n is in slot n % DMA_HOLD_RING, with seq in the statistics as the next number. The
// pointer is null until a hold has been recorded.
const DmaGpuHoldRecord* dma_debug_get_gpu_hold(DmaGpuHoldStats* out) {
    if (out) *out = s_hold_stats;
    return s_hold_ring;
}

}  // extern "C"
