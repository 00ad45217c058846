// libFuzzer target for the ELF64 .dynsym reader (platform/dynlib.cpp): any
// bytes must give a list or a refusal sentence, never a crash or a read
// outside the buffer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dynlib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);  // exact-size heap buffer: ASan sees overreads
    std::vector<std::string> names;
    std::string error;
    bool ok = platform::elf_list_exports_from_memory(copy.data(), copy.size(), names, &error);
    if (!ok && error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
}
