// Title folders made by the program, and the rule that sends a start to a
// disc's native build. The facts come from the disc through the same readers
// the interpreted run uses: the title configuration it derives from the disc
// (SYSTEM.CNF boot file, EXE header, serial, region).
#include "launcher/codegen_title_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "host/title_user_data.h"
#include "launcher/codegen_record.h"
#include "platform/fs.h"
#include "config/config_loader.h"
#include "config/title_from_disc.h"
#include "runtime/core/crc32.h"

namespace fs = std::filesystem;

namespace codegen {

namespace {

std::string hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

std::string hex_value(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// A TOML basic string: backslash, quote and control characters escaped.
std::string toml_string(const std::string& s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '\\' || c == '"') {
            o += '\\';
            o += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04X", c);
            o += b;
        } else {
            o += char(c);
        }
    }
    return o + "\"";
}

// Letters, digits, '-', '_' and '.' stay; anything else becomes '_'.
std::string folder_safe(const std::string& s) {
    std::string o;
    for (unsigned char c : s) o += (std::isalnum(c) && c < 0x80) || c == '-' || c == '_' || c == '.' ? char(c) : '_';
    while (!o.empty() && o.front() == '.') o.erase(o.begin());
    return o.empty() ? std::string("title") : o;
}

bool write_if_changed(const fs::path& p, const std::string& text, std::string* error) {
    std::string why;
    if (platform::write_file_if_changed(p, text, &why)) return true;
    *error = "Cannot write " + p.string() + (why.empty() ? "." : ": " + why + ".");
    return false;
}

bool copy_if_changed(const fs::path& from, const fs::path& to, std::string* error) {
    std::string bytes, why;
    if (!platform::read_text_file(from, bytes, &why)) {
        *error = "Cannot read " + from.string() + ": " + why + ".";
        return false;
    }
    return write_if_changed(to, bytes, error);
}

bool folder_writable(const fs::path& dir) {
    std::error_code ec;
    fs::path probe = dir;
    while (!probe.empty() && !fs::exists(probe, ec)) {
        const fs::path up = probe.parent_path();
        if (up == probe) break;
        probe = up;
    }
    return !probe.empty() && ::access(probe.c_str(), W_OK) == 0;
}

fs::path program_dir() {
    return platform::executable_path().parent_path();
}

std::string read_text(const fs::path& p) {
    std::string text;
    if (!platform::read_text_file(p, text, nullptr)) text.clear();
    return text;
}

// The value of "key=value" lines of the native-build record.
std::string record_value(const std::string& text, const char* key) {
    const std::string k = std::string(key) + "=";
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, k.size(), k) == 0) return text.substr(at + k.size(), end - at - k.size());
        at = end + 1;
    }
    return {};
}

bool mtime_of(const fs::path& p, struct timespec* out) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return false;
    *out = st.st_mtim;
    return true;
}

bool newer(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

bool read_title_facts(const char* disc, TitleFacts* out, std::string* error) {
    *out = TitleFacts{};
    if (!disc || !*disc) {
        *error = "No disc selected.";
        return false;
    }
    std::error_code ec;
    const fs::path abs = fs::absolute(disc, ec).lexically_normal();
    out->disc = abs.string();
    // The same title configuration an interpreted run of the disc derives.
    const KarvoV4::DiscTitle t = KarvoV4::derive_title_config_from_disc(abs);
    if (!t.has_executable) {
        *error = "The disc " + out->disc + " cannot become a native program: " +
                 (t.problem.empty() ? std::string("it has no usable boot program.") : t.problem);
        return false;
    }
    out->boot_path = t.boot_file;
    const size_t cut = t.boot_file.find_last_of("\\/");
    out->boot_name = cut == std::string::npos ? t.boot_file : t.boot_file.substr(cut + 1);
    out->exe.assign(t.executable.begin(), t.executable.end());
    out->volume = t.config.name;
    out->serial = t.config.id;
    out->region = t.config.region;
    // A game.toml beside the disc names the title for the interpreted run;
    // the native program shows the same name.
    const fs::path beside = abs.parent_path() / "game.toml";
    KarvoV4::GameConfig named;
    std::string ignored;
    if (fs::is_regular_file(beside, ec) && KarvoV4::load_game_config(beside, named, &ignored)) {
        if (!named.name.empty()) out->volume = named.name;
        if (!named.id.empty()) out->serial = named.id;
        if (!named.region.empty()) out->region = named.region;
    }
    out->load_address = t.config.load_address;
    out->entry_pc = t.config.entry_pc;
    out->text_size = t.config.text_size;
    out->stack_base = t.config.stack_base;
    out->exe_crc32 = crc32_compute(t.executable.data(), t.executable.size());
    return true;
}

std::string title_roots_base() {
    const char* env = codegen_getenv("KARVO_TITLES_DIR");
    if (env && *env) return env;
    const fs::path beside = program_dir() / "titles";
    // Title folders already beside the program stay the place when the folder
    // turns read-only: their saves are still read, and failed writes reported.
    std::error_code ec;
    if (!program_dir().empty() && (fs::is_directory(beside, ec) || folder_writable(beside)))
        return beside.string();
    const char* xdg = codegen_getenv("XDG_DATA_HOME");
    if (xdg && *xdg) return (fs::path(xdg) / "karvo/titles").string();
    const char* home = codegen_getenv("HOME");
    return (fs::path(home && *home ? home : "/tmp") / ".local/share/karvo/titles").string();
}

std::string title_key(const TitleFacts& f) {
    std::string stem = f.serial;
    if (stem.empty()) {
        stem = f.boot_name;
        const size_t dot = stem.find('.');
        if (dot != std::string::npos && dot > 0) stem.resize(dot);
    }
    return folder_safe(stem) + "-" + hex8(f.exe_crc32);
}

std::string title_game_toml(const TitleFacts& f, const std::string& root, const std::string& bios_rom,
                            const std::string& bios_layout) {
    const fs::path r(root);
    std::string name = f.volume.empty() ? (f.serial.empty() ? f.boot_name : f.serial) : f.volume;
    std::string t;
    t += "# Written by karvo from the disc " + f.disc + ".\n";
    t += "# Made again when the disc changes; a hand-edited copy is better kept elsewhere.\n";
    t += "[game]\n";
    t += "name = " + toml_string(name) + "\n";
    if (!f.serial.empty()) t += "id = " + toml_string(f.serial) + "\n";
    if (!f.region.empty()) t += "region = " + toml_string(f.region) + "\n";
    t += "exe = " + toml_string((r / "boot" / f.boot_name).string()) + "\n";
    t += "disc = " + toml_string(f.disc) + "\n";
    t += "load_address = " + toml_string(hex_value(f.load_address)) + "\n";
    t += "entry_pc = " + toml_string(hex_value(f.entry_pc)) + "\n";
    t += "text_size = " + toml_string(hex_value(f.text_size)) + "\n";
    t += "stack_base = " + toml_string(hex_value(f.stack_base)) + "\n";
    t += "\n[rovedeiler]\n";
    t += "seeds = " + toml_string((r / "seeds.txt").string()) + "\n";
    t += "\n[generate]\n";
    t += "boot = " + toml_string(f.boot_path) + "\n";
    if (!bios_rom.empty() && !bios_layout.empty()) {
        t += "\n[bios]\n";
        t += "openbios = " + toml_string(bios_rom) + "\n";
        t += "openbios_layout = " + toml_string(bios_layout) + "\n";
    }
    return t;
}

std::string title_cli_text(const std::string& generator_dir) {
    return "# Written by karvo: the generator of the tree this program was built from.\n"
           "import sys\n"
           "sys.path.insert(0, " +
           toml_string(generator_dir) +
           ")\n"
           "import karvo_gen\n"
           "sys.exit(karvo_gen.main(sys.argv[1:]))\n";
}

std::string program_generator_dir() {
    std::error_code ec;
    std::vector<fs::path> cands;
#ifdef KARVO_SOURCE_DIR
    cands.emplace_back(fs::path(KARVO_SOURCE_DIR) / "tools/generator");
#endif
    const fs::path exe = program_dir();
    if (!exe.empty()) cands.push_back(exe.parent_path() / "tools/generator");
    for (const fs::path& c : cands)
        if (fs::is_regular_file(c / "karvo_gen.py", ec)) return c.lexically_normal().string();
    return {};
}

std::string program_runtime_build_dir() {
    std::error_code ec;
    std::vector<fs::path> cands;
    const fs::path exe = program_dir();
    if (!exe.empty()) cands.push_back(exe);
#ifdef KARVO_BINARY_DIR
    cands.emplace_back(KARVO_BINARY_DIR);
#endif
    for (const fs::path& c : cands)
        if (fs::is_regular_file(c / "karvo_runtime_targets.cmake", ec) &&
            fs::is_regular_file(c / "karvo_runtime_build.cmake", ec))
            return c.lexically_normal().string();
    return {};
}

bool is_program_title_root(const std::string& root) {
    std::error_code ec;
    return !root.empty() && fs::is_regular_file(fs::path(root) / kTitleMarkName, ec);
}

std::string existing_title_root(const char* disc) {
    std::error_code ec;
    if (!fs::is_directory(title_roots_base(), ec)) return {};  // nothing made yet: the disc is not read
    TitleFacts f;
    std::string why;
    if (!read_title_facts(disc, &f, &why)) return {};
    const fs::path root = fs::path(title_roots_base()) / title_key(f);
    return is_program_title_root(root.string()) ? root.string() : std::string();
}

bool make_title_root(const char* disc, std::string* root_out, std::string* error) {
    TitleFacts f;
    if (!read_title_facts(disc, &f, error)) return false;
    const std::string gen = program_generator_dir();
    if (gen.empty()) {
        *error = "The generator (tools/generator) of the tree this program was built from is not there any more.";
        return false;
    }
    const fs::path root = fs::path(title_roots_base()) / title_key(f);
    std::error_code ec;
    if (fs::exists(root / "game.toml", ec) && !is_program_title_root(root.string())) {
        *error = "The folder " + root.string() + " holds a title configuration karvo did not write; it is left alone.";
        return false;
    }
    fs::create_directories(root / "karvo", ec);
    fs::create_directories(root / "boot", ec);
    fs::create_directories(root / "bios", ec);
    if (!fs::is_directory(root / "karvo", ec)) {
        *error = "Cannot make the title folder " + root.string() + ".";
        return false;
    }
    // The built-in BIOS the program carries: the generator translates this
    // very image, and the build puts it beside the native program.
    const fs::path bios = program_dir() / "bios";
    std::string rom, layout;
    if (fs::is_regular_file(bios / "openbios.bin", ec) && fs::is_regular_file(bios / "openbios.json", ec)) {
        if (!copy_if_changed(bios / "openbios.bin", root / "bios/openbios.bin", error) ||
            !copy_if_changed(bios / "openbios.json", root / "bios/openbios.json", error))
            return false;
        rom = (root / "bios/openbios.bin").string();
        layout = (root / "bios/openbios.json").string();
    }
    if (!write_if_changed(root / "boot" / f.boot_name, f.exe, error) ||
        !write_if_changed(root / "seeds.txt", hex_value(f.entry_pc) + "\n", error) ||
        !write_if_changed(root / "game.toml", title_game_toml(f, root.string(), rom, layout), error) ||
        !write_if_changed(root / "karvo/karvo_cli.py", title_cli_text(gen), error) ||
        !write_if_changed(root / kTitleMarkName, f.disc + "\n", error))
        return false;
    // The build adopts what the program's folder holds of the title's data.
    title_user_data::TitlePlace place = title_user_data::place_of_facts(f);
    const title_user_data::Adoption adopted = title_user_data::adopt(place, {program_dir()});
    for (const std::string& line : title_user_data::adoption_lines(place, adopted))
        std::printf("%s\n", line.c_str());
    *root_out = root.string();
    return true;
}

ForwardDecision native_forward_decision(const std::string& root, const std::string& self) {
    ForwardDecision d;
    if (root.empty()) return d;
    const fs::path build = fs::path(root) / "build-release";
    const std::string rec = read_text(build / kNativeRecordName);
    if (rec.empty()) return d;  // never built: nothing to say
    const std::string status = record_value(rec, "status");
    const std::string program = record_value(rec, "program");
    if (status == "failed") {
        std::string why = record_value(rec, "reason");
        d.note = "the native build failed (" + (why.empty() ? std::string("see ") + (build / "vanto_deferred_rebuild.log").string() : why) +
                 "); running the interpreter";
        return d;
    }
    if (status != "ok") {
        d.note = "the native build did not finish; running the interpreter";
        return d;
    }
    std::error_code ec;
    const fs::path exe = program.find('/') == std::string::npos ? build / program : fs::path(program);
    struct timespec built {}, mine {}, disc_time {};
    if (program.empty() || !mtime_of(exe, &built) || ::access(exe.c_str(), X_OK) != 0) {
        d.note = "the native build's program " + exe.string() + " is missing; running the interpreter";
        return d;
    }
    if (!self.empty() && fs::equivalent(exe, self, ec)) return d;  // already the native program
    if (!self.empty() && mtime_of(self, &mine) && newer(mine, built)) {
        d.note = "the native build is older than this program; running the interpreter (rebuild it from the "
                 "launcher)";
        return d;
    }
    const std::string disc = read_text(fs::path(root) / kTitleMarkName);
    const std::string disc_path = disc.substr(0, disc.find('\n'));
    if (!disc_path.empty() && mtime_of(disc_path, &disc_time) && newer(disc_time, built)) {
        d.note = "the disc changed after its native build; running the interpreter (rebuild it from the launcher)";
        return d;
    }
    d.forward = true;
    d.program = exe.string();
    return d;
}

}  // namespace codegen
