// A verified resident pack hit on a 64 MiB pack (one file of 64 MiB: the
// file read, the table digest and the blob's SHA-256) beside
// psx_sha256_compute over the same bytes. Goal: the hit at least 0.8x the
// hash's throughput. The pack file sits in a temporary folder (page-cached
// after the first run).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "mods/mod_resident.h"
#include "runtime/core/psx_sha256.h"

namespace fs = std::filesystem;
using namespace KarvoV4::resident;

namespace {

constexpr uint32_t k_size = 64u << 20;
const uint8_t k_key[32] = {7};

struct Fixture {
    fs::path dir, path;
    PSXResidentPack pack;
    Fixture() {
        char tmpl[] = "/tmp/karvo_resident_bench_XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (!made) std::abort();
        dir = made;
        path = dir / "bench-00000000000000000000000000000000.pack";
        pack.data.resize(k_size);
        std::mt19937_64 rng(42);
        for (size_t i = 0; i < pack.data.size(); i += 8) {
            const uint64_t r = rng();
            for (int k = 0; k < 8; ++k) pack.data[i + k] = uint8_t(r >> (8 * k));
        }
        Blob b;
        b.size = k_size;
        psx_sha256_compute(pack.data.data(), pack.data.size(), b.sha256);
        pack.blobs.push_back(b);
        pack.files.push_back(FileRec{1000, k_size, k_size, 1, 0});
        index_lba(pack);
        publish(path, pack, k_key);
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_resident_verified_hit_64mib(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto p = load(f.path, k_key, 1);
        if (!p) {
            state.SkipWithError("the pack was refused");
            break;
        }
        benchmark::DoNotOptimize(p->data.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(k_size));
}

void BM_psx_sha256_compute_64mib(benchmark::State& state) {
    Fixture& f = fixture();
    uint8_t out[32];
    for (auto _ : state) {
        psx_sha256_compute(f.pack.data.data(), f.pack.data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(k_size));
}

}  // namespace

BENCHMARK(BM_psx_sha256_compute_64mib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_resident_verified_hit_64mib)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
