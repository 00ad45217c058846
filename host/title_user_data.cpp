// The title's user-data folder and the one-time copy of the old places into
// it. Copies go through a complete temporary file, keep the source's time
// (the save-state menu shows it, and the newest slot is inflated first) and
// never replace a file the folder has.
#include "host/title_user_data.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>

#include "config/config_loader.h"
#include "host/disc_choice.h"
#include "host/launcher_handover.h"
#include "host/runtime_paths.h"
#include "host/startup.h"
#include "launcher/codegen_record.h"
#include "platform/fs.h"
#include "runtime/core/crc32.h"

namespace fs = std::filesystem;

namespace title_user_data {

namespace {

constexpr const char* kStateFolders[] = {"", "openbios", "scph1001"};
constexpr const char* kBindingFiles[] = {"input.ini", "keybinds.ini", "config.ini", "launcher-window.ini"};
// The adoption mark's line of a place whose bindings were copied; a plain
// line is a place whose other files were.
constexpr const char* kBindingsMark = "bindings:";

// Canonical where it can be, so two spellings of one place compare equal.
fs::path same_form(const fs::path& p) {
    std::error_code ec;
    const fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

// The mark is a few lines per place; 1 MiB bounds anything else under its
// name, and a FIFO there is not waited on.
constexpr uint64_t kMarkLimit = uint64_t(1) << 20;

std::vector<std::string> read_lines(const fs::path& p) {
    std::vector<std::string> out;
    std::string text, why;
    if (!platform::read_text_file_limited(p, kMarkLimit, text, &why)) return out;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        if (nl > pos) out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

bool copy_keeping_time(const fs::path& from, const fs::path& to, std::string* error) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!platform::read_file(from, bytes, &why)) {
        *error = "cannot read " + from.string() + (why.empty() ? "" : ": " + why);
        return false;
    }
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (!platform::write_file_atomic(to, bytes.data(), bytes.size(), &why)) {
        *error = "cannot write " + to.string() + (why.empty() ? "" : ": " + why);
        return false;
    }
    const fs::file_time_type t = fs::last_write_time(from, ec);
    if (!ec) fs::last_write_time(to, t, ec);
    return true;
}

// The old place's settings with every path absolute against that place; the
// card entries that named its own cards (and a card folder that was the
// place itself) are dropped, so the copies in the title's folder are used.
bool adopt_settings(const fs::path& from_dir, const fs::path& to, std::string* error) {
    const fs::path from = from_dir / "settings.toml";
    KarvoV4::UserSettings s = KarvoV4::load_user_settings(from);
    // A file that does not parse is copied as it is: start-up sets it aside
    // with its warning, from its new place.
    if (s.parse_failed) return copy_keeping_time(from, to, error);
    const fs::path base = same_form(from_dir);
    auto anchor = [&](KarvoV4::Setting<KarvoV4::Path>& p) {
        if (p.set && !p.value.empty() && p.value.is_relative()) p.value = (base / p.value).lexically_normal();
    };
    for (auto* p : {&s.bios_path, &s.disc_path, &s.memcard_dir, &s.card1, &s.card2}) anchor(*p);
    const bool own_folder = !s.memcard_dir.set || same_form(s.memcard_dir.value) == base;
    if (s.memcard_dir.set && same_form(s.memcard_dir.value) == base) s.memcard_dir = {false, {}};
    if (own_folder && s.card1.set && same_form(s.card1.value) == base / "card1.mcd") s.card1 = {false, {}};
    if (own_folder && s.card2.set && same_form(s.card2.value) == base / "card2.mcd") s.card2 = {false, {}};
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (!KarvoV4::save_user_settings(to, s, error)) return false;
    const fs::file_time_type t = fs::last_write_time(from, ec);
    if (!ec) fs::last_write_time(to, t, ec);
    return true;
}

}  // namespace

namespace {

// The titles folder in use, except that a title whose user data is in the
// titles folder beside the program already keeps it there once that folder
// cannot be written (mounted read-only, a full disk): its cards and saves
// stay in sight and a failing write says so, rather than the title starting
// over somewhere else.
fs::path title_root(const std::string& key) {
    const char* chosen = codegen::codegen_getenv("KARVO_TITLES_DIR");
    if (!chosen || !*chosen) {
        const fs::path beside = platform::executable_path().parent_path() / "titles" / key;
        std::error_code ec;
        if (fs::is_directory(beside / kFolderName, ec)) return beside;
    }
    return fs::path(codegen::title_roots_base()) / key;
}

}  // namespace

TitlePlace place_of_facts(const codegen::TitleFacts& f) {
    TitlePlace p;
    p.key = codegen::title_key(f);
    p.root = title_root(p.key);
    p.folder = p.root / kFolderName;
    p.entry_pc = f.entry_pc;
    p.name = !f.volume.empty() ? f.volume : !f.serial.empty() ? f.serial : f.boot_name;
    return p;
}

bool place_of_disc(const std::string& disc, TitlePlace* out) {
    *out = TitlePlace{};
    if (disc.empty()) return false;
    codegen::TitleFacts f;
    std::string why;
    if (!codegen::read_title_facts(disc.c_str(), &f, &why)) return false;
    *out = place_of_facts(f);
    return true;
}

bool place_of_native_program(const fs::path& exe_dir, TitlePlace* out) {
    *out = TitlePlace{};
    if (exe_dir.empty()) return false;
    const fs::path root = same_form(exe_dir).parent_path();
    if (root.empty() || !codegen::is_program_title_root(root.string())) return false;
    out->root = root;
    out->folder = root / kFolderName;
    out->key = root.filename().string();
    return true;
}

std::vector<std::string> adoptable_files(const fs::path& from, uint32_t entry_pc, const std::string& name) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const char* n : {"settings.toml", "card1.mcd", "card2.mcd", "mods/state.toml"})
        if (fs::is_regular_file(from / n, ec)) out.emplace_back(n);
    if (!name.empty() && name.find('/') == std::string::npos &&
        fs::is_regular_file(from / (name + ".options"), ec))
        out.push_back(name + ".options");
    if (!entry_pc) return out;
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "state_%08X", entry_pc);
    for (const char* sub : kStateFolders) {
        const fs::path dir = *sub ? from / sub : from;
        std::vector<std::string> found;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code e2;
            const std::string n = it->path().filename().string();
            if (n.rfind(prefix, 0) == 0 && n.find(".tmp") == std::string::npos && it->is_regular_file(e2))
                found.push_back(*sub ? std::string(sub) + "/" + n : n);
        }
        ec.clear();
        std::sort(found.begin(), found.end());
        out.insert(out.end(), found.begin(), found.end());
    }
    return out;
}

std::vector<std::string> adoptable_binding_files(const fs::path& from) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const char* n : kBindingFiles)
        if (fs::is_regular_file(from / n, ec)) out.emplace_back(n);
    return out;
}

Adoption adopt(const TitlePlace& place, const std::vector<fs::path>& from) {
    Adoption a;
    if (place.folder.empty()) return a;
    std::error_code ec;
    fs::create_directories(place.folder, ec);
    if (!fs::is_directory(place.folder, ec)) {
        a.error = "cannot make the folder " + place.folder.string();
        return a;
    }
    const fs::path mark = place.folder / kAdoptedName;
    std::vector<std::string> done = read_lines(mark);
    const fs::path self = same_form(place.folder);
    bool marked = false;
    for (const fs::path& f : from) {
        if (f.empty()) continue;
        const fs::path src = same_form(f);
        if (src == self || !fs::is_directory(src, ec)) continue;
        const std::string data_mark = src.string(), bindings_mark = kBindingsMark + src.string();
        const auto marked_before = [&](const std::string& m) {
            return std::find(done.begin(), done.end(), m) != done.end();
        };
        const bool data_done = marked_before(data_mark), bindings_done = marked_before(bindings_mark);
        if (data_done && bindings_done) continue;
        std::vector<std::string> names;
        if (!data_done) names = adoptable_files(src, place.entry_pc, place.name);
        if (!bindings_done)
            for (std::string& n : adoptable_binding_files(src)) names.push_back(std::move(n));
        bool failed = false;
        Adoption::Source got{src, {}};
        for (const std::string& n : names) {
            const fs::path to = place.folder / n;
            if (fs::exists(fs::symlink_status(to, ec))) continue;
            std::string why;
            const bool ok =
                n == "settings.toml" ? adopt_settings(src, to, &why) : copy_keeping_time(src / n, to, &why);
            if (ok) {
                got.copied.push_back(n);
            } else {
                failed = true;
                if (a.error.empty()) a.error = why;
            }
        }
        if (!got.copied.empty()) a.sources.push_back(std::move(got));
        // A place whose copy failed is tried again on the next start.
        if (!failed) {
            if (!data_done) done.push_back(data_mark);
            if (!bindings_done) done.push_back(bindings_mark);
            marked = true;
        }
    }
    if (marked) {
        std::string text;
        for (const std::string& d : done) text += d + "\n";
        std::string why;
        if (!platform::write_file_atomic(mark, std::string_view(text), &why) && a.error.empty())
            a.error = "cannot write " + mark.string() + (why.empty() ? "" : ": " + why);
    }
    return a;
}

std::vector<std::string> adoption_lines(const TitlePlace& place, const Adoption& a) {
    std::vector<std::string> out;
    for (const Adoption::Source& s : a.sources) {
        std::string names;
        int states = 0;
        for (const std::string& n : s.copied) {
            const size_t slash = n.rfind('/');
            const std::string base = slash == std::string::npos ? n : n.substr(slash + 1);
            if (base.rfind("state_", 0) == 0) {
                ++states;
                continue;
            }
            names += (names.empty() ? "" : ", ") + n;
        }
        if (states) names += (names.empty() ? "" : ", ") + std::to_string(states) + " savestate file(s)";
        out.push_back("karvo: the user data of " + place.key + " is kept in " + place.folder.string() +
                      "; copied there from " + s.from.string() + ": " + names);
    }
    if (!a.error.empty())
        out.push_back("karvo: the user data of " + place.key + " was not all copied (" + a.error +
                      "); the rest is tried again on the next start");
    return out;
}

std::string disc_identity_token(const std::string& key) {
    char b[16];
    std::snprintf(b, sizeof b, "%08x", crc32_compute(key.data(), key.size()));
    return b;
}

namespace {

void say(const TitlePlace& p, const Adoption& a) {
    for (const std::string& line : adoption_lines(p, a)) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string launch_form(const std::string& disc) {
    return disc.empty() ? disc : normalize_disc_path_for_launch(disc).string();
}

// The place of a disc with what start-up knows of its title, filled from the
// program's folder; false when the disc gives no title or the folder cannot be made.
bool settle(const StartupRecord& r, const std::string& disc, TitlePlace* p) {
    if (!place_of_disc(disc, p)) return false;
    if (r.entry_pc) p->entry_pc = r.entry_pc;
    if (!r.display_name.empty()) p->name = r.display_name;
    say(*p, adopt(*p, {exe_dir_from_argv(r.argv0)}));
    std::error_code ec;
    return fs::is_directory(p->folder, ec);
}

}  // namespace

void choose_for_start(StartupRecord& r) {
    const fs::path exe = exe_dir_from_argv(r.argv0);
    TitlePlace p;
    if (place_of_native_program(exe, &p)) {
        // Its own build folder is where native programs kept theirs before.
        p.entry_pc = r.entry_pc;
        p.name = r.display_name;
        say(p, adopt(p, {exe}));
        std::error_code ec;
        if (!fs::is_directory(p.folder, ec)) return;
        r.native_program = true;
        r.user_dir = p.folder;
        r.user_dir_disc = launch_form(r.disc_path);
        r.disc_identity = disc_identity_token(p.key);
        return;
    }
    std::string disc = r.cli.disc_path ? *r.cli.disc_path : r.disc_path;
    if (disc.empty()) disc = launcher_fallback_disc(r.argv0).string();
    disc = launch_form(disc);
    if (!settle(r, disc, &p)) return;
    r.user_dir = p.folder;
    r.user_dir_disc = disc;
    r.disc_identity = disc_identity_token(p.key);
}

fs::path user_folder(const StartupRecord& r) {
    return r.user_dir.empty() ? exe_dir_from_argv(r.argv0) : r.user_dir;
}

fs::path bindings_folder(const StartupRecord& r) {
    if (!r.settings_path.empty()) return r.settings_path.parent_path();
    return user_folder(r);
}

void follow_disc(StartupRecord& r) {
    if (r.native_program || r.disc_path.empty()) return;
    const std::string disc = launch_form(r.disc_path);
    if (disc == r.user_dir_disc) return;
    TitlePlace p;
    const fs::path exe = exe_dir_from_argv(r.argv0);
    const fs::path folder = settle(r, disc, &p) ? p.folder : exe;
    if (!r.cli.memcard_dir && r.memcard_dir == user_folder(r)) r.memcard_dir = folder;
    r.user_dir = folder == exe ? fs::path() : folder;
    r.user_dir_disc = disc;
    r.disc_identity = r.user_dir.empty() ? std::string() : disc_identity_token(p.key);
}

void adopt_before_forward(const std::string& disc, const fs::path& program_dir) {
    TitlePlace p;
    if (place_of_disc(disc, &p)) say(p, adopt(p, {program_dir}));
}

}  // namespace title_user_data
