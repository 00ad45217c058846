// Cue sheet parser: five line kinds (FILE, TRACK, PREGAP, POSTGAP, INDEX),
// everything else skipped. The disc image reader and disc path resolution
// call parse_cue_sheet; data files are located beside the sheet, with a
// case-insensitive folder scan when the exact name is absent.
#include "runtime/disc/cue_sheet.h"

#include <algorithm>
#include <climits>
#include <system_error>

#include "platform/fs.h"

namespace fs = std::filesystem;

namespace KarvoV4 {
namespace {

// Bytes outside a-z, including those of multibyte characters, pass through unchanged and the
// length stays the same. parse_cue_sheet depends on that when it finds a position in the
// upper-cased line and applies it to the original.
char upper_ascii(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A tiny scanf look-alike over one line; integers saturate instead of
// overflowing, which keeps hostile sheets defined.
struct Scan {
    // A view, not a copy: the scanned string must outlive the Scan and stay unmodified while it is
    // in use.
    std::string_view s;
    // Must never exceed s.size(), because lit and word call substr at this position and substr
    // throws beyond the end. At exactly the end it yields an empty view, so matching simply fails.
    size_t i = 0;
    void skip_ws() {
        while (i < s.size() && is_space(s[i])) ++i;
    }
    // Matches a prefix, case-sensitively, without skipping blanks first. The cursor moves only on
    // success, so a failed literal can be followed by another attempt.
    bool lit(std::string_view t) {
        if (s.substr(i, t.size()) != t) return false;
        i += t.size();
        return true;
    }
    bool integer(int32_t& out) {
        skip_ws();
        size_t j = i;
        bool neg = false;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) neg = s[j++] == '-';
        if (j >= s.size() || s[j] < '0' || s[j] > '9') return false;
        int64_t v = 0;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
            // The cap is one above INT32_MAX so that negation can still reach INT32_MIN:
            // "-2147483648" comes out exact, while "99999999999" stops at 2147483648 and is
            // clamped to 2147483647 below. Digits past the cap are still consumed.
            v = std::min<int64_t>(v * 10 + (s[j] - '0'), int64_t(INT32_MAX) + 1);
            ++j;
        }
        if (neg) v = -v;
        out = int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
        i = j;
        return true;
    }
    // A word longer than max_len is cut there and the cursor stays inside it, so the next read
    // would continue with the remainder.
    bool word(std::string& out, size_t max_len) {
        skip_ws();
        size_t j = i;
        while (j < s.size() && !is_space(s[j]) && j - i < max_len) ++j;
        if (j == i) return false;
        out.assign(s.substr(i, j - i));
        i = j;
        return true;
    }
    // Reads minutes:seconds:frames at 75 frames per second, so 00:02:10 gives 2 * 75 + 10 = 160.
    // Blanks may precede each number but not a colon. On failure frames is left untouched, though
    // the cursor may have moved.
    bool msf(uint32_t& frames) {
        int32_t m = 0, sec = 0, f = 0;
        if (!integer(m) || !lit(":") || !integer(sec) || !lit(":") || !integer(f)) return false;
        // Taken as written; the sum wraps like the unsigned field it fills.
        frames = uint32_t(int64_t(m) * 4500 + int64_t(sec) * 75 + int64_t(f));
        return true;
    }
};

// from must not lie beyond s.size(), or substr throws. When only blanks remain the result is empty
// and *end is the end of the string.
std::string first_word(std::string_view s, size_t from, size_t* end) {
    size_t i = from;
    while (i < s.size() && is_space(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !is_space(s[j])) ++j;
    if (end) *end = j;
    return std::string(s.substr(i, j - i));
}

// Follows symbolic links and accepts whatever exists and is not a folder. A status error counts as
// absent rather than throwing.
bool is_regular_existing(const fs::path& p) {
    std::error_code ec;
    auto st = fs::status(p, ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

}  // namespace

bool equals_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper_ascii(a[i]) != upper_ascii(b[i])) return false;
    return true;
}

// One missing or non-BINARY file makes the whole sheet unusable. Tracks are not looked at, so a
// sheet with files but no tracks can still pass.
bool CueSheet::usable() const {
    if (!opened || files.empty()) return false;
    for (const auto& f : files)
        if (!f.binary || !f.exists) return false;
    return true;
}

bool CueSheet::has_non_binary_file() const {
    for (const auto& f : files)
        if (!f.binary) return true;
    return false;
}

// Picks the file of the first non-audio track. The fallback 0 is also returned when files is
// empty, so check that before indexing with the result.
size_t CueSheet::data_file_index() const {
    for (const auto& t : tracks)
        if (!t.audio && t.file_index < files.size()) return size_t(t.file_index);
    return 0;
}

// ext needs its leading dot, as in ".chd", because extension() returns it with one.
bool path_has_extension_ci(const fs::path& path, std::string_view ext) {
    std::string e = path.filename().extension().string();
    return equals_ci(e, ext);
}

// The exact name wins; only then is the folder scanned. Case is forgiven in the last path
// component alone, so any subfolder named in the sheet must match as the file system demands. If
// several entries differ only by case, the first one the directory iteration yields is taken.
fs::path resolve_cue_relative_file(const fs::path& folder, const std::string& name) {
    std::string n = name;
    std::replace(n.begin(), n.end(), '\\', '/');
    fs::path candidate = (!n.empty() && n[0] == '/') ? fs::path(n) : folder / n;
    std::error_code ec;
    if (fs::exists(candidate, ec) && !ec) return candidate;
    fs::path parent = candidate.parent_path();
    // A bare file name has an empty parent, which is_directory would reject, so the current folder
    // is named explicitly.
    if (parent.empty()) parent = ".";
    ec.clear();
    if (fs::is_directory(parent, ec) && !ec) {
        const std::string want = candidate.filename().string();
        fs::directory_iterator it(parent, ec), end;
        while (!ec && it != end) {
            if (equals_ci(it->path().filename().string(), want)) return it->path();
            it.increment(ec);
        }
    }
    // Nothing matched, but the caller still gets the expected path; existence has to be tested
    // separately.
    return candidate;
}

// Works line by line as a small state machine: FILE selects the current file, TRACK opens a
// pending track, PREGAP and INDEX 00 add to it, and INDEX 01 commits it to the sheet. A pending
// track that never reaches INDEX 01 leaves no entry.
CueSheet parse_cue_sheet(const fs::path& cue_path) {
    CueSheet sheet;
    std::string text;
    platform::ReadFailure why = platform::ReadFailure::kNone;
    if (!platform::read_text_file_limited(cue_path, kCueSheetMaxBytes, text, &sheet.error, &why)) {
        sheet.missing = why == platform::ReadFailure::kMissing;
        return sheet;
    }
    sheet.opened = true;

    const fs::path folder = cue_path.parent_path();
    int32_t pending = 0;
    bool has_pending = false;
    bool committed = false;  // a track was committed since the last TRACK/FILE line
    uint32_t pending_pregap = 0, pending_idx0 = 0;
    bool pending_has_idx0 = false, pending_audio = false;

    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        // For a last line without a newline this lands one past the end of the text, which ends
        // the loop.
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Keywords are matched in the upper-cased copy, while file names are cut from the original
        // line so that their letter case survives.
        std::string up = line;
        std::transform(up.begin(), up.end(), up.begin(), upper_ascii);

        if (size_t f = up.find("FILE"); f != std::string::npos) {
            const size_t after = f + 4;
            std::string fname;
            size_t rest = std::string::npos;
            if (size_t q1 = line.find('"', after); q1 != std::string::npos) {
                size_t q2 = line.find('"', q1 + 1);
                // An empty or unterminated quoted name leaves fname empty, so no file is added.
                // For FILE "Game.bin" BINARY, rest ends up just behind the closing quote, where
                // the type word is read.
                if (q2 != std::string::npos && q2 > q1 + 1) {
                    fname = line.substr(q1 + 1, q2 - q1 - 1);
                    rest = q2 + 1;
                }
            } else {
                size_t end = 0;
                fname = first_word(line, after, &end);
                rest = end;
            }
            if (!fname.empty()) {
                CueFileRef ref;
                ref.name = fname;
                ref.binary = equals_ci(first_word(line, rest, nullptr), "BINARY");
                ref.path = resolve_cue_relative_file(folder, fname);
                ref.exists = is_regular_existing(ref.path);
                sheet.files.push_back(std::move(ref));
            }
            // A FILE line ends the track being built, even when no name could be read from it. A
            // new TRACK line is needed before INDEX or PREGAP counts again.
            has_pending = false;
            committed = false;
            pending_pregap = 0;
            pending_has_idx0 = false;
            pending_idx0 = 0;
            continue;
        }

        Scan sc{up};
        sc.skip_ws();
        if (sc.lit("TRACK")) {
            int32_t num = 0;
            std::string type;
            if (sc.integer(num) && sc.word(type, 31)) {
                pending = num;
                has_pending = true;
                pending_audio = type.find("AUDIO") != std::string::npos;
                pending_has_idx0 = false;
                pending_idx0 = 0;
                pending_pregap = 0;
                committed = false;
            }
            continue;
        }
        sc.i = 0;
        sc.skip_ws();
        if (sc.lit("PREGAP")) {
            uint32_t g = 0;
            // Counts only between TRACK and its INDEX 01; after the commit has_pending is false
            // and the line has no effect. Track numbers of zero or below are ignored too.
            if (sc.msf(g) && has_pending && pending > 0) pending_pregap = g;
            continue;
        }
        sc.i = 0;
        sc.skip_ws();
        if (sc.lit("POSTGAP")) {
            uint32_t g = 0;
            // Belongs to the track just committed. The committed flag keeps a POSTGAP placed
            // before the new track's INDEX 01 from changing the previous track.
            if (sc.msf(g) && committed && !sheet.tracks.empty()) sheet.tracks.back().postgap = g;
            continue;
        }
        sc.i = 0;
        sc.skip_ws();
        if (sc.lit("INDEX")) {
            int32_t idx = 0;
            uint32_t at = 0;
            if (!sc.integer(idx) || !sc.msf(at)) continue;
            if (!has_pending || pending <= 0 || sheet.files.empty()) continue;
            if (idx == 0) {
                pending_idx0 = at;
                pending_has_idx0 = true;
            } else if (idx == 1) {
                CueTrack t;
                t.number = pending;
                t.audio = pending_audio;
                // The files check above guarantees at least one entry, so this subtraction cannot
                // wrap.
                t.file_index = sheet.files.size() - 1;
                t.index01 = at;
                t.index00 = pending_idx0;
                t.has_index00 = pending_has_idx0;
                t.pregap = pending_pregap;
                sheet.tracks.push_back(t);
                committed = true;
                // Closes the track, so INDEX 02 and higher, or a repeated INDEX 01, add nothing.
                has_pending = false;
            }
            continue;
        }
    }
    return sheet;
}

}  // namespace KarvoV4
