/*
 * Builds a title configuration from the disc alone, by filling the same [game] table a game.toml
 * would hold and passing it to the ordinary table reader. The boot file's name comes first, then
 * its bytes and header, then the disc identity; the header gives the load layout, and zeros stand
 * in when there is none. Failures to read the executable become a sentence in the record's problem
 * field, and the identity is still looked up afterwards. A separate merge step copies disc values
 * into a configuration that came from a file.
 */
#include "config/title_from_disc.h"

#include <cctype>
#include <exception>
#include <system_error>

#include <toml.hpp>

#include "runtime/disc/disc_identity.h"
#include "runtime/disc/disc_path.h"
#include "runtime/disc/iso_reader.h"
#include "runtime/exec/ps1_exe_parser.h"

namespace KarvoV4 {

namespace {

// Upper bound on the bytes read from SYSTEM.CNF; a longer file is cut here, so a BOOT line beyond
// it is not seen.
constexpr uint64_t kSystemCnfMax = 4096;

// Works byte by byte and keeps the length, so an offset into the lowered copy is valid in the
// original too. The cast matters because tolower is undefined for negative char values.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string hex_text(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// The boot file of the disc and why there is none: SYSTEM.CNF's BOOT line,
// else PSX.EXE (what the console's shell falls back to).
std::string boot_name(PS1::ISOReader& r, bool* has_cnf) {
    PS1::ISOFileEntry e;
    *has_cnf = r.FindFile("SYSTEM.CNF", e);
    // PSX.EXE is the fallback for a missing SYSTEM.CNF only. One that is present but names no CD
    // boot file gives an empty name, which the caller reports as its own problem.
    if (!*has_cnf) return "PSX.EXE";
    std::vector<uint8_t> cnf(size_t(std::min<uint64_t>(e.size, kSystemCnfMax)));
    const uint64_t got = cnf.empty() ? 0 : r.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
    // The text is built from the count actually read, so a short read does not add the buffer's
    // zero bytes.
    return boot_file_from_system_cnf(std::string(reinterpret_cast<const char*>(cnf.data()), size_t(got)));
}

// Reads the boot executable into `t`, or says in t.problem why not.
void read_executable(const Path& mount, DiscTitle& t, Karvo::PS1ExeHeader& header) {
    PS1::ISOReader r;
    std::string error;
    if (!r.Open(mount.string(), &error)) {
        t.problem = "the disc has no boot executable (the image could not be opened" +
                    (error.empty() ? std::string(")") : ": " + error + ")");
        return;
    }
    bool has_cnf = false;
    t.boot_file = boot_name(r, &has_cnf);
    if (t.boot_file.empty()) {
        t.problem = "the disc has no boot executable (SYSTEM.CNF names no BOOT file on the CD)";
        return;
    }
    PS1::ISOFileEntry e;
    if (!r.FindFile(t.boot_file, e) || e.is_directory) {
        t.problem = "the disc has no boot executable (" + t.boot_file + (has_cnf ? ", named by SYSTEM.CNF," : "") +
                    " is not on the disc)";
        return;
    }
    // The size comes from the disc's directory entry, so it is checked before a buffer of that
    // size is allocated.
    if (e.size > Karvo::PS1ExeParser::kMaxFileSize) {
        t.problem = "the disc has no boot executable (" + t.boot_file + " is too large for a PS-X EXE)";
        return;
    }
    std::vector<uint8_t> bytes(e.size);
    const uint64_t got = bytes.empty() ? 0 : r.ReadFile(t.boot_file, bytes.data(), bytes.size());
    if (got != e.size) {
        t.problem = "the disc has no boot executable (" + t.boot_file + " could not be read)";
        return;
    }
    auto exe = Karvo::PS1ExeParser::parse_buffer(bytes, error);
    if (!exe) {
        t.problem = "the disc has no boot executable (" + t.boot_file + " is not a valid PS-X EXE: " + error + ")";
        return;
    }
    // Header, bytes and flag are set together after the last check, so each early return leaves
    // has_executable false and executable empty.
    header = exe->header;
    t.executable = std::move(bytes);
    t.has_executable = true;
}

}  // namespace

// Keywords are matched in the lowered copy, but the name is taken from the original and keeps its
// case. "BOOT = cdrom:\DIR\MAIN.EXE;1" gives "DIR/MAIN.EXE".
std::string boot_file_from_system_cnf(const std::string& text) {
    const std::string low = lower(text);
    for (size_t line = 0; line < text.size();) {
        size_t end = text.find_first_of("\r\n", line);
        if (end == std::string::npos) end = text.size();
        size_t at = line;
        while (at < end && (text[at] == ' ' || text[at] == '\t')) ++at;
        if (low.compare(at, 4, "boot") == 0) {
            at += 4;
            while (at < end && (text[at] == ' ' || text[at] == '\t')) ++at;
            // Requiring "=" after the optional blanks rejects longer keys: for "BOOT2 = ..." the
            // scan stands on the "2" and the line is skipped.
            if (at < end && text[at] == '=') {
                ++at;
                while (at < end && (text[at] == ' ' || text[at] == '\t')) ++at;
                if (low.compare(at, 6, "cdrom:") == 0) {
                    at += 6;
                    while (at < end && (text[at] == '\\' || text[at] == '/')) ++at;
                    std::string name;
                    while (at < end && text[at] != ';' && text[at] != ' ' && text[at] != '\t' && text[at] != '\0')
                        name.push_back(text[at] == '\\' ? '/' : text[at]), ++at;
                    if (!name.empty()) return name;
                }
            }
        }
        // A CR LF pair yields an empty line between the two characters, which matches nothing. On
        // the last line this moves past the text and ends the loop.
        line = end + 1;
    }
    return {};
}

DiscTitle derive_title_config_from_disc(const Path& disc) {
    DiscTitle t;
    std::error_code ec;
    const Path requested = disc.empty() ? disc : std::filesystem::absolute(disc, ec);
    const Path folder = requested.parent_path();
    const DiscPathResolution res = resolve_disc_path(requested);
    Karvo::PS1ExeHeader header{};
    try {
        read_executable(res.mount_path.empty() ? requested : res.mount_path, t, header);
    } catch (const std::exception& e) {
        // The exception may come after boot_file was set, so the record is reset before the
        // problem is written.
        t = DiscTitle{};
        t.problem = std::string("the disc has no boot executable (") + e.what() + ")";
    }
    const DiscIdentity id = identify_disc(requested, "", 0, false, false, nullptr);

    // The [game] table a hand-written file for this disc would hold.
    toml::table game;
    game["name"] = requested.stem().string();
    game["id"] = id.boot_serial;
    game["region"] = id.region;
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    // "DIR/MAIN.EXE" gives "MAIN.EXE".
    const std::string boot_leaf = t.boot_file.substr(t.boot_file.find_last_of('/') + 1);
    game["exe"] = (folder / (boot_leaf.empty() ? std::string("PSX.EXE") : boot_leaf)).string();
    game["disc"] = requested.string();
    if (!t.has_executable) {
        // No header: a layout of nothing, so the entry stays 0.
        game["load_address"] = hex_text(0);
        game["text_size"] = hex_text(0);
    }
    toml::table rov;
    rov["seeds"] = "seeds.json";
    toml::table root;
    root["game"] = std::move(game);
    root["rovedeiler"] = std::move(rov);
    try {
        t.config = game_config_from_table(toml::value(std::move(root)), folder / "game.toml", folder,
                                          t.has_executable ? &header : nullptr);
    } catch (const std::exception& e) {
        // Only a table this function wrongly built gets here.
        t.config = GameConfig{};
        // The executable is dropped along with the configuration, so has_executable is not left
        // true beside an empty config.
        t.has_executable = false;
        t.executable.clear();
        t.problem = std::string("the disc has no usable title configuration (") + e.what() + ")";
    }
    return t;
}

void fill_title_config_from_disc(GameConfig& c, const DiscTitle& disc) {
    if (c.id.empty()) c.id = disc.config.id;
    if (c.region.empty()) c.region = disc.config.region;
    if (c.discs.empty()) c.discs = disc.config.discs;
}

}  // namespace KarvoV4
