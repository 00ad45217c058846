# Guest spans for the render-pass tests: each entry of the table at the
# start of the image is one small routine the host calls with a0/a1 set
# and ra = 0, so that its return ends the interpreter's chain.
    .set noreorder
    .section .text.start, "ax", @progbits
    .globl _start
_start:
    j       span_ram        # +0: a0 -> RAM at 0x80100000 (word, half, byte)
    nop
    j       span_scratch    # +8: a0 -> both ends of the scratchpad
    nop
    j       span_spu        # +16: SPU main volume, voice 0 volume, key on
    nop
    j       span_cd_status  # +24: read the CD-ROM status, store it to RAM
    nop
    j       span_spin       # +32: loops for ever
    nop
    j       span_store_at   # +40: a0 -> word at a1
    nop
    j       span_gte        # +48: a0 -> GTE data register 0 and control 0
    nop

    .text
span_ram:
    lui     $t0, 0x8010
    sw      $a0, 0($t0)
    sh      $a0, 6($t0)
    sb      $a0, 9($t0)
    lui     $t1, 0x801F
    sw      $a0, 0x7F00($t1)
    jr      $ra
    addiu   $v0, $zero, 1

span_scratch:
    lui     $t0, 0x1F80
    sw      $a0, 0($t0)
    sw      $a0, 0x3FC($t0)
    jr      $ra
    addiu   $v0, $zero, 1

span_spu:
    lui     $t0, 0x1F80
    ori     $t1, $zero, 0x3FFF
    sh      $t1, 0x1D80($t0)
    sh      $t1, 0x1D82($t0)
    sh      $t1, 0x1C00($t0)
    ori     $t1, $zero, 1
    sh      $t1, 0x1D88($t0)
    jr      $ra
    addiu   $v0, $zero, 1

span_cd_status:
    lui     $t0, 0x1F80
    lbu     $v0, 0x1800($t0)
    lui     $t1, 0x8010
    ori     $t2, $zero, 0x5A5A
    sw      $t2, 0x100($t1)
    jr      $ra
    nop

span_spin:
    addiu   $t0, $t0, 1
    b       span_spin
    nop

span_store_at:
    sw      $a0, 0($a1)
    jr      $ra
    addiu   $v0, $zero, 1

span_gte:
    mfc0    $t0, $12
    lui     $t1, 0x4000
    or      $t0, $t0, $t1
    mtc0    $t0, $12
    nop
    mtc2    $a0, $0
    ctc2    $a0, $0
    jr      $ra
    addiu   $v0, $zero, 1
