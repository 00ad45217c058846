# Start-up code of the guest test programs: sets gp and sp, clears BSS,
# calls main, then reports through the mailbox and returns to its loader.
# Mailbox (fixed, so a harness needs no symbols; see karvo_guest.h): load
# address + 8 holds 0x454E4F44 ("DONE") once main returned, + 12 main's result.
    .set noreorder
    .section .text.start, "ax", @progbits
    .globl _start
    .globl karvo_guest_done
    .globl karvo_guest_exit_code
_start:
    j       karvo_crt0_main
    nop
karvo_guest_done:
    .word   0
karvo_guest_exit_code:
    .word   0

karvo_crt0_main:
    move    $s7, $ra            # the loader's return address; main keeps s7
    la      $gp, _gp
    # Keep the loader's stack when it gave one.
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
    move    $a0, $zero
    jal     main
    move    $a1, $zero
    la      $t0, karvo_guest_exit_code
    sw      $v0, 0($t0)
    li      $t1, 0x454E4F44
    la      $t0, karvo_guest_done
    sw      $t1, 0($t0)
    jr      $s7
    nop
