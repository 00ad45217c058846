// Shared set-up of the host's BIOS and disc tests: a scratch executable
// folder, a headless run, an empty BIOS registry with fake backends, and
// 512 KiB images forged to a chosen CRC-32.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "runtime/exec/psx_bios_backend.h"
#include "support/test_paths.h"

namespace host_test {

// 524,288 bytes whose CRC-32 is `crc` (the last four bytes are solved for).
std::vector<uint8_t> forged_bios(uint32_t crc, uint8_t seed = 1);

struct FakeBackend {
    PsxBiosImage image{};
    PsxBiosBackend backend{};
};

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Registers a backend whose image matches `bytes`.
    const PsxBiosBackend* add_backend(const std::vector<uint8_t>& bytes, bool builtin, const char* id);
    std::filesystem::path write(const std::string& rel, const std::vector<uint8_t>& bytes);
    std::filesystem::path exe() const { return root.path() / "app"; }

    karvo_test::TempDir root;
    std::vector<std::unique_ptr<FakeBackend>> backends;
};

}  // namespace host_test
