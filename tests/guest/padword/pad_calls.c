/* The pad calls the support stubs do not carry. */
#include "karvo_bios.h"

KB_STUB(0xB0, 0x15, kb_pad_init2)
KB_STUB(0xB0, 0x16, kb_pad_dr)
