// SPU register file, sound RAM, manual and DMA transfers, the sound-RAM
// interrupt, the lazy rendering clock, the output and CD-audio rings, the
// event ring and the debug queries. The bus calls spu_read/spu_write, DMA
// channel 4 spu_dma_*, the CD-ROM the CD ring, the host the output ring.
// Rendering is spu_voice.cpp; reverb and capture spu_reverb.cpp.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "runtime/core/interrupts.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/devices/spu_internal.h"
#include "runtime/devices/spu_shadow.h"
#include "state/audio_trace.h"
#include "state/freeze_heartbeat.h"

// Device state is advanced lazily: register accesses, DMA words and CD-audio pushes first call
// spu_catch_up, which renders the whole samples due since the last call, and only then act at the
// current cycle. A register write is stored first and then given its side effect, so key masks,
// volumes, transfers and interrupt tests work from the new register contents. Rendered frames wait
// in one ring until the host pops them, while CD frames wait in another. Almost everything lives
// in the shared st, with the event ring kept beside it. The debug queries copy state without
// advancing the clock.
static_assert(sizeof(SpuEvent) == 32, "SpuEvent is a 32-byte record");
static_assert(offsetof(SpuEvent, kind) == 12 && offsetof(SpuEvent, value) == 16, "SpuEvent layout");
static_assert(offsetof(SpuEvent, vol_l) == 24 && offsetof(SpuEvent, reserved) == 28, "SpuEvent layout");

namespace spu_internal {

// spu_init clears this with memset, so each field must be valid when all its bytes are zero. A
// field that has to survive a reset must be saved and restored around that memset, as gate is.
State st;

namespace {

constexpr uint32_t kBase = 0x1F801C00u;
SpuEvent* s_events;  // allocated on first record
// Slot the next event goes to, kept below SPU_EVENT_RING_SIZE; s_event_seq instead counts all
// events since the last reset and numbers them.
uint32_t s_event_idx;
uint64_t s_event_seq;

uint16_t ctrl() {
    return reg_at(0x1F801DAA);
}

}  // namespace

// Raises the SPU interrupt when an access of len bytes at addr touches the 8-byte block named by
// register 0x1F801DA4. It does nothing while control bit 6 is clear. Example: 4 bytes at 0x1006
// cover blocks 0x200 and 0x201, so a target of either one matches.
void irq_check(uint32_t addr, uint32_t len) {
    if (!(ctrl() & 0x40)) return;
    uint32_t first = (addr & kRamMask) >> 3;
    uint32_t last = ((addr & kRamMask) + len - 1) >> 3;
    uint16_t target = reg_at(0x1F801DA4);
    for (uint32_t i = first; i <= last; i++) {
        // The mask wraps blocks past the end of the 512 KB sound RAM: 4 bytes at 0x7FFFE reach
        // block 0x10000, which is compared as block 0.
        if ((i & 0xFFFF) != target) continue;
        // The flag is a latch: further matches raise nothing until a control write with bit 6
        // clear, or spu_init, resets it.
        if (st.irq_flag) return;
        st.irq_flag = 1;
        psx_irq_raise(9, i * 8);
        event_record(5, 0xFF, i * 8);
        return;
    }
}

// Overwrites the oldest entry once the ring is full. If the allocation fails the event is lost
// without using a sequence number, and the next call tries again.
void event_record(uint8_t kind, uint32_t voice, uint32_t value) {
    if (!s_events) {
        s_events = static_cast<SpuEvent*>(calloc(SPU_EVENT_RING_SIZE, sizeof(SpuEvent)));
        if (!s_events) return;
    }
    SpuEvent& e = s_events[s_event_idx % SPU_EVENT_RING_SIZE];
    e = SpuEvent{};
    e.seq = s_event_seq;
    e.frame = uint32_t(s_frame_count);
    e.kind = kind;
    e.voice = uint8_t(voice);
    e.value = value;
    // Voice numbers from kAllVoices up mean no voice; their pitch, ADSR and volume fields stay
    // zero.
    if (voice < kAllVoices) {
        e.pitch = voice_reg(voice, 2);
        e.adsr = uint32_t(voice_reg(voice, 4)) | uint32_t(voice_reg(voice, 5)) << 16;
        e.vol_l = voice_reg(voice, 0);
        e.vol_r = voice_reg(voice, 1);
    }
    s_event_idx = (s_event_idx + 1) % SPU_EVENT_RING_SIZE;
    s_event_seq++;
}

// Keeps the allocated ring for reuse and only clears it.
void reset_events() {
    s_event_idx = 0;
    s_event_seq = 0;
    if (s_events) memset(s_events, 0, SPU_EVENT_RING_SIZE * sizeof(SpuEvent));
}

// st owns the sample banks, so this must run before st is cleared; otherwise the pointers would be
// lost with their memory still allocated.
void free_banks() {
    for (auto& b : st.banks) {
        free(b.data);
        b = SampleBank{};
    }
}

// Example with a ring of 8, head 6, count 8 and n 3: slot is 6, two frames land at 6 and 7 and one
// at 0, then over is 3, so head becomes 1 and the count stays 8. The masks need SPU_OUT_FRAMES to
// be a power of two.
void output_append(const int16_t (*frames)[2], uint32_t n) {
    // Frame k goes to slot head + count + k whether or not the ring is full
    // (a full ring drops its oldest frame for each new one), so only the
    // last SPU_OUT_FRAMES frames land, in at most two runs.
    const uint32_t skip = n > SPU_OUT_FRAMES ? n - SPU_OUT_FRAMES : 0;
    const uint32_t m = n - skip;
    const uint32_t slot = (st.out_head + st.out_count + skip) & (SPU_OUT_FRAMES - 1);
    const uint32_t first = m < SPU_OUT_FRAMES - slot ? m : SPU_OUT_FRAMES - slot;
    memcpy(st.out[slot], frames[skip], sizeof st.out[0] * first);
    memcpy(st.out[0], frames[skip + first], sizeof st.out[0] * (m - first));
    const uint32_t total = st.out_count + n;
    if (total > SPU_OUT_FRAMES) {
        const uint32_t over = total - SPU_OUT_FRAMES;
        st.out_head = (st.out_head + over) & (SPU_OUT_FRAMES - 1);
        st.out_drops += over;
        st.out_count = SPU_OUT_FRAMES;
    } else {
        st.out_count = total;
    }
}

namespace {

// Current volume as the registers 0x1F801DB8 and 0x1F801E00 show it.
uint16_t current_volume(const SweepEnv& env, uint16_t reg) {
    // A fixed volume is doubled to the scale of a sweep level, so 0x3FFF reads as 0x7FFE.
    return (reg & 0x8000) ? uint16_t(env.level) : uint16_t(reg * 2);
}

// Returns the live value where the device changes a register itself and the last written value
// elsewhere. The first 192 halfwords are 24 voices of 8 registers each.
uint16_t read_reg(uint32_t address) {
    uint32_t i = (address - kBase) >> 1;
    if (i < 192) {
        uint32_t v = i >> 3, r = i & 7;
        uint16_t stored = st.regs[i];
        // With bit 15 set the register holds sweep settings, so the moving level is returned; a
        // fixed volume reads back exactly as written, not doubled.
        if (r <= 1) return (stored & 0x8000) ? uint16_t(st.sweep_voice_env[v][r].level) : stored;
        if (r == 6) return uint16_t(st.voices[v].env_level);
        return stored;
    }
    switch (address & ~1u) {
        case 0x1F801D80:
        case 0x1F801D82: {
            uint32_t side = (address >> 1) & 1;
            uint16_t stored = st.regs[i];
            return (stored & 0x8000) ? uint16_t(st.sweep_main_env[side].level) : stored;
        }
        case 0x1F801D9C:
            return uint16_t(st.endx_latch);
        case 0x1F801D9E:
            return uint16_t((st.endx_latch >> 16) & 0xFF);
        // Status is built on each read, so a value written to this address is never returned. Bits
        // 0-5 mirror control, bit 6 is the interrupt latch, bit 7 repeats control bit 5, and bit
        // 11 tells that capture is in the second half of its buffer. Example: control 0x0021 with
        // no interrupt and capture_pos 0 reads 0x00A1.
        case 0x1F801DAE: {
            uint16_t c = ctrl();
            uint16_t s = c & 0x3F;
            if (st.irq_flag) s |= 0x40;
            if (c & 0x20) s |= 0x80;
            if (st.capture_pos >= 0x200) s |= 0x800;
            return s;
        }
        case 0x1F801DB8:
        case 0x1F801DBA: {
            uint32_t side = (address >> 1) & 1;
            return current_volume(st.sweep_main_env[side], reg_at(0x1F801D80 + side * 2));
        }
        default:
            return st.regs[i];
    }
}

void key_mask(uint32_t mask, bool on) {
    for (uint32_t v = 0; v < kVoices; v++) {
        if (!(mask >> v & 1)) continue;
        if (on)
            key_on(v);
        else
            key_off(v);
    }
}

// Runs after spu_write has stored the value, which the interrupt cases depend on: irq_check reads
// the target and control registers back from st.regs.
void write_effect(uint32_t address, uint16_t value) {
    uint32_t i = (address - kBase) >> 1;
    if (i < 192) {
        uint32_t v = i >> 3, r = i & 7;
        if (r <= 1) write_volume(st.sweep_voice_env[v][r], value);
        // Register units are 8 bytes but the mask rounds down to a 16-byte ADPCM block: 0x1001
        // gives 0x8008, kept as 0x8000.
        if (r == 7) st.voices[v].repeat_addr = (uint32_t(value) * 8) & 0x7FFF0;
        return;
    }
    switch (address & ~1u) {
        case 0x1F801D80:
        case 0x1F801D82:
            write_volume(st.sweep_main_env[(address >> 1) & 1], value);
            break;
        case 0x1F801D88:
            st.kon_latch = (st.kon_latch & 0xFFFF0000u) | value;
            key_mask(value, true);
            break;
        case 0x1F801D8A:
            st.kon_latch = (st.kon_latch & 0xFFFFu) | uint32_t(value) << 16;
            // Only the low 8 bits name voices 16-23. The latch keeps all 16 bits, and
            // spu_get_global_state trims it to 24.
            key_mask(uint32_t(value & 0xFF) << 16, true);
            break;
        case 0x1F801D8C:
            st.koff_latch = (st.koff_latch & 0xFFFF0000u) | value;
            key_mask(value, false);
            break;
        case 0x1F801D8E:
            st.koff_latch = (st.koff_latch & 0xFFFFu) | uint32_t(value) << 16;
            key_mask(uint32_t(value & 0xFF) << 16, false);
            break;
        case 0x1F801DA2:
            // Writing the reverb base also restarts the current reverb position at that base.
            st.rev_cur = uint32_t(value) * 8;
            break;
        case 0x1F801DA4:
            // Moving the target onto the block at the current transfer address fires at once,
            // without waiting for another transfer.
            irq_check(st.transfer_addr, 2);
            break;
        case 0x1F801DA6:
            // The register keeps the address as written; transfers advance only st.transfer_addr,
            // so reading the register does not show progress.
            st.transfer_addr = (uint32_t(value) * 8) & 0x7FFF8;
            irq_check(st.transfer_addr, 2);
            break;
        // Manual transfer of one halfword, low byte first. The interrupt test uses the address
        // before it advances, and the advance wraps at the end of sound RAM.
        case 0x1F801DA8: {
            uint32_t a = st.transfer_addr;
            irq_check(a, 2);
            if (a + 1 <= kRamMask) {
                st.ram[a] = uint8_t(value);
                st.ram[a + 1] = uint8_t(value >> 8);
            }
            st.transfer_addr = (a + 2) & kRamMask;
            break;
        }
        case 0x1F801DAA:
            // Enabling the interrupt tests the current transfer address immediately; clearing bit
            // 6 is how the guest acknowledges a latched interrupt.
            if (value & 0x40)
                irq_check(st.transfer_addr, 2);
            else
                st.irq_flag = 0;
            break;
        default:
            break;
    }
}

}  // namespace
}  // namespace spu_internal

using namespace spu_internal;

extern "C" {

// The output gate is host configuration, so it is carried across the reset. Clearing clock_valid
// makes the next spu_catch_up take a new starting cycle instead of rendering from cycle zero.
void spu_init(void) {
    psx_devices_event_drop();
    free_banks();
    spu_output_gate_fn gate = st.gate;
    memset(&st, 0, sizeof st);
    st.gate = gate;
    reset_events();
    spu_shadow_reset();
}

// Renders the whole samples between st.clock and now and leaves the remainder for later. Example
// with 768 cycles per sample: 2000 elapsed cycles render 2 samples, move the clock by 1536 and
// leave 464 pending.
void spu_catch_up(void) {
    uint64_t now = psx_get_cycle_count();
    if (!st.clock_valid) {
        st.clock_valid = 1;
        // clock_carry is the part of a sample already elapsed when the clock was last invalidated.
        // Subtracting it keeps the sample phase; if now is smaller, the subtraction would wrap, so
        // the phase starts afresh.
        if (now < st.clock_carry) {
            st.clock = now;
            st.clock_carry = 0;
            return;
        }
        st.clock = now - st.clock_carry;
        st.clock_carry = 0;
    } else if (now < st.clock) {
        // The cycle counter went backwards, so the clock is re-anchored; the unsigned difference
        // would otherwise ask for an enormous number of samples.
        st.clock = now;
        return;
    }
    uint64_t elapsed = now - st.clock;
    // catching_up stops recursion when the gate or the renderer reaches an entry point that calls
    // back here.
    if (elapsed < kCyclesPerSample || st.catching_up) return;
    st.catching_up = 1;
    uint64_t n = elapsed / kCyclesPerSample;
    uint64_t first = st.clock;
    // The clock advances before the gate and renderer run, so first keeps the starting cycle that
    // the gate is given.
    st.clock += n * kCyclesPerSample;
    // A nonzero gate answer only changes the flag passed to render; the samples are still
    // rendered.
    bool suppressed = st.gate && st.gate(first, n) != 0;
    while (n) {
        // n is 64-bit while render takes a 32-bit count, so a very long gap is split into batches.
        uint32_t b = n > 0x40000000u ? 0x40000000u : uint32_t(n);
        render(b, !suppressed);
        n -= b;
    }
    st.catching_up = 0;
}

uint32_t spu_read(uint32_t address) {
    spu_catch_up();
    if (address >= 0x1F801C00u && address <= 0x1F801DFFu) return read_reg(address);
    if (address >= 0x1F801E00u && address <= 0x1F801E5Fu) {
        uint32_t off = address - 0x1F801E00u;
        // Four bytes per voice, left then right: 0x1F801E06 is voice 1, right.
        uint32_t v = off >> 2, side = (off >> 1) & 1;
        return current_volume(st.sweep_voice_env[v][side], st.regs[v * 8 + side]);
    }
    return 0;
}

void spu_write(uint32_t address, uint32_t value) {
    // Must precede the store, so that samples due before this write are rendered with the old
    // register value.
    spu_catch_up();
    if (address < 0x1F801C00u || address > 0x1F801DFFu) return;
    uint16_t v16 = uint16_t(value);
    audio_trace_event(1, address, v16);
    st.regs[((address - 0x1F801C00u) >> 1) & 0xFF] = v16;
    write_effect(address, v16);
}

// Handles one word per call. A word that would run past the end of sound RAM is not stored, yet
// the address still advances and wraps.
void spu_dma_write(uint32_t word) {
    spu_catch_up();
    uint32_t a = st.transfer_addr;
    irq_check(a, 4);
    if (a + 3 <= kRamMask) memcpy(&st.ram[a], &word, 4);  // host is little-endian
    st.transfer_addr = (a + 4) & kRamMask;
}

uint32_t spu_dma_read(void) {
    spu_catch_up();
    uint32_t a = st.transfer_addr;
    irq_check(a, 4);
    uint32_t w = 0;
    // A word running past the end of sound RAM reads as 0.
    if (a + 3 <= kRamMask) memcpy(&w, &st.ram[a], 4);
    st.transfer_addr = (a + 4) & kRamMask;
    return w;
}

int spu_dma_ready(void) {
    // Each DMA word is completed inside its own call, so there is no busy period to report.
    return 1;
}

uint32_t spu_ctrl_read(void) {
    return reg_at(0x1F801DAA);
}

// Gives direct access to live sound RAM; writes through the pointer bypass the interrupt test and
// the clock.
uint8_t* spu_get_ram(void) {
    return st.ram;
}

uint8_t* spu_get_ram_ptr(void) {
    return st.ram;
}

uint32_t spu_get_ram_bytes(void) {
    return SPU_RAM_BYTES;
}

void spu_set_output_gate(spu_output_gate_fn gate) {
    st.gate = gate;
}

/* Output ring. */

uint32_t spu_output_available(void) {
    // Counts frames already rendered; asking does not bring the clock up to date.
    return st.out_count;
}

// dst receives interleaved left and right samples, so it needs room for two int16_t per frame
// requested. The copy takes at most two runs, up to the ring's end and then from slot 0. The
// return value is the number of frames copied, 0 when the ring is empty.
uint32_t spu_output_pop(int16_t* dst, uint32_t max) {
    if (!dst) return 0;
    uint32_t n = max < st.out_count ? max : st.out_count;
    const uint32_t first = n < SPU_OUT_FRAMES - st.out_head ? n : SPU_OUT_FRAMES - st.out_head;
    memcpy(dst, st.out[st.out_head], sizeof st.out[0] * first);
    memcpy(dst + 2 * size_t(first), st.out[0], sizeof st.out[0] * (n - first));
    st.out_head = (st.out_head + n) & (SPU_OUT_FRAMES - 1);
    st.out_count -= n;
    return n;
}

void spu_output_drop(uint32_t n) {
    if (n > st.out_count) n = st.out_count;
    st.out_head = (st.out_head + n) & (SPU_OUT_FRAMES - 1);
    st.out_count -= n;
}

// Only empties the ring; the overflow count is kept.
void spu_output_flush(void) {
    st.out_head = 0;
    st.out_count = 0;
}

uint64_t spu_output_overflow_drops(void) {
    return st.out_drops;
}

/* CD-audio input ring. */

void spu_cd_audio_push(const int16_t* frames, int count) {
    // Samples due before this push must be rendered first, so they draw on the CD frames queued
    // until now.
    spu_catch_up();
    if (!frames || count <= 0) return;
    uint32_t c = uint32_t(count);
    // A push larger than the ring keeps only its newest frames; the ones skipped count as
    // overflow.
    if (c > SPU_CD_RING_FRAMES) {
        st.cd_overflow_frames += c - SPU_CD_RING_FRAMES;
        frames += 2 * size_t(c - SPU_CD_RING_FRAMES);
        c = SPU_CD_RING_FRAMES;
    }
    uint32_t total = st.cd_frame_count + c;
    if (total > SPU_CD_RING_FRAMES) {
        // Room is made by dropping the oldest queued frames. Example with a ring of 10 holding 8
        // and a push of 5: over is 3, the read position moves on by 3 and the count becomes 10.
        uint32_t over = total - SPU_CD_RING_FRAMES;
        st.cd_overflow_frames += over;
        st.cd_read_pos = uint32_t((uint64_t(st.cd_read_pos) + over) % SPU_CD_RING_FRAMES);
        total = SPU_CD_RING_FRAMES;
    }
    {
        const uint32_t at = st.cd_write_pos, first = c < SPU_CD_RING_FRAMES - at ? c : SPU_CD_RING_FRAMES - at;
        memcpy(st.cd_ring[at], frames, sizeof st.cd_ring[0] * first);
        memcpy(st.cd_ring[0], frames + 2 * size_t(first), sizeof st.cd_ring[0] * (c - first));
        st.cd_write_pos = at + c >= SPU_CD_RING_FRAMES ? at + c - SPU_CD_RING_FRAMES : at + c;
    }
    // Counts frames that entered the ring, so frames trimmed from an oversized push appear only in
    // the overflow count.
    st.cd_push_frames += c;
    st.cd_frame_count = total;
    audio_trace_pcm(1, frames, int(c));
    audio_trace_event(7, uint32_t(psx_get_cycle_count()), st.cd_frame_count);
}

void spu_cd_audio_reset(void) {
    memset(st.cd_ring, 0, sizeof st.cd_ring);
    st.cd_read_pos = st.cd_write_pos = st.cd_frame_count = 0;
    st.cd_push_frames = st.cd_overflow_frames = st.cd_underflow_frames = 0;
}

/* Event ring and debug queries. */

uint64_t spu_event_total(void) {
    return s_event_seq;
}

// Copies the newest events, oldest first, and leaves them in the ring. Example with a ring of 8,
// next slot 2 and n 3: start is 7, so slots 7, 0 and 1 are copied.
uint32_t spu_event_get(SpuEvent* out, uint32_t max) {
    if (!out || !max || !s_event_seq || !s_events) return 0;
    uint64_t n = max;
    if (n > s_event_seq) n = s_event_seq;
    if (n > SPU_EVENT_RING_SIZE) n = SPU_EVENT_RING_SIZE;
    uint32_t start = uint32_t((s_event_idx + SPU_EVENT_RING_SIZE - n) % SPU_EVENT_RING_SIZE);
    for (uint64_t i = 0; i < n; i++) out[i] = s_events[(start + i) % SPU_EVENT_RING_SIZE];
    return uint32_t(n);
}

void spu_event_reset(void) {
    reset_events();
}

// Covers only voices below kVoices, one bit each.
static uint32_t active_guest_mask() {
    uint32_t m = 0;
    for (uint32_t v = 0; v < kVoices; v++)
        if (st.voices[v].active) m |= 1u << v;
    return m;
}

// Reports both modes on the register's scale, half that of the sweep level. A fixed 0x3FFF stays
// 0x3FFF, while 0x7FFF becomes -1 because bit 14 is the sign.
static int16_t main_volume_info(uint32_t side) {
    uint16_t r = reg_at(0x1F801D80 + side * 2);
    if (r & 0x8000) return int16_t(st.sweep_main_env[side].level / 2);
    return int16_t(uint16_t(r << 1)) >> 1;  // low 15 bits, sign-extended
}

void spu_debug_info(SpuDebugInfo* out) {
    if (!out) return;
    *out = SpuDebugInfo{};
    out->control = reg_at(0x1F801DAA);
    out->active_mask = active_guest_mask();
    out->main_vol_l = main_volume_info(0);
    out->main_vol_r = main_volume_info(1);
    out->cd_vol_l = reg_at(0x1F801DB0);
    out->cd_vol_r = reg_at(0x1F801DB2);
    out->key_on_count = st.key_on_count;
    out->render_frames = st.render_frames;
    out->nonzero_frames = st.nonzero_frames;
    out->last_peak = uint32_t(st.last_peak);
    out->peak = uint32_t(st.peak);
    out->cd_frame_count = st.cd_frame_count;
    out->cd_push_frames = st.cd_push_frames;
    out->cd_overflow_frames = st.cd_overflow_frames;
    out->cd_underflow_frames = st.cd_underflow_frames;
}

// A null out returns null; a voice number out of range returns out with all fields zero, so
// callers cannot tell it from an idle voice by the pointer.
SpuVoiceState* spu_get_voice_state(uint32_t voice, SpuVoiceState* out) {
    if (!out) return nullptr;
    *out = SpuVoiceState{};
    if (voice >= kVoices) return out;
    const SpuVoice& v = st.voices[voice];
    const uint16_t* r = &st.regs[voice * 8];
    out->active = v.active;
    out->reg_vol_l = r[0];
    out->reg_vol_r = r[1];
    out->reg_pitch = r[2];
    out->reg_start = r[3];
    out->reg_adsr_lo = r[4];
    out->reg_adsr_hi = r[5];
    out->reg_repeat = r[7];
    out->current_addr = v.cur_addr;
    out->repeat_addr = v.repeat_addr;
    out->block_flags = v.flags;
    out->position = uint8_t(v.position);
    out->pitch_counter = uint16_t(v.pitch_counter);
    out->env_level = uint16_t(v.env_level);
    out->env_phase = v.env_phase;
    // Unlike reg_vol_l, this is the volume in effect: the sweep level, or twice the fixed setting.
    out->cur_vol_l = current_volume(st.sweep_voice_env[voice][0], r[0]);
    out->cur_vol_r = current_volume(st.sweep_voice_env[voice][1], r[1]);
    return out;
}

// Registers split into a 16-bit and an 8-bit half are joined here into one mask with bit v for
// voice v. Addresses held in 8-byte units are returned in bytes.
void spu_get_global_state(SpuGlobalState* out) {
    if (!out) return;
    *out = SpuGlobalState{};
    uint16_t c = reg_at(0x1F801DAA);
    out->control = c;
    out->main_vol_l_reg = reg_at(0x1F801D80);
    out->main_vol_r_reg = reg_at(0x1F801D82);
    out->kon_latch = st.kon_latch & 0xFFFFFF;
    out->koff_latch = st.koff_latch & 0xFFFFFF;
    out->pmon_mask = reg_at(0x1F801D90) | uint32_t(reg_at(0x1F801D92)) << 16;
    out->noise_mask = reg_at(0x1F801D94) | uint32_t(reg_at(0x1F801D96)) << 16;
    out->reverb_mask = reg_at(0x1F801D98) | uint32_t(reg_at(0x1F801D9A)) << 16;
    out->endx = st.endx_latch & 0xFFFFFF;
    out->active_mask = active_guest_mask();
    out->irq_flag = st.irq_flag;
    out->reverb_writes = (c >> 7) & 1;
    out->irq_addr = uint32_t(reg_at(0x1F801DA4)) * 8;
    out->reverb_base = uint32_t(reg_at(0x1F801DA2)) * 8;
    out->rev_cur = st.rev_cur;
    out->capture_pos = st.capture_pos;
    out->noise_lfsr = st.noise_lfsr;
    for (uint32_t v = 0; v < kVoices; v++) {
        if (st.regs[v * 8] & 0x8000) out->sweep_l_mask |= 1u << v;
        if (st.regs[v * 8 + 1] & 0x8000) out->sweep_r_mask |= 1u << v;
    }
    // Bit 0 is set when the left main volume is in sweep mode, bit 1 when the right one is.
    out->main_sweep = (reg_at(0x1F801D80) >> 15) | (reg_at(0x1F801D82) >> 15) << 1;
}

// Shortens the copy at the end of sound RAM instead of wrapping, and returns the bytes copied; a
// start beyond the end gives 0. No interrupt test is made, so peeking does not disturb the guest.
uint32_t spu_ram_peek(uint32_t pos, void* dst, uint32_t len) {
    if (!dst || pos > kRamMask) return 0;
    uint32_t n = len < SPU_RAM_BYTES - pos ? len : SPU_RAM_BYTES - pos;
    memcpy(dst, &st.ram[pos], n);
    return n;
}

}  // extern "C"
