// Feeds arbitrary bytes to the machine snapshot reader over fake devices:
// the header check, section walk, inflate and validation must never crash,
// read outside the input or allocate past the reader's limit, and a refused
// file must leave every fake device untouched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/core/psx_guest_cycle_scale.h"
#include "state/boot_state.h"

namespace {

// Backing store that the fakes below hand out by pointer. Nothing clears it between inputs, so
// bytes restored from one accepted snapshot are still there when the next input runs. The size has
// to agree with psx_ram_8mb_active() returning 0.
constexpr uint32_t kRam = 2u * 1024u * 1024u;
uint8_t s_ram[kRam];
uint8_t s_scratch[1024];
uint8_t s_spu_ram[512 * 1024];
uint16_t s_vram[1024 * 512];
// Reset before each load. The trap after the load only asks whether it is nonzero, so a new fake
// reader must raise it to be covered by that check.
int s_applied = 0;  // device readers that ran

// Device records take whatever length their validators allow; readers
// only count that they ran.
int any_len(uint32_t len) {
    // Zero is refused, 1 to 65536 pass. The mod memory, SIO and MDEC validators share this range.
    return len >= 1 && len <= 64u * 1024u;
}

}  // namespace

extern "C" {
uint64_t psx_cycle_count = 0;
uint32_t g_psx_cyc_batch_limit = 0;
uint32_t g_psx_cyc_batch = 0;
uint32_t* g_psx_cyc_local_acc = nullptr;
uint32_t g_psx_gcs_frac = 0;
uint32_t i_stat = 0, i_mask = 0;
uint32_t g_psx_icache_tv[1024];

uint32_t psx_mod_memory_layout_cookie(void) { return 0; }
int psx_ram_8mb_active(void) { return 0; }
uint32_t psx_mod_memory_snapshot_bytes(void) { return 0; }
void psx_mod_memory_snapshot_write(uint8_t*) {}
int psx_mod_memory_snapshot_validate(const uint8_t*, uint32_t len) { return any_len(len); }
// The comma expression counts the call and then reports success, as the other int readers here do,
// so no fake reader makes a load fail.
int psx_mod_memory_snapshot_read(const uint8_t*, uint32_t) { return ++s_applied, 1; }
uint32_t psx_guest_cycle_scale_config(void) { return 1; }
void psx_guest_cycle_scale_snapshot(PsxGcsSnapshot* out) { *out = PsxGcsSnapshot{}; }
void psx_guest_cycle_scale_restore(const PsxGcsSnapshot*) { ++s_applied; }
void psx_cycles_flush_pending(void) {}
void psx_devices_service_to_now(void) {}
void spu_catch_up(void) {}
uint8_t* memory_get_ram_ptr(void) { return s_ram; }
uint32_t memory_get_ram_bytes(void) { return kRam; }
uint8_t* memory_get_scratchpad_ptr(void) { return s_scratch; }
uint32_t interrupts_get_cycles_since_vblank(void) { return 0; }
void interrupts_set_cycles_since_vblank(uint32_t) { ++s_applied; }
void timers_get_snapshot(uint16_t*, uint32_t*, uint16_t*, uint32_t*, uint32_t*) {}
void timers_set_snapshot(const uint16_t*, const uint32_t*, const uint16_t*, const uint32_t*, const uint32_t*) {
    ++s_applied;
}
uint32_t gpu_snapshot_bytes(void) { return 288; }
uint32_t gpu_snapshot_write(uint8_t*) { return 288; }
int32_t gpu_snapshot_read(const uint8_t*, uint32_t) { return ++s_applied, 1; }
int gpu_vram_dirty_tracking(void) { return 0; }
uint16_t* gpu_get_vram(void) { return s_vram; }
const uint64_t* gpu_vram_dirty_mask(void) {
    // Static because the caller keeps the pointer after the return; the words stay zero, in line
    // with dirty tracking reported as off.
    static uint64_t m[8];
    return m;
}
int gpu_vram_dirty_verify_enabled(void) { return 0; }
void gpu_vram_dirty_clear(void) {}
// The rectangle is ignored and the whole 1024x512 array is copied, so dst needs room for 1048576
// bytes.
void gr_vram_transfer_out(int, int, int, int, uint16_t* dst) { memcpy(dst, s_vram, sizeof s_vram); }
void gr_vram_transfer_in(int, int, int, int, const uint16_t* px) { memcpy(s_vram, px, sizeof s_vram); }
uint32_t spu_snapshot_bytes(void) { return 3316; }
uint32_t spu_snapshot_write(void*) { return 3316; }
int spu_snapshot_len_ok(uint32_t len) {
    // Clearing bit 2 lets each size also pass with 4 more bytes: 3316 becomes 3312 and 6460
    // becomes 6456. The 3316 that spu_snapshot_bytes reports is therefore accepted.
    const uint32_t l = len & ~4u;
    return l == 3312 || l == 6456;
}
int spu_snapshot_read(const void*, uint32_t) { return ++s_applied, 1; }
uint8_t* spu_get_ram_ptr(void) { return s_spu_ram; }
uint32_t spu_get_ram_bytes(void) { return sizeof s_spu_ram; }
uint32_t spu_cd_snapshot_bytes(void) { return 4; }
uint32_t spu_cd_snapshot_write(void* dst) { return memset(dst, 0, 4), 4; }
int spu_cd_snapshot_read(const void*, uint32_t) { return ++s_applied, 1; }
uint32_t spu_output_snapshot_bytes(void) { return 8; }
uint32_t spu_output_snapshot_write(void* dst) { return memset(dst, 0, 8), 8; }
int spu_output_snapshot_read(const void*, uint32_t) { return ++s_applied, 1; }
void spu_output_flush(void) {}
uint32_t cdrom_snapshot_bytes(void) { return 4935; }
int cdrom_snapshot_write(uint8_t*) { return 1; }
int cdrom_snapshot_read(const uint8_t*, uint32_t) { return ++s_applied, 1; }
int dma_snapshot_bytes(void) { return 253; }
void dma_snapshot_write(uint8_t*) {}
int dma_snapshot_read(const uint8_t*, int) { return ++s_applied, 1; }
uint32_t sio_snapshot_bytes(void) { return 64; }
void sio_snapshot_write(uint8_t*) {}
int sio_snapshot_validate(const uint8_t*, uint32_t len) { return any_len(len); }
int sio_snapshot_read(const uint8_t*, uint32_t) { return ++s_applied, 1; }
uint32_t mdec_snapshot_bytes(void) { return 64; }
void mdec_snapshot_write(uint8_t*) {}
int mdec_snapshot_validate(const uint8_t*, uint32_t len) { return any_len(len); }
int mdec_snapshot_read(const uint8_t*, uint32_t) { return ++s_applied, 1; }
uint32_t dirty_ram_get_bitmap_word_count(void) { return 16; }
uint32_t dirty_ram_get_bitmap_word(uint32_t) { return 0; }
void dirty_ram_set_bitmap_words(const uint32_t*, uint32_t n) {
    // A count above what dirty_ram_get_bitmap_word_count reports must be refused before this call;
    // 16 itself is fine.
    if (n > 16) __builtin_trap();
    ++s_applied;
}
int fntrace_is_game_started(void) { return 0; }
void fntrace_restore_game_started(int started) {
    // A flag above 1 must not get this far from the file.
    if (started > 1) __builtin_trap();
}
void gte_canonicalize_cpu_state(CPUState*) {}
void psx_kernel_bless_note_range(uint32_t, uint32_t) {}
void overlay_watch_invalidate_after_ram_restore(void) {}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CPUState cpu;
    // The header fields this build checks, so mutations reach the sections.
    const uint32_t bios = size >= 12 ? uint32_t(data[8] | data[9] << 8 | data[10] << 16 | uint32_t(data[11]) << 24) : 0;
    // Little-endian: bytes 78 56 34 12 give 0x12345678. The top byte is widened before the shift
    // because 0x80 or more would not fit a signed int. Inputs too short for the field give 0
    // instead of a read past the end.
    const uint32_t entry = size >= 16 ? uint32_t(data[12] | data[13] << 8 | data[14] << 16 | uint32_t(data[15]) << 24) : 0;
    char reason[256];
    boot_state_check_buffer(data, size, bios, entry, reason, sizeof reason);
    // The buffer starts uninitialised, so the check has to leave a terminated string on every
    // result, success included.
    if (strlen(reason) >= sizeof reason) __builtin_trap();
    // Cleared after the header check, so the count covers this load alone.
    s_applied = 0;
    const int ok = boot_state_load_buffer(data, size, bios, entry, &cpu);
    // A failed load may have run device readers only if it reports that applying had begun.
    if (!ok && !boot_state_last_load_began_apply() && s_applied) __builtin_trap();  // refused yet applied
    // Tested after refused loads too: cpu is static, so it then still has to hold values in range,
    // 32 included.
    if (cpu.stall_slot > 32 || cpu.pending_load > 32 || cpu.stalled_reg > 32) __builtin_trap();
    return 0;
}
