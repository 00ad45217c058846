// Resources and donor media: the media-preparer registry, the preparation of
// enabled features' outputs before a launch, and loading verified donor discs
// and ROM images into memory by size and SHA-256.
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "host/launch_timing.h"
#include "mods/mod_packages.h"
#include "platform/fs.h"
#include "runtime/core/psx_sha256.h"
#include "runtime/disc/iso_reader.h"

namespace KarvoV4 {

namespace fs = std::filesystem;

namespace {

// 512 MiB, or 262144 sectors of 2048 bytes. load_mod_media checks the declared size against it
// before it allocates or reads anything.
constexpr int64_t k_media_limit = 536870912;
// 64 MiB, applied to the n64-rom format only; plain files and discs are bound by k_media_limit.
constexpr uint64_t k_rom_limit = 67108864;

// The map is a function-local static, so it is built on first use and registration also works from
// another file's static initializers. No lock is taken here: registering and preparing must not
// overlap across threads.
std::map<std::string, MediaPreparer>& media_preparers() {
    static std::map<std::string, MediaPreparer> preparers;
    return preparers;
}

// The digest is later compared as text, so letter case matters: a hash written in uppercase is
// refused up front.
bool lower_hex64(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Reads exactly 32 bytes, the length of a SHA-256 digest, so the pointer must cover that many.
std::string hex_of(const uint8_t* digest) {
    return psx_hex_string(digest, 32);
}

// Compares the game id alone, while the resolver also compares the executable and disc hashes. A
// package without targets matches no game.
bool targets_game(const ModPackage& package, const std::string& game_id) {
    for (const ModTarget& t : package.targets)
        if (t.game_id == "*" || t.game_id == game_id) return true;
    return false;
}

}  // namespace

// The user data of one sector, from the raw sector when the image has it.
void read_disc_sector(PS1::ISOReader& reader, uint32_t sector, uint8_t* out) {
    uint8_t raw[PS1::kRawSectorBytes];
    if (reader.ReadRawSector(sector, raw)) {
        // Byte 15 of a raw sector is its mode. Mode 1 data follows the 16-byte sync and header;
        // mode 2 data starts 8 bytes later, after the subheader.
        if (raw[15] == 1)
            std::memcpy(out, raw + 16, 2048);
        else if (raw[15] == 2)
            std::memcpy(out, raw + 24, 2048);
        else
            throw std::runtime_error("donor volume contains a non-data sector");
        return;
    }
    // Fallback for images without raw sectors. There is no mode byte to test on this path, so only
    // a failed read is reported.
    if (!reader.ReadSector(sector, out)) throw std::runtime_error("cannot read donor volume sector");
}

bool mod_register_media_preparer(const std::string& id, ModMediaPrepareFn primary, ModMediaPrepareFn secondary) {
    // Only the primary function is mandatory. A preparer registered without a secondary one makes
    // prepare_resources fail when it is called with secondary set.
    if (!valid_id(id) || !primary) return false;
    // emplace keeps an existing entry, so a second registration of the same id returns false and
    // the first one stays in force.
    return media_preparers().emplace(id, MediaPreparer{std::move(primary), std::move(secondary)}).second;
}

void mod_clear_media_preparers_for_tests() { media_preparers().clear(); }

bool ModPackageManager::prepare_resources(const std::string& game_id, const fs::path& source_path,
                                          const fs::path& cache_folder, std::string* error, bool secondary) {
    try {
        const std::map<std::string, ModSelection> effective = effective_selections(nullptr, nullptr, nullptr);
        // Outputs are collected in this copy and the member is replaced only at the end, so a
        // failure in a later feature leaves the stored selections as they were.
        std::map<std::string, ModSelection> updated = selections;
        // Declared outside the loop because the reference taken below may bind to it.
        const ModSelection empty;
        for (const auto& [id, versions] : catalog) {
            const ModPackage* package = selected_package(id);
            if (!package || package->prepare.empty() || !targets_game(*package, game_id)) continue;
            const auto eff = effective.find(id);
            const ModSelection& selection = eff == effective.end() ? empty : eff->second;
            for (const ModFeature& feature : package->features) {
                if (!is_feature_enabled(*package, selection, feature)) continue;
                // Looked up only once a feature is known to be enabled, so a missing preparer does
                // not stop a launch while the package's features are off.
                const auto found = media_preparers().find(package->prepare);
                if (found == media_preparers().end())
                    throw std::runtime_error(package->name + ": media preparer is not installed");
                ModPrepareContext context;
                context.package = package;
                context.feature_id = feature.id;
                context.source_path = source_path;
                context.cache_folder = cache_folder;
                context.base_folder = root.parent_path();
                for (const ModResource& r : package->resources) {
                    if (r.feature != feature.id || !r.input_only) continue;
                    const fs::path path = feature_resource_path(id, feature.id, r.id);
                    // An optional input that was not selected still gets an entry in the context,
                    // holding an empty path; only a required one stops the preparation.
                    if (path.empty() && r.required) throw std::runtime_error(package->name + ": select " + r.label);
                    context.inputs[r.id] = path;
                }
                const ModMediaPrepareFn& fn = secondary ? found->second.secondary : found->second.primary;
                std::map<std::string, fs::path> outputs;
                std::string message;
                bool ok = false;
                // An absent function leaves ok false and so ends in the same failure as a preparer
                // that returned false.
                if (fn) {
                    HostLaunchTimingScope timing(HostLaunchStage::media_provider, id.c_str(), feature.id.c_str());
                    ok = fn(context, outputs, message);
                    timing.set_ok(ok);
                }
                if (!ok) throw std::runtime_error(package->name + ": " + message);
                for (const auto& [rid, path] : outputs) {
                    const ModResource* r = find_resource(*package, feature.id, rid);
                    // An output needs a declared hash because the resolver loads and verifies only
                    // resources that have one. The hash itself is not computed at this point.
                    if (!r || r->input_only || r->sha256.empty())
                        throw std::runtime_error("preparer returned an undeclared or unverified output");
                    updated[id].features[feature.id].resources[rid] = path.string();
                }
                // The reverse check: required outputs that the preparer did not return are an
                // error, optional ones may be left out.
                for (const ModResource& r : package->resources)
                    if (r.feature == feature.id && r.required && !r.input_only && !outputs.count(r.id))
                        throw std::runtime_error(package->name + ": preparer omitted " + r.label);
            }
        }
        selections = std::move(updated);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

bool load_mod_media(const fs::path& path, const std::string& format, int64_t size, const std::string& sha256,
                    std::shared_ptr<const std::vector<uint8_t>>& out, std::string* error) {
    // Cleared first, so a caller that reuses the pointer never keeps the previous media after a
    // failure.
    out.reset();
    if (error) error->clear();
    try {
        // Once the size is known to be at least 1, the later casts to uint64_t cannot turn a
        // negative number into a huge one.
        if (size < 1 || size > k_media_limit || !lower_hex64(sha256))
            throw std::runtime_error("invalid donor size or SHA-256");
        auto bytes = std::make_shared<std::vector<uint8_t>>();
        if (format == "psx-disc") {
            PS1::ISOReader reader;
            if (!reader.Open(path.string())) throw std::runtime_error("cannot open donor disc");
            uint8_t pvd[2048];
            // ISO9660 puts its first volume descriptor at sector 16; the checks below want type 1,
            // the CD001 mark and version 1.
            read_disc_sector(reader, 16, pvd);
            // The logical block size 2048 (0x0800) in both byte orders: 00 08 little-endian, then
            // 08 00 big-endian.
            static const uint8_t block[4] = {0x00, 0x08, 0x08, 0x00};
            if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0 || pvd[6] != 1 ||
                std::memcmp(pvd + 128, block, 4) != 0)
                throw std::runtime_error("donor disc is not a 2048-byte ISO9660 volume");
            // With two or more tracks, the data ends where the pregap of track 2 begins, so later
            // tracks stay out of the bytes and the hash.
            const uint32_t n = reader.TrackCount() < 2 ? reader.GetSectorCount() : reader.TrackPregapLBA(2);
            // The volume's sector count is stored twice, once per byte order; the two copies must
            // agree.
            const uint32_t le = uint32_t(pvd[80]) | (uint32_t(pvd[81]) << 8) | (uint32_t(pvd[82]) << 16) |
                                (uint32_t(pvd[83]) << 24);
            const uint32_t be = (uint32_t(pvd[84]) << 24) | (uint32_t(pvd[85]) << 16) | (uint32_t(pvd[86]) << 8) |
                                uint32_t(pvd[87]);
            const bool track1_data = reader.TrackCount() < 1 || !reader.TrackIsAudio(1);
            const bool track1_at_zero = reader.TrackCount() < 1 || reader.TrackStartLBA(1) == 0;
            // The volume may claim more sectors than the track holds, but not fewer. The declared
            // size must match the track exactly: 1000 sectors need 2048000 bytes. The product is
            // taken in 64 bits so it cannot wrap.
            if (!track1_data || !track1_at_zero || le != be || le < n || n < 17 || uint64_t(size) != uint64_t(n) * 2048)
                throw std::runtime_error("donor data-track size does not match");
            bytes->resize(size_t(n) * 2048);
            for (uint32_t s = 0; s < n; ++s) read_disc_sector(reader, s, bytes->data() + size_t(s) * 2048);
        } else if (format == "file" || format == "n64-rom") {
            std::error_code ec;
            const uint64_t actual = fs::file_size(path, ec);
            if (ec || actual != uint64_t(size)) throw std::runtime_error("donor file size does not match");
            // The multiple of 4 keeps the swap loops below inside the buffer, since they touch up
            // to b[i + 3].
            if (format == "n64-rom" && (uint64_t(size) < 64 || uint64_t(size) > k_rom_limit || size % 4))
                throw std::runtime_error("invalid N64 ROM size");
            // Only a regular file, opened without blocking, and not a byte past the size.
            std::string why;
            if (!platform::read_file_limited(path, uint64_t(size), *bytes, &why))
                throw std::runtime_error("cannot read complete donor file: " + why);
            if (bytes->size() != uint64_t(size)) throw std::runtime_error("cannot read complete donor file");
            if (format == "n64-rom") {
                std::vector<uint8_t>& b = *bytes;
                // The first four bytes reveal the dump's byte order. 80 37 12 40 is big-endian and
                // needs no change; the other two layouts are converted to it, so one declared hash
                // serves all three.
                if (b[0] == 0x80 && b[1] == 0x37 && b[2] == 0x12 && b[3] == 0x40) {
                } else if (b[0] == 0x37 && b[1] == 0x80 && b[2] == 0x40 && b[3] == 0x12) {
                    // Swaps within pairs: 37 80 40 12 becomes 80 37 12 40.
                    for (size_t i = 0; i < b.size(); i += 2) std::swap(b[i], b[i + 1]);
                } else if (b[0] == 0x40 && b[1] == 0x12 && b[2] == 0x37 && b[3] == 0x80) {
                    // Reverses each 4-byte word: 40 12 37 80 becomes 80 37 12 40.
                    for (size_t i = 0; i < b.size(); i += 4) {
                        std::swap(b[i], b[i + 3]);
                        std::swap(b[i + 1], b[i + 2]);
                    }
                } else {
                    throw std::runtime_error("unrecognized N64 ROM byte order");
                }
            }
        } else {
            throw std::runtime_error("unsupported donor media format");
        }
        uint8_t digest[32];
        // The digest covers the extracted sectors or the reordered ROM, not the file as it lies on
        // disk.
        psx_sha256_compute(bytes->data(), bytes->size(), digest);
        if (hex_of(digest) != sha256) throw std::runtime_error("donor SHA-256 does not match");
        out = std::move(bytes);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        out.reset();
        return false;
    }
}

}  // namespace KarvoV4
