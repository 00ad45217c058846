# Kernel calls of the e2e_draw program: jump to the A0/B0 vector with the
# function number in t1 (set in the delay slot); the kernel returns to ra.
    .set noreorder
    .text

    .macro KCALL name, vector, fn
    .globl \name
\name:
    li      $t2, \vector
    jr      $t2
    li      $t1, \fn
    .endm

    KCALL   k_printf, 0xA0, 0x3F
    KCALL   k_open_event, 0xB0, 0x08
    KCALL   k_test_event, 0xB0, 0x0B
    KCALL   k_enable_event, 0xB0, 0x0C
    KCALL   k_init_pad, 0xB0, 0x12
    KCALL   k_start_pad, 0xB0, 0x13

# EnterCriticalSection: syscall 1 turns interrupts off (the kernel starts the
# program with them on).
    .globl  k_enter_critical
k_enter_critical:
    li      $a0, 1
    syscall
    jr      $ra
    nop

# ExitCriticalSection: syscall 2 turns interrupts on.
    .globl  k_exit_critical
k_exit_critical:
    li      $a0, 2
    syscall
    jr      $ra
    nop
