/* Kernel calls of the kdev program that support/bios_calls.c does not have,
   and a game's set_conf_without_realloc, opcode for opcode. */
    .set noreorder
    .text

    .macro stub name, vec, num
    .globl \name
    .type \name, @function
\name:
    li $t2, \vec
    jr $t2
    li $t1, \num
    .endm

    stub kd_tty_init, 0xA0, 0x5B
    stub kd_tty_open, 0xA0, 0x5C
    stub kd_tty_in_out, 0xA0, 0x5D
    stub kd_tty_ioctl, 0xA0, 0x5E
    stub kd_cd_open, 0xA0, 0x5F
    stub kd_cd_read, 0xA0, 0x60
    stub kd_cd_close, 0xA0, 0x61
    stub kd_cd_firstfile, 0xA0, 0x62
    stub kd_cd_nextfile, 0xA0, 0x63
    stub kd_cd_chdir, 0xA0, 0x64
    stub kd_card_open, 0xA0, 0x65
    stub kd_card_read, 0xA0, 0x66
    stub kd_card_write, 0xA0, 0x67
    stub kd_card_close, 0xA0, 0x68
    stub kd_card_firstfile, 0xA0, 0x69
    stub kd_card_nextfile, 0xA0, 0x6A
    stub kd_card_erase, 0xA0, 0x6B
    stub kd_card_undelete, 0xA0, 0x6C
    stub kd_card_format, 0xA0, 0x6D
    stub kd_card_rename, 0xA0, 0x6E
    stub kd_card_clear_error, 0xA0, 0x6F
    stub kd_bu_init, 0xA0, 0x55
    stub kd_set_conf, 0xA0, 0x9C
    stub kd_get_conf, 0xA0, 0x9D
    stub kd_add_drv, 0xB0, 0x47
    stub kd_del_drv, 0xB0, 0x48
    stub kd_init_card, 0xB0, 0x4A
    stub kd_start_card, 0xB0, 0x4B
    stub kd_krom2_raw_add, 0xB0, 0x51
    stub kd_krom2_offset, 0xB0, 0x53
    stub kd_get_errno, 0xB0, 0x54
    stub kd_get_c0_table, 0xB0, 0x56
    stub kd_get_b0_table, 0xB0, 0x57
    stub kd_ioabort, 0xC0, 0x19

/* Any A0 or C0 number, without arguments. */
    .globl kd_a0_call
    .type kd_a0_call, @function
kd_a0_call:
    move $t1, $a0
    li $t2, 0xA0
    jr $t2
    nop
    .globl kd_c0_call
    .type kd_c0_call, @function
kd_c0_call:
    move $t1, $a0
    li $t2, 0xC0
    jr $t2
    nop

/* set_conf_without_realloc(num_EvCB, num_TCB, stacktop): GetConf's first
   two opcodes give the address of the kernel's words. */
    .globl kd_set_conf_no_realloc
    .type kd_set_conf_no_realloc, @function
kd_set_conf_no_realloc:
    .word 0x8C030474, 0x00000000, 0x94620000, 0x84630004, 0x00021400, 0x2442FFF8
    .word 0x00431021, 0xAC450000, 0xAC440004, 0x03E00008, 0xAC460008
