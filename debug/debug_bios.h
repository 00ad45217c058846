/* BIOS, kernel-call and VRAM-transfer history commands: the active BIOS
 * image, the kernel-blessing statistics, the high-level BIOS call ring, the
 * server's BIOS-call log, the guest TTY, the vertical-sync query handling
 * and the GPU's upload and read-back histories. */
#ifndef KARVO_DEBUG_BIOS_H
#define KARVO_DEBUG_BIOS_H
#ifdef __cplusplus
extern "C" {
#endif

void handle_bios_info(int id, const char* line);
void handle_kernel_bless(int id, const char* line);
void handle_hle_dump(int id, const char* line);
void handle_bioscall_dump(int id, const char* line);
void handle_guest_tty_dump(int id, const char* line);
void handle_vsync_query_hle(int id, const char* line);
void handle_a0_history(int id, const char* line);
void handle_c0_history(int id, const char* line);

#ifdef __cplusplus
}
#endif
#endif
