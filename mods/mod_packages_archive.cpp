// Archive installation: the checked archive is extracted into a private
// staging folder under .staging and published as installed/<id>/<version>
// with one rename, so the destination is never partly written.
#include <cstdio>
#include <system_error>

#include "mods/mod_packages.h"
#include "runtime/core/crc32.h"

namespace KarvoV4 {

namespace fs = std::filesystem;

namespace {

bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// symlink_status looks at the link itself, not at its target, and a path that is missing or cannot
// be read counts as not a link.
bool is_link(const fs::path& p) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(p, ec));
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

}  // namespace

bool ModPackageManager::install_archive(const fs::path& archive, std::string* id_out, std::string* version_out,
                                        std::string* error) {
    std::vector<uint8_t> file;
    if (!read_file(archive, file, error)) return false;
    std::vector<ArchiveEntry> entries;
    if (!read_archive_entries(file.data(), file.size(), entries, error)) return false;
    bool has_manifest = false;
    for (const ArchiveEntry& e : entries)
        if (!e.directory && archive_entry_path(e.name) == "manifest.toml") has_manifest = true;
    if (!has_manifest) return fail(error, "archive root does not contain manifest.toml");

    std::error_code ec;
    const fs::path staging_root = root / ".staging";
    // The link test comes first because create_directories accepts a link to a directory, and
    // extraction would then write somewhere else.
    if (is_link(staging_root)) return fail(error, "install staging root is a link: " + staging_root.string());
    fs::create_directories(staging_root, ec);
    if (ec) return fail(error, "cannot create install staging root: " + ec.message());
    // The name depends only on the archive bytes: a checksum of 3421780262 gives
    // install-3421780262, so a run of the same archive that finds this folder still there is
    // refused below.
    const fs::path staging = staging_root / ("install-" + std::to_string(crc32_compute(file.data(), file.size())));
    if (fs::exists(fs::symlink_status(staging, ec)))
        return fail(error, "install staging path already exists; remove " + staging.string());
    // create_directory returns false without an error code when the folder already exists, so both
    // results are tested.
    if (!fs::create_directory(staging, ec) || ec)
        return fail(error, "cannot create staging directory: " + (ec ? ec.message() : std::string("already exists")));

    // Once staging exists, each failing check leaves through here so that the half-extracted
    // folder is cleared. A cleanup error is dropped, and the caller sees the first message.
    auto abandon = [&](std::string message) {
        remove_quietly(staging);
        return fail(error, std::move(message));
    };
    std::vector<uint8_t> storage;
    for (const ArchiveEntry& e : entries) {
        const fs::path target = staging / fs::path(archive_entry_path(e.name));
        if (e.directory) {
            fs::create_directories(target, ec);
            if (ec) return abandon("cannot create archive directory: " + ec.message());
            continue;
        }
        const uint8_t* bytes = nullptr;
        size_t length = 0;
        std::string message;
        if (!extract_archive_entry(file.data(), file.size(), e, storage, bytes, length, &message))
            return abandon(message);
        // An archive may list a file without an entry for its folder, so the parents are made
        // here.
        fs::create_directories(target.parent_path(), ec);
        if (ec) return abandon("cannot create archive parent directory: " + ec.message());
        std::FILE* f = std::fopen(target.c_str(), "wb");
        bool ok = f != nullptr;
        if (ok && length) ok = std::fwrite(bytes, 1, length, f) == length;
        // fclose flushes buffered bytes, so a full disk may show up only at this call.
        if (f && std::fclose(f) != 0) ok = false;
        if (!ok) return abandon("cannot extract archive entry: " + e.name);
    }

    ModPackage package;
    std::string message;
    // Reading the manifest in staging checks the overlay hashes against the extracted files before
    // anything reaches the installed tree.
    if (!read_manifest(staging / "manifest.toml", package, &message)) return abandon(message);
    if (!allow_developer_content && !strip_developer_features(package))
        return abandon(
            "this package contains only developer-channel features, which are not available in this build");
    const fs::path installed = installed_root();
    const fs::path id_folder = installed / fs::path(package.id);
    const fs::path destination = id_folder / fs::path(package.version);
    // With mods/installed as the base, id abc and version 1.0.0 give abc/1.0.0, while a
    // destination that normalizes to mods/x gives ../x and is refused.
    const fs::path rel = destination.lexically_normal().lexically_relative(installed.lexically_normal());
    if (rel.empty() || *rel.begin() == ".." || rel.is_absolute())
        return abandon("package destination lies outside the installed folder");
    if (is_link(installed) || is_link(id_folder))
        return abandon("package folder is a link: " + (is_link(installed) ? installed : id_folder).string());
    // A dangling link also counts as existing. An installed version is not overwritten; it has to
    // be removed first.
    if (fs::exists(fs::symlink_status(destination, ec))) return abandon("package version is already installed");
    fs::create_directories(id_folder, ec);
    if (ec) return abandon("cannot create package directory: " + ec.message());
    fs::rename(staging, destination, ec);
    if (ec) return abandon("cannot publish installed package: " + ec.message());

    // The record was read in staging: its file paths move with the folder.
    auto rebase = [&](fs::path& p) {
        // staging/data/a.bin gives data/a.bin and becomes destination/data/a.bin; an empty path or
        // one outside staging stays as it is.
        const fs::path r = p.lexically_relative(staging);
        if (!r.empty() && *r.begin() != "..") p = destination / r;
    };
    for (ModOverlay& o : package.overlays) rebase(o.file);
    for (ModDerivedDisc& d : package.derived_discs) rebase(d.patch);
    package.folder = destination;
    package.origin = ModPackageOrigin::installed;
    if (id_out) *id_out = package.id;
    if (version_out) *version_out = package.version;
    const std::string id = package.id, version = package.version;
    // The record goes straight into the catalog, so the new version is known without a rescan.
    catalog[id][version] = std::move(package);
    return true;
}

}  // namespace KarvoV4
