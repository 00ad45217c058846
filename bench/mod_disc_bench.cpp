// The mod runtime's disc work beside its yardsticks. A commit-like pass on a
// 512 MiB CUE/BIN (the stock fingerprint, one overlay range check, the
// derived disc built with xdelta3 and verified) beside `sha256sum` of both
// images plus `xdelta3 -d` of the same patch; and every sector of a disc read
// through the reader's C interface under 1,000 disc writes and 1,000
// overlays beside the same reads with the layer off. One run each.
// KARVO_MOD_DISC_BENCH_MIB changes the image size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "mods/mod_runtime.h"
#include "mods/mod_runtime_disc.h"
#include "platform/process.h"
#include "runtime/disc/iso_reader_c.h"

namespace fs = std::filesystem;
using namespace KarvoV4;

namespace {

// True only if the program started, ended by itself and returned 0, so a child killed by a signal
// counts as a failure. Its standard output is discarded.
bool run(const std::vector<std::string>& argv) {
    platform::SpawnOptions o;
    o.argv = argv;
    o.stdout_mode = platform::StdioMode::Null;
    platform::ExitStatus st;
    std::string error;
    return platform::run_process(o, -1, st, nullptr, &error) && st.exited && st.exit_code == 0;
}

void write_file(const fs::path& p, const std::vector<uint8_t>& d) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
}

// The commit fixture: stock image, a changed copy, the VCDIFF between them
// and the plan that names it. Built once per process.
struct CommitFixture {
    fs::path dir, root, cue, bin, changed, patch;
    ModResolution plan;
    std::string error;
    // Size of one image. The changed copy is edited in place, so it has the same size.
    uint64_t bytes = 0;

    CommitFixture() {
        const char* mib = std::getenv("KARVO_MOD_DISC_BENCH_MIB");
        // Rounds the requested MiB down to whole 2352-byte sectors: 512 MiB gives 228,261 sectors,
        // or 536,869,872 bytes.
        const uint64_t sectors = (uint64_t(mib ? std::atoll(mib) : 512) << 20) / 2352;
        bytes = sectors * 2352;
        dir = fs::temp_directory_path() / ("karvo_mod_disc_bench_" + std::to_string(::getpid()));
        root = dir / "mods";
        fs::create_directories(root);
        bin = dir / "game.bin";
        cue = dir / "game.cue";
        changed = dir / "changed.bin";
        patch = dir / "game.vcdiff";
        std::vector<uint8_t> data(bytes);
        std::mt19937_64 rng(7);
        // A sector is 294 * 8 bytes, so steps of eight fill the image with no tail left over. The
        // fixed seed repeats the same image on every run.
        for (size_t i = 0; i + 8 <= data.size(); i += 8) {
            const uint64_t r = rng();
            std::memcpy(&data[i], &r, 8);
        }
        write_file(bin, data);
        std::ofstream(cue) << "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
        // Must come after the stock image is written, since it edits the same buffer. XOR with
        // 0xFF always changes the byte, so at the default size the copies differ in 512 bytes.
        for (size_t i = 0; i < data.size(); i += 1 << 20) data[i] ^= 0xFF;  // a byte per MiB
        write_file(changed, data);
        if (!run({"xdelta3", "-e", "-f", "-s", bin.string(), changed.string(), patch.string()})) {
            error = "xdelta3 -e failed";
            return;
        }
        plan.ok = true;
        plan.fingerprint = std::string(64, 'b');
        ModResolution::DerivedDisc d;
        d.patch = patch;
        d.output_size = int64_t(bytes);
        d.package = "bench.legacy";
        std::string e;
        // The plan carries the hashes of the patch and of the expected result. They are computed
        // here, outside the timed loops.
        if (!sha256_file(patch, d.patch_sha256, &e) || !sha256_file(changed, d.output_sha256, &e)) error = e;
        plan.derived_discs.push_back(d);
    }
    // Also runs when the constructor returned early with an error, so a failed encode leaves no
    // images behind.
    ~CommitFixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Both commit benchmarks share this one fixture. Whichever runs first builds it before its timed
// loop.
CommitFixture& commit_fixture() {
    static CommitFixture f;
    return f;
}

void BM_commit_hash_overlay_check_and_derive(benchmark::State& state) {
    CommitFixture& f = commit_fixture();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    for (auto _ : state) {
        std::error_code ec;
        // Empties the cache so that no derived disc from an earlier iteration can be reused. The
        // delete itself is inside the timed part.
        fs::remove_all(f.root / "cache", ec);
        std::string disc_hex, range_hex, error;
        fs::path image;
        // The steps run in order and stop at the first failure, whose message is then reported.
        // The range covers user data of sectors 1000 to 1063, 128 KiB in all; an image set to 2
        // MiB would have only 891 sectors.
        const bool ok =
            sha256_file(f.cue, disc_hex, &error) &&
            sha256_disc_range(f.cue, ModPatchTarget::disc_user, 1000 * 2048, 64 * 2048, range_hex, &error) &&
            materialize_derived_disc(f.root, f.cue, f.plan, image, &error);
        if (!ok) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    // Counts one image per iteration although the pass reads more. The yardstick uses the same
    // figure, so the two rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes));
}

// The same hashing and decoding done by command-line tools, one after the other. With -n xdelta3
// skips its own checksums, and -f lets each iteration overwrite the output of the last.
void BM_sha256sum_both_images_and_xdelta3_decode(benchmark::State& state) {
    CommitFixture& f = commit_fixture();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const fs::path out = f.dir / "yardstick.bin";
    for (auto _ : state) {
        if (!run({"sha256sum", f.bin.string(), f.changed.string()}) ||
            !run({"xdelta3", "-f", "-n", "-d", "-s", f.bin.string(), f.patch.string(), out.string()})) {
            state.SkipWithError("sha256sum or xdelta3 failed");
            break;
        }
    }
    std::error_code ec;
    fs::remove(out, ec);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes));
}

// ---- sector reads ----

constexpr uint32_t kReadSectors = 20000;  // about 45 MiB

// A small disc with a plan of 1,000 writes and 1,000 overlays. Odd steps address raw sectors and
// even steps user data, so each kind is split 500 to 500.
struct ReadFixture {
    fs::path dir, cue;
    ModResolution plan;
    ReadFixture() {
        dir = fs::temp_directory_path() / ("karvo_mod_disc_reads_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        cue = dir / "r.cue";
        std::vector<uint8_t> bin(size_t(kReadSectors) * 2352);
        for (uint32_t lba = 0; lba < kReadSectors; ++lba) {
            uint8_t* s = bin.data() + size_t(lba) * 2352;
            for (int i = 0; i < 2352; ++i) s[i] = uint8_t(lba + i);
            // These header bytes have to be set before the image is written and before the
            // expected bytes are copied from it, or the plan would not match the disc.
            s[15] = 2;
            s[16] = s[20] = 0;
            s[18] = s[22] = 0x08;  // Form 1: raw reads get the user pass too
        }
        write_file(dir / "r.bin", bin);
        std::ofstream(cue) << "FILE \"r.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
        plan.ok = true;
        plan.fingerprint = std::string(64, 'c');
        std::mt19937 rng(3);
        for (int i = 0; i < 1000; ++i) {
            const uint32_t lba = rng() % kReadSectors;
            ModResolution::Write w;
            const bool raw = (i & 1) != 0;
            w.target = raw ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user;
            // Each write stays inside one sector: raw ones end by byte 2103 of 2352, user ones by
            // 2003 of 2048. Raw ones start at 100 or later, clear of the header bytes set above.
            const uint32_t pos = raw ? 100 + rng() % 2000 : rng() % 2000;
            w.address = uint64_t(lba) * (raw ? 2352 : 2048) + pos;
            // User data starts 24 bytes into a raw sector. For sector 10 and position 5 the user
            // address is 20,485, while the expected bytes come from image offset 23,549.
            const uint8_t* s = bin.data() + size_t(lba) * 2352 + (raw ? 0 : 24);
            w.expected.assign(s + pos, s + pos + 4);
            w.replace = {1, 2, 3, 4};
            plan.writes.push_back(w);
            ModResolution::Overlay o;
            o.target = raw ? ModPatchTarget::disc_raw : ModPatchTarget::disc_user;
            // A 64-byte overlay on user data that starts at position 1985 or later runs on into
            // the next sector, so reads that cross a sector edge are covered too.
            o.offset = uint64_t(rng() % kReadSectors) * (raw ? 2352 : 2048) + rng() % 2000;
            o.payload.assign(64, 0x5A);
            plan.overlays.push_back(o);
        }
    }
    ~ReadFixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

ReadFixture& read_fixture() {
    static ReadFixture f;
    return f;
}

// Runs the same read loop with the layer on or off. The reset at each end keeps one row's layer
// state out of the next, and installing the plan and opening the disc happen before timing starts.
void read_all_sectors(benchmark::State& state, bool layer_on) {
    ReadFixture& f = read_fixture();
    mod_runtime_disc_reset();
    if (layer_on) {
        mod_runtime_disc_set_initialized(true);
        mod_runtime_disc_set_stock_path(f.cue);
        std::string error;
        if (!mod_runtime_disc_install(f.plan, {}, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        mod_runtime_enable_disc_patches();
    }
    void* r = iso_open(f.cue.string().c_str());
    uint8_t raw[2352], user[2048];
    for (auto _ : state) {
        for (uint32_t lba = 0; lba < kReadSectors; ++lba) {
            iso_read_raw_sector(r, int(lba), raw, 2352);
            iso_read_sector(r, int(lba), user, 2048);
            benchmark::DoNotOptimize(raw[0] + user[0]);
        }
    }
    iso_close(r);
    // Has to be asked before the reset below. If a guard switched the overlays off, the time would
    // not stand for the full layer, so the row is marked as an error.
    if (layer_on && mod_runtime_disc_overlay_disabled()) state.SkipWithError("a guard failed");
    mod_runtime_disc_reset();
    // Each sector is read twice, raw and user, so one iteration counts 40,000 items.
    state.SetItemsProcessed(int64_t(state.iterations()) * kReadSectors * 2);
}

void BM_sector_reads_layer_off(benchmark::State& state) {
    read_all_sectors(state, false);
}
void BM_sector_reads_1000_writes_1000_overlays(benchmark::State& state) {
    read_all_sectors(state, true);
}

}  // namespace

// Wall time is used for both commit rows because the yardstick's work happens in child processes,
// whose CPU time is not charged to this one.
BENCHMARK(BM_commit_hash_overlay_check_and_derive)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_sha256sum_both_images_and_xdelta3_decode)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_sector_reads_layer_off)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_sector_reads_1000_writes_1000_overlays)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
