// Serial port: pads and memory cards.
// Stand-ins until the peripheral devices land: nothing connected, no events.
#include "runtime/devices/sio.h"

extern "C" {

uint32_t sio_read(uint32_t) {
    return 0;
}
void sio_write(uint32_t, uint32_t) {}
int sio_tick(int) {
    return 0;
}
void sio_card_handoff_on_imask(uint32_t, uint32_t) {}
uint32_t sio_cycles_to_irq(uint32_t) {
    return 0xFFFFFFFFu;
}
void sio_advance(uint32_t) {}
uint32_t sio_get_seq(void) {
    return 0;
}
int sio_card_protocol_active(void) {
    return 0;
}
int card_data_writes_check(uint32_t, uint32_t, uint32_t) {
    return 0;
}

}  // extern "C"
