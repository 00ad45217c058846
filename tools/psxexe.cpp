// psxexe: writes a PS-X EXE from a linked MIPS ELF program or a raw binary.
// The guest build (cmake/KarvoGuest.cmake) runs it on every guest program.
//   psxexe [options] INPUT OUTPUT
// An ELF input gives load address, entry, gp and BSS; options override them.
// A raw input needs --load and --entry.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/psxexe_image.h"
#include "support/tool_files.h"

namespace {

// Gathers the options as optional values, reads the input whole, and fills one layout from either
// the ELF data or the raw bytes. Options are laid over that layout afterwards, and the result is
// built in memory before the output is written. Command-line mistakes return 2, and failures in
// reading, parsing, building or writing return 1.
void usage() {
    std::fputs(
        "usage: psxexe [--load ADDR] [--entry ADDR] [--gp ADDR] [--stack ADDR] [--stack-offset N]\n"
        "              [--bss-start ADDR] [--bss-size N] [--region TEXT] INPUT OUTPUT\n",
        stderr);
}

std::optional<std::uint32_t> parse_u32(const char* text) {
    // strtoull sets errno on overflow but does not clear it, so an old error would otherwise look
    // like a bad number.
    errno = 0;
    char* end = nullptr;
    // Base 0 follows the prefix: "0x10" is 16, "010" is octal 8 and "10" is 10.
    const unsigned long long v = std::strtoull(text, &end, 0);
    // end == text means no digits were read, and a character left at end means trailing text such
    // as "12k". The minus sign needs its own test because strtoull accepts it and wraps:
    // "-18446744073709551615" would come back as 1.
    if (errno != 0 || end == text || *end != '\0' || v > 0xFFFFFFFFull || text[0] == '-') return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::uint32_t> load, entry, gp, stack, stack_offset, bss_start, bss_size;
    std::optional<std::string> region;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto number = [&](std::optional<std::uint32_t>& slot) {
            // The assignment inside the condition stores the value and tests whether it parsed. i
            // moves on only after success.
            if (i + 1 >= argc || !(slot = parse_u32(argv[i + 1]))) {
                std::fprintf(stderr, "psxexe: option %s needs a number from 0 to 0xFFFFFFFF.\n", a.c_str());
                return false;
            }
            ++i;
            return true;
        };
        bool ok = true;
        if (a == "--load")
            ok = number(load);
        else if (a == "--entry")
            ok = number(entry);
        else if (a == "--gp")
            ok = number(gp);
        else if (a == "--stack")
            ok = number(stack);
        else if (a == "--stack-offset")
            ok = number(stack_offset);
        else if (a == "--bss-start")
            ok = number(bss_start);
        else if (a == "--bss-size")
            ok = number(bss_size);
        else if (a == "--region") {
            if (i + 1 >= argc) {
                std::fputs("psxexe: option --region needs a text.\n", stderr);
                return 2;
            }
            region = argv[++i];
        } else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "psxexe: unknown option %s.\n", a.c_str());
            usage();
            return 2;
        } else {
            files.push_back(a);
        }
        if (!ok) return 2;
    }
    if (files.size() != 2) {
        usage();
        return 2;
    }

    std::string error;
    std::vector<std::uint8_t> input;
    if (!karvo_tools::read_whole_file(files[0], 64u << 20, input, error)) {
        std::fprintf(stderr, "psxexe: %s\n", error.c_str());
        return 1;
    }
    karvo_tools::PsxExeLayout layout;
    // The size test keeps memcmp inside the buffer. The literal is in two pieces because 'E' is a
    // hex digit and would otherwise be read as part of the \x7F escape.
    if (input.size() >= 4 && std::memcmp(input.data(),
                                         "\x7F"
                                         "ELF",
                                         4) == 0) {
        if (!karvo_tools::psxexe_layout_from_elf(input, layout, error)) {
            std::fprintf(stderr, "psxexe: %s: %s\n", files[0].c_str(), error.c_str());
            return 1;
        }
    } else {
        // Tests presence, not value, so an address of 0 counts as given.
        if (!load || !entry) {
            std::fprintf(stderr, "psxexe: %s is not an ELF file; a raw binary needs --load and --entry.\n",
                         files[0].c_str());
            return 2;
        }
        layout.text = std::move(input);
    }
    // Must come after the ELF layout is read, or that would overwrite the options. An option left
    // out keeps the value already in the layout.
    if (load) layout.load_address = *load;
    if (entry) layout.entry_pc = *entry;
    if (gp) layout.gp = *gp;
    if (stack) layout.stack_base = *stack;
    if (stack_offset) layout.stack_offset = *stack_offset;
    if (bss_start) layout.bss_start = *bss_start;
    if (bss_size) layout.bss_size = *bss_size;
    if (region) layout.region_marker = *region;

    std::vector<std::uint8_t> image;
    // If the build fails, the write is skipped and the output path is not touched.
    if (!karvo_tools::psxexe_build(layout, image, error) ||
        !karvo_tools::write_whole_file(files[1], image.data(), image.size(), error)) {
        std::fprintf(stderr, "psxexe: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
