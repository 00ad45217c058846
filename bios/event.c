/* Events: the EvCB table at the Table of Tables' 0x120, opened, enabled,
 * delivered, tested and waited on. Status 0 free, 1000h disabled, 2000h
 * enabled and busy, 4000h enabled and ready; mode 1000h runs the callback
 * and stays busy, 2000h marks the event ready. */
#include "kernel.h"

#define EV_FREE 0
#define EV_DISABLED 0x1000u
#define EV_BUSY 0x2000u
#define EV_READY 0x4000u
#define EV_MODE_CALL 0x1000u
#define EV_MODE_READY 0x2000u

static EvCb* ev_table(void) {
    return (EvCb*)LOW32(0x120);
}
static uint32_t ev_count(void) {
    return LOW32(0x124) / sizeof(EvCb);
}
static volatile EvCb* ev_get(uint32_t h) {
    uint32_t i = h & 0xFFFF;
    return i < ev_count() ? &ev_table()[i] : 0;
}

/* C(04h): the first free EvCB, or -1. */
static int k_free_evcb_slot(void) {
    EvCb* t = ev_table();
    for (uint32_t i = 0; i < ev_count(); i++)
        if (t[i].status == EV_FREE) return (int)i;
    return -1;
}

static int k_open_event(uint32_t cls, uint32_t spec, uint32_t mode, uint32_t func) {
    int i = k_free_evcb_slot();
    if (i < 0) return -1;
    EvCb* e = &ev_table()[i];
    e->cls = cls;
    e->spec = spec;
    e->mode = mode;
    e->func = func;
    e->status = EV_DISABLED;
    return (int)(0xF1000000u | (uint32_t)i);
}

/* Close, Enable and Disable answer 1 for any handle. */
static int k_close_event(uint32_t h) {
    volatile EvCb* e = ev_get(h);
    if (e) e->status = EV_FREE;
    return 1;
}
static int k_enable_event(uint32_t h) {
    volatile EvCb* e = ev_get(h);
    if (e && e->status == EV_DISABLED) e->status = EV_BUSY;
    return 1;
}
static int k_disable_event(uint32_t h) {
    volatile EvCb* e = ev_get(h);
    if (e && e->status != EV_FREE) e->status = EV_DISABLED;
    return 1;
}

static int k_test_event(uint32_t h) {
    volatile EvCb* e = ev_get(h);
    if (!e || e->status != EV_READY) return 0;
    e->status = EV_BUSY;
    return 1;
}

/* 0 for a disabled, free or unknown event, and for a callback event, which
 * never becomes ready (the original kernel would spin forever); otherwise
 * waits until it is ready or stops being enabled. */
static int k_wait_event(uint32_t h) {
    volatile EvCb* e = ev_get(h);
    if (!e || e->mode == EV_MODE_CALL) return 0;
    uint32_t s = e->status;
    if (s == EV_BUSY) s = k_wait_while(&e->status, 0xFFFFFFFFu, EV_BUSY);
    if (s != EV_READY) return 0;
    e->status = EV_BUSY;
    return 1;
}

/* A callback must be code in RAM above the vectors and tables, or in ROM
 * (0 means none). */
static int code_address(uint32_t f) {
    uint32_t p = f & 0x1FFFFFFFu, seg = f >> 29;
    if ((f & 3) || (seg != 0 && seg != 4 && seg != 5)) return 0;
    return (p >= 0x500u && p < 0x00200000u) || (p >= 0x1FC00000u && p < 0x1FC80000u);
}

void k_deliver_event(uint32_t cls, uint32_t spec) {
    volatile EvCb* t = ev_table();
    for (uint32_t i = 0; i < ev_count(); i++) {
        if (t[i].status != EV_BUSY || t[i].cls != cls || t[i].spec != spec) continue;
        if (t[i].mode == EV_MODE_READY)
            t[i].status = EV_READY;
        else if (t[i].mode == EV_MODE_CALL && code_address(t[i].func))
            ((void (*)(void))t[i].func)();
    }
}

static void k_undeliver_event(uint32_t cls, uint32_t spec) {
    volatile EvCb* t = ev_table();
    for (uint32_t i = 0; i < ev_count(); i++)
        if (t[i].status == EV_READY && t[i].mode == EV_MODE_READY && t[i].cls == cls && t[i].spec == spec)
            t[i].status = EV_BUSY;
}

K_COLD void k_install_event(KFn* a0, KFn* b0, KFn* c0) {
    (void)a0;
    b0[0x07] = F(k_deliver_event); b0[0x08] = F(k_open_event); b0[0x09] = F(k_close_event);
    b0[0x0A] = F(k_wait_event); b0[0x0B] = F(k_test_event); b0[0x0C] = F(k_enable_event);
    b0[0x0D] = F(k_disable_event); b0[0x20] = F(k_undeliver_event);
    c0[0x04] = F(k_free_evcb_slot);
}
