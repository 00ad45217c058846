// libFuzzer target for the disc image reader's own parsers: the cue sheet and
// the ISO 9660 volume and directories. The first input byte picks the form:
// a 2048-byte-sector image, a raw 2352-byte image, or a cue sheet (the text
// up to the first NUL) naming a.bin, which holds the rest. A mounted disc
// lists its root and each folder in it, and reads SYSTEM.CNF.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/disc/cue_sheet.h"
#include "runtime/disc/iso_reader.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace fs = std::filesystem;

namespace {

const fs::path& folder() {
    static const fuzz::ScratchFolder scratch("fuzz_disc_image");
    return scratch.dir;
}

void spit(const fs::path& p, const uint8_t* data, size_t size) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (4u << 20)) return 0;
    const uint8_t form = data[0] % 3;
    ++data, --size;
    fs::path image;
    if (form == 0) {
        image = folder() / "disc.iso";
        spit(image, data, size);
    } else if (form == 1) {
        image = folder() / "disc.bin";
        spit(image, data, size);
    } else {
        const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
        const size_t cue_len = nul ? size_t(nul - data) : size;
        image = folder() / "disc.cue";
        spit(image, data, cue_len);
        const size_t rest = nul ? size - cue_len - 1 : 0;
        spit(folder() / "a.bin", nul ? nul + 1 : data, rest);
        const KarvoV4::CueSheet sheet = KarvoV4::parse_cue_sheet(image);
        if (sheet.usable() && sheet.data_file_index() >= sheet.files.size()) std::abort();
    }

    PS1::ISOReader r;
    std::string error;
    if (!r.Open(image.string(), &error)) {
        if (error.empty()) std::abort();  // a refusal says why
        return 0;
    }
    const uint32_t sectors = r.GetSectorCount();
    uint8_t sector[PS1::kRawSectorBytes];
    bool synth = false;
    for (uint32_t lba : {0u, 16u, sectors ? sectors - 1 : 0u, sectors, 0xFFFFFFFFu}) {
        r.ReadSector(lba, sector);
        r.ReadRawSector(lba, sector);
        r.ReadSubChannelQ(lba, sector, &synth);
    }
    for (int t = 0; t <= r.TrackCount() + 1; ++t) {
        (void)r.TrackStartLBA(t);
        (void)r.TrackPregapLBA(t);
        (void)r.TrackIsAudio(t);
    }
    if (!r.ParseVolumeDescriptor()) return 0;
    for (const PS1::ISOFileEntry& e : r.ListFiles("/"))
        if (e.is_directory && e.name != "." && e.name != "..") (void)r.ListFiles(e.name);
    PS1::ISOFileEntry entry;
    if (r.FindFile("SYSTEM.CNF", entry)) {
        std::vector<uint8_t> buf(4096);
        if (r.ReadFile("SYSTEM.CNF", buf.data(), buf.size()) > buf.size()) std::abort();
    }
    (void)r.GetFileSize("PSX.EXE");
    return 0;
}
