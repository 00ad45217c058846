/* Threads: the TCB table at the Table of Tables' 0x110 (status 1000h free,
 * 4000h in use), the current one named by the process control block. */
#include "kernel.h"

#define TH_FREE 0x1000u
#define TH_USED 0x4000u

Tcb* tcb_table(void) {
    return (Tcb*)LOW32(0x110);
}
uint32_t tcb_count(void) {
    return LOW32(0x114) / sizeof(Tcb);
}

/* C(05h): the first free TCB, or -1. */
static int k_free_tcb_slot(void) {
    Tcb* t = tcb_table();
    for (uint32_t i = 0; i < tcb_count(); i++)
        if (t[i].status == TH_FREE) return (int)i;
    return -1;
}

/* The original leaves SR as the last closed thread had it (possibly user
 * mode with interrupts on); a new thread here always starts like the boot
 * program: kernel mode, interrupts and the GTE on once it runs. */
static int k_open_thread(uint32_t pc, uint32_t sp, uint32_t gp) {
    int i = k_free_tcb_slot();
    if (i < 0) return -1;
    Tcb* t = &tcb_table()[i];
    t->status = TH_USED;
    t->unused = 0x1000;
    t->epc = pc;
    t->reg[29] = t->reg[30] = sp;
    t->reg[28] = gp;
    t->sr = 0x40000404u; /* as saved on exception entry: RFE turns bit 2 into IEc */
    return (int)(0xFF000000u | (uint32_t)i);
}

static int k_close_thread(uint32_t h) {
    uint32_t i = h & 0xFFFF;
    if (i < tcb_count()) tcb_table()[i].status = TH_FREE;
    return 1;
}

/* The old thread receives 1 when it is switched back to. A handle that is
 * not an open thread switches nothing and gives 0 (the original crashed). */
static int k_change_th(uint32_t h) {
    uint32_t i = h & 0xFFFF;
    if (i >= tcb_count() || tcb_table()[i].status != TH_USED) return 0;
    k_sys_change_thread(&tcb_table()[i]);
    return 1;
}

K_COLD void k_install_thread(KFn* a0, KFn* b0, KFn* c0) {
    (void)a0;
    b0[0x0E] = F(k_open_thread); b0[0x0F] = F(k_close_thread); b0[0x10] = F(k_change_th);
    c0[0x05] = F(k_free_tcb_slot);
}
