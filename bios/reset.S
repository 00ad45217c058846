/* Reset entry of the ROM at 0xBFC00000 and the boot exception vector at
 * 0xBFC00180. Brings up COP0, memory control, RAM size and cache control,
 * copies the kernel and the intro from ROM into RAM, clears their BSS and
 * enters the kernel's start-up code in RAM. Runs from ROM only. */
    .set noreorder
    .set noat
    .section .reset, "ax"
    .globl _reset
_reset:
    lui $t0, 0x0040             /* BEV on, interrupts off until the kernel is in RAM */
    mtc0 $t0, $12
    mtc0 $zero, $13
    lui $t0, 0x1F80
    lui $t1, 0x1F00             /* expansion 1 base */
    sw $t1, 0x1000($t0)
    lui $t1, 0x1F80
    ori $t1, $t1, 0x2000        /* expansion 2 base */
    sw $t1, 0x1004($t0)
    li $t1, 0x0013243F
    sw $t1, 0x1008($t0)
    li $t1, 0x00003022
    sw $t1, 0x100C($t0)
    li $t1, 0x0013243F
    sw $t1, 0x1010($t0)
    li $t1, 0x200931E1
    sw $t1, 0x1014($t0)
    li $t1, 0x00020843
    sw $t1, 0x1018($t0)
    li $t1, 0x00070777
    sw $t1, 0x101C($t0)
    li $t1, 0x00031125
    sw $t1, 0x1020($t0)
    li $t1, 0x00000B88          /* 2 MiB RAM mirrored to 8 MiB */
    sw $t1, 0x1060($t0)
    li $t0, 0xFFFE0130
    li $t1, 0x0001E988
    sw $t1, 0($t0)

    la $a0, __ktext_rom
    la $a1, __ktext_start
    la $a2, __ktext_end
    bal copy_words
    nop
    la $a0, __kdata_rom
    la $a1, __kdata_start
    la $a2, __kdata_end
    bal copy_words
    nop
    la $a0, __shell_rom
    la $a1, __shell_start
    la $a2, __shell_end
    bal copy_words
    nop
    la $a1, __kbss_start
    la $a2, __kbss_end
    bal zero_words
    nop
    la $a1, __shell_bss_start
    la $a2, __shell_bss_end
    bal zero_words
    nop
    la $sp, __kboot_stack_top - 16  /* the kernel's own stack: programs own user RAM */
    la $t0, kernel_boot
    jr $t0
    nop

    /* Boot exception vector: with BEV still set nothing is installed yet. */
    .org 0x180
    .globl _rom_exception
_rom_exception:
    b _rom_exception
    nop

/* Word copy a0 -> [a1, a2). */
copy_words:
    beq $a1, $a2, 2f
    nop
1:  lw $t0, 0($a0)
    addiu $a0, $a0, 4
    sw $t0, 0($a1)
    addiu $a1, $a1, 4
    bne $a1, $a2, 1b
    nop
2:  jr $ra
    nop

/* Word clear [a1, a2). */
zero_words:
    beq $a1, $a2, 2f
    nop
1:  sw $zero, 0($a1)
    addiu $a1, $a1, 4
    bne $a1, $a2, 1b
    nop
2:  jr $ra
    nop

