// Feeds arbitrary bytes to the PS-X EXE reader: parsing, validation, the
// guard record and the analysis bound must never crash or read outside input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/exec/ps1_exe_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    auto exe = Karvo::PS1ExeParser::parse_buffer({data, size}, error);
    if (size >= Karvo::PS1ExeHeader::kSize) {
        Karvo::PS1ExeHeader header;
        std::memcpy(header.bytes.data(), data, header.bytes.size());
        Karvo::PS1ExeParser::validate_header(header, error);
        Karvo::decode_analysis_guard_bytes(header, header.text_size());
    }
    if (exe) {
        if (!exe->validate(error)) __builtin_trap();  // parse accepted what validate refuses
        // Last four bytes choose a bound, so the mutator can steer it.
        std::uint32_t bound = 0;
        std::memcpy(&bound, data + size - 4, 4);
        Karvo::apply_static_analysis_bound(*exe, bound, error);
        Karvo::apply_static_analysis_bound(*exe, exe->header.text_size() & ~0xFFFu, error);
        exe->validate(error);
    }
    return 0;
}
