// libFuzzer target for text-translation tables (they come inside mods): each
// input becomes translations/a.toml and is loaded; the loaded rows then meet
// the dispatch hook, the in-place passes and the VRAM patch pass over a fake
// RAM and VRAM holding the input's first bytes, and every debug view.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "include/psx_cpu_state.h"
#include "mods/text_xlate.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRam = 2u * 1024u * 1024u;
uint8_t s_ram[kRam];
uint16_t s_vram[1024 * 512];

struct ScratchFolder {
    fs::path dir;
    ScratchFolder() {
        char tmpl[] = "/tmp/fuzz_text_xlate_XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (!made) std::abort();
        dir = made;
        fs::create_directories(dir / "translations");
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const fs::path& folder() {
    static const ScratchFolder scratch;
    return scratch.dir;
}

}  // namespace

// The runtime's side, reduced to buffers.
extern "C" {
uint32_t g_psx_ram_mask = kRam - 1;
uint64_t s_frame_count = 0;
uint8_t* memory_get_ram_ptr(void) { return s_ram; }
void dirty_ram_text_bless(uint32_t address, const uint8_t* bytes, uint32_t length) {
    if (length > kRam || (address & (kRam - 1)) + length > kRam) std::abort();  // blessed past RAM
    (void)bytes;
}
void gr_vram_write(int x, int y, uint16_t pixel) {
    if (x < 0 || x >= 1024 || y < 0 || y >= 512) std::abort();
    s_vram[y * 1024 + x] = pixel;
}
uint16_t gr_vram_read(int x, int y) {
    if (x < 0 || x >= 1024 || y < 0 || y >= 512) std::abort();
    return s_vram[y * 1024 + x];
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(folder() / "translations" / "a.toml", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::memset(s_ram, 0, sizeof s_ram);
    std::memcpy(s_ram + 0x10000, data, std::min<size_t>(size, 4096));
    std::memset(s_vram, 0, sizeof s_vram);
    std::memcpy(s_vram, data, std::min<size_t>(size, sizeof s_vram));

    text_xlate_reset_for_tests();
    text_xlate_init(folder().c_str(), "en");
    CPUState cpu{};
    cpu.gpr[4] = 0x80010000u;
    cpu.gpr[5] = 0x80010010u;
    cpu.gpr[29] = 0x801FF000u;
    text_xlate_on_dispatch(&cpu, 0x80012345u);
    ++s_frame_count;
    text_xlate_on_dispatch(&cpu, 0x80012345u);
    text_xlate_vram_upload(0, 0, 1024, 512);
    static char buf[1 << 16];
    for (const char* view : {"stats", "vpatch", "glyph", "reload"})
        if (text_xlate_debug_json(view, buf, sizeof buf) < 0) std::abort();
    return 0;
}
