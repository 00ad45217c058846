// libFuzzer target for the overlay range-manifest grammar
// (runtime/exec/overlay_manifest.cpp): any bytes give records that pass the
// structural rule, or a refusal; never a crash or a read outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "runtime/exec/overlay_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> copy(data, data + size);  // exact-size heap buffer: ASan sees overreads
    int count = -1, pair_present = -1, provenance = 9;
    uint64_t pair = 1;
    uint32_t seg = 1;
    OverlayManFunc* f = overlay_parse_manifest_text(copy.data(), copy.size(), &count, &pair, &pair_present,
                                                    &provenance, &seg);
    if (!f) {
        if (count != 0 || seg != 0x80000000u) __builtin_trap();  // a refusal leaves the outs reset
        return 0;
    }
    if (count < 1 || !man_structurally_valid(&f[count - 1])) __builtin_trap();
    if (seg != 0 && seg != 0x80000000u && seg != 0xA0000000u) __builtin_trap();
    for (int i = 0; i < count; ++i) {
        if ((f[i].entry & 0xE0000000u) != seg || f[i].nranges < 1 || f[i].nranges > 16) __builtin_trap();
        for (int k = 0; k < f[i].nranges; ++k)
            if (f[i].len[k] == 0 || (uint64_t)(f[i].start[k] & 0x1FFFFFFFu) + f[i].len[k] > 0x800000u)
                __builtin_trap();
    }
    free(f);
    return 0;
}
