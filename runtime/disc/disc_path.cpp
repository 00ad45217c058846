// Disc path resolution: raw images are redirected to the usable cue sheet
// that owns them (so CD audio stays available), unmountable cue sheets fall
// back to a raw image. Only the file system is inspected; nothing is opened
// as an image and no file-system error escapes as an exception.
#include "runtime/disc/disc_path.h"

#include <system_error>

#include "runtime/disc/cue_sheet.h"

namespace fs = std::filesystem;

namespace KarvoV4 {
namespace {

const char* const kImageExtensions[] = {".bin", ".img", ".iso", ".car"};

bool has_image_extension(const fs::path& p) {
    for (const char* e : kImageExtensions)
        if (path_has_extension_ci(p, e)) return true;
    return false;
}

// True for directories as well; a lookup error counts as "not there".
bool exists_any(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) && !ec;
}

bool is_file_not_dir(const fs::path& p) {
    std::error_code ec;
    auto st = fs::status(p, ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

// POSIX: a path beginning with '/' (which covers "//server") is absolute.
fs::path absolute_or_self(const fs::path& p) {
    // An empty path stays empty, so resolve_disc_path can recognise it and return early.
    if (p.empty()) return p;
    const std::string s = p.string();
    if (s[0] == '/') return p;
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

// equivalent() sees through links and differing spellings but needs both files to exist; the
// lexical comparison covers the rest, for example "d/./a.bin" against a missing "d/a.bin".
bool same_file_path(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (exists_any(a) && exists_any(b)) {
        const bool same = fs::equivalent(a, b, ec);
        if (!ec && same) return true;
    }
    return a.lexically_normal() == b.lexically_normal();
}

// An unusable sheet owns nothing. resolve_disc_path relies on this: it sets via_cue for a found
// owner without testing usable() again.
bool sheet_names(const CueSheet& sheet, const fs::path& image) {
    if (!sheet.usable()) return false;
    for (const auto& f : sheet.files)
        if (same_file_path(f.path, image)) return true;
    return false;
}

// Returns a usable sheet that names the image, or an empty path. The sheet sharing the image's
// stem is tried first; then the folder is scanned in directory order, which is unspecified, so
// among several owners the first one met wins.
fs::path find_owning_cue(const fs::path& image) {
    fs::path c0 = image;
    c0.replace_extension(".cue");
    if (exists_any(c0) && sheet_names(parse_cue_sheet(c0), image)) return c0;
    const fs::path folder = image.parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec) || ec) return {};
    fs::directory_iterator it(folder, ec), end;
    // An error while iterating ends the scan as if the folder had no more entries.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        if (!path_has_extension_ci(p, ".cue")) continue;
        // This sheet was already parsed and rejected above.
        if (exists_any(c0) && same_file_path(p, c0)) continue;
        if (sheet_names(parse_cue_sheet(p), image)) return p;
    }
    return {};
}

// The first pass builds names with lower-case endings; the folder scan then picks up other
// spellings, such as "Game.BIN" for "Game.cue". The stem must match exactly, including case.
fs::path find_sibling_image(const fs::path& p) {
    for (const char* e : kImageExtensions) {
        fs::path q = p;
        q.replace_extension(e);
        if (is_file_not_dir(q)) return q;
    }
    const fs::path folder = p.parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec) || ec) return {};
    const std::string stem = p.stem().string();
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path q = it->path();
        if (q.stem().string() == stem && has_image_extension(q) && is_file_not_dir(q)) return q;
    }
    return {};
}

std::string name_of(const fs::path& p) {
    return p.filename().string();
}

}  // namespace

DiscPathResolution resolve_disc_path(const fs::path& chosen) {
    DiscPathResolution r;
    r.requested_path = absolute_or_self(chosen);
    // Mount and data path start out as the chosen file, so each early return below leaves a
    // filled-in result; an extension that no branch handles passes through unchanged.
    r.mount_path = r.data_path = r.requested_path;
    if (r.requested_path.empty()) return r;
    const fs::path& req = r.requested_path;

    if (path_has_extension_ci(req, ".chd")) return r;

    if (path_has_extension_ci(req, ".cue")) {
        const CueSheet sheet = parse_cue_sheet(req);
        // The index can lie outside the file list, so each use is checked against files.size()
        // first.
        const size_t dfi = sheet.data_file_index();
        if (sheet.usable()) {
            r.via_cue = true;
            r.data_path = dfi < sheet.files.size() ? sheet.files[dfi].path : req;
            return r;
        }
        fs::path repl;
        // Replacement order: the sheet's own data file, then the first existing BINARY file it
        // names, then an image beside the sheet with the same stem. via_cue stays false because a
        // raw image gets mounted.
        if (dfi < sheet.files.size() && sheet.files[dfi].binary && sheet.files[dfi].exists) {
            repl = sheet.files[dfi].path;
        } else {
            for (const auto& f : sheet.files)
                if (f.binary && f.exists) {
                    repl = f.path;
                    break;
                }
        }
        if (repl.empty()) repl = find_sibling_image(req);
        if (!repl.empty()) {
            r.mount_path = absolute_or_self(repl);
            r.data_path = r.mount_path;
            r.cue_fallback = true;
            r.message = "The cue sheet \"" + name_of(req) +
                        "\" does not resolve to a usable BINARY payload; falling back to \"" +
                        name_of(r.mount_path) +
                        "\". CD audio tracks described by the cue will not be available.";
            return r;
        }
        const std::string head = "The cue sheet \"" + name_of(req) + "\" ";
        // The tests run from the most basic cause to the most specific, so a sheet that could not
        // be opened is not reported as one that names no FILE.
        if (!sheet.opened) {
            // Nothing of that name says it all; anything else says why.
            r.message =
                head + (sheet.missing ? "could not be read." : "could not be read (" + sheet.error + ").");
        } else if (sheet.has_non_binary_file()) {
            r.message =
                head +
                "references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and "
                "cannot be mounted.";
        } else if (!sheet.files.empty()) {
            std::string list;
            for (const auto& f : sheet.files) {
                if (f.exists) continue;
                if (!list.empty()) list += ", ";
                list += "\"" + f.name + "\"";
            }
            r.message = head + "references files that are not next to it: " + list + ".";
        } else {
            r.message = head + "names no FILE.";
        }
        return r;
    }

    if (has_image_extension(req)) {
        // Choosing "track02.bin" of a sheet whose data track is in "track01.bin" gives the sheet
        // as mount_path and "track01.bin" as data_path.
        const fs::path cue = find_owning_cue(req);
        if (cue.empty()) return r;
        const CueSheet sheet = parse_cue_sheet(cue);
        const size_t dfi = sheet.data_file_index();
        r.mount_path = absolute_or_self(cue);
        r.data_path = dfi < sheet.files.size() ? sheet.files[dfi].path : req;
        r.via_cue = r.redirected_to_cue = true;
        // With a single track the swap changes nothing the user would notice, so it stays silent.
        if (sheet.tracks.size() > 1)
            r.message = "Mounting \"" + name_of(r.mount_path) + "\" instead of \"" + name_of(req) +
                        "\" so the disc's " + std::to_string(sheet.tracks.size()) +
                        " tracks (including CD audio) are available.";
    }
    return r;
}

}  // namespace KarvoV4
