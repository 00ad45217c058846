// Whole-file reads with a size cap and replace-by-rename writes for the host
// tools (psxexe, mkdisc), which stay free of the runtime's libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace karvo_tools {

bool read_whole_file(const std::filesystem::path& path, std::uint64_t max_size,
                     std::vector<std::uint8_t>& out, std::string& error);
// Writes PATH.tmp, then renames it over PATH: no half-written output remains.
bool write_whole_file(const std::filesystem::path& path, const void* data, std::size_t size,
                      std::string& error);

}  // namespace karvo_tools
