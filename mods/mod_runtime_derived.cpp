// Derived disc images and disc hashing for the mod runtime: a plan's VCDIFF
// delta turned into a private disc image by an outside xdelta3 decoder,
// checked by size and SHA-256 and kept in <mods>/cache under the plan's
// fingerprint; the disc fingerprint (CHD images by their raw sectors), the
// stock-range hash that disc overlays are checked against, the image behind
// a CUE sheet, and the per-user media import cache folder.
//
// Design notes:
// - The decoder is an argv array through platform/process: no shell, no
//   command line to parse. Only its exit code is trusted; the output is
//   verified before it is renamed into place, so the cache never holds a
//   half-written or unchecked image.
// - The temporary output is named per process and removed on every failure.
// - A cached image is trusted only while its content matches the XXH3-128
//   digest recorded beside it when it was made (<fingerprint>.bin.xxh3):
//   a same-sized image whose bytes changed is built again. An image from
//   before such records is checked once against the plan's SHA-256.
// - A CUE sheet's other tracks (CD audio) stay with the derived disc: beside
//   the image stands <fingerprint>.cue, the stock sheet with its first file
//   replaced by the image and every other file by a link to the stock one,
//   and that sheet is what gets mounted.
// - A CHD stock disc is read as sectors, not as a file: the decoder's source
//   is its first track in raw 2,352-byte sectors (what a BIN dump of that
//   track holds, so a patch made against the dump fits), decoded into the
//   cache for the build and removed after it. The derived image is that
//   track changed; every later track goes into <fingerprint>.tracks.bin
//   (raw sectors from the end of the first track to the end of the disc,
//   kept with its own content record) and <fingerprint>.cue names both
//   files with the stock disc's track list, so CD audio plays as from the
//   original.
// - A patch made against the CHD file's own bytes (how such packages were
//   once made) does not fit the first track: when that decode fails, it is
//   decoded again with the CHD file as its source, and that image is mounted
//   alone, as it always was. The record names which source made the image
//   ("first-track" or "chd-file"), so a later start mounts it the same way.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>

#include "mods/mod_runtime_disc.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "runtime/core/psx_sha256.h"
#include "runtime/disc/cue_sheet.h"
#include "runtime/disc/disc_path.h"
#include "runtime/disc/iso_reader.h"
#include "runtime/disc/psx_sha256_file.h"

namespace fs = std::filesystem;

namespace {

using KarvoV4::ModPatchTarget;
using KarvoV4::kCueSheetMaxBytes;
using KarvoV4::resolve_cue_relative_file;

constexpr uint32_t kRaw = 2352;
constexpr uint32_t kUser = 2048;

std::string hex_digest(const uint8_t d[32]) {
    return psx_hex_string(d, 32);
}

std::string finish(PsxSha256Ctx& ctx) {
    uint8_t d[32];
    psx_sha256_final(&ctx, d);
    return hex_digest(d);
}

bool is_lower_hex64(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

bool is_chd(const fs::path& p) {
    return lower(p.extension().string()) == ".chd";
}

bool fail(std::string* error, const std::string& what) {
    if (error) *error = what;
    return false;
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The trusted decoder: KARVO_XDELTA3, else xdelta3 in the program folder (the
// parent of the mods root), else the system's.
fs::path decoder_path(const fs::path& mods_root) {
    if (const char* env = platform::env_get("KARVO_XDELTA3"); env && *env) return fs::path(env);
    const fs::path beside = mods_root.parent_path() / "xdelta3";
    if (!mods_root.empty() && is_regular(beside)) return beside;
    return fs::path("/usr/bin/xdelta3");
}

// True when `p` lies inside `folder` (both made absolute and normal).
bool lies_inside(const fs::path& p, const fs::path& folder) {
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(fs::absolute(p, ec), ec);
    const fs::path b = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (b.empty()) return false;
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (bi->empty()) continue;  // a trailing separator
        if (ai == a.end() || *ai != *bi) return false;
    }
    return true;
}

// Creates one folder level with mode 0700, or checks an existing one: it must
// be a real folder of this user; wider permissions are narrowed.
bool private_folder(const fs::path& p, std::string* error) {
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(error, "cannot create import cache folder " + p.string() + ": " + std::strerror(errno));
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return fail(error, "cannot create import cache folder " + p.string() + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return fail(error, "import cache folder " + p.string() + " is not a private folder of this user");
    if ((st.st_mode & 0077) != 0 && ::chmod(p.c_str(), 0700) != 0)
        return fail(error,
                    "cannot make import cache folder " + p.string() + " private: " + std::strerror(errno));
    return true;
}

// XXH3-128 of a whole file as 32 lower-case hex digits; false when it cannot
// be read to its end.
bool content_digest(const fs::path& p, std::string& out) {
    out.clear();
    platform::RegularFile in;  // a FIFO or device would block or never end
    if (!in.open(p, nullptr)) return false;
    XXH3_state_t* st = XXH3_createState();
    if (!st) return false;
    XXH3_128bits_reset(st);
    std::vector<char> buf(1u << 20);
    uint64_t at = 0;
    int64_t got = 0;
    while ((got = in.read_at(at, buf.data(), buf.size())) > 0) {
        XXH3_128bits_update(st, buf.data(), size_t(got));
        at += uint64_t(got);
    }
    const bool whole = got == 0;
    const XXH128_hash_t h = XXH3_128bits_digest(st);
    XXH3_freeState(st);
    if (!whole) return false;
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", (unsigned long long)h.high64, (unsigned long long)h.low64);
    out = text;
    return true;
}

constexpr std::string_view kRecordTag = "xxh3-128 ";
constexpr uint64_t kRecordFileLimit = 4096;  // bytes; one line

// The record: "xxh3-128 <32 hex digits> <size>[ <source>]\n". The source
// word names what the decoder read, for a stock disc that can be read two
// ways (a CHD); `source` null takes only records without one.
bool read_record(const fs::path& p, std::string& digest, uint64_t& size, std::string* source = nullptr) {
    std::string text;
    if (!platform::read_text_file_limited(p, kRecordFileLimit, text, nullptr) || text.empty()) return false;
    const std::string line = text.substr(0, text.find('\n'));
    if (line.compare(0, kRecordTag.size(), kRecordTag) != 0) return false;
    const size_t sp = line.find(' ', kRecordTag.size());
    if (sp == std::string::npos || sp - kRecordTag.size() != 32) return false;
    digest = line.substr(kRecordTag.size(), 32);
    char* end = nullptr;
    errno = 0;
    size = std::strtoull(line.c_str() + sp + 1, &end, 10);
    if (errno != 0 || !end || end == line.c_str() + sp + 1) return false;
    if (source) source->clear();
    if (*end == '\0') return true;
    if (*end != ' ' || !source) return false;
    const std::string word(end + 1);
    if (word.empty() || word.find(' ') != std::string::npos) return false;
    *source = word;
    return true;
}

std::string record_text(const std::string& digest, uint64_t size, const std::string& source = {}) {
    return std::string(kRecordTag) + digest + " " + std::to_string(size) + (source.empty() ? "" : " " + source) +
           "\n";
}

// Written whole or not at all (a temporary renamed into place).
bool write_whole(const fs::path& p, const std::string& text) {
    const fs::path temp = p.string() + ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            remove_quietly(temp);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temp, p, ec);
    if (ec) remove_quietly(temp);
    return !ec;
}

// At most `limit` bytes of a regular file; empty for anything else.
std::string read_small(const fs::path& p, uint64_t limit) {
    platform::RegularFile in;
    if (!in.open(p, nullptr)) return {};
    std::string text(size_t(std::min(limit, in.size())), '\0');
    const int64_t got = in.read_at(0, text.data(), text.size());
    text.resize(got < 0 ? 0 : size_t(got));
    return text;
}

// The derived disc's own CUE sheet beside `image`: the stock sheet line by
// line, its first FILE naming the image and every later FILE naming a link
// (in the cache folder, so no name needs quoting) to the stock file. The
// sheet and the links are made again on every commit, so a stock disc that
// moved is followed. Answers the sheet's path.
fs::path derived_sheet(const fs::path& stock_cue, const fs::path& image, std::string* error) {
    const std::string text = read_small(stock_cue, kCueSheetMaxBytes);
    if (text.empty()) {
        fail(error, "cannot open disc CUE: " + stock_cue.string());
        return {};
    }
    const fs::path folder = stock_cue.parent_path();
    const std::string stem = image.stem().string();
    const fs::path sheet = image.parent_path() / (stem + ".cue");
    std::string out;
    int files = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A FILE line as the sheet reader takes it: the word anywhere, then a
        // quoted name or one word.
        const size_t f = lower(line).find("file");
        std::string name, rest;
        if (f != std::string::npos) {
            const size_t after = f + 4;
            if (const size_t q1 = line.find('"', after); q1 != std::string::npos) {
                const size_t q2 = line.find('"', q1 + 1);
                if (q2 != std::string::npos && q2 > q1 + 1) {
                    name = line.substr(q1 + 1, q2 - q1 - 1);
                    rest = line.substr(q2 + 1);
                }
            } else {
                const size_t b = line.find_first_not_of(" \t", after);
                if (b != std::string::npos) {
                    const size_t e = line.find_first_of(" \t", b);
                    name = line.substr(b, e == std::string::npos ? std::string::npos : e - b);
                    rest = e == std::string::npos ? std::string() : line.substr(e);
                }
            }
        }
        if (name.empty()) {
            out += line + "\n";
            continue;
        }
        std::string mine;
        if (files++ == 0) {
            mine = image.filename().string();
        } else {
            const fs::path target = fs::absolute(resolve_cue_relative_file(folder, name)).lexically_normal();
            mine = stem + ".file" + std::to_string(files) + lower(fs::path(name).extension().string());
            const fs::path link = image.parent_path() / mine;
            std::error_code ec;
            fs::remove(link, ec);
            ec.clear();
            fs::create_symlink(target, link, ec);
            if (ec) {
                fail(error, "cannot link the derived disc's track file " + target.string() + ": " + ec.message());
                return {};
            }
        }
        out += "FILE \"" + mine + "\"" + rest + "\n";
    }
    if (read_small(sheet, kCueSheetMaxBytes + 1) != out && !write_whole(sheet, out)) {
        fail(error, "cannot write the derived disc's CUE sheet " + sheet.string());
        return {};
    }
    return sheet;
}

// The first sector after the CHD's first track: the next track's pregap,
// or the end of the disc for a one-track disc.
uint32_t first_track_end(const PS1::ISOReader& reader) {
    const std::vector<PS1::CDTrack>& tracks = reader.Tracks();
    if (tracks.size() < 2) return reader.GetSectorCount();
    return tracks[1].pregap_lba;
}

// Raw sectors [from, to) of a CHD into `out`, written whole or not at all.
bool write_chd_sectors(PS1::ISOReader& reader, uint32_t from, uint32_t to, const fs::path& out,
                       const fs::path& chd, std::string* error) {
    const fs::path temp = out.string() + ".tmp." + std::to_string(::getpid());
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        if (!f) return fail(error, "cannot write " + temp.string());
        std::vector<char> buf;
        buf.reserve(size_t(kRaw) * 256);
        uint8_t sector[kRaw];
        for (uint32_t lba = from; lba < to; ++lba) {
            if (!reader.ReadRawSector(lba, sector)) {
                f.close();
                remove_quietly(temp);
                return fail(error, "cannot decode stock CHD sector " + std::to_string(lba) + ": " + chd.string());
            }
            buf.insert(buf.end(), sector, sector + kRaw);
            if (buf.size() >= size_t(kRaw) * 256 || lba + 1 == to) {
                f.write(buf.data(), std::streamsize(buf.size()));
                buf.clear();
            }
        }
        f.flush();
        if (!f) {
            f.close();
            remove_quietly(temp);
            return fail(error, "cannot write " + temp.string());
        }
    }
    std::error_code ec;
    fs::rename(temp, out, ec);
    if (ec) {
        remove_quietly(temp);
        return fail(error, "cannot write " + out.string() + ": " + ec.message());
    }
    return true;
}

std::string msf_text(uint32_t frames) {
    char t[16];
    std::snprintf(t, sizeof t, "%02u:%02u:%02u", frames / (75 * 60), (frames / 75) % 60, frames % 75);
    return t;
}

// The derived disc of a CHD stock disc: the image as its first track, the
// stock disc's later tracks from <stem>.tracks.bin (made again when missing
// or when its content no longer matches its record). Answers the sheet.
fs::path chd_sheet(const fs::path& chd, const fs::path& image, std::string* error) {
    PS1::ISOReader reader;
    if (!reader.Open(chd.string())) {
        fail(error, "cannot open stock CHD: " + chd.string());
        return {};
    }
    const std::vector<PS1::CDTrack>& tracks = reader.Tracks();
    const std::string stem = image.stem().string();
    const fs::path sheet = image.parent_path() / (stem + ".cue");
    std::string out = "FILE \"" + image.filename().string() + "\" BINARY\n";
    out += std::string("  TRACK 01 ") + (!tracks.empty() && tracks[0].audio ? "AUDIO" : "MODE2/2352") + "\n";
    out += "    INDEX 01 00:00:00\n";
    if (tracks.size() > 1) {
        const uint32_t from = first_track_end(reader), to = reader.GetSectorCount();
        const fs::path rest = image.parent_path() / (stem + ".tracks.bin");
        const fs::path record = rest.string() + ".xxh3";
        const uint64_t want = uint64_t(to - from) * kRaw;
        std::string recorded, now;
        uint64_t recorded_size = 0;
        std::error_code ec;
        const bool good = is_regular(rest) && fs::file_size(rest, ec) == want && !ec &&
                          read_record(record, recorded, recorded_size) && recorded_size == want &&
                          content_digest(rest, now) && now == recorded;
        if (!good) {
            if (is_regular(rest)) {
                std::printf("karvo: derived disc tracks %s do not match their content recorded when they were made; "
                            "writing them again\n",
                            rest.string().c_str());
                std::fflush(stdout);
            }
            remove_quietly(record);
            std::string why;
            if (!write_chd_sectors(reader, from, to, rest, chd, &why)) {
                fail(error, why);
                return {};
            }
            if (!content_digest(rest, now) ||
                !write_whole(record, record_text(now, want))) {
                fail(error, "cannot write the derived disc's track record " + record.string());
                return {};
            }
        }
        out += "FILE \"" + rest.filename().string() + "\" BINARY\n";
        for (size_t i = 1; i < tracks.size(); i++) {
            const PS1::CDTrack& t = tracks[i];
            char head[32];
            std::snprintf(head, sizeof head, "  TRACK %02d ", t.number);
            out += std::string(head) + (t.audio ? "AUDIO" : "MODE2/2352") + "\n";
            if (t.pregap_lba < t.start_lba) out += "    INDEX 00 " + msf_text(t.pregap_lba - from) + "\n";
            out += "    INDEX 01 " + msf_text(t.start_lba - from) + "\n";
        }
    }
    if (read_small(sheet, kCueSheetMaxBytes + 1) != out && !write_whole(sheet, out)) {
        fail(error, "cannot write the derived disc's CUE sheet " + sheet.string());
        return {};
    }
    return sheet;
}

// What the decoder read for a derived image of a CHD stock disc, as its
// record names it: the first track as raw sectors (the derived disc keeps
// every track), or, for a patch made against the CHD file itself, the file
// (the derived disc is the image alone, as such patches were always mounted).
constexpr const char* kFromFirstTrack = "first-track";
constexpr const char* kFromChdFile = "chd-file";

// What start-up mounts for a derived image made from `stock_image` out of
// `from` (a source word of the record, empty for a stock disc read one way).
bool mounted_image(const fs::path& stock_image, const fs::path& image, const std::string& from,
                   const std::string& package, fs::path& out, std::string* error) {
    if (from == kFromChdFile) {
        // Another build of this fingerprint may have left the later tracks.
        const std::string stem = (image.parent_path() / image.stem()).string();
        remove_quietly(stem + ".cue");
        remove_quietly(stem + ".tracks.bin");
        remove_quietly(stem + ".tracks.bin.xxh3");
        std::printf("karvo: %s: patch made against the CHD file itself; the derived disc has its data track only\n",
                    package.c_str());
        std::fflush(stdout);
        out = image;
        return true;
    }
    if (is_chd(stock_image)) {
        out = chd_sheet(stock_image, image, error);
        return !out.empty();
    }
    if (lower(stock_image.extension().string()) != ".cue") {
        out = image;
        return true;
    }
    out = derived_sheet(stock_image, image, error);
    return !out.empty();
}

}  // namespace

namespace KarvoV4 {

std::wstring quote_windows_argument(const std::wstring& argument) {
    if (argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    size_t n = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++n;
            continue;
        }
        if (c == L'"') {
            out.append(2 * n + 1, L'\\');
        } else {
            out.append(n, L'\\');
        }
        out.push_back(c);
        n = 0;
    }
    out.append(2 * n, L'\\');
    out.push_back(L'"');
    return out;
}

fs::path raw_image_path(const fs::path& image, std::string* error) {
    if (lower(image.extension().string()) != ".cue") return image;
    std::string text, why;
    if (!platform::read_text_file_limited(image, kCueSheetMaxBytes, text, &why)) {
        fail(error, "cannot open disc CUE: " + why);
        return {};
    }
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line.size() - i < 4) continue;
        if (lower(line.substr(i, 4)) != "file") continue;
        i = line.find_first_not_of(" \t", i + 4);
        if (i == std::string::npos) continue;
        std::string name;
        if (line[i] == '"') {
            const size_t close = line.find('"', i + 1);
            if (close == std::string::npos) continue;
            name = line.substr(i + 1, close - i - 1);
        } else {
            const size_t end = line.find_first_of(" \t\r", i);
            name = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
        }
        if (name.empty()) continue;
        const fs::path file(name);
        return (file.is_absolute() ? file : image.parent_path() / file).lexically_normal();
    }
    fail(error, "disc CUE has no source file: " + image.string());
    return {};
}

bool sha256_file(const fs::path& image, std::string& out_hex, std::string* error) {
    out_hex.clear();
    if (image.empty()) return true;
    const DiscPathResolution r = resolve_disc_path(image);
    if (is_chd(r.mount_path)) {
        PS1::ISOReader reader;
        if (!reader.Open(r.mount_path.string()))
            return fail(error, "cannot decode image fingerprint: " + r.mount_path.string());
        PsxSha256Ctx ctx;
        psx_sha256_init(&ctx);
        uint8_t sector[kRaw];
        const uint32_t count = reader.GetSectorCount();
        for (uint32_t lba = 0; lba < count; ++lba) {
            if (!reader.ReadRawSector(lba, sector))
                return fail(error, "cannot finish decoding image fingerprint: " + r.mount_path.string());
            psx_sha256_update(&ctx, sector, kRaw);
        }
        out_hex = finish(ctx);
        return true;
    }
    uint8_t d[32];
    switch (psx_sha256_file(r.data_path, d)) {
        case PSX_FILE_HASH_OK:
            out_hex = hex_digest(d);
            return true;
        case PSX_FILE_HASH_OPEN_FAILED:
            return fail(error, "cannot fingerprint image: " + r.data_path.string());
        default:
            return fail(error, "cannot finish fingerprinting image: " + r.data_path.string());
    }
}

bool sha256_disc_range(const fs::path& image, ModPatchTarget target, uint64_t offset, uint64_t length,
                       std::string& out_hex, std::string* error) {
    out_hex.clear();
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    if (offset > UINT64_MAX - length) return fail(error, "overlay expected range exceeds stock image");
    const bool raw_target = target == ModPatchTarget::disc_raw;
    if (is_chd(image)) {
        PS1::ISOReader reader;
        if (!reader.Open(image.string()))
            return fail(error, "cannot open stock CHD range: " + image.string());
        const uint64_t size = raw_target ? kRaw : kUser;
        uint8_t sector[kRaw];
        uint64_t at = offset;
        const uint64_t end = offset + length;
        while (at < end) {
            const uint64_t lba = at / size;
            if (lba >= reader.GetSectorCount())
                return fail(error, "overlay expected range exceeds stock CHD");
            const bool got = raw_target ? reader.ReadRawSector(uint32_t(lba), sector)
                                        : reader.ReadSector(uint32_t(lba), sector);
            if (!got) return fail(error, "cannot decode stock CHD overlay range");
            const uint64_t from = at % size;
            const uint64_t take = std::min(size - from, end - at);
            psx_sha256_update(&ctx, sector + from, size_t(take));
            at += take;
        }
        out_hex = finish(ctx);
        return true;
    }
    const fs::path file = raw_image_path(image, error);
    if (file.empty()) return false;
    platform::RegularFile in;
    std::string why;
    if (!in.open(file, &why)) return fail(error, "cannot open stock image range: " + why);
    const uint64_t fsize = in.size();
    const bool raw_file = !raw_target && fsize != 0 && fsize % kRaw == 0;
    char piece[kUser];
    uint64_t at = offset;
    const uint64_t end = offset + length;
    while (at < end) {
        uint64_t file_at = at, take = std::min<uint64_t>(kUser, end - at);
        if (raw_file) {
            file_at = (at / kUser) * kRaw + 24 + at % kUser;
            take = std::min<uint64_t>(kUser - at % kUser, end - at);
        }
        if (file_at > fsize || take > fsize - file_at)
            return fail(error, "overlay expected range exceeds stock image");
        if (in.read_at(file_at, piece, size_t(take)) != int64_t(take))
            return fail(error, "cannot read stock image overlay range");
        psx_sha256_update(&ctx, piece, size_t(take));
        at += take;
    }
    out_hex = finish(ctx);
    return true;
}

bool materialize_derived_disc(const fs::path& mods_root, const fs::path& stock_image,
                              const ModResolution& plan, fs::path& out_image, std::string* error) {
    out_image.clear();
    if (plan.derived_discs.empty()) return true;
    const ModResolution::DerivedDisc& dd = plan.derived_discs.front();
    // The fingerprint names files in the cache: only a digest may do that.
    if (!is_lower_hex64(plan.fingerprint))
        return fail(error, dd.package + ": the mod plan has no valid fingerprint to name its derived disc");

    std::string patch_hex, ignored;
    if (!sha256_file(dd.patch, patch_hex, &ignored) || patch_hex != dd.patch_sha256)
        return fail(error, dd.package + ": derived-disc patch checksum failed");

    if (dd.output_size < 1) return fail(error, dd.package + ": derived disc has the wrong output size");
    const uint64_t want_size = uint64_t(dd.output_size);
    const fs::path cache = mods_root / "cache";
    const fs::path cached = cache / (plan.fingerprint + ".bin");
    const fs::path record = cache / (plan.fingerprint + ".bin.xxh3");
    // A CHD stock disc can be the decoder's source two ways; its record says
    // which one made the image, and an image whose record does not is built
    // again rather than mounted the wrong way.
    const bool two_ways = is_chd(raw_image_path(stock_image, nullptr));
    std::error_code ec;
    if (is_regular(cached) && fs::file_size(cached, ec) == want_size && !ec) {
        std::string recorded, now, from;
        uint64_t recorded_size = 0;
        const bool have_record = read_record(record, recorded, recorded_size, &from);
        const bool from_known = two_ways ? from == kFromFirstTrack || from == kFromChdFile : from.empty();
        bool good = false;
        if (have_record && from_known) {
            good = recorded_size == want_size && content_digest(cached, now) && now == recorded;
        } else if (!have_record && !two_ways) {
            // Made before records were kept: the plan's own digest decides, once.
            std::string sha;
            good = sha256_file(cached, sha, &ignored) && sha == dd.output_sha256 && content_digest(cached, now) &&
                   write_whole(record, record_text(now, want_size));
        }
        if (good) return mounted_image(stock_image, cached, from, dd.package, out_image, error);
        if (have_record ? from_known : !two_ways) {
            std::printf("karvo: derived disc %s does not match its content %s; building it again\n",
                        cached.string().c_str(), have_record ? "recorded when it was made" : "the mod declares");
        } else {
            std::printf("karvo: derived disc %s has no record of what it was decoded from; building it again\n",
                        cached.string().c_str());
        }
        std::fflush(stdout);
    }

    ec.clear();
    fs::create_directories(cache, ec);
    if (ec) return fail(error, "cannot create derived-disc cache: " + ec.message());

    const fs::path decoder = decoder_path(mods_root);
    if (!is_regular(decoder))
        return fail(error,
                    "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string());
    if (lies_inside(decoder, mods_root))
        return fail(error, "refusing an xdelta3 decoder inside the mods folder: " + decoder.string());

    std::string source_error;
    const fs::path source = raw_image_path(stock_image, &source_error);
    if (source.empty())
        return fail(error,
                    source_error.empty() ? "there is no stock disc image to derive from" : source_error);

    const fs::path temp = cache / (plan.fingerprint + ".tmp." + std::to_string(::getpid()));
    remove_quietly(temp);
    std::printf("karvo: building derived disc for %s...\n", dd.package.c_str());
    std::fflush(stdout);

    // A CHD's first track, as raw sectors, for the decoder; gone after the build.
    fs::path decoded_source;
    struct RemoveAfter {
        const fs::path& p;
        ~RemoveAfter() {
            if (!p.empty()) remove_quietly(p);
        }
    } remove_source{decoded_source};
    fs::path decoder_source = source;
    if (is_chd(source)) {
        PS1::ISOReader reader;
        if (!reader.Open(source.string())) return fail(error, "cannot open stock CHD: " + source.string());
        const fs::path raw = cache / (plan.fingerprint + ".source." + std::to_string(::getpid()));
        if (!write_chd_sectors(reader, 0, first_track_end(reader), raw, source, error)) return false;
        decoded_source = raw;
        decoder_source = raw;
    }

    // One decode into `temp`, checked by size and digest; on failure `temp`
    // is gone and `why` says what went wrong.
    enum class Decoded { ok, not_started, wrong };
    std::string digest;
    const auto decode = [&](const fs::path& from, std::string& why) {
        platform::SpawnOptions opt;
        opt.argv = {decoder.string(), "-f", "-n", "-d", "-s", from.string(), dd.patch.string(), temp.string()};
        opt.stdin_mode = platform::StdioMode::Null;
        opt.stdout_mode = platform::StdioMode::Null;
        opt.stderr_mode = platform::StdioMode::Inherit;
        platform::Process child;
        std::string start_error;
        if (!child.start(opt, &start_error)) {
            remove_quietly(temp);
            why = "cannot start trusted xdelta3 decoder (" + start_error + ")";
            return Decoded::not_started;
        }
        const platform::ExitStatus st = child.wait(-1);
        std::error_code size_ec;
        std::string out_hex;
        if (!st.exited)
            why = "trusted xdelta3 decoder failed: " + st.describe();
        else if (st.exit_code != 0)
            why = "trusted xdelta3 decoder failed with exit code " + std::to_string(st.exit_code);
        else if (!is_regular(temp) || fs::file_size(temp, size_ec) != want_size || size_ec)
            why = dd.package + ": derived disc has the wrong output size";
        else if (!sha256_file(temp, out_hex, &ignored) || out_hex != dd.output_sha256 || !content_digest(temp, digest))
            why = dd.package + ": derived disc checksum failed";
        else
            return Decoded::ok;
        remove_quietly(temp);
        return Decoded::wrong;
    };
    std::string why;
    Decoded got = decode(decoder_source, why);
    std::string from = two_ways ? kFromFirstTrack : "";
    if (got == Decoded::wrong && is_chd(source)) {
        // Patches were once made against the CHD file's own bytes; those
        // still decode as they did.
        remove_quietly(decoded_source);
        decoded_source.clear();
        std::string why_file;
        got = decode(source, why_file);
        if (got == Decoded::ok) {
            from = kFromChdFile;
        } else {
            if (why_file.rfind(dd.package + ": ", 0) == 0) why_file.erase(0, dd.package.size() + 2);
            why += "; against the CHD file itself: " + why_file;
        }
    }
    if (got != Decoded::ok) return fail(error, why);

    // The old record goes first: an image without one is checked in full.
    remove_quietly(record);
    ec.clear();
    fs::rename(temp, cached, ec);
    if (ec) {
        remove_quietly(cached);
        ec.clear();
        fs::rename(temp, cached, ec);
        if (ec) {
            remove_quietly(temp);
            return fail(error, "cannot publish derived-disc cache: " + ec.message());
        }
    }
    if (!write_whole(record, record_text(digest, want_size, from)))
        return fail(error, "cannot publish derived-disc cache: the content record " + record.string() +
                               " cannot be written");
    std::printf("karvo: cached derived disc %s\n", cached.string().c_str());
    std::fflush(stdout);
    return mounted_image(stock_image, cached, from, dd.package, out_image, error);
}

bool mod_runtime_import_cache_folder(fs::path& out, std::string* error) {
    out.clear();
    fs::path base;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            const passwd* pw = ::getpwuid(::geteuid());
            home = pw ? pw->pw_dir : nullptr;
        }
        if (!home || !*home || !fs::path(home).is_absolute())
            return fail(
                error,
                "cannot find a cache folder for media imports: neither XDG_CACHE_HOME nor HOME is set");
        base = fs::path(home) / ".cache";
    }
    std::error_code ec;
    fs::create_directories(base, ec);
    if (ec) return fail(error, "cannot create cache folder " + base.string() + ": " + ec.message());
    const fs::path karvo = base / "karvo";
    const fs::path imports = karvo / "imports";
    if (!private_folder(karvo, error) || !private_folder(imports, error)) return false;
    out = imports;
    return true;
}

}  // namespace KarvoV4
