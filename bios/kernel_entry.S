/* Kernel entry points in RAM that need exact register control: the A0/B0/C0
 * call dispatchers, the exception handler (save to and restore from the
 * current thread control block, RFE), ReturnFromException, setjmp/longjmp,
 * the thread switch system call and program start (Exec). */
    .set noreorder
    .set noat
    .text

/* t1 = function number; tables hold one entry per number. */
    .globl k_a0_entry
k_a0_entry:
    sltiu $t0, $t1, 192
    beqz $t0, k_a_bad
    sll $t0, $t1, 2
    lui $t2, 0x8000
    addu $t0, $t0, $t2
    lw $t0, 0x200($t0)
    nop
    jr $t0
    nop
k_a_bad:
    li $a0, 0xA0
    j k_unknown_call
    move $a1, $t1

    .globl k_b0_entry
k_b0_entry:
    sltiu $t0, $t1, 96
    beqz $t0, k_b_bad
    sll $t0, $t1, 2
    la $t2, k_b0_table
    addu $t0, $t0, $t2
    lw $t0, 0($t0)
    nop
    jr $t0
    nop
k_b_bad:
    li $a0, 0xB0
    j k_unknown_call
    move $a1, $t1

    .globl k_c0_entry
k_c0_entry:
    sltiu $t0, $t1, 32
    beqz $t0, k_c_high
    sll $t0, $t1, 2
    la $t2, k_c0_table
    addu $t0, $t0, $t2
    lw $t0, 0($t0)
    nop
    jr $t0
    nop
/* C(80h) and up are B(00h) and up. */
k_c_high:
    sltiu $t0, $t1, 0x80
    bnez $t0, k_c_bad
    nop
    j k_b0_entry
    addiu $t1, $t1, -0x80
k_c_bad:
    li $a0, 0xC0
    j k_unknown_call
    move $a1, $t1

/* Table fillers: the number is still in t1. */
    .globl k_a0_unknown
k_a0_unknown:
    li $a0, 0xA0
    j k_unknown_call
    move $a1, $t1
    .globl k_b0_unknown
k_b0_unknown:
    li $a0, 0xB0
    j k_unknown_call
    move $a1, $t1
    .globl k_c0_unknown
k_c0_unknown:
    li $a0, 0xC0
    j k_unknown_call
    move $a1, $t1

/* Exception handler; the vector stub at 0x80000080 jumps here through k0.
 * All registers go to the current TCB so that a thread switch is just a
 * different TCB at restore time. */
    .globl k_exc_entry
k_exc_entry:
    lui $k0, 0x8000
    lw $k0, 0x108($k0)
    nop
    lw $k0, 0($k0)
    nop
    sw $at, 0x0C($k0)
    sw $v0, 0x10($k0)
    sw $v1, 0x14($k0)
    sw $a0, 0x18($k0)
    sw $a1, 0x1C($k0)
    sw $a2, 0x20($k0)
    sw $a3, 0x24($k0)
    sw $t0, 0x28($k0)
    sw $t1, 0x2C($k0)
    sw $t2, 0x30($k0)
    sw $t3, 0x34($k0)
    sw $t4, 0x38($k0)
    sw $t5, 0x3C($k0)
    sw $t6, 0x40($k0)
    sw $t7, 0x44($k0)
    sw $s0, 0x48($k0)
    sw $s1, 0x4C($k0)
    sw $s2, 0x50($k0)
    sw $s3, 0x54($k0)
    sw $s4, 0x58($k0)
    sw $s5, 0x5C($k0)
    sw $s6, 0x60($k0)
    sw $s7, 0x64($k0)
    sw $t8, 0x68($k0)
    sw $t9, 0x6C($k0)
    sw $k1, 0x74($k0)
    sw $gp, 0x78($k0)
    sw $sp, 0x7C($k0)
    sw $fp, 0x80($k0)
    sw $ra, 0x84($k0)
    mfhi $v0
    sw $v0, 0x8C($k0)
    mflo $v0
    sw $v0, 0x90($k0)
    mfc0 $v0, $12
    sw $v0, 0x94($k0)
    mfc0 $v0, $13
    sw $v0, 0x98($k0)
    mfc0 $v0, $14
    sw $v0, 0x88($k0)
    la $sp, k_exc_stack+2040
    jal k_exception
    move $a0, $k0
    .globl k_exc_return
k_exc_return:
    lui $k0, 0x8000
    lw $k0, 0x108($k0)
    nop
    lw $k0, 0($k0)
    nop
    lw $v0, 0x8C($k0)
    nop
    mthi $v0
    lw $v0, 0x90($k0)
    nop
    mtlo $v0
    lw $v0, 0x94($k0)
    nop
    mtc0 $v0, $12
    lw $at, 0x0C($k0)
    lw $v0, 0x10($k0)
    lw $v1, 0x14($k0)
    lw $a0, 0x18($k0)
    lw $a1, 0x1C($k0)
    lw $a2, 0x20($k0)
    lw $a3, 0x24($k0)
    lw $t0, 0x28($k0)
    lw $t1, 0x2C($k0)
    lw $t2, 0x30($k0)
    lw $t3, 0x34($k0)
    lw $t4, 0x38($k0)
    lw $t5, 0x3C($k0)
    lw $t6, 0x40($k0)
    lw $t7, 0x44($k0)
    lw $s0, 0x48($k0)
    lw $s1, 0x4C($k0)
    lw $s2, 0x50($k0)
    lw $s3, 0x54($k0)
    lw $s4, 0x58($k0)
    lw $s5, 0x5C($k0)
    lw $s6, 0x60($k0)
    lw $s7, 0x64($k0)
    lw $t8, 0x68($k0)
    lw $t9, 0x6C($k0)
    lw $k1, 0x74($k0)
    lw $gp, 0x78($k0)
    lw $sp, 0x7C($k0)
    lw $fp, 0x80($k0)
    lw $ra, 0x84($k0)
    lw $k0, 0x88($k0)
    nop
    jr $k0
    rfe

/* B(17h): leave the exception from a custom exit hook. */
    .globl k_return_from_exception
k_return_from_exception:
    j k_exc_return
    nop

/* jmp_buf: ra, sp, fp, s0-s7, gp (12 words). */
    .globl k_setjmp
k_setjmp:
    sw $ra, 0($a0)
    sw $sp, 4($a0)
    sw $fp, 8($a0)
    sw $s0, 12($a0)
    sw $s1, 16($a0)
    sw $s2, 20($a0)
    sw $s3, 24($a0)
    sw $s4, 28($a0)
    sw $s5, 32($a0)
    sw $s6, 36($a0)
    sw $s7, 40($a0)
    sw $gp, 44($a0)
    jr $ra
    move $v0, $zero

    .globl k_longjmp
k_longjmp:
    lw $ra, 0($a0)
    lw $sp, 4($a0)
    lw $fp, 8($a0)
    lw $s0, 12($a0)
    lw $s1, 16($a0)
    lw $s2, 20($a0)
    lw $s3, 24($a0)
    lw $s4, 28($a0)
    lw $s5, 32($a0)
    lw $s6, 36($a0)
    lw $s7, 40($a0)
    lw $gp, 44($a0)
    jr $ra
    move $v0, $a1

/* SYSCALL with a0 = function, a1 = argument. */
    .globl k_syscall
k_syscall:
    syscall
    nop
    jr $ra
    nop

/* SYS(03h) to the TCB in a0. The runtime saves this thread with ra as its
 * resume address and v0 as it is now, so v0 = 1 is what the thread sees
 * when it is switched back to. */
    .globl k_sys_change_thread
k_sys_change_thread:
    move $a1, $a0
    li $a0, 3
    li $v0, 1
    syscall
    nop
    jr $ra
    li $v0, 1

/* k_wait_while(p, mask, value): spins while (*p & mask) == value and
 * returns the word that ended it. A round costs a division (~36 cycles of
 * guest time) for a few host instructions, and changes no register or
 * memory between rounds, so the idle skip can jump the wait. */
    .globl k_wait_while
k_wait_while:
    li $t0, 1
1:  lw $v0, 0($a0)
    divu $zero, $t0, $t0
    and $t2, $v0, $a1
    mflo $t1
    beq $t2, $a2, 1b
    nop
    jr $ra
    nop

/* B(56h) GetC0Table and B(57h) GetB0Table: k_patch_call looks at the
 * caller's code after the call (from ra) and fills {resume pc, ra, v0}. */
    .globl k_get_c0_table_entry
k_get_c0_table_entry:
    b k_patch_common
    li $a1, 0x56
    .globl k_get_b0_table_entry
k_get_b0_table_entry:
    li $a1, 0x57
k_patch_common:
    addiu $sp, $sp, -32
    sw $ra, 28($sp)
    move $a0, $ra
    la $t0, k_patch_call
    jalr $t0
    addiu $a2, $sp, 16
    lw $t0, 16($sp)
    lw $ra, 20($sp)
    lw $v0, 24($sp)
    jr $t0
    addiu $sp, $sp, 32

/* Exec tail: hdr = exec header (pc0 at +0, gp0 +4, s_addr +0x20, s_size +0x24,
 * save area sp/fp/gp/ra/s0 at +0x28..+0x38), a1/a2 = argc/argv. */
    .globl k_exec_run
k_exec_run:
    sw $sp, 0x28($a0)
    sw $fp, 0x2C($a0)
    sw $gp, 0x30($a0)
    sw $ra, 0x34($a0)
    sw $s0, 0x38($a0)
    move $s0, $a0
    lw $t0, 0x20($a0)
    lw $t1, 0x24($a0)
    beqz $t0, 1f
    nop
    addu $sp, $t0, $t1
    move $fp, $sp
1:  lw $gp, 4($s0)
    lw $t2, 0($s0)
    move $a0, $a1
    jalr $t2
    move $a1, $a2
    lw $sp, 0x28($s0)
    lw $fp, 0x2C($s0)
    lw $gp, 0x30($s0)
    lw $ra, 0x34($s0)
    lw $s0, 0x38($s0)
    jr $ra
    li $v0, 1
