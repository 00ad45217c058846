// SPU snapshot records: the packed little-endian SPU record (registers,
// voices, latches, noise, reverb, capture, main envelopes, optional private
// voices and clock phase) and the CD-audio ring record. Called by the
// savestate writer and reader (subsystem 11) and the netplay digest.
//
// Design notes: one walk serves the writer, the size and the reader; the
// reader decodes into a scratch image and validates every field that indexes
// something before any SPU state changes, so a refused record changes nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/crc32.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/devices/spu_internal.h"

using namespace spu_internal;

namespace {

// These sizes are kept by hand while walk() decides the bytes that are really read and written. A
// field added to walk_voice() or walk() needs the matching constant changed too, because the
// length check and the field lookup rely on them.
constexpr uint32_t kVoiceRecordBytes = 114;
constexpr uint32_t kPrivateRecordBytes = 16 + 1 + kVoiceRecordBytes;
// The 64 bytes after the voices are five 32-bit words (20), irq_flag (1), noise_lfsr (2),
// noise_timer (4), rev_cur (4), rev_phase (1), the four hold and output words (16), capture_pos
// (4) and two main envelopes of 6 bytes each.
constexpr uint32_t kBaseBytes = 512 + kVoices * kVoiceRecordBytes + 64;
constexpr uint32_t kPrivateBytes = kBaseBytes + kVoices * kPrivateRecordBytes;
static_assert(kVoiceRecordBytes == 114 && kPrivateRecordBytes == 131, "voice record sizes");
static_assert(kBaseBytes == 3312 && kPrivateBytes == 6456, "SPU record sizes without the clock phase");
static_assert(kBaseBytes + 4 == SPU_SNAPSHOT_BYTES && kPrivateBytes + 4 == SPU_SNAPSHOT_BYTES_PRIVATE,
              "SPU record sizes with the clock phase");
static_assert(512 + kVoices * kVoiceRecordBytes == 3248, "offset of transfer_addr");

// Everything the SPU record carries, in one plain image.
struct Image {
    uint16_t regs[256];
    SpuVoice voices[kAllVoices];
    SweepEnv venv[kAllVoices][2];
    uint32_t transfer_addr, key_on_count, endx, kon, koff;
    uint8_t irq_flag;
    uint16_t noise_lfsr;
    int32_t noise_timer;
    uint32_t rev_cur;
    uint8_t rev_phase;
    int32_t hold_l, hold_r, out_l, out_r;
    uint32_t capture_pos;
    SweepEnv main_env[2];
    uint16_t private_regs[kVoices][8];
    uint8_t private_modes[kVoices];
    uint32_t phase;
};

struct Writer {
    // Null turns the walk into a pure size count: n still advances but nothing is stored.
    uint8_t* p;
    uint32_t n;
    void note(const char*) {}
    void bytes(void* v, uint32_t len) {
        if (p) memcpy(p + n, v, len);  // host is little-endian
        n += len;
    }
};

struct Reader {
    const uint8_t* p;
    uint32_t n;
    void note(const char*) {}
    void bytes(void* v, uint32_t len) {
        // There is no bounds check here, so the caller must first make sure that the source is as
        // long as the walk will consume.
        memcpy(v, p + n, len);
        n += len;
    }
};

template <class Io, class T>
void field(Io& io, T& v, const char* name) {
    // The name has to come before the bytes, since Locator matches a byte range against the last
    // name it was given.
    io.note(name);
    // The width in the record is the member's own width, so changing a member's type changes the
    // format.
    io.bytes(&v, sizeof v);
}
// Each field walked under its own name, for the locator below.
#define FIELD(io, x) field(io, x, #x)

template <class Io>
void walk_env(Io& io, SweepEnv& e) {
    // Level and counter go out one by one, 2 + 4 bytes, which keeps struct padding out of the
    // record.
    FIELD(io, e.level);
    FIELD(io, e.counter);
}

template <class Io>
void walk_voice(Io& io, SpuVoice& v, SweepEnv env[2]) {
    // The order of these lines is the record layout; swapping two of them makes existing records
    // load wrongly.
    FIELD(io, v.active);
    FIELD(io, v.cur_addr);
    FIELD(io, v.repeat_addr);
    FIELD(io, v.bank);
    FIELD(io, v.next_bank);
    FIELD(io, v.decoded);
    FIELD(io, v.tail);
    FIELD(io, v.position);
    FIELD(io, v.pitch_counter);
    FIELD(io, v.hist1);
    FIELD(io, v.hist2);
    FIELD(io, v.flags);
    FIELD(io, v.env_level);
    FIELD(io, v.env_counter);
    FIELD(io, v.env_phase);
    // The left and right volume envelopes live in a separate array in the SPU state but sit inside
    // the voice's record.
    walk_env(io, env[0]);
    walk_env(io, env[1]);
}

template <class Io>
void walk(Io& io, Image& im, bool with_private, bool with_phase) {
    FIELD(io, im.regs);
    for (uint32_t v = 0; v < kVoices; v++) walk_voice(io, im.voices[v], im.venv[v]);
    FIELD(io, im.transfer_addr);
    FIELD(io, im.key_on_count);
    FIELD(io, im.endx);
    FIELD(io, im.kon);
    FIELD(io, im.koff);
    FIELD(io, im.irq_flag);
    FIELD(io, im.noise_lfsr);
    FIELD(io, im.noise_timer);
    FIELD(io, im.rev_cur);
    FIELD(io, im.rev_phase);
    FIELD(io, im.hold_l);
    FIELD(io, im.hold_r);
    FIELD(io, im.out_l);
    FIELD(io, im.out_r);
    FIELD(io, im.capture_pos);
    walk_env(io, im.main_env[0]);
    walk_env(io, im.main_env[1]);
    // Private voices follow the complete base part, so every base offset is the same with or
    // without them.
    if (with_private) {
        for (uint32_t v = 0; v < kVoices; v++) {
            FIELD(io, im.private_regs[v]);
            FIELD(io, im.private_modes[v]);
            walk_voice(io, im.voices[kVoices + v], im.venv[kVoices + v]);
        }
    }
    // The phase comes last, so a record without it is just four bytes shorter.
    if (with_phase) FIELD(io, im.phase);
}

// Shared by all calls, so reads and writes must not overlap each other.
Image s_image;  // scratch for the writer and the reader

void capture(Image& im) {
    memcpy(im.regs, st.regs, sizeof im.regs);
    memcpy(im.voices, st.voices, sizeof im.voices);
    memcpy(im.venv, st.sweep_voice_env, sizeof im.venv);
    im.transfer_addr = st.transfer_addr;
    im.key_on_count = st.key_on_count;
    im.endx = st.endx_latch;
    im.kon = st.kon_latch;
    im.koff = st.koff_latch;
    im.irq_flag = st.irq_flag;
    im.noise_lfsr = st.noise_lfsr;
    im.noise_timer = st.noise_timer;
    im.rev_cur = st.rev_cur;
    im.rev_phase = st.rev_phase;
    im.hold_l = st.rev_in_hold_l;
    im.hold_r = st.rev_in_hold_r;
    im.out_l = st.rev_out_l;
    im.out_r = st.rev_out_r;
    im.capture_pos = st.capture_pos;
    memcpy(im.main_env, st.sweep_main_env, sizeof im.main_env);
    memcpy(im.private_regs, st.private_regs, sizeof im.private_regs);
    memcpy(im.private_modes, st.private_modes, sizeof im.private_modes);
    uint64_t now = psx_get_cycle_count();
    // Cycles elapsed since the SPU clock stamp: with the stamp at 1000 and the count at 1300 the
    // phase is 300. Without a valid stamp, as straight after a load, the carried remainder is
    // saved instead.
    im.phase = st.clock_valid && now >= st.clock ? uint32_t(now - st.clock) : st.clock_carry;
}

bool voice_ok(const SpuVoice& v) {
    // Position 28 is legal: it means the block is used up and the next sample fetches a new one,
    // which is also how key_on() starts a voice.
    return v.bank < kBanks && v.next_bank < kBanks && v.position >= 0 && v.position <= 28 &&
           v.env_phase <= kRelease && v.cur_addr <= kRamMask && v.repeat_addr <= kRamMask;
}

// Finds the field that holds one byte of a record.
struct Locator {
    uint32_t n = 0, target = 0;
    const char* hit = nullptr;
    const char* pending = nullptr;
    void note(const char* name) { pending = name; }
    void bytes(void*, uint32_t len) {
        // The first field whose half-open range [n, n + len) contains the target wins; later
        // fields only advance n.
        if (!hit && target >= n && target < n + len) hit = pending;
        n += len;
    }
};

// Saves the state as it stands, without catching up first; dst must hold spu_snapshot_bytes()
// bytes.
uint32_t write_record(void* dst) {
    Writer w{static_cast<uint8_t*>(dst), 0};
    capture(s_image);
    walk(w, s_image, st.private_enabled != 0, true);
    return w.n;
}

}  // namespace

extern "C" {

uint32_t spu_snapshot_bytes(void) {
    // Only field sizes count here, so whatever s_image still holds does not matter.
    Writer w{nullptr, 0};
    walk(w, s_image, st.private_enabled != 0, true);
    return w.n;
}

uint32_t spu_snapshot_write(void* dst) {
    // Renders what is due before the state is captured; this happens even when dst is null.
    spu_catch_up();
    if (!dst) return 0;
    return write_record(dst);
}

int spu_snapshot_len_ok(uint32_t len) {
    // Bit 2 of the length tells whether the phase is present. Both sizes without it, 3312 and
    // 6456, have that bit clear, so 3316 and 3312 both reduce to 3312.
    uint32_t l = len & ~4u;
    return l == kBaseBytes || l == kPrivateBytes;
}

int spu_snapshot_read(const void* src, uint32_t len) {
    psx_devices_event_drop();
    // The exact length must be confirmed before the walk, which trusts it.
    if (!spu_snapshot_len_ok(len) || !src) return 0;
    bool with_private = (len & ~4u) == kPrivateBytes;
    bool with_phase = (len & 4u) != 0;
    Image& im = s_image;
    // Clears what an earlier capture or read left behind, so parts absent from this record,
    // private voices or phase, load as zero.
    memset(&im, 0, sizeof im);
    Reader r{static_cast<const uint8_t*>(src), 0};
    walk(r, im, with_private, with_phase);
    uint32_t nv = with_private ? kAllVoices : kVoices;
    for (uint32_t v = 0; v < nv; v++)
        if (!voice_ok(im.voices[v])) return 0;
    // A private mode has two bits: bit 0 selects noise and bit 1 feeds the reverb.
    for (uint32_t v = 0; with_private && v < kVoices; v++)
        if (im.private_modes[v] > 3) return 0;
    // An even capture position of at most 0x3FE keeps each two-byte sample inside its 0x400-byte
    // buffer.
    if (im.transfer_addr > kRamMask || im.rev_cur > kRamMask || im.rev_phase > 1 || im.capture_pos > 0x3FE ||
        (im.capture_pos & 1))
        return 0;

    // Nothing can fail from here on, so the state is replaced as a whole.
    memcpy(st.regs, im.regs, sizeof st.regs);
    memcpy(st.voices, im.voices, sizeof(SpuVoice) * kVoices);
    memcpy(st.sweep_voice_env, im.venv, sizeof(SweepEnv) * 2 * kVoices);
    st.transfer_addr = im.transfer_addr;
    st.key_on_count = im.key_on_count;
    st.endx_latch = im.endx;
    st.kon_latch = im.kon;
    st.koff_latch = im.koff;
    st.irq_flag = im.irq_flag;
    st.noise_lfsr = im.noise_lfsr;
    st.noise_timer = im.noise_timer;
    st.rev_cur = im.rev_cur;
    st.rev_phase = im.rev_phase;
    st.rev_in_hold_l = im.hold_l;
    st.rev_in_hold_r = im.hold_r;
    st.rev_out_l = im.out_l;
    st.rev_out_r = im.out_r;
    st.capture_pos = im.capture_pos;
    memcpy(st.sweep_main_env, im.main_env, sizeof st.sweep_main_env);
    // Without private voices the image holds zeros for them: that clears them.
    memcpy(&st.voices[kVoices], &im.voices[kVoices], sizeof(SpuVoice) * kVoices);
    memcpy(&st.sweep_voice_env[kVoices], &im.venv[kVoices], sizeof(SweepEnv) * 2 * kVoices);
    memcpy(st.private_regs, im.private_regs, sizeof st.private_regs);
    memcpy(st.private_modes, im.private_modes, sizeof st.private_modes);
    st.private_enabled = with_private ? 1 : 0;
    // The record holds no absolute cycle stamp. Dropping the old one makes the carry below,
    // reduced to less than one sample, the only clock phase until a new stamp is set.
    st.clock_valid = 0;
    // The output ring is its own record (spu_output_snapshot_read): a load
    // that fails later and goes back to its fallback keeps what was queued.
    st.clock_carry = im.phase % kCyclesPerSample;
    return 1;
}

uint32_t spu_output_snapshot_bytes(void) {
    return 4 + 4 * st.out_count;
}

uint32_t spu_output_snapshot_write(void* dst) {
    if (!dst) return 0;
    uint8_t* p = static_cast<uint8_t*>(dst);
    const uint32_t n = st.out_count;
    memcpy(p, &n, 4);
    // Unrolls the ring oldest frame first. The mask wraps the index correctly only while
    // SPU_OUT_FRAMES is a power of two.
    for (uint32_t i = 0; i < n; i++) memcpy(p + 4 + 4 * size_t(i), st.out[(st.out_head + i) & (SPU_OUT_FRAMES - 1)], 4);
    return 4 + 4 * n;
}

int spu_output_snapshot_read(const void* src, uint32_t len) {
    if (!src || len < 4) return 0;
    const uint8_t* p = static_cast<const uint8_t*>(src);
    uint32_t n;
    memcpy(&n, p, 4);
    // The frame limit keeps the copy inside st.out and the exact length keeps it inside src; a
    // count of 0 with length 4 is valid.
    if (n > SPU_OUT_FRAMES || uint64_t(len) != 4 + 4 * uint64_t(n)) return 0;
    memcpy(st.out, p + 4, 4 * size_t(n));
    // Frames were saved oldest first, so the rebuilt queue starts at slot 0.
    st.out_head = 0;
    st.out_count = n;
    return 1;
}

uint32_t spu_cd_snapshot_bytes(void) {
    return 4 + 4 * st.cd_frame_count;
}

uint32_t spu_cd_snapshot_write(void* dst) {
    if (!dst) return 0;
    uint8_t* p = static_cast<uint8_t*>(dst);
    uint32_t n = st.cd_frame_count;
    memcpy(p, &n, 4);
    uint32_t pos = st.cd_read_pos;
    for (uint32_t i = 0; i < n; i++) {
        memcpy(p + 4 + 4 * size_t(i), st.cd_ring[pos], 4);
        // Wraps by comparison, so this ring's size need not be a power of two.
        pos = pos + 1 == SPU_CD_RING_FRAMES ? 0 : pos + 1;
    }
    return 4 + 4 * n;
}

int spu_cd_snapshot_read(const void* src, uint32_t len) {
    if (!src || len < 4) return 0;
    const uint8_t* p = static_cast<const uint8_t*>(src);
    uint32_t n;
    memcpy(&n, p, 4);
    if (n > SPU_CD_RING_FRAMES || uint64_t(len) != 4 + 4 * uint64_t(n)) return 0;
    memcpy(st.cd_ring, p + 4, 4 * size_t(n));
    st.cd_read_pos = 0;
    st.cd_frame_count = n;
    // A full ring wraps the write position to 0, equal to the read position; cd_frame_count is
    // what tells full from empty.
    st.cd_write_pos = n % SPU_CD_RING_FRAMES;
    return 1;
}

int spu_snapshot_field_at(uint32_t len, uint32_t offset, char* buf, uint32_t cap) {
    if (!buf || !cap || !spu_snapshot_len_ok(len) || offset >= len) return 0;
    const bool with_private = (len & ~4u) == kPrivateBytes;
    Locator l;
    l.target = offset;
    // Can stay uninitialised because Locator uses only field sizes and never reads the values.
    Image im;
    walk(l, im, with_private, (len & 4u) != 0);
    if (!l.hit) return 0;
    const char* name = l.hit;
    // Strips the walk's variable prefixes, so "v.active" becomes "active". Envelope fields come
    // out as plain "level" or "counter", without telling left from right.
    if (strncmp(name, "im.", 3) == 0) name += 3;
    if (strncmp(name, "v.", 2) == 0) name += 2;
    if (strncmp(name, "e.", 2) == 0) name += 2;
    // Offset 626 gives (626 - 512) / 114 = 1, and its first field makes the text "voice 1 active".
    // Register offsets are rounded down to the even byte, so 5 reports regs[0x004].
    if (offset >= 512 && offset < 512 + kVoices * kVoiceRecordBytes)
        snprintf(buf, cap, "voice %u %s", (offset - 512) / kVoiceRecordBytes, name);
    else if (with_private && offset >= kBaseBytes && offset < kPrivateBytes)
        snprintf(buf, cap, "private voice %u %s", (offset - kBaseBytes) / kPrivateRecordBytes, name);
    else if (offset < 512)
        snprintf(buf, cap, "regs[0x%03X]", offset & ~1u);
    else
        snprintf(buf, cap, "%s", name);
    return 1;
}

// Separate CRCs for registers, guest voices and everything after them, so a mismatch points to one
// part.
void spu_snapshot_part_digests(uint32_t out[3]) {
    // Kept between calls and only ever grown, for example from 3316 to 6460 bytes once private
    // voices are enabled.
    static uint8_t* s_scratch;
    static uint32_t s_scratch_len;
    if (!out) return;
    out[0] = out[1] = out[2] = 0;
    uint32_t need = spu_snapshot_bytes();
    if (need > s_scratch_len) {
        // A failed realloc leaves the old buffer valid and still owned by s_scratch; the digests
        // then stay zero.
        uint8_t* grown = static_cast<uint8_t*>(realloc(s_scratch, need));
        if (!grown) return;
        s_scratch = grown;
        s_scratch_len = need;
    }
    uint32_t n = write_record(s_scratch);
    out[0] = ~crc32_update(0xFFFFFFFFu, s_scratch, 512);
    out[1] = ~crc32_update(0xFFFFFFFFu, s_scratch + 512, 3248 - 512);
    // Covers 68 bytes without private voices and 3212 with them. The clock phase is included, so
    // this digest also depends on the current cycle count.
    out[2] = ~crc32_update(0xFFFFFFFFu, s_scratch + 3248, n - 3248);
}

}  // extern "C"
