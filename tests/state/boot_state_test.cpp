// The machine snapshot in this process: a quiet machine (devices initialised,
// nothing running) is saved, crafted into bad files and loaded back. Every
// refused file must leave the machine byte for byte as it was.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "include/psx_cpu_state.h"
#include "runtime/core/dma.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/core/timers.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"
#include "runtime/devices/spu.h"
#include "runtime/gpu/gpu.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "support/device_bringup.h"
#include "support/hostile_files.h"
#include "support/test_bios.h"
#include "support/test_paths.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Saves write these two values at header offsets 8 and 12, and a load is refused when its own
// values differ from the file's.
constexpr uint32_t kBios = 0x1234ABCDu;
constexpr uint32_t kEntry = 0x80010000u;

// Reads byte by byte, so the result is little-endian on any host and p needs no alignment.
uint32_t rd32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void wr32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
// The low word goes first, which matches how parse puts a section length together.
void wr64(uint8_t* p, uint64_t v) {
    wr32(p, uint32_t(v));
    wr32(p + 4, uint32_t(v >> 32));
}

// One section of a snapshot. In the file it is a 16-byte head (id, flag, 64-bit payload length)
// followed by the payload, with no padding between sections.
struct Sec {
    uint32_t id, flag;
    Bytes payload;  // as stored (for flag 1: u32 length + zlib stream)
};
// A snapshot taken apart, so that a test can change, drop, add or reorder sections and hand it to
// build. The section count stays in the header at offset 28.
struct File {
    Bytes header;  // 36 bytes
    std::vector<Sec> secs;
};

// Splits a snapshot into header and sections by following the stored count and lengths. It does
// not check bounds, so it must only be given files this writer made, not crafted ones.
File parse(const Bytes& b) {
    File f;
    f.header.assign(b.begin(), b.begin() + 36);
    size_t off = 36;
    const uint32_t n = rd32(b.data() + 28);
    for (uint32_t i = 0; i < n; ++i) {
        Sec s;
        s.id = rd32(&b[off]);
        s.flag = rd32(&b[off + 4]);
        const uint64_t len = uint64_t(rd32(&b[off + 8])) | uint64_t(rd32(&b[off + 12])) << 32;
        // The payload is copied as stored and not inflated; a section with flag 1 keeps its length
        // word and zlib stream.
        s.payload.assign(b.begin() + off + 16, b.begin() + off + 16 + len);
        off += 16 + len;
        f.secs.push_back(std::move(s));
    }
    return f;
}

// Joins header and sections again, the reverse of parse. The count is rewritten from the sections
// in hand unless keep_count is set, which lets a row store a count that is false.
Bytes build(const File& f, bool keep_count = false) {
    Bytes b = f.header;
    if (!keep_count) wr32(b.data() + 28, uint32_t(f.secs.size()));
    for (const Sec& s : f.secs) {
        uint8_t h[16];
        wr32(h, s.id);
        wr32(h + 4, s.flag);
        wr64(h + 8, s.payload.size());
        b.insert(b.end(), h, h + 16);
        b.insert(b.end(), s.payload.begin(), s.payload.end());
    }
    return b;
}

// Returns the first section with this id, or null. The pointer goes into f.secs, so adding or
// removing sections makes it invalid.
Sec* find(File& f, uint32_t id) {
    for (Sec& s : f.secs)
        if (s.id == id) return &s;
    return nullptr;
}

// Builds the payload of a compressed section from raw. The declared size is passed separately so
// that it can disagree with what the stream really inflates to.
Bytes zsection(const Bytes& raw, uint32_t declared) {
    uLongf zl = compressBound(uLong(raw.size()));
    Bytes out(4 + zl);
    compress2(out.data() + 4, &zl, raw.data(), uLong(raw.size()), 1);
    // compress2 has replaced the bound in zl with the real length, so the spare room is cut off
    // here.
    out.resize(4 + zl);
    wr32(out.data(), declared);
    return out;
}

// The machine is brought up once for the whole suite and its state carries over from test to test.
// Each test therefore compares with snapshots it took itself instead of relying on fixed contents,
// and undoes changes that could disturb others.
class BootStateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        device_bringup(test_blank_bios_file().c_str(), nullptr, &cpu_);
        // Something recognisable in every big section.
        uint8_t* ram = memory_get_ram_ptr();
        // The multiplier is odd, so no two words of RAM are equal and a block restored to the
        // wrong place would show.
        for (uint32_t i = 0; i < memory_get_ram_bytes(); i += 4) wr32(ram + i, i * 2654435761u);
        for (uint32_t i = 0; i < 1024; ++i) memory_get_scratchpad_ptr()[i] = uint8_t(i * 7);
        uint8_t* spu = spu_get_ram_ptr();
        // The shifted term changes the pattern every 512 bytes; i alone would repeat every 256.
        for (uint32_t i = 0; i < spu_get_ram_bytes(); ++i) spu[i] = uint8_t(i ^ (i >> 9));
        // Register 0 is left out because it is wired to zero on this CPU. Register 5, for example,
        // becomes 0x5003.
        for (int i = 1; i < 32; ++i) cpu_.gpr[i] = 0x1000u * uint32_t(i) + 3;
        cpu_.pc = kEntry + 0x40;
    }
    static void TearDownTestSuite() {
        // Clears the pointers to the cause and status registers, so that code run after this suite
        // no longer goes through them.
        psx_irq_set_cause_ptr(nullptr);
        memory_set_sr_ptr(nullptr);
    }

    // Takes a snapshot of the current machine, stored when raw is true and with compressed
    // sections otherwise. The library allocates the buffer and the caller frees it, so the bytes
    // are copied into a vector first.
    static Bytes save(bool raw) {
        uint8_t* p = nullptr;
        size_t n = 0;
        const int ok = raw ? boot_state_save_buffer_raw(&cpu_, kBios, kEntry, &p, &n)
                           : boot_state_save_buffer(&cpu_, kBios, kEntry, &p, &n);
        EXPECT_EQ(ok, 1);
        Bytes b(p, p + n);
        free(p);
        return b;
    }
    // Loads with the matching BIOS and entry values, so a refusal comes from the file's contents.
    static int load(const Bytes& b) { return boot_state_load_buffer(b.data(), b.size(), kBios, kEntry, &cpu_); }
    // Returns the text the header check writes into a buffer of cap bytes. The buffer starts full
    // of 0xEE, so if the check left out the terminator, the leftover bytes would end up in the
    // result and fail the comparison.
    static std::string reason(const Bytes& b, size_t cap = 256) {
        std::string r(cap, '\xEE');
        boot_state_check_buffer(b.data(), b.size(), kBios, kEntry, r.data(), cap);
        return std::string(r.c_str());
    }
    static CPUState cpu_;
};
CPUState BootStateTest::cpu_;

TEST_F(BootStateTest, WrittenFileHasTheHeaderAndSectionsInOrder) {
    cpu_.gte_data[30] = 0xFFFF0000u;  // 16 leading ones
    cpu_.gte_data[31] = 0x1234u;      // ignored: written from register 30
    const Bytes b = save(true);
    ASSERT_GE(b.size(), 36u);
    EXPECT_EQ(rd32(&b[0]), 0x50535842u);
    EXPECT_EQ(rd32(&b[4]), 9u);
    EXPECT_EQ(rd32(&b[8]), kBios);
    EXPECT_EQ(rd32(&b[12]), kEntry);
    EXPECT_EQ(rd32(&b[16]), 0x0BEA7895u);
    EXPECT_EQ(rd32(&b[20]), 30u);
    EXPECT_EQ(rd32(&b[24]), 18u);
    EXPECT_EQ(rd32(&b[28]), 20u);  // scale 1:1 and no mod memory
    EXPECT_EQ(rd32(&b[32]), 0x13ED760Bu);
    const File f = parse(b);
    // The order is part of the format and is not ascending: 14 comes after 16, and 21 before 20.
    // Position 18 below is therefore id 20.
    const std::vector<uint32_t> order = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 20, 22};
    ASSERT_EQ(f.secs.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(f.secs[i].id, order[i]) << "position " << i;
        EXPECT_EQ(f.secs[i].flag, 0u) << "raw snapshots are never compressed";
    }
    EXPECT_EQ(f.secs[0].payload.size(), 524u);
    // Register 31 starts at payload offset 268 + 31 * 4 = 392. It holds 16, the count of leading
    // ones in register 30, and not the 0x1234 put there above.
    EXPECT_EQ(rd32(&f.secs[0].payload[268 + 31 * 4]), 16u);
    EXPECT_EQ(f.secs[1].payload.size(), memory_get_ram_bytes());
    // Position 7 is section 8, the VRAM: 1024 x 512 pixels of two bytes.
    EXPECT_EQ(f.secs[7].payload.size(), 1048576u);
    EXPECT_EQ(f.secs[18].payload.size(), 48u);
    // Puts both registers back to zero for the tests that follow.
    cpu_.gte_data[30] = cpu_.gte_data[31] = 0;
}

TEST_F(BootStateTest, SaveLoadSaveIsEqualRawAndCompressed) {
    for (bool raw : {true, false}) {
        // The second save shows that a load changes nothing a save can see. The comparison of
        // compressed files also needs the compressor to give the same stream for the same bytes.
        const Bytes a = save(raw);
        ASSERT_EQ(load(a), 1);
        const Bytes b = save(raw);
        EXPECT_EQ(a, b) << (raw ? "raw" : "compressed");
    }
    // A compressed file restores what a raw one holds.
    const Bytes raw = save(true);
    const Bytes z = save(false);
    EXPECT_LT(z.size(), raw.size());
    ASSERT_EQ(load(z), 1);
    // A raw snapshot taken after the compressed load ties the two forms together: inflating gave
    // the very bytes the raw file holds.
    EXPECT_EQ(save(true), raw);
}

TEST_F(BootStateTest, LoadRestoresTheMachine) {
    const Bytes a = save(true);
    const uint32_t r5 = cpu_.gpr[5];
    // One change each in RAM, sound memory, a CPU register and the interrupt mask. Comparing a
    // whole new snapshot below covers all four, and whatever else the load might have disturbed.
    memory_get_ram_ptr()[0x1234] ^= 0xFF;
    spu_get_ram_ptr()[77] ^= 0xFF;
    cpu_.gpr[5] = 0xDEADBEEF;
    i_mask = 0x7FF;
    ASSERT_EQ(load(a), 1);
    EXPECT_EQ(cpu_.gpr[5], r5);
    EXPECT_EQ(save(true), a);
    EXPECT_EQ(g_boot_state_cpu_timing_restored, 1);
    // The load raises this flag; it is lowered here so that it does not leak into later tests.
    g_boot_state_cpu_timing_restored = 0;
}

// Loads keep what they inflated and skip the same bytes the next time: two
// files whose big sections differ only in a few bytes, loaded in turn, each
// restore their own machine; a forgotten cache inflates again to the same.
TEST_F(BootStateTest, AlternatingCompressedLoadsEachRestoreTheirOwnMachine) {
    const Bytes raw_a = save(true), a = save(false);
    // One changed byte or pixel in each of the three big sections, so a and b are alike almost
    // everywhere. This is the case in which a cache that compares too little would mix them up.
    memory_get_ram_ptr()[0x40000] ^= 0x5A;
    spu_get_ram_ptr()[0x2000] ^= 0x5A;
    gpu_get_vram()[1234] ^= 0x5A5A;
    const Bytes raw_b = save(true), b = save(false);
    ASSERT_NE(raw_a, raw_b);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The last round starts with an empty cache, so the first load of a has to inflate
        // everything again.
        if (round == 2) boot_state_forget_kept_inflation();
        ASSERT_EQ(load(a), 1);
        EXPECT_EQ(save(true), raw_a);
        // The second load of a in a row meets kept bytes that already match; the load of b after
        // it meets bytes that do not.
        ASSERT_EQ(load(a), 1);
        EXPECT_EQ(save(true), raw_a);
        ASSERT_EQ(load(b), 1);
        EXPECT_EQ(save(true), raw_b);
    }
    // A damaged copy of b is refused and the next good load still inflates.
    Bytes bad = b;
    // The flip lands wherever the middle of the file is. What counts is the load of a after it,
    // which must not build on kept bytes that the damaged file left behind.
    bad[bad.size() / 2] ^= 0xFF;
    (void)load(bad);
    ASSERT_EQ(load(a), 1);
    EXPECT_EQ(save(true), raw_a);
}

// The pre-load snapshot the running program takes into a kept buffer is the
// same raw snapshot, call after call, and the buffer stays the caller's.
TEST_F(BootStateTest, RawSnapshotsIntoAKeptBufferMatchFreshOnes) {
    // Starting from null and zero capacity, the first call has to allocate. Later calls get the
    // same pointer and capacity back, and the test frees the buffer once at the end.
    uint8_t* kept = nullptr;
    size_t cap = 0, n = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(boot_state_save_buffer_raw_reuse(&cpu_, kBios, kEntry, &kept, &cap, &n), 1);
        ASSERT_NE(kept, nullptr);
        EXPECT_GE(cap, n);
        EXPECT_EQ(Bytes(kept, kept + n), save(true)) << i;
        // Loading from the kept buffer restores the state it was just taken from, so each round
        // compares like with like.
        ASSERT_EQ(boot_state_load_buffer(kept, n, kBios, kEntry, &cpu_), 1);
    }
    free(kept);
}

// A load that gives up once applying began goes back to the pre-load
// snapshot, which holds no RAM, sound memory or VRAM: the load applies them
// last, so the failed one has not changed them, and the machine comes back
// byte for byte.
TEST_F(BootStateTest, AFailedLoadGoesBackToThePreLoadSnapshotAndLeavesMemoryAsItWas) {
    const Bytes before = save(true);
    const uint32_t r7 = cpu_.gpr[7];
    memory_get_ram_ptr()[0x2345] ^= 0xA5;
    spu_get_ram_ptr()[99] ^= 0xA5;
    gpu_get_vram()[4321] ^= 0xA5A5;
    cpu_.gpr[7] = 0xCAFEF00Du;
    // This snapshot holds the changed machine. The load of before then undoes the changes, so that
    // every difference found later comes from the crafted file.
    File other = parse(save(true));
    ASSERT_EQ(load(before), 1);
    ASSERT_EQ(cpu_.gpr[7], r7);
    Sec* cd = find(other, 11);
    ASSERT_NE(cd, nullptr);
    // A bad value deep in the CD-ROM section is found only when that section is applied, after the
    // CPU section has already changed the registers. This gives the half-applied load the test
    // needs.
    cd->payload[0] = 9;  // the index register is 0..3
    const Bytes bad = build(other);
    // RAM, VRAM and sound memory are copied here to compare after the failed load and before the
    // fallback is restored. A check after the restore alone could not tell which of the two steps
    // kept them intact.
    const Bytes vram_before(reinterpret_cast<const uint8_t*>(gpu_get_vram()),
                            reinterpret_cast<const uint8_t*>(gpu_get_vram()) + 1024 * 1024);
    const Bytes ram_before(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
    const Bytes spu_before(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());

    ASSERT_EQ(boot_state_fallback_take(&cpu_, kBios, kEntry), 1);
    // The fallback lacks three sections, so the sum adds back their payloads and their three
    // 16-byte heads to reach the size of a full raw snapshot.
    EXPECT_EQ(
        boot_state_fallback_bytes() + 1024 * 1024 + memory_get_ram_bytes() + spu_get_ram_bytes() + 3 * 16,
        before.size())
        << "all but RAM, sound memory and VRAM";
    EXPECT_EQ(load(bad), 0);
    ASSERT_EQ(boot_state_last_load_began_apply(), 1) << "the sections before the CD-ROM's were applied";
    // Register 7 has the crafted file's value, which proves the load stopped halfway; the fallback
    // then has to bring r7 back.
    EXPECT_EQ(cpu_.gpr[7], 0xCAFEF00Du);
    EXPECT_TRUE(std::memcmp(gpu_get_vram(), vram_before.data(), vram_before.size()) == 0) << "VRAM was changed";
    EXPECT_TRUE(Bytes(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes()) == ram_before)
        << "RAM was changed";
    EXPECT_TRUE(Bytes(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes()) == spu_before)
        << "sound memory was changed";
    ASSERT_EQ(boot_state_fallback_restore(&cpu_), 1);
    EXPECT_EQ(cpu_.gpr[7], r7);
    EXPECT_TRUE(save(true) == before);
}

// A snapshot whose resume PC the caller cannot run is refused before it
// changes anything; one it can run loads.
TEST_F(BootStateTest, ASnapshotThatCannotResumeIsRefusedBeforeAnythingIsApplied) {
    const Bytes before = save(true);
    const uint32_t pc = cpu_.pc;
    cpu_.pc = kEntry + 0x80;
    memory_get_ram_ptr()[0x3456] ^= 0x3C;
    const Bytes other = save(false);
    const Bytes other_raw = save(true);
    ASSERT_EQ(load(before), 1);
    // The caller's test of a resume address: 0 refuses it and 1 accepts it. Only the PC stored in
    // the other snapshot is refused.
    auto not_0x80 = [](uint32_t p) { return p == kEntry + 0x80 ? 0 : 1; };
    EXPECT_EQ(boot_state_load_buffer_resumable(other.data(), other.size(), kBios, kEntry, &cpu_, not_0x80), 0);
    // A refusal by PC has to come before the first section is applied, because no fallback was
    // taken here to go back to.
    EXPECT_EQ(boot_state_last_load_began_apply(), 0);
    uint32_t refused = 0;
    EXPECT_EQ(boot_state_last_load_refused_pc(&refused), 1);
    EXPECT_EQ(refused, kEntry + 0x80);
    EXPECT_TRUE(save(true) == before) << "the refused snapshot changed the machine";
    auto any = [](uint32_t) { return 1; };
    ASSERT_EQ(boot_state_load_buffer_resumable(other.data(), other.size(), kBios, kEntry, &cpu_, any), 1);
    // An accepted load clears the refused PC of the load before, and the query takes null when
    // only the answer is wanted.
    EXPECT_EQ(boot_state_last_load_refused_pc(nullptr), 0);
    EXPECT_TRUE(save(true) == other_raw);
    ASSERT_EQ(load(before), 1);
    EXPECT_EQ(cpu_.pc, pc);
}

// Big sections inflate in pieces side by side when they are laid out as this
// writer lays them out; streams from any other zlib writer (one piece, flush
// markers elsewhere, stored blocks) load to the same machine.
TEST_F(BootStateTest, BigSectionsFromAnyZlibWriterLoadAlike) {
    // Deflates raw as another zlib writer might: in one go when flush_every is 0, else with a sync
    // flush after each flush_every bytes. The result has the layout of a compressed section,
    // length word first. raw must not be empty, as the loop would then never finish the stream.
    auto stream = [](const Bytes& raw, int level, size_t flush_every) {
        z_stream zs{};
        EXPECT_EQ(deflateInit(&zs, level), Z_OK);
        // Each sync flush adds a few bytes that compressBound does not count. With flushes every
        // 1000 bytes, raw.size() / 64 leaves about 15 bytes for each piece.
        Bytes out(4 + compressBound(uLong(raw.size())) + raw.size() / 64 + 1024);
        wr32(out.data(), uint32_t(raw.size()));
        zs.next_out = out.data() + 4;
        zs.avail_out = uInt(out.size() - 4);
        for (size_t at = 0; at < raw.size();) {
            const size_t n = flush_every ? std::min(flush_every, raw.size() - at) : raw.size();
            zs.next_in = const_cast<Bytef*>(raw.data() + at);
            zs.avail_in = uInt(n);
            // at moves on before the call, so the last piece is seen as the last and gets
            // Z_FINISH, which writes the end of the stream and its checksum.
            at += n;
            EXPECT_NE(deflate(&zs, at == raw.size() ? Z_FINISH : Z_SYNC_FLUSH), Z_STREAM_ERROR);
        }
        out.resize(4 + zs.total_out);
        deflateEnd(&zs);
        return out;
    };
    struct Row {
        const char* name;
        int level;
        size_t flush_every;  // 0: one piece
    };
    const Row rows[] = {
        {"one piece at level 9", 9, 0},
        {"flushes every 1000 bytes", 1, 1000},
        {"flushes at twice this writer's pieces", 6, 128 * 1024},
        {"flushes where this writer's pieces end, one dictionary throughout", 1, 64 * 1024},
        {"stored blocks", 0, 0},
    };
    memory_get_ram_ptr()[0x4567] ^= 0x77;
    gpu_get_vram()[777] ^= 0x7777;
    const Bytes raw = save(true);
    const Bytes ours = save(false);
    boot_state_forget_kept_inflation();
    ASSERT_EQ(load(ours), 1);
    EXPECT_TRUE(save(true) == raw) << "this writer's file";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        File f = parse(raw);
        // The three big sections are stored in the raw file, so their payloads can go straight
        // into stream. The flag must change along with the payload, or the loader would take the
        // stream for plain bytes.
        for (uint32_t id : {2u, 8u, 10u}) {
            Sec* s = find(f, id);
            ASSERT_NE(s, nullptr);
            s->payload = stream(s->payload, r.level, r.flush_every);
            s->flag = 1;
        }
        // Without this, bytes kept from the row before could stand in for the stream under test.
        boot_state_forget_kept_inflation();
        ASSERT_EQ(load(build(f)), 1);
        EXPECT_TRUE(save(true) == raw);
    }
}

TEST_F(BootStateTest, SectionsFrom256BytesAreCompressed) {
    // 255 and 256 sit on either side of the limit. Length 0 checks that an empty payload still
    // gets its 16-byte head.
    for (uint32_t len : {0u, 1u, 255u, 256u, 4096u}) {
        BootStateSink sink{};
        Bytes payload(len, 0x5A);
        // The sink starts out empty and its buffer grows as sections are written. The test owns
        // that buffer and frees it before using the sink again.
        ASSERT_EQ(boot_state_write_section(&sink, 22, payload.data(), len), 1);
        ASSERT_GE(sink.size, 16u);
        const uint32_t flag = rd32(sink.data + 4);
        EXPECT_EQ(flag, len >= 256 ? 1u : 0u) << len;
        if (flag == 0) {
            EXPECT_EQ(sink.size, 16u + len);
        } else {
            // The word after the head is the size before compression, while the length in the head
            // counts that word plus the stream.
            EXPECT_EQ(rd32(sink.data + 16), len);
        }
        free(sink.data);
        sink = BootStateSink{};
        // The raw setting overrides the size limit, so even 4096 bytes stay uncompressed.
        sink.raw = 1;
        ASSERT_EQ(boot_state_write_section(&sink, 22, payload.data(), len), 1);
        EXPECT_EQ(rd32(sink.data + 4), 0u) << "raw sink stores " << len;
        free(sink.data);
    }
}

// Big sections are deflated in pieces on several threads, runs of zeros from
// a kept copy: whatever the mix, the payload is one zlib stream that inflates
// to exactly the bytes, and the same bytes always give the same stream.
TEST_F(BootStateTest, BigSectionsInflateToTheirBytesWhateverTheMix) {
    constexpr size_t K = 1024;
    // A fixed generator in place of real randomness: the same seed gives the same bytes in every
    // run. It takes bits from 16 up because the low bits of such a generator repeat quickly.
    auto noise = [](size_t n, uint32_t seed) {
        Bytes v(n);
        for (auto& b : v) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
        return v;
    };
    struct Row {
        const char* name;
        Bytes payload;
    };
    std::vector<Row> rows = {
        {"all zero", Bytes(1024 * K, 0)},
        {"all zero, short last piece", Bytes(1024 * K - 3, 0)},
        {"noise", noise(512 * K + 17, 1)},
    };
    {
        Bytes v(1024 * K, 0);
        const Bytes n = noise(100 * K, 2);
        // With pieces of 64 KiB the noise from 300 to 400 KiB begins inside the fifth piece and
        // ends inside the seventh. Pieces that are part zero and part noise are covered along with
        // the pure ones.
        std::copy(n.begin(), n.end(), v.begin() + 300 * K);  // zero, noise, zero pieces
        rows.push_back({"zeros around noise", v});
        // Only the bytes next to the second piece are set, so that piece stays all zero between
        // two that are not. Taking the wrong neighbour for zero would lose one of the two bytes.
        v.assign(768 * K, 0);
        v[64 * K - 1] = 1;  // the last byte of the first piece
        v[128 * K] = 2;     // the first byte of the third
        rows.push_back({"single bytes at piece edges", v});
    }
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Bytes first;
        // The pieces are deflated on several threads, so the second round checks that their timing
        // does not show in the stream.
        for (int round = 0; round < 2; ++round) {
            BootStateSink sink{};
            ASSERT_EQ(boot_state_write_section(&sink, 22, r.payload.data(), r.payload.size()), 1);
            ASSERT_EQ(rd32(sink.data + 4), 1u);
            const uint64_t len = rd32(sink.data + 8) | uint64_t(rd32(sink.data + 12)) << 32;
            ASSERT_EQ(len + 16, sink.size);
            ASSERT_EQ(rd32(sink.data + 16), r.payload.size());
            // The spare byte gives a stream that inflates one byte too long room to do so, and the
            // comparison then reports it.
            Bytes out(r.payload.size() + 1);
            uLongf got = uLongf(out.size());
            // The stream starts at 20, after the 16-byte head and the length word, which is also
            // why 4 is taken off the length.
            EXPECT_EQ(uncompress(out.data(), &got, sink.data + 20, uLong(len - 4)), Z_OK);
            out.resize(got);
            EXPECT_TRUE(out == r.payload) << "inflated bytes differ";
            const Bytes stream(sink.data, sink.data + sink.size);
            if (round == 0) {
                first = stream;
            } else {
                EXPECT_TRUE(stream == first) << "a second write gave another stream";
            }
            free(sink.data);
        }
    }
}

// Each row: a change to a good (compressed) file, whether the loader takes
// it, and the header reasons when the header check refuses it.
struct Craft {
    const char* name;
    std::function<Bytes(const Bytes& good)> make;
    bool loads;
    const char* reasons;  // null: the header check passes
};

// Overwrites one little-endian word at a byte offset and leaves the rest of the copy alone; most
// header rows use it.
Bytes with_word(const Bytes& g, size_t off, uint32_t v) {
    Bytes b = g;
    wr32(&b[off], v);
    return b;
}

// A layout mismatch is reported alone, ahead of everything else, while the other header reasons
// are joined by commas in header order. Rows that load must describe the same machine as the good
// file, since CraftedFiles compares the whole machine after each row.
std::vector<Craft> crafted_files() {
    return {
        {"truncated header", [](const Bytes& g) { return Bytes(g.begin(), g.begin() + 35); }, false,
         "missing_or_truncated"},
        {"too large", [](const Bytes& g) { Bytes b = g; b.resize(0x4000001); return b; }, false, "too_large"},
        {"bad magic", [](const Bytes& g) { return with_word(g, 0, 0x11223344u); }, false,
         "magic=11223344(want 50535842)"},
        {"8 MiB state on a 2 MiB machine", [](const Bytes& g) { return with_word(g, 32, 0x13ED760Bu ^ 0x384D4252u); },
         false, "main_ram=8MiB(want 2MiB)"},
        {"foreign memory layout", [](const Bytes& g) { return with_word(g, 32, 0x13ED760Bu ^ 0x55u); }, false,
         "enhancement_memory_layout_or_execution_profile"},
        {"layout wins over every later reason",
         [](const Bytes& g) { return with_word(with_word(g, 32, 0x1u), 8, 0); }, false,
         "enhancement_memory_layout_or_execution_profile"},
        {"version 10", [](const Bytes& g) { return with_word(g, 4, 10); }, false, "version=10(want 7..9)"},
        {"version 6", [](const Bytes& g) { return with_word(g, 4, 6); }, false, "version=6(want 7..9)"},
        {"other BIOS", [](const Bytes& g) { return with_word(g, 8, 0x99u); }, false, "bios=00000099(want 1234ABCD)"},
        {"other game", [](const Bytes& g) { return with_word(g, 12, 0x80020000u); }, false,
         "entry=80020000(want 80010000)"},
        {"other code generation", [](const Bytes& g) { return with_word(g, 16, 1); }, false,
         "codegen_hash=00000001(want 0BEA7895)"},
        {"other ABI", [](const Bytes& g) { return with_word(g, 20, 29); }, false, "abi_tag=29(want 30)"},
        {"other generator version", [](const Bytes& g) { return with_word(g, 24, 17); }, false,
         "codegen_ver=17(want 18)"},
        {"several reasons in order", [](const Bytes& g) { return with_word(with_word(g, 0, 0), 24, 1); }, false,
         "magic=00000000(want 50535842),codegen_ver=1(want 18)"},
        {"version 9 without section 18",
         [](const Bytes& g) {
             // Section 18 is required from version 9 on. The next two rows drop it as well but
             // lower the version word, and those files must load.
             File f = parse(g);
             std::erase_if(f.secs, [](const Sec& s) { return s.id == 18; });
             return build(f);
         },
         false, nullptr},
        {"version 8 without section 18",
         [](const Bytes& g) {
             File f = parse(g);
             std::erase_if(f.secs, [](const Sec& s) { return s.id == 18; });
             wr32(f.header.data() + 4, 8);
             return build(f);
         },
         true, nullptr},
        {"version 7 without section 18",
         [](const Bytes& g) {
             File f = parse(g);
             std::erase_if(f.secs, [](const Sec& s) { return s.id == 18; });
             wr32(f.header.data() + 4, 7);
             return build(f);
         },
         true, nullptr},
        {"inflates to fewer bytes than declared",
         [](const Bytes& g) {
             File f = parse(g);
             Sec* s = find(f, 3);
             // The stream is valid and ends normally but gives 1023 of the 1024 bytes declared, so
             // the loader has to check the amount and not only the zlib result.
             Bytes raw(1023, 1);
             s->payload = zsection(raw, 1024);
             s->flag = 1;
             return build(f);
         },
         false, nullptr},
        {"inflates to more bytes than declared",
         [](const Bytes& g) {
             File f = parse(g);
             Sec* s = find(f, 3);
             // Now the stream has one byte more than declared. The loader must neither write it
             // past the end nor accept the first 1024 bytes as the whole.
             Bytes raw(1025, 1);
             s->payload = zsection(raw, 1024);
             s->flag = 1;
             return build(f);
         },
         false, nullptr},
        {"declared inflated size not the section's",
         [](const Bytes& g) {
             File f = parse(g);
             Sec* s = find(f, 3);
             // The stream holds the right 1024 bytes, and only the declared size is wrong. It is
             // one byte below 64 MiB, so the size has to be checked against what the section
             // should hold.
             s->payload = zsection(Bytes(1024, 1), 0x3FFFFFF);
             s->flag = 1;
             return build(f);
         },
         false, nullptr},
        {"compressed section shorter than its length word",
         [](const Bytes& g) {
             File f = parse(g);
             Sec* s = find(f, 3);
             // Three bytes cannot hold the four-byte length word, so the loader has to look at the
             // stored length before it reads that word.
             s->payload = {1, 2, 3};
             s->flag = 1;
             return build(f);
         },
         false, nullptr},
        {"unknown compression flag",
         [](const Bytes& g) {
             File f = parse(g);
             find(f, 3)->flag = 2;
             return build(f);
         },
         false, nullptr},
        {"stored section of the wrong size",
         [](const Bytes& g) {
             File f = parse(g);
             find(f, 3)->flag = 0;
             // Four bytes short of the 1024 this section has; without compression the stored
             // length itself must match.
             find(f, 3)->payload.assign(1020, 0);
             return build(f);
         },
         false, nullptr},
        {"count above the sections present",
         [](const Bytes& g) {
             File f = parse(g);
             wr32(f.header.data() + 28, uint32_t(f.secs.size() + 1));
             // keep_count stops build from correcting the count set on the line above.
             return build(f, true);
         },
         false, nullptr},
        {"section length past the end",
         [](const Bytes& g) {
             Bytes b = g;
             // Offset 36 + 8 is the length field of the first section. The size of the whole file
             // cannot fit behind that section's head.
             wr64(&b[36 + 8], uint64_t(b.size()));
             return b;
         },
         false, nullptr},
        {"section count 0", [](const Bytes& g) { return with_word(g, 28, 0); }, false, nullptr},
        {"section count 257", [](const Bytes& g) { return with_word(g, 28, 257); }, false, nullptr},
        {"a required section missing",
         [](const Bytes& g) {
             File f = parse(g);
             std::erase_if(f.secs, [](const Sec& s) { return s.id == 12; });
             return build(f);
         },
         false, nullptr},
        {"a second section 18",
         [](const Bytes& g) {
             File f = parse(g);
             // Both copies are valid on their own, so the refusal is for the duplicate and not for
             // its contents.
             f.secs.push_back(*find(f, 18));
             return build(f);
         },
         false, nullptr},
        {"game-started flag above 1",
         [](const Bytes& g) {
             File f = parse(g);
             find(f, 18)->payload[0] = 2;
             return build(f);
         },
         false, nullptr},
        {"load-delay register index out of range",
         [](const Bytes& g) {
             File f = parse(g);
             find(f, 20)->payload[41] = 200;
             return build(f);
         },
         false, nullptr},
        {"countdown slot 32",
         [](const Bytes& g) {
             File f = parse(g);
             // 32 is the first index past the registers 0 to 31, so this row checks the exact
             // limit where the row above is far beyond it.
             find(f, 20)->payload[41] = 32;
             return build(f);
         },
         false, nullptr},
        {"unknown ids are skipped",
         [](const Bytes& g) {
             File f = parse(g);
             // An unknown section in front checks that skipping moves on by its length; the ones
             // at the end check that reading them does no harm.
             f.secs.insert(f.secs.begin(), Sec{0, 0, Bytes(9, 7)});
             f.secs.push_back(Sec{24, 0, Bytes(300, 1)});
             f.secs.push_back(Sec{0x77, 1, Bytes(5, 0xFF)});  // never inflated
             return build(f);
         },
         true, nullptr},
        {"trailing bytes are ignored",
         [](const Bytes& g) {
             Bytes b = g;
             b.insert(b.end(), 100, 0xCC);
             return b;
         },
         true, nullptr},
        {"an SPU output ring longer than its count",
         [](const Bytes& g) {
             File f = parse(g);
             // Four more bytes are one more stereo frame of 16-bit samples, while the count in
             // front stays as it was.
             find(f, 22)->payload.resize(find(f, 22)->payload.size() + 4);
             return build(f);
         },
         false, nullptr},
        {"an SPU output ring of more frames than the ring holds",
         [](const Bytes& g) {
             File f = parse(g);
             // The count and the payload length agree here, so only the check against the ring's
             // capacity can refuse the file.
             Bytes ring(4 + 4 * (SPU_OUT_FRAMES + 1), 0);
             wr32(ring.data(), SPU_OUT_FRAMES + 1);
             find(f, 22)->payload = ring;
             return build(f);
         },
         false, nullptr},
        {"interrupt section without the cycle count",
         [](const Bytes& g) {
             File f = parse(g);
             // Eight bytes is the shorter form of this section, without the cycle count that
             // follows at offset 8.
             find(f, 4)->payload.resize(8);
             return build(f);
         },
         true, nullptr},
    };
}

TEST_F(BootStateTest, CraftedFiles) {
    const Bytes good = save(false);
    ASSERT_EQ(load(good), 1);
    // The raw form serves as the reference because its bytes can be compared without inflating
    // anything.
    const Bytes before = save(true);
    for (const Craft& c : crafted_files()) {
        SCOPED_TRACE(c.name);
        const Bytes bad = c.make(good);
        if (c.reasons) {
            EXPECT_EQ(reason(bad), c.reasons);
            // Passing no buffer at all must give the same refusal, as some callers only want the
            // verdict.
            EXPECT_EQ(boot_state_check_buffer(bad.data(), bad.size(), kBios, kEntry, nullptr, 0), 0)
                << "the verdict does not depend on the reason buffer";
        }
        EXPECT_EQ(load(bad), c.loads ? 1 : 0);
        if (!c.loads) {
            EXPECT_EQ(boot_state_last_load_began_apply(), 0) << "nothing may be applied";
        }
        // A refused file leaves the machine as it was; an accepted one here
        // carries the same machine.
        interrupts_set_cycles_since_vblank(rd32(&parse(before).secs[4].payload[8]));
        EXPECT_TRUE(save(true) == before);
    }
}

// Frames the SPU rendered before the save and the host had not taken are
// audio still to come: a load puts exactly those back in the ring. A file
// written before the ring was saved loads with the ring emptied, as then.
TEST_F(BootStateTest, TheSpuOutputRingTravelsWithTheSnapshot) {
    // Empties the ring first, so that the frames counted below come only from this test.
    spu_output_flush();
    std::vector<int16_t> queued;
    {
        // CD audio straight through: CD volume -32768 and main 0x4000 pass frames unchanged.
        spu_write(0x1F801DAA, 0x8001);
        spu_write(0x1F801D80, 0x4000);
        spu_write(0x1F801D82, 0x4000);
        spu_write(0x1F801DB0, 0x8000);
        spu_write(0x1F801DB2, 0x8000);
        std::vector<int16_t> cd(2 * 300);
        // A rising ramp from 1000 to 2797 makes every sample different, so a lost, doubled or
        // swapped frame would show in the comparison.
        for (size_t i = 0; i < cd.size(); ++i) cd[i] = int16_t(1000 + i * 3);
        spu_cd_audio_push(cd.data(), 300);
        // One output frame takes 768 CPU cycles, so this moves the clock on by 300 frames and the
        // catch-up renders them.
        psx_cycle_count += 300 * 768;
        spu_catch_up();
    }
    const uint32_t n = spu_output_available();
    ASSERT_GE(n, 290u);
    const Bytes good = save(false);
    queued.resize(2 * size_t(n));
    // Popping after the save leaves the ring empty, so frames found after the load can only come
    // from the snapshot.
    ASSERT_EQ(spu_output_pop(queued.data(), n), n);
    // Frames of a constant 7 stand for the sound of the run being replaced; none of them may be
    // left among the restored ones.
    std::vector<int16_t> other(2 * 100, 7);
    spu_cd_audio_push(other.data(), 100);
    psx_cycle_count += 100 * 768;
    spu_catch_up();
    ASSERT_GT(spu_output_available(), 0u) << "the replaced run queued frames of its own";

    ASSERT_EQ(load(good), 1);
    ASSERT_EQ(spu_output_available(), n);
    std::vector<int16_t> back(2 * size_t(n));
    ASSERT_EQ(spu_output_pop(back.data(), n), n);
    EXPECT_EQ(back, queued);

    File f = parse(good);
    f.secs.erase(std::find_if(f.secs.begin(), f.secs.end(), [](const Sec& s) { return s.id == 22; }));
    // The ring gets frames again before the load, so that finding it empty afterwards is the work
    // of the load.
    spu_cd_audio_push(other.data(), 100);
    psx_cycle_count += 100 * 768;
    spu_catch_up();
    ASSERT_EQ(load(build(f)), 1);
    EXPECT_EQ(spu_output_available(), 0u);
}

TEST_F(BootStateTest, InterruptSectionWithoutCycleCountRestartsTheFrame) {
    interrupts_set_cycles_since_vblank(1234);
    const Bytes good = save(false);
    File f = parse(good);
    ASSERT_EQ(rd32(&find(f, 4)->payload[8]), 1234u);
    // Cutting the payload to 8 bytes takes away the count checked on the line above. The load then
    // has to start from 0 and not keep the 1234 that is still live in the machine.
    find(f, 4)->payload.resize(8);
    ASSERT_EQ(load(build(f)), 1);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    ASSERT_EQ(load(good), 1);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 1234u);
}

TEST_F(BootStateTest, ReasonsAreCutWhereTheBufferEnds) {
    Bytes b = with_word(with_word(save(false), 0, 0), 8, 0);
    // A capacity of 20 holds 19 characters and the terminator, and "magic=00000000(want" is
    // exactly 19 long.
    EXPECT_EQ(reason(b, 20), "magic=00000000(want");
    EXPECT_EQ(reason(b, 1), "");
    EXPECT_EQ(reason(b, 256), "magic=00000000(want 50535842),bios=00000000(want 1234ABCD)");
}

TEST_F(BootStateTest, FilesRoundTripAndBadFilesAreRefused) {
    karvo_test::TempDir dir;
    const std::string path = (dir / "s.pst").string();
    ASSERT_EQ(boot_state_save(&cpu_, kBios, kEntry, path.c_str()), 1);
    // The save goes through a temporary file beside the target, and none may remain after success.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    const Bytes before = save(true);
    EXPECT_EQ(boot_state_load(path.c_str(), kBios, kEntry, &cpu_), 1);
    EXPECT_EQ(save(true), before);
    EXPECT_EQ(boot_state_load((dir / "none.pst").c_str(), kBios, kEntry, &cpu_), 0);
    EXPECT_EQ(boot_state_load(nullptr, kBios, kEntry, &cpu_), 0);
    std::ofstream((dir / "short.pst")).write("BXSP", 4);
    EXPECT_EQ(boot_state_load((dir / "short.pst").c_str(), kBios, kEntry, &cpu_), 0);
    // The file itself is good; only the caller's BIOS value differs.
    EXPECT_EQ(boot_state_load(path.c_str(), kBios + 1, kEntry, &cpu_), 0);
    EXPECT_EQ(save(true), before);
}

// Every failed load or save of a slot file says why, naming the file; a
// FIFO, a link to /dev/zero or a folder under a slot's name is refused at
// once and left as it is, and the machine stays as it was.
TEST_F(BootStateTest, AFailedLoadOrSaveNamesTheFileAndTheReason) {
    karvo_test::TempDir dir;
    const std::string good = (dir / "good.pst").string();
    ASSERT_EQ(boot_state_save(&cpu_, kBios, kEntry, good.c_str()), 1);
    // A successful save clears the error text, so an old message cannot be taken for a new one.
    EXPECT_STREQ(boot_state_last_error(), "");
    const Bytes before = save(true);
    std::ofstream((dir / "short.pst")).write("BXSP", 4);
    struct Case {
        std::string path;
        uint32_t bios;
        std::string want;
    };
    std::vector<Case> cases = {
        {(dir / "none.pst").string(), kBios, (dir / "none.pst").string() + " does not exist"},
        {(dir / "short.pst").string(), kBios,
         (dir / "short.pst").string() + " is 4 bytes, outside 36..67108864 for a snapshot"},
        {good, kBios + 1, "the snapshot does not fit this game and build (*"},
    };
    for (const auto& h : karvo_test::hostile_files()) {
        const std::string p = (dir / (std::string(h.label) + ".pst")).string();
        karvo_test::make_hostile(p, h.kind);
        cases.push_back({p, kBios, "cannot read " + p + ": " + h.reason});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Opening a FIFO that has no writer can block for ever, so the first call runs under a
        // time limit of five seconds. Only then is the load repeated to check its result and
        // message.
        EXPECT_TRUE(karvo_test::returns_within(
            5000, [&] { boot_state_load(c.path.c_str(), c.bios, kEntry, &cpu_); }));
        testing::internal::CaptureStderr();
        EXPECT_EQ(boot_state_load(c.path.c_str(), c.bios, kEntry, &cpu_), 0);
        testing::internal::GetCapturedStderr();
        const std::string got = boot_state_last_error();
        // A trailing star marks a prefix: the star is cut off, and rfind with position 0 finds the
        // text only at the start of the message.
        if (c.want.back() == '*')
            EXPECT_EQ(got.rfind(c.want.substr(0, c.want.size() - 1), 0), 0u) << got;
        else
            EXPECT_EQ(got, c.want);
        EXPECT_EQ(save(true), before);
    }
    for (const auto& h : karvo_test::hostile_files())
        EXPECT_TRUE(karvo_test::still_hostile(dir / (std::string(h.label) + ".pst"), h.kind)) << h.label;

    // The slot's LOAD FAILED line carries the reason.
    savestate_configure(dir.path().c_str(), kBios, kEntry, nullptr, 0);
    char slot[600];
    ASSERT_EQ(savestate_slot_path(2, slot, sizeof slot), 1);
    // The slot's own path is now a FIFO, so the request goes through the same path a player's load
    // takes.
    ASSERT_EQ(::mkfifo(slot, 0600), 0);
    ASSERT_EQ(savestate_request_load(2), 1);
    testing::internal::CaptureStderr();
    // The request only notes the slot; the load is carried out, and its failure printed, by this
    // poll.
    savestate_poll(&cpu_, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: LOAD FAILED slot 2 " + std::string(slot) + ": cannot read " + slot +
                       ": it is a FIFO, not a regular file\n"),
              std::string::npos)
        << err;
    // Takes back the slot settings, which point into a folder that is deleted when the test ends.
    savestate_reset_for_tests();

    // A save that cannot make its temporary says so.
    const std::string blocked = (dir / "no-such-folder" / "blocked.pst").string();
    // The parent folder does not exist, so the save fails when it creates the temporary, before it
    // writes any state.
    EXPECT_EQ(boot_state_save(&cpu_, kBios, kEntry, blocked.c_str()), 0);
    EXPECT_EQ(std::string(boot_state_last_error()),
              "cannot create a temporary file for " + blocked + ": No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(blocked));
}

// A refused slot says what is wrong in the player's words: a file that is
// no savestate says so, a slot saved with the other main RAM size names both
// sizes, and the screen gets the same in a few words.
TEST_F(BootStateTest, ARefusedSnapshotSaysWhyInThePlayersWords) {
    karvo_test::TempDir dir;
    const uint32_t size0 = g_psx_ram_size, mask0 = g_psx_ram_mask;
    // Changes only the size and the mask, which must always go together: 0x800000 gives the mask
    // 0x7FFFFF. Both globals are shared by the whole process and are put back at the end of the
    // test.
    const auto ram = [](bool eight) {
        g_psx_ram_size = eight ? 0x800000u : 0x200000u;
        g_psx_ram_mask = g_psx_ram_size - 1;
    };
    const std::string small = (dir / "2mib.pst").string(), big = (dir / "8mib.pst").string();
    const std::string junk = (dir / "junk.pst").string();
    ram(false);
    ASSERT_EQ(boot_state_save(&cpu_, kBios, kEntry, small.c_str()), 1);
    ram(true);
    ASSERT_EQ(boot_state_save(&cpu_, kBios, kEntry, big.c_str()), 1);
    // 4096 bytes is more than a header, so the file is refused for its contents and not for its
    // size.
    std::ofstream(junk, std::ios::binary) << std::string(4096, 'x');
    const struct {
        const char* what;
        std::string path;
        bool eight_at_load;
        uint32_t bios;
        std::string error, hint;  // error "...*": a prefix
    } cases[] = {
        {"garbage", junk, false, kBios, "the file is not a savestate", "not a savestate"},
        {"saved with 2 MiB, the 8 MiB mod on", small, true, kBios,
         "the snapshot was saved with 2 MiB RAM, and the 8 MiB RAM mod is on",
         "saved with 2 MiB RAM, 8 MiB RAM mod is on"},
        {"saved with the 8 MiB mod, now off", big, false, kBios,
         "the snapshot was saved with the 8 MiB RAM mod on, and it is off",
         "saved with 8 MiB RAM, 8 MiB RAM mod is off"},
        {"another BIOS", small, false, kBios + 1, "the snapshot does not fit this game and build (bios=*", ""},
        {"missing", (dir / "none.pst").string(), false, kBios, (dir / "none.pst").string() + " does not exist", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The size is set to that of the machine doing the load, which in the two RAM rows differs
        // from the one the file was saved with.
        ram(c.eight_at_load);
        testing::internal::CaptureStderr();
        EXPECT_EQ(boot_state_load(c.path.c_str(), c.bios, kEntry, &cpu_), 0);
        testing::internal::GetCapturedStderr();
        const std::string got = boot_state_last_error();
        if (c.error.back() == '*')
            EXPECT_EQ(got.rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << got;
        else
            EXPECT_EQ(got, c.error);
        EXPECT_EQ(std::string(boot_state_last_load_hint()), c.hint);
        // The notice holds 63 bytes: "Load failed slot 12: " and the hint fit.
        EXPECT_LE(std::strlen("Load failed slot 12: ") + std::strlen(boot_state_last_load_hint()), 63u);
    }
    // A load that works leaves no hint behind.
    ram(false);
    EXPECT_EQ(boot_state_load(small.c_str(), kBios, kEntry, &cpu_), 1);
    EXPECT_STREQ(boot_state_last_load_hint(), "");
    g_psx_ram_size = size0;
    g_psx_ram_mask = mask0;
}

// A file that cannot be opened gives an empty vector, not an error.
Bytes read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}
void write_bytes(const std::filesystem::path& p, const Bytes& b) {
    // Through a new file, as slot saves replace theirs.
    const std::filesystem::path tmp = p.string() + ".new";
    // The stream is a temporary object, so it is flushed and closed at the end of this statement,
    // before the rename puts the file in place.
    std::ofstream(tmp, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    std::filesystem::rename(tmp, p);
}

// A slot file prepared ahead loads without inflating its big sections and
// restores the machine as a plain load does; a file replaced after it was
// prepared loads its own bytes, and preparing it again reads the new file.
TEST_F(BootStateTest, APreparedFileLoadsItsOwnBytesWithoutInflatingTheBigSections) {
    karvo_test::TempDir dir;
    const std::filesystem::path path = dir / "slot.pst";
    // The sizes of RAM, VRAM and sound memory together: what a load has to inflate when nothing
    // was prepared or kept.
    const size_t big = size_t(memory_get_ram_bytes()) + 1048576u + spu_get_ram_bytes();
    const Bytes raw_a = save(true);
    boot_state_forget_kept_inflation();
    ASSERT_EQ(boot_state_save(&cpu_, kBios, kEntry, path.c_str()), 1);
    // Changes RAM and sound memory but not VRAM, so that the two states share one big section. The
    // replaced-file check below depends on this.
    memory_get_ram_ptr()[0x1000] ^= 0x33;
    spu_get_ram_ptr()[0x800] ^= 0x33;
    const Bytes raw_b = save(true), file_b = save(false);
    ASSERT_NE(raw_a, raw_b);

    const auto load_file = [&] { return boot_state_load(path.c_str(), kBios, kEntry, &cpu_); };
    // A slot save prepares its own file on the preparing thread: once that
    // is done, loading it inflates nothing big.
    boot_state_prepare_wait();
    ASSERT_EQ(load_file(), 1);
    // 128 KiB leaves room for the small sections, which are still inflated, and is far below any
    // of the big ones.
    EXPECT_LT(boot_state_last_load_inflated_bytes(), 128u * 1024u) << "the saved file was prepared";
    EXPECT_EQ(save(true), raw_a);
    // Moves the machine to the other state from a raw snapshot, which has nothing to inflate, so
    // the next file load really has something to restore.
    ASSERT_EQ(load(raw_b), 1);

    // Both stores must be dropped here: the prepared file and the bytes kept from earlier loads.
    // Either one could spare the load its work and hide the full cost being measured.
    boot_state_prepare_forget();
    boot_state_forget_kept_inflation();
    ASSERT_EQ(load_file(), 1);
    EXPECT_GE(boot_state_last_load_inflated_bytes(), big) << "nothing prepared: the load inflates";
    EXPECT_EQ(save(true), raw_a);

    boot_state_forget_kept_inflation();
    boot_state_prepare_file(path.c_str());
    boot_state_prepare_wait();
    ASSERT_EQ(load(raw_b), 1);
    ASSERT_EQ(load_file(), 1);
    EXPECT_LT(boot_state_last_load_inflated_bytes(), 128u * 1024u) << "the big sections were prepared";
    EXPECT_EQ(save(true), raw_a);

    // Replaced after it was prepared: the prepared bytes are not the file's.
    boot_state_forget_kept_inflation();
    boot_state_prepare_file(path.c_str());
    boot_state_prepare_wait();
    // The path is the same but the file behind it is new, so the load must notice that what was
    // prepared belongs to the old one.
    write_bytes(path, file_b);
    ASSERT_EQ(load_file(), 1);
    // VRAM is the same in both files: only what changed is inflated.
    EXPECT_GE(boot_state_last_load_inflated_bytes(), size_t(memory_get_ram_bytes()) + spu_get_ram_bytes());
    EXPECT_LT(boot_state_last_load_inflated_bytes(), big);
    EXPECT_EQ(save(true), raw_b);

    boot_state_forget_kept_inflation();
    boot_state_prepare_file(path.c_str());
    boot_state_prepare_wait();
    // Moves the machine away from the new file's state before that file is loaded.
    ASSERT_EQ(load(raw_a), 1);
    ASSERT_EQ(load_file(), 1);
    EXPECT_LT(boot_state_last_load_inflated_bytes(), 128u * 1024u) << "the new file was read again";
    EXPECT_EQ(save(true), raw_b);
    boot_state_prepare_forget();
}

// Preparing a file that is missing, cut short, damaged or no snapshot at all
// does nothing visible: the load refuses it as it would have, the machine
// stays as it was, and a good file prepared after it still helps.
TEST_F(BootStateTest, PreparingBadFilesChangesNothing) {
    karvo_test::TempDir dir;
    const Bytes good = save(false), before = save(true);
    File damaged_ram = parse(good);
    Sec* ram = find(damaged_ram, 2);
    ASSERT_NE(ram, nullptr);
    ASSERT_EQ(ram->flag, 1u);
    // Starts at 8 to leave the length word and the first bytes of the stream intact, so the damage
    // is met while inflating and not in the stream's head.
    for (size_t i = 8; i < ram->payload.size(); i += 97) ram->payload[i] ^= 0xA5;
    File huge_length = parse(good);
    // Only the declared size is changed. Preparing must not take such a number, close to 2 GiB, at
    // its word.
    wr32(find(huge_length, 2)->payload.data(), 0x7FFFFFFFu);
    const struct {
        const char* name;
        Bytes bytes;
        bool write;
    } rows[] = {
        {"missing", {}, false},
        {"cut short", Bytes(good.begin(), good.begin() + long(good.size() / 3)), true},
        {"damaged RAM stream", build(damaged_ram), true},
        {"absurd inflated length", build(huge_length), true},
        {"no snapshot", Bytes(4096, 0x5A), true},
        {"header only", Bytes(good.begin(), good.begin() + 36), true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::filesystem::path path = dir / "bad.pst";
        // Removes the file of the row before, since a row with write false needs the path to be
        // empty.
        std::filesystem::remove(path);
        if (r.write) write_bytes(path, r.bytes);
        // Bytes kept from an earlier load could otherwise make up for what this file lacks.
        boot_state_forget_kept_inflation();
        boot_state_prepare_file(path.c_str());
        boot_state_prepare_wait();
        EXPECT_EQ(boot_state_load(path.c_str(), kBios, kEntry, &cpu_), 0);
        EXPECT_EQ(save(true), before);
    }
    const std::filesystem::path ok = dir / "good.pst";
    write_bytes(ok, good);
    boot_state_forget_kept_inflation();
    boot_state_prepare_file(ok.c_str());
    boot_state_prepare_wait();
    ASSERT_EQ(boot_state_load(ok.c_str(), kBios, kEntry, &cpu_), 1);
    EXPECT_LT(boot_state_last_load_inflated_bytes(), 128u * 1024u);
    EXPECT_EQ(save(true), before);
    boot_state_prepare_forget();
}

TEST_F(BootStateTest, OneShotCaptureWritesOnce) {
    karvo_test::TempDir dir;
    const auto path = dir / "boot.pst";
    boot_state_trigger_capture(&cpu_);  // nothing armed
    EXPECT_FALSE(std::filesystem::exists(path));
    boot_state_set_capture(path.c_str(), kBios, kEntry);
    boot_state_trigger_capture(&cpu_);
    ASSERT_TRUE(std::filesystem::exists(path));
    // Removing the file makes a second capture visible: if it were still armed, the next trigger
    // would create the file again.
    std::filesystem::remove(path);
    boot_state_trigger_capture(&cpu_);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A save that hits the file-size limit keeps the old slot file.
TEST_F(BootStateTest, SaveOverTheFileSizeLimitKeepsTheOldFile) {
    karvo_test::TempDir dir;
    const std::string path = (dir / "slot.pst").string();
    // The name is built from the entry value and the slot number, so slot 0 of this suite is the
    // file that savestate_write_slot replaces below.
    const std::string slot = (dir / "state_80010000_slot00.pst").string();
    std::ofstream(path, std::ios::binary) << "old state";
    std::ofstream(slot, std::ios::binary) << "old state";
    const auto child = [&] {
        // By default this signal ends the process when a file grows past its limit. Ignored, it
        // lets the write fail with an error that the save can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &lim);
        const int a = boot_state_save(&cpu_, kBios, kEntry, path.c_str());
        savestate_configure(dir.path().c_str(), kBios, kEntry, nullptr, 0);
        // 200 KiB is well over the 64 KiB limit, so the write has to fail partway.
        Bytes big(200 * 1024, 1);
        const int b = savestate_write_slot(0, big.data(), big.size());
        // Leaves at once, without running the test program's exit handlers in the child. The code
        // is 0 only if both saves reported failure.
        std::_Exit(a == 0 && b == 0 ? 0 : 1);
    };
    // Runs in a child process, because the size limit and the ignored signal would otherwise apply
    // to all later tests. The files are then checked from the parent.
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    for (const std::string& p : {path, slot}) {
        std::ifstream in(p, std::ios::binary);
        std::string s((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(s, "old state") << p;
        EXPECT_FALSE(std::filesystem::exists(p + ".tmp")) << p;
    }
}

}  // namespace

// Lines a load hands to the log writer: all of them reach stderr, whole and
// in order, each ending in exactly one newline; an overlong one is cut, not
// overrun.
TEST(BootStateLaterLog, every_queued_line_reaches_stderr_in_order) {
    boot_state_log_start();
    struct Case {
        const char* name;
        std::vector<std::string> in;
        std::string out;
    } cases[] = {
        {"newlines added", {"savestate: one", "savestate: two"}, "savestate: one\nsavestate: two\n"},
        {"a newline kept single", {"karvo: ends\n", "karvo: next"}, "karvo: ends\nkarvo: next\n"},
        {"overlong cut", {std::string(3000, 'x')}, std::string(1022, 'x') + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        // The line is passed as an argument and not as the format, so a percent sign in it would
        // be printed as it is.
        for (const std::string& line : c.in) boot_state_log_later("%s", line.c_str());
        // The lines are written later by another part of the program, so the flush has to finish
        // before the captured text is read.
        boot_state_log_flush();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.out);
    }
    // Many lines queued at once keep their order.
    std::string want;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 500; ++i) {
        boot_state_log_later("line %d", i);
        want += "line " + std::to_string(i) + "\n";
        if (i % 97 == 0) boot_state_log_kick();
    }
    boot_state_log_flush();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
}
