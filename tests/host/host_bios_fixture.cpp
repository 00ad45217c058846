// Host test set-up: see host_bios_fixture.h.
#include "host_bios_fixture.h"

#include <fstream>

#include "host/bios_choice.h"
#include "host/host_switches.h"
#include "host/runtime_paths.h"
#include "runtime/core/crc32.h"

namespace host_test {

std::vector<uint8_t> forged_bios(uint32_t crc, uint8_t seed) {
    std::vector<uint8_t> v(524288);
    for (size_t i = 0; i + 4 < v.size(); ++i) v[i] = uint8_t(i * 7 + seed + (i >> 11));
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    const uint32_t state = crc32_update(0xFFFFFFFFu, v.data(), v.size() - 4);
    uint32_t x = ~crc;
    for (int k = 0; k < 4; ++k) {
        uint32_t idx = 0;
        while ((table[idx] >> 24) != (x >> 24)) ++idx;
        x = ((x ^ table[idx]) << 8) | idx;
    }
    x ^= state;
    for (int k = 0; k < 4; ++k) v[v.size() - 4 + size_t(k)] = uint8_t(x >> (8 * k));
    return v;
}

void HostFixture::SetUp() {
    g_headless = true;
    g_hidden_window = false;
    std::filesystem::create_directories(exe());
    host_set_exe_dir_for_tests(exe());
    psx_bios_reset_for_tests();
    // Drop whatever a linked generated unit seeded: each test builds its own registry.
    psx_bios_bundled();
    for (auto& r : psx_bios_registry) r = nullptr;
    psx_bios_registry_count = 0;
    bios_choice_reset_for_tests();
}

void HostFixture::TearDown() {
    host_set_exe_dir_for_tests({});
    psx_bios_reset_for_tests();
    bios_choice_reset_for_tests();
    g_headless = false;
}

const PsxBiosBackend* HostFixture::add_backend(const std::vector<uint8_t>& bytes, bool builtin,
                                               const char* id) {
    auto b = std::make_unique<FakeBackend>();
    b->image.size = uint32_t(bytes.size());
    b->image.crc32 = crc32_compute(bytes.data(), bytes.size());
    b->image.image_id = id;
    b->image.builtin = builtin ? 1 : 0;
    b->backend.image = &b->image;
    psx_bios_registry[psx_bios_registry_count++] = &b->backend;
    backends.push_back(std::move(b));
    return &backends.back()->backend;
}

std::filesystem::path HostFixture::write(const std::string& rel, const std::vector<uint8_t>& bytes) {
    const auto p = root.path() / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p;
}

}  // namespace host_test
