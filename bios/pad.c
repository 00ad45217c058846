/* Controllers: the kernel's pad buffers, read at every VBlank, and the
 * PAD_init2 button word. */
#include "kernel.h"

#define SIO_DATA IO8(0xBF801040u)
#define SIO_MODE IO16(0xBF801048u)
#define SIO_CTRL IO16(0xBF80104Au)
#define SIO_BAUD IO16(0xBF80104Eu)

#define PAD_BUF 0x22 /* status, ID, up to 16 halfwords */

volatile int k_sio_busy;

static uint8_t* s_pad_buf[2];
static int s_pad_size[2];
static int s_pad_started;
/* PAD_init2's own buffers and where its word goes (0: nowhere). */
static uint8_t s_dr_buf[2][PAD_BUF];
static uint32_t* s_dr_dest;

#define SIO_STAT32 ((volatile uint32_t*)0xBF801044u)

uint32_t k_sio_wait(uint32_t bits, uint32_t cycles) {
    return k_wait_for(SIO_STAT32, bits, 0, cycles);
}

#define BYTE_CYCLES 3000   /* a byte shifts in 1088 cycles */
#define ACK_CYCLES 3387    /* /ACK is given up 100 us after the byte */
#define SELECT_CYCLES 225  /* the pads' time to see the select */

/* One byte each way: the reply, or -1 when the exchange should end there,
 * i.e. a byte other than the last that the device did not /ACK in time
 * (an empty port already fails at its address byte). */
static int pad_byte(uint32_t ctrl, uint8_t out, int last) {
    k_sio_wait(1, BYTE_CYCLES);
    SIO_DATA = out;
    if (!(k_sio_wait(2, BYTE_CYCLES) & 2)) return -1;
    int v = SIO_DATA;
    if (last) return v;
    if (!(k_sio_wait(0x80, ACK_CYCLES) & 0x80)) return -1;
    SIO_CTRL = (uint16_t)(ctrl | 0x10);
    return v;
}

/* Address, read command, TAP 00h (no multitap), then the halfwords the ID
 * announces; only `size` bytes of the buffer are ever written. Status FFh
 * for no pad, a missing /ACK or a wrong second ID byte. */
static void read_port(int port, uint8_t* b, int size) {
    const uint32_t ctrl = 0x0003u | (uint32_t)port << 13;
    int id, v = -1, i = 0, bytes = 0;
    SIO_CTRL = (uint16_t)(ctrl | 0x10); /* select, and drop an old /ACK */
    k_sio_wait(0, SELECT_CYCLES);
    if (pad_byte(ctrl, 0x01, 0) >= 0 && (id = pad_byte(ctrl, 0x42, 0)) >= 0 && pad_byte(ctrl, 0x00, 0) == 0x5A) {
        bytes = (id & 0xF ? id & 0xF : 16) * 2;
        for (i = 0; i < bytes && (v = pad_byte(ctrl, 0x00, i == bytes - 1)) >= 0; i++)
            if (2 + i < size) b[2 + i] = (uint8_t)v;
        if (i == bytes && size > 1) b[1] = (uint8_t)id;
    }
    b[0] = bytes && i == bytes ? 0x00 : 0xFF;
    SIO_CTRL = 0;
}

/* Pad 1 in the low halfword, pad 2 in the high one, each with its first
 * button byte in the upper 8 bits; FFFFh for anything but a digital pad or
 * a neGcon, whose analogue I/II count as Cross/Square. */
static uint32_t k_pad_dr(void) {
    uint32_t w = 0;
    for (int p = 1; p >= 0; p--) {
        const uint8_t* b = s_dr_buf[p];
        uint32_t h = 0xFFFF;
        if (b[0] == 0 && (b[1] == 0x41 || b[1] == 0x23)) {
            h = (uint32_t)b[2] << 8 | b[3];
            if (b[1] == 0x23) {
                h |= 0x07C7;
                if (b[5] > 0x10) h &= ~0x40u;
                if (b[6] > 0x10) h &= ~0x80u;
            }
        }
        w = w << 16 | h;
    }
    if (s_dr_dest) *s_dr_dest = w;
    return w;
}

void pad_vblank(void) {
    if (!s_pad_started || k_card_pads_off) return;
    if (!k_sio_busy) {
        SIO_MODE = 0x0D;
        SIO_BAUD = 0x88;
        for (int port = 0; port < 2; port++)
            if (s_pad_buf[port] && s_pad_size[port] > 0) read_port(port, s_pad_buf[port], s_pad_size[port]);
    }
    if (s_dr_dest) k_pad_dr();
}

/* A buffer outside guest memory is refused (0) and that port left unread. */
static int k_init_pad(uint8_t* b1, int s1, uint8_t* b2, int s2) {
    uint8_t* b[2] = {b1, b2};
    int s[2] = {s1, s2}, ok = 1;
    for (int p = 0; p < 2; p++) {
        if (b[p] && (s[p] < 0 || !k_guest_span(b[p], (uint32_t)s[p]))) {
            k_printf("karvo bios: InitPAD2 buffer %d at %08X (%d bytes) is outside memory\n", p + 1, (uint32_t)b[p],
                     s[p]);
            b[p] = 0;
            ok = 0;
        }
        s_pad_buf[p] = b[p];
        s_pad_size[p] = s[p] > PAD_BUF ? PAD_BUF : s[p];
        /* FFh, not 00h: until the first read the status says "no data"
         * rather than "every button pressed". */
        if (b[p]) k_memset(b[p], 0xFF, (uint32_t)s[p]);
    }
    return ok ? 2 : 0;
}
static int k_start_pad(void) {
    s_pad_started = 1;
    I_MASK |= 1;
    return 1;
}
static void k_stop_pad(void) {
    s_pad_started = 0;
}
/* The two unused arguments are not written back to the caller's stack. */
static int k_pad_init2(uint32_t type, uint32_t* dest) {
    if (type != 0x20000000u && type != 0x20000001u) return 0;
    if (dest && (((uint32_t)dest & 3) || !k_guest_span(dest, 4))) {
        k_printf("karvo bios: PAD_init2 button address %08X is outside memory\n", (uint32_t)dest);
        return 0;
    }
    s_dr_dest = 0;
    k_init_pad(s_dr_buf[0], PAD_BUF, s_dr_buf[1], PAD_BUF);
    k_start_pad();
    s_dr_dest = dest;
    return 2;
}

void k_install_pad(KFn* a0, KFn* b0, KFn* c0) {
    (void)a0;
    (void)c0;
    b0[0x12] = F(k_init_pad); b0[0x13] = F(k_start_pad); b0[0x14] = F(k_stop_pad);
    b0[0x15] = F(k_pad_init2); b0[0x16] = F(k_pad_dr);
}
