// Texture banks and texture packets; see mods/mod_texture_banks.h.
#include "mods/mod_texture_banks.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "runtime/core/psx_mod_memory.h"

namespace {

constexpr uint32_t kBankLimitBytes = 0x10000000u;  // 256 MiB over all banks
constexpr uint32_t kTrailerMagic = 0x48545031u;
constexpr uint32_t kMaxArenas = 16;

struct Bank {
    std::atomic<const uint16_t*> texels{nullptr};
    uint32_t width = 0;
    uint32_t height = 0;
};

struct Arena {
    uint32_t start = 0;  // physical
    uint32_t size = 0;
};

// A 16-bit bank number cannot index past this table, so the lookups carry no bounds check. Entry 0
// stays empty because 0 stands for no bank.
Bank s_banks[65536];
uint32_t s_bank_bytes = 0;
int s_bank_batching = 0;
PsxModTextureBankResolver s_resolve_bank = nullptr;
int s_resolving = 0;  // re-entry guard while the resolver runs (one thread)
Arena s_arenas[kMaxArenas];
uint32_t s_arena_count = 0;

// The first arena of at least `need` bytes that holds `need` bytes at the packet.
const Arena* arena_for(uint32_t packet, uint32_t need) {
    const uint32_t phys = packet & 0x1FFFFFFFu;
    for (uint32_t i = 0; i < s_arena_count; ++i) {
        const Arena& a = s_arenas[i];
        // Testing the size first keeps a.size - need from wrapping below zero. With need 36 and a
        // 40-byte arena, a packet may start at offsets 0 to 4.
        if (a.size >= need && a.start <= phys && phys - a.start <= a.size - need) return &a;
    }
    return nullptr;
}

float word_float(uint32_t w) {
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

}  // namespace

extern "C" {

void psx_mod_set_texture_bank_batching(int on) {
    s_bank_batching = on ? 1 : 0;
}

void psx_mod_set_texture_bank_resolver(PsxModTextureBankResolver resolver) {
    s_resolve_bank = resolver;
}

int psx_mod_define_texture_bank(uint16_t bank, uint32_t width, uint32_t height, const uint16_t* texels) {
    if (bank == 0 || !texels || width < 1 || width > 1024 || height < 1 || height > 512) return 0;
    Bank& b = s_banks[bank];
    const size_t bytes = size_t(width) * height * 2u;
    // A published bank is final, since the renderer may already hold its pointer. Defining it
    // again succeeds only with the same size and identical texels, so a repeated call is harmless
    // and a changed image is refused.
    if (const uint16_t* old = b.texels.load(std::memory_order_acquire))
        return b.width == width && b.height == height && std::memcmp(old, texels, bytes) == 0 ? 1 : 0;
    // The largest bank, 1024 x 512, takes 1 MiB, so 256 of those fill the limit. The sum is formed
    // in 64 bits and the stored total stays within 32.
    if (uint64_t(s_bank_bytes) + bytes > kBankLimitBytes) return 0;
    uint16_t* copy = new (std::nothrow) uint16_t[size_t(width) * height];
    if (!copy) return 0;
    std::memcpy(copy, texels, bytes);
    b.width = width;
    b.height = height;
    s_bank_bytes += uint32_t(bytes);
    b.texels.store(copy, std::memory_order_release);
    return 1;
}

uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment) {
    // A free slot is checked before allocating, because memory without an arena entry would be
    // ignored by the packet lookups.
    if (s_arena_count >= kMaxArenas || length < 40) return 0;
    const uint32_t address = psx_mod_gpu_dma_memory_alloc(length, alignment);
    if (!address) return 0;
    s_arenas[s_arena_count++] = Arena{address & 0x1FFFFFFFu, length};
    return address;
}

const uint16_t* mod_texture_bank_pixels(uint16_t bank, uint32_t* width, uint32_t* height) {
    if (!width || !height || bank == 0) return nullptr;
    Bank& b = s_banks[bank];
    const uint16_t* t = b.texels.load(std::memory_order_acquire);
    if (!t && s_resolve_bank && !s_resolving) {
        s_resolving = 1;
        s_resolve_bank(bank, bank, height, width);
        s_resolving = 0;
        // Banks are published through psx_mod_define_texture_bank, so whatever the resolver
        // supplied shows up by loading the pointer again. A bank that is still missing is asked
        // for again at the next lookup.
        t = b.texels.load(std::memory_order_acquire);
    }
    *width = t ? b.width : 0;
    *height = t ? b.height : 0;
    return t;
}

int mod_texture_bank_batchable(int bank_selected, int second_flag, uint32_t blend_mode) {
    // Opaque draws ((uint32_t)-1) and mode 2 never batch.
    return s_bank_batching && bank_selected && !second_flag &&
                   (blend_mode == 0 || blend_mode == 1 || blend_mode == 3)
               ? 1
               : 0;
}

uint32_t mod_texture_packet_bank(uint32_t source_address, const uint32_t* words, int count) {
    if (!words || count != 9 || (words[0] >> 26) != 13u) return 0;
    if (!arena_for(source_address, 36)) return 0;
    // The number sits in the top bytes of the second and third colour words: 0x34 in word 3 and
    // 0x12 in word 6 give bank 0x1234.
    return ((words[6] >> 24) << 8) | (words[3] >> 24);
}

int mod_texture_packet_precision(uint32_t source_address, float scales[3], float coords[6]) {
    if (!scales || !coords || !arena_for(source_address, 76)) return 0;
    if (psx_mod_read_word(source_address + 36) != kTrailerMagic) return 0;
    // The nine floats follow the magic word: i = 0 reads offset 40, i = 8 reads offset 72, which
    // is why 76 bytes must fit the arena. The outs may be partly filled when 0 is returned.
    for (uint32_t i = 0; i < 9; ++i) {
        const float v = word_float(psx_mod_read_word(source_address + 40 + 4 * i));
        if (!std::isfinite(v)) return 0;
        if (i < 3) {
            if (!(v > 0.0f && v <= 1.0f)) return 0;
            scales[i] = v;
        } else {
            if (!(v >= -2048.0f && v <= 2048.0f)) return 0;
            coords[i - 3] = v;
        }
    }
    return 1;
}

}  // extern "C"

namespace KarvoV4 {

// Pointers handed out earlier dangle after this, so no thread may still be drawing from a bank.
void mod_texture_banks_reset_for_tests() {
    for (Bank& b : s_banks) {
        delete[] b.texels.exchange(nullptr);
        b.width = b.height = 0;
    }
    s_bank_bytes = 0;
    s_bank_batching = 0;
    s_resolve_bank = nullptr;
    s_resolving = 0;
    s_arena_count = 0;
}

}  // namespace KarvoV4
