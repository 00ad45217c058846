// What the demo's harness benchmarks share: the run of the bundled demo disc
// on the built-in BIOS, counted from its first shown frame, the pad moves
// they play over it, and a scratch work folder per benchmark.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "bench/bench_data.h"
#include "support/e2e_harness.h"

// `frames` emulated frames after the first one shown, in `work`.
inline karvo_e2e::RunConfig demo_run_config(const std::filesystem::path& work, uint32_t frames,
                                            uint32_t timeout_seconds) {
    karvo_e2e::RunConfig c;
    c.disc = data_dir() / "demo" / "demo.cue";
    c.bios_rom = data_dir() / "bios" / "openbios.bin";
    c.work_dir = work;
    c.anchor_text = "demo: first frame shown";
    c.frames = frames;
    c.timeout_seconds = timeout_seconds;
    return c;
}

// Sticks centred throughout; every 100 frames a move right and back and a spin.
inline void demo_moves(karvo_e2e::RunConfig& c) {
    using namespace karvo_e2e;
    c.pad1.sticks(128, 128, 128, 128, 0, c.frames + 1);
    for (uint32_t f = 0; f < c.frames; f += 100)
        c.pad1.press(kRight, f + 10, 20).press(kLeft, f + 30, 20).sticks(128, 128, 255, 128, f + 50, 20);
}

// A fresh folder /tmp/karvo-TAG-XXXXXX; empty, with the benchmark skipped,
// when none can be made.
inline std::filesystem::path bench_work_folder(benchmark::State& state, const char* tag) {
    std::string tmpl = std::string("/tmp/karvo-") + tag + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        state.SkipWithError("cannot make a work folder in /tmp");
        return {};
    }
    return tmpl;
}
