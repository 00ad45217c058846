/* CD-ROM sector error codes: the EDC (CRC-32 over the reflected polynomial
 * 0xD8018001) and the Reed-Solomon P/Q parity of Mode 1 and Mode 2 Form 1
 * sectors. The CHD reader regenerates stripped parity with these; tests use
 * them to build valid raw sectors. Pure functions, callable from any thread. */
#ifndef KARVO_CD_ECC_H
#define KARVO_CD_ECC_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    CD_ECC_SECTOR_BYTES = 2352, /* raw sector */
    CD_ECC_P_OFFSET = 0x81C,    /* 172 bytes of P parity */
    CD_ECC_Q_OFFSET = 0x8C8,    /* 104 bytes of Q parity */
};

/* 00 FF x10 00: the 12 bytes that open every data sector. */
extern const uint8_t cd_sync_pattern[12];

/* EDC register over len bytes: initial value 0, no final inversion. */
uint32_t cd_edc_compute(const uint8_t* data, size_t len);

/* Writes P and Q parity into a 2352-byte sector from its bytes 12..0x81B.
 * When byte 15 (mode) is 2 the header bytes 12..15 count as zero, as Mode 2
 * Form 1 defines; the stored header is left unchanged. */
void cd_ecc_generate(uint8_t* sector);

/* True when the sector's stored P and Q parity equal what cd_ecc_generate writes. */
bool cd_ecc_verify(const uint8_t* sector);

#ifdef __cplusplus
}
#endif

#endif
