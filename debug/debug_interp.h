/* Interpreter and dirty-RAM commands of the debug server: the RAM
 * interpreter's counters and per-address table, the dirty-page and
 * code-image bitmaps, the last instruction it could not run, its three
 * one-record logs (block, flow, instruction) with their file dumps, and the
 * instruction-freeze controls the dispatcher consults. All state belongs to
 * the execution layer (runtime/exec/dirty_ram_interp.h); these handlers only
 * parse, format and set the named controls. Emulation thread only. */
#ifndef KARVO_DEBUG_INTERP_H
#define KARVO_DEBUG_INTERP_H
#ifdef __cplusplus
extern "C" {
#endif

void handle_dirty_ram_stats(int id, const char* line);
void handle_dirty_ram_unsupported(int id, const char* line);
void handle_dirty_block_log(int id, const char* line);
void handle_dirty_flow_log(int id, const char* line);
void handle_dirty_insn_log(int id, const char* line);
void handle_dirty_block_dump_file(int id, const char* line);
void handle_dirty_insn_dump_file(int id, const char* line);
void handle_dirty_insn_gate(int id, const char* line);
void handle_insn_freeze(int id, const char* line);
void handle_insn_freeze_status(int id, const char* line);
void handle_insn_freeze_target(int id, const char* line);
void handle_insn_freeze_snapshot(int id, const char* line);

#ifdef __cplusplus
}
#endif
#endif
