// Bring-up and run in this process: a zeroed BIOS file named as the test
// BIOS backend (same checksum, so that backend is chosen), a headless run
// in a temporary folder, and every global the run wires up undone after.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "debug/debug_server.h"
#include "host/host_switches.h"
#include "host/startup.h"
#include "runtime/core/crc32.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/exec/psx_bios_backend.h"
#include "support/test_bios.h"
#include "support/test_paths.h"

namespace karvo_test {

class BringupFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<uint8_t> zeros(0x80000, 0);
        bios = dir / "bios.bin";
        std::ofstream(bios, std::ios::binary).write(reinterpret_cast<const char*>(zeros.data()), zeros.size());
        image = *test_bios_backend()->image;
        image.crc32 = crc32_compute(zeros.data(), zeros.size());
        backend = *test_bios_backend();
        backend.image = &image;
        psx_bios_reset_for_tests();
        psx_bios_register(&backend);
        g_test_bios_cfg = TestBiosConfig{};
        g_test_bios_log = TestBiosLog{};
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        g_headless = true;
        r.argv0 = argv0.c_str();
        r.memcard_dir = dir.path();
    }
    void TearDown() override {
        std::filesystem::current_path(old_cwd);
        psx_irq_set_cause_ptr(nullptr);
        memory_set_sr_ptr(nullptr);
        debug_server_set_cpu(nullptr);
        psx_bios_reset_for_tests();
        g_headless = false;
    }
    TempDir dir;
    std::filesystem::path bios, old_cwd;
    std::string argv0 = (dir / "karvo").string();
    PsxBiosImage image{};
    PsxBiosBackend backend{};
    StartupRecord r;
};

}  // namespace karvo_test
