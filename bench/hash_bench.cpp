// Throughput of the hash functions on 64 MiB beside their yardsticks: zlib's
// crc32 on the same buffer, and the system sha256sum program on the same bytes
// in a temporary file (page-cached after the first run; includes its start-up).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "runtime/core/crc32.h"
#include "runtime/core/psx_sha256.h"

// Measures each hash over one shared read-only buffer and reports bytes per second as iterations
// times buffer size, so the rows compare directly. Four rows hash the buffer in memory. The last
// copies it to a temporary file once, before timing, then starts a child process per iteration and
// waits for it to exit.
extern char** environ;

namespace {

// 67,108,864 bytes: a multiple of 8, which the eight-byte fill steps in data() need to stay in
// bounds, and small enough for zlib's uInt length.
constexpr size_t k_size = 64u << 20;

const std::vector<uint8_t>& data() {
    // Built on the first call only; callers fetch it before their timed loop, so generation is not
    // measured. The fixed seed repeats the same bytes every run.
    static const std::vector<uint8_t> buf = [] {
        std::vector<uint8_t> v(k_size);
        std::mt19937_64 rng(42);
        for (size_t i = 0; i < v.size(); i += 8) {
            uint64_t r = rng();
            // Low byte first whatever the host's byte order: 0x0102030405060708 puts 08 at v[i]
            // and 01 at v[i + 7].
            for (int k = 0; k < 8; ++k) v[i + k] = static_cast<uint8_t>(r >> (8 * k));
        }
        return v;
    }();
    return buf;
}

void BM_crc32_compute(benchmark::State& state) {
    const auto& d = data();
    for (auto _ : state) benchmark::DoNotOptimize(crc32_compute(d.data(), d.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}

void BM_crc32_portable_slice8(benchmark::State& state) {
    const auto& d = data();
    // The caller supplies the all-ones start value and the final inversion here; zlib's crc32
    // applies both itself and starts from 0.
    for (auto _ : state) benchmark::DoNotOptimize(~crc32_update_portable(0xFFFFFFFFu, d.data(), d.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}

void BM_zlib_crc32(benchmark::State& state) {
    const auto& d = data();
    for (auto _ : state) benchmark::DoNotOptimize(crc32(0L, d.data(), static_cast<uInt>(d.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}

void BM_psx_sha256_compute(benchmark::State& state) {
    const auto& d = data();
    uint8_t out[32];
    for (auto _ : state) {
        psx_sha256_compute(d.data(), d.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}

void BM_sha256sum_program(benchmark::State& state) {
    char path[] = "/tmp/karvo_hash_bench_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("cannot create the temporary file");
        return;
    }
    const auto& d = data();
    size_t done = 0;
    // write may accept fewer bytes than asked, so each pass resumes at done; an error leaves done
    // short, which the check after close catches.
    while (done < d.size()) {
        ssize_t w = write(fd, d.data() + done, d.size() - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    close(fd);
    if (done != d.size()) {
        unlink(path);
        state.SkipWithError("cannot write the temporary file");
        return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    char prog[] = "sha256sum";
    char* argv[] = {prog, path, nullptr};
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawnp(&pid, prog, &fa, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot run sha256sum");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A program that cannot be executed may show up here as exit status 127 instead of a spawn
        // error.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("sha256sum failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&fa);
    unlink(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}

}  // namespace

BENCHMARK(BM_crc32_compute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_crc32_portable_slice8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zlib_crc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_psx_sha256_compute)->Unit(benchmark::kMillisecond);
// The hashing runs in a child while this process sleeps in waitpid, so its own CPU time would
// greatly overstate the throughput.
BENCHMARK(BM_sha256sum_program)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
