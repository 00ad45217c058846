// Symbols of the guest programs' ELF files (32-bit little-endian MIPS, as
// KarvoGuest.cmake links them before writing the PS-X EXE), so that a test
// can name guest instruction addresses by their labels.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace karvo_test {

// The ELF a guest program was linked into (guest_obj/NAME/NAME.elf).
std::filesystem::path guest_elf(const std::string& program);

// Value of the symbol `name` in the file's symbol table; false with one
// sentence in *error when the file is no readable ELF32 or lacks it.
bool guest_elf_symbol(const std::filesystem::path& elf, const std::string& name, uint32_t* value,
                      std::string* error);

}  // namespace karvo_test
