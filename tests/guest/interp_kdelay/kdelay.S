# Copies a routine into kernel RAM (0x80008000) and calls it: there the
# interpreter keeps the load delay, so the instruction after a LW still
# sees the old register value and the one after that the loaded value.
    .set noreorder
    .set noat
    .text
    .globl main
main:
    addiu   $sp, $sp, -16
    sw      $ra, 12($sp)
    la      $t0, kroutine
    lui     $t1, 0x8000
    ori     $t1, $t1, 0x8000
    li      $t2, 5
1:  lw      $t3, 0($t0)
    addiu   $t0, $t0, 4
    sw      $t3, 0($t1)
    addiu   $t2, $t2, -1
    bnez    $t2, 1b
    addiu   $t1, $t1, 4
    la      $a0, kvalue
    li      $t0, 0x1111
    lui     $t8, 0x8000
    ori     $t8, $t8, 0x8000
    jalr    $t8
    nop
    lui     $s0, 0x8018
    sw      $v0, 0($s0)
    sw      $v1, 4($s0)
    sw      $t0, 8($s0)
    lw      $ra, 12($sp)
    li      $v0, 0x4B
    jr      $ra
    addiu   $sp, $sp, 16

kroutine:
    lw      $t0, 0($a0)
    addu    $v0, $t0, $zero     # old t0
    addu    $v1, $t0, $zero     # loaded t0
    jr      $ra
    nop

    .data
kvalue:
    .word   0x2222
