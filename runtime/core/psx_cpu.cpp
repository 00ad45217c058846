/* Creation of the one CPU context and the contract globals that native guest
 * functions write (g_psx_last_fn_entry at fresh entries, g_debug_last_store_pc
 * before stores). Start-up calls psx_cpu_state_create and then
 * psx_cpu_state_attach before psx_scheduler_run. */
#include "runtime/core/psx_cpu.h"

#include <cstring>

#include "platform/log.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_icache.h"

extern "C" {

uint32_t g_psx_last_fn_entry;
uint32_t g_debug_last_store_pc;

void psx_cpu_state_create(CPUState* cpu) {
    memset(cpu, 0, sizeof *cpu);
    cpu->pending_load = PSX_NO_REG;
    psx_icache_reset();
    cpu->read_word = psx_read_word;
    cpu->write_word = psx_write_word;
    cpu->read_half = psx_read_half;
    cpu->write_half = psx_write_half;
    cpu->read_byte = psx_read_byte;
    cpu->write_byte = psx_write_byte;
    cpu->pc = PSX_RESET_VECTOR;
    cpu->cop0[PSX_CPU_SR] = PSX_SR_BEV;
}

void psx_cpu_state_attach(CPUState* cpu) {
    memory_set_sr_ptr(&cpu->cop0[PSX_CPU_SR]);
    psx_irq_set_cause_ptr(&cpu->cop0[PSX_CPU_CAUSE]);
    karvo_runtime_log("executing from PC=0x%08X\n", cpu->pc);
}

}  // extern "C"
