// Reading a whole CHD CD image (about 50 MB of sectors, made by chdman with
// its default codecs) through chd_read, beside `chdman extractcd` of the same
// file timed as a child process, so the two times can be compared.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "runtime/disc/cd_ecc.h"
#include "runtime/disc/chd.h"

namespace {

// A fixture built on first use writes a two-track disc from a fixed random seed, has chdman pack
// it into a CHD, and serves both benchmarks until its folder is removed at process exit. One
// benchmark opens the image and decodes it hunk by hunk in this process; the other runs a chdman
// child on the same file. A failed set-up leaves its reason in the fixture's error text, which
// both benchmarks check before timing anything.
constexpr int kDataFrames = 14000;  // Mode 2 Form 1, compressible user data
// With the data track this makes 21000 sectors of 2352 bytes, 49.4 MB.
constexpr int kAudioFrames = 7000;  // tone with some noise

// Packs two decimal digits into one byte, so 42 becomes 0x42; v must stay below 100.
uint8_t bcd(unsigned v) {
    return static_cast<uint8_t>((v / 10) << 4 | (v % 10));
}

struct Fixture {
    std::filesystem::path dir;
    std::filesystem::path chd;
    std::filesystem::path chdman;
    std::string error;

    // Each step needs the one before it, so the first failure sets error and returns. The
    // destructor still runs then, because the constructor itself completes.
    Fixture() {
        if (!platform::find_program("chdman", chdman, nullptr)) {
            error = "chdman, the CHD tool, is not installed";
            return;
        }
        const char* tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/karvo-chd-bench-XXXXXX";
        if (!mkdtemp(templ.data())) {
            error = "no temporary folder";
            return;
        }
        dir = templ;
        write_disc();
        chd = dir / "bench.chd";
        std::string log;
        if (!run({"createcd", "-i", (dir / "disc.cue").string(), "-o", chd.string(), "-f"}, &log))
            error = "chdman createcd failed: " + log;
    }
    ~Fixture() {
        std::error_code ec;
        // dir stays empty when set-up stopped before the folder was made, and then there is
        // nothing to remove.
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }

    // True only when chdman exited by itself with code 0. Its stderr is merged into stdout so that
    // error messages reach the log too.
    bool run(const std::vector<std::string>& args, std::string* log) const {
        platform::SpawnOptions opt;
        opt.argv.push_back(chdman.string());
        opt.argv.insert(opt.argv.end(), args.begin(), args.end());
        opt.stderr_mode = platform::StdioMode::ToStdout;
        platform::ExitStatus st;
        std::string err;
        return platform::run_process(opt, 1200000, st, log, &err) && st.exited && st.exit_code == 0;
    }

    // The two track streams are flushed and closed when this returns, so createcd may run only
    // afterwards.
    void write_disc() const {
        uint64_t rng = 0x2545F4914F6CDD1Dull;
        auto next = [&rng] {
            // A xorshift step: the state must never be zero, or it would stay zero. The fixed seed
            // gives the same disc on every run.
            rng ^= rng << 13, rng ^= rng >> 7, rng ^= rng << 17;
            return static_cast<uint32_t>(rng >> 24);
        };
        std::ofstream data(dir / "data.bin", std::ios::binary);
        std::vector<uint8_t> s(2352);
        for (int i = 0; i < kDataFrames; ++i) {
            std::memcpy(s.data(), cd_sync_pattern, 12);
            // Sector addresses start after the 150-sector lead of two seconds: sector 0 is stamped
            // 00:02:00 and the last, 13999, 03:08:49.
            unsigned a = static_cast<unsigned>(i) + 150;
            s[12] = bcd(a / 4500), s[13] = bcd(a / 75 % 60), s[14] = bcd(a % 75), s[15] = 2;
            // Submode 0x08 marks data with the Form 2 bit clear; the subheader is stored twice, as
            // Mode 2 requires.
            const uint8_t sub[4] = {0, 0, 0x08, 0};
            std::memcpy(&s[16], sub, 4), std::memcpy(&s[20], sub, 4);
            // Skewed bytes and short repeats, roughly like game data.
            for (int b = 0; b < 2048; ++b) {
                uint32_t r = next();
                // The low two bits choose and bits 8 and up give the value: three bytes in four
                // fall in 0 to 31, the fourth spans 0 to 255.
                s[24 + b] = (r & 3) ? static_cast<uint8_t>(r >> 8 & 0x1F) : static_cast<uint8_t>(r >> 8);
            }
            // The EDC covers the 8 subheader bytes and 2048 data bytes, 16 to 2071, and follows
            // them low byte first. It must be in place before the ECC is generated, since the
            // parity covers it.
            uint32_t edc = cd_edc_compute(&s[16], 2056);
            for (int k = 0; k < 4; ++k) s[2072 + k] = static_cast<uint8_t>(edc >> (8 * k));
            cd_ecc_generate(s.data());
            data.write(reinterpret_cast<const char*>(s.data()), 2352);
        }
        std::ofstream audio(dir / "audio.bin", std::ios::binary);
        // 588 stereo samples of 4 bytes fill one 2352-byte audio sector.
        for (int i = 0; i < kAudioFrames * 588; ++i) {
            double t = i / 44100.0;
            int16_t l = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 440 * t) +
                                             static_cast<int>(next() & 0xFF) - 128);
            int16_t r = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 554 * t) +
                                             static_cast<int>(next() & 0xFF) - 128);
            const uint8_t b[4] = {static_cast<uint8_t>(l), static_cast<uint8_t>(l >> 8),
                                  static_cast<uint8_t>(r), static_cast<uint8_t>(r >> 8)};
            audio.write(reinterpret_cast<const char*>(b), 4);
        }
        std::ofstream(dir / "disc.cue")
            << "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
               "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
    }
};

const Fixture& fixture() {
    // Built on the first call, which both benchmarks make ahead of their loops, so making the disc
    // is not timed.
    static Fixture f;
    return f;
}

void BM_chd_read_every_hunk(benchmark::State& state) {
    const Fixture& f = fixture();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    uint64_t bytes = 0;
    for (auto _ : state) {
        // A new handle each iteration puts opening the file and reading its header inside the
        // timing, as chdman's own start also is.
        chd_file* chd = nullptr;
        if (chd_open(f.chd.c_str(), CHD_OPEN_READ, nullptr, &chd) != CHDERR_NONE) {
            state.SkipWithError("chd_open failed");
            return;
        }
        const chd_header* h = chd_get_header(chd);
        std::vector<uint8_t> buf(h->hunkbytes);
        for (uint32_t i = 0; i < h->totalhunks; ++i) {
            if (chd_read(chd, i, buf.data()) != CHDERR_NONE) {
                state.SkipWithError(chd_last_message(chd));
                chd_close(chd);
                return;
            }
            benchmark::DoNotOptimize(buf.data());
        }
        // Counts decoded bytes, not compressed ones, so the rate is output throughput.
        bytes += uint64_t{h->totalhunks} * h->hunkbytes;
        chd_close(chd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["chd_MB"] = static_cast<double>(std::filesystem::file_size(f.chd)) / 1e6;
}
BENCHMARK(BM_chd_read_every_hunk)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// chdman decodes the same hunks and writes the sectors to a .bin file.
void BM_chdman_extractcd(benchmark::State& state) {
    const Fixture& f = fixture();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    for (auto _ : state) {
        // Timed by hand from before the spawn to after the exit, since the work happens in a child
        // whose CPU time is not this process's. The -f option lets later iterations overwrite the
        // output of earlier ones.
        auto t0 = std::chrono::steady_clock::now();
        std::string log;
        bool ok = f.run({"extractcd", "-i", f.chd.string(), "-o", (f.dir / "out.cue").string(), "-ob",
                         (f.dir / "out.bin").string(), "-f"},
                        &log);
        auto t1 = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError(("chdman extractcd failed: " + log).c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}
BENCHMARK(BM_chdman_extractcd)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
