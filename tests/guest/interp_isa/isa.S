# Instruction classes for the RAM interpreter tests: each result is stored
# to a fixed word at 0x80180000 + 4 * slot so the harness needs no symbols.
    .set noreorder
    .set noat
    .text
    .globl main
#define OUT(reg, slot) sw reg, (slot * 4)($s0)

main:
    addiu   $sp, $sp, -16
    sw      $ra, 12($sp)
    lui     $s0, 0x8018

    # ---- ALU, non-trapping ADD/ADDI/SUB ----
    li      $t0, 0x7FFFFFFF
    li      $t1, 1
    add     $t2, $t0, $t1
    OUT($t2, 0)
    addi    $t2, $t0, 1
    OUT($t2, 1)
    li      $t3, 0x80000000
    sub     $t2, $t3, $t1
    OUT($t2, 2)
    li      $t4, -7
    addu    $t2, $t4, 12
    OUT($t2, 3)
    subu    $t2, $t1, $t4
    OUT($t2, 4)
    li      $t0, 0xF0F0F0F0
    li      $t1, 0x0FF00FF0
    and     $t2, $t0, $t1
    OUT($t2, 5)
    or      $t2, $t0, $t1
    OUT($t2, 6)
    xor     $t2, $t0, $t1
    OUT($t2, 7)
    nor     $t2, $t0, $t1
    OUT($t2, 8)
    li      $t0, -1
    li      $t1, 1
    slt     $t2, $t0, $t1
    OUT($t2, 9)
    sltu    $t2, $t0, $t1
    OUT($t2, 10)
    li      $t0, -5
    slti    $t2, $t0, -4
    OUT($t2, 11)
    li      $t0, 3
    sltiu   $t2, $t0, -1
    OUT($t2, 12)
    li      $t0, 0x12345678
    andi    $t2, $t0, 0xFF0F
    OUT($t2, 13)
    ori     $t2, $t0, 0xF00F
    OUT($t2, 14)
    xori    $t2, $t0, 0xFFFF
    OUT($t2, 15)
    lui     $t2, 0xBEEF
    OUT($t2, 16)
    addu    $zero, $t0, $t0     # writes to r0 are discarded
    OUT($zero, 17)

    # ---- shifts ----
    li      $t0, 0x80000001
    sll     $t2, $t0, 4
    OUT($t2, 18)
    srl     $t2, $t0, 4
    OUT($t2, 19)
    sra     $t2, $t0, 4
    OUT($t2, 20)
    li      $t1, 36             # only the low five bits count
    sllv    $t2, $t0, $t1
    OUT($t2, 21)
    srlv    $t2, $t0, $t1
    OUT($t2, 22)
    srav    $t2, $t0, $t1
    OUT($t2, 23)

    # ---- multiply and divide ----
    li      $t0, -3
    li      $t1, 7
    mult    $t0, $t1
    mfhi    $t2
    mflo    $t3
    OUT($t2, 24)
    OUT($t3, 25)
    li      $t0, -1
    multu   $t0, $t0
    mfhi    $t2
    mflo    $t3
    OUT($t2, 26)
    OUT($t3, 27)
    li      $t0, 7
    li      $t1, -2
    div     $zero, $t0, $t1
    mflo    $t2
    mfhi    $t3
    OUT($t2, 28)
    OUT($t3, 29)
    li      $t0, -5
    div     $zero, $t0, $zero
    mflo    $t2
    mfhi    $t3
    OUT($t2, 30)
    OUT($t3, 31)
    li      $t0, 5
    divu    $zero, $t0, $zero
    mflo    $t2
    mfhi    $t3
    OUT($t2, 32)
    OUT($t3, 33)
    li      $t0, 0x80000000
    li      $t1, -1
    div     $zero, $t0, $t1
    mflo    $t2
    mfhi    $t3
    OUT($t2, 34)
    OUT($t3, 35)
    li      $t0, 0x1111
    mthi    $t0
    li      $t0, 0x2222
    mtlo    $t0
    mfhi    $t2
    mflo    $t3
    OUT($t2, 36)
    OUT($t3, 37)

    # ---- branches and their delay slots ----
    li      $t5, 0
    li      $t0, 4
    li      $t1, 4
    beq     $t0, $t1, 1f
    addiu   $t5, $t5, 1         # delay slot runs when taken
    addiu   $t5, $t5, 100       # skipped
1:  bne     $t0, $t1, 2f
    addiu   $t5, $t5, 2         # delay slot runs when not taken
    addiu   $t5, $t5, 4         # falls through
2:  li      $t0, 0
    blez    $t0, 3f
    nop
    addiu   $t5, $t5, 1000
3:  li      $t0, 1
    bgtz    $t0, 4f
    nop
    addiu   $t5, $t5, 1000
4:  li      $t0, -1
    bltz    $t0, 5f
    nop
    addiu   $t5, $t5, 1000
5:  li      $t0, 0
    bgez    $t0, 6f
    nop
    addiu   $t5, $t5, 1000
6:  OUT($t5, 38)
    li      $t0, 1
    bltzal  $t0, 7f             # not taken, still links
    nop
7:  OUT($ra, 39)
    li      $t0, 0
    bgezal  $t0, 8f             # taken and links
    nop
    addiu   $t5, $t5, 1000
8:  OUT($ra, 40)
    la      $t6, 7b
    OUT($t6, 41)                # address of the instruction after the bltzal's slot

    # ---- jumps ----
    li      $t5, 0
    j       9f
    addiu   $t5, $t5, 1
    addiu   $t5, $t5, 1000
9:  la      $t8, jr_target
    jalr    $t9, $t8            # link into t9, not a call through ra
    addiu   $t5, $t5, 2
    OUT($t5, 42)
    OUT($t9, 43)
    la      $t6, 9b
    OUT($t6, 44)

    # ---- loads and stores of every width ----
    lui     $s1, 0x8017
    li      $t0, 0x80FF7F01
    sw      $t0, 0($s1)
    lb      $t2, 0($s1)
    OUT($t2, 45)
    lb      $t2, 3($s1)
    OUT($t2, 46)
    lbu     $t2, 3($s1)
    OUT($t2, 47)
    lh      $t2, 2($s1)
    OUT($t2, 48)
    lhu     $t2, 2($s1)
    OUT($t2, 49)
    li      $t0, 0xAB
    sb      $t0, 1($s1)
    li      $t0, 0xCDEF
    sh      $t0, 2($s1)
    lw      $t2, 0($s1)
    OUT($t2, 50)
    li      $t0, 0x44332211
    sw      $t0, 4($s1)
    li      $t0, 0x88776655
    sw      $t0, 8($s1)
    li      $t2, 0
    lwl     $t2, 8($s1)         # unaligned word at 5: 0x55443322
    lwr     $t2, 5($s1)
    OUT($t2, 51)
    li      $t2, 0xEEEEEEEE
    lwl     $t2, 5($s1)         # only the two low bytes of memory merge in
    OUT($t2, 52)
    li      $t2, 0xEEEEEEEE
    lwr     $t2, 6($s1)
    OUT($t2, 53)
    li      $t0, 0xA1B2C3D4
    swl     $t0, 13($s1)        # bytes 12..13 get the two high bytes
    swr     $t0, 14($s1)        # bytes 14..15 get the two low bytes
    sw      $zero, 16($s1)
    lw      $t2, 12($s1)
    OUT($t2, 54)
    li      $t0, 0x11223344
    swl     $t0, 19($s1)
    swr     $t0, 16($s1)
    lw      $t2, 16($s1)
    OUT($t2, 55)

    # ---- a loaded register used by the next instruction (game RAM) ----
    li      $t0, 0x5A5A
    sw      $t0, 20($s1)
    li      $t1, 7
    lw      $t1, 20($s1)
    addu    $t2, $t1, $zero
    OUT($t2, 56)

    # ---- kernel calls handled by the runtime ----
    mfc0    $t0, $12
    ori     $t0, $t0, 1
    mtc0    $t0, $12
    li      $a0, 1              # EnterCriticalSection: v0 = old IEc, IEc cleared
    syscall
    OUT($v0, 57)
    mfc0    $t0, $12
    andi    $t0, $t0, 1
    OUT($t0, 58)
    li      $a0, 2              # ExitCriticalSection: IEc and IM2 set
    syscall
    mfc0    $t0, $12
    andi    $t0, $t0, 0x401
    OUT($t0, 59)

    # ---- a call through ra, callee interpreted in the same run ----
    li      $a0, 41
    jal     callee
    nop
    OUT($v0, 60)
    la      $t8, callee
    li      $a0, 99
    jalr    $t8
    nop
    OUT($v0, 61)

    lw      $ra, 12($sp)
    li      $v0, 0x600D
    jr      $ra
    addiu   $sp, $sp, 16

jr_target:
    jr      $t9
    addiu   $t5, $t5, 4

callee:
    jr      $ra
    addiu   $v0, $a0, 1
