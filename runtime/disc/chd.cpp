// CHD version 5 reader: header, metadata chain, compressed and uncompressed
// hunk maps, and the codecs chdman writes for CD images (cdlz, cdzl, cdfl,
// cdzs) plus the generic ones (zlib, lzma, huff, flac, zstd). Called by the
// disc image reader through the libchdr-shaped C interface of chd.h.
//
// Design notes:
// - Everything read from the file is bounded before use: the header's sizes
//   against fixed limits, every offset + length (in 64 bits) against the file
//   size, at open time for the map and the metadata chain. After a successful
//   open, a hunk read can fail only by a codec error or a CRC mismatch.
// - Map entries are kept expanded; self references are followed at read time
//   with a hop limit, so a damaged file cannot loop.
// - One decoded hunk is cached (keyed by the stored hunk that a self
//   reference resolves to); a failed read drops it.
// - Audio hunks are handed out as stored (16-bit samples big-endian), as
//   libchdr does; the disc reader swaps them.
#include "runtime/disc/chd.h"

#include <FLAC/stream_decoder.h>
#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "runtime/disc/cd_ecc.h"

namespace {

constexpr uint32_t kMaxHunks = 1u << 22;         // 10 GB of 2448-byte hunks; bounds the map allocation
constexpr uint32_t kMaxMetadataEntries = 16384;  // a cyclic chain ends here
// read_hunk follows this many self references and refuses the next. A cycle longer than one hunk
// passes the checks at open time, so this limit is what ends it.
constexpr int kMaxSelfHops = 16;                 // chdman writes chains of one

// Values 0..6 are also the symbols a compressed map uses, so load_compressed_map stores them
// unchanged. Symbol 7 in that stream is a run code, so kZero comes from load_uncompressed_map
// alone. chd_get_hunk_kind hands these numbers out by a plain cast, so renumbering them changes
// what callers see.
enum EntryType : uint8_t {
    kCodec0 = 0,  // 0..3: compressed with header slot
    kNone = 4,    // stored raw
    kSelf = 5,    // offset = hunk number
    kParent = 6,  // offset = unit number
    kZero = 7,    // not stored, no parent: zeros
};

// Filled by one of the two map loaders at open time and read by read_hunk afterwards.
// load_uncompressed_map builds entries from brace lists in this field order, so a reordering has
// to reach it too.
struct MapEntry {
    uint64_t offset;  // file offset, hunk number (kSelf) or unit number (kParent)
    uint32_t length;  // stored bytes (codec types), hunkbytes for kNone
    uint16_t crc;     // CRC-16 of the decoded hunk (compressed maps only)
    uint8_t type;     // EntryType
};

// load_metadata records where each payload lies and leaves the payload in the file;
// chd_get_metadata reads it on request.
struct MetaEntry {
    uint32_t tag;
    uint8_t flags;
    uint32_t length;  // payload bytes (24-bit)
    uint64_t offset;  // file offset of the payload
};

// CRC-16/CCITT-FALSE (polynomial 0x1021), eight bytes per step: t[k][b] is
// the register after byte b followed by k zero bytes.
struct Crc16Table {
    uint16_t t[8][256];
    Crc16Table() {
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t c = static_cast<uint16_t>(i << 8);
            for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
            t[0][i] = c;
        }
        // Row k pushes one more zero byte through the registers of row k - 1, so the rows must be
        // built in ascending order and after row 0 is complete.
        for (int k = 1; k < 8; ++k)
            for (unsigned i = 0; i < 256; ++i)
                t[k][i] = static_cast<uint16_t>((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
    }
};
// Built during static initialization and constant from then on, so all open files share it.
const Crc16Table s_crc16;

// The register is 16 bits wide, so it mixes into the first two of the eight bytes and the other
// six index their rows directly. p[0] has seven bytes after it, hence t[7]; p[7] has none, hence
// t[0]. Splitting the input over several calls gives the same register, which lets
// load_compressed_map feed 12-byte records one by one: each takes one step of eight bytes and four
// of one.
uint16_t crc16_update(uint16_t crc, const uint8_t* p, size_t len) {
    const auto& t = s_crc16.t;
    for (; len >= 8; len -= 8, p += 8)
        crc = static_cast<uint16_t>(t[7][(crc >> 8) ^ p[0]] ^ t[6][(crc & 0xFF) ^ p[1]] ^ t[5][p[2]] ^
                                    t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    for (; len; --len, ++p) crc = static_cast<uint16_t>((crc << 8) ^ t[0][((crc >> 8) ^ *p) & 0xFF]);
    return crc;
}

uint16_t crc16(const uint8_t* p, size_t len) {
    return crc16_update(0xFFFF, p, len);
}

// Big-endian load of at most 8 bytes; the bytes 01 02 give 258. The result is 64 bits wide so that
// callers can multiply or add to it before narrowing.
uint64_t be(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// Stores the low `bytes` bytes of v and drops the higher ones.
void put_be(uint8_t* p, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// Text for messages, highest byte first: 0x63646C7A gives "cdlz". Bytes outside printable ASCII
// become '?', so a damaged tag cannot put control characters into a message.
std::string fourcc_text(uint32_t f) {
    std::string s;
    for (int sh = 24; sh >= 0; sh -= 8) {
        char c = static_cast<char>((f >> sh) & 0xFF);
        s += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return s;
}

// MSB-first bit reader; bits past the end read as zero and are counted.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // The buffer is left-aligned: the next bit of the stream is bit 63, and avail_ counts the
    // loaded bits from there down. Bytes are loaded until `bits` are present, so the load shift
    // stays positive for widths up to 32, the widest the callers use. With the byte 0xA5, read(4)
    // gives 0xA and a second read(4) gives 5.
    uint32_t peek(int bits) {
        // Zero width is a real case: the map header may declare a field of 0 bits. Without this
        // test the shift below would be by 64, which is undefined.
        if (bits == 0) return 0;
        while (avail_ < bits) {
            uint64_t byte = pos_ < size_ ? data_[pos_] : 0;
            ++pos_;
            buffer_ |= byte << (56 - avail_);
            avail_ += 8;
        }
        return static_cast<uint32_t>(buffer_ >> (64 - bits));
    }
    // Needs a preceding peek of at least as many bits; otherwise avail_ would go negative and the
    // buffer would be out of step with the data.
    void consume(int bits) {
        buffer_ <<= bits;
        avail_ -= bits;
        consumed_ += static_cast<uint64_t>(bits);
    }
    uint32_t read(int bits) {
        uint32_t v = peek(bits);
        consume(bits);
        return v;
    }
    // Compares consumed bits, not loaded ones, because Huffman::decode peeks a full max_bits_ and
    // may look past the end while the last real code still lies inside the data.
    bool overflowed() const { return consumed_ > static_cast<uint64_t>(size_) * 8; }
    uint64_t consumed_bytes() const { return (consumed_ + 7) / 8; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    uint64_t buffer_ = 0;
    int avail_ = 0;
    uint64_t consumed_ = 0;
};

// CHD's canonical Huffman code: longest codes are the smallest numbers.
class Huffman {
public:
    // The lookup table has one entry per max_bits pattern: 256 for the map's code, 65536 for the
    // `huff` codec. It starts as zeros, so decode returns -1 until an import has succeeded.
    Huffman(int num_codes, int max_bits)
        : num_codes_(num_codes), max_bits_(max_bits), lengths_(num_codes), lookup_(size_t{1} << max_bits) {}

    // Code lengths in the small run-length form used by the map.
    bool import_rle(BitReader& br) {
        // The field width depends on the longest length that has to be expressed; the map's 8-bit
        // code reads 4-bit fields.
        const int field = max_bits_ >= 16 ? 5 : max_bits_ >= 8 ? 4 : 3;
        for (int cur = 0; cur < num_codes_;) {
            uint32_t v = br.read(field);
            // The value 1 is an escape, and any other value is a length in itself. After the
            // escape, a second 1 means a literal length of 1; anything else is a length followed
            // by a repeat count less three. The fields 1, 5, 0 therefore give three symbols of
            // length 5.
            if (v != 1) {
                lengths_[cur++] = static_cast<uint8_t>(v);
                continue;
            }
            uint32_t w = br.read(field);
            if (w == 1) {
                lengths_[cur++] = 1;
                continue;
            }
            uint32_t count = br.read(field) + 3;
            // A run past the last symbol rejects the table and keeps the writes below inside
            // lengths_.
            if (cur + static_cast<int>(count) > num_codes_) return false;
            for (uint32_t k = 0; k < count; ++k) lengths_[cur++] = static_cast<uint8_t>(w);
        }
        // Past the end the reader supplies zeros, which look like valid lengths, so the overflow
        // test has to come before the table is accepted.
        return !br.overflowed() && build();
    }

    // Code lengths coded with a small Huffman table (the `huff` codec).
    bool import_huffman(BitReader& br) {
        // The 24 symbols of the helper code stand for lengths of the main code: 0 repeats the
        // previous length, and v from 1 to 23 means length v - 1. A length above max_bits_ is
        // refused later by build.
        Huffman small(24, 6);
        small.lengths_[0] = static_cast<uint8_t>(br.read(3));
        int start = static_cast<int>(br.read(3)) + 1;
        for (int i = 1; i < 24; ++i) {
            // Symbols between 0 and `start` keep length 0, which means unused. A start field of 2
            // gives start = 3, so symbols 1 and 2 are skipped without reading bits for them.
            if (i < start) continue;
            uint32_t v = br.read(3);
            // Seven ends the list and the remaining symbols stay unused. It also cannot be a
            // length here, as the helper code is at most 6 bits long.
            if (v == 7) break;
            small.lengths_[i] = static_cast<uint8_t>(v);
        }
        if (br.overflowed() || !small.build()) return false;
        uint8_t last = 0;
        for (int cur = 0; cur < num_codes_;) {
            int v = small.decode(br);
            if (v < 0) return false;
            if (v != 0) {
                last = static_cast<uint8_t>(v - 1);
                lengths_[cur++] = last;
                continue;
            }
            int run = static_cast<int>(br.read(3)) + 2;
            // Three bits cover runs of 2 to 8. The largest field value, 7, gives 9 and adds an
            // 8-bit extension, so a run reaches 264 at most. Unlike import_rle, a run that goes
            // past the last symbol is cut off there, not refused.
            if (run == 9) run += static_cast<int>(br.read(8));
            for (int k = 0; k < run && cur < num_codes_; ++k) lengths_[cur++] = last;
        }
        return !br.overflowed() && build();
    }

    // Symbol, or -1 for a bit pattern that is no code.
    int decode(BitReader& br) {
        // One lookup resolves a whole code: the entry found by the next max_bits_ bits holds the
        // symbol and its true length, and just that length is consumed. Zero can mark a missing
        // code because a real entry has a length of at least 1, even for symbol 0.
        uint16_t e = lookup_[br.peek(max_bits_)];
        if (e == 0) return -1;
        br.consume(e & 0x1F);
        return e >> 5;
    }

private:
    // Turns lengths_ into the lookup table, assigning codes from the longest length to the
    // shortest. For lengths 1, 2, 2 the two long codes become 00 and 01, and the next length
    // starts at (0 + 2) >> 1 = 1, so symbol 0 gets the code 1. With max_bits_ of 8 that code fills
    // entries 128..255.
    bool build() {
        uint32_t histo[33] = {};
        for (uint8_t len : lengths_) {
            if (len > max_bits_) return false;
            if (len) ++histo[len];
        }
        uint32_t first[33] = {};
        uint32_t start = 0;
        for (int len = 32; len > 0; --len) {
            uint32_t next = (start + histo[len]) >> 1;
            // Codes of one length must pair up to form prefixes of the next shorter length; an odd
            // number would leave half a prefix and shift all shorter codes. Length 1 is exempt, so
            // a table with a single one-bit code is accepted.
            if (len != 1 && next * 2 != start + histo[len]) return false;
            first[len] = start;
            start = next;
        }
        std::fill(lookup_.begin(), lookup_.end(), 0);
        for (int sym = 0; sym < num_codes_; ++sym) {
            int len = lengths_[sym];
            if (!len) continue;
            uint32_t code = first[len]++;
            // Refuses lengths that need more codes than exist. Without it the fill loop below
            // would index past the end of lookup_.
            if (code >= (1u << len)) return false;
            int shift = max_bits_ - len;
            uint16_t e = static_cast<uint16_t>(sym << 5 | len);
            // Every pattern that begins with this code gets the same entry, whatever bits follow.
            // An entry already taken means two codes overlap, and the table is rejected.
            for (uint32_t k = code << shift; k < (code + 1) << shift; ++k) {
                if (lookup_[k]) return false;
                lookup_[k] = e;
            }
        }
        return true;
    }

    int num_codes_;
    int max_bits_;
    std::vector<uint8_t> lengths_;
    std::vector<uint16_t> lookup_;  // (symbol << 5 | length), 0 = no code
};

// State shared by the libFLAC callbacks during one flac_raw call. The callbacks keep pos <= size
// and samples_done <= samples_needed, and their unsigned subtractions depend on that. `failed`
// carries an error out of the callbacks, which cannot return one to flac_raw directly.
struct FlacJob {
    const uint8_t* src;
    size_t size;
    size_t pos;
    uint8_t* out;
    uint32_t samples_needed;  // stereo samples
    uint32_t samples_done;
    bool big_endian;
    bool failed;
};

// Feeds the decoder from memory, at most *bytes at a time. libFLAC buffers what it gets, so `pos`
// usually runs ahead of the data really decoded; flac_raw asks the decoder for the true position.
FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                        void* data) {
    auto* job = static_cast<FlacJob*>(data);
    size_t n = std::min(*bytes, job->size - job->pos);
    if (n == 0) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    std::memcpy(buffer, job->src + job->pos, n);
    job->pos += n;
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// libFLAC needs this callback to answer FLAC__stream_decoder_get_decode_position, from which
// decode_cd learns where the subcode begins.
FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data) {
    *offset = static_cast<FlacJob*>(data)->pos;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

// Packs one decoded frame as interleaved 16-bit stereo, 4 bytes per sample pair, behind the frames
// already written. Byte order is written out explicitly, so the result does not depend on the
// host.
FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const buffer[], void* data) {
    auto* job = static_cast<FlacJob*>(data);
    const uint32_t n = frame->header.blocksize;
    // Checked before the first write: buffer[1] needs a second channel, and the block must fit in
    // what remains of the output. Comparing against the difference avoids an overflow in
    // samples_done + n.
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 ||
        n > job->samples_needed - job->samples_done) {
        job->failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    uint8_t* p = job->out + static_cast<size_t>(job->samples_done) * 4;
    const FLAC__int32* l = buffer[0];
    const FLAC__int32* r = buffer[1];
    if (job->big_endian) {
        for (uint32_t i = 0; i < n; ++i, p += 4) {
            p[0] = static_cast<uint8_t>(l[i] >> 8), p[1] = static_cast<uint8_t>(l[i]);
            p[2] = static_cast<uint8_t>(r[i] >> 8), p[3] = static_cast<uint8_t>(r[i]);
        }
    } else {
        for (uint32_t i = 0; i < n; ++i, p += 4) {
            p[0] = static_cast<uint8_t>(l[i]), p[1] = static_cast<uint8_t>(l[i] >> 8);
            p[2] = static_cast<uint8_t>(r[i]), p[3] = static_cast<uint8_t>(r[i] >> 8);
        }
    }
    job->samples_done += n;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC reports lost sync or a bad frame checksum here and may carry on decoding, so the flag is
// needed to make flac_raw give up on the block.
void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) {
    static_cast<FlacJob*>(data)->failed = true;
}

// These codecs treat a hunk as whole 2448-byte frames. parse_header uses the answer to demand a
// fitting hunk size.
bool is_cd_codec(uint32_t c) {
    return c == CHD_CODEC_CD_ZLIB || c == CHD_CODEC_CD_LZMA || c == CHD_CODEC_CD_FLAC ||
           c == CHD_CODEC_CD_ZSTD;
}

// Asked for the slots that hunks really use, so a header naming an unknown codec still opens if no
// hunk needs it. A codec added here also needs a case in decode_block, whose default passes
// everything else to decode_cd.
bool is_known_codec(uint32_t c) {
    return is_cd_codec(c) || c == CHD_CODEC_ZLIB || c == CHD_CODEC_LZMA || c == CHD_CODEC_HUFFMAN ||
           c == CHD_CODEC_FLAC || c == CHD_CODEC_ZSTD;
}

// LZMA SDK's level-9 dictionary reduced to the stream length.
uint32_t lzma_dict_size(uint32_t length) {
    // Tries 4096, 6144, 8192, 12288 and so on, and takes the first size that holds the output.
    // Eight CD sectors, 8 * 2352 = 18816 bytes, give 24576. A dictionary at least as large as the
    // output covers any distance a valid match can have.
    uint32_t need = std::max<uint32_t>(length, 4096);
    for (int i = 11; i <= 30; ++i) {
        if (need <= (2u << i)) return 2u << i;
        if (need <= (3u << i)) return 3u << i;
    }
    return 1u << 26;
}

}  // namespace

// One open file: its descriptor, parsed header and maps, plus scratch buffers and codec states
// that are reused from hunk to hunk. Reads change these without a lock, so calls on one handle
// must not overlap. The destructor releases everything, which lets a half-finished open be undone
// by a plain delete.
struct chd_file {
    int fd = -1;
    uint64_t file_size = 0;
    chd_header header{};
    bool map_has_crc = false;
    std::vector<MapEntry> map;
    std::vector<MetaEntry> meta;
    std::vector<uint8_t> block;  // one stored block, at most hunkbytes
    std::vector<uint8_t> cache;  // the decoded hunk `cached_hunk`
    // Wider than a hunk number, so -1 can mean "nothing cached" without matching any real hunk.
    int64_t cached_hunk = -1;
    std::vector<uint8_t> sectors;  // CD codecs: frames' 2352-byte areas
    std::vector<uint8_t> subcode;  // CD codecs: frames' 96-byte areas
    z_stream inflater{};
    bool inflater_ready = false;
    lzma_stream lzma = LZMA_STREAM_INIT;
    bool lzma_used = false;
    ZSTD_DCtx* zstd = nullptr;
    FLAC__StreamDecoder* flac = nullptr;
    char message[256] = {};

    // The flags and null checks tell which codecs were ever started; each is set up on first use,
    // and a file that uses one codec leaves the others untouched.
    ~chd_file() {
        if (inflater_ready) inflateEnd(&inflater);
        if (lzma_used) lzma_end(&lzma);
        if (zstd) ZSTD_freeDCtx(zstd);
        if (flac) FLAC__stream_decoder_delete(flac);
        if (fd >= 0) ::close(fd);
    }

    // Records the sentence and returns err, so failures read `return fail(...)`.
    __attribute__((format(printf, 3, 4))) chd_error fail(chd_error err, const char* fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(message, sizeof message, fmt, ap);
        va_end(ap);
        return err;
    }

    // Reads exactly len bytes or fails. The bounds test subtracts instead of adding, so a huge
    // offset cannot wrap around and pass. pread leaves the descriptor's position alone, so there
    // is no seek state to keep.
    bool read_at(uint64_t offset, void* dst, size_t len) {
        if (offset > file_size || len > file_size - offset) return false;
        auto* p = static_cast<uint8_t*>(dst);
        while (len) {
            ssize_t n = ::pread(fd, p, len, static_cast<off_t>(offset));
            // A signal may interrupt the call before any data arrives; that is retried. A return
            // of 0 means the file has become shorter than at open time, and it counts as failure,
            // since looping on it would not end.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n, len -= static_cast<size_t>(n), offset += static_cast<uint64_t>(n);
        }
        return true;
    }

    chd_error open_file(const char* path);
    chd_error parse_header();
    chd_error load_uncompressed_map();
    chd_error load_compressed_map();
    chd_error load_metadata();
    chd_error read_hunk(uint32_t hunk, uint8_t* out);
    bool decode_block(uint32_t codec, const uint8_t* src, uint32_t len, uint8_t* out);
    bool decode_cd(uint32_t codec, const uint8_t* src, uint32_t len, uint8_t* out);
    bool inflate_raw(const uint8_t* src, size_t len, uint8_t* dst, size_t dst_len);
    bool lzma_raw(const uint8_t* src, size_t len, uint8_t* dst, size_t dst_len);
    bool zstd_raw(const uint8_t* src, size_t len, uint8_t* dst, size_t dst_len);
    bool huff_raw(const uint8_t* src, size_t len, uint8_t* dst, size_t dst_len);
    // Decodes `samples` stereo samples; *used gets the bytes of src consumed.
    bool flac_raw(const uint8_t* src, size_t len, uint8_t* dst, uint32_t samples, bool big_endian,
                  size_t* used);
};

// First step of opening. It sets fd and file_size, and the later steps measure every offset
// against file_size, so nothing else may run before it.
chd_error chd_file::open_file(const char* path) {
    // Non-blocking, so a FIFO under the name answers at once and is refused below.
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        int e = errno;
        if (e == ENOENT || e == ENOTDIR)
            return fail(CHDERR_FILE_NOT_FOUND, "The CHD file '%s' does not exist.", path);
        return fail(CHDERR_FILE_NOT_FOUND, "The CHD file '%s' could not be opened: %s.", path,
                    std::strerror(e));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(CHDERR_INVALID_FILE, "The CHD path '%s' is not a regular file.", path);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Taken once from the open descriptor, not from the path, so the size belongs to the very file
    // that is read.
    file_size = static_cast<uint64_t>(st.st_size);
    return CHDERR_NONE;
}

// Checks the fields in the order in which they become trustworthy: signature, version, length,
// then contents. An older version is thus reported as unsupported and not as a bad length. Derived
// counts are computed after the divisors are known to be non-zero.
chd_error chd_file::parse_header() {
    uint8_t h[CHD_V5_HEADER_SIZE] = {};
    // Reading no more than the file holds lets a short file be answered as "not a CHD" or "ends
    // inside its header" rather than as a read error.
    size_t got = static_cast<size_t>(std::min<uint64_t>(file_size, sizeof h));
    if (!read_at(0, h, got)) return fail(CHDERR_READ_ERROR, "The CHD header could not be read.");
    if (got < 8 || std::memcmp(h, "MComprHD", 8) != 0)
        return fail(CHDERR_INVALID_FILE, "The file is not a CHD image (no \"MComprHD\" signature).");
    if (got < 16) return fail(CHDERR_INVALID_FILE, "The CHD file ends inside its header.");
    header.length = static_cast<uint32_t>(be(h + 8, 4));
    header.version = static_cast<uint32_t>(be(h + 12, 4));
    if (header.version != 5)
        return fail(CHDERR_UNSUPPORTED_VERSION, "CHD version %u is not supported; only version 5 is.",
                    header.version);
    if (header.length != CHD_V5_HEADER_SIZE)
        return fail(CHDERR_INVALID_FILE, "The CHD header length is %u bytes, not the 124 of version 5.",
                    header.length);
    if (got < CHD_V5_HEADER_SIZE)
        return fail(CHDERR_INVALID_FILE, "The CHD file ends inside its %u-byte header.", header.length);
    for (int i = 0; i < 4; ++i) header.compression[i] = static_cast<uint32_t>(be(h + 16 + 4 * i, 4));
    header.logicalbytes = be(h + 32, 8);
    header.mapoffset = be(h + 40, 8);
    header.metaoffset = be(h + 48, 8);
    header.hunkbytes = static_cast<uint32_t>(be(h + 56, 4));
    header.unitbytes = static_cast<uint32_t>(be(h + 60, 4));
    std::memcpy(header.rawsha1, h + 64, 20);
    std::memcpy(header.sha1, h + 84, 20);
    std::memcpy(header.parentsha1, h + 104, 20);
    // The first codec slot decides the map's form: zero means an uncompressed map with 4-byte
    // entries, anything else a compressed one that expands to 12-byte records.
    // chd_open_with_message picks the loader by the same test.
    header.mapentrybytes = header.compression[0] ? 12 : 4;

    if (header.hunkbytes == 0 || header.hunkbytes > CHD_MAX_HUNK_BYTES)
        return fail(CHDERR_INVALID_FILE, "The CHD hunk size %u is outside 1..%u bytes.", header.hunkbytes,
                    CHD_MAX_HUNK_BYTES);
    if (header.unitbytes == 0 || header.unitbytes > header.hunkbytes)
        return fail(CHDERR_INVALID_FILE, "The CHD unit size %u does not fit its hunk size %u.",
                    header.unitbytes, header.hunkbytes);
    // Division rounded up, done with the remainder because adding hunkbytes - 1 could overflow 64
    // bits. 50000 logical bytes in hunks of 19584 give 2 + 1 = 3 hunks.
    uint64_t hunks = header.logicalbytes / header.hunkbytes + (header.logicalbytes % header.hunkbytes != 0);
    if (hunks > kMaxHunks)
        return fail(CHDERR_INVALID_FILE, "The CHD claims %llu hunks, more than the %u this reader accepts.",
                    static_cast<unsigned long long>(hunks), kMaxHunks);
    header.totalhunks = static_cast<uint32_t>(hunks);
    header.unitcount = header.logicalbytes / header.unitbytes + (header.logicalbytes % header.unitbytes != 0);

    static const uint8_t zero[20] = {};
    if (std::memcmp(header.parentsha1, zero, 20) != 0)
        return fail(CHDERR_REQUIRES_PARENT,
                    "The CHD needs a parent CHD, and parent files are not supported.");
    if (header.compression[0]) {
        // decode_cd finds its frame count by integer division, so a remainder would leave the
        // hunk's last bytes unwritten. The FLAC test below has the same purpose, as decode_block
        // passes hunkbytes / 4 samples.
        for (int i = 0; i < 4; ++i)
            if (is_cd_codec(header.compression[i]) && header.hunkbytes % CD_FRAME_SIZE != 0)
                return fail(CHDERR_INVALID_FILE,
                            "The CHD hunk size %u is not a multiple of the 2448-byte CD frame.",
                            header.hunkbytes);
        for (int i = 0; i < 4; ++i)
            if (header.compression[i] == CHD_CODEC_FLAC && header.hunkbytes % 4 != 0)
                return fail(CHDERR_INVALID_FILE, "The CHD hunk size %u is not whole stereo samples.",
                            header.hunkbytes);
    }
    return CHDERR_NONE;
}

// An entry is a 4-byte number that counts whole hunks from the start of the file, so stored hunks
// are aligned to the hunk size. This form has no checksums. Zero hunks are accepted and leave the
// map empty.
chd_error chd_file::load_uncompressed_map() {
    const uint32_t hunks = header.totalhunks;
    const uint64_t bytes = uint64_t{hunks} * 4;
    if (header.mapoffset > file_size || bytes > file_size - header.mapoffset)
        return fail(
            CHDERR_INVALID_FILE, "The CHD hunk map (%llu bytes at %llu) lies beyond the end of the file.",
            static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(header.mapoffset));
    std::vector<uint8_t> raw(bytes);
    if (!read_at(header.mapoffset, raw.data(), raw.size()))
        return fail(CHDERR_READ_ERROR, "The CHD hunk map could not be read.");
    map.resize(hunks);
    for (uint32_t i = 0; i < hunks; ++i) {
        uint64_t word = be(&raw[size_t{i} * 4], 4);
        MapEntry& e = map[i];
        // Position 0 would be the file header, so the value is free to mean "not stored".
        if (word == 0) {
            e = {0, 0, 0, kZero};
            continue;
        }
        // The word is held in 64 bits, so the product of two 32-bit numbers cannot overflow.
        e = {word * header.hunkbytes, header.hunkbytes, 0, kNone};
        if (e.offset > file_size || header.hunkbytes > file_size - e.offset)
            return fail(CHDERR_INVALID_FILE, "CHD hunk %u is stored beyond the end of the file.", i);
    }
    map_has_crc = false;
    return CHDERR_NONE;
}

// Expands the bit-packed map in three passes: the types of all hunks, then each hunk's fields,
// then checks on the finished entries. The stream holds all type symbols ahead of the first field,
// so the first two passes cannot be merged. The sizes are weighed against each other before
// anything is allocated from them.
chd_error chd_file::load_compressed_map() {
    const uint32_t hunks = header.totalhunks;
    uint8_t mh[16];
    if (header.mapoffset > file_size || file_size - header.mapoffset < 16 ||
        !read_at(header.mapoffset, mh, 16))
        return fail(CHDERR_INVALID_FILE, "The CHD map header at %llu lies beyond the end of the file.",
                    static_cast<unsigned long long>(header.mapoffset));
    const uint64_t map_bytes = be(mh, 4);
    const uint64_t first_offset = be(mh + 4, 6);
    const uint16_t map_crc = static_cast<uint16_t>(be(mh + 10, 2));
    const int length_bits = mh[12], self_bits = mh[13], parent_bits = mh[14];
    if (map_bytes > file_size - header.mapoffset - 16)
        return fail(CHDERR_INVALID_FILE, "The CHD map (%llu bytes) runs past the end of the file.",
                    static_cast<unsigned long long>(map_bytes));
    // A type symbol plus at most 32 + 16 bits of fields per hunk, plus the table.
    if (map_bytes > uint64_t{hunks} * 8 + 64)
        return fail(CHDERR_INVALID_FILE, "The CHD map is %llu bytes, too long for %u hunks.",
                    static_cast<unsigned long long>(map_bytes), hunks);
    // The densest coding is a 3-symbol run of 274 hunks in at least 3 bits.
    if (hunks > (map_bytes * 8 / 3 + 1) * 274)
        return fail(CHDERR_INVALID_FILE, "The CHD map (%llu bytes) is too short for %u hunks.",
                    static_cast<unsigned long long>(map_bytes), hunks);
    if (length_bits > 32 || self_bits > 32 || parent_bits > 32)
        return fail(CHDERR_INVALID_FILE, "The CHD map field widths (%d, %d, %d bits) exceed 32 bits.",
                    length_bits, self_bits, parent_bits);
    std::vector<uint8_t> bits(map_bytes);
    if (!read_at(header.mapoffset + 16, bits.data(), bits.size()))
        return fail(CHDERR_READ_ERROR, "The CHD map could not be read.");

    BitReader br(bits.data(), bits.size());
    Huffman huff(16, 8);
    if (!huff.import_rle(br))
        return fail(CHDERR_DECOMPRESSION_ERROR, "The CHD map's Huffman table is invalid.");
    map.resize(hunks);
    uint8_t last_type = 0;
    uint32_t repeat = 0;
    for (uint32_t i = 0; i < hunks; ++i) {
        if (repeat) {
            // Inside a run no bits are read. A run that reaches beyond the last hunk simply ends
            // with the loop.
            map[i].type = last_type;
            --repeat;
            continue;
        }
        int s = huff.decode(br);
        if (s == 7 || s == 8) {
            int a = huff.decode(br);
            int b = s == 8 ? huff.decode(br) : 0;
            if (a < 0 || b < 0) return fail(CHDERR_DECOMPRESSION_ERROR, "The CHD map holds an invalid code.");
            // The current hunk also takes the repeated type, so a run covers one hunk more than
            // `repeat`. Symbol 7 with a = 1 gives 3, a run of 4; symbol 8 with a = 1 and b = 2
            // gives 2 + 16 + 16 + 2 = 36, a run of 37. last_type stays as it was, so two runs may
            // follow each other.
            repeat = s == 7 ? 2 + static_cast<uint32_t>(a) : 2 + 16 + 16 * static_cast<uint32_t>(a) + b;
            map[i].type = last_type;
        } else if (s < 0) {
            return fail(CHDERR_DECOMPRESSION_ERROR, "The CHD map holds an invalid code.");
        } else {
            map[i].type = last_type = static_cast<uint8_t>(s);
        }
    }

    // Stored blocks lie back to back, so the map carries lengths and the offsets are a running
    // sum. With first_offset 1000 and lengths 300 and 200, the blocks start at 1000 and 1300, and
    // the next one at 1500. Self and parent references do not move `cur`.
    uint64_t cur = first_offset, last_self = 0, last_parent = 0;
    const uint64_t units_per_hunk = header.hunkbytes / header.unitbytes;
    uint16_t crc = 0xFFFF;  // over the expanded 12-byte records
    for (uint32_t i = 0; i < hunks; ++i) {
        MapEntry& e = map[i];
        uint8_t t = e.type;
        e.length = 0, e.crc = 0, e.offset = 0;
        switch (t) {
            case 0:
            case 1:
            case 2:
            case 3:
                e.length = br.read(length_bits);
                e.crc = static_cast<uint16_t>(br.read(16));
                e.offset = cur;
                cur += e.length;
                break;
            // A raw hunk has no length field, since its length is the hunk size.
            case kNone:
                e.crc = static_cast<uint16_t>(br.read(16));
                e.length = header.hunkbytes;
                e.offset = cur;
                cur += header.hunkbytes;
                break;
            case 5:
                e.offset = last_self = br.read(self_bits);
                break;
            case 6:
                e.offset = last_parent = br.read(parent_bits);
                break;
            // Types 9 to 13 are shorthand for references predictable from the last one: 9 repeats
            // the last self reference and 10 takes the hunk after it. They are stored as the plain
            // types, so the rest of the reader does not meet them.
            case 9:
                e.offset = last_self, t = kSelf;
                break;
            case 10:
                e.offset = ++last_self, t = kSelf;
                break;
            // The parent unit at the hunk's own position: with 8 units per hunk, hunk 10 refers to
            // unit 80. Type 12 repeats the last parent reference, and type 13 moves it on by one
            // hunk's units.
            case 11:
                e.offset = last_parent = uint64_t{i} * header.hunkbytes / header.unitbytes, t = kParent;
                break;
            case 12:
                e.offset = last_parent, t = kParent;
                break;
            case 13:
                e.offset = last_parent += units_per_hunk, t = kParent;
                break;
            default:
                return fail(CHDERR_DECOMPRESSION_ERROR, "The CHD map gives hunk %u the unknown type %u.", i,
                            t);
        }
        e.type = t;
        // The map's checksum covers this expanded form, not the packed bits: type, 3-byte length,
        // 6-byte offset and CRC, with shorthand types already replaced. `t` must therefore be
        // final here.
        uint8_t r[12];
        r[0] = t;
        put_be(r + 1, e.length, 3);
        put_be(r + 4, e.offset, 6);
        put_be(r + 10, e.crc, 2);
        crc = crc16_update(crc, r, sizeof r);
    }
    // One test after the loops is enough: reading past the end yields zeros, and the loops are
    // bounded by the hunk count.
    if (br.overflowed()) return fail(CHDERR_DECOMPRESSION_ERROR, "The CHD map ends before its last hunk.");
    if (crc != map_crc)
        return fail(CHDERR_DECOMPRESSION_ERROR, "The CHD map fails its CRC check (0x%04X, expected 0x%04X).",
                    crc, map_crc);

    // Runs after the checksum, so a damaged map is reported as damaged and not as one that needs a
    // parent or an unknown codec. read_hunk relies on what is checked here and does not repeat it.
    for (uint32_t i = 0; i < hunks; ++i) {
        const MapEntry& e = map[i];
        if (e.type < 4) {
            uint32_t codec = header.compression[e.type];
            if (!is_known_codec(codec))
                return fail(CHDERR_UNSUPPORTED_FORMAT,
                            "CHD hunk %u uses codec slot %u, which holds unknown codec '%s'.", i, e.type,
                            fourcc_text(codec).c_str());
            // The upper bound is the size of `block`, into which read_hunk loads the stored bytes.
            if (e.length == 0 || e.length > header.hunkbytes)
                return fail(CHDERR_INVALID_FILE,
                            "CHD hunk %u has a stored length of %u bytes (hunk size %u).", i, e.length,
                            header.hunkbytes);
        }
        if (e.type <= kNone && (e.offset > file_size || e.length > file_size - e.offset))
            return fail(CHDERR_INVALID_FILE, "CHD hunk %u is stored beyond the end of the file.", i);
        // Keeps read_hunk's map lookups in range. A direct loop is refused here, while references
        // to later hunks are allowed.
        if (e.type == kSelf && (e.offset >= hunks || e.offset == i))
            return fail(CHDERR_INVALID_FILE, "CHD hunk %u refers to hunk %llu, which is invalid.", i,
                        static_cast<unsigned long long>(e.offset));
        if (e.type == kParent)
            return fail(CHDERR_REQUIRES_PARENT, "CHD hunk %u refers to a parent CHD, which is not supported.",
                        i);
    }
    map_has_crc = true;
    return CHDERR_NONE;
}

// Walks a linked list of 16-byte entry headers, each holding the file offset of the next, with 0
// as the end. File order is kept, and the index given to chd_get_metadata counts in that order.
chd_error chd_file::load_metadata() {
    uint64_t off = header.metaoffset;
    // The file size gives a tighter limit for small files: distinct entries need 16 bytes each, so
    // a 1600-byte file stops at 101.
    const uint64_t cap = std::min<uint64_t>(kMaxMetadataEntries, file_size / 16 + 1);
    while (off != 0) {
        if (meta.size() >= cap)
            return fail(CHDERR_INVALID_FILE, "The CHD metadata chain is cyclic or longer than %llu entries.",
                        static_cast<unsigned long long>(cap));
        uint8_t h[16];
        if (off > file_size || file_size - off < 16 || !read_at(off, h, 16))
            return fail(CHDERR_INVALID_FILE,
                        "CHD metadata entry %zu at %llu lies beyond the end of the file.", meta.size(),
                        static_cast<unsigned long long>(off));
        MetaEntry m{static_cast<uint32_t>(be(h, 4)), h[4], static_cast<uint32_t>(be(h + 5, 3)), off + 16};
        // The test above leaves at least 16 bytes after `off`, so m.offset is within the file and
        // this subtraction cannot wrap.
        if (m.length > file_size - m.offset)
            return fail(CHDERR_INVALID_FILE,
                        "CHD metadata entry %zu (%u bytes) runs past the end of the file.", meta.size(),
                        m.length);
        meta.push_back(m);
        off = be(h + 8, 8);
    }
    return CHDERR_NONE;
}

// Decodes headerless deflate data and succeeds when the output is filled exactly. Later calls
// reset the existing state, which spares zlib's allocations for each hunk.
bool chd_file::inflate_raw(const uint8_t* src, size_t len, uint8_t* dst, size_t dst_len) {
    if (!inflater_ready) {
        // Negative window bits select raw deflate with no zlib header or checksum; 15 is the
        // largest window and so accepts any stream.
        if (inflateInit2(&inflater, -15) != Z_OK) return false;
        inflater_ready = true;
    } else if (inflateReset(&inflater) != Z_OK) {
        return false;
    }
    inflater.next_in = const_cast<Bytef*>(src);
    inflater.avail_in = static_cast<uInt>(len);
    inflater.next_out = dst;
    inflater.avail_out = static_cast<uInt>(dst_len);
    int r = inflate(&inflater, Z_FINISH);
    // zlib can fill the output before it has processed the end-of-stream code, and then reports
    // Z_OK or Z_BUF_ERROR. The full output buffer decides; a corrupt stream gives Z_DATA_ERROR and
    // fails.
    return (r == Z_STREAM_END || r == Z_OK || r == Z_BUF_ERROR) && inflater.avail_out == 0;
}

// The stored stream has no LZMA header, so the decoder must be told the properties that a header
// would give. lc, lp, pb and the dictionary size replace the preset's values; a wrong lc, lp or pb
// would decode to garbage.
bool chd_file::lzma_raw(const uint8_t* src, size_t len, uint8_t* dst, size_t dst_len) {
    lzma_options_lzma opt;
    // Returns true on failure, the reverse of most calls here.
    if (lzma_lzma_preset(&opt, 0)) return false;
    opt.dict_size = lzma_dict_size(static_cast<uint32_t>(dst_len));
    opt.lc = 3, opt.lp = 0, opt.pb = 2;
    opt.preset_dict = nullptr, opt.preset_dict_size = 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_used = true;
    if (lzma_raw_decoder(&lzma, filters) != LZMA_OK) return false;
    lzma.next_in = src;
    lzma.avail_in = len;
    lzma.next_out = dst;
    lzma.avail_out = dst_len;
    // No end marker: the stream is complete when the output is full.
    for (int round = 0; round < 4 && lzma.avail_out; ++round) {
        // The round limit and the test for used-up input make a truncated stream end as a failure
        // instead of a loop.
        lzma_ret r = lzma_code(&lzma, LZMA_RUN);
        if (r != LZMA_OK || lzma.avail_in == 0) break;
    }
    return lzma.avail_out == 0;
}

// Demands exactly dst_len bytes: a shorter result is no zstd error, but it would leave old data at
// the end of the buffer.
bool chd_file::zstd_raw(const uint8_t* src, size_t len, uint8_t* dst, size_t dst_len) {
    if (!zstd && !(zstd = ZSTD_createDCtx())) return false;
    size_t r = ZSTD_decompressDCtx(zstd, dst, dst_len, src, len);
    return !ZSTD_isError(r) && r == dst_len;
}

// The block is a packed code table followed directly by one symbol per output byte. The symbol
// count comes from dst_len, not from the stream. Building the tables can throw bad_alloc, which
// chd_read catches.
bool chd_file::huff_raw(const uint8_t* src, size_t len, uint8_t* dst, size_t dst_len) {
    BitReader br(src, len);
    Huffman huff(256, 16);
    if (!huff.import_huffman(br)) return false;
    for (size_t i = 0; i < dst_len; ++i) {
        int s = huff.decode(br);
        if (s < 0) return false;
        dst[i] = static_cast<uint8_t>(s);
    }
    return !br.overflowed();
}

// Decodes bare FLAC frames until `samples` are written. The decoder object is kept between calls,
// while `job` lives on this stack frame, so the decoder must be finished before returning.
bool chd_file::flac_raw(const uint8_t* src, size_t len, uint8_t* dst, uint32_t samples, bool big_endian,
                        size_t* used) {
    if (!flac && !(flac = FLAC__stream_decoder_new())) return false;
    FlacJob job{src, len, 0, dst, samples, 0, big_endian, false};
    if (FLAC__stream_decoder_init_stream(flac, flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write,
                                         nullptr, flac_error, &job) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return false;
    bool ok = true;
    // Each round decodes one frame; a frame holds at least one sample.
    for (uint32_t round = 0; ok && job.samples_done < samples; ++round) {
        uint32_t before = job.samples_done;
        ok = FLAC__stream_decoder_process_single(flac) && !job.failed;
        FLAC__StreamDecoderState st = FLAC__stream_decoder_get_state(flac);
        if (st == FLAC__STREAM_DECODER_END_OF_STREAM || st == FLAC__STREAM_DECODER_ABORTED) ok = false;
        // Stops a decoder that reports success without producing samples. The first five rounds
        // are let through without progress.
        if (job.samples_done == before && round > 4) ok = false;
    }
    FLAC__uint64 pos = 0;
    // The tell callback reports bytes handed over, and libFLAC subtracts those it still has
    // buffered. The result is the end of the last decoded frame, where decode_cd finds the subcode
    // data.
    if (ok && used) ok = FLAC__stream_decoder_get_decode_position(flac, &pos) && pos <= len;
    if (used) *used = static_cast<size_t>(pos);
    // Returns the decoder to its uninitialized state; without that the next init_stream call would
    // be refused.
    FLAC__stream_decoder_finish(flac);
    return ok && job.samples_done == samples;
}

// CD codecs compress the 2352-byte sector areas of all frames as one stream and the 96-byte
// subcode areas as another. Both are decoded into scratch buffers and then interleaved into
// 2448-byte frames. Except for FLAC, the block opens with a bitmap of frames whose sync and parity
// were left out and the length of the first stream.
bool chd_file::decode_cd(uint32_t codec, const uint8_t* src, uint32_t len, uint8_t* out) {
    const uint32_t frames = header.hunkbytes / CD_FRAME_SIZE;
    const size_t sector_bytes = size_t{frames} * CD_MAX_SECTOR_DATA;
    const size_t sub_bytes = size_t{frames} * CD_MAX_SUBCODE_DATA;
    if (sectors.size() != sector_bytes) sectors.resize(sector_bytes), subcode.resize(sub_bytes);
    const uint8_t* bitmap = nullptr;
    if (codec == CHD_CODEC_CD_FLAC) {
        size_t used = 0;
        // A frame holds 2352 / 4 = 588 stereo samples, so 8 frames ask for 4704. There is no
        // length field: `used` marks where the deflate stream of the subcode starts. `bitmap`
        // stays null, so no parity is written into audio.
        if (!flac_raw(src, len, sectors.data(), frames * (CD_MAX_SECTOR_DATA / 4), true, &used)) return false;
        if (!inflate_raw(src + used, len - used, subcode.data(), sub_bytes)) return false;
    } else {
        const uint32_t bitmap_bytes = (frames + 7) / 8;
        // The length field grows to 3 bytes once a hunk reaches 65536 bytes. A hunk of 8 frames is
        // 19584 bytes: one bitmap byte and two length bytes, so sector data starts at 3, and with
        // a base_len of 5000 the subcode starts at 5003.
        const uint32_t size_bytes = header.hunkbytes < 65536 ? 2 : 3;
        if (len < bitmap_bytes + size_bytes) return false;
        bitmap = src;
        const uint64_t base_len = be(src + bitmap_bytes, static_cast<int>(size_bytes));
        const uint32_t head = bitmap_bytes + size_bytes;
        // The length comes from the block itself. This test keeps `sub` within the block and
        // sub_len from wrapping.
        if (base_len > len - head) return false;
        const uint8_t* base = src + head;
        const uint8_t* sub = base + base_len;
        const size_t sub_len = len - head - base_len;
        bool ok;
        if (codec == CHD_CODEC_CD_ZSTD)
            ok = zstd_raw(base, base_len, sectors.data(), sector_bytes) &&
                 zstd_raw(sub, sub_len, subcode.data(), sub_bytes);
        else if (codec == CHD_CODEC_CD_LZMA)
            ok = lzma_raw(base, base_len, sectors.data(), sector_bytes) &&
                 inflate_raw(sub, sub_len, subcode.data(), sub_bytes);
        else
            ok = inflate_raw(base, base_len, sectors.data(), sector_bytes) &&
                 inflate_raw(sub, sub_len, subcode.data(), sub_bytes);
        if (!ok) return false;
    }
    for (uint32_t k = 0; k < frames; ++k) {
        uint8_t* frame = out + size_t{k} * CD_FRAME_SIZE;
        std::memcpy(frame, &sectors[size_t{k} * CD_MAX_SECTOR_DATA], CD_MAX_SECTOR_DATA);
        std::memcpy(frame + CD_MAX_SECTOR_DATA, &subcode[size_t{k} * CD_MAX_SUBCODE_DATA],
                    CD_MAX_SUBCODE_DATA);
        // Bit k, lowest bit first within each byte, marks a frame to be completed. The sector must
        // already be in place, as the parity is computed from its contents. The hunk's CRC is
        // taken over the finished frames in read_hunk, so it covers the regenerated bytes too.
        if (bitmap && (bitmap[k / 8] >> (k % 8)) & 1) {
            std::memcpy(frame, cd_sync_pattern, sizeof cd_sync_pattern);
            cd_ecc_generate(frame);
        }
    }
    return true;
}

// Fills a whole hunk at `out` or returns false, in which case `out` may be partly written. The
// default branch may assume a CD codec because load_compressed_map refuses hunks with unknown
// ones.
bool chd_file::decode_block(uint32_t codec, const uint8_t* src, uint32_t len, uint8_t* out) {
    const uint32_t n = header.hunkbytes;
    switch (codec) {
        case CHD_CODEC_ZLIB:
            return inflate_raw(src, len, out, n);
        case CHD_CODEC_LZMA:
            return lzma_raw(src, len, out, n);
        case CHD_CODEC_ZSTD:
            return zstd_raw(src, len, out, n);
        case CHD_CODEC_HUFFMAN:
            return huff_raw(src, len, out, n);
        case CHD_CODEC_FLAC:
            // The first byte tells the byte order of the samples: 'L' for little-endian, 'B' for
            // big-endian. The CD form has no such byte and is written big-endian.
            if (len < 1 || (src[0] != 'L' && src[0] != 'B')) return false;
            return flac_raw(src + 1, len - 1, out, n / 4, src[0] == 'B', nullptr);
        default:
            return decode_cd(codec, src, len, out);
    }
}

// Resolves references, decodes into the cache if the hunk is not there yet, verifies it and copies
// it out. `out` must hold hunkbytes bytes and is untouched on failure. Going through the cache
// makes small sequential reads within a hunk cheap, as does reading hunks that refer to the same
// stored one.
chd_error chd_file::read_hunk(uint32_t hunk, uint8_t* out) {
    if (hunk >= header.totalhunks)
        return fail(CHDERR_HUNK_OUT_OF_RANGE, "CHD hunk %u is out of range (the file has %u hunks).", hunk,
                    header.totalhunks);
    uint32_t stored = hunk;
    for (int hop = 0; map[stored].type == kSelf; ++hop) {
        if (hop == kMaxSelfHops)
            return fail(CHDERR_DECOMPRESSION_ERROR,
                        "CHD hunk %u starts a self-reference chain that never ends.", hunk);
        stored = static_cast<uint32_t>(map[stored].offset);
    }
    if (cached_hunk != stored) {
        // Invalidated before the buffer is overwritten. If a step below fails, the half-written
        // data cannot pass for a valid hunk on the next call.
        cached_hunk = -1;
        const MapEntry& e = map[stored];
        uint8_t* dst = cache.data();
        if (e.type == kZero) {
            std::memset(dst, 0, header.hunkbytes);
        } else {
            // Raw hunks are read straight into the cache; compressed ones go through `block`,
            // since a codec cannot decode onto its own input.
            uint8_t* src = e.type == kNone ? dst : block.data();
            if (!read_at(e.offset, src, e.length))
                return fail(CHDERR_READ_ERROR, "CHD hunk %u could not be read from the file.", stored);
            if (e.type < 4) {
                uint32_t codec = header.compression[e.type];
                if (!decode_block(codec, src, e.length, dst))
                    return fail(CHDERR_DECOMPRESSION_ERROR,
                                "CHD hunk %u does not decompress with codec '%s'.", stored,
                                fourcc_text(codec).c_str());
            }
            // Covers raw hunks as well as compressed ones. Uncompressed maps store no CRC, so
            // their entries hold 0 and must not be compared.
            if (map_has_crc && crc16(dst, header.hunkbytes) != e.crc)
                return fail(CHDERR_DECOMPRESSION_ERROR, "CHD hunk %u fails its CRC check.", stored);
        }
        cached_hunk = stored;
    }
    std::memcpy(out, cache.data(), header.hunkbytes);
    return CHDERR_NONE;
}

namespace {

// Accepts a null buffer or size 0, which is how chd_open asks for no message. Longer text is cut
// off but stays terminated.
void copy_message(char* dst, size_t size, const char* src) {
    if (!dst || size == 0) return;
    std::snprintf(dst, size, "%s", src);
}

}  // namespace

extern "C" {

// Opens in a fixed order, as each step uses what the one before established: file size, header,
// map, metadata, buffers. On success the caller owns *chd and frees it with chd_close; on failure
// *chd is null and `message` holds the reason.
chd_error chd_open_with_message(const char* filename, int mode, chd_file* parent, chd_file** chd,
                                char* message, size_t message_size) {
    copy_message(message, message_size, "");
    if (chd) *chd = nullptr;
    if (!filename || !chd) {
        copy_message(message, message_size, "chd_open needs a file name and a result pointer.");
        return CHDERR_INVALID_PARAMETER;
    }
    if (mode != CHD_OPEN_READ) {
        copy_message(message, message_size, "CHD files can only be opened read-only.");
        return CHDERR_INVALID_PARAMETER;
    }
    if (parent) {
        copy_message(message, message_size, "Parent CHD files are not supported.");
        return CHDERR_INVALID_PARENT;
    }
    chd_file* f = new (std::nothrow) chd_file;
    if (!f) {
        copy_message(message, message_size, "Out of memory while opening the CHD file.");
        return CHDERR_OUT_OF_MEMORY;
    }
    chd_error err;
    // The vectors allocated while loading can throw, and an exception must not leave through this
    // C interface.
    try {
        err = f->open_file(filename);
        if (err == CHDERR_NONE) err = f->parse_header();
        if (err == CHDERR_NONE)
            err = f->header.compression[0] ? f->load_compressed_map() : f->load_uncompressed_map();
        if (err == CHDERR_NONE) err = f->load_metadata();
        if (err == CHDERR_NONE) {
            // Both buffers get their full size here, once hunkbytes has been checked, so read_hunk
            // does not have to size them.
            f->cache.resize(f->header.hunkbytes);
            f->block.resize(f->header.hunkbytes);
        }
    } catch (const std::bad_alloc&) {
        err = f->fail(CHDERR_OUT_OF_MEMORY, "Out of memory while reading the CHD map.");
    }
    if (err != CHDERR_NONE) {
        // Copied before the delete, because the text lives inside the object.
        copy_message(message, message_size, f->message);
        delete f;
        return err;
    }
    f->message[0] = 0;
    *chd = f;
    return CHDERR_NONE;
}

chd_error chd_open(const char* filename, int mode, chd_file* parent, chd_file** chd) {
    return chd_open_with_message(filename, mode, parent, chd, nullptr, 0);
}

void chd_close(chd_file* chd) {
    delete chd;
}

// The pointer refers into the handle and is valid until chd_close.
const chd_header* chd_get_header(chd_file* chd) {
    return chd ? &chd->header : nullptr;
}

// Finds match number searchindex, counting from 0 among entries with the wanted tag, or among all
// entries for the wildcard. The payload is cut to outputlen, but *resultlen reports its full
// length. A caller can therefore pass outputlen 0 with a null buffer to learn the size and then
// call again.
chd_error chd_get_metadata(chd_file* chd, uint32_t searchtag, uint32_t searchindex, void* output,
                           uint32_t outputlen, uint32_t* resultlen, uint32_t* resulttag,
                           uint8_t* resultflags) {
    if (!chd) return CHDERR_INVALID_PARAMETER;
    if (outputlen && !output)
        return chd->fail(CHDERR_INVALID_PARAMETER, "Metadata output buffer is missing.");
    uint32_t seen = 0;
    for (const MetaEntry& m : chd->meta) {
        if (searchtag != CHDMETATAG_WILDCARD && m.tag != searchtag) continue;
        // Counts just the entries that passed the tag test, so index 1 means the second entry with
        // that tag, wherever it stands in the chain.
        if (seen++ != searchindex) continue;
        uint32_t n = std::min(outputlen, m.length);
        if (n && !chd->read_at(m.offset, output, n))
            return chd->fail(CHDERR_READ_ERROR, "CHD metadata could not be read from the file.");
        if (resultlen) *resultlen = m.length;
        if (resulttag) *resulttag = m.tag;
        if (resultflags) *resultflags = m.flags;
        return CHDERR_NONE;
    }
    return chd->fail(CHDERR_METADATA_NOT_FOUND, "The CHD has no metadata '%s' number %u.",
                     fourcc_text(searchtag).c_str(), searchindex);
}

// Writes header.hunkbytes bytes to `buffer`, also for a last hunk that the logical size fills only
// in part. On failure the reason can be read with chd_last_message.
chd_error chd_read(chd_file* chd, uint32_t hunknum, void* buffer) {
    if (!chd) return CHDERR_INVALID_PARAMETER;
    if (!buffer) return chd->fail(CHDERR_INVALID_PARAMETER, "chd_read needs an output buffer.");
    try {
        return chd->read_hunk(hunknum, static_cast<uint8_t*>(buffer));
    } catch (const std::bad_alloc&) {
        chd->cached_hunk = -1;
        return chd->fail(CHDERR_OUT_OF_MEMORY, "Out of memory while decoding CHD hunk %u.", hunknum);
    }
}

// Reports the map's own entry without following self references or reading the file. Its errors
// are returned without changing the stored message.
chd_error chd_get_hunk_kind(chd_file* chd, uint32_t hunknum, chd_hunk_kind* kind) {
    if (!chd || !kind) return CHDERR_INVALID_PARAMETER;
    if (hunknum >= chd->header.totalhunks) return CHDERR_HUNK_OUT_OF_RANGE;
    *kind = static_cast<chd_hunk_kind>(chd->map[hunknum].type);
    return CHDERR_NONE;
}

// Text of the latest failure on this handle. A successful read does not clear it, so it means
// something just after an error code. The pointer is valid until chd_close, and the next failure
// overwrites the text.
const char* chd_last_message(const chd_file* chd) {
    return chd ? chd->message : "";
}

// Returns static text that depends on the code alone; chd_last_message gives the sentence with the
// details. The switch has no default, so compilers can warn when a new enumerator lacks its text.
const char* chd_error_string(chd_error err) {
    switch (err) {
        case CHDERR_NONE:
            return "no error";
        case CHDERR_NO_INTERFACE:
            return "no drive interface";
        case CHDERR_OUT_OF_MEMORY:
            return "out of memory";
        case CHDERR_INVALID_FILE:
            return "invalid file";
        case CHDERR_INVALID_PARAMETER:
            return "invalid parameter";
        case CHDERR_INVALID_DATA:
            return "invalid data";
        case CHDERR_FILE_NOT_FOUND:
            return "file not found";
        case CHDERR_REQUIRES_PARENT:
            return "requires parent";
        case CHDERR_FILE_NOT_WRITEABLE:
            return "file not writeable";
        case CHDERR_READ_ERROR:
            return "read error";
        case CHDERR_WRITE_ERROR:
            return "write error";
        case CHDERR_CODEC_ERROR:
            return "codec error";
        case CHDERR_INVALID_PARENT:
            return "invalid parent";
        case CHDERR_HUNK_OUT_OF_RANGE:
            return "hunk out of range";
        case CHDERR_DECOMPRESSION_ERROR:
            return "decompression error";
        case CHDERR_COMPRESSION_ERROR:
            return "compression error";
        case CHDERR_CANT_CREATE_FILE:
            return "can't create file";
        case CHDERR_CANT_VERIFY:
            return "can't verify file";
        case CHDERR_NOT_SUPPORTED:
            return "operation not supported";
        case CHDERR_METADATA_NOT_FOUND:
            return "can't find metadata";
        case CHDERR_INVALID_METADATA_SIZE:
            return "invalid metadata size";
        case CHDERR_UNSUPPORTED_VERSION:
            return "unsupported CHD version";
        case CHDERR_VERIFY_INCOMPLETE:
            return "incomplete verify";
        case CHDERR_INVALID_METADATA:
            return "invalid metadata";
        case CHDERR_INVALID_STATE:
            return "invalid state";
        case CHDERR_OPERATION_PENDING:
            return "operation pending";
        case CHDERR_NO_ASYNC_OPERATION:
            return "no async operation in progress";
        case CHDERR_UNSUPPORTED_FORMAT:
            return "unsupported format";
    }
    // Reached for a number that matches no case, such as one cast from an integer.
    return "unknown error";
}

}  // extern "C"

// Inserting an enumerator ahead of this one would shift its number; the build then stops here.
static_assert(CHDERR_METADATA_NOT_FOUND == 19, "the disc reader tests result 19 for missing metadata");
