/* Compiled as C17 with -pedantic: proves that the C-linkage headers that
 * generated code and overlay libraries include are valid C, and that the
 * entry points have the types generated code calls them with. Never linked. */
#include "psx_runtime.h"
#include "psx_mod_api.h"
#include "psx_overlay_callbacks.h"
#include "psx_openxr.h"
#include "runtime/core/crc32.h"
#include "runtime/core/frame_pacing.h"
#include "runtime/core/host_time.h"
#include "runtime/core/psx_sha256.h"
#include "runtime/core/psx_video_timing.h"

/* Checks declarations at compile time: each constant pointer takes the address of a runtime
   function or global, and its type is the one callers rely on. If a header changes a parameter, a
   return type or a variable's type, the initialiser no longer matches and the compiler must
   diagnose it. Nothing here is called. The pointers are not static, and in C a file-scope const
   object has external linkage, so they don't count as unused. */
void (*const k_check_icache)(CPUState*, uint32_t) = psx_icache_fetch;
int (*const k_check_slice)(CPUState*, uint32_t, uint32_t, int) = psx_slice_block_impl;
void (*const k_check_irq)(CPUState*, uint32_t) = psx_check_interrupts_at;
/* The (void) matters: in C17 empty parentheses would leave the parameters open, and the pointer
   would also accept a function that takes a uint32_t. */
void (*const k_check_service)(void) = psx_devices_service_to_now;
void (*const k_check_advance)(uint32_t) = psx_advance_cycles_slow;
int (*const k_check_load_delay)(void) = psx_load_delay_enabled;
uint32_t (*const k_check_lw)(CPUState*, uint32_t, uint32_t, uint32_t) = psx_cyc_load_word_slow;
uint32_t (*const k_check_lh)(CPUState*, uint32_t, uint32_t, uint32_t) = psx_cyc_load_half_slow;
uint32_t (*const k_check_lb)(CPUState*, uint32_t, uint32_t, uint32_t) = psx_cyc_load_byte;
/* Unlike the word, half and byte loads above, this one takes a single uint32_t after the CPU
   state, so the four can't share one pointer type. */
uint32_t (*const k_check_lwc2)(CPUState*, uint32_t) = psx_cyc_lwc2_read;
void (*const k_check_muldiv_set)(CPUState*, uint32_t) = psx_muldiv_set;
void (*const k_check_muldiv_stall)(CPUState*) = psx_muldiv_stall;
uint32_t (*const k_check_mult_s)(uint32_t) = psx_mult_latency_s;
uint32_t (*const k_check_mult_u)(uint32_t) = psx_mult_latency_u;
void (*const k_check_gte_stall)(CPUState*) = psx_gte_stall;
void (*const k_check_gte_read)(CPUState*, uint32_t) = psx_gte_read;
void (*const k_check_gte_exec)(CPUState*, uint32_t) = gte_execute;
uint32_t (*const k_check_gte_rd)(CPUState*, uint32_t) = gte_read_data;
void (*const k_check_gte_wd)(CPUState*, uint32_t, uint32_t) = gte_write_data;
uint32_t (*const k_check_gte_rc)(CPUState*, uint32_t) = gte_read_ctrl;
void (*const k_check_gte_wc)(CPUState*, uint32_t, uint32_t) = gte_write_ctrl;
void (*const k_check_precision)(uint32_t, uint32_t) = gte_precision_store_word;
int (*const k_check_native_ok)(uint32_t) = psx_game_text_native_ok;
int (*const k_check_syscall)(CPUState*, uint32_t) = psx_syscall;
void (*const k_check_break)(CPUState*, uint32_t, uint32_t) = psx_break;
void (*const k_check_overflow)(CPUState*) = psx_arith_overflow;
void (*const k_check_unaligned)(CPUState*, uint32_t, uint32_t) = psx_unaligned_access;
void (*const k_check_unknown)(CPUState*, uint32_t, uint32_t) = psx_unknown_dispatch;
int (*const k_check_rfe)(void) = psx_rfe_mark_escape;
int (*const k_check_restore)(void) = psx_restore_state_escape;

/* For data, the pointer pins the exact object type, including signedness and qualifiers: a global
   that became volatile or changed from int32_t to uint32_t would be diagnosed. */
uint32_t* const k_check_last_fn = &g_psx_last_fn_entry;
uint32_t* const k_check_store_pc = &g_debug_last_store_pc;
int32_t* const k_check_defer = &g_psx_cyc_bb_defer;
int* const k_check_precise = &g_psx_precise_slice;
/* The global is itself a pointer, so its address has two levels. */
uint8_t** const k_check_ram = &g_psx_ram;
uint32_t* const k_check_ram_mask = &g_psx_ram_mask;
uint64_t* const k_check_cycles = &psx_cycle_count;
uint64_t* const k_check_next = &psx_next_service_cycle;

uint32_t (*const k_check_crc)(const void*, size_t) = crc32_compute;
/* The type can't carry the output size: SHA-256 writes 32 bytes, and a shorter caller buffer would
   still compile. */
void (*const k_check_sha)(const void*, size_t, uint8_t*) = psx_sha256_compute;
void (*const k_check_pacer)(uint64_t*, double) = frame_pacer_wait;
uint64_t (*const k_check_mono)(void) = psx_host_mono_ms;
int (*const k_check_pal)(int) = psx_video_timing_set_pal;
uint32_t* const k_check_vblank = &g_psx_vblank_cycles;
