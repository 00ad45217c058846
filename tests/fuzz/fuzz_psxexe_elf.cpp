// Feeds arbitrary bytes to the ELF reader of the PS-X EXE writer: every
// offset and size in the file must be bounded by the file itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/psxexe_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    karvo_tools::PsxExeLayout layout;
    std::string error;
    if (karvo_tools::psxexe_layout_from_elf({data, size}, layout, error)) {
        std::vector<std::uint8_t> image;
        karvo_tools::psxexe_build(layout, image, error);
    }
    return 0;
}
