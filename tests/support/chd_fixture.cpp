// CD image fixtures for the CHD reader's tests, and a chdman runner.
#include "support/chd_fixture.h"

#include <cmath>
#include <cstring>
#include <fstream>

#include "platform/process.h"
#include "runtime/disc/cd_ecc.h"

namespace karvo_test {
namespace {

// Builds raw 2352-byte sectors in place, collects whole tracks in memory, then writes them with
// their cue sheet, so the returned FixtureDisc holds the same track bytes as the files. The sector
// makers share write_header and then add user data, EDC and, where the form has it, ECC; that
// order matters because each later code covers bytes laid down before it. One generator with a
// fixed seed supplies the sector contents and then the noise, which keeps them the same from run
// to run as long as the options and the order of draws stay the same.
uint8_t bcd(unsigned v) {
    return static_cast<uint8_t>((v / 10) << 4 | (v % 10));
}

// Writes the Mode 2 header and subheader; make_mode1_sector reuses it and then overwrites the
// parts that differ. For lba 199, a is 349, which gives minute 0, second 4, frame 49, stored in
// BCD as 00 04 49.
void write_header(uint8_t* s, uint32_t lba, uint8_t submode) {
    std::memcpy(s, cd_sync_pattern, 12);
    uint32_t a = lba + 150;
    s[12] = bcd(a / 4500), s[13] = bcd(a / 75 % 60), s[14] = bcd(a % 75), s[15] = 2;
    const uint8_t sub[4] = {1, 0, submode, 0};
    std::memcpy(s + 16, sub, 4);
    std::memcpy(s + 20, sub, 4);
}

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A xorshift generator. Its state must not be zero, because shifts and XORs of zero give zero for
// ever.
struct Rng {
    uint64_t s;
    uint32_t next() {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        return static_cast<uint32_t>(s >> 16);
    }
    void fill(uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(next());
    }
};

// Four little-endian bytes, left channel first, so 588 calls fill one 2352-byte frame.
void put_sample(std::vector<uint8_t>& out, int16_t l, int16_t r) {
    out.push_back(static_cast<uint8_t>(l)), out.push_back(static_cast<uint8_t>(l >> 8));
    out.push_back(static_cast<uint8_t>(r)), out.push_back(static_cast<uint8_t>(r >> 8));
}

void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& a) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(a.data()), static_cast<std::streamsize>(a.size()));
}

}  // namespace

void make_mode2_form1_sector(uint8_t* s, uint32_t lba, const uint8_t* user) {
    write_header(s, lba, 0x08);
    std::memcpy(s + 24, user, 2048);
    // The EDC covers subheader and user data, 2056 bytes from offset 16. It must be in place
    // before the ECC is made, since the parity covers it too.
    put_le32(s + 2072, cd_edc_compute(s + 16, 2072 - 16));
    cd_ecc_generate(s);
}

void make_mode1_sector(uint8_t* s, uint32_t lba, const uint8_t* user) {
    write_header(s, lba, 0);
    // Mode 1 has no subheader: the mode byte is corrected here and the user data then starts at
    // 16, over the subheader bytes.
    s[15] = 1;
    std::memcpy(s + 16, user, 2048);
    put_le32(s + 2064, cd_edc_compute(s, 2064));
    std::memset(s + 2068, 0, 8);
    cd_ecc_generate(s);
}

// Form 2 gives up the ECC for a larger payload: 24 + 2324 = 2348, and the EDC fills the last four
// bytes.
void make_mode2_form2_sector(uint8_t* s, uint32_t lba, const uint8_t* user) {
    write_header(s, lba, 0x20);
    std::memcpy(s + 24, user, 2324);
    put_le32(s + 2348, cd_edc_compute(s + 16, 2348 - 16));
}

FixtureDisc write_fixture_disc(const std::filesystem::path& dir, const FixtureOptions& o) {
    Rng rng{0x9E3779B97F4A7C15ull};
    FixtureDisc disc;
    disc.cue = dir / "disc.cue";

    // Track 1: frames 0..199 Form 1; 200..263 eight copies of the hunk-aligned
    // frames 192..199 (self references); 264..279 Form 2; then garbage.
    FixtureTrack data{1, o.mode1 ? "MODE1_RAW" : "MODE2_RAW", o.data_frames, 0, false, {}};
    data.bin.resize(static_cast<size_t>(o.data_frames) * 2352);
    uint8_t user[2324];
    for (int i = 0; i < o.data_frames; ++i) {
        uint8_t* s = &data.bin[static_cast<size_t>(i) * 2352];
        if (i < 200) {
            rng.fill(user, 2048);
            if (o.mode1)
                make_mode1_sector(s, static_cast<uint32_t>(i), user);
            else
                make_mode2_form1_sector(s, static_cast<uint32_t>(i), user);
            // Flipped after the parity was made, so the data and EDC still agree while the ECC
            // does not. The copies from frame 200 on inherit it.
            if (o.break_ecc) s[CD_ECC_P_OFFSET + 5] ^= 0x40;
        } else if (i < 264) {
            // Frame 200 copies 192, 207 copies 199 and 208 starts again at 192. The header is
            // copied as well, so a copy keeps the address of its source.
            std::memcpy(s, &data.bin[static_cast<size_t>(192 + (i - 200) % 8) * 2352], 2352);
        } else if (i < 280) {
            rng.fill(user, 2324);
            make_mode2_form2_sector(s, static_cast<uint32_t>(i), user);
        } else {
            rng.fill(s, 2352);
        }
    }
    write_file(dir / "data.bin", data.bin);
    disc.tracks.push_back(std::move(data));
    std::string cue = std::string("FILE \"data.bin\" BINARY\n  TRACK 01 ") + (o.mode1 ? "MODE1" : "MODE2") +
                      "/2352\n    INDEX 01 00:00:00\n";

    if (o.audio) {
        FixtureTrack sine{2, "AUDIO", o.sine_frames, 150, false, {}};
        // 588 stereo samples a frame at 75 frames a second is 44100 a second.
        for (int i = 0; i < o.sine_frames * 588; ++i) {
            double t = i / 44100.0;
            put_sample(sine.bin, static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 440 * t))),
                       static_cast<int16_t>(std::lround(9000 * std::sin(2 * M_PI * 660 * t))));
        }
        FixtureTrack noise{3, "AUDIO", o.noise_frames, 30, true, {}};
        // The pregap is stored as 30 silent frames, so the loop below adds noise_frames - 30 more
        // to reach the declared length.
        noise.bin.assign(30 * 2352, 0);
        for (int i = 0; i < (o.noise_frames - 30) * 588; ++i) {
            uint32_t v = rng.next();
            put_sample(noise.bin, static_cast<int16_t>(v & 0x3FFF) - 0x2000,
                       static_cast<int16_t>((v >> 14) & 0x3FFF) - 0x2000);
        }
        // One FILE per track: chdman 0.251 misreads a second FILE that holds several tracks.
        write_file(dir / "sine.bin", sine.bin);
        write_file(dir / "noise.bin", noise.bin);
        auto msf = [](int f) {
            char b[16];
            std::snprintf(b, sizeof b, "%02d:%02d:%02d", f / 4500, f / 75 % 60, f % 75);
            return std::string(b);
        };
        cue += "FILE \"sine.bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:00\n";
        cue += "FILE \"noise.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 " + msf(30) +
               "\n";
        disc.tracks.push_back(std::move(sine));
        disc.tracks.push_back(std::move(noise));
    }
    // The temporary stream closes at the end of the statement, so the cue sheet is written out
    // before the function returns.
    std::ofstream(disc.cue) << cue;
    return disc;
}

std::filesystem::path chdman_path() {
    std::filesystem::path p;
    return platform::find_program("chdman", p, nullptr) ? p : std::filesystem::path{};
}

bool run_chdman(const std::vector<std::string>& args, std::string* output) {
    platform::SpawnOptions opt;
    opt.argv.push_back(chdman_path().string());
    opt.argv.insert(opt.argv.end(), args.begin(), args.end());
    opt.stdout_mode = platform::StdioMode::Pipe;
    opt.stderr_mode = platform::StdioMode::ToStdout;
    platform::ExitStatus st;
    std::string out, err;
    bool started = platform::run_process(opt, 600000, st, &out, &err);
    // When the program could not be started there is no output of its own, and the caller gets the
    // runner's error text.
    if (output) *output = started ? out : err;
    return started && st.exited && st.exit_code == 0;
}

}  // namespace karvo_test
