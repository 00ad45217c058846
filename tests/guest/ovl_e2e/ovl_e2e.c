/* A game that keeps its hot routine in an overlay file: loads OVL.EXE (the
   ovl_shard routine) from its disc to the address the file names, then once
   per VBlank calls its entry with the frame as the seed and prints the
   checksum, so the same run interpreted or native prints the same lines. */
#include "karvo_bios.h"
#include "../ovl_shard/ovl_shard.h"

#define FRAMES 1500
#define WORDS 64

typedef unsigned (*OvlEntry)(unsigned* buf, unsigned n, unsigned seed);

static unsigned char s_head[2048] __attribute__((aligned(4)));
static unsigned s_buf[WORDS];

int main(void) {
    const int fd = kb_open("cdrom:\\OVL.EXE;1", 1);
    if (fd < 0) {
        kb_printf("ovl: cannot open OVL.EXE\n");
        return 1;
    }
    kb_read(fd, s_head, sizeof s_head);
    const unsigned addr = *(const unsigned*)(s_head + 0x18), size = *(const unsigned*)(s_head + 0x1C);
    if (addr != OVL_SHARD_ENTRY) {
        kb_printf("ovl: OVL.EXE is linked at %08X\n", addr);
        return 1;
    }
    const int got = kb_read(fd, (void*)addr, (int)size);
    kb_close(fd);
    kb_flush_cache();
    kb_printf("ovl: loaded %d of %d bytes at %08X\n", got, (int)size, addr);

    kb_enter_critical();
    const int ev = kb_open_event(KB_EV_CLASS_RCNT(3), KB_EV_SPEC_INT, KB_EV_MODE_READY, 0);
    kb_enable_event(ev);
    kb_enable_timer_irq(3);
    kb_exit_critical();

    const OvlEntry entry = (OvlEntry)addr;
    for (unsigned f = 0; f < FRAMES; f++) {
        kb_wait_event(ev);
        kb_printf("ovl: frame %u sum %08X\n", f, entry(s_buf, WORDS, f));
    }
    kb_close_event(ev);
    return 0;
}
