/* The GPU calls of the A table. */
#include "karvo_bios.h"

KB_STUB(0xA0, 0x46, kb_gpu_dw)
KB_STUB(0xA0, 0x47, kb_gpu_send_dma)
KB_STUB(0xA0, 0x48, kb_send_gp1)
KB_STUB(0xA0, 0x49, kb_gpu_cw)
KB_STUB(0xA0, 0x4A, kb_gpu_cwp)
KB_STUB(0xA0, 0x4B, kb_send_gpu_linked_list)
KB_STUB(0xA0, 0x4C, kb_gpu_abort_dma)
KB_STUB(0xA0, 0x4D, kb_gpu_status)
KB_STUB(0xA0, 0x4E, kb_gpu_sync)
