// spuadpcm: encodes raw 16-bit little-endian mono PCM into SPU ADPCM blocks
// for guest programs (the demo disc's sound effect).
//   spuadpcm [--loop] [--loop-block N] IN.raw OUT.adpcm
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/spu_adpcm.h"
#include "support/tool_files.h"

namespace {

// Reads the whole PCM file, joins its bytes into signed samples, encodes them in one call and
// writes the blocks. Command-line mistakes return 2; an unreadable or odd-sized input, or a failed
// write, returns 1.
void usage() {
    std::fputs(
        "usage: spuadpcm [--loop] [--loop-block N] IN.raw OUT.adpcm\n"
        "  IN.raw          16-bit little-endian mono PCM\n"
        "  --loop          end with a jump back to the loop block instead of stopping\n"
        "  --loop-block N  block (28 samples each) the loop restarts at, default 0\n",
        stderr);
}

}  // namespace

int main(int argc, char** argv) {
    karvo_spu::AdpcmOptions opt;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--loop") {
            opt.loop = true;
        } else if (a == "--loop-block") {
            char* end = nullptr;
            // The tests run left to right: a missing value, an empty one, then the comma
            // expression, which stores the number and checks the character where strtoul stopped.
            // "12x" stops at 'x' and is refused.
            if (i + 1 >= argc || !*argv[i + 1] || (opt.loop_block = std::strtoul(argv[i + 1], &end, 10), *end)) {
                std::fputs("spuadpcm: --loop-block needs a block number.\n", stderr);
                return 2;
            }
            ++i;
        } else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "spuadpcm: unknown option %s.\n", a.c_str());
            usage();
            return 2;
        } else {
            paths.push_back(a);
        }
    }
    if (paths.size() != 2) {
        usage();
        return 2;
    }
    std::vector<std::uint8_t> raw;
    std::string error;
    if (!karvo_tools::read_whole_file(paths[0], 64u << 20, raw, error)) {
        std::fprintf(stderr, "spuadpcm: %s\n", error.c_str());
        return 1;
    }
    // Checked before the halving below, which would silently drop a last single byte.
    if (raw.size() % 2) {
        std::fprintf(stderr, "spuadpcm: %s has an odd byte count, so it is not 16-bit PCM.\n", paths[0].c_str());
        return 1;
    }
    std::vector<std::int16_t> pcm(raw.size() / 2);
    // The low byte comes first: 34h 12h gives 1234h. The cast to 16 bits restores the sign, so FFh
    // FFh becomes 65535 and then -1.
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = std::int16_t(raw[2 * i] | raw[2 * i + 1] << 8);
    const std::vector<std::uint8_t> out = karvo_spu::adpcm_encode(pcm, opt);
    if (!karvo_tools::write_whole_file(paths[1], out.data(), out.size(), error)) {
        std::fprintf(stderr, "spuadpcm: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
