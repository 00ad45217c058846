// Feeds arbitrary bytes as a raw 2352-byte-sector image to the sector checker
// and the root-directory lookup, and as an ISO image to the sector wrapper.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/cd_sector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bin(data, size);
    std::string error;
    for (std::size_t lba = 0; (lba + 1) * karvo_cd::kRawSectorSize <= size && lba < 64; ++lba)
        karvo_cd::cd_verify_mode2_form1(data + lba * karvo_cd::kRawSectorSize,
                                        static_cast<std::uint32_t>(lba), error);
    karvo_cd::IsoEntry entry;
    if (karvo_cd::iso9660_find_in_root(bin, "SYSTEM.CNF;1", entry, error))
        karvo_cd::cd_bin_user_data(bin, entry.lba);
    if (size <= 64 * karvo_cd::kUserDataSize) {
        std::vector<std::uint8_t> out;
        if (karvo_cd::cd_iso_to_mode2_bin(bin, out, error)) {
            for (std::size_t lba = 0; lba * karvo_cd::kRawSectorSize < out.size(); ++lba)
                if (!karvo_cd::cd_verify_mode2_form1(out.data() + lba * karvo_cd::kRawSectorSize,
                                                     static_cast<std::uint32_t>(lba), error))
                    __builtin_trap();  // a sector we wrote does not check
        }
    }
    return 0;
}
