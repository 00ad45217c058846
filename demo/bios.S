# Kernel calls of the demo: a jump to the A0/B0 table entry with the
# function number in t1; arguments pass through untouched. The critical
# section calls are SYSCALLs with the request in a0.
    .set noreorder
    .text
.macro KCALL name, table, number
    .globl \name
    .type \name, @function
\name:
    li      $t2, \table
    jr      $t2
    li      $t1, \number
.endm

KCALL bios_open, 0xA0, 0x00
KCALL bios_read, 0xA0, 0x02
KCALL bios_close, 0xA0, 0x04
KCALL bios_printf, 0xA0, 0x3F
KCALL bios_open_event, 0xB0, 0x08
KCALL bios_wait_event, 0xB0, 0x0A
KCALL bios_test_event, 0xB0, 0x0B
KCALL bios_enable_event, 0xB0, 0x0C
KCALL bios_init_pad, 0xB0, 0x12
KCALL bios_start_pad, 0xB0, 0x13

    .globl bios_enter_critical
    .type bios_enter_critical, @function
bios_enter_critical:
    li      $a0, 1
    syscall
    jr      $ra
    nop

    .globl bios_exit_critical
    .type bios_exit_critical, @function
bios_exit_critical:
    li      $a0, 2
    syscall
    jr      $ra
    nop
