// MDEC outside: command words and the status word, table uploads, output reads,
// the DMA channel 0/1 paths, the control word, movie activity, the snapshot
// record (round trips and refusals) and the diagnostic readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "runtime/core/psx_cycles.h"
#include "runtime/devices/mdec.h"
#include "tests/runtime/devices/mdec_test_util.h"

using namespace mdec_test;

namespace {

// Status bits the tests look at. The two request bits need their enable from the control word as
// well as a matching state: input can be taken, or output is waiting.
constexpr uint32_t kOutEmpty = 1u << 31;
constexpr uint32_t kBusyFull = 1u << 30;
constexpr uint32_t kBusy = 1u << 29;
constexpr uint32_t kInReq = 1u << 28;
constexpr uint32_t kOutReq = 1u << 27;

// The clock is set before mdec_init and is far from zero, so tests can later move it forwards or
// backwards around a colour decode.
class Mdec : public ::testing::Test {
protected:
    void SetUp() override {
        psx_cycle_count = 10'000'000;
        mdec_init();
    }
};

// The record has a fixed part of 340 bytes, then two bytes per collected parameter halfword, then
// the output bytes. Tests below patch it by offset: version at 0, command at 4, capacity at 8,
// busy at 64, tables at 68, 132 and 196, parameter count at 324, output length at 328 and colour
// decode age at 332.
std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> buf(mdec_snapshot_bytes());
    mdec_snapshot_write(buf.data());
    return buf;
}

void wr32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    memcpy(&b[off], &v, 4);
}
// Copying bytes avoids an alignment requirement: the age sits at offset 332, which is not a
// multiple of 8.
void wr64(std::vector<uint8_t>& b, size_t off, int64_t v) {
    memcpy(&b[off], &v, 8);
}

// One colour macroblock of six DC-only blocks (12 halfwords, 6 words).
std::vector<uint16_t> macroblock(uint16_t dc) {
    std::vector<uint16_t> h;
    for (int i = 0; i < 6; ++i) h.insert(h.end(), {dc, 0xFE00});
    return h;
}

// Packs the first halfword of each pair into the low half, the order in which the decoder takes
// them. The count must be even, because h[i + 1] is read for each i.
std::vector<uint32_t> words_of(const std::vector<uint16_t>& h) {
    std::vector<uint32_t> w;
    for (size_t i = 0; i < h.size(); i += 2) w.push_back(h[i] | (uint32_t)h[i + 1] << 16);
    return w;
}

}  // namespace

TEST_F(Mdec, ResetLeavesOnlyEmptyDepthBlockAndCountBits) {
    send(decode_command(2, 10, true, true));  // leave something to reset
    mdec_write(kStatus, 0x80000000u);
    // The low 16 bits hold the remaining words minus one, so with nothing expected they read
    // 0xFFFF.
    EXPECT_EQ(0x80000000u | 3u << 25 | 4u << 16 | 0xFFFFu, status());
    EXPECT_EQ(0u, state().busy);
}

// Bits 28 to 25 of a command word appear two places lower in the status word. 0x36000001 has depth
// 2 and both format flags set, which gives 2 << 25, 1 << 24 and 1 << 23.
TEST_F(Mdec, CommandWordsSetStatusFields) {
    struct Case {
        uint32_t word;
        uint32_t status;  // after the command word alone
    } cases[] = {
        // decode, depth 3, 4 words: 4 words expected, minus one
        {0x38000004u, kOutEmpty | kBusy | 3u << 25 | 4u << 16 | 3u},
        // decode, depth 2, signed, bit 15, 1 word
        {0x36000001u, kOutEmpty | kBusy | 2u << 25 | 1u << 24 | 1u << 23 | 4u << 16 | 0u},
        // decode of 0 words: nothing to collect
        {0x28000000u, kOutEmpty | 1u << 25 | 4u << 16 | 0xFFFFu},
        // quantisation, luminance only: 16 words
        {0x40000000u, kOutEmpty | kBusy | 4u << 16 | 15u},
        // quantisation, both tables: 32 words
        {0x40000001u, kOutEmpty | kBusy | 4u << 16 | 31u},
        // scale table: 32 words; bits 25-28 are taken from any command word
        {0x7E000000u, kOutEmpty | kBusy | 3u << 25 | 1u << 24 | 1u << 23 | 4u << 16 | 31u},
        // commands 0 and 4-7 are ignored but set the format fields
        {0x00000123u, kOutEmpty | 4u << 16 | 0xFFFFu},
        {0x9A000010u, kOutEmpty | 3u << 25 | 1u << 23 | 4u << 16 | 0xFFFFu},
        {0xE0000001u, kOutEmpty | 4u << 16 | 0xFFFFu},
    };
    for (const Case& c : cases) {
        // Resetting before each case keeps a command that is still waiting for parameters from
        // swallowing the next word as data.
        mdec_write(kStatus, 0x80000000u);
        send(c.word);
        EXPECT_EQ(c.status, status()) << std::hex << c.word;
        EXPECT_EQ(c.word, state().command);
    }
}

TEST_F(Mdec, RemainingWordCountCountsDown) {
    send(0x40000001u);
    for (int i = 0; i < 31; ++i) {
        EXPECT_EQ(31u - i, status() & 0xFFFF) << i;
        send(0x01010101u);
    }
    // A count field of 0 still means one word to come. Only the next word completes the table,
    // after which the field wraps to 0xFFFF and busy drops.
    EXPECT_EQ(0u, status() & 0xFFFF);  // one word still expected, minus one
    EXPECT_TRUE(status() & kBusy);
    send(0x01010101u);
    EXPECT_EQ(0xFFFFu, status() & 0xFFFF);
    EXPECT_FALSE(status() & kBusy);
}

TEST_F(Mdec, QuantisationTablesUploadLowByteFirst) {
    std::vector<uint8_t> y(64), c(64);
    for (int i = 0; i < 64; ++i) {
        y[i] = (uint8_t)(i * 3 + 1);
        c[i] = (uint8_t)(200 - i);
    }
    auto send_bytes = [](const std::vector<uint8_t>& b) {
        for (int i = 0; i < 64; i += 4)
            send(b[i] | b[i + 1] << 8 | b[i + 2] << 16 | (uint32_t)b[i + 3] << 24);
    };
    send(0x40000001u);
    send_bytes(y);
    send_bytes(c);
    auto s = snapshot();
    EXPECT_EQ(0, memcmp(&s[68], y.data(), 64));
    EXPECT_EQ(0, memcmp(&s[132], c.data(), 64));
    // Bit 0 clear: only the luminance table follows, the colour table copies it.
    std::reverse(y.begin(), y.end());
    send(0x40000000u);
    send_bytes(y);
    s = snapshot();
    EXPECT_EQ(0, memcmp(&s[68], y.data(), 64));
    EXPECT_EQ(0, memcmp(&s[132], y.data(), 64));
}

TEST_F(Mdec, ScaleTableIsStoredTransposedAndDividedBy8) {
    uint16_t h[64];
    for (int i = 0; i < 64; ++i) h[i] = (uint16_t)(i * 1000 - 30000);
    // Entry 1 is stored at index 8. The value -7 tells an arithmetic shift, which gives -1, from a
    // division that truncates to 0.
    h[1] = 0xFFF9;  // -7 >> 3 = -1 (arithmetic)
    upload_scale(h);
    auto s = snapshot();
    int16_t t[64];
    memcpy(t, &s[196], 128);
    for (int i = 0; i < 64; ++i) EXPECT_EQ((int16_t)h[i] >> 3, t[(i % 8) * 8 + i / 8]) << i;
    EXPECT_EQ(-1, t[8]);
}

TEST_F(Mdec, OutputReadsDrainThenUnderrun) {
    // One 15-bit macroblock is 16 * 16 * 2 = 512 bytes, or 128 words, each holding two grey
    // pixels.
    decode(3, macroblock(0));
    EXPECT_EQ(kBusyFull, status() & (kBusyFull | kOutEmpty));
    for (int i = 0; i < 128; ++i) {
        EXPECT_FALSE(status() & kOutEmpty) << i;
        EXPECT_EQ(0x42104210u, mdec_read(kData)) << i;
    }
    EXPECT_TRUE(status() & kOutEmpty);
    EXPECT_EQ(0u, state().underruns);
    // Reading past the end returns 0 and counts as an underrun, but it also counts as a word read,
    // which is why the total is 129.
    EXPECT_EQ(0u, mdec_read(kData));
    MdecDebugState s = state();
    EXPECT_EQ(1u, s.underruns);
    EXPECT_EQ(129u, s.words_read);
}

TEST_F(Mdec, NewDecodeDiscardsUnreadOutput) {
    decode(2, macroblock(0));
    mdec_read(kData);
    decode(3, macroblock(0));
    // All 512 bytes belong to the second decode: the unread rest of the first is dropped, and
    // reading starts again at the beginning.
    EXPECT_EQ(512u, drain().size());
}

TEST_F(Mdec, RequestBitsFollowEnablesAndState) {
    mdec_write(kStatus, 0x60000000u);  // both requests enabled
    EXPECT_TRUE(status() & kInReq);
    EXPECT_FALSE(status() & kOutReq);
    send(decode_command(3, 6));
    // The input request stays on while parameters are being collected. Once the decode has
    // produced output it goes off, although its enable is still set, and the output request takes
    // over.
    EXPECT_TRUE(status() & kInReq);  // still collecting
    send_halfwords(macroblock(0));
    EXPECT_FALSE(status() & kInReq);
    EXPECT_TRUE(status() & kOutReq);
    mdec_write(kStatus, 0x20000000u);  // data-in off, data-out on
    EXPECT_TRUE(status() & kOutReq);
    mdec_write(kStatus, 0x00000000u);
    EXPECT_FALSE(status() & (kOutReq | kInReq));
    EXPECT_EQ(512u, drain().size());  // enables do not drop output
    EXPECT_EQ(status(), state().last_status);
}

TEST_F(Mdec, ControlResetKeepsTablesAndDropsOutput) {
    upload_scale(kStandardScale);
    send(0x40000000u);
    for (int i = 0; i < 16; ++i) send(0x07070707u);
    decode(2, macroblock(0));
    auto before = snapshot();
    // Reset and the data-in enable share one write, and the enable must survive the reset. The
    // tables survive too: the 256 bytes from offset 68 cover both quantisation tables and the
    // scale table.
    mdec_write(kStatus, 0xC0000000u);
    EXPECT_TRUE(status() & kOutEmpty);
    EXPECT_TRUE(status() & kInReq);
    auto after = snapshot();
    EXPECT_EQ(0, memcmp(&before[68], &after[68], 64 + 64 + 128));
    MdecDebugState s = state();
    EXPECT_EQ(0u, s.output_length);
    EXPECT_EQ(0u, s.macroblocks);
    EXPECT_EQ(0u, s.given);
    EXPECT_EQ(3u, s.depth);
    EXPECT_EQ(1u, s.data_in_enable);
}

// The buffer holds two complete decodes of seven words each. The bulk write takes the first seven
// and stops there, because output is now waiting; the caller has to drain it before it offers the
// rest.
TEST_F(Mdec, DmaInTakesCommandAndParametersThenPausesForOutput) {
    auto h = macroblock(0);
    std::vector<uint32_t> w = {decode_command(3, 6)};
    auto p = words_of(h);
    w.insert(w.end(), p.begin(), p.end());
    w.push_back(decode_command(3, 6));
    w.insert(w.end(), p.begin(), p.end());
    ASSERT_EQ(14u, w.size());
    EXPECT_EQ(1, mdec_dma_write_ready());
    EXPECT_EQ(7u, mdec_dma_write_words(w.data(), (uint32_t)w.size()));
    EXPECT_EQ(0, mdec_dma_write_ready());
    EXPECT_EQ(0u, mdec_dma_write_words(w.data() + 7, 7));
    ASSERT_EQ(1, mdec_dma_read_ready());
    std::vector<uint32_t> out(200);
    EXPECT_EQ(100u, mdec_dma_read_words(out.data(), 100));
    // The first read takes 100 of the 128 waiting words, so the second gets the remaining 28
    // although it asks for 200.
    EXPECT_EQ(28u, mdec_dma_read_words(out.data(), 200));  // only what is waiting
    EXPECT_EQ(0, mdec_dma_read_ready());
    EXPECT_EQ(1, mdec_dma_write_ready());
    EXPECT_EQ(7u, mdec_dma_write_words(w.data() + 7, 7));
    mdec_debug_dma_in_start(0x1000);
    mdec_debug_dma_in_end(0x1038, 14);
    mdec_debug_dma_out_start(0x2000);
    mdec_debug_dma_out_end(0x2200, 128);
    EXPECT_EQ(14u, state().dma_in_words);
    EXPECT_EQ(0x42104210u, mdec_dma_read_word());
}

TEST_F(Mdec, DmaBulkInputStopsPartWayAndResumes) {
    auto p = words_of(macroblock(0));
    send(decode_command(3, 6));
    EXPECT_EQ(1, mdec_dma_write_ready());
    EXPECT_EQ(2u, mdec_dma_write_words(p.data(), 2));
    // Parameters are counted in halfwords, so two words make four. The status word counts words
    // instead: 6 - 2 = 4 remaining reads as 3.
    EXPECT_EQ(4u, state().param_count);
    EXPECT_EQ(3u, status() & 0xFFFF);  // 4 words still expected, minus one
    // Bulk and single-word writes may be mixed within one command, and the last word starts the
    // decode whichever way it arrives.
    for (int i = 2; i < 6; ++i) mdec_dma_write_word(p[i]);
    EXPECT_EQ(512u, state().output_length);
    EXPECT_EQ(0u, mdec_dma_write_words(nullptr, 5));
}

TEST_F(Mdec, BulkAndSingleWordInputDecodeAlike) {
    upload_scale(kStandardScale);
    std::mt19937 rng(7);
    std::vector<uint16_t> h;
    for (int mb = 0; mb < 3; ++mb)
        for (int b = 0; b < 6; ++b) {
            h.push_back((uint16_t)(rng() & 0x3FF) | 1 << 10);
            // Runs of at most 3 advance at most four positions each, so five of them reach
            // position 20 at the furthest and each block ends at its own marker.
            for (int k = 0; k < 5; ++k) h.push_back((uint16_t)((rng() % 4) << 10 | (rng() & 0x3F)));
            h.push_back(0xFE00);
        }
    if (h.size() % 2) h.push_back(0xFE00);
    std::vector<uint32_t> w = {decode_command(2, (uint32_t)h.size() / 2)};
    auto p = words_of(h);
    w.insert(w.end(), p.begin(), p.end());
    for (uint32_t word : w) mdec_dma_write_word(word);
    // The output has to be drained before the bulk write below, which would otherwise take no
    // words.
    auto single = drain();
    EXPECT_EQ((uint32_t)w.size(), mdec_dma_write_words(w.data(), (uint32_t)w.size()));
    EXPECT_EQ(single, drain());
    EXPECT_EQ(3u * 768u, single.size());
}

// The window is n * 338688 + 169344 cycles and includes its end. For n = 3 an age of 1185408 still
// counts as active and 1185409 does not.
TEST_F(Mdec, RecentlyActiveWindow) {
    EXPECT_EQ(0, mdec_recently_active(0));  // before any colour decode
    EXPECT_EQ(-1, mdec_color_age_cycles());
    decode(2, macroblock(0));
    struct Case {
        uint64_t later;
        uint32_t n;
        int want;
    } cases[] = {
        {0, 0, 1}, {169344, 0, 1}, {169345, 0, 0}, {338688 * 3 + 169344, 3, 1}, {338688 * 3 + 169345, 3, 0}};
    for (const Case& c : cases) {
        psx_cycle_count = 10'000'000 + c.later;
        EXPECT_EQ(c.want, mdec_recently_active(c.n)) << c.later;
        EXPECT_EQ((int64_t)c.later, mdec_color_age_cycles());
    }
    // A clock earlier than the recorded decode must not turn into a huge unsigned age; it reads as
    // no colour decode at all.
    psx_cycle_count = 9'000'000;  // a decode in the future (after a state load)
    EXPECT_EQ(0, mdec_recently_active(100));
    EXPECT_EQ(-1, mdec_color_age_cycles());
}

TEST_F(Mdec, SnapshotRoundTripMidCommandAndMidOutput) {
    upload_scale(kStandardScale);
    auto h1 = macroblock(40);
    auto h2 = macroblock(0x3F0);
    // Pending output, partly read.
    decode(2, h1);
    for (int i = 0; i < 10; ++i) mdec_read(kData);
    auto a = snapshot();
    // The whole output is saved although ten words were already read. The read position is kept
    // alongside it, so after a restore reading goes on at the eleventh word.
    EXPECT_EQ(340u + 768u, a.size());
    auto rest = drain();
    // Clearing the device first makes sure that the data compared next comes from the record and
    // not from the state before it.
    mdec_init();
    ASSERT_EQ(1, mdec_snapshot_read(a.data(), (uint32_t)a.size()));
    EXPECT_EQ(rest, drain());
    // A command still collecting parameters.
    send(decode_command(3, 6));
    send_halfwords(std::vector<uint16_t>(h2.begin(), h2.begin() + 6));
    auto b = snapshot();
    EXPECT_EQ(340u + 12u, b.size());
    send_halfwords(std::vector<uint16_t>(h2.begin() + 6, h2.end()));
    auto direct = drain();
    mdec_init();
    ASSERT_EQ(1, mdec_snapshot_read(b.data(), (uint32_t)b.size()));
    // Writing the restored state out again must give the same bytes, so no saved field is lost or
    // changed on the way in.
    EXPECT_EQ(b, snapshot());
    send_halfwords(std::vector<uint16_t>(h2.begin() + 6, h2.end()));
    EXPECT_EQ(direct, drain());
}

// The record stores how long ago the colour decode was, not its cycle, so it can be restored under
// a different clock.
TEST_F(Mdec, SnapshotCarriesTheColourDecodeAge) {
    decode(2, macroblock(0));
    psx_cycle_count += 5000;
    auto s = snapshot();
    int64_t age;
    memcpy(&age, &s[332], 8);
    EXPECT_EQ(5000, age);
    struct Case {
        uint32_t version;
        int64_t age;
        int64_t want_cycle;  // -1000 = none
    } cases[] = {
        {2, 5000, 50'000'000 - 5000}, {2, -1, -1000},
        {2, 60'000'000, -1000},       {1, 1000, -1000},
        {2, 1000, 50'000'000 - 1000}, {1, 999, 50'000'000 - 999},
    };
    // The restored cycle is the current clock minus the age. A negative age or one reaching back
    // before cycle 0 leaves no decode recorded. A version 1 record is stricter: age 999 is kept
    // but 1000 is not, while version 2 accepts 1000.
    for (const Case& c : cases) {
        psx_cycle_count = 50'000'000;
        wr32(s, 0, c.version);
        wr64(s, 332, c.age);
        ASSERT_EQ(1, mdec_snapshot_read(s.data(), (uint32_t)s.size()));
        EXPECT_EQ(c.want_cycle, mdec_last_color_decode_cycle) << c.version << " " << c.age;
    }
}

TEST_F(Mdec, SnapshotSizeAndRefusals) {
    // P = 3 would need an odd capacity; the record still carries any count.
    auto s = snapshot();
    wr32(s, 324, 3);
    wr32(s, 328, 7);
    // 340 fixed bytes, 3 parameters of two bytes and 7 output bytes make 353, so a record one byte
    // shorter must be refused.
    s.resize(353);
    EXPECT_EQ(1, mdec_snapshot_validate(s.data(), 353));
    EXPECT_EQ(0, mdec_snapshot_validate(s.data(), 352));
    struct Case {
        size_t off;
        uint32_t value;
    } bad[] = {{0, 0}, {0, 3}, {324, 0x400001}, {328, 0x800001}, {48, 8}};
    for (const Case& c : bad) {
        auto r = s;
        wr32(r, c.off, c.value);
        // The buffer is made large enough for the oversized counts, so each refusal comes from the
        // patched field and not from a short record.
        r.resize(340 + 2 * 0x400001 + 0x800001);
        EXPECT_EQ(0, mdec_snapshot_validate(r.data(), (uint32_t)r.size())) << c.off;
    }
    EXPECT_EQ(0, mdec_snapshot_validate(nullptr, 400));
    EXPECT_EQ(0, mdec_snapshot_validate(s.data(), 339));
    EXPECT_EQ(1, mdec_snapshot_read(s.data(), 353));
    EXPECT_EQ(3u, state().param_count);
    EXPECT_EQ(7u, state().output_length);
}

// A refused record must be rejected before the first field is stored. The wrong version, the short
// length and the null pointer each fail, and afterwards the complete state still matches byte for
// byte.
TEST_F(Mdec, RefusedSnapshotChangesNothing) {
    upload_scale(kStandardScale);
    decode(2, macroblock(0));
    auto before = snapshot();
    auto r = before;
    wr32(r, 0, 7);
    EXPECT_EQ(0, mdec_snapshot_read(r.data(), (uint32_t)r.size()));
    EXPECT_EQ(0, mdec_snapshot_read(before.data(), 339));
    EXPECT_EQ(0, mdec_snapshot_read(nullptr, 0));
    EXPECT_EQ(before, snapshot());
}

TEST_F(Mdec, HostileSnapshotsNeverBreakTheDecoder) {
    // Records that pass validation but hold odd values: indices must stay in bounds.
    std::mt19937 rng(2024);
    upload_scale(kStandardScale);
    // Sending one word of six leaves the base record in the middle of a command, so the patched
    // bytes act on live collecting state.
    send(decode_command(2, 6));
    send(0);
    auto base = snapshot();
    for (int round = 0; round < 300; ++round) {
        auto r = base;
        // Only the first 68 bytes are changed, the part before the tables. The version is then put
        // back, since a random one would get most such records refused at once.
        for (int k = 0; k < 6; ++k) r[rng() % 68] = (uint8_t)rng();
        wr32(r, 0, 2);
        if (round % 3 == 0) wr32(r, 8, 0xFFFFFFF0u);  // huge capacity
        if (round % 5 == 0) r[64] = 1;                // busy
        // The result is ignored because either outcome is allowed. After a refusal the words below
        // simply run on the state left by the previous round.
        mdec_snapshot_read(r.data(), (uint32_t)r.size());
        for (int i = 0; i < 20; ++i) mdec_dma_write_word(i & 1 ? 0xFE00FE00u : (uint32_t)rng());
        mdec_read(kStatus);
        for (int i = 0; i < 300; ++i) mdec_read(kData);
        std::vector<uint32_t> w(40, 0x38000004u);
        mdec_dma_write_words(w.data(), 40);
        ASSERT_LE(state().output_pos, state().output_length);
    }
}

TEST_F(Mdec, DebugStateOrderAndEmptyEventRing) {
    mdec_write(kStatus, 0x40000000u);
    decode(3, macroblock(0));
    mdec_read(kData);
    uint32_t v[21];
    // Copying into a plain array is only meaningful if the structure is exactly 21 words, so the
    // size is checked at compile time. The comparison then fixes the order of the fields for
    // readers that take them by position.
    static_assert(sizeof v == sizeof(MdecDebugState));
    MdecDebugState s = state();
    memcpy(v, &s, sizeof v);
    const uint32_t want[21] = {decode_command(3, 6), 0, 0, 512, 4,  3,  0, 0, 0, 0, 1, 0,
                               s.last_status,        1, 6, 1,   12, 12, 0, 1, 0};
    for (int i = 0; i < 21; ++i) EXPECT_EQ(want[i], v[i]) << i;
    mdec_debug_get_state(nullptr);
    EXPECT_EQ(0u, mdec_debug_get_event_total());
    MdecEventEntry e[4];
    EXPECT_EQ(0u, mdec_debug_copy_events(0, 100, e, 4));
    EXPECT_EQ(0u, mdec_debug_copy_events(0, 100, nullptr, 4));
    mdec_debug_clear();
    EXPECT_EQ(0u, mdec_debug_get_event_total());
}

TEST_F(Mdec, BusRoutesByLowAddressBits) {
    send(0x40000000u);
    EXPECT_EQ(status(), mdec_read(0x1F801824u));
    // The quantisation command expects 16 words, which the count field shows as 15.
    EXPECT_EQ(15u, mdec_read(0x1F801826u) & 0xFFFF);  // any non-zero low bits read status
    mdec_write(0x1F801825u, 0x80000000u);             // and write control
    EXPECT_EQ(0u, state().busy);
}

TEST_F(Mdec, CompleteButUnexecutedCommandBlocksInput) {
    // Only a restored record can hold a busy command with every parameter in.
    auto s = snapshot();
    wr32(s, 4, decode_command(3, 2));
    wr32(s, 8, 4);    // capacity
    s[64] = 1;        // busy
    s[66] = 1;        // data-in request enabled
    wr32(s, 324, 4);  // P
    s.resize(340 + 8, 0);
    ASSERT_EQ(1, mdec_snapshot_read(s.data(), (uint32_t)s.size()));
    const uint32_t st = status();
    // The input request stays off although it is enabled, because there is no room for another
    // parameter; bulk writes must take nothing for the same reason.
    EXPECT_EQ(kBusyFull | kBusy | kOutEmpty, st & (kBusyFull | kBusy | kOutEmpty | kInReq));
    EXPECT_EQ(0xFFFFu, st & 0xFFFF);
    EXPECT_EQ(0, mdec_dma_write_ready());
    const uint32_t w[2] = {0x38000001u, 0};
    EXPECT_EQ(0u, mdec_dma_write_words(w, 2));
    send(0x38000001u);  // the data port is not refused: a new command
    // Capacity is in halfwords, so the one-word command sets it to 2.
    EXPECT_EQ(2u, state().param_capacity);
}

TEST_F(Mdec, LargestDecodeStaysInsideItsBuffers) {
    send(decode_command(2, 0xFFFF));
    std::vector<uint32_t> w(0xFFFF, 0xFE000000u);  // halfwords 0x0000, 0xFE00: one block per word
    EXPECT_EQ(0xFFFFu, mdec_dma_write_words(w.data(), (uint32_t)w.size()));
    MdecDebugState s = state();
    // 65535 blocks make 10922 macroblocks of six, with three blocks left over. Those three give
    // end state 3 + 2 = 5 and no output, while their halfwords still count as consumed.
    EXPECT_EQ(10922u, s.macroblocks);  // 131070 halfwords, 12 per macroblock
    EXPECT_EQ(5u, s.end_state);        // three blocks of the last one
    EXPECT_EQ(10922u * 768u, s.output_length);
    EXPECT_EQ(131070u, s.consumed);
}

TEST_F(Mdec, RandomGuestWordsKeepTheRecordConsistent) {
    std::mt19937 rng(31337);
    for (int i = 0; i < 200000; ++i) {
        uint32_t w = rng();
        switch (rng() % 8) {
            case 0:
                // The mask limits the word count to 255, so decodes can fill up and run many times
                // within the loop instead of waiting for thousands of words.
                w = (w & 0xFE0000FFu) | 0x20000000u;
                break;  // short decodes, any format
            case 1:
                w = 0xFE00FE00u;
                break;
            case 2:
                w &= 0xFC00FC1Fu;
                break;  // long runs
            default:
                break;
        }
        if (rng() % 16 == 0) {
            mdec_read(kData);
        } else if (rng() % 64 == 0) {
            mdec_write(kStatus, rng());
        } else {
            mdec_write(kData, w);
        }
        MdecDebugState s = state();
        ASSERT_LE(s.output_pos, s.output_length);
        // A command that has all its parameters is executed within the same write, so a busy
        // device always has room for at least one more.
        ASSERT_TRUE(!s.busy || s.param_count < s.param_capacity);
        ASSERT_LE(s.consumed, s.given);
    }
}
