// State digests over the machine's own snapshot records: each device writes
// its record into a scratch buffer that grows to the largest size needed
// and stays for the process, so steady-state digesting allocates nothing.
// RAM, VRAM and SPU RAM are hashed in place. The rollback self-check is the
// caller.
//
// Design notes:
// - Every value is a standard CRC-32 over little-endian bytes; the CRC of
//   several items is one CRC over their concatenation.
// - A digest of 0 is a value, not an error marker: a missing device or a
//   failed grow gives 0 and the comparison treats it as any other value.
#include "netplay/netplay_state_digest.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "runtime/core/crc32.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/timers.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/spu.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/gpu/gpu.h"

// Each digest asks a device for its record size, has the record written into a scratch buffer and
// hashes it, or hashes memory where it lies. Composite digests then run a CRC over the resulting
// words rather than over the data again, so a differing composite can be followed down to its
// parts. Several devices take turns in one shared buffer, which works because each record is
// reduced to a number before the next is written. The order in which values enter a CRC is part of
// its result and must be the same in the runs compared.
extern "C" int psx_mod_netplay_has_state_digest(void);
extern "C" uint32_t psx_mod_netplay_state_digest(void);

namespace {

// Grows but never shrinks and has no destructor. A pointer taken from data is stale after a later
// reserve that grows the buffer.
struct Scratch {
    uint8_t* data = nullptr;
    size_t cap = 0;
    // False (old buffer kept) when it cannot grow.
    bool reserve(size_t n) {
        if (n <= cap) return true;
        // realloc leaves the old block alive when it fails, so the result is checked before data
        // is replaced.
        void* p = realloc(data, n);
        if (!p) return false;
        data = static_cast<uint8_t*>(p);
        cap = n;
        return true;
    }
};
// s_shared serves the SPU, MDEC, DMA and whole SIO records in turn, so its contents last only
// until the next of those digests.
Scratch s_cd, s_gpu, s_sio_parts, s_sio_whole, s_shared;

// The all-ones start value here and the inversion in crc_end frame a running CRC. Every chain
// needs both, once each, to match crc32_compute over the same bytes.
uint32_t crc_begin() {
    return 0xFFFFFFFFu;
}
uint32_t crc_add(uint32_t c, const void* p, size_t n) {
    return crc32_update(c, p, n);
}
// The bytes are laid out by hand, so the result does not depend on the host's byte order:
// 0x11223344 is fed as 44 33 22 11.
uint32_t crc_add32(uint32_t c, uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return crc32_update(c, b, 4);
}
uint32_t crc_end(uint32_t c) {
    return ~c;
}

// write_fn must fill exactly the n bytes size_fn announced. A shorter write would leave bytes of
// an earlier record in the hash.
template <typename Size, typename Write>
uint32_t record_digest(Scratch& s, Size size_fn, Write write_fn) {
    const size_t n = size_t(size_fn());
    if (!n || !s.reserve(n)) return 0;
    write_fn(s.data);
    return crc32_compute(s.data, n);
}

// -1 means the environment has not been read yet. After the first read the answer is fixed for the
// process.
int s_spu_regs_only = -1;
bool spu_regs_only() {
    if (s_spu_regs_only < 0) {
        const char* v = getenv("PSX_RB_SPU_DIG_REGS_ONLY");
        s_spu_regs_only = (v && !strcmp(v, "1")) ? 1 : 0;
        if (s_spu_regs_only)
            fputs(
                "karvo: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 \xE2\x80\x94 skip SPU RAM in "
                "spu/aux)\n",
                stderr);
    }
    return s_spu_regs_only != 0;
}

// Writes the SIO record into `s`; false when it has no size or cannot grow.
bool sio_record(Scratch& s, uint32_t* size, uint32_t ends[5]) {
    *size = sio_snapshot_bytes();
    // The size is stored before this test, so a caller still learns it when the buffer cannot
    // grow.
    if (!*size || !s.reserve(*size)) return false;
    sio_snapshot_write(s.data);
    sio_snapshot_section_ends(ends);
    return true;
}

}  // namespace

extern "C" {

void netplay_core_digest_parts(const CPUState* cpu, uint32_t parts[7]) {
    // Cleared before the cpu check, so a null cpu leaves seven zeros and not old values.
    if (parts) memset(parts, 0, 7 * sizeof(uint32_t));
    if (!cpu || !parts) return;
    uint32_t c = crc_begin();
    c = crc_add(c, cpu->gpr, sizeof cpu->gpr);
    c = crc_add32(c, cpu->pc);
    c = crc_add32(c, cpu->hi);
    c = crc_add32(c, cpu->lo);
    // SR, CAUSE and EPC are the only cop0 registers hashed; a difference in another one does not
    // show in this word.
    c = crc_add32(c, cpu->cop0[PSX_CPU_SR]);
    c = crc_add32(c, cpu->cop0[PSX_CPU_CAUSE]);
    c = crc_add32(c, cpu->cop0[PSX_CPU_EPC]);
    c = crc_add(c, cpu->gte_data, sizeof cpu->gte_data);
    c = crc_add(c, cpu->gte_ctrl, sizeof cpu->gte_ctrl);
    parts[0] = crc_end(c);

    c = crc_begin();
    const uint64_t cyc = psx_cycle_count;
    c = crc_add(c, &cyc, 8);
    c = crc_add32(c, i_stat);
    c = crc_add32(c, i_mask);
    c = crc_add32(c, interrupts_get_cycles_since_vblank());
    c = crc_add(c, g_psx_icache_tv, sizeof g_psx_icache_tv);
    parts[1] = crc_end(c);

    // The snapshot is hashed field by field, with the three counts first and then the three modes,
    // not timer by timer.
    uint16_t count[3], target[3];
    uint32_t mode[3], toggle[3], frac[3];
    timers_get_snapshot(count, mode, target, toggle, frac);
    c = crc_begin();
    c = crc_add(c, count, sizeof count);
    c = crc_add(c, mode, sizeof mode);
    c = crc_add(c, target, sizeof target);
    c = crc_add(c, toggle, sizeof toggle);
    c = crc_add(c, frac, sizeof frac);
    parts[2] = crc_end(c);

    const uint8_t* ram = memory_get_ram_ptr();
    parts[3] = ram ? crc32_compute(ram, memory_get_ram_bytes()) : 0;

    const uint32_t words = dirty_ram_get_bitmap_word_count();
    // With no bitmap words the part keeps the 0 from the memset above.
    if (words) {
        c = crc_begin();
        for (uint32_t i = 0; i < words; ++i) c = crc_add32(c, dirty_ram_get_bitmap_word(i));
        parts[4] = crc_end(c);
    }

    const bool has_mod = psx_mod_netplay_has_state_digest() != 0;
    parts[5] = has_mod ? psx_mod_netplay_state_digest() : 0;
    // Must come last, because it hashes the words just stored: five of them (20 bytes) without a
    // profile digest, six (24 bytes) with one. A profile whose digest is 0 therefore still gives a
    // different core word from no profile digest.
    parts[6] = crc32_compute(parts, (has_mod ? 6 : 5) * sizeof(uint32_t));
}

uint32_t netplay_core_digest(const CPUState* cpu) {
    if (!cpu) return 0;
    uint32_t parts[7];
    netplay_core_digest_parts(cpu, parts);
    return parts[6];
}

// Covers the GPU record and then VRAM. A record that is empty or cannot be buffered is skipped and
// VRAM still counts; with neither, the CRC of no bytes is 0.
uint32_t netplay_av_digest(void) {
    uint32_t c = crc_begin();
    const size_t n = gpu_snapshot_bytes();
    if (n && s_gpu.reserve(n)) {
        gpu_snapshot_write(s_gpu.data);
        // The 24-bit present bookkeeping at the end does not take part.
        if (n >= 12) memset(s_gpu.data + n - 12, 0, 12);
        c = crc_add(c, s_gpu.data, n);
    }
    // The length is in bytes: 1024 by 512 pixels of two bytes each.
    if (const uint16_t* vram = gpu_get_vram()) c = crc_add(c, vram, 1024u * 1024u);
    return crc_end(c);
}

uint32_t netplay_cdrom_digest(void) {
    return record_digest(s_cd, cdrom_snapshot_bytes, [](uint8_t* b) { cdrom_snapshot_write(b); });
}
uint32_t netplay_spu_regs_digest(void) {
    return record_digest(s_shared, spu_snapshot_bytes, [](uint8_t* b) { spu_snapshot_write(b); });
}
uint32_t netplay_mdec_digest(void) {
    return record_digest(s_shared, mdec_snapshot_bytes, [](uint8_t* b) { mdec_snapshot_write(b); });
}
uint32_t netplay_dma_digest(void) {
    return record_digest(s_shared, dma_snapshot_bytes, [](uint8_t* b) { dma_snapshot_write(b); });
}

uint32_t netplay_spu_digest(void) {
    const uint32_t regs = netplay_spu_regs_digest();
    uint32_t c = crc_add32(crc_begin(), regs);
    const uint8_t* ram = spu_get_ram_ptr();
    // The register digest goes in as one word, followed by SPU RAM. The switch changes the value,
    // so runs being compared need the same setting.
    if (ram && !spu_regs_only()) c = crc_add(c, ram, spu_get_ram_bytes());
    return crc_end(c);
}

// A CRC over two finished digests, eight bytes in all, with SPU first.
uint32_t netplay_aux_digest(void) {
    const uint32_t spu = netplay_spu_digest();
    const uint32_t mdec = netplay_mdec_digest();
    return crc_end(crc_add32(crc_add32(crc_begin(), spu), mdec));
}

uint32_t netplay_spad_digest(void) {
    const uint8_t* p = memory_get_scratchpad_ptr();
    return p ? crc32_compute(p, 1024) : 0;
}

uint32_t netplay_sio_digest_parts(uint32_t parts[5]) {
    const uint32_t bytes = sio_snapshot_bytes();
    // A null parts turns the call into a size query that writes no record.
    if (!parts) return bytes;
    memset(parts, 0, 5 * sizeof(uint32_t));
    uint32_t size = 0, e[5];
    // The parts are all 0 here, yet the size returned can be non-zero if only the buffer failed to
    // grow.
    if (!sio_record(s_sio_parts, &size, e)) return size;
    netplay_sio_split_parts(s_sio_parts.data, size, e, parts);
    return size;
}

void netplay_sio_split_parts(const uint8_t* record, uint32_t size, const uint32_t ends[5],
                             uint32_t parts[5]) {
    if (!parts) return;
    memset(parts, 0, 5 * sizeof(uint32_t));
    if (!record || !ends) return;
    const uint32_t* e = ends;
    // The lengths below are unsigned differences, so ends out of order would wrap to huge values.
    // With ends 10, 30, 50, 60, 64 and size 64 the parts are 10, 20, 20, 10 and 4 bytes long.
    if (e[4] != size || !(e[0] <= e[1] && e[1] <= e[2] && e[2] <= e[3] && e[3] <= size)) return;
    parts[0] = crc32_compute(record, e[0]);
    parts[1] = crc32_compute(record + e[0], e[1] - e[0]);
    parts[2] = crc32_compute(record + e[1], e[2] - e[1]);
    parts[3] = crc32_compute(record + e[2], e[3] - e[2]);
    parts[4] = crc32_compute(record + e[3], size - e[3]);
}

uint32_t netplay_sio_digest(void) {
    uint32_t size = 0, e[5];
    if (!sio_record(s_sio_whole, &size, e)) return 0;
    // Stops at the fourth section end, so a difference in the tail alone does not change this
    // digest. When the ends do not fit the size, the whole record is hashed instead, tail
    // included.
    if (e[4] == size && e[3] <= size) return crc32_compute(s_sio_whole.data, e[3]);
    return record_digest(s_shared, sio_snapshot_bytes, [](uint8_t* b) { sio_snapshot_write(b); });
}

uint32_t netplay_baseline_ext_digest(void) {
    const uint32_t aux = netplay_aux_digest(), cd = netplay_cdrom_digest(), spad = netplay_spad_digest(),
                   dma = netplay_dma_digest();
    // Unlike netplay_sio_digest, this always covers the SIO record to its last byte.
    uint32_t whole = record_digest(s_shared, sio_snapshot_bytes, [](uint8_t* b) { sio_snapshot_write(b); });
    uint32_t c = crc_begin();
    for (uint32_t v : {aux, cd, spad, dma, whole}) c = crc_add32(c, v);
    return crc_end(c);
}

// Combines the core and CD-ROM digests only. A difference confined to video, SPU, MDEC, DMA or SIO
// does not show here and needs the other digests.
uint32_t netplay_master_digest(const CPUState* cpu) {
    if (!cpu) return 0;
    const uint32_t core = netplay_core_digest(cpu);
    const uint32_t cd = netplay_cdrom_digest();
    return crc_end(crc_add32(crc_add32(crc_begin(), core), cd));
}

}  // extern "C"
