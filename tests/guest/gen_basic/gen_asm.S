# Hand-written cases for the generator: delay slots that change a branch's
# source, loads used by the next instruction, linking branches, calls
# through registers, unaligned word access and kernel calls.
    .set noreorder
    .set noat
    .text

# v0 = delay-slot results; a0 = output area.
    .globl gen_delay_slots
gen_delay_slots:
    li      $t0, 3
    li      $t1, 0
1:  addiu   $t1, $t1, 10        # loop body
    bnez    $t0, 1b             # branch reads t0 before the slot changes it
    addiu   $t0, $t0, -1        # delay slot
    sw      $t1, 0($a0)         # 4 iterations: 40
    sw      $t0, 4($a0)         # -1
    lw      $t2, 0($a0)
    addiu   $t3, $t2, 1         # load result used at once: 41
    sw      $t3, 8($a0)
    li      $t4, 5
    beq     $t4, $t4, 2f
    li      $t4, 7              # the slot runs on the taken path too
    li      $t4, 99             # skipped
2:  sw      $t4, 12($a0)        # 7
    li      $t5, 1
    bgtz    $zero, 3f           # not taken: the slot still runs
    addiu   $t5, $t5, 1
    addiu   $t5, $t5, 10
3:  sw      $t5, 16($a0)        # 12
    move    $t7, $ra
    bltzal  $zero, 4f           # not taken, but links
    nop
    b       5f
    nop
4:  li      $t6, 0xBAD
5:  subu    $t6, $ra, $t7       # ra was written by the linking branch
    sw      $t6, 20($a0)        # nonzero marker (checked as ra != old ra)
    sw      $ra, 24($a0)
    move    $ra, $t7
    # unaligned word through LWL/LWR and SWL/SWR
    li      $t0, 0x44332211
    sw      $t0, 32($a0)
    li      $t0, 0x88776655
    sw      $t0, 36($a0)
    lwl     $t1, 36($a0)        # bytes 33..36 -> 0x55443322
    lwr     $t1, 33($a0)
    sw      $t1, 40($a0)
    li      $t2, 0xA1B2C3D4
    swl     $t2, 47($a0)
    swr     $t2, 44($a0)
    jr      $ra
    li      $v0, 0x5107         # delay slot of the return

# v0 = f(a1) where a0 is a function address: call through a register.
    .globl gen_call_reg
gen_call_reg:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    move    $t9, $a0
    jalr    $t9
    move    $a0, $a1            # argument set in the delay slot
    lw      $ra, 4($sp)
    addiu   $v0, $v0, 1000
    jr      $ra
    addiu   $sp, $sp, 8

# EnterCriticalSection then ExitCriticalSection; v0 = first result * 16 + second.
    .globl gen_kernel_calls
gen_kernel_calls:
    li      $a0, 1
    syscall
    sll     $t0, $v0, 4
    li      $a0, 2
    syscall
    li      $a0, 1
    syscall
    jr      $ra
    addu    $v0, $v0, $t0

# gen_fall_a runs into gen_fall_b, which is also called on its own.
    .globl gen_fall_a
    .globl gen_fall_b
gen_fall_a:
    addiu   $a0, $a0, 100
gen_fall_b:
    jr      $ra
    addiu   $v0, $a0, 1

# Traps, called only when the host asks for them (see gen.c).
    .globl gen_break
gen_break:
    .word   0x00048D0D          # break with code 0x1234
    jr      $ra
    nop

    .globl gen_overflow
gen_overflow:
    add     $v0, $a0, $a0       # traps when a0 + a0 overflows
    jr      $ra
    nop

# Three entries sharing one body: gen_alias_a branches over gen_alias_b's
# entry into the shared loop, and gen_alias_c branches back into it.
# a: v0 = 1000 + a0 + ... + 1; b: v0 = 2000 + 2a0 + ... + 1; c: as a, from 3000.
    .globl gen_alias_a
gen_alias_a:
    b       2f
    li      $v0, 1000
    .globl gen_alias_b
gen_alias_b:
    li      $v0, 2000
    sll     $a0, $a0, 1
1:  addu    $v0, $v0, $a0
    addiu   $a0, $a0, -1
2:  bgtz    $a0, 1b
    nop
    jr      $ra
    nop
    .globl gen_alias_c
gen_alias_c:
    b       2b
    li      $v0, 3000

# Rewritten by the program on request: a0 + 1, or a0 + 100 once the word in
# the return's delay slot is replaced.
    .globl gen_smc_target
gen_smc_target:
    jr      $ra
    addiu   $v0, $a0, 1

# Load shadows: loads whose value the next instructions name at once, late
# or not at all, back-to-back loads of one register, loads of two registers
# in a row, a scratchpad load (no access time), a multiply in a shadow and
# a load in a loop; runs of register-only work after each. a0 = two words
# of RAM; v0 = a sum of what was read.
    .globl gen_load_shadows
gen_load_shadows:
    li      $t0, 0x1234
    sw      $t0, 0($a0)
    li      $t1, 0x55
    sw      $t1, 4($a0)
    lw      $t2, 0($a0)
    addiu   $t3, $zero, 1
    addiu   $t4, $zero, 2
    addu    $t5, $t3, $t4
    addu    $t6, $t5, $t2
    lw      $t2, 4($a0)
    lw      $t2, 0($a0)
    addu    $t7, $t2, $t2
    or      $t8, $t7, $zero
    xor     $t9, $t8, $t7
    lw      $t3, 4($a0)
    lw      $t4, 0($a0)
    nop
    addiu   $t5, $t5, 1
    addu    $t6, $t6, $t3
    addu    $t6, $t6, $t4
    lui     $a2, 0x1F80
    sw      $t6, 0($a2)
    lw      $t0, 0($a2)
    addiu   $t1, $t1, 3
    addiu   $t1, $t1, 4
    addu    $v0, $t0, $t1
    lw      $t2, 0($a0)
    mult    $t2, $t1
    mflo    $t3
    addu    $v0, $v0, $t3
    addu    $v0, $v0, $t9
    li      $t0, 6
1:  lw      $t1, 0($a0)
    addiu   $t0, $t0, -1
    addu    $v0, $v0, $t1
    sll     $t2, $t0, 2
    srl     $t3, $t2, 1
    bnez    $t0, 1b
    addu    $v0, $v0, $t3
    lw      $t4, 4($a0)
    lw      $t5, 0($a0)
    lw      $t4, 0($a0)
    addu    $t6, $t4, $t5
    subu    $t7, $t6, $t4
    and     $t8, $t7, $t6
    addu    $v0, $v0, $t8
    jr      $ra
    sw      $v0, 8($a0)
