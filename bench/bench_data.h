// Where the harness benchmarks find the demo disc, the guest discs and the
// ROM. KARVO_BENCH_DATA names another build's folder, so that a kept copy of
// an older benchmark runs against its own files.
#pragma once

#include <cstdlib>
#include <filesystem>

inline std::filesystem::path data_dir() {
    const char* d = std::getenv("KARVO_BENCH_DATA");
    return d && *d ? std::filesystem::path(d) : std::filesystem::path(KARVO_BINARY_DIR);
}
