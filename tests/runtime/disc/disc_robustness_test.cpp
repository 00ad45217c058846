// Hostile input never crashes the disc layer: cue sheets built from random
// tokens, images whose volume descriptor points at random directories, and a
// truncated CHD. Deterministic seeds; run under the sanitizers too.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "runtime/disc/disc_identity.h"
#include "runtime/disc/iso_reader.h"
#include "support/disc_fixture.h"
#include "support/test_paths.h"

using karvo_test::TempDir;
namespace fs = std::filesystem;

namespace {

// Runs the reader's sector, subchannel and file calls and drops their results: a call may fail,
// but it must not crash or touch memory outside the buffers. The arrays hold one raw sector of
// 2352 bytes and one 12-byte Q frame.
void exercise(PS1::ISOReader& r) {
    uint8_t raw[2352], q[12];
    bool s = false;
    const uint32_t n = r.GetSectorCount();
    // The list covers the first sectors, the descriptor at 16, the last valid LBA and the first
    // two past the end. The largest 32-bit value exposes offset arithmetic that wraps. The test on
    // n avoids 0 - 1 for an empty disc.
    for (uint32_t lba : {0u, 1u, 16u, n ? n - 1 : 0u, n, n + 1, 0xFFFFFFFFu}) {
        r.ReadSector(lba, raw);
        r.ReadRawSector(lba, raw);
        r.ReadSubChannelQ(lba, q, &s);
    }
    PS1::ISOFileEntry e;
    r.FindFile("SYSTEM.CNF", e);
    r.ListFiles("");
    std::vector<uint8_t> buf(8192);
    r.ReadFile("SYSTEM.CNF", buf.data(), buf.size());
}

}  // namespace

TEST(DiscRobustness, random_cue_sheets) {
    TempDir dir;
    karvo_test::write_text(dir / "a.bin", std::string(2352 * 8, 'a'));
    // Five cooked sectors plus 7 bytes leave a partial sector at the end, so sizes that do not
    // divide evenly are tried too.
    karvo_test::write_text(dir / "b.bin", std::string(2048 * 5 + 7, 'b'));
    const char* tokens[] = {
        "FILE", "\"a.bin\"", "b.bin",   "BINARY",   "WAVE",       "TRACK",          "01",
        "02",   "99",        "-5",      "AUDIO",    "MODE2/2352", "INDEX",          "00",
        "1",    "PREGAP",    "POSTGAP", "00:02:00", "99:99:99",   "4294967295:0:0", "-1:-1:-1",
        "\"",   "\r",        ":",       "REM",      "\t",         "00:00:00",       "999999999:00:00"};
    // The engine's sequence for a seed is fixed by the C++ standard, and the plain remainder
    // avoids library-dependent distributions, so a failing round can be repeated anywhere.
    std::mt19937 rng(1234);
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const int lines = int(rng() % 12);
        for (int l = 0; l < lines; ++l) {
            const int words = int(rng() % 6);
            for (int w = 0; w < words; ++w) text += std::string(tokens[rng() % std::size(tokens)]) + " ";
            text += "\n";
        }
        karvo_test::write_text(dir / "r.cue", text);
        PS1::ISOReader r;
        std::string err;
        if (r.Open((dir / "r.cue").string(), &err)) {
            // Spans must cover the disc without gap or overlap: spans of 8 and 5 sectors have to
            // start at 0 and 8 and end at a sector count of 13. The 64-bit sum cannot hide a
            // 32-bit wrap.
            uint64_t covered = 0;
            for (const auto& sp : r.Spans()) {
                ASSERT_EQ(sp.first_lba, covered) << text;
                covered += sp.count;
            }
            ASSERT_EQ(covered, r.GetSectorCount()) << text;
            exercise(r);
        } else {
            ASSERT_FALSE(err.empty()) << text;
        }
        // Identification runs even if the reader refused the sheet, since it resolves the path by
        // itself and may mount something else.
        KarvoV4::identify_disc(dir / "r.cue", "SLUS-00001", 0, true, true, nullptr);
    }
}

TEST(DiscRobustness, random_directories) {
    TempDir dir;
    std::mt19937 rng(99);
    for (int round = 0; round < 150; ++round) {
        std::vector<uint8_t> img(2048 * 24);
        // Noise goes in first and the descriptor's signature over it, so the volume is accepted
        // while the directory contents stay random.
        for (auto& b : img) b = uint8_t(rng());
        uint8_t* pvd = img.data() + 16 * 2048;
        pvd[0] = 1;
        std::memcpy(pvd + 1, "CD001", 5);
        pvd[6] = 1;
        // Every sixth round has both values plausible: LBA 18 and under 8192 bytes reach at most
        // sector 22 of 24, so random records really are walked. The other rounds mix in arbitrary
        // positions or sizes.
        const uint32_t lba = round % 3 == 0 ? 18 : uint32_t(rng());
        const uint32_t size = round % 2 == 0 ? uint32_t(rng() % 8192) : uint32_t(rng());
        for (int i = 0; i < 4; ++i) {
            pvd[158 + i] = uint8_t(lba >> (8 * i));
            pvd[166 + i] = uint8_t(size >> (8 * i));
        }
        karvo_test::write_bytes(dir / "x.iso", img);
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open((dir / "x.iso").string()));
        exercise(r);
        for (const auto& e : r.ListFiles("")) {
            // Names made of random bytes are fed back as paths, so they may hold separators or
            // unprintable characters.
            r.ListFiles(e.name);
            std::vector<uint8_t> buf(4096);
            r.ReadFile(e.name, buf.data(), buf.size());
        }
    }
}

TEST(DiscRobustness, truncated_chd) {
    TempDir dir;
    karvo_test::CueDiscSpec spec;
    spec.tracks = {{false, 300, 0, 0, 0}, {true, 200, 0, 0, 0}};
    auto fx = karvo_test::write_cue_disc(dir.path(), spec);
    const auto chd = dir / "g.chd";
    std::string log;
    ASSERT_TRUE(
        karvo_test::run_program({"chdman", "createcd", "-i", fx.cue.string(), "-o", chd.string()}, &log))
        << log;
    const auto full = fs::file_size(chd);
    // The cuts lose half the data, the very last byte, nearly everything, and part of the header
    // itself. Opening may succeed or fail, but a failure has to give a reason.
    for (uint64_t cut : {full / 2, full - 1, uint64_t(200), uint64_t(16)}) {
        fs::copy_file(chd, dir / "t.chd", fs::copy_options::overwrite_existing);
        fs::resize_file(dir / "t.chd", cut);
        PS1::ISOReader r;
        std::string err;
        if (r.Open((dir / "t.chd").string(), &err)) {
            uint8_t raw[2352];
            // Damage may lie anywhere in the compressed data, so the full range is read, not just
            // the edges.
            for (uint32_t lba = 0; lba < r.GetSectorCount(); ++lba) r.ReadRawSector(lba, raw);
            exercise(r);
        } else {
            EXPECT_FALSE(err.empty());
        }
        KarvoV4::identify_disc(dir / "t.chd", "", 0, false, true, nullptr);
    }
}
