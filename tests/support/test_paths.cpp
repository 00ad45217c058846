// Paths baked in by the build, and scratch folders for tests.
#include "support/test_paths.h"

#include <atomic>
#include <cstdlib>
#include <unistd.h>

namespace karvo_test {

std::filesystem::path source_dir() { return KARVO_SOURCE_DIR; }
std::filesystem::path binary_dir() { return KARVO_BINARY_DIR; }
std::filesystem::path guest_dir() { return std::filesystem::path(KARVO_BINARY_DIR) / "guest"; }

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    const char* base = std::getenv("TMPDIR");
    std::filesystem::path root = base && *base ? base : "/tmp";
    for (;;) {
        auto p = root / ("karvo-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::error_code ec;
        if (std::filesystem::create_directory(p, ec)) {
            path_ = p;
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace karvo_test
