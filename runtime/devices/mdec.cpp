/* MDEC, the macroblock video decoder. Owns the decoder record, the command set
 * (quantisation and scale tables, decode), run-length decoding, the integer
 * inverse DCT with its vectorised fast path, YCrCb to 15/24-bit conversion, the
 * ports, the DMA entry points, the snapshot record and the diagnostics. The bus
 * and the DMA controller deliver the words; a decode runs inside the call that
 * delivers its last parameter word.
 *
 * Design notes (invariants every function keeps):
 * - param_count <= param_alloc; halfwords are stored only below param_alloc.
 * - output_pos <= output_len <= output_alloc; output waiting = pos < len.
 * - busy = 1 only while a command collects parameters (count < capacity). */
#include "runtime/devices/mdec.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/devices/mdec_internal.h"
#include "state/crash_trace.h"

// The bulk DMA path leans on this as well: it copies whole words into the halfword buffer with
// memcpy, which puts the low halfword first only on a little-endian host.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are copied as little-endian");

namespace {

// A single static instance holds everything, including the two heap buffers it owns. Code that
// clears the record must carry over or free params and output first, as control_write and
// mdec_init do.
struct MdecState {
    uint32_t command;         // last command word
    uint32_t param_capacity;  // halfwords the current command needs
    uint32_t param_count;     // halfwords received so far
    uint16_t* params;         // growable halfword buffer
    uint32_t param_alloc;     // its size in halfwords
    uint8_t* output;          // growable decoded output
    // Reading moves output_pos and leaves this total alone; when the last byte has been taken both
    // go back to 0, which is what lets new input in again.
    uint32_t output_len;      // bytes waiting
    uint32_t output_pos;      // bytes of it already read
    uint32_t output_alloc;    // its size in bytes
    uint8_t quant_y[64];      // luminance / monochrome table
    uint8_t quant_c[64];      // Cr / Cb table
    int16_t scale[64];        // transposed, divided by 8
    uint8_t set_bit15;        // command bit 25
    uint8_t signed_out;       // command bit 26
    uint8_t depth;            // command bits 27-28
    uint8_t current_block;    // status bits 18-16; 4 after every command
    uint8_t busy;             // collecting parameters
    uint8_t spare;            // always 0
    uint8_t data_in_enable;   // control bit 30
    uint8_t data_out_enable;  // control bit 29
    uint32_t last_status;     // status word last read
    uint32_t macroblocks;     // completed by the current decode (monochrome: blocks)
    uint32_t blocks;          // run-length blocks decoded by the current decode
    // Stays 0 while a decode runs. For colour, 2 plus the number of finished blocks marks an early
    // end, so data that ends after Cr, Cb and Y1 gives 5.
    uint32_t end_state;       // 1 complete, 3-7 stopped inside a macroblock
    uint32_t consumed;        // parameter halfwords consumed
    uint32_t given;           // parameter halfwords given
    uint32_t dma_in_words;    // words delivered by channel 0
    uint32_t words_read;      // output words read since the decode
    uint32_t underruns;       // reads with no output waiting
};

MdecState mdec;

// Negative, so it cannot be mistaken for a cycle count taken when a colour decode finished.
constexpr int64_t kNoColorDecode = -1000;
// A decode command counts 32-bit words in 16 bits, hence 2 * 65535 = 131070 halfwords. store_param
// refuses to grow the buffer for a larger capacity.
constexpr uint32_t kMaxCommandHalfwords = 2u * 0xFFFFu;  // largest capacity a command word sets
constexpr uint32_t kTraceRecords = 4096;

MdecEventEntry* mdec_trace;  // allocated on first use; nothing records yet
uint64_t mdec_trace_seq;

// Snapshot record, fixed part. Copied as one block (host is little-endian).
struct __attribute__((packed)) MdecSnapshotFixed {
    uint32_t version;
    uint32_t command;
    uint32_t param_capacity;
    uint32_t last_status;
    uint32_t macroblocks;
    uint32_t blocks;
    uint32_t end_state;
    uint32_t consumed;
    uint32_t given;
    uint32_t dma_in_words;
    uint32_t words_read;
    uint32_t underruns;
    uint32_t output_pos;
    uint32_t reserved0;
    uint32_t reserved1;
    uint8_t set_bit15;
    uint8_t signed_out;
    uint8_t depth;
    uint8_t current_block;
    uint8_t busy;
    uint8_t spare;
    uint8_t data_in_enable;
    uint8_t data_out_enable;
    uint8_t quant_y[64];
    uint8_t quant_c[64];
    int16_t scale[64];
    uint32_t param_count;  // P
    uint32_t output_len;   // L
    int64_t color_age;     // cycles since the last colour decode, -1 = none
};
// The 15 leading words, 8 flag bytes, two 64-byte tables, 128-byte scale table, two counts and the
// 64-bit age add up to 340. color_age sits at offset 332, which is not a multiple of 8, so the
// layout depends on the struct being packed.
static_assert(sizeof(MdecSnapshotFixed) == 340, "MDEC snapshot fixed part");
static_assert(offsetof(MdecSnapshotFixed, command) == 4);
static_assert(offsetof(MdecSnapshotFixed, output_pos) == 48);
static_assert(offsetof(MdecSnapshotFixed, set_bit15) == 60);
static_assert(offsetof(MdecSnapshotFixed, data_out_enable) == 67);
static_assert(offsetof(MdecSnapshotFixed, quant_y) == 68);
static_assert(offsetof(MdecSnapshotFixed, quant_c) == 132);
static_assert(offsetof(MdecSnapshotFixed, scale) == 196);
static_assert(offsetof(MdecSnapshotFixed, param_count) == 324);
static_assert(offsetof(MdecSnapshotFixed, output_len) == 328);
static_assert(offsetof(MdecSnapshotFixed, color_age) == 332);
// Version written by mdec_snapshot_write. The reader also takes version 1, with its own rule for
// color_age, so a layout change needs a new number and a matching branch there.
constexpr uint32_t kSnapshotVersion = 2;
constexpr uint32_t kSnapshotFixed = sizeof(MdecSnapshotFixed);
// Both limits come to 8 MiB of payload (0x400000 halfwords, 0x800000 bytes) and bound what a
// restored record can make the buffers grow to.
constexpr uint32_t kSnapshotMaxParams = 0x400000;
constexpr uint32_t kSnapshotMaxOutput = 0x800000;

inline int clamp_int(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}
// Low 9 bits as a signed number, then clamped to -128..127.
inline int wrap9_clamp(int32_t s) {
    // Wrapping comes before clamping, so large sums change sign: 200 fits in 9 bits and clamps to
    // 127, while 300 becomes 300 - 512 = -212 and clamps to -128. The vector paths have to
    // reproduce this order.
    int32_t w = (int32_t)((uint32_t)s << 23) >> 23;
    return clamp_int(w, -128, 127);
}

int64_t now_cycle() {
    return (int64_t)psx_cycle_count;
}

bool output_waiting() {
    return mdec.output_pos < mdec.output_len;
}

// Grows the parameter buffer to hold `need` halfwords (256, doubling).
bool grow_params(uint32_t need) {
    if (mdec.param_alloc >= need) return true;
    // The 256 minimum also covers the 64 halfwords that the table commands read, even when a
    // restored capacity is smaller than that. Doubling gives 131072 for the largest command.
    uint64_t size = mdec.param_alloc ? mdec.param_alloc : 256;
    while (size < need) size *= 2;
    // The result goes into a temporary because a failed realloc leaves the old block allocated;
    // the record then still owns it and its size is unchanged.
    void* p = realloc(mdec.params, (size_t)size * sizeof(uint16_t));
    if (!p) return false;
    mdec.params = (uint16_t*)p;
    // Commands read their fixed parameter counts; keep them deterministic.
    memset(mdec.params + mdec.param_alloc, 0, (size_t)(size - mdec.param_alloc) * sizeof(uint16_t));
    // Updated after the new tail has been zeroed, since the memset needs the old size to know
    // where that tail begins.
    mdec.param_alloc = (uint32_t)size;
    return true;
}

// Grows the output buffer to hold `need` bytes (4096, doubling).
bool grow_output(uint64_t need) {
    if (mdec.output_alloc >= need) return true;
    // Doubling from 4096 reaches 0x80000000 exactly, the largest power of two that output_alloc
    // can hold, so bigger requests are refused before the loop.
    if (need > 0x80000000ull) return false;
    uint64_t size = mdec.output_alloc ? mdec.output_alloc : 4096;
    while (size < need) size *= 2;
    void* p = realloc(mdec.output, (size_t)size);
    if (!p) return false;
    mdec.output = (uint8_t*)p;
    mdec.output_alloc = (uint32_t)size;
    return true;
}

// Returns the place for the next bytes without claiming them: the caller adds to output_len after
// writing. The pointer holds only until the next growth, which may move the buffer. On null
// nothing has changed, and execute_decode carries on without storing that block.
uint8_t* reserve_output(uint32_t bytes) {
    if (!grow_output((uint64_t)mdec.output_len + bytes)) return nullptr;
    return mdec.output + mdec.output_len;
}

// Returns to the idle state in which the next data word is taken as a command. The command word
// and its format flags stay, because the status word still reports them.
void drop_command() {
    mdec.param_capacity = 0;
    mdec.param_count = 0;
    mdec.busy = 0;
}

void execute_decode();

// Called by write_data and the bulk DMA path once param_count equals param_capacity. The
// parameters remain in place until the command has run, since a decode takes its length from
// param_count, and are dropped at the end.
void execute_command() {
    const uint32_t kind = mdec.command >> 29;
    const uint16_t* h = mdec.params;
    if (kind == 2) {
        for (int i = 0; i < 32; ++i) {
            // Two table entries per halfword, low byte first: 0x1302 stores 0x02 and then 0x13.
            // The entries stay in the order received, which is the order decode_rle_block indexes
            // them in.
            mdec.quant_y[2 * i] = (uint8_t)h[i];
            mdec.quant_y[2 * i + 1] = (uint8_t)(h[i] >> 8);
        }
        if (mdec.command & 1) {
            for (int i = 0; i < 32; ++i) {
                mdec.quant_c[2 * i] = (uint8_t)h[32 + i];
                mdec.quant_c[2 * i + 1] = (uint8_t)(h[32 + i] >> 8);
            }
        } else {
            // With bit 0 clear the command carries 32 halfwords, and the one table serves both
            // luminance and chroma.
            memcpy(mdec.quant_c, mdec.quant_y, 64);
        }
    } else if (kind == 3) {
        // Entry i goes to row i % 8, column i / 8, so the second value received lands at index 8.
        // The arithmetic shift turns 23170 into 2896 and rounds negative values down.
        for (int i = 0; i < 64; ++i) mdec.scale[(i % 8) * 8 + i / 8] = (int16_t)((int16_t)h[i] >> 3);
    } else if (kind == 1) {
        execute_decode();
    }
    drop_command();
}

// Stores one parameter halfword; a capacity beyond the buffer (only a restored
// snapshot can arrange that) grows it or drops the command.
void store_param(uint16_t half) {
    if (mdec.param_count >= mdec.param_alloc) {
        // drop_command clears busy, so callers test busy again after each store before they go on
        // with the same word or run the command.
        if (mdec.param_capacity > kMaxCommandHalfwords || !grow_params(mdec.param_capacity)) {
            drop_command();
            return;
        }
    }
    mdec.params[mdec.param_count++] = half;
}

// Latches the output format bits from every command word, not just decodes. The word 0x30000020 is
// kind 1 with depth 2 and a length of 32 words, so it waits for 64 halfwords.
void begin_command(uint32_t word) {
    mdec.command = word;
    mdec.set_bit15 = (word >> 25) & 1;
    mdec.signed_out = (word >> 26) & 1;
    mdec.depth = (word >> 27) & 3;
    mdec.current_block = 4;
    mdec.busy = 1;
    mdec.param_count = 0;
    const uint32_t kind = word >> 29;
    uint32_t cap = 0;
    if (kind == 1)
        cap = 2 * (word & 0xFFFF);
    else if (kind == 2)
        cap = (word & 1) ? 64 : 32;
    else if (kind == 3)
        cap = 64;
    mdec.param_capacity = cap;
    // Kinds without parameters, a decode of length 0 and a failed allocation all end here. The
    // unit is idle again at once and the next word starts a new command.
    if (cap == 0 || !grow_params(cap)) drop_command();
}

// A word is either two parameters, low half first, or a command. Waiting output is not checked
// here, unlike in the DMA entry points, so a decode started through the port discards whatever has
// not been read.
void write_data(uint32_t word) {
    if (mdec.busy && mdec.param_count < mdec.param_capacity) {
        store_param((uint16_t)word);
        // Commands from begin_command need an even number of halfwords, but a restored capacity
        // can be odd; the high half of the last word is then ignored.
        if (mdec.busy && mdec.param_count < mdec.param_capacity) store_param((uint16_t)(word >> 16));
        // The busy test matters because drop_command leaves count and capacity both 0, which would
        // otherwise look like a completed command.
        if (mdec.busy && mdec.param_count == mdec.param_capacity) execute_command();
        return;
    }
    begin_command(word);
}

// Samples of one macroblock: Cr, Cb, Y1, Y2, Y3, Y4.
void convert_macroblock(const int16_t (*s)[64], uint8_t depth, uint8_t* out) {
    const mdec_internal::PixelFormat f{depth, mdec.signed_out, mdec.set_bit15};
    const int16_t* cr = s[0];
    const int16_t* cb = s[1];
    for (int i = 0; i < 16; ++i) {
        // Rows 0-7 take Y1 and Y2, rows 8-15 take Y3 and Y4. Row 9 reads s[4] + 8 and, 64 samples
        // further on, the same row of s[5], which relies on the six blocks being contiguous. Its
        // chroma row is 9 / 2 = 4, because each chroma sample covers 2 by 2 pixels.
        const int16_t* yl = s[2 + (i >= 8 ? 2 : 0)] + (i % 8) * 8;
        const int16_t* yr = yl + 64;
        const int16_t* crr = cr + (i / 2) * 8;
        const int16_t* cbr = cb + (i / 2) * 8;
        if (f.depth == 2) {
            // One call converts 8 pixels from 8 luminance and 4 chroma samples into 24 bytes; the
            // right half continues at chroma column 4. Sixteen rows of 48 bytes give the 768 that
            // the caller reserved.
            mdec_internal::mdec_encode_row24_sse2(yl, crr, cbr, f.signed_out, out);
            mdec_internal::mdec_encode_row24_sse2(yr, crr + 4, cbr + 4, f.signed_out, out + 24);
            out += 48;
        } else {
            for (int j = 0; j < 16; ++j) {
                int y = j < 8 ? yl[j] : yr[j - 8];
                out = mdec_internal::emit_rgb_pixel(out, y, crr[j / 2], cbr[j / 2], f);
            }
        }
    }
}

// Runs the whole parameter buffer through run-length decoding, inverse DCT and conversion,
// appending to the output. Earlier output and the per-decode counters are discarded first. Each
// decode_rle_block call consumes at least one halfword, so the loops end at n.
void execute_decode() {
    using namespace mdec_internal;
    ++g_mdec_decode_count;
    const uint32_t n = mdec.param_count;
    const uint16_t* h = mdec.params;
    mdec.output_len = 0;
    mdec.output_pos = 0;
    mdec.macroblocks = 0;
    mdec.blocks = 0;
    mdec.end_state = 0;
    mdec.consumed = 0;
    mdec.given = n;
    mdec.words_read = 0;
    mdec.underruns = 0;

    IdctPrepared prep;
    // Done once per decode, since the scale table cannot change while the decode runs inside this
    // call.
    idct_prepare(mdec.scale, &prep);
    alignas(16) int16_t coeff[64];
    uint32_t pos = 0;
    const uint8_t depth = mdec.depth & 3;  // a restored record may hold any byte

    if (depth < 2) {
        alignas(16) int16_t samples[64];
        while (pos < n) {
            int ac = decode_rle_block(h, n, &pos, mdec.quant_y, coeff);
            ++mdec.blocks;
            // With no AC coefficient the shortcut gives the same samples as the full transform and
            // needs only the first column of the raw scale table.
            if (ac)
                idct_block_sse2(coeff, &prep, samples);
            else
                idct_block_dc_only(coeff, mdec.scale, samples);
            if (uint8_t* out = reserve_output(64)) {
                for (int i = 0; i < 64; ++i) {
                    int v = clamp_int(samples[i], -128, 127);
                    // A sample of -128 becomes 0x80 in signed form and 0 in unsigned form. Depths
                    // 0 and 1 both store one byte per sample.
                    out[i] = mdec.signed_out ? (uint8_t)(int8_t)v : (uint8_t)(v + 128);
                }
                mdec.output_len += 64;
            }
            // Counted even if the output buffer could not grow, so the counter reports what was
            // decoded rather than what was stored.
            ++mdec.macroblocks;
        }
        mdec.end_state = 1;
    } else {
        alignas(16) int16_t samples[6][64];
        const uint32_t mb_bytes = depth == 2 ? 768 : 512;
        // Set in advance because it holds when the loop runs out of data between macroblocks;
        // stopping inside one overwrites it.
        mdec.end_state = 1;
        while (pos < n) {
            int done = 0;
            for (; done < 6; ++done) {
                // The first block needs no test, as the outer loop has just made it. A macroblock
                // cut short here produces no output.
                if (done > 0 && pos >= n) break;
                int ac = decode_rle_block(h, n, &pos, done < 2 ? mdec.quant_c : mdec.quant_y, coeff);
                ++mdec.blocks;
                if (ac)
                    idct_block_sse2(coeff, &prep, samples[done]);
                else
                    idct_block_dc_only(coeff, mdec.scale, samples[done]);
            }
            if (done < 6) {
                // Trailing 0xFE00 padding also ends up here: its last halfword is read as a DC
                // word, done becomes 1, and end_state is 3 although the macroblocks before it were
                // complete.
                mdec.end_state = 2 + (uint32_t)done;
                break;
            }
            if (uint8_t* out = reserve_output(mb_bytes)) {
                convert_macroblock(samples, depth, out);
                mdec.output_len += mb_bytes;
            }
            ++mdec.macroblocks;
        }
    }
    mdec.consumed = pos;
    if (depth >= 2) mdec_last_color_decode_cycle = now_cycle();
}

// Serves both the port and DMA. An empty read returns 0 and counts as an underrun instead of
// waiting.
uint32_t read_output_word() {
    ++mdec.words_read;
    if (!output_waiting()) {
        ++mdec.underruns;
        mdec.output_len = 0;
        mdec.output_pos = 0;
        return 0;
    }
    uint32_t word = 0;
    uint32_t avail = mdec.output_len - mdec.output_pos;
    // Decodes store multiples of 64 bytes, but a restored snapshot can leave any length; missing
    // high bytes of the last word then read as 0.
    uint32_t take = avail < 4 ? avail : 4;
    for (uint32_t i = 0; i < take; ++i) word |= (uint32_t)mdec.output[mdec.output_pos + i] << (8 * i);
    mdec.output_pos += take;
    if (mdec.output_pos >= mdec.output_len) {
        mdec.output_len = 0;
        mdec.output_pos = 0;
    }
    return word;
}

uint32_t status_word() {
    const bool waiting = output_waiting();
    const bool expecting = mdec.busy && mdec.param_count < mdec.param_capacity;
    // Words still needed, minus one, with an odd halfword rounded up: 64 missing halfwords give 31
    // and 3 give 1. When no parameters are expected the field reads 0xFFFF.
    uint32_t s = expecting ? ((((mdec.param_capacity - mdec.param_count + 1) >> 1) - 1) & 0xFFFF) : 0xFFFF;
    s |= (uint32_t)(mdec.current_block & 7) << 16;
    s |= (uint32_t)(mdec.set_bit15 & 1) << 23;
    s |= (uint32_t)(mdec.signed_out & 1) << 24;
    s |= (uint32_t)(mdec.depth & 3) << 25;
    if (waiting && mdec.data_out_enable) s |= 1u << 27;
    // Input is requested only when the output has been drained and the unit is either idle or
    // still collecting parameters.
    if (!waiting && mdec.data_in_enable && (!mdec.busy || expecting)) s |= 1u << 28;
    if (mdec.busy) s |= 1u << 29;
    if (waiting || (mdec.busy && !expecting)) s |= 1u << 30;
    if (!waiting) s |= 1u << 31;
    return s;
}

void control_write(uint32_t value) {
    if (value & 0x80000000u) {
        // Reset clears the record but keeps the tables and both allocations. The pointers are
        // copied out first, since the memset would otherwise lose the buffers. Counts and
        // positions become 0, so their old contents are no longer reachable.
        MdecState keep = mdec;
        memset(&mdec, 0, sizeof mdec);
        memcpy(mdec.quant_y, keep.quant_y, sizeof mdec.quant_y);
        memcpy(mdec.quant_c, keep.quant_c, sizeof mdec.quant_c);
        memcpy(mdec.scale, keep.scale, sizeof mdec.scale);
        mdec.params = keep.params;
        mdec.param_alloc = keep.param_alloc;
        mdec.output = keep.output;
        mdec.output_alloc = keep.output_alloc;
        mdec.depth = 3;
        mdec.current_block = 4;
    }
    // Applied after the reset, which clears both flags; a single write of 0xE0000000 therefore
    // resets the unit and enables both directions.
    mdec.data_in_enable = (value >> 30) & 1;
    mdec.data_out_enable = (value >> 29) & 1;
}

// Advances the caller's state in place. The sequence is fixed by the seed, so a self-check failure
// names the same test block or row on every run.
uint32_t lcg_next(uint32_t& x) {
    x = x * 1664525u + 1013904223u;
    return x;
}

}  // namespace

namespace mdec_internal {

// clang-format off
const uint8_t zigzag_to_linear[64] = {
     0,  8,  1,  2,  9, 16, 24, 17, 10,  3,  4, 11, 18, 25, 32, 40,
    33, 26, 19, 12,  5,  6, 13, 20, 27, 34, 41, 48, 56, 49, 42, 35,
    28, 21, 14,  7, 15, 22, 29, 36, 43, 50, 57, 58, 51, 44, 37, 30,
    23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};
// clang-format on

int decode_rle_block(const uint16_t* h, uint32_t n, uint32_t* pos, const uint8_t* q, int16_t* blk) {
    memset(blk, 0, 64 * sizeof(int16_t));
    uint32_t p = *pos;
    while (p + 1 < n && h[p] == 0xFE00) ++p;
    const uint16_t dc = h[p++];
    const int scale = dc >> 10;
    // The low 10 bits are a signed level; shifting up and back extends the sign, so 0x3FF becomes
    // -1. The upper 6 bits are the block's scale and affect only the AC values.
    int v = (int)((uint32_t)dc << 22) >> 22;
    int c;
    if (q[0] != 0) {
        // Coefficients carry 4 fraction bits and are moved half a unit towards zero: level 10 with
        // table entry 2 gives 320 - 8 = 312, and level -10 gives -312. A zero table entry bypasses
        // this and uses the level times 32.
        c = v * q[0] * 16;
        if (v < 0)
            c += 8;
        else if (v > 0)
            c -= 8;
    } else {
        c = v * 32;
    }
    blk[0] = (int16_t)clamp_int(c, -16384, 16383);
    int ac = 0;
    uint32_t k = 0;
    // A block that fills position 63 ends here without consuming an end code. If 0xFE00 follows,
    // the next call skips it as padding.
    while (p < n && k < 63) {
        const uint16_t w = h[p++];
        if (w == 0xFE00) break;
        // The upper 6 bits count skipped zeros. From k = 0, 0x0805 skips 2 and puts level 5 at k =
        // 3. A run past 63 ends the block with its halfword consumed, which keeps the table
        // indexes below in range.
        k += (uint32_t)(w >> 10) + 1;
        if (k > 63) break;
        v = (int)((uint32_t)w << 22) >> 22;
        const int m = q[k] * scale;
        if (m != 0) {
            // With level 5, table entry 16 and scale 1 this is (80 >> 3) * 16 = 160, then 152
            // after the half-unit step. The table is indexed by k in stream order, before the
            // zigzag mapping.
            c = ((v * m) >> 3) * 16;
            if (v < 0)
                c += 8;
            else if (v > 0)
                c -= 8;
        } else {
            c = v * 32;
        }
        const int16_t stored = (int16_t)clamp_int(c, -16384, 16383);
        blk[zigzag_to_linear[k]] = stored;
        ac |= stored != 0;
    }
    *pos = p;
    return ac;
}

// Plain form of the transform that the fast versions must match bit for bit. The output comes out
// transposed relative to the input: columns of blk drive output rows, which is why the first AC
// value is stored at index 8 rather than 1.
void idct_block_reference(const int16_t* blk, const int16_t* t, int16_t* out) {
    int16_t m[64];
    for (int r = 0; r < 8; ++r)
        for (int n = 0; n < 8; ++n) {
            // Unsigned so that sums wrap modulo 2^32, as the 32-bit vector additions do, instead
            // of overflowing a signed int.
            uint32_t sum = 0;
            for (int k = 0; k < 8; ++k) sum += (uint32_t)((int32_t)blk[r * 8 + k] * t[n * 8 + k]);
            // The intermediate keeps the low 16 bits without saturating; low16_pack exists to do
            // the same.
            m[n * 8 + r] = (int16_t)(uint16_t)((uint32_t)((int32_t)(sum + 0x4000u) >> 15));
        }
    for (int mm = 0; mm < 8; ++mm)
        for (int j = 0; j < 8; ++j) {
            uint32_t sum = 0;
            for (int r = 0; r < 8; ++r) sum += (uint32_t)((int32_t)m[mm * 8 + r] * t[j * 8 + r]);
            out[mm * 8 + j] = (int16_t)wrap9_clamp((int32_t)(sum + 0x4000u) >> 15);
        }
}

// Interleaves table columns 2i and 2i + 1 so that one multiply-add handles two coefficients. lo[i]
// serves scale rows 0-3 and hi[i] rows 4-7.
void idct_prepare(const int16_t* t, IdctPrepared* p) {
    alignas(16) int16_t tt[8][8];  // tt[k][n] = t[n * 8 + k]
    for (int k = 0; k < 8; ++k)
        for (int n = 0; n < 8; ++n) tt[k][n] = t[n * 8 + k];
    for (int i = 0; i < 4; ++i) {
        __m128i a = _mm_load_si128((const __m128i*)tt[2 * i]);
        __m128i b = _mm_load_si128((const __m128i*)tt[2 * i + 1]);
        p->lo[i] = _mm_unpacklo_epi16(a, b);
        p->hi[i] = _mm_unpackhi_epi16(a, b);
    }
}

namespace {

// One pass over eight rows: row r of the result holds, for n = 0..7, the
// rounded dot product of input row r with scale row n, as 32-bit lanes.
inline void idct_row_sums(__m128i row, const IdctPrepared* p, __m128i* lo, __m128i* hi) {
    // Each shuffle repeats one pair of neighbouring inputs, here elements 0 and 1, across the
    // register to line up with the pairs from idct_prepare. Four pairs cover the row.
    const __m128i b0 = _mm_shuffle_epi32(row, 0x00);
    const __m128i b1 = _mm_shuffle_epi32(row, 0x55);
    const __m128i b2 = _mm_shuffle_epi32(row, 0xAA);
    const __m128i b3 = _mm_shuffle_epi32(row, 0xFF);
    __m128i l = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(b0, p->lo[0]), _mm_madd_epi16(b1, p->lo[1])),
                              _mm_add_epi32(_mm_madd_epi16(b2, p->lo[2]), _mm_madd_epi16(b3, p->lo[3])));
    __m128i h = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(b0, p->hi[0]), _mm_madd_epi16(b1, p->hi[1])),
                              _mm_add_epi32(_mm_madd_epi16(b2, p->hi[2]), _mm_madd_epi16(b3, p->hi[3])));
    const __m128i round = _mm_set1_epi32(0x4000);
    *lo = _mm_srai_epi32(_mm_add_epi32(l, round), 15);
    *hi = _mm_srai_epi32(_mm_add_epi32(h, round), 15);
}

inline __m128i low16_pack(__m128i lo, __m128i hi) {
    // The pack instruction saturates, so the low 16 bits are sign-extended first. A sum of 40000
    // becomes -25536, as the reference's cast gives, and not 32767.
    lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
    hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
    return _mm_packs_epi32(lo, hi);
}

// Works in place by interleaving 16-, then 32-, then 64-bit units: after the second step c0 holds
// columns 0 and 1 of rows 0-3, and the last step joins them with rows 4-7.
inline void transpose8x8(__m128i* a) {
    __m128i b0 = _mm_unpacklo_epi16(a[0], a[1]), b1 = _mm_unpackhi_epi16(a[0], a[1]);
    __m128i b2 = _mm_unpacklo_epi16(a[2], a[3]), b3 = _mm_unpackhi_epi16(a[2], a[3]);
    __m128i b4 = _mm_unpacklo_epi16(a[4], a[5]), b5 = _mm_unpackhi_epi16(a[4], a[5]);
    __m128i b6 = _mm_unpacklo_epi16(a[6], a[7]), b7 = _mm_unpackhi_epi16(a[6], a[7]);
    __m128i c0 = _mm_unpacklo_epi32(b0, b2), c1 = _mm_unpackhi_epi32(b0, b2);
    __m128i c2 = _mm_unpacklo_epi32(b1, b3), c3 = _mm_unpackhi_epi32(b1, b3);
    __m128i c4 = _mm_unpacklo_epi32(b4, b6), c5 = _mm_unpackhi_epi32(b4, b6);
    __m128i c6 = _mm_unpacklo_epi32(b5, b7), c7 = _mm_unpackhi_epi32(b5, b7);
    a[0] = _mm_unpacklo_epi64(c0, c4);
    a[1] = _mm_unpackhi_epi64(c0, c4);
    a[2] = _mm_unpacklo_epi64(c1, c5);
    a[3] = _mm_unpackhi_epi64(c1, c5);
    a[4] = _mm_unpacklo_epi64(c2, c6);
    a[5] = _mm_unpackhi_epi64(c2, c6);
    a[6] = _mm_unpacklo_epi64(c3, c7);
    a[7] = _mm_unpackhi_epi64(c3, c7);
}

}  // namespace

void idct_block_sse2(const int16_t* blk, const IdctPrepared* p, int16_t* out) {
    __m128i rows[8];
    __m128i lo, hi;
    // First pass yields M transposed (row r holds M[n * 8 + r]); transposing
    // gives M's rows for the second pass, which yields O's rows directly.
    for (int r = 0; r < 8; ++r) {
        idct_row_sums(_mm_loadu_si128((const __m128i*)(blk + r * 8)), p, &lo, &hi);
        rows[r] = low16_pack(lo, hi);
    }
    transpose8x8(rows);
    const __m128i max = _mm_set1_epi16(127), min = _mm_set1_epi16(-128);
    for (int m = 0; m < 8; ++m) {
        idct_row_sums(rows[m], p, &lo, &hi);
        // Keeps the low 9 bits as a signed value, like wrap9_clamp. The pack that follows cannot
        // saturate on such values, so clamping to -128..127 stays a separate last step.
        lo = _mm_srai_epi32(_mm_slli_epi32(lo, 23), 23);
        hi = _mm_srai_epi32(_mm_slli_epi32(hi, 23), 23);
        __m128i v = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), min), max);
        _mm_storeu_si128((__m128i*)(out + m * 8), v);
    }
}

void idct_block_dc_only(const int16_t* blk, const int16_t* t, int16_t* out) {
    int16_t m0[8];
    for (int m = 0; m < 8; ++m)
        m0[m] = (int16_t)(uint16_t)((uint32_t)(((int32_t)blk[0] * t[m * 8] + 0x4000) >> 15));
    for (int m = 0; m < 8; ++m)
        for (int j = 0; j < 8; ++j)
            out[m * 8 + j] = (int16_t)wrap9_clamp(((int32_t)m0[m] * t[j * 8] + 0x4000) >> 15);
}

// Finds the DC-only case by scanning and prepares the table itself, so it fits the signature the
// self-check expects. The decoder calls the two transforms directly, as it already has the AC flag
// and a prepared table.
void idct_block_fast(const int16_t* blk, const int16_t* table, int16_t* out) {
    bool dc_only = true;
    for (int i = 1; i < 64 && dc_only; ++i) dc_only = blk[i] == 0;
    if (dc_only) {
        idct_block_dc_only(blk, table, out);
        return;
    }
    IdctPrepared p;
    idct_prepare(table, &p);
    idct_block_sse2(blk, &p, out);
}

uint8_t* emit_rgb_pixel(uint8_t* out, int y, int cr, int cb, const PixelFormat& f) {
    int r = y + ((359 * cr + 128) >> 8);
    // Both green products lose low bits before they are added, 5 for Cb and 3 for Cr, rounding
    // down. With y = 0, Cr = 100, Cb = 0: -18300 becomes -18304, adding 128 and shifting gives
    // -71, and the stored byte is 57.
    int g = y + ((((-88 * cb) & ~31) + ((-183 * cr) & ~7) + 128) >> 8);
    int b = y + ((454 * cb + 128) >> 8);
    r = wrap9_clamp(r) + 128;
    g = wrap9_clamp(g) + 128;
    b = wrap9_clamp(b) + 128;
    if (f.depth == 2) {
        const uint8_t flip = f.signed_out ? 0x80 : 0;
        out[0] = (uint8_t)(r ^ flip);
        out[1] = (uint8_t)(g ^ flip);
        out[2] = (uint8_t)(b ^ flip);
        return out + 3;
    }
    // Rounds 8 bits to the nearest of 5. The cap is needed at the top: (255 + 4) >> 3 is 32, which
    // would spill into the next colour field.
    auto c5 = [](int c) { return (uint32_t)((c + 4) >> 3 > 31 ? 31 : (c + 4) >> 3); };
    uint32_t px = c5(r) | c5(g) << 5 | c5(b) << 10;
    if (f.set_bit15) px ^= 0x8000;
    // Flips the top bit of each 5-bit field (bits 4, 9 and 14), the counterpart of flipping 0x80
    // in 24-bit output.
    if (f.signed_out) px ^= 0x4210;
    out[0] = (uint8_t)px;
    out[1] = (uint8_t)(px >> 8);
    return out + 2;
}

// Vector counterpart of eight emit_rgb_pixel calls at depth 2. It must agree byte for byte,
// including the masks on the green products; row24_self_check compares the two.
void mdec_encode_row24_sse2(const int16_t* y8, const int16_t* cr4, const int16_t* cb4, int signed_out,
                            uint8_t* out24) {
    auto pair = [](int lo, int hi) {
        return _mm_set1_epi32((int32_t)(((uint32_t)(uint16_t)hi << 16) | (uint16_t)lo));
    };
    // Lanes (Cr_i, Cb_i): madd forms each chroma product in 32 bits.
    const __m128i cc =
        _mm_unpacklo_epi16(_mm_loadl_epi64((const __m128i*)cr4), _mm_loadl_epi64((const __m128i*)cb4));
    const __m128i round = _mm_set1_epi32(128);
    __m128i r = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(cc, pair(359, 0)), round), 8);
    __m128i gb = _mm_and_si128(_mm_madd_epi16(cc, pair(0, -88)), _mm_set1_epi32(~31));
    __m128i gr = _mm_and_si128(_mm_madd_epi16(cc, pair(-183, 0)), _mm_set1_epi32(~7));
    __m128i g = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(gb, gr), round), 8);
    __m128i b = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(cc, pair(0, 454)), round), 8);
    const __m128i y = _mm_loadu_si128((const __m128i*)y8);
    auto finish = [&](__m128i c32) {
        __m128i c16 = _mm_packs_epi32(c32, c32);
        // Unpacking a register with itself doubles each chroma term, so one Cr/Cb pair colours two
        // neighbouring pixels.
        __m128i s = _mm_add_epi16(y, _mm_unpacklo_epi16(c16, c16));
        s = _mm_srai_epi16(_mm_slli_epi16(s, 7), 7);  // low 9 bits, signed
        __m128i bytes = _mm_packs_epi16(s, s);        // clamp to -128..127
        // Flipping the top bit equals adding 128. The scalar version adds 128 first and flips for
        // signed output, which comes to the same bytes.
        if (!signed_out) bytes = _mm_xor_si128(bytes, _mm_set1_epi8((char)0x80));
        return bytes;
    };
    alignas(16) uint8_t rb[16], gbuf[16], bb[16];
    _mm_store_si128((__m128i*)rb, finish(r));
    _mm_store_si128((__m128i*)gbuf, finish(g));
    _mm_store_si128((__m128i*)bb, finish(b));
    for (int x = 0; x < 8; ++x) {
        out24[3 * x] = rb[x];
        out24[3 * x + 1] = gbuf[x];
        out24[3 * x + 2] = bb[x];
    }
}

// Returns the index of the first block on which fast and reference differ, or -1. The table is
// deliberately not symmetric, with -768 at [0][1] and 1024 at [1][0], so swapped rows and columns
// show up.
int idct_self_check(IdctFn fast) {
    int16_t table[64];
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) table[r * 8 + c] = (int16_t)(-1024 + 256 * (((c - r) % 9 + 9) % 9));
    uint32_t x = 0xC0FFEE;
    alignas(16) int16_t blk[64], want[64], got[64];
    for (int b = 0; b < 512; ++b) {
        // The first eight blocks hold only a DC value, 0 to 700, and reach the shortcut; the rest
        // span the full 16-bit range and exercise wrapping. Both kinds use up 64 random numbers,
        // so block b's draws depend only on b.
        if (b < 8) {
            memset(blk, 0, sizeof blk);
            blk[0] = (int16_t)(100 * b);
            for (int i = 0; i < 64; ++i) lcg_next(x);
        } else {
            for (int i = 0; i < 64; ++i) blk[i] = (int16_t)((int32_t)(lcg_next(x) >> 16) - 32768);
        }
        idct_block_reference(blk, table, want);
        fast(blk, table, got);
        if (memcmp(want, got, sizeof want) != 0) return b;
    }
    return -1;
}

int row24_self_check(Row24Fn fast) {
    uint32_t x = 0xBADC0DEE;
    int16_t y[8], cr[4], cb[4];
    uint8_t want[24], got[24];
    // Rows 0-255 test unsigned output and rows 256-319 signed output. Samples lie between -128 and
    // 126.
    for (int row = 0; row < 256 + 64; ++row) {
        const int signed_out = row >= 256;
        for (int i = 0; i < 8; ++i) y[i] = (int16_t)((int)(lcg_next(x) % 255) - 128);
        for (int i = 0; i < 4; ++i) cr[i] = (int16_t)((int)(lcg_next(x) % 255) - 128);
        for (int i = 0; i < 4; ++i) cb[i] = (int16_t)((int)(lcg_next(x) % 255) - 128);
        const PixelFormat f{2, (uint8_t)signed_out, 0};
        uint8_t* o = want;
        for (int i = 0; i < 8; ++i) o = emit_rgb_pixel(o, y[i], cr[i / 2], cb[i / 2], f);
        fast(y, cr, cb, signed_out, got);
        if (memcmp(want, got, sizeof want) != 0) return row;
    }
    return -1;
}

void run_self_checks(IdctFn idct, Row24Fn row24) {
    char msg[128];
    int bad = idct_self_check(idct);
    if (bad >= 0) {
        snprintf(
            msg, sizeof msg,
            "mdec: start-up self-check failed: fast inverse DCT differs from the reference on test block %d",
            bad);
        karvo_log_error("%s", msg);
        psx_fatal_halt(msg);
    }
    bad = row24_self_check(row24);
    if (bad >= 0) {
        snprintf(msg, sizeof msg,
                 "mdec: start-up self-check failed: fast 24-bit row conversion differs from the reference on "
                 "test row %d",
                 bad);
        karvo_log_error("%s", msg);
        psx_fatal_halt(msg);
    }
}

}  // namespace mdec_internal

extern "C" {

// Counts decodes across resets and mdec_init, since neither clears it.
uint32_t g_mdec_decode_count;
int64_t mdec_last_color_decode_cycle = kNoColorDecode;

void mdec_init(void) {
    // The record starts out zeroed, so the first call frees null pointers, which does nothing. A
    // later call releases the old buffers before the memset forgets them.
    free(mdec.params);
    free(mdec.output);
    memset(&mdec, 0, sizeof mdec);
    mdec.depth = 3;
    mdec.current_block = 4;
    memset(mdec.quant_y, 1, sizeof mdec.quant_y);
    memset(mdec.quant_c, 1, sizeof mdec.quant_c);
    mdec_last_color_decode_cycle = kNoColorDecode;
    mdec_debug_clear();
    // The scale table stays zero: the inverse DCT check brings its own table.
    mdec_internal::run_self_checks(mdec_internal::idct_block_fast, mdec_internal::mdec_encode_row24_sse2);
    mdec.signed_out = 0;
    mdec.depth = 3;
}

uint32_t mdec_read(uint32_t address) {
    if ((address & 7) == 0) return read_output_word();
    mdec.last_status = status_word();
    return mdec.last_status;
}

void mdec_write(uint32_t address, uint32_t value) {
    if ((address & 7) == 0)
        write_data(value);
    else
        control_write(value);
}

// Input is held back while output waits, because the decode it could complete would discard that
// output. An idle unit is ready, as the next word is a command.
int mdec_dma_write_ready(void) {
    if (output_waiting()) return 0;
    return !mdec.busy || mdec.param_count < mdec.param_capacity;
}

void mdec_dma_write_word(uint32_t word) {
    write_data(word);
}

// Returns how many words were taken, which can be fewer than count: it stops as soon as a decode
// leaves output waiting, and the caller has to offer the rest again after draining it.
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count) {
    if (!words) return 0;
    uint32_t taken = 0;
    while (taken < count) {
        if (output_waiting()) break;
        if (!mdec.busy) {
            write_data(words[taken++]);
            continue;
        }
        if (mdec.param_count >= mdec.param_capacity) break;
        const uint32_t missing = mdec.param_capacity - mdec.param_count;
        uint32_t take = (missing + 1) / 2;
        if (take > count - taken) take = count - taken;
        // With an odd number missing, the last word supplies just its low half: 5 missing
        // halfwords take 3 words but copy 5 halfwords.
        const uint32_t halves = take * 2 < missing ? take * 2 : missing;
        if (mdec.param_count + halves <= mdec.param_alloc) {
            // Little-endian words are their halfwords, low first.
            memcpy(mdec.params + mdec.param_count, words + taken, (size_t)halves * 2);
            mdec.param_count += halves;
            taken += take;
            if (mdec.param_count == mdec.param_capacity) execute_command();
        } else {
            // Reached when a restored capacity exceeds the buffer. Going word by word lets
            // store_param grow the buffer or drop the command; after a drop the outer loop treats
            // the next word as a command.
            for (uint32_t i = 0; i < take && mdec.busy; ++i) write_data(words[taken++]);
        }
    }
    return taken;
}

int mdec_dma_read_ready(void) {
    return output_waiting();
}

uint32_t mdec_dma_read_word(void) {
    return read_output_word();
}

// Stops at the end of the output and returns the number of words stored, so a large count does not
// add underruns.
uint32_t mdec_dma_read_words(uint32_t* out, uint32_t count) {
    if (!out) return 0;
    uint32_t n = 0;
    while (n < count && output_waiting()) out[n++] = read_output_word();
    return n;
}

void mdec_debug_dma_in_start(uint32_t) {}
// The word total depends on this hook being called at the end of a transfer; the DMA write
// functions do not count for themselves.
void mdec_debug_dma_in_end(uint32_t, uint32_t words) {
    mdec.dma_in_words += words;
}
void mdec_debug_dma_out_start(uint32_t) {}
void mdec_debug_dma_out_end(uint32_t, uint32_t) {}

uint32_t mdec_get_decode_count(void) {
    return g_mdec_decode_count;
}

int mdec_recently_active(uint32_t hundredths) {
    if (mdec_last_color_decode_cycle == kNoColorDecode) return 0;
    const int64_t now = now_cycle();
    if (now < mdec_last_color_decode_cycle) return 0;
    // Each hundredth is 338688 cycles, plus half of one as margin: 0 still allows 169344 cycles
    // and 100 allows 34038144. The multiplication is done in 64 bits because large arguments would
    // overflow 32.
    const uint64_t window = (uint64_t)hundredths * 338688u + 169344u;
    return (uint64_t)(now - mdec_last_color_decode_cycle) <= window;
}

int64_t mdec_color_age_cycles(void) {
    if (mdec_last_color_decode_cycle == kNoColorDecode) return -1;
    const int64_t now = now_cycle();
    // A counter behind the stamp gives no meaningful age, so it is reported like no decode at all.
    if (now < mdec_last_color_decode_cycle) return -1;
    return now - mdec_last_color_decode_cycle;
}

uint32_t mdec_snapshot_bytes(void) {
    // Counts all output_len bytes, including those already read, because output_pos is stored as
    // an offset into them. With 64 parameters and 768 output bytes the size is 340 + 128 + 768 =
    // 1236.
    const uint64_t n = (uint64_t)kSnapshotFixed + 2ull * mdec.param_count + mdec.output_len;
    return n > 0xFFFFFFFFull ? 0 : (uint32_t)n;
}

// The buffer must have room for mdec_snapshot_bytes(), and the state must not change between the
// two calls. The layout is the fixed part, then the parameters, then the output.
void mdec_snapshot_write(uint8_t* buf) {
    if (!buf || mdec_snapshot_bytes() == 0) return;
    MdecSnapshotFixed r;
    memset(&r, 0, sizeof r);
    r.version = kSnapshotVersion;
    r.command = mdec.command;
    r.param_capacity = mdec.param_capacity;
    r.last_status = mdec.last_status;
    r.macroblocks = mdec.macroblocks;
    r.blocks = mdec.blocks;
    r.end_state = mdec.end_state;
    r.consumed = mdec.consumed;
    r.given = mdec.given;
    r.dma_in_words = mdec.dma_in_words;
    r.words_read = mdec.words_read;
    r.underruns = mdec.underruns;
    r.output_pos = mdec.output_pos;
    r.set_bit15 = mdec.set_bit15;
    r.signed_out = mdec.signed_out;
    r.depth = mdec.depth;
    r.current_block = mdec.current_block;
    r.busy = mdec.busy;
    r.spare = mdec.spare;
    r.data_in_enable = mdec.data_in_enable;
    r.data_out_enable = mdec.data_out_enable;
    memcpy(r.quant_y, mdec.quant_y, 64);
    memcpy(r.quant_c, mdec.quant_c, 64);
    memcpy(r.scale, mdec.scale, sizeof r.scale);
    r.param_count = mdec.param_count;
    r.output_len = mdec.output_len;
    r.color_age = mdec_color_age_cycles();
    memcpy(buf, &r, sizeof r);
    uint8_t* p = buf + sizeof r;
    if (mdec.param_count) memcpy(p, mdec.params, (size_t)mdec.param_count * 2);
    p += (size_t)mdec.param_count * 2;
    if (mdec.output_len) memcpy(p, mdec.output, mdec.output_len);
}

int mdec_snapshot_validate(const uint8_t* buf, uint32_t len) {
    if (!buf || len < kSnapshotFixed) return 0;
    MdecSnapshotFixed r;
    memcpy(&r, buf, sizeof r);
    if (r.version != 1 && r.version != 2) return 0;
    if (r.param_count > kSnapshotMaxParams || r.output_len > kSnapshotMaxOutput) return 0;
    // An offset beyond the length would break the rule that output_pos stays within output_len,
    // which the subtraction in read_output_word relies on.
    if (r.output_len < r.output_pos) return 0;
    // Done in 64 bits after the fixed size has been checked, so neither side can wrap. Extra bytes
    // after the payload are accepted.
    return (uint64_t)len - kSnapshotFixed >= 2ull * r.param_count + r.output_len;
}

int mdec_snapshot_read(const uint8_t* buf, uint32_t len) {
    // The whole record is checked before any field changes, so a rejected snapshot leaves the
    // state as it was. A failed allocation further down is different: the registers have been
    // replaced by then.
    if (!mdec_snapshot_validate(buf, len)) return 0;
    MdecSnapshotFixed r;
    memcpy(&r, buf, sizeof r);
    mdec.command = r.command;
    mdec.param_capacity = r.param_capacity;
    mdec.last_status = r.last_status;
    mdec.macroblocks = r.macroblocks;
    mdec.blocks = r.blocks;
    mdec.end_state = r.end_state;
    mdec.consumed = r.consumed;
    mdec.given = r.given;
    mdec.dma_in_words = r.dma_in_words;
    mdec.words_read = r.words_read;
    mdec.underruns = r.underruns;
    mdec.set_bit15 = r.set_bit15;
    mdec.signed_out = r.signed_out;
    mdec.depth = r.depth;
    mdec.current_block = r.current_block;
    mdec.busy = r.busy;
    mdec.spare = r.spare;
    mdec.data_in_enable = r.data_in_enable;
    mdec.data_out_enable = r.data_out_enable;
    memcpy(mdec.quant_y, r.quant_y, 64);
    memcpy(mdec.quant_c, r.quant_c, 64);
    memcpy(mdec.scale, r.scale, sizeof mdec.scale);
    const int64_t now = now_cycle();
    // The stamp is rebuilt from the stored age relative to the present counter. An age larger than
    // the counter would put it before cycle 0, so it counts as none, as does an age of 1000 in a
    // version 1 record.
    const bool none = r.color_age == -1 || r.color_age > now || (r.version == 1 && r.color_age == 1000);
    mdec_last_color_decode_cycle = none ? kNoColorDecode : (int64_t)((uint64_t)now - (uint64_t)r.color_age);
    // A buffer that cannot grow leaves no pending command or output behind,
    // so the counts never exceed the buffers.
    if (!grow_params(r.param_count ? r.param_count : 1) || !grow_output(r.output_len ? r.output_len : 1)) {
        drop_command();
        mdec.output_len = 0;
        mdec.output_pos = 0;
        return 0;
    }
    const uint8_t* p = buf + kSnapshotFixed;
    if (r.param_count) memcpy(mdec.params, p, (size_t)r.param_count * 2);
    // A restored command may read past P; what it finds must not depend on history.
    memset(mdec.params + r.param_count, 0, (size_t)(mdec.param_alloc - r.param_count) * 2);
    p += (size_t)r.param_count * 2;
    if (r.output_len) memcpy(mdec.output, p, r.output_len);
    // The counts are set last, when both buffers are large enough and filled, which keeps them
    // within the allocations at every return.
    mdec.param_count = r.param_count;
    mdec.output_len = r.output_len;
    mdec.output_pos = r.output_pos;
    return 1;
}

void mdec_debug_get_state(MdecDebugState* out) {
    if (!out) return;
    out->command = mdec.command;
    out->param_capacity = mdec.param_capacity;
    out->param_count = mdec.param_count;
    out->output_length = mdec.output_len;
    out->output_pos = mdec.output_pos;
    out->depth = mdec.depth;
    out->signed_output = mdec.signed_out;
    out->set_bit15 = mdec.set_bit15;
    out->busy = mdec.busy;
    out->spare = mdec.spare;
    out->data_in_enable = mdec.data_in_enable;
    out->data_out_enable = mdec.data_out_enable;
    out->last_status = mdec.last_status;
    out->macroblocks = mdec.macroblocks;
    out->blocks = mdec.blocks;
    out->end_state = mdec.end_state;
    out->consumed = mdec.consumed;
    out->given = mdec.given;
    out->dma_in_words = mdec.dma_in_words;
    out->words_read = mdec.words_read;
    out->underruns = mdec.underruns;
}

uint64_t mdec_debug_get_event_total(void) {
    return mdec_trace_seq;
}

uint32_t mdec_debug_copy_events(uint64_t first, uint64_t end, MdecEventEntry* out, uint32_t max) {
    if (!out || max == 0 || !mdec_trace) return 0;
    // The ring keeps the newest 4096 events: with 5000 recorded the oldest available is number
    // 904. The range asked for includes first and excludes end, and is trimmed to what is still
    // held.
    uint64_t lo = mdec_trace_seq > kTraceRecords ? mdec_trace_seq - kTraceRecords : 0;
    if (first > lo) lo = first;
    const uint64_t hi = end < mdec_trace_seq ? end : mdec_trace_seq;
    uint32_t n = 0;
    for (uint64_t s = lo; s < hi && n < max; ++s) out[n++] = mdec_trace[s % kTraceRecords];
    return n;
}

void mdec_debug_clear(void) {
    // The ring stays allocated for reuse; numbering starts again from 0.
    if (mdec_trace) memset(mdec_trace, 0, sizeof(MdecEventEntry) * kTraceRecords);
    mdec_trace_seq = 0;
}

int mdec_debug_put_event_for_tests(const MdecEventEntry* event) {
    if (!event) return 0;
    if (!mdec_trace) mdec_trace = static_cast<MdecEventEntry*>(calloc(kTraceRecords, sizeof(MdecEventEntry)));
    if (!mdec_trace) return 0;
    MdecEventEntry& e = mdec_trace[mdec_trace_seq % kTraceRecords];
    e = *event;
    // The caller's seq is replaced by the running number, which also selects the slot, so
    // mdec_debug_copy_events can find an event by its number. When the ring is full the oldest
    // entry is overwritten.
    e.seq = mdec_trace_seq++;
    return 1;
}

}  // extern "C"
