// BIOS rovedeilation profile: one BIOS image's identity, load layout, the
// rovedeiler's inputs and outputs and its BIOS tables, into BiosConfig. An
// operation for callers; nothing in the program loads a profile on its own.
// A profile describes an image, so a [runtime] table in it is refused.
#include <system_error>

#include "config/config_loader_internal.h"
#include "config/toml_file.h"
#include "host/bios_choice.h"
#include "host/runtime_paths.h"

namespace KarvoV4 {

namespace {

using detail::fail;
using detail::hex;

std::string file_name_part(const std::string& s) {
    const size_t pos = s.find_last_of("/\\");
    return pos == std::string::npos ? s : s.substr(pos + 1);
}

// Picks the image file in a fixed order: the configured path if it exists and is no directory,
// then a search by model token in the same directory, then one in its "bios" subdirectory. If
// nothing turns up, the configured path is returned unchanged, so a non-empty result is no proof
// that the file exists.
Path choose_image(const Path& resolved) {
    std::error_code ec;
    // An empty path has neither a parent to search nor a token to search for, so it goes straight
    // back.
    if (resolved.empty()) return resolved;
    const auto st = std::filesystem::status(resolved, ec);
    // status() follows symbolic links, so a link to nothing counts as missing and starts the
    // search. The error_code overload turns an unreadable path into the same case instead of an
    // exception.
    if (!ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st)) return resolved;
    const std::string token = bios_model_token(resolved);
    const Path parent = resolved.parent_path();
    Path found = bios_image_search(token, parent);
    // The subdirectory is tried only after the parent directory gave nothing, so an image beside
    // the configured path wins over one in "bios".
    if (found.empty()) found = bios_image_search(token, parent / "bios");
    return found.empty() ? resolved : found;
}

}  // namespace

namespace {
BiosConfig read_bios_config(const Path& path);
}  // namespace

// The throwing form. The whole read runs inside the wrapper, so type errors from any of the
// toml::find calls below pass through it.
BiosConfig load_bios_config(const Path& path) {
    return with_type_error_sentence([&] { return read_bios_config(path); });
}

namespace {
// Fills the config from top to bottom and throws at the first problem. A key without a contains()
// test in front of it is required, because toml::find throws when it is absent; optional keys
// leave the BiosConfig default or take the fallback written here.
BiosConfig read_bios_config(const Path& path) {
    BiosConfig b;
    b.config_path = make_absolute_config_path(path);
    const std::string p = detail::path_text(b.config_path);
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link passes this test and is reported by
    // the read further down. A path whose status can't be obtained at all counts as not found.
    if (!std::filesystem::exists(std::filesystem::symlink_status(b.config_path, ec)))
        fail("config file not found: {}", p);
    // Must be known before any host_resolve call below, since the image, seeds and output paths
    // are all resolved against it.
    b.project_root = find_project_root(b.config_path);
    toml::value root;
    try {
        root = read_toml_file(b.config_path, "BIOS profile");
    } catch (const toml::syntax_error& e) {
        fail("TOML syntax error in {}: {}", p, e.what());
    }
    if (root.contains("runtime"))
        fail(
            "{}: a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. "
            "Runtime "
            "options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
            "[rovedeiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables "
            "the "
            "kernel-call HLE tier.)",
            p);
    // [program] wins when both tables are present. The game.toml reader prefers [game], so a file
    // with both would be read differently by the two.
    const char* ident = root.contains("program") ? "program" : root.contains("game") ? "game" : nullptr;
    if (ident == nullptr) fail("{}: missing [program] (or [game]) block", p);
    const toml::value& g = toml::find(root, ident);
    b.name = toml::find<std::string>(g, "name");
    if (g.contains("id")) b.id = toml::find<std::string>(g, "id");
    std::string image_text;
    // 'rom' is tried before 'exe'. The text is kept as written because the output stem is derived
    // from it later.
    if (g.contains("rom"))
        image_text = toml::find<std::string>(g, "rom");
    else if (g.contains("exe"))
        image_text = toml::find<std::string>(g, "exe");
    else
        fail("{}: [program] missing 'rom' or 'exe' field", p);
    b.image = choose_image(host_resolve(b.project_root, image_text));

    b.load_address = hex(g, "load_address", "program.load_address");
    // The load address doubles as the entry point when none is given. It has to be read first for
    // that.
    b.entry_pc = g.contains("entry_pc") ? hex(g, "entry_pc", "program.entry_pc") : b.load_address;
    b.text_size = hex(g, "text_size", "program.text_size");
    // The nested image table is optional as a whole and key by key; what it leaves out keeps the
    // BiosConfig default.
    if (g.contains("image")) {
        const toml::value& im = toml::find(g, "image");
        if (im.contains("sha256")) b.image_sha256 = toml::find<std::string>(im, "sha256");
        if (im.contains("redistributable")) b.image_redistributable = toml::find<bool>(im, "redistributable");
    }

    if (!root.contains("rovedeiler")) fail("{}: missing [rovedeiler] block", p);
    const toml::value& r = toml::find(root, "rovedeiler");
    if (!r.contains("seeds")) fail("{}: [rovedeiler] missing 'seeds' field", p);
    b.seeds = host_resolve(b.project_root, toml::find<std::string>(r, "seeds"));
    b.out_dir = host_resolve(b.project_root, r.contains("out_dir") ? toml::find<std::string>(r, "out_dir")
                                                                   : std::string("generated"));
    if (r.contains("strict")) b.strict = toml::find<bool>(r, "strict");
    // Derived from the name in the profile, not from b.image: when choose_image settles on a
    // differently named file, the generated files keep their names.
    b.out_stem = r.contains("out_stem") ? toml::find<std::string>(r, "out_stem")
                                        : derive_out_stem(file_name_part(image_text));

    if (r.contains("bios_vectors"))
        for (const toml::value& e : toml::find(r, "bios_vectors").as_array()) {
            // Value-initialised, so no field is left undefined if the struct grows. The register
            // number and the count are plain TOML integers, while the addresses go through hex().
            BiosVector v{};
            v.ram_addr = hex(e, "ram_addr", "bios_vectors.ram_addr");
            v.index_reg = static_cast<uint32_t>(toml::find<toml::integer>(e, "index_reg"));
            v.table_rom_addr = hex(e, "table_rom_addr", "bios_vectors.table_rom_addr");
            v.table_count = static_cast<uint32_t>(toml::find<toml::integer>(e, "table_count"));
            // Zero stands for "no RAM address given"; an explicit 0 can't be told from a missing
            // key.
            v.table_ram_addr =
                e.contains("table_ram_addr") ? hex(e, "table_ram_addr", "bios_vectors.table_ram_addr") : 0;
            b.bios_vectors.push_back(v);
        }
    if (r.contains("bios_aliases"))
        for (const toml::value& e : toml::find(r, "bios_aliases").as_array())
            b.bios_aliases.push_back({hex(e, "ram_addr", "bios_aliases.ram_addr"),
                                      hex(e, "target_key", "bios_aliases.target_key")});
    if (r.contains("address_model")) {
        const toml::value& am = toml::find(r, "address_model");
        // The mask is checked but not stored: a profile may state it, yet no other value is
        // accepted. It drops the top three address bits, so 0x9FC00000 and 0xBFC00000 both become
        // 0x1FC00000.
        if (am.contains("normalize_mask") &&
            hex(am, "normalize_mask", "address_model.normalize_mask") != 0x1FFFFFFFu)
            fail("{}: address_model.normalize_mask must be 0x1FFFFFFF", p);
        if (am.contains("copy"))
            for (const toml::value& e : toml::find(am, "copy").as_array()) {
                AddressCopy c{};
                c.name = toml::find<std::string>(e, "name");
                c.rom_lo = hex(e, "rom_lo", "address_model.copy.rom_lo");
                c.rom_hi = hex(e, "rom_hi", "address_model.copy.rom_hi");
                c.ram_lo = hex(e, "ram_lo", "address_model.copy.ram_lo");
                c.runtime_base = hex(e, "runtime_base", "address_model.copy.runtime_base");
                const std::string key = toml::find<std::string>(e, "dispatch_key");
                // The key is required and must match exactly, lower case included. Checking it
                // here means the boolean below has just two possible sources: "ram" gives true,
                // "rom" gives false.
                if (key != "ram" && key != "rom")
                    fail("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'", p,
                         c.name, key);
                c.dispatch_in_ram = key == "ram";
                c.kernel_bless = e.contains("kernel_bless") ? toml::find<bool>(e, "kernel_bless") : false;
                b.address_copies.push_back(std::move(c));
            }
    }
    if (r.contains("install_slots"))
        for (const toml::value& e : toml::find(r, "install_slots").as_array()) {
            InstallSlot s{};
            s.ram_addr = hex(e, "ram_addr", "install_slots.ram_addr");
            // A slot without 'len' gets 16, and one without 'resume' behaves as if it said "jalr".
            // Any other word than the three known ones is refused rather than treated as the
            // default.
            s.len = e.contains("len") ? hex(e, "len", "install_slots.len") : 16;
            s.resume = InstallResume::Jalr;
            if (e.contains("resume")) {
                const std::string rs = toml::find<std::string>(e, "resume");
                if (rs == "jalr")
                    s.resume = InstallResume::Jalr;
                else if (rs == "fallthrough")
                    s.resume = InstallResume::Fallthrough;
                else if (rs == "none")
                    s.resume = InstallResume::None;
                else
                    fail(
                        "{}: install_slots 0x{:08X}: resume must be \"jalr\", \"fallthrough\" or \"none\", "
                        "got '{}'",
                        p, s.ram_addr, rs);
            }
            b.install_slots.push_back(s);
        }
    // The two exports are independent of each other; one that is absent keeps its BiosConfig
    // default.
    if (r.contains("runtime_exports")) {
        const toml::value& rx = toml::find(r, "runtime_exports");
        if (rx.contains("shell_entry_phys"))
            b.shell_entry_phys = hex(rx, "shell_entry_phys", "runtime_exports.shell_entry_phys");
        if (rx.contains("deliver_event_ret"))
            b.deliver_event_ret = hex(rx, "deliver_event_ret", "runtime_exports.deliver_event_ret");
    }
    return b;
}
}  // namespace

// The non-throwing form. The config is built completely before it is assigned, so a failed load
// leaves 'out' as it was. The message is stored only if the caller passed a string and it is still
// empty, which keeps an earlier error in place.
bool load_bios_config(const Path& path, BiosConfig& out, std::string* error) {
    try {
        out = load_bios_config(path);
        return true;
    } catch (const std::exception& e) {
        if (error && error->empty()) *error = e.what();
        return false;
    }
}

}  // namespace KarvoV4
