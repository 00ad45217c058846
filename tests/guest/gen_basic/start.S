# Start-up of the generator test program: the crt0 mailbox layout (see
# karvo_guest.h), but after main it leaves through `jr $zero` so that native
# code hands an empty continuation back and the dispatcher's chain ends.
    .set noreorder
    .section .text.start, "ax", @progbits
    .globl _start
_start:
    j       gen_start
    nop
    .word   0           # done mailbox
    .word   0           # exit code
gen_start:
    la      $gp, _gp
    bnez    $sp, 1f
    nop
    la      $sp, __karvo_stack_top
1:
    la      $t0, __bss_start
    la      $t1, _end
2:
    sltu    $t2, $t0, $t1
    beqz    $t2, 3f
    nop
    sw      $zero, 0($t0)
    b       2b
    addiu   $t0, $t0, 4
3:
    jal     main
    move    $a0, $zero
    lui     $t0, 0x8001
    sw      $v0, 12($t0)
    li      $t1, 0x454E4F44
    sw      $t1, 8($t0)
    jr      $zero
    nop
