/* Rewind's in-memory storage forms: a snapshot held as the pages in which it
 * differs from others. Rewind keeps the pair form (below); the single-base
 * form is its predecessor, kept as the benchmark's point of comparison.
 * Nothing outside rewind ever sees either. */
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

/* The pair form rewind keeps: each page of a snapshot against the two
 * snapshots taken after it (`near` the next one, `far` the one after that; a
 * display drawn into alternating buffers repeats every second frame). A page
 * equal to either costs a bit; the others are packed with zstd against their
 * counterparts in both (so a page that moved a little, or kept most of its
 * bytes, costs little). `far` may be null. */
#define REWIND_PAIR_MAGIC 0x33505752u /* "RWP3" */
#define REWIND_PAIR_PAGE 64u

/* What the encoder may know of a snapshot's layout (offsets in bytes; zero
 * counts and lengths: nothing known). Ranges that do not fit are left out.
 * - pairs: two runs of `pairs` 16-bit samples in `near` (left and right, as a
 *   sound chip's capture of a CD's audio), which the older snapshot may hold
 *   as interleaved frames (the queue the chip was about to play);
 * - samples: a range of 16-bit samples in every snapshot, packed as their
 *   differences from the line through the two before. */
typedef struct RewindPairHints {
    uint64_t pairs_left, pairs_right, pairs;
    uint64_t samples_at, samples_len;
} RewindPairHints;

int rewind_pair_is_delta(const uint8_t* blob, size_t size);
/* Encodes `cur` into a new heap buffer (free). 0 on allocation failure.
 * The tags name the references (rewind: their ticks) for the reader. */
int rewind_pair_encode(const uint8_t* near_, size_t near_size, uint32_t near_tag, const uint8_t* far_,
                       size_t far_size, uint32_t far_tag, const uint8_t* cur, size_t cur_size, uint8_t** out,
                       size_t* out_size);
/* The same with the layout hints (null: none); the delta records them, so
 * applying it needs nothing more. */
int rewind_pair_encode_hinted(const uint8_t* near_, size_t near_size, uint32_t near_tag, const uint8_t* far_,
                              size_t far_size, uint32_t far_tag, const uint8_t* cur, size_t cur_size,
                              const RewindPairHints* hints, uint8_t** out, size_t* out_size);
/* The tags a delta was encoded with and whether it has a far reference;
 * 0 when the blob is no pair delta. */
int rewind_pair_refs(const uint8_t* blob, size_t size, uint32_t* near_tag, uint32_t* far_tag, int* has_far);
/* `*buf` holds `far` (or, when the delta was made without one, anything of
 * size 0) and becomes the encoded snapshot, reallocated when its size
 * changes. `near_` must be the snapshot it was encoded against. 0 for a
 * malformed delta or references of other sizes, the buffer left as it was. */
int rewind_pair_apply(uint8_t** buf, size_t* size, const uint8_t* near_, size_t near_size, const uint8_t* delta,
                      size_t delta_size);

#ifdef __cplusplus
}
#endif
#endif
