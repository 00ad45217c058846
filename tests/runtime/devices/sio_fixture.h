// Drives the serial port through its registers the way guest code does:
// select a port, exchange bytes on the guest clock, read the answers, the
// /ACK and the interrupt. Shared by the serial-port and memory-card tests.
#pragma once
#include <cstdint>
#include <vector>

#include "runtime/core/psx_io.h"
#include "runtime/devices/memcard.h"
#include "runtime/devices/sio.h"

namespace sio_test {

constexpr uint32_t kData = 0x1F801040u;
constexpr uint32_t kStat = 0x1F801044u;
constexpr uint32_t kMode = 0x1F801048u;
constexpr uint32_t kCtrl = 0x1F80104Au;
constexpr uint32_t kBaud = 0x1F80104Eu;
constexpr uint16_t kCtrlTalk = 0x1003;  // TXEN, DTR, /ACK interrupt enable

struct Exchange {
    uint8_t rx;  // the device's answer
    bool ack;    // /ACK arrived 170 cycles after the byte
    bool irq;    // IRQ 7 came with it
};

// Power-on port, no card images, I_MASK bit 7 enabled, I_STAT clear.
inline void reset_port() {
    memcard_init_slots(nullptr, nullptr);
    sio_init();
    i_stat = 0;
    i_mask = 0x80;
}

inline void select_port(int port) {
    sio_write(kCtrl, kCtrlTalk | (port ? 0x2000u : 0u));
}

inline void deselect() {
    sio_write(kCtrl, 0);
}

// One paced byte: 1088 cycles to exchange, 170 more for a device /ACK; the
// /ACK and the interrupt are acknowledged afterwards as a driver would.
inline Exchange exchange(uint8_t b) {
    Exchange e{};
    sio_write(kData, b);
    sio_advance(SIO_BYTE_CYCLES);
    e.rx = (uint8_t)sio_read(kData);
    sio_advance(SIO_ACK_CYCLES);
    e.ack = (sio_peek_stat() & 0x80) != 0;
    e.irq = (i_stat & 0x80) != 0;
    sio_write(kCtrl, sio_peek_ctrl() | 0x10);
    i_stat = 0;
    return e;
}

struct Conversation {
    std::vector<uint8_t> rx;
    std::vector<bool> ack;
};

// Selects the port, sends the bytes and deselects.
inline Conversation converse(int port, const std::vector<uint8_t>& bytes, bool keep_selected = false) {
    select_port(port);
    Conversation c;
    for (uint8_t b : bytes) {
        Exchange e = exchange(b);
        c.rx.push_back(e.rx);
        c.ack.push_back(e.ack);
    }
    if (!keep_selected) deselect();
    return c;
}

inline std::vector<bool> acks_but_last(size_t n) {
    std::vector<bool> v(n, true);
    if (n) v.back() = false;
    return v;
}

}  // namespace sio_test
