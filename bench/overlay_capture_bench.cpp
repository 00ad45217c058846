// Overlay capture costs, each measured side by side with its baseline in
// the same iterations so the ratio counters compare like with like:
// - a 2,048-byte CD-ROM sector DMA into pages without executed code, with
//   the capture hook live vs capture off (goal: at most +2%);
// - a snapshot of 2 MiB RAM plus the bitmaps vs a 60 Hz frame (goal: 3%);
// - the capture writer vs a plain write of the same bytes, both flushed to
//   disk (goal: at least half the plain write's speed).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "runtime/core/dma.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/overlay_capture.h"
#include "runtime/exec/overlay_capture_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

double ns_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

void set_bit(uint32_t* bitmap, uint32_t phys) {
    bitmap[phys >> 7] |= 1u << ((phys >> 2) & 31u);
}
void set_exec(uint32_t phys) {
    set_bit(g_dirty_ram_exec_pc_bitmap, phys);
}

// Capture enabled and active, executed code in the low pages only.
void capture_live(const char* store) {
    overlay_capture_reset_for_tests();
    overlay_capture_set_path(store);
    overlay_capture_set_enabled(1);
    fntrace_restore_game_started(1);
    static const uint8_t kBytes[4] = {1, 2, 3, 4};
    overlay_capture_on_dma(0x1F0000u, 4, kBytes);
    for (uint32_t p = 0x10; p < 0x80; p++) set_exec(p * 4096u + 0x40u);
}

std::string temp_dir() {
    char tmpl[] = "/tmp/ovl-cap-bench-XXXXXX";
    return mkdtemp(tmpl) ? tmpl : "/tmp";
}

// Sectors land in 0x100000..0x17FFFF, pages that hold no executed word.
void BM_sector_dma_hook_vs_off(benchmark::State& state) {
    const std::string dir = temp_dir();
    capture_live((dir + "/overlay_captures.json").c_str());
    std::vector<uint8_t> sector(2048, 0x5A);
    const int reps = 64;
    double on_ns = 0, off_ns = 0;
    uint32_t slot = 0;
    for (auto _ : state) {
        // Alternating halves cancel drift between the two.
        for (int half = 0; half < 2; half++) {
            const bool on = ((slot & 1u) == 0) == (half == 0);
            overlay_capture_set_enabled(on ? 1 : 0);
            const auto t0 = Clock::now();
            for (int i = 0; i < reps; i++) {
                const uint32_t addr = 0x100000u + ((slot * reps + (uint32_t)i) & 255u) * 2048u;
                dma_host_cdrom_write(addr, sector.data(), 2048, -1);
            }
            (on ? on_ns : off_ns) += ns_since(t0);
        }
        slot++;
    }
    const double n = (double)state.iterations() * reps;
    state.counters["hook_ns_per_sector"] = on_ns / n;
    state.counters["off_ns_per_sector"] = off_ns / n;
    state.counters["hook_over_off"] = on_ns / off_ns;
    overlay_capture_reset_for_tests();
    std::remove((dir + "/overlay_captures.json").c_str());
    rmdir(dir.c_str());
}
BENCHMARK(BM_sector_dma_hook_vs_off)->MinTime(1.0);

void BM_snapshot_vs_frame(benchmark::State& state) {
    const std::string dir = temp_dir();
    capture_live((dir + "/overlay_captures.json").c_str());
    double ns = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        CaptureSnapshot* s = ovlcap::capture_snapshot_create(0, g_psx_ram_size);
        benchmark::DoNotOptimize(s);
        ovlcap::capture_snapshot_free(s);
        ns += ns_since(t0);
    }
    const double per = ns / (double)state.iterations();
    state.counters["snapshot_us"] = per / 1000.0;
    state.counters["frame_share"] = per / (1e9 / 60.0);
    state.counters["ram_bytes"] = g_psx_ram_size;
    overlay_capture_reset_for_tests();
    rmdir(dir.c_str());
}
BENCHMARK(BM_snapshot_vs_frame)->MinTime(1.0);

void plain_write(const char* path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fflush(f);
    fsync(fileno(f));
    std::fclose(f);
}

// Every 4th page executed with one entry each: windows of 4 KiB + guard.
void BM_capture_writer_vs_plain(benchmark::State& state) {
    const std::string dir = temp_dir();
    capture_live((dir + "/overlay_captures.json").c_str());
    const bool all = state.range(0) != 0;
    for (uint32_t p = 0x10; p < g_psx_ram_size / 4096u; p += all ? 1u : 4u) {
        set_exec(p * 4096u + 0x100u);
        set_bit(g_dirty_ram_dispatch_pc_bitmap, p * 4096u + 0x100u);
    }
    for (uint32_t i = 0; i < g_psx_ram_size; i += 4) {
        const uint32_t v = i * 2654435761u;
        std::memcpy(memory_get_ram_ptr() + i, &v, 4);
    }
    CaptureSnapshot* s = ovlcap::capture_snapshot_create(0, g_psx_ram_size);
    const std::string cap = dir + "/cap.json", plain = dir + "/plain.bin";
    ovlcap::write_json_snapshot(cap.c_str(), s->page_words, s->pages, s->dispatch, s->segments, s->executed,
                                s->ram, s->ram_size);
    std::vector<uint8_t> bytes;
    platform::read_file(cap, bytes, nullptr);
    double cap_ns = 0, plain_ns = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        ovlcap::write_json_snapshot(cap.c_str(), s->page_words, s->pages, s->dispatch, s->segments,
                                    s->executed, s->ram, s->ram_size);
        cap_ns += ns_since(t0);
        t0 = Clock::now();
        plain_write(plain.c_str(), bytes);
        plain_ns += ns_since(t0);
    }
    const double it = (double)state.iterations();
    state.counters["file_bytes"] = (double)bytes.size();
    state.counters["capture_MBps"] = bytes.size() / (cap_ns / it) * 1e3;
    state.counters["plain_MBps"] = bytes.size() / (plain_ns / it) * 1e3;
    state.counters["capture_over_plain_speed"] = plain_ns / cap_ns;
    ovlcap::capture_snapshot_free(s);
    overlay_capture_reset_for_tests();
    std::remove(cap.c_str());
    std::remove(plain.c_str());
    rmdir(dir.c_str());
}
BENCHMARK(BM_capture_writer_vs_plain)->Arg(0)->Arg(1)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
