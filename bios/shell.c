/* The start-up intro at 0x80030000, called once by the kernel before it
 * boots the disc; it returns its answer (kept at 0xDFFC). The boot itself
 * (SYSTEM.CNF, Load, Exec) is the kernel's, so the intro leaves no state a
 * program could see and skipping it changes nothing but the time. */
#include "kernel.h"

__attribute__((section(".shell.entry"))) int shell_main(void) {
    return 0;
}
