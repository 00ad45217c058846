/* Rollback determinism self-check (PSX_RB_SELFCHECK): snapshot the machine
 * at a safe point, record a window of frames (pad input and state digests),
 * restore and replay the window several times with the recorded input and
 * compare every replayed frame. Runs on the main thread from the interrupt
 * check (poll), the host frame (finish_frame) and the end of presentation
 * (flush_load). */
#ifndef KARVO_PSX_SELFCHECK_H
#define KARVO_PSX_SELFCHECK_H
#include <stddef.h>
#include <stdint.h>
#include "psx_cpu_state.h"
#ifdef __cplusplus
extern "C" {
#endif

void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc);
int psx_selfcheck_enabled(void);      /* armed (any state but off) */
int psx_selfcheck_resim_active(void); /* recording or replaying: no audio, no side effects */
int psx_selfcheck_input_locked(void); /* live input does not reach the guest */
int psx_selfcheck_replay_input(void); /* the check applies recorded input itself */
int psx_selfcheck_defer_present(void);
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry,
                            int type);
/* Writes the generated pad-1 button word; 1 when it replaces the local input. */
int psx_selfcheck_mash_override(uint16_t* word);
void psx_selfcheck_finish_frame(int no_new_window);
void psx_selfcheck_flush_load(void);
void psx_selfcheck_poll(CPUState* cpu, uint32_t pc_hint);

/* The machine the check drives; tests replace parts of it. */
typedef struct PsxSelfcheckMachine {
    int (*save_raw)(CPUState* cpu, uint32_t bios, uint32_t entry, uint8_t** out, size_t* size);
    int (*load)(const uint8_t* data, size_t size, uint32_t bios, uint32_t entry, CPUState* cpu);
    int (*load_began_apply)(void); /* the last failed load had changed the machine */
    int (*snapshot_safe_at)(uint32_t pc);
    void (*after_load)(CPUState* cpu, uint32_t csv, uint64_t host_frame);
    void (*resume_at)(uint32_t pc); /* does not return on the real machine */
    int (*hle_scheduler)(void);
    int (*game_started)(void);
    int (*depth24)(void);
    int (*savestate_pending)(void);
} PsxSelfcheckMachine;

/* Tests: null restores the real machine; the table must outlive its use. */
void psx_selfcheck_set_machine_for_tests(const PsxSelfcheckMachine* m);
void psx_selfcheck_reset_for_tests(void);
int psx_selfcheck_phase_for_tests(void);
uint8_t* psx_selfcheck_blob_for_tests(size_t* size);
uint32_t psx_selfcheck_boundary_for_tests(void);

#ifdef __cplusplus
}
#endif
#endif
