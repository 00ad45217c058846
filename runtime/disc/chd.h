/* Read-only CHD ("Compressed Hunks of Data") version 5 files holding
 * CD-ROM images, with the calls and constants of libchdr: open, header,
 * metadata, one hunk at a time, close. The disc image reader mounts ".chd"
 * images through it. One handle serves one thread at a time; separate handles
 * on one file are independent. */
#ifndef KARVO_CHD_H
#define KARVO_CHD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes, numbered as libchdr numbers them (callers test 19 directly). */
typedef enum chd_error {
    CHDERR_NONE = 0,
    CHDERR_NO_INTERFACE = 1,
    CHDERR_OUT_OF_MEMORY = 2,
    CHDERR_INVALID_FILE = 3,
    CHDERR_INVALID_PARAMETER = 4,
    CHDERR_INVALID_DATA = 5,
    CHDERR_FILE_NOT_FOUND = 6,
    CHDERR_REQUIRES_PARENT = 7,
    CHDERR_FILE_NOT_WRITEABLE = 8,
    CHDERR_READ_ERROR = 9,
    CHDERR_WRITE_ERROR = 10,
    CHDERR_CODEC_ERROR = 11,
    CHDERR_INVALID_PARENT = 12,
    CHDERR_HUNK_OUT_OF_RANGE = 13,
    CHDERR_DECOMPRESSION_ERROR = 14,
    CHDERR_COMPRESSION_ERROR = 15,
    CHDERR_CANT_CREATE_FILE = 16,
    CHDERR_CANT_VERIFY = 17,
    CHDERR_NOT_SUPPORTED = 18,
    CHDERR_METADATA_NOT_FOUND = 19,
    CHDERR_INVALID_METADATA_SIZE = 20,
    CHDERR_UNSUPPORTED_VERSION = 21,
    CHDERR_VERIFY_INCOMPLETE = 22,
    CHDERR_INVALID_METADATA = 23,
    CHDERR_INVALID_STATE = 24,
    CHDERR_OPERATION_PENDING = 25,
    CHDERR_NO_ASYNC_OPERATION = 26,
    CHDERR_UNSUPPORTED_FORMAT = 27
} chd_error;

#define CHD_OPEN_READ 1
#define CHD_OPEN_READWRITE 2 /* refused: this reader never writes */

#define CHD_MAKE_TAG(a, b, c, d)                                                                 \
    ((uint32_t)(uint8_t)(a) << 24 | (uint32_t)(uint8_t)(b) << 16 | (uint32_t)(uint8_t)(c) << 8 | \
     (uint32_t)(uint8_t)(d))

#define CHD_CODEC_NONE 0u
#define CHD_CODEC_ZLIB CHD_MAKE_TAG('z', 'l', 'i', 'b')
#define CHD_CODEC_LZMA CHD_MAKE_TAG('l', 'z', 'm', 'a')
#define CHD_CODEC_HUFFMAN CHD_MAKE_TAG('h', 'u', 'f', 'f')
#define CHD_CODEC_FLAC CHD_MAKE_TAG('f', 'l', 'a', 'c')
#define CHD_CODEC_ZSTD CHD_MAKE_TAG('z', 's', 't', 'd')
#define CHD_CODEC_CD_ZLIB CHD_MAKE_TAG('c', 'd', 'z', 'l')
#define CHD_CODEC_CD_LZMA CHD_MAKE_TAG('c', 'd', 'l', 'z')
#define CHD_CODEC_CD_FLAC CHD_MAKE_TAG('c', 'd', 'f', 'l')
#define CHD_CODEC_CD_ZSTD CHD_MAKE_TAG('c', 'd', 'z', 's')

#define CHDMETATAG_WILDCARD 0u
#define CDROM_OLD_METADATA_TAG CHD_MAKE_TAG('C', 'H', 'C', 'D')
#define CDROM_TRACK_METADATA_TAG CHD_MAKE_TAG('C', 'H', 'T', 'R')
#define CDROM_TRACK_METADATA2_TAG CHD_MAKE_TAG('C', 'H', 'T', '2')
#define CDROM_TRACK_METADATA_FORMAT "TRACK:%d TYPE:%s SUBTYPE:%s FRAMES:%d"
#define CDROM_TRACK_METADATA2_FORMAT \
    "TRACK:%d TYPE:%s SUBTYPE:%s FRAMES:%d PREGAP:%d PGTYPE:%s PGSUB:%s POSTGAP:%d"

#define CD_MAX_SECTOR_DATA 2352 /* sector bytes of one frame */
#define CD_MAX_SUBCODE_DATA 96  /* subcode bytes after them */
#define CD_FRAME_SIZE (CD_MAX_SECTOR_DATA + CD_MAX_SUBCODE_DATA)
#define CD_TRACK_PADDING 4 /* tracks start on multiples of this many frames */

#define CHD_V5_HEADER_SIZE 124
#define CHD_MAX_HUNK_BYTES (512u * 1024u) /* larger hunk sizes are refused */

typedef struct chd_header {
    uint32_t length;         /* header bytes: 124 */
    uint32_t version;        /* 5 */
    uint32_t flags;          /* always 0 in version 5 */
    uint32_t compression[4]; /* codec fourcc per map slot, 0 = unused */
    uint32_t hunkbytes;      /* bytes per hunk, 1..CHD_MAX_HUNK_BYTES */
    uint32_t totalhunks;     /* ceil(logicalbytes / hunkbytes) */
    uint64_t logicalbytes;   /* size of the decompressed image */
    uint64_t metaoffset;     /* file offset of the first metadata entry, 0 = none */
    uint64_t mapoffset;      /* file offset of the hunk map */
    uint8_t sha1[20];        /* SHA-1 of data and metadata; zero in uncompressed files */
    uint8_t rawsha1[20];     /* SHA-1 of the logical data only */
    uint8_t parentsha1[20];  /* zero = no parent */
    uint32_t unitbytes;      /* bytes per unit: 2448 (one frame) for CDs */
    uint64_t unitcount;      /* ceil(logicalbytes / unitbytes) */
    uint32_t mapentrybytes;  /* 12 for a compressed map, 4 for an uncompressed one */
} chd_header;

typedef struct chd_file chd_file;

/* Opens `filename` read-only. mode must be CHD_OPEN_READ; parent must be null
 * (files that need a parent are refused with CHDERR_REQUIRES_PARENT). */
chd_error chd_open(const char* filename, int mode, chd_file* parent, chd_file** chd);
/* chd_open that also writes one English sentence on failure into message
 * (message_size bytes, always terminated; may be null). */
chd_error chd_open_with_message(const char* filename, int mode, chd_file* parent, chd_file** chd,
                                char* message, size_t message_size);
void chd_close(chd_file* chd);

const chd_header* chd_get_header(chd_file* chd);

/* The searchindex-th metadata entry whose tag is searchtag (or any tag for
 * CHDMETATAG_WILDCARD). Copies at most outputlen bytes; resultlen gets the
 * full payload length. CHDERR_METADATA_NOT_FOUND when there is no such entry. */
chd_error chd_get_metadata(chd_file* chd, uint32_t searchtag, uint32_t searchindex, void* output,
                           uint32_t outputlen, uint32_t* resultlen, uint32_t* resulttag,
                           uint8_t* resultflags);

/* Decompresses hunk hunknum into buffer (hunkbytes bytes) and checks its CRC. */
chd_error chd_read(chd_file* chd, uint32_t hunknum, void* buffer);

const char* chd_error_string(chd_error err);
/* The sentence describing the handle's last failed call, "" when none failed. */
const char* chd_last_message(const chd_file* chd);

/* How a hunk is stored (diagnostic, like `chdman info -v`). */
typedef enum chd_hunk_kind {
    CHD_HUNK_CODEC0 = 0, /* compressed with header slot 0..3 */
    CHD_HUNK_CODEC1 = 1,
    CHD_HUNK_CODEC2 = 2,
    CHD_HUNK_CODEC3 = 3,
    CHD_HUNK_UNCOMPRESSED = 4,
    CHD_HUNK_SELF = 5,   /* copy of another hunk of this file */
    CHD_HUNK_PARENT = 6, /* copy of parent data */
    CHD_HUNK_ZERO = 7    /* not stored, reads as zeros (uncompressed map) */
} chd_hunk_kind;
chd_error chd_get_hunk_kind(chd_file* chd, uint32_t hunknum, chd_hunk_kind* kind);

#ifdef __cplusplus
}
#endif

#endif
