// The launcher's digests and ROM patcher beside their yardsticks, on one
// 64 MiB buffer: zlib's crc32; the sha1sum and sha256sum programs on the same
// bytes in a temporary file (page-cached, start-up included); a 32 MiB BPS
// beside the three CRC-32 passes it must make anyway (source, patch, target);
// an IPS of 100,000 records beside copying its output.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/crc32.h"
#include "launcher/ips_patch.h"
#include "launcher/sha1.h"
#include "launcher/sha256.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes noise(size_t n, uint64_t seed) {
    Bytes v(n);
    uint64_t x = seed | 1;
    for (size_t i = 0; i < n; i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(v.data() + i, &x, n - i < 8 ? n - i : 8);
    }
    return v;
}

const Bytes& buffer() {
    static const Bytes b = noise(size_t(64) << 20, 42);
    return b;
}

void bytes_done(benchmark::State& state, size_t n) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_crc32_launcher(benchmark::State& state) {
    const Bytes& d = buffer();
    for (auto _ : state) benchmark::DoNotOptimize(vantoui_crc32_compute(d.data(), d.size()));
    bytes_done(state, d.size());
}

void BM_crc32_zlib(benchmark::State& state) {
    const Bytes& d = buffer();
    for (auto _ : state) benchmark::DoNotOptimize(crc32_z(0, d.data(), d.size()));
    bytes_done(state, d.size());
}

template <size_t N, void (*Digest)(const void*, size_t, uint8_t*)>
void digest_row(benchmark::State& state) {
    const Bytes& d = buffer();
    uint8_t out[N];
    for (auto _ : state) {
        Digest(d.data(), d.size(), out);
        benchmark::DoNotOptimize(out);
    }
    bytes_done(state, d.size());
}

void BM_sha1_launcher(benchmark::State& state) {
    digest_row<20, vantoui_sha1_compute>(state);
}

void BM_sha256_launcher(benchmark::State& state) {
    digest_row<32, vantoui_sha256_compute>(state);
}

// The buffer as a file for the system tools, written once.
const std::string& buffer_file() {
    static const std::string path = [] {
        std::string p = "/tmp/karvo_launcher_digest_bench.bin";
        if (FILE* f = std::fopen(p.c_str(), "wb")) {
            const Bytes& d = buffer();
            const bool ok = std::fwrite(d.data(), 1, d.size(), f) == d.size();
            if (std::fclose(f) != 0 || !ok) p.clear();
        } else {
            p.clear();
        }
        std::atexit([] { std::remove("/tmp/karvo_launcher_digest_bench.bin"); });
        return p;
    }();
    return path;
}

void run_tool(benchmark::State& state, const char* tool) {
    const std::string& path = buffer_file();
    if (path.empty()) {
        state.SkipWithError("cannot write the temporary file");
        return;
    }
    const std::string cmd = std::string(tool) + " " + path + " >/dev/null";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("the tool failed");
            break;
        }
    }
    bytes_done(state, buffer().size());
}

void BM_sha1sum_program(benchmark::State& state) {
    run_tool(state, "sha1sum");
}

void BM_sha256sum_program(benchmark::State& state) {
    run_tool(state, "sha256sum");
}

// ---- patches ----

void put_num(Bytes& b, uint64_t v) {
    for (;;) {
        const uint8_t x = v & 0x7F;
        v >>= 7;
        if (!v) {
            b.push_back(0x80 | x);
            return;
        }
        b.push_back(x);
        --v;
    }
}

void put_le32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

struct BpsCase {
    Bytes source, patch, target;
};

// 32 MiB in 4 KiB pieces: source reads, source copies from elsewhere
// (backwards and forwards), target copies of earlier output, and literals.
const BpsCase& bps_case() {
    static const BpsCase c = [] {
        BpsCase k;
        const size_t size = size_t(32) << 20, piece = 4096;
        k.source = noise(size, 7);
        k.target.resize(size);
        Bytes& p = k.patch;
        p = {'B', 'P', 'S', '1'};
        put_num(p, size);
        put_num(p, size);
        put_num(p, 0);
        uint64_t src_cursor = 0, tgt_cursor = 0, x = 99;
        // A copy action of one piece from `from`, its cursor moved there.
        auto copy = [&](int kind, uint64_t from, const uint8_t* base, uint64_t& cursor, uint8_t* t) {
            put_num(p, (piece - 1) << 2 | uint64_t(kind));
            const int64_t d = int64_t(from) - int64_t(cursor);
            put_num(p, uint64_t(d < 0 ? -d : d) << 1 | (d < 0));
            std::memcpy(t, base + from, piece);
            cursor = from + piece;
        };
        for (size_t at = 0; at < size; at += piece) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            uint8_t* t = k.target.data() + at;
            switch ((at / piece) % 4) {
                case 0:
                    put_num(p, (piece - 1) << 2 | 0);
                    std::memcpy(t, k.source.data() + at, piece);
                    break;
                case 1:
                    copy(2, x % (size - piece), k.source.data(), src_cursor, t);
                    break;
                case 2:
                    copy(3, at - 2 * piece, k.target.data(), tgt_cursor, t);
                    break;
                default:
                    put_num(p, (64 - 1) << 2 | 1);
                    for (int i = 0; i < 64; ++i) p.push_back(t[i] = uint8_t(x >> (i % 8)));
                    put_num(p, (piece - 64 - 1) << 2 | 0);
                    std::memcpy(t + 64, k.source.data() + at + 64, piece - 64);
                    break;
            }
        }
        put_le32(p, vantoui_crc32_compute(k.source.data(), k.source.size()));
        put_le32(p, vantoui_crc32_compute(k.target.data(), k.target.size()));
        put_le32(p, vantoui_crc32_compute(p.data(), p.size()));
        return k;
    }();
    return c;
}

using PatchFn = int (*)(const uint8_t*, size_t, const uint8_t*, size_t, uint8_t**, size_t*);

// Applies the patch each iteration; the image is freed as a caller would.
void patch_row(benchmark::State& state, PatchFn apply, const Bytes& source, const Bytes& patch, size_t want) {
    for (auto _ : state) {
        uint8_t* out = nullptr;
        size_t n = 0;
        if (!apply(source.data(), source.size(), patch.data(), patch.size(), &out, &n) || n != want) {
            state.SkipWithError("the patch was refused");
            break;
        }
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    bytes_done(state, want);
}

void BM_bps_apply_32mib(benchmark::State& state) {
    const BpsCase& c = bps_case();
    patch_row(state, bps_apply, c.source, c.patch, c.target.size());
}

void BM_bps_crc_passes_32mib(benchmark::State& state) {
    const BpsCase& c = bps_case();
    for (auto _ : state) {
        benchmark::DoNotOptimize(vantoui_crc32_compute(c.patch.data(), c.patch.size() - 4));
        benchmark::DoNotOptimize(vantoui_crc32_compute(c.source.data(), c.source.size()));
        benchmark::DoNotOptimize(vantoui_crc32_compute(c.target.data(), c.target.size()));
    }
    bytes_done(state, c.target.size());
}

// The floor under the patcher: its 32 MiB output copied into a buffer fresh
// from malloc, which at this size the kernel maps and zeroes anew each time.
void BM_bps_output_fresh_copy_32mib(benchmark::State& state) {
    const BpsCase& c = bps_case();
    for (auto _ : state) {
        uint8_t* out = static_cast<uint8_t*>(std::malloc(c.target.size()));
        std::memcpy(out, c.target.data(), c.target.size());
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    bytes_done(state, c.target.size());
}

struct IpsCase {
    Bytes source, patch;
    size_t out_size = 0;
};

// 100,000 records over a 16 MiB image (every fourth one a run), the last
// ones growing it by 1 MiB.
const IpsCase& ips_case() {
    static const IpsCase c = [] {
        IpsCase k;
        k.source = noise(size_t(16) << 20, 5);
        k.patch = {'I', 'P', 'S', '3', '2'};
        const size_t records = 100000, step = ((size_t(17) << 20) - 64) / records;
        for (size_t r = 0; r < records; ++r) {
            const uint32_t at = uint32_t(r * step);
            for (int i = 3; i >= 0; --i) k.patch.push_back(uint8_t(at >> (8 * i)));
            if (r % 4 == 3) {
                k.patch.insert(k.patch.end(), {0, 0, 0, 48, uint8_t(r)});
                k.out_size = at + 48;
            } else {
                k.patch.insert(k.patch.end(), {0, 24});
                for (int i = 0; i < 24; ++i) k.patch.push_back(uint8_t(r + i));
                k.out_size = at + 24;
            }
        }
        k.patch.insert(k.patch.end(), {'E', 'E', 'O', 'F'});
        return k;
    }();
    return c;
}

void BM_ips_apply_100k_records(benchmark::State& state) {
    const IpsCase& c = ips_case();
    patch_row(state, ips_apply, c.source, c.patch, c.out_size);
}

// The same number of bytes copied into a fresh buffer, as the patcher's
// output must be.
void BM_ips_output_memcpy(benchmark::State& state) {
    const IpsCase& c = ips_case();
    Bytes from(c.out_size, 1);
    for (auto _ : state) {
        uint8_t* out = static_cast<uint8_t*>(std::malloc(c.out_size));
        std::memcpy(out, from.data(), c.out_size);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    bytes_done(state, c.out_size);
}

}  // namespace

BENCHMARK(BM_crc32_launcher)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_crc32_zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sha1_launcher)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sha1sum_program)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_sha256_launcher)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sha256sum_program)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_bps_apply_32mib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bps_crc_passes_32mib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bps_output_fresh_copy_32mib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ips_apply_100k_records)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ips_output_memcpy)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
