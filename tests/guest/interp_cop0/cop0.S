# Coprocessor-0 encodings that name no operation: the console runs each as a
# no-op (no exception). Between known register values and two reads of SR,
# main executes them; the results go to 0x80180000.. and main returns 0xC0.
    .set noreorder
    .set noat
    .text
    .globl main
main:
    addiu   $sp, $sp, -16
    sw      $ra, 12($sp)
    lui     $s0, 0x8018
    mfc0    $t0, $12                # SR before
    li      $t1, 0x1234
    li      $t2, 0x5678
    li      $t3, 0x9ABC
    .word   0x43E00000              # COP0 command 0 with every rs bit set
    .word   0x42000000              # COP0 command 0
    .word   0x42000001              # tlbr
    .word   0x42000002              # tlbwi
    .word   0x42000006              # tlbwr
    .word   0x42000008              # tlbp
    .word   0x40295000              # rs 1: t1, cop0 r10
    .word   0x40AA6000              # rs 5: t2, SR
    .word   0x41000004              # rs 8: the conditional form
    .word   0x41E06000              # rs 15
    mfc0    $t4, $12                # SR after
    nop
    sw      $t0, 0($s0)
    sw      $t4, 4($s0)
    sw      $t1, 8($s0)
    sw      $t2, 12($s0)
    sw      $t3, 16($s0)
    li      $t5, 0x600D
    sw      $t5, 20($s0)            # reached the end
    lw      $ra, 12($sp)
    li      $v0, 0xC0
    jr      $ra
    addiu   $sp, $sp, 16
