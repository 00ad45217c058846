/* The stubs declared in karvo_bios.h. */
#include "karvo_bios.h"

/* Emits the kernel entry points as bare assembly, so the compiler never checks a call number
   against the prototype in the header, and a wrong pair still builds. The table stubs touch only
   t1 and t2, which leaves the C arguments and ra as the caller set them: kb_open_event puts 0x08
   in t1 and jumps to 0xB0. The number is loaded in the jump's delay slot, so noreorder must stay
   and the load must remain one instruction. The critical-section pair traps instead, then returns
   through ra with v0 as the kernel left it. */
KB_STUB(0xA0, 0x00, kb_open)
KB_STUB(0xA0, 0x01, kb_lseek)
KB_STUB(0xA0, 0x02, kb_read)
KB_STUB(0xA0, 0x04, kb_close)
KB_STUB(0xA0, 0x3F, kb_printf)
KB_STUB(0xA0, 0x44, kb_flush_cache)
KB_STUB(0xB0, 0x02, kb_init_timer)
KB_STUB(0xB0, 0x03, kb_get_timer)
KB_STUB(0xB0, 0x04, kb_enable_timer_irq)
KB_STUB(0xB0, 0x05, kb_disable_timer_irq)
KB_STUB(0xB0, 0x07, kb_deliver_event)
KB_STUB(0xB0, 0x08, kb_open_event)
KB_STUB(0xB0, 0x09, kb_close_event)
KB_STUB(0xB0, 0x0A, kb_wait_event)
KB_STUB(0xB0, 0x0B, kb_test_event)
KB_STUB(0xB0, 0x0C, kb_enable_event)
KB_STUB(0xB0, 0x0D, kb_disable_event)
KB_STUB(0xB0, 0x0E, kb_open_thread)
KB_STUB(0xB0, 0x0F, kb_close_thread)
KB_STUB(0xB0, 0x10, kb_change_thread)
KB_STUB(0xB0, 0x12, kb_init_pad)
KB_STUB(0xB0, 0x13, kb_start_pad)
KB_STUB(0xB0, 0x14, kb_stop_pad)
KB_STUB(0xB0, 0x17, kb_return_from_exception)
KB_STUB(0xB0, 0x18, kb_reset_entry_int)
KB_STUB(0xB0, 0x19, kb_hook_entry_int)
KB_STUB(0xB0, 0x20, kb_undeliver_event)
KB_STUB(0xB0, 0x5B, kb_change_clear_pad)
KB_STUB(0xC0, 0x02, kb_enq_int_rp)
KB_STUB(0xC0, 0x03, kb_deq_int_rp)
KB_STUB(0xC0, 0x0A, kb_change_clear_rcnt)

/* Any B0 number, for calls the kernel does not serve. */
__asm__(".section .text.kb_b0_call,\"ax\",@progbits\n"
        ".set push\n.set noreorder\n"
        ".globl kb_b0_call\n.type kb_b0_call,@function\n"
        "kb_b0_call:\n  move $t1, $a0\n  li $t2, 0xB0\n  jr $t2\n  nop\n"
        ".set pop\n.previous\n");

/* The critical sections: SYSCALL with a0 = 1 or 2. */
__asm__(".section .text.kb_syscall,\"ax\",@progbits\n"
        ".set push\n.set noreorder\n"
        ".globl kb_enter_critical\n.type kb_enter_critical,@function\n"
        "kb_enter_critical:\n  li $a0, 1\n  syscall\n  jr $ra\n  nop\n"
        ".globl kb_exit_critical\n.type kb_exit_critical,@function\n"
        "kb_exit_critical:\n  li $a0, 2\n  syscall\n  jr $ra\n  nop\n"
        ".set pop\n.previous\n");
