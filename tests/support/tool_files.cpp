// File helpers of the host tools; see support/tool_files.h.
#include "support/tool_files.h"

#include <cstdio>
#include <fstream>
#include <system_error>

namespace karvo_tools {

// Reads and writes whole files, reporting failure as false with a sentence in `error`. Reading
// opens at the end to learn the size, so the limit is checked before memory is allocated, and an
// empty file gives an empty vector. Writing fills a sibling file and then renames it over the
// target.
bool read_whole_file(const std::filesystem::path& path, std::uint64_t max_size,
                     std::vector<std::uint8_t>& out, std::string& error) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = "Cannot open " + path.string() + ".";
        return false;
    }
    const std::streamoff end = in.tellg();
    if (end < 0 || static_cast<std::uint64_t>(end) > max_size) {
        error = "Cannot read " + path.string() + ": it is not a regular file of at most " +
                std::to_string(max_size) + " bytes.";
        return false;
    }
    out.assign(static_cast<std::size_t>(end), 0);
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(out.data()), end)) {
        error = "Cannot read " + path.string() + ".";
        return false;
    }
    return true;
}

bool write_whole_file(const std::filesystem::path& path, const void* data, std::size_t size,
                      std::string& error) {
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out || !out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size)) ||
            !out.flush()) {
            // The flush belongs to the test above, so a buffered write that fails is noticed
            // before the target is replaced.
            error = "Cannot write " + tmp.string() + ".";
            std::error_code ec;
            std::filesystem::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    // The inner scope has closed the stream by now, so the rename moves a finished file.
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        error = "Cannot replace " + path.string() + ": " + ec.message() + ".";
        // Reuses ec, so the message has to be built first.
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

}  // namespace karvo_tools
