// The disc reader's C interface: the CD-ROM controller's only view of the
// disc. Data sectors: mod extent first, else the image, then the mod patches.
// CD audio: a mod CD-audio list, when present, replaces the image's layout.
#include "runtime/disc/iso_reader_c.h"

#include <new>

#include "mods/mod_runtime.h"
#include "runtime/disc/iso_mod_hooks.h"
#include "runtime/disc/iso_reader.h"

namespace {

// The entries are matched by position, so their order must follow the members of IsoModHooks.
const KarvoV4::IsoModHooks kModRuntimeHooks = {
    mod_runtime_disc_extent_start, mod_runtime_disc_sector_count, mod_runtime_read_disc_extent,
    mod_runtime_patch_disc_sector, mod_runtime_cdda_track_count,  mod_runtime_cdda_track_start,
    mod_runtime_read_cdda_sector,
};
// Never null: the test setter puts the runtime table back when given null, so the functions below
// call through it unchecked.
const KarvoV4::IsoModHooks* s_mod = &kModRuntimeHooks;

PS1::ISOReader* as_reader(void* r) {
    return static_cast<PS1::ISOReader*>(r);
}

// Common path of both data reads. A buffer shorter than one whole sector is refused before the mod
// hook or the image is asked.
int read_data(void* r, int lba, uint8_t* dst, int len, bool raw) {
    const uint32_t need = raw ? PS1::kRawSectorBytes : PS1::kCookedSectorBytes;
    if (!dst || len < int(need) || !r) return 0;
    // A negative LBA turns into a very large one, -1 into 4294967295; the range is left to the
    // hook and the reader.
    const uint32_t l = uint32_t(lba);
    bool got = s_mod->read_disc_extent(l, raw ? 1 : 0, dst, uint32_t(len)) != 0;
    if (!got) got = raw ? as_reader(r)->ReadRawSector(l, dst) : as_reader(r)->ReadSector(l, dst);
    if (!got) return 0;
    // Runs whichever source filled the buffer, so patches also cover the mod's own extent. The
    // size passed is that of one sector, not the caller's possibly larger len.
    s_mod->patch_disc_sector(l, raw ? 1 : 0, dst, need);
    return 1;
}

// The appended extent shows as one more data track after the image's last.
bool is_extent_track(PS1::ISOReader* r, int track) {
    // A start of 0 means that there is no extent. With 12 image tracks the extent answers as track
    // 13.
    return s_mod->disc_extent_start() != 0 && track == r->TrackCount() + 1;
}

}  // namespace

namespace KarvoV4 {
void iso_set_mod_hooks_for_tests(const IsoModHooks* hooks) {
    s_mod = hooks ? hooks : &kModRuntimeHooks;
}
}  // namespace KarvoV4

extern "C" {

void* iso_open(const char* path) {
    if (!path) return nullptr;
    auto* r = new (std::nothrow) PS1::ISOReader();
    if (!r) return nullptr;
    // A reader that mounted nothing is freed here, so a non-null handle has an open image and must
    // go back through iso_close.
    if (!r->Open(path)) {
        delete r;
        return nullptr;
    }
    return r;
}

void iso_close(void* reader) {
    if (!reader) return;
    as_reader(reader)->Close();
    delete as_reader(reader);
}

int iso_read_sector(void* r, int lba, uint8_t* dst, int len) {
    return read_data(r, lba, dst, len, false);
}
int iso_read_raw_sector(void* r, int lba, uint8_t* dst, int len) {
    return read_data(r, lba, dst, len, true);
}

int iso_read_subq(void* r, uint32_t lba, uint8_t* dst, int len, int* synthesized) {
    if (!r || !dst || !synthesized || len < int(PS1::kSubQBytes)) return 0;
    PS1::ISOReader* reader = as_reader(r);
    const uint32_t start = s_mod->disc_extent_start();
    // The end comes from the hook that also gives the total sector count, here with the extent's
    // start as the size of the disc before it.
    if (start != 0 && lba >= start && lba < s_mod->disc_sector_count(start)) {
        // Relative time starts at the extent, absolute time is two seconds (150 frames) ahead of
        // the LBA. With start 300000, LBA 300010 gives 10 and 300160.
        PS1::subq_fill(dst, 0x41, reader->TrackCount() + 1, lba - start, lba + 150u);
        *synthesized = 1;
        return 1;
    }
    bool synth = false;
    if (!reader->ReadSubChannelQ(lba, dst, &synth)) return 0;
    *synthesized = synth ? 1 : 0;
    return 1;
}

int iso_sector_count(void* r) {
    if (!r) return 0;
    return int(s_mod->disc_sector_count(as_reader(r)->GetSectorCount()));
}

int iso_track_count(void* r) {
    if (!r) return 1;
    return as_reader(r)->TrackCount() + (s_mod->disc_extent_start() != 0 ? 1 : 0);
}

int iso_track_start_lba(void* r, int track) {
    if (!r) return 0;
    if (is_extent_track(as_reader(r), track)) return int(s_mod->disc_extent_start());
    return int(as_reader(r)->TrackStartLBA(track));
}

int iso_track_pregap_lba(void* r, int track) {
    if (!r) return 0;
    // The extent has no pregap, so both positions are its first sector.
    if (is_extent_track(as_reader(r), track)) return int(s_mod->disc_extent_start());
    return int(as_reader(r)->TrackPregapLBA(track));
}

int iso_track_is_audio(void* r, int track) {
    if (!r) return 0;
    return as_reader(r)->TrackIsAudio(track) ? 1 : 0;
}

int iso_cdda_track_count(void* r) {
    const int32_t n = s_mod->cdda_track_count();
    // A non-zero count switches all the iso_cdda_ calls to the mod's list together; mixing the two
    // layouts would give track numbers and LBAs that do not match.
    if (n != 0) return n;
    return iso_track_count(r);
}

int iso_cdda_track_start_lba(void* r, int track) {
    if (s_mod->cdda_track_count() != 0) return int(s_mod->cdda_track_start(track));
    return iso_track_start_lba(r, track);
}

int iso_cdda_track_pregap_lba(void* r, int track) {
    if (s_mod->cdda_track_count() != 0) return int(s_mod->cdda_track_start(track));
    return iso_track_pregap_lba(r, track);
}

int iso_cdda_track_is_audio(void* r, int track) {
    const int32_t n = s_mod->cdda_track_count();
    // Track 1 of a mod list is never audio. With n = 5, tracks 2 to 5 answer 1, tracks 1 and 6
    // answer 0.
    if (n != 0) return (track >= 2 && track <= n) ? 1 : 0;
    return iso_track_is_audio(r, track);
}

int iso_cdda_sector_count(void* r) {
    // Track 0 is asked for the end of the list, which serves as the sector count.
    if (s_mod->cdda_track_count() != 0) return int(s_mod->cdda_track_start(0));
    return iso_sector_count(r);
}

int iso_read_cdda_sector(void* r, int lba, uint8_t* dst, int len) {
    if (!dst || len < int(PS1::kRawSectorBytes) || !r) return 0;
    if (s_mod->cdda_track_count() == 0) return iso_read_raw_sector(r, lba, dst, len);
    uint32_t redirect = 0;
    // 1 means dst is filled; 2 means the audio lies in the image at the redirect LBA, which is
    // read directly, without extent or patches. Other answers fail.
    const int32_t answer = s_mod->read_cdda_sector(uint32_t(lba), dst, uint32_t(len), &redirect);
    if (answer == 1) return 1;
    if (answer == 2) return as_reader(r)->ReadRawSector(redirect, dst) ? 1 : 0;
    return 0;
}

}  // extern "C"
