// EDC and P/Q parity of raw CD-ROM data sectors, table driven.
//
// Design notes: the tables are built once at static initialisation from the
// GF(2^8) field with polynomial 0x11D; s_mul2[x] = 2x and s_div3[x ^ 2x] = x.
// Parity covers sector bytes 12..2247: P runs down 86 columns of 24 bytes,
// Q along 52 diagonals of 43 bytes and includes the P bytes just written.
#include "runtime/disc/cd_ecc.h"

#include <cstring>

namespace {

struct Tables {
    uint8_t mul2[256];
    uint8_t div3[256];
    uint32_t edc[256];
    Tables() {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned m = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
            mul2[i] = static_cast<uint8_t>(m);
            div3[i ^ m] = static_cast<uint8_t>(i);
            uint32_t e = i;
            for (int k = 0; k < 8; ++k) e = (e >> 1) ^ ((e & 1) ? 0xD8018001u : 0);
            edc[i] = e;
        }
    }
};

const Tables s_tables;

// One parity area: `majors` vectors of `minors` bytes each, over the 2236 or
// 2064 bytes that start at sector byte 12.
void parity(const uint8_t* src, int majors, int minors, int major_mult, int minor_inc, uint8_t* dest) {
    const int size = majors * minors;
    for (int major = 0; major < majors; ++major) {
        int index = (major >> 1) * major_mult + (major & 1);
        uint8_t a = 0, b = 0;
        for (int minor = 0; minor < minors; ++minor) {
            uint8_t t = src[index];
            index += minor_inc;
            if (index >= size) index -= size;
            a ^= t;
            b ^= t;
            a = s_tables.mul2[a];
        }
        a = s_tables.div3[s_tables.mul2[a] ^ b];
        dest[major] = a;
        dest[major + majors] = a ^ b;
    }
}

void compute(uint8_t* sector) {
    uint8_t header[4] = {};
    const bool mode2 = sector[15] == 2;
    if (mode2) {
        std::memcpy(header, sector + 12, 4);
        std::memset(sector + 12, 0, 4);
    }
    parity(sector + 12, 86, 24, 2, 86, sector + CD_ECC_P_OFFSET);
    parity(sector + 12, 52, 43, 86, 88, sector + CD_ECC_Q_OFFSET);
    if (mode2) std::memcpy(sector + 12, header, 4);
}

}  // namespace

extern "C" {

const uint8_t cd_sync_pattern[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

uint32_t cd_edc_compute(const uint8_t* data, size_t len) {
    uint32_t e = 0;
    for (size_t i = 0; i < len; ++i) e = (e >> 8) ^ s_tables.edc[(e ^ data[i]) & 0xFF];
    return e;
}

void cd_ecc_generate(uint8_t* sector) {
    compute(sector);
}

bool cd_ecc_verify(const uint8_t* sector) {
    uint8_t copy[CD_ECC_SECTOR_BYTES];
    std::memcpy(copy, sector, sizeof copy);
    compute(copy);
    return std::memcmp(copy + CD_ECC_P_OFFSET, sector + CD_ECC_P_OFFSET, 172 + 104) == 0;
}

}  // extern "C"
