// game.toml reader spine: finds and parses the file, reads [game]/[program],
// [netplay], [rovedeiler], the loading tables and [[draw_distance.clamp]],
// and hands [widescreen] and the run-time tables to their own files. Start-up
// calls load_game_config once; every check throws at once, so the first
// problem in reading order is the one reported.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "config/config_loader.h"
#include "config/config_loader_internal.h"
#include "config/toml_file.h"
#include "host/runtime_paths.h"
#include "runtime/exec/ps1_exe_parser.h"

namespace KarvoV4 {

using detail::fail;
using detail::has;
using detail::hex;
using detail::hex_list;
using detail::phys;

namespace {

// The default covers an absent key only. A key that is present with the wrong type still throws
// from toml::find.
std::string opt_str(const toml::value& t, const char* key, const std::string& def) {
    return has(t, key) ? toml::find<std::string>(t, key) : def;
}

// As with opt_str, a present key of another type, such as the string "true", is an error and not
// the default.
bool opt_bool(const toml::value& t, const char* key, bool def) {
    return has(t, key) ? toml::find<bool>(t, key) : def;
}

// Keeps the low 32 bits of TOML's 64-bit integer without a range check: -1 becomes 0xFFFFFFFF,
// which a cast back to int32_t turns into -1 again.
uint32_t low32(toml::integer v) {
    return static_cast<uint32_t>(static_cast<uint64_t>(v));
}

// Text after the last separator of the value as written.
std::string file_name_part(const std::string& s) {
    const size_t pos = s.find_last_of("/\\");
    return pos == std::string::npos ? s : s.substr(pos + 1);
}

// Reads who the game is and where its code sits. The four layout values come from the executable's
// header, with keys in the table laid over them; exe_text is handed back as written because
// read_rovedeiler derives the output stem from it.
void read_identity(const toml::value& g, const std::string& p, const Path& root, GameConfig& c,
                   std::string& exe_text, const Karvo::PS1ExeHeader* given_header) {
    c.name = toml::find<std::string>(g, "name");
    c.id = opt_str(g, "id", "");
    c.region = opt_str(g, "region", "");
    c.players = has(g, "players") ? static_cast<int32_t>(low32(toml::find<toml::integer>(g, "players"))) : 1;

    // 'exe' wins over 'rom' here, the reverse of the BIOS profile reader.
    if (has(g, "exe"))
        exe_text = toml::find<std::string>(g, "exe");
    else if (has(g, "rom"))
        exe_text = toml::find<std::string>(g, "rom");
    else
        fail("{}: [game] missing 'exe' or 'rom' field", p);
    c.exe_path = host_resolve(root, exe_text);

    // Presence is noted up front because it decides three things: whether the executable must be
    // opened at all, which header values get replaced, and which fallbacks apply.
    const bool k_load = has(g, "load_address"), k_entry = has(g, "entry_pc");
    const bool k_text = has(g, "text_size"), k_stack = has(g, "stack_base");
    std::optional<Karvo::PS1ExeHeader> header;
    std::string exe_refusal;  // why the executable gave no header, for the message below
    std::string exe_fault;    // the same, as a sentence naming the file
    bool exe_leads = false;   // a real executable that is broken: its fault comes first
    if (given_header) {
        // With a header supplied, the file at exe_path is not opened, even if layout keys are
        // missing.
        header = *given_header;  // the executable was read elsewhere (from a disc)
    } else if (!(k_load && k_entry && k_text && k_stack)) {
        std::string reason;
        // Reached only when at least one of the four keys is missing. A failure here is not yet an
        // error: the texts are kept, and they are used further down only if load_address or
        // text_size turns out to be missing.
        auto exe = Karvo::PS1ExeParser::parse_file(c.exe_path, reason);
        if (exe) {
            header = exe->header;
        } else {
            // The reader's own sentence, naming the file once.
            const std::string path = detail::path_text(c.exe_path);
            constexpr std::string_view kOpen = "Failed to open file: ";
            // Strips the generic opening so that the sentence built next starts with something
            // specific to the file.
            if (reason.compare(0, kOpen.size(), kOpen) == 0) reason.erase(0, kOpen.size());
            // The path is put in front only if the reason doesn't already contain it, so the final
            // message names it a single time.
            exe_fault = reason.find(path) != std::string::npos ? reason : path + ": " + reason;
            exe_refusal = " (" + exe_fault + ")";
            // Read, and marked "PS-X EXE": what is wrong is the executable's.
            exe_leads = true;
            // rfind(text, 0) != 0 means "does not start with text". A reason that opens with one
            // of these phrases clears the flag for good; the remaining ones count as faults of a
            // recognised executable.
            for (const char* before_mark : {"cannot ", "File too ", "Failed to ", "Invalid magic", "Out of memory",
                                            "Buffer too small"})
                exe_leads = exe_leads && reason.rfind(before_mark, 0) != 0;
        }
    }
    if (header) {
        c.load_address = header->word(0x18);
        c.entry_pc = header->word(0x10);
        const uint64_t ts = header->word(0x1C);
        // Rounds the size up to a multiple of 4096: 0x1001 becomes 0x2000, while 0x1000 stays as
        // it is. A text_size given in the table replaces this result and is not rounded.
        c.text_size = static_cast<uint32_t>((ts + 4095u) & ~uint64_t{4095});
        c.stack_base = header->word(0x38);
    }
    // These come after the header so that a key in the table wins over it, one value at a time.
    if (k_load) c.load_address = hex(g, "load_address", "game.load_address");
    if (k_entry) c.entry_pc = hex(g, "entry_pc", "game.entry_pc");
    if (k_text) c.text_size = hex(g, "text_size", "game.text_size");
    if (k_stack) c.stack_base = hex(g, "stack_base", "game.stack_base");
    // The executable's own refusal follows: a header that is fine over a
    // body that is not is the executable's fault, not game.toml's.
    for (const auto& [known, key] : {std::pair{k_load, "load_address"}, std::pair{k_text, "text_size"}}) {
        // Either source is enough: the key in the table or any header. Just the load address and
        // the size are checked here, because the entry point and the stack have fallbacks below.
        if (known || header) continue;
        // A recognised but broken executable is blamed first. Otherwise the message leads with the
        // missing key and adds the executable's refusal in brackets, or nothing if there is none.
        if (exe_leads) fail("{}; game.toml's [game] has no '{}' to use in place of its header", exe_fault, key);
        fail("game.toml: missing '{}' in [game] and could not auto-detect from EXE header{}", key, exe_refusal);
    }
    // Without a header or a key, execution starts at the load address. This must follow the
    // assignment from the table, or it would copy an unset address.
    if (!k_entry && !header) c.entry_pc = c.load_address;
    // A header stack of 0 counts as not given and is replaced by an address just below the end of
    // the 2 MB main RAM. A 0 written in the table is kept, since k_stack is then true.
    if (!k_stack && (!header || c.stack_base == 0)) c.stack_base = 0x801FFFF0u;

    // 'discs' takes precedence and 'disc' is then ignored. Both end up in the same vector, in file
    // order, so later code has one form to handle.
    if (has(g, "discs")) {
        for (const toml::value& e : toml::find(g, "discs").as_array())
            c.discs.push_back(host_resolve(root, toml::get<std::string>(e)));
    } else if (has(g, "disc")) {
        c.discs.push_back(host_resolve(root, toml::find<std::string>(g, "disc")));
    }
    if (has(g, "disc_serials")) c.disc_serials = toml::find<std::vector<std::string>>(g, "disc_serials");
    if (has(g, "disc_crc")) {
        // The separate flag is needed because 0 is a possible CRC and can't also mean "not given".
        c.has_disc_crc = true;
        c.disc_crc = hex(g, "disc_crc", "game.disc_crc");
    }
    c.disc_sha1 = detail::ascii_lower(opt_str(g, "disc_sha1", ""));
}

// Without a [netplay] table everything keeps its GameConfig default. Inside it, the viewport keys
// depend on each other, so they are read in an order that lets each check see the values it relies
// on.
void read_netplay(const toml::value& root, GameConfig& c) {
    if (!has(root, "netplay")) return;
    const toml::value& n = toml::find(root, "netplay");
    c.content_negotiation = opt_bool(n, "content_negotiation", false);
    c.require_cue = opt_bool(n, "require_cue", false);
    if (has(n, "required_tracks"))
        c.required_tracks = static_cast<int32_t>(low32(toml::find<toml::integer>(n, "required_tracks")));
    if (has(n, "required_leadout_lba")) {
        // As with the CRC, a flag records that the key was present, so a required value of 0
        // remains usable.
        c.has_required_leadout_lba = true;
        c.required_leadout_lba = low32(toml::find<toml::integer>(n, "required_leadout_lba"));
    }
    c.required_disc_fp = detail::ascii_lower(opt_str(n, "required_disc_fp", ""));
    // Added to the end of the list one at a time, in lower case like the single fingerprint above,
    // so both forms can be compared the same way.
    if (has(n, "required_disc_fps"))
        for (const std::string& s : toml::find<std::vector<std::string>>(n, "required_disc_fps"))
            c.required_disc_fps.push_back(detail::ascii_lower(s));

    // Lower-cased before the test, so "Vertical_Split" is accepted. An empty string passes and
    // means that no local viewport is set; the dependent keys below test for exactly that.
    c.local_viewport = detail::ascii_lower(opt_str(n, "local_viewport", ""));
    if (!c.local_viewport.empty() && c.local_viewport != "vertical_split")
        fail("[netplay] local_viewport must be \"vertical_split\", got '{}'", c.local_viewport);

    c.local_viewport_aspect = detail::ascii_lower(opt_str(n, "local_viewport_aspect", ""));
    const std::string& a = c.local_viewport_aspect;
    if (!a.empty() && a != "16:9" && a != "21:9" && a != "fixed" && a != "adaptive")
        fail(
            "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got "
            "'{}'",
            a);
    // The aspect's spelling is checked before its dependency, so a misspelt aspect without a
    // viewport is reported as misspelt.
    if (!a.empty() && c.local_viewport.empty())
        fail("[netplay] local_viewport_aspect requires local_viewport");

    // Only collected here. The checks on the sites have to wait until the renderer is known.
    if (has(n, "local_viewport_width_sites"))
        hex_list(n, "local_viewport_width_sites", "netplay.local_viewport_width_sites",
                 c.local_viewport_width);

    if (has(n, "local_viewport_renderer")) {
        c.local_viewport_renderer =
            detail::ascii_lower(toml::find<std::string>(n, "local_viewport_renderer"));
        if (c.local_viewport_renderer != "native_wide" && c.local_viewport_renderer != "projection")
            fail("[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'",
                 c.local_viewport_renderer);
        if (c.local_viewport.empty()) fail("[netplay] local_viewport_renderer requires local_viewport");
    }

    // Requiring the projection renderer also brings in local_viewport, because naming a renderer
    // without a viewport has already failed above.
    if (!c.local_viewport_width.empty()) {
        if (c.local_viewport_renderer != "projection")
            fail("[netplay] local_viewport_width_sites requires projection renderer");
        if (c.local_viewport_width.size() > 16)
            fail("[netplay] local_viewport_width_sites supports at most 16 sites");
        std::set<uint32_t> seen;
        for (uint32_t addr : c.local_viewport_width) {
            // Bits 0 and 1 must be clear for word alignment, and bits 23 to 28 for an address in
            // the low 8 MB of its segment. 0x80012344 passes, 0x80012346 fails on alignment, and
            // 0x1F801000 fails as I/O space. The top three bits are not looked at.
            if ((addr & 0x1F800003u) != 0)
                fail("[netplay] local_viewport_width_sites requires aligned main RAM addresses");
            // Compared by physical address, so 0x80012344 and 0xA0012344 are duplicates of each
            // other. The list itself keeps the addresses as written.
            if (!seen.insert(phys(addr)).second)
                fail("[netplay] duplicate local_viewport_width_sites address");
        }
    }

    const bool k_addr = has(n, "local_viewport_state_addr");
    const bool k_vals = has(n, "local_viewport_state_values");
    // The address and its values make sense only as a pair; one without the other is refused, so
    // the block below may test k_addr alone.
    if (k_addr != k_vals)
        fail("[netplay] local_viewport_state_addr and local_viewport_state_values must be set together");
    if (k_addr) {
        if (c.local_viewport.empty()) fail("[netplay] local_viewport_state_addr requires local_viewport");
        c.local_viewport_state_addr =
            hex(n, "local_viewport_state_addr", "netplay.local_viewport_state_addr");
        hex_list(n, "local_viewport_state_values", "netplay.local_viewport_state_values",
                 c.local_viewport_state_values);
        if (c.local_viewport_state_values.empty())
            fail("[netplay] local_viewport_state_values must not be empty");
    }
}

// Needs exe_text from read_identity, so it must run after it. It also guarantees that the
// [rovedeiler] table exists, which read_loading_tables relies on.
void read_rovedeiler(const toml::value& root, const std::string& p, const Path& proot,
                     const std::string& exe_text, GameConfig& c) {
    if (!has(root, "rovedeiler")) fail("{}: missing [rovedeiler] block", p);
    const toml::value& r = toml::find(root, "rovedeiler");
    if (!has(r, "seeds")) fail("{}: [rovedeiler] missing 'seeds' field", p);
    c.seeds_path = host_resolve(proot, toml::find<std::string>(r, "seeds"));
    if (has(r, "bios_thunks"))
        c.bios_thunks_path = host_resolve(proot, toml::find<std::string>(r, "bios_thunks"));
    if (has(r, "bios_config"))
        c.bios_config_path = host_resolve(proot, toml::find<std::string>(r, "bios_config"));
    // Output goes to "generated" under the project root unless the table says otherwise.
    c.out_dir = host_resolve(proot, opt_str(r, "out_dir", "generated"));
    c.strict = opt_bool(r, "strict", true);
    c.discovery = opt_str(r, "discovery", "whole-image");
    if (c.discovery != "whole-image" && c.discovery != "reachable")
        fail("{}: [rovedeiler].discovery must be 'whole-image' or 'reachable'", p);
    // An explicit stem is taken as it stands; otherwise it is derived from the file name in the
    // text of 'exe' or 'rom', without its directories.
    c.out_stem = has(r, "out_stem") ? toml::find<std::string>(r, "out_stem")
                                    : derive_out_stem(file_name_part(exe_text));

    // Leaves the function when there are no patches, so any further key of this table has to be
    // read above this line.
    if (!has(r, "patch")) return;
    // Two sets because a patch must be unique in two ways: by its id and by the physical address
    // it changes.
    std::set<std::string> ids;
    std::set<uint32_t> addrs;
    for (const toml::value& e : toml::find(r, "patch").as_array()) {
        RovedeilerPatch patch;
        patch.id = toml::find<std::string>(e, "id");
        patch.address = hex(e, "address", "rovedeiler.patch.address");
        patch.expected = hex(e, "expected", "rovedeiler.patch.expected");
        patch.replacement = hex(e, "replacement", "rovedeiler.patch.replacement");
        patch.note = opt_str(e, "note", "");
        if (patch.id.empty()) fail("rovedeiler.patch.id must not be empty");
        // MIPS instructions are four bytes long and aligned, so an address such as 0x80010002
        // can't name one.
        if (patch.address % 4 != 0)
            fail("{}: rovedeiler patch '{}' address 0x{:08X} is not instruction-aligned", p, patch.id,
                 patch.address);
        if (!ids.insert(patch.id).second) fail("{}: duplicate [[rovedeiler.patch]] id '{}'", p, patch.id);
        // Sites are compared without their segment bits: patches at 0x80010000 and 0xA0010000
        // would change the same word, and the second is refused.
        if (!addrs.insert(phys(patch.address)).second)
            fail(
                "{}: duplicate [[rovedeiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are one "
                "site)",
                p, phys(patch.address));
        // Moved in last, after the checks and their messages are done with the patch's fields.
        c.instruction_patches.push_back(std::move(patch));
    }
}

// Reads the remaining tables in order of appearance below. The order matters for hot_funcs, which
// must be loaded before the batch list can borrow it.
void read_loading_tables(const toml::value& root, const std::string& p, GameConfig& c) {
    if (has(root, "video")) c.offer_vulkan = opt_bool(toml::find(root, "video"), "offer_vulkan", false);
    if (has(root, "data_shards")) {
        const toml::value& d = toml::find(root, "data_shards");
        if (has(d, "funcs")) hex_list(d, "funcs", "data_shards.funcs", c.data_shard_funcs);
    }
    // No presence test is needed: read_rovedeiler has already thrown if this table is missing.
    const toml::value& r = toml::find(root, "rovedeiler");
    if (has(r, "mod_instruction_sites")) {
        hex_list(r, "mod_instruction_sites", "rovedeiler.mod_instruction_sites", c.mod_instruction_sites);
        // The mask is the one used for the viewport sites. The upper limit adds what the mask
        // can't see: 0xC0010000 has clear mask bits but lies above the KSEG1 segment, so it is
        // refused.
        for (uint32_t v : c.mod_instruction_sites)
            if (v > 0xBFFFFFFFu || (v & 0x1F800003u) != 0)
                fail("mod instruction site must be aligned main RAM");
    }
    if (has(r, "mod_function_entry_funcs"))
        hex_list(r, "mod_function_entry_funcs", "rovedeiler.mod_function_entry_funcs",
                 c.mod_function_entry_funcs);
    if (has(r, "hot_funcs")) hex_list(r, "hot_funcs", "rovedeiler.hot_funcs", c.hot_funcs);
    c.load_charge_batch = opt_bool(r, "load_charge_batch", false);
    if (has(r, "load_charge_batch_funcs"))
        hex_list(r, "load_charge_batch_funcs", "rovedeiler.load_charge_batch_funcs",
                 c.load_charge_batch_funcs);
    // With batching on and no list of its own, the hot functions are used. An explicit list wins,
    // and it is kept even when batching is off.
    if (c.load_charge_batch_funcs.empty() && c.load_charge_batch) c.load_charge_batch_funcs = c.hot_funcs;

    // From here on the function deals with the vsync query alone and returns early when its table
    // is absent. Unrelated tables must be read before this point.
    if (!has(root, "load_accel")) return;
    const toml::value& la = toml::find(root, "load_accel");
    if (!has(la, "vsync_query")) return;
    const toml::value& v = toml::find(la, "vsync_query");
    static const char* const kKeys[5] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                         "timer1_cache_addr"};
    // Counts the five keys that belong together. None present means the feature is off, without an
    // error; one to four is an error; five go on to be read.
    int present = 0;
    for (const char* k : kKeys) present += has(v, k) ? 1 : 0;
    if (present == 0) return;
    if (present < 5)
        fail(
            "{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
            "timer1_cache_addr must be set together",
            p);
    c.vsync_query_func = hex(v, "func", "load_accel.vsync_query.func");
    c.vsync_query_counter_addr = hex(v, "counter_addr", "load_accel.vsync_query.counter_addr");
    c.vsync_query_gpustat_ptr_addr = hex(v, "gpustat_ptr_addr", "load_accel.vsync_query.gpustat_ptr_addr");
    c.vsync_query_timer1_ptr_addr = hex(v, "timer1_ptr_addr", "load_accel.vsync_query.timer1_ptr_addr");
    c.vsync_query_timer1_cache_addr = hex(v, "timer1_cache_addr", "load_accel.vsync_query.timer1_cache_addr");
    // These extras are looked at only once the five addresses are complete. In a table without
    // them they are skipped silently.
    if (has(v, "event_horizon_sites"))
        hex_list(v, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites",
                 c.event_horizon_sites);
    if (has(v, "event_horizon_extra_sites"))
        hex_list(v, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites",
                 c.event_horizon_extra_sites);
    c.event_horizon_any = opt_bool(v, "event_horizon_any", false);
}


// Everything after the parse, on the root; `c` already holds the paths.
void read_game_root(const toml::value& root, GameConfig& c, const Karvo::PS1ExeHeader* header) {
    // The path is used for messages. Both entry points below share this function, so a rule added
    // here holds for a parsed file and for a supplied table.
    const std::string p = detail::path_text(c.config_path);
    // [game] is preferred and [program] accepted in its place; with both present, [program] is
    // ignored.
    const char* ident = has(root, "game") ? "game" : has(root, "program") ? "program" : nullptr;
    if (ident == nullptr) fail("{}: missing [game] (or [program]) block", p);
    std::string exe_text;
    read_identity(toml::find(root, ident), p, c.project_root, c, exe_text, header);
    read_netplay(root, c);
    read_rovedeiler(root, p, c.project_root, exe_text, c);
    read_loading_tables(root, p, c);

    // Values a missing [widescreen] leaves in place.
    c.native_wide = true;
    c.offer = true;
    // Like the rest of this group, set before read_widescreen is called; assigned after it, these
    // would overwrite whatever that call stored. The hash of the overlay settings includes both
    // lists, so changing the numbers changes it for games that rely on them.
    c.cull_w_imms = {320, 321};
    c.cull_h_imms = {224, 241};
    c.bg2d_layer_base = 0x800971F8u;
    c.bg2d_ring_base = 0x800A21B8u;
    c.bg2d_map_size_addr = 0x800CD338u;
    c.bg2d_layer_stride_addr = 0x8008EC10u;
    c.bg2d_ring_cols = 64;
    c.bg2d_layer_count = 3;
    c.bg2d_layer_struct_stride = 84;
    c.bg2d_packet_cap = 1000;
    detail::read_widescreen(root, p, c);

    // The run-time options and the clamps come last, so a mistake in them is reported only when
    // everything above was accepted.
    c.runtime = parse_runtime_block(root, c.project_root);
    c.draw_distance_clamps = parse_draw_distance_clamps(root, c.config_path);
}

}  // namespace

// Turns a path into a finished config. The path is made absolute first, because the project root
// is looked up from it and the messages print it. A failure anywhere throws, so a caller that gets
// a value has a fully read config.
GameConfig load_game_config(const Path& path) {
    GameConfig c;
    c.config_path = make_absolute_config_path(path);
    const std::string p = detail::path_text(c.config_path);
    std::error_code ec;
    // Looks at the entry itself without following a link. A link to a missing file therefore gets
    // past this and fails in the read below.
    if (!std::filesystem::exists(std::filesystem::symlink_status(c.config_path, ec)))
        fail("game config not found: {}", p);
    c.project_root = find_project_root(c.config_path);

    toml::value root;
    try {
        root = read_toml_file(c.config_path, "game config");
    } catch (const toml::syntax_error& e) {
        fail("TOML syntax error in {}: {}", p, e.what());
    }
    // The null header tells read_identity to open the executable itself if the table doesn't give
    // all four layout values.
    with_type_error_sentence([&] { read_game_root(root, c, nullptr); });
    return c;
}

// The same reading for a table that is already parsed. The project root is taken from the caller
// instead of being searched for, and no test is made that config_path exists. With a header passed
// in, the executable isn't opened either.
GameConfig game_config_from_table(const toml::value& root, const Path& config_path, const Path& project_root,
                                  const Karvo::PS1ExeHeader* header) {
    GameConfig c;
    c.config_path = make_absolute_config_path(config_path);
    c.project_root = project_root;
    with_type_error_sentence([&] { read_game_root(root, c, header); });
    return c;
}

// Wraps the throwing form. On failure 'out' is untouched, because the assignment happens only
// after a complete load, and an error string that already has text keeps it. A null 'error' is
// allowed.
bool load_game_config(const Path& path, GameConfig& out, std::string* error) {
    try {
        out = load_game_config(path);
        return true;
    } catch (const std::exception& e) {
        if (error && error->empty()) *error = e.what();
        return false;
    }
}

// Tells whether a MIPS instruction is one of the accepted ALU forms and has 'reg' as a source.
// Register 0 is refused at once, as it is hard-wired to zero. For 0x28820140 (slti $v0, $a0, 320)
// the fields are op 10, rs 4, rt 2, so register 4 gives true and register 2 false.
bool draw_distance_clamp_reads(uint32_t insn, uint32_t reg) {
    if (reg < 1 || reg > 31) return false;
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, funct = insn & 63;
    // The immediate forms ADDI to XORI: rs is the source and rt the destination. LUI, opcode 15,
    // is left out because it reads no register.
    if (op >= 8 && op <= 14) return rs == reg;
    if (op != 0) return false;
    // Shifts by a constant (SLL, SRL, SRA) take their operand from rt; rs isn't a source there.
    if (funct == 0 || funct == 2 || funct == 3) return rt == reg;
    // Variable shifts, the ADD to NOR group, SLT and SLTU read both registers. Jumps, multiplies
    // and divides fall through to false.
    if (funct == 4 || funct == 6 || funct == 7 || (funct >= 32 && funct <= 39) || funct == 42 || funct == 43)
        return rs == reg || rt == reg;
    return false;
}

// Returns the clamps in file order, or an empty list when the table or its array is absent. Each
// entry is checked completely before it is added, and one bad entry refuses the whole file.
std::vector<DrawDistanceClamp> parse_draw_distance_clamps(const toml::value& root, const Path& config_path) {
    std::vector<DrawDistanceClamp> out;
    if (!has(root, "draw_distance")) return out;
    const toml::value& dd = toml::find(root, "draw_distance");
    if (!has(dd, "clamp")) return out;
    const std::string p = detail::path_text(config_path);
    std::set<uint32_t> seen;
    for (const toml::value& e : toml::find(dd, "clamp").as_array()) {
        const uint32_t address = hex(e, "address", "draw_distance.clamp.address");
        const uint32_t expected = hex(e, "expected", "draw_distance.clamp.expected");
        // Both numbers stay 64 bits wide until their ranges are checked. Narrowed first, a reg of
        // 4294967297 would turn into 1 and pass.
        const toml::integer reg = toml::find<toml::integer>(e, "reg");
        const toml::integer max = toml::find<toml::integer>(e, "max");
        if (address % 4 != 0)
            fail("{}: draw-distance clamp address 0x{:08X} is not instruction-aligned", p, address);
        // Two clamps on one instruction are refused even if they name different registers, or
        // reach it through different segments.
        if (!seen.insert(phys(address)).second)
            fail("{}: duplicate draw-distance clamp address 0x{:08X}", p, address);
        if (reg < 1 || reg > 31) fail("{}: draw-distance clamp at 0x{:08X}: reg must be 1..31", p, address);
        if (max < INT32_MIN || max > INT32_MAX)
            fail("{}: draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", p, address);
        // Comes after the range check, so the cast can't change the register number. It ties the
        // three values together: the expected word must be an instruction that uses the register
        // to be clamped.
        if (!draw_distance_clamp_reads(expected, static_cast<uint32_t>(reg)))
            fail(
                "{}: draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that "
                "reads reg {}",
                p, address, expected, reg);
        out.push_back({address, expected, static_cast<uint32_t>(reg), static_cast<int32_t>(max)});
    }
    return out;
}

}  // namespace KarvoV4
