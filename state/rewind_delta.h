/* Rewind's in-memory storage form: a snapshot held as the pages in which it
 * differs from a base snapshot. Nothing outside rewind ever sees one. */
#ifndef KARVO_REWIND_DELTA_H
#define KARVO_REWIND_DELTA_H
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

#define REWIND_DELTA_MAGIC 0x31445752u /* "RWD1" */
#define REWIND_DELTA_PAGE 128u

/* 1 when the blob is a delta, plain or packed (by its magic). */
int rewind_delta_is_delta(const uint8_t* blob, size_t size);
/* Encodes `cur` against `base` into a new heap buffer (free). 0 on
 * allocation failure. */
int rewind_delta_encode(const uint8_t* base, size_t base_size, const uint8_t* cur, size_t cur_size,
                        uint8_t** out, size_t* out_size);
/* Replaces a delta by its packed (zlib) form when that is smaller; 1 when
 * it did. The packed form applies like the delta itself. */
int rewind_delta_pack(uint8_t** blob, size_t* size);
/* Turns the buffer holding the base into the encoded snapshot, in place
 * (reallocating it when the size changes). 0 for a malformed delta, with
 * the buffer left as it was. */
int rewind_delta_apply(uint8_t** buf, size_t* size, const uint8_t* delta, size_t delta_size);

#ifdef __cplusplus
}
#endif
#endif
