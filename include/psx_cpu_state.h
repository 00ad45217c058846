/* The guest CPU context: one per run, passed to every native guest function,
 * hook and device callback. Generated code, overlay libraries and BIOS modules
 * index it by offset, so its layout is pinned below. */
#ifndef PSX_CPU_STATE_H
#define PSX_CPU_STATE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t (*psx_bus_read_fn)(uint32_t address);
typedef void (*psx_bus_write_fn)(uint32_t address, uint32_t value);

typedef struct CPUState {
    uint32_t gpr[32];      /* r0..r31; r0 always reads 0 */
    uint32_t pc;           /* next or resume guest PC; 0 = no redirection */
    uint32_t hi;           /* multiply/divide HI */
    uint32_t lo;           /* multiply/divide LO */
    uint32_t cop0[32];     /* COP0 by number: 12 SR, 13 Cause, 14 EPC */
    uint32_t gte_data[32]; /* COP2 data registers, in their read form */
    uint32_t gte_ctrl[32]; /* COP2 control registers, in their read form */
    psx_bus_read_fn read_word;   /* 32-bit bus read */
    psx_bus_write_fn write_word; /* 32-bit bus write */
    psx_bus_read_fn read_half;   /* 16-bit bus read, zero-extended */
    psx_bus_write_fn write_half; /* writes the low 16 bits */
    psx_bus_read_fn read_byte;   /* 8-bit bus read, zero-extended */
    psx_bus_write_fn write_byte; /* writes the low 8 bits */
    uint64_t muldiv_ready;       /* guest cycle when the MULT/DIV result is ready */
    uint64_t gte_ready;          /* guest cycle when the GTE command finishes */
    uint8_t load_stall[33];      /* per-register load-delay countdowns; 32 = no register */
    uint8_t stall_slot;          /* countdown the next instruction consumes */
    uint8_t stalled_reg;         /* register of the previous load */
    uint8_t pending_load;        /* register of the load in flight; 32 = none */
    uint32_t last_load_time;     /* access time in cycles of the last load */
} CPUState;

#define PSX_CPU_SR 12
#define PSX_CPU_CAUSE 13
#define PSX_CPU_EPC 14
#define PSX_NO_REG 32

/* The part of the context that a savestate keeps: gpr through gte_ctrl. */
#define PSX_CPU_SAVED_BYTES (offsetof(CPUState, gte_ctrl) + 32 * sizeof(uint32_t))

#ifdef __cplusplus
#define PSX_STATIC_ASSERT static_assert
#else
#define PSX_STATIC_ASSERT _Static_assert
#endif
PSX_STATIC_ASSERT(offsetof(CPUState, pc) == 128, "CPUState.pc");
PSX_STATIC_ASSERT(offsetof(CPUState, hi) == 132, "CPUState.hi");
PSX_STATIC_ASSERT(offsetof(CPUState, lo) == 136, "CPUState.lo");
PSX_STATIC_ASSERT(offsetof(CPUState, cop0) == 140, "CPUState.cop0");
PSX_STATIC_ASSERT(offsetof(CPUState, gte_data) == 268, "CPUState.gte_data");
PSX_STATIC_ASSERT(offsetof(CPUState, gte_ctrl) == 396, "CPUState.gte_ctrl");
PSX_STATIC_ASSERT(offsetof(CPUState, read_word) == 528, "CPUState.read_word");
PSX_STATIC_ASSERT(offsetof(CPUState, write_byte) == 568, "CPUState.write_byte");
PSX_STATIC_ASSERT(offsetof(CPUState, muldiv_ready) == 576, "CPUState.muldiv_ready");
PSX_STATIC_ASSERT(offsetof(CPUState, gte_ready) == 584, "CPUState.gte_ready");
PSX_STATIC_ASSERT(offsetof(CPUState, load_stall) == 592, "CPUState.load_stall");
PSX_STATIC_ASSERT(offsetof(CPUState, stall_slot) == 625, "CPUState.stall_slot");
PSX_STATIC_ASSERT(offsetof(CPUState, stalled_reg) == 626, "CPUState.stalled_reg");
PSX_STATIC_ASSERT(offsetof(CPUState, pending_load) == 627, "CPUState.pending_load");
PSX_STATIC_ASSERT(offsetof(CPUState, last_load_time) == 628, "CPUState.last_load_time");
PSX_STATIC_ASSERT(sizeof(CPUState) == 632, "CPUState size");
PSX_STATIC_ASSERT(PSX_CPU_SAVED_BYTES == 524, "saved register file");

/* A native guest function: func_XXXXXXXX / OpenBIOS_func_XXXXXXXX. */
typedef void (*psx_native_fn)(CPUState* cpu);

#ifdef __cplusplus
}
#endif
#endif
