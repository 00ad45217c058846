# Entry of the high program: keeps every register as the kernel left it,
# then runs main on the kernel's stack and returns to the kernel.
    .set noreorder
    .set noat
    .section .text.start, "ax", @progbits
    .globl _start
_start:
    la      $k0, entry_regs
    sw      $at, 4($k0)
    sw      $v0, 8($k0)
    sw      $v1, 12($k0)
    sw      $a0, 16($k0)
    sw      $a1, 20($k0)
    sw      $a2, 24($k0)
    sw      $a3, 28($k0)
    sw      $t0, 32($k0)
    sw      $t1, 36($k0)
    sw      $t2, 40($k0)
    sw      $t3, 44($k0)
    sw      $t4, 48($k0)
    sw      $t5, 52($k0)
    sw      $t6, 56($k0)
    sw      $t7, 60($k0)
    sw      $s0, 64($k0)
    sw      $s1, 68($k0)
    sw      $s2, 72($k0)
    sw      $s3, 76($k0)
    sw      $s4, 80($k0)
    sw      $s5, 84($k0)
    sw      $s6, 88($k0)
    sw      $s7, 92($k0)
    sw      $t8, 96($k0)
    sw      $t9, 100($k0)
    sw      $gp, 112($k0)
    sw      $sp, 116($k0)
    sw      $fp, 120($k0)
    sw      $ra, 124($k0)
    mfhi    $t0
    sw      $t0, 128($k0)
    mflo    $t0
    sw      $t0, 132($k0)
    addiu   $sp, $sp, -24
    sw      $ra, 20($sp)
    jal     main
    nop
    lw      $ra, 20($sp)
    addiu   $sp, $sp, 24
    jr      $ra
    nop
    .data
    .globl entry_regs
    .balign 4
entry_regs:
    .space  136
