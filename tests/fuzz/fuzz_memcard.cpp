// libFuzzer target for memory card images: each input becomes card1.mcd (of
// any length) and is summarised, loaded into port 1, read frame by frame,
// written to and flushed back. A loaded card must read back what was written
// to it; a flushed card must be a whole 128 KiB image.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/devices/memcard.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace fs = std::filesystem;

namespace {

const fs::path& folder() {
    static const fuzz::ScratchFolder scratch("fuzz_memcard");
    return scratch.dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path card = folder() / "card1.mcd";
    {
        std::ofstream out(card, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    MemcardSummary s{};
    memcard_summary_path(card.c_str(), &s);
    if (s.used_blocks < 0 || s.used_blocks > 15 || s.bytes_read > MEMCARD_IMAGE_BYTES) std::abort();

    const std::string path = card.string();
    const MemcardSlotConfig slots[2] = {{path.c_str(), 1}, {nullptr, 0}};
    memcard_init_slots(folder().c_str(), slots);
    if (!memcard_is_present(0)) return 0;
    uint8_t frame[MEMCARD_FRAME_BYTES];
    for (int f = 0; f < int(MEMCARD_FRAMES); f += 37) memcard_read_sector(0, f, frame);
    memcard_read_sector(0, -1, frame);
    memcard_read_sector(0, int(MEMCARD_FRAMES), frame);
    uint8_t mark[MEMCARD_FRAME_BYTES];
    for (size_t i = 0; i < sizeof mark; ++i) mark[i] = uint8_t(i * 3 + size);
    if (memcard_write_sector(0, 5, mark)) {
        if (!memcard_read_sector(0, 5, frame) || std::memcmp(frame, mark, sizeof mark) != 0) std::abort();
        memcard_flush(0);
        std::error_code ec;
        if (fs::exists(card, ec) && fs::file_size(card, ec) != MEMCARD_IMAGE_BYTES) std::abort();
    }
    return 0;
}
