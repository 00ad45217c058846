// Drives the CD-ROM controller through its register ports on a hand-run guest
// clock, with CUE/BIN fixtures opened through the real disc-image interface
// and a capture of the audio frames the controller emits.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "runtime/devices/cdrom.h"
#include "support/cd_sector.h"
#include "support/disc_fixture.h"
#include "support/test_paths.h"

namespace cdtest {

inline std::vector<int16_t> g_audio;  // every frame emitted, interleaved L/R
inline int g_pushes = 0;

inline void capture(const int16_t* frames, int count) {
    g_audio.insert(g_audio.end(), frames, frames + 2 * count);
    ++g_pushes;
}

constexpr uint32_t kPort0 = 0x1F801800, kPort1 = 0x1F801801, kPort2 = 0x1F801802, kPort3 = 0x1F801803;

inline void unmount() {
    cdrom_init("/nonexistent/karvo-no-disc.cue");
}

class Cd : public ::testing::Test {
protected:
    void SetUp() override {
        psx_cycle_count = 10'000'000;
        i_stat = 0;
        g_audio.clear();
        g_pushes = 0;
        cdrom_set_audio_sink(capture);
        g_game_divisor = 1;
        g_instant_max_per_frame = 32;
        unmount();
    }
    void TearDown() override {
        unmount();
        cdrom_set_audio_sink(nullptr);
    }

    // A disc of `data` Mode 2 data sectors and `audio` audio sectors (track 2,
    // with `index00` pregap sectors stored in the file).
    void mount(uint32_t data = 40, uint32_t audio = 0, uint32_t index00 = 0) {
        karvo_test::CueDiscSpec spec;
        spec.tracks.push_back({false, data, 0, 0, 0});
        if (audio) spec.tracks.push_back({true, audio, index00, 0, 0});
        fx = karvo_test::write_cue_disc(dir.path(), spec);
        remount();
    }
    void remount() {
        cdrom_init(fx.cue.string().c_str());
        ASSERT_TRUE(cdrom_has_disc());
    }
    // Replaces one raw sector of the single-file image (before mounting).
    void patch_sector(uint32_t lba, const uint8_t* raw) {
        std::memcpy(fx.image.data() + size_t(lba) * 2352, raw, 2352);
        std::fstream f(fx.bins[0], std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(lba) * 2352);
        f.write(reinterpret_cast<const char*>(raw), 2352);
    }

    void advance(uint64_t n) {
        while (n) {
            uint32_t step = n > 0x10000000 ? 0x10000000 : uint32_t(n);
            psx_cycle_count += step;
            cdrom_advance(step);
            n -= step;
        }
    }
    // Steps like the scheduler, to each deadline, until the CD-ROM raises its
    // interrupt bit; returns the cycles that took (or UINT64_MAX past limit).
    uint64_t until_irq(uint64_t limit = 200'000'000) {
        uint64_t start = psx_cycle_count;
        while (!(i_stat & 4)) {
            uint64_t spent = psx_cycle_count - start;
            if (spent >= limit) return UINT64_MAX;
            uint32_t d = cdrom_cycles_to_irq(0xFFFFFFFF);
            uint64_t step = d == 0xFFFFFFFFu ? limit - spent : (d == 0 ? 1 : d);
            if (step > limit - spent) step = limit - spent;
            advance(step);
        }
        return psx_cycle_count - start;
    }

    void cmd(uint8_t c, const std::vector<uint8_t>& params = {}) {
        cdrom_write(kPort0, 0);
        for (uint8_t p : params) cdrom_write(kPort2, p);
        cdrom_write(kPort1, c);
    }
    uint8_t flag() {
        cdrom_write(kPort0, 1);
        return uint8_t(cdrom_read(kPort3) & 7);
    }
    std::vector<uint8_t> response() {
        std::vector<uint8_t> r;
        while (cdrom_read(kPort0) & 0x20) r.push_back(uint8_t(cdrom_read(kPort1)));
        return r;
    }
    void ack() {
        cdrom_write(kPort0, 1);
        cdrom_write(kPort3, 0x1F);
        i_stat &= ~4u;
    }
    // Waits for the next interrupt, returns its code and bytes, acknowledges.
    std::pair<uint8_t, std::vector<uint8_t>> next(uint64_t limit = 200'000'000) {
        if (until_irq(limit) == UINT64_MAX) return {0, {}};
        uint8_t f = flag();
        auto r = response();
        ack();
        return {f, r};
    }
    void want_data(bool on) {
        cdrom_write(kPort0, 0);
        cdrom_write(kPort3, on ? 0x80 : 0x00);
    }
    void setloc_lba(uint32_t lba) {
        uint8_t m[3];
        karvo_cd::cd_lba_to_bcd_msf(lba, m);
        cmd(0x02, {m[0], m[1], m[2]});
        next();
    }

    karvo_test::TempDir dir;
    karvo_test::CueDiscFixture fx;
};

using Resp = std::pair<uint8_t, std::vector<uint8_t>>;

}  // namespace cdtest
