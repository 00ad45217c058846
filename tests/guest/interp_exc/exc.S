# Address errors delivered by the interpreter to the guest's own exception
# vector: main installs a handler at 0x80000080 (kernel RAM), clears BEV,
# makes a misaligned load and a misaligned store; the handler records EPC,
# BadVaddr and Cause at 0x80180040.. and returns past the faulting word.
    .set noreorder
    .set noat
    .text
    .globl main
main:
    addiu   $sp, $sp, -16
    sw      $ra, 12($sp)
    la      $t0, handler
    lui     $t1, 0x8000
    ori     $t1, $t1, 0x80
    li      $t2, 12
1:  lw      $t3, 0($t0)
    addiu   $t0, $t0, 4
    sw      $t3, 0($t1)
    addiu   $t2, $t2, -1
    bnez    $t2, 1b
    addiu   $t1, $t1, 4
    mfc0    $t0, $12
    lui     $t1, 0xFFBF
    ori     $t1, $t1, 0xFFFF
    and     $t0, $t0, $t1           # BEV off: the RAM vector serves exceptions
    ori     $t0, $t0, 1             # IEc on: the exception pushes it, RFE brings it back
    mtc0    $t0, $12
    lui     $s0, 0x8018
    lui     $t4, 0x8017
    li      $t5, 0x1111
fault1:
    lw      $t5, 1($t4)             # AdEL
    sw      $t5, 0($s0)             # t5 untouched: 0x1111
    lw      $t0, 0x40($s0)
    la      $t6, fault1
    sw      $t6, 4($s0)
    sw      $t0, 8($s0)             # EPC seen by the handler
    lw      $t0, 0x44($s0)
    sw      $t0, 12($s0)            # BadVaddr
    lw      $t0, 0x48($s0)
    sw      $t0, 16($s0)            # Cause
fault2:
    sh      $t5, 3($t4)             # AdES
    lw      $t0, 0x40($s0)
    la      $t6, fault2
    sw      $t6, 20($s0)
    sw      $t0, 24($s0)
    lw      $t0, 0x44($s0)
    sw      $t0, 28($s0)
    lw      $t0, 0x48($s0)
    sw      $t0, 32($s0)
    mfc0    $t0, $12
    sw      $t0, 36($s0)            # SR after the two RFEs
    lw      $ra, 12($sp)
    li      $v0, 0xE0
    jr      $ra
    addiu   $sp, $sp, 16

handler:
    mfc0    $k0, $14
    lui     $k1, 0x8018
    sw      $k0, 0x40($k1)
    mfc0    $k0, $8
    sw      $k0, 0x44($k1)
    mfc0    $k0, $13
    sw      $k0, 0x48($k1)
    mfc0    $k0, $14
    addiu   $k0, $k0, 4
    jr      $k0
    rfe
    nop
