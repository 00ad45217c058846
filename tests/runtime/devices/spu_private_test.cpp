// Sample banks, bound guest voices and private voices.
#include <gtest/gtest.h>

#include "spu_test_util.h"

using namespace spu_test;

namespace {

// Takes sample banks and private voices through their whole life: a bank is registered under an
// id, then either bound to a guest voice for its next key-on or played by a private voice, and
// rendered a few samples at a time. Registration has to come first, because binding and playing
// are refused without a bank. Results are read from the output ring, the capture buffers in sound
// RAM, the active mask and the snapshot size. regs() supplies the register words that a play call
// takes.
class SpuPrivate : public SpuTest {
protected:
    static const uint16_t* regs(uint16_t start = 0, uint16_t hi = 0) {
        // One static buffer serves all calls, so a returned pointer shows the values of the latest
        // call.
        static uint16_t r[8];
        const uint16_t v[8] = {0x3FFF, 0x3FFF, 0x1000, start, 0x00FF, hi, 0, 0};
        memcpy(r, v, sizeof r);
        return r;
    }
};

TEST_F(SpuPrivate, bank_registration_rules) {
    std::vector<uint8_t> a = flat_block(0x0C, 0x01, 1), b = flat_block(0x0C, 0x01, 2);
    EXPECT_EQ(spu_register_sample_bank(5, a.data(), 16), 1);
    EXPECT_EQ(spu_register_sample_bank(5, a.data(), 16), 1);
    // An id keeps its first contents: the same 16 bytes succeed again, while other bytes or
    // another length are refused.
    EXPECT_EQ(spu_register_sample_bank(5, b.data(), 16), 0);
    std::vector<uint8_t> big(32, 0);
    EXPECT_EQ(spu_register_sample_bank(5, big.data(), 32), 0);
    struct Case {
        uint32_t id, len;
        const void* data;
        int ok;
    } cases[] = {
        {0, 16, a.data(), 0}, {32, 16, a.data(), 0}, {6, 24, big.data(), 0}, {6, 0, a.data(), 0},
        {6, 16, nullptr, 0},  {6, 16, a.data(), 1},  {7, 32, big.data(), 1},
    };
    // Ids run from 1 to 31 and lengths are whole 16-byte blocks, so 24 fails and 32 passes. The
    // refused rows for id 6 must leave it free, since a valid row for it follows.
    for (const Case& c : cases)
        EXPECT_EQ(spu_register_sample_bank(c.id, c.data, c.len), c.ok) << c.id << " " << c.len;
    std::vector<uint8_t> too_big(SPU_RAM_BYTES + 16, 0);
    EXPECT_EQ(spu_register_sample_bank(8, too_big.data(), uint32_t(too_big.size())), 0);
}

TEST_F(SpuPrivate, a_binding_serves_one_key_on_and_the_bank_is_copied) {
    {
        std::vector<uint8_t> bank = flat_block(0x00, 0x02, 7);  // 28672 everywhere
        ASSERT_EQ(spu_register_sample_bank(3, bank.data(), 16), 1);
    }  // the caller's buffer is gone
    // Silence at the voice's own start address tells the two sources apart: a loud capture can
    // only come from the bank.
    put(0x0000, flat_block(0x0C, 0x02, 0));
    EXPECT_EQ(spu_bind_next_voice_bank(1, 4), 0);  // unregistered
    EXPECT_EQ(spu_bind_next_voice_bank(24, 3), 0);
    ASSERT_EQ(spu_bind_next_voice_bank(1, 3), 1);
    voice_setup(1, 0x0000);
    w(kKonLo, 2);
    run(6);
    EXPECT_GT(ram16(0x800 + 2 * 5), 20000);  // bank audio captured
    // Samples 6 to 11 follow this second key-on, which finds no binding left.
    w(kKonLo, 2);
    run(6);
    EXPECT_EQ(ram16(0x800 + 2 * 11), 0);  // sound RAM again
}

TEST_F(SpuPrivate, play_validates_and_enables_private_voices) {
    std::vector<uint8_t> bank = flat_block(0x00, 0x02, 7);
    EXPECT_EQ(spu_private_voice_play(0, 2, regs(), 0), 0);  // bank not registered
    EXPECT_EQ(spu_snapshot_bytes(), 3316u);
    ASSERT_EQ(spu_register_sample_bank(2, bank.data(), 16), 1);
    EXPECT_EQ(spu_private_voice_play(24, 2, regs(), 0), 0);
    EXPECT_EQ(spu_private_voice_play(0, 2, nullptr, 0), 0);
    EXPECT_EQ(spu_private_voice_play(0, 2, regs(), 4), 0);
    EXPECT_EQ(spu_private_voice_play(0, 0, regs(), 0), 0);
    // Still the size without private voices: a refused play must not switch them on.
    EXPECT_EQ(spu_snapshot_bytes(), 3316u);
    EXPECT_EQ(spu_private_voice_play(0, 2, regs(), 0), 1);
    // The first accepted play adds records for all 24 private voices, 131 bytes each: 3316 + 3144
    // = 6460.
    EXPECT_EQ(spu_snapshot_bytes(), 6460u);
    EXPECT_EQ(spu_private_voice_active(), 1u);
    SpuEvent e[1];
    spu_event_get(e, 1);
    // Private voices are numbered after the 24 guest voices in the event log, so private voice 0
    // appears as 24.
    EXPECT_EQ(e[0].voice, 24);
    EXPECT_EQ(e[0].pitch, 0x1000);
}

TEST_F(SpuPrivate, private_voice_is_mixed_and_released_by_its_own_adsr) {
    std::vector<uint8_t> bank = flat_block(0x00, 0x02, 7);
    ASSERT_EQ(spu_register_sample_bank(2, bank.data(), 16), 1);
    w(kCtrl, 0x8000);
    w(kMainL, 0x3FFF);
    w(kMainR, 0x3FFF);
    ASSERT_EQ(spu_private_voice_play(4, 2, regs(0, 0x0000), 0), 1);
    run(10);
    std::vector<int16_t> o = pop_all();
    EXPECT_GT(o[2 * 9], 10000);
    EXPECT_EQ(ram16(0x800 + 2 * 9), 0);  // never captured
    spu_private_voice_stop(1u << 4);
    EXPECT_EQ(spu_private_voice_active(), 1u << 4);
    // With an upper envelope word of 0 the release takes 16384 off per sample: 32767 falls to
    // 16383, still active, and the next step ends the voice.
    run(1);
    EXPECT_EQ(spu_private_voice_active(), 1u << 4);  // 0x7FFF - 16384
    run(1);
    EXPECT_EQ(spu_private_voice_active(), 0u);
    EXPECT_EQ(spu_private_voice_volume(24, 0, 0), 0);
    // Only the index decides the answer: voice 4 has ended and still gives 1, while 24 is out of
    // range.
    EXPECT_EQ(spu_private_voice_volume(4, 0x1000, 0x8000), 1);
}

TEST_F(SpuPrivate, mode_bits_choose_noise_and_reverb) {
    std::vector<uint8_t> bank = flat_block(0x0C, 0x02, 0);  // silent ADPCM
    ASSERT_EQ(spu_register_sample_bank(2, bank.data(), 16), 1);
    // Enables the SPU, reverb writes and the fastest noise clock, so a few samples are enough to
    // see noise.
    w(kCtrl, 0x8000 | 0x80 | 0xF << 10 | 3 << 8);
    w(kMainL, 0x3FFF);
    w(0x1F801DA2, 0xE000);
    w(0x1F801DFC, 0x7FFF);
    w(0x1F801DC4, 0x7FFF);
    w(0x1F801DD4, 0x0010);
    ASSERT_EQ(spu_private_voice_play(0, 2, regs(), 1), 1);  // noise, no reverb
    run(20);
    EXPECT_NE(pop_all()[2 * 19], 0);
    EXPECT_EQ(ram16(0x70000 + 0x80), 0);
    ASSERT_EQ(spu_private_voice_play(0, 2, regs(), 3), 1);  // noise into the reverb
    run(20);
    // The reverb runs on every second sample and moves on 2 bytes, so the first 20 samples made 10
    // runs. The eleventh is the first to hear this voice and stores 20 bytes further on.
    EXPECT_NE(ram16(0x70000 + 0x80 + 2 * 10), 0);
}

TEST_F(SpuPrivate, missing_bank_plays_silence_and_ends) {
    std::vector<uint8_t> bank(32, 0);
    bank[1] = 0x02;
    ASSERT_EQ(spu_register_sample_bank(2, bank.data(), 32), 1);
    w(kCtrl, 0x8000);
    uint16_t r[8];
    // Copied out because regs() hands out shared storage. The start word counts 8-byte units.
    memcpy(r, regs(0x0004), sizeof r);  // offset 32: past the bank
    ASSERT_EQ(spu_private_voice_play(0, 2, r, 0), 1);
    // One ADPCM block lasts 28 samples; the voice ends on the sample after it.
    run(28);
    EXPECT_EQ(spu_private_voice_active(), 1u);
    run(1);
    EXPECT_EQ(spu_private_voice_active(), 0u);
}

TEST_F(SpuPrivate, snapshot_with_and_without_private_voices) {
    std::vector<uint8_t> bank = flat_block(0x00, 0x02, 7);
    ASSERT_EQ(spu_register_sample_bank(2, bank.data(), 16), 1);
    w(kCtrl, 0x8000);
    std::vector<uint8_t> plain(spu_snapshot_bytes());
    spu_snapshot_write(plain.data());
    ASSERT_EQ(spu_private_voice_play(7, 2, regs(), 2), 1);
    run(5);
    std::vector<uint8_t> with(spu_snapshot_bytes());
    ASSERT_EQ(with.size(), 6460u);
    spu_snapshot_write(with.data());
    // Voice records start at byte 3312, with the pitch at byte 4 and the mode at byte 16 of each.
    // Four more bytes follow the last record.
    EXPECT_EQ(with[3312 + 7 * 131 + 16], 2);  // mode
    uint16_t pitch;
    memcpy(&pitch, with.data() + 3312 + 7 * 131 + 4, 2);
    EXPECT_EQ(pitch, 0x1000);

    // Loading the short form drops the private voices and returns the size to 3316.
    ASSERT_EQ(spu_snapshot_read(plain.data(), 3316), 1);
    EXPECT_EQ(spu_private_voice_active(), 0u);
    EXPECT_EQ(spu_snapshot_bytes(), 3316u);
    ASSERT_EQ(spu_snapshot_read(with.data(), 6460), 1);
    EXPECT_EQ(spu_private_voice_active(), 1u << 7);
    std::vector<uint8_t> again(spu_snapshot_bytes());
    spu_snapshot_write(again.data());
    EXPECT_EQ(std::vector<uint8_t>(again.begin(), again.end() - 4),
              std::vector<uint8_t>(with.begin(), with.end() - 4));

    std::vector<uint8_t> bad = with;
    // Modes end at 3. Voice 3 was never played, so idle records are checked as well.
    bad[3312 + 3 * 131 + 16] = 4;
    EXPECT_EQ(spu_snapshot_read(bad.data(), 6460), 0);
}

TEST_F(SpuPrivate, init_frees_banks) {
    std::vector<uint8_t> bank = flat_block(0x00, 0x02, 7);
    ASSERT_EQ(spu_register_sample_bank(2, bank.data(), 16), 1);
    spu_init();
    EXPECT_EQ(spu_bind_next_voice_bank(0, 2), 0);
    // Other bytes under id 2 would be refused if the old bank were still held.
    std::vector<uint8_t> other = flat_block(0x00, 0x02, 1);
    EXPECT_EQ(spu_register_sample_bank(2, other.data(), 16), 1);
}

}  // namespace
