# Kernel patch sequences exactly as games write them after B(56h)/B(57h);
# each routine returns r2 as it is after the sequence.
    .set noreorder
    .set noat
    .text
.macro ENTER name
    .globl \name
    .type \name, @function
\name:
    addiu $sp, $sp, -24
    sw $ra, 20($sp)
.endm
.macro LEAVE
    move $v0, $2
    lw $ra, 20($sp)
    jr $ra
    addiu $sp, $sp, 24
.endm

# Uninstalls the early card IRQ vector (copy to C(06h)+70h).
ENTER patch_copy_70
    li $10, 0xB0
    jalr $10
    li $9, 0x56
    lui $10, %hi(nops)
    lui $9, %hi(nops_end)
    lw $2, 0x18($2)
    addiu $10, %lo(nops)
    addiu $9, %lo(nops_end)
1:  lw $3, 0($10)
    addiu $10, 4
    addiu $2, 4
    bne $10, $9, 1b
    sw $3, 0x6C($2)
LEAVE

# Fetches SetPadEnableFlag/ClearPadEnableFlag, erases the pad error code.
ENTER patch_pad_enable
    li $10, 0xB0
    jalr $10
    li $9, 0x57
    lw $2, 0x16C($2)
    lui $1, %hi(pad_enable_set)
    addi $3, $2, 0x884
    sw $3, %lo(pad_enable_set)($1)
    lui $1, %hi(pad_enable_clear)
    addi $3, $2, 0x894
    li $9, 11
    sw $3, %lo(pad_enable_clear)($1)
1:  addiu $9, -1
    sw $zero, 0x594($2)
    bne $9, $zero, 1b
    addiu $2, 4
LEAVE

# Installs lightgun_proc at C(06h)+80h.
ENTER patch_lightgun_on
    li $10, 0xB0
    jalr $10
    li $9, 0x56
    lui $10, %hi(gun_src)
    lui $9, %hi(gun_src_end)
    lw $2, 0x18($2)
    addiu $10, %lo(gun_src)
    addiu $9, %lo(gun_src_end)
1:  lw $3, 0($10)
    addiu $10, 4
    addiu $2, 4
    bne $10, $9, 1b
    sw $3, 0x7C($2)
LEAVE

# Uninstalls it again with NOPs (the other form of the same patch).
ENTER patch_lightgun_off
    li $9, 0x56
    li $10, 0xB0
    jalr $10
    nop
    lw $2, 0x18($2)
    lui $10, %hi(nops)
    addiu $10, %lo(nops)
    lui $9, %hi(nops_end)
    addiu $9, %lo(nops_end)
1:  lw $3, 0($10)
    nop
    sw $3, 0x80($2)
    addiu $10, 4
    bne $10, $9, 1b
    addiu $2, 4
LEAVE

# Stops the pad handler acknowledging VBlank (B(5Bh)+62Ch).
ENTER patch_no_ack
    li $10, 0xB0
    jalr $10
    li $9, 0x57
    lw $2, 0x16C($2)
    li $10, 9
    addi $3, $2, 0x62C
1:  addiu $10, -1
    sw $zero, 0($3)
    bne $10, $zero, 1b
    addiu $3, 4
LEAVE

# Kills card_info's extra byte: a NOP stored in the delay slot of a call.
ENTER patch_card_info
    li $9, 0x57
    li $10, 0xB0
    jalr $10
    nop
    li $10, 9
    lw $2, 0x16C($2)
    nop
    addi $3, $2, 0x1988
    jal card_info_called
    sw $zero, 0($3)
LEAVE

# Not a known patch: writes straight into B(5Bh)'s code.
    .globl patch_unknown_at
ENTER patch_unknown
    li $10, 0xB0
    jalr $10
    li $9, 0x57
patch_unknown_at:
    lw $2, 0x16C($2)
    nop
    sw $zero, 0x40($2)
LEAVE

    .data
nops: .word 0, 0, 0
nops_end:
gun_src:
    lui $2, %hi(lightgun_proc)
    addiu $2, %lo(lightgun_proc)
    jalr $2
    nop
gun_src_end:
