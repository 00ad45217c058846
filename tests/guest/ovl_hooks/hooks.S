/* Overlay routines with the instructions a title's widescreen configuration
   hooks (hooks.toml names them) and with the moves that precision geometry
   follows. The cull routine runs one snippet per site, each at its own
   0x40 boundary with the site first (branch sites second), and stores the
   instruction's outcome at out + 4k: a0 out, a1 x, a2 y, a3 the loaded
   words. The precision routine projects one vertex with the GTE and moves
   its screen position through registers and memory. */
#include "hooks.h"

    .set noreorder
    .set noat
    .text
    .globl _start
_start:
/* 0 */ slti  $t0, $a1, 320
        sw    $t0, 0($a0)
        .org  0x40
/* 1 */ slti  $t0, $a1, 0
        sw    $t0, 4($a0)
        .org  0x80
/* 2 */ sltiu $t0, $a1, 320
        sw    $t0, 8($a0)
        .org  0xC0
/* 3 */ sltiu $t0, $a1, 320
        sw    $t0, 12($a0)
        .org  0x100
/* 4 */ slti  $t0, $a1, 1000
        sw    $t0, 16($a0)
        .org  0x140
/* 5 */ addiu $t0, $a1, 5
        sw    $t0, 20($a0)
        .org  0x180
/* 6 */ addiu $t0, $a1, -5
        sw    $t0, 24($a0)
        .org  0x1C0
/* 7 */ subu  $t0, $zero, $a1
        sw    $t0, 28($a0)
        .org  0x200
/* 8 */ slt   $t0, $a1, $a2
        sw    $t0, 32($a0)
        .org  0x240
/* 9 */ slt   $t0, $a1, $a2
        sw    $t0, 36($a0)
        .org  0x280
/* 10 */ addiu $t0, $zero, -16
        sw    $t0, 40($a0)
        .org  0x2C0
/* 11 */ lui  $t0, 0x140
        sw    $t0, 44($a0)
        .org  0x300
/* 12 */ move $t0, $zero
        bltz  $a1, 1f
        nop
        addiu $t0, $t0, 1
1:      sw    $t0, 48($a0)
        .org  0x340
/* 13 */ move $t0, $zero
        bgez  $a1, 1f
        nop
        addiu $t0, $t0, 1
1:      sw    $t0, 52($a0)
        .org  0x380
/* 14 */ move $t0, $zero
        bne   $a1, $a2, 1f
        nop
        addiu $t0, $t0, 1
1:      sw    $t0, 56($a0)
        .org  0x3C0
/* 15 */ move $t0, $zero
        bne   $a2, $zero, 1f
        nop
        addiu $t0, $t0, 1
1:      sw    $t0, 60($a0)
        .org  0x400
/* 16 */ lw   $t0, 0($a3)
        nop
        sw    $t0, 64($a0)
        .org  0x440
/* 17 */ lw   $t0, 4($a3)
        nop
        sw    $t0, 68($a0)
        .org  0x480
/* 18 */ lh   $t0, 8($a3)
        nop
        sw    $t0, 72($a0)
        .org  0x4C0
/* 19 */ lw   $t0, 12($a3)
        nop
        sw    $t0, 76($a0)
        .org  0x500
/* 20 */ sh   $a1, 80($a0)
        .org  0x540
/* 21 */ ori  $t0, $zero, 16
        sw    $t0, 84($a0)
        .org  0x580
/* 22 */ slti $t0, $a1, 100
        sw    $t0, 88($a0)
        .org  0x5C0
/* 23 */ move $t0, $zero
        beq   $a1, $a2, 1f
        nop
        addiu $t0, $t0, 1
1:      sw    $t0, 92($a0)
        .org  0x600
/* 24 */ move $t0, $zero
        blez  $a1, 1f
        nop
        addiu $t0, $t0, 1
1:      sw    $t0, 96($a0)
        .org  0x640
/* 25 */ slti $t0, $a1, 900
        sw    $t0, 100($a0)
        .org  0x680
        jr    $ra
        nop

        .org  OVL_HOOKS_PRECISE - OVL_HOOKS_ENTRY
        .globl ovl_hooks_precise
ovl_hooks_precise:
        /* identity rotation, no translation, centre 160,120, H = 200 */
        li    $t0, 0x1000
        ctc2  $t0, $0
        ctc2  $zero, $1
        ctc2  $t0, $2
        ctc2  $zero, $3
        ctc2  $t0, $4
        ctc2  $zero, $5
        ctc2  $zero, $6
        ctc2  $zero, $7
        lui   $t0, 160
        ctc2  $t0, $24
        lui   $t0, 120
        ctc2  $t0, $25
        li    $t0, 200
        ctc2  $t0, $26
        mtc2  $a1, $0
        mtc2  $a2, $1
        nop
        nop
        cop2  0x180001          /* RTPS */
        nop
        nop
        mfc2  $t0, $14          /* SXY2 */
        nop
        addu  $t1, $t0, $zero
        or    $t2, $t1, $zero
        sw    $t2, 0x100($a0)
        swc2  $14, 0x104($a0)
        lw    $t3, 0x104($a0)
        nop
        sh    $t3, 0x108($a0)
        srl   $t4, $t3, 16
        sh    $t4, 0x10A($a0)
        lhu   $t5, 0x108($a0)
        nop
        sll   $t6, $t5, 2
        addiu $t7, $t6, 3
        mult  $t7, $a1
        mflo  $t8
        mthi  $t8
        mfhi  $t9
        sw    $t9, 0x10C($a0)
        lwc2  $12, 0x104($a0)
        nop
        mfc2  $v1, $12
        nop
        sw    $v1, 0x110($a0)
        sb    $v1, 0x114($a0)
        jr    $ra
        move  $v0, $t2
