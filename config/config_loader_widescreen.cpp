// [widescreen] of game.toml and its sub-tables: site lists, the six site
// record tables with their instruction checks, aspect-cone queues and the
// background-2D layout. Called by load_game_config (config_loader.cpp) after
// the loading tables; each record table keeps its own set of physical
// addresses for the duplicate check.
#include <set>
#include <string>

#include "config/config_loader_internal.h"

namespace KarvoV4::detail {

namespace {

// These helpers cut a 32-bit MIPS instruction word into its fields, so the readers below can check
// an expected word without a disassembler. For example 0x3C020140 gives opcode 15 (LUI), rs 0, rt
// 2 and immediate 0x140.
uint32_t op_of(uint32_t w) {
    return w >> 26;
}
uint32_t rs_of(uint32_t w) {
    return (w >> 21) & 31;
}
uint32_t rt_of(uint32_t w) {
    return (w >> 16) & 31;
}
// The immediate comes back zero-extended, although ADDIU and SLTI sign-extend it when they run. A
// negative immediate such as 0xFFFF therefore shows up as 65535 and fails the upper limits used
// below.
uint32_t imm_of(uint32_t w) {
    return w & 0xFFFF;
}
// Selects the operation only when the opcode is 0, so callers test op_of first; in other formats
// these six bits belong to the immediate.
uint32_t funct_of(uint32_t w) {
    return w & 63;
}

// Only a missing key yields the default. A key with a non-boolean value makes toml::find throw,
// unlike the lenient readers. Callers assign the result directly, so an absent key still
// overwrites the field with the default.
bool opt_bool(const toml::value& t, const char* key, bool def) {
    return t.contains(key) ? toml::find<bool>(t, key) : def;
}

// A TOML integer where wrong types count as missing.
bool lenient_int(const toml::value& t, const char* key, toml::integer* out) {
    if (!t.contains(key)) return false;
    const toml::value& v = toml::find(t, key);
    if (!v.is_integer()) return false;
    *out = v.as_integer();
    return true;
}

// Keeps the low 32 bits of the 64-bit TOML integer. Callers that cast the result to uint32_t rely
// on a negative turning into a huge number: -1 becomes 0xFFFFFFFF, so a single upper-limit test
// rejects it too. A missing key or a non-integer throws.
int32_t find_i32(const toml::value& t, const char* key) {
    return static_cast<int32_t>(static_cast<uint64_t>(toml::find<toml::integer>(t, key)));
}

// The key doubles as the tail of the field name handed to hex_list, so the TOML key and the
// reported name can't drift apart. An absent key leaves out as it was.
void cull_list(const toml::value& cull, const char* key, std::vector<uint32_t>& out) {
    if (cull.contains(key)) hex_list(cull, key, fmt::format("widescreen.cull.{}", key), out);
}

// Each entry pairs an address with the instruction word expected there. The word must load a
// constant, which is why the checks depend on its opcode. Entries are stored one by one as they
// pass, so the order in the file is kept.
void read_signed_x_bounds(const toml::value& ws, const std::string& p, GameConfig& c) {
    if (!ws.contains("signed_x_bound")) return;
    std::set<uint32_t> seen;
    for (const toml::value& e : toml::find(ws, "signed_x_bound").as_array()) {
        const uint32_t address = hex(e, "address", "widescreen.signed_x_bound.address");
        const uint32_t expected = hex(e, "expected", "widescreen.signed_x_bound.expected");
        const uint32_t op = op_of(expected);
        // LUI is accepted on its opcode alone; the operand checks below apply to ADDIU (9) and ORI
        // (13).
        if (op == 15) {
        } else if (op == 9 || op == 13) {
            // With $zero as source, ADDIU and ORI simply load their immediate. 0x24020140 passes:
            // opcode 9, rs 0, rt 2, immediate 320. With another source register the result would
            // depend on run-time state.
            if (rs_of(expected) != 0)
                fail("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero", p);
            // Register 0 is hardwired to zero, so an instruction that targets it loads nothing.
            if (rt_of(expected) == 0)
                fail("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero", p);
            if (imm_of(expected) == 0)
                fail(
                    "{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen "
                    "edge",
                    p);
        } else {
            fail("{}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI", p);
        }
        // The set holds phys(address), not the address as written, so two spellings of one
        // physical location collide. The message still prints the address from the file. This and
        // the other checks count on fail not returning, because the record is stored right after.
        if (!seen.insert(phys(address)).second)
            fail("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", p, address);
        c.signed_x_bounds.push_back({address, expected});
    }
}

// An absent key leaves out unchanged, so the caller's zeros stand. A present key must hold exactly
// three hex strings; a bare TOML integer throws in toml::get.
void read_triple(const toml::value& ac, const char* key, const std::string& p, uint32_t out[3]) {
    if (!ac.contains(key)) return;
    const toml::array& arr = toml::find(ac, key).as_array();
    if (arr.size() != 3)
        fail("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", p, key);
    const std::string field = fmt::format("widescreen.cull.aspect_cone.{}", key);
    for (size_t i = 0; i < 3; ++i) out[i] = parse_hex(toml::get<std::string>(arr[i]), field);
}

// Lets one site override a register that the aspect_cone table sets for all sites; def is that
// table-wide value, which has already been range-checked. A negative override wraps to a large
// unsigned value and fails the limit of 31.
uint32_t site_reg(const toml::value& e, const char* key, uint32_t def, const std::string& p) {
    if (!e.contains(key)) return def;
    const uint32_t v = static_cast<uint32_t>(find_i32(e, key));
    if (v > 31) fail("{}: [[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", p, key);
    return v;
}

// Reads the table-wide values into locals, validates them, then reads the sites, which use the
// table's registers as defaults. The scalar and queue fields of c are written only at the end,
// after every check, while sites are appended as they pass.
void read_aspect_cone(const toml::value& cull, const std::string& p, GameConfig& c) {
    const toml::value& ac = toml::find(cull, "aspect_cone");
    const uint32_t forward =
        hex(ac, "forward_addr", fmt::format("widescreen.cull.aspect_cone.{}", "forward_addr"));
    // The offset and the four registers are mandatory, since toml::find throws on a missing key,
    // whereas the two pixel and queue settings further down may be left out.
    const uint32_t type_off = static_cast<uint32_t>(find_i32(ac, "object_type_offset"));
    const uint32_t obj = static_cast<uint32_t>(find_i32(ac, "object_reg"));
    const uint32_t xr = static_cast<uint32_t>(find_i32(ac, "x_reg"));
    const uint32_t zr = static_cast<uint32_t>(find_i32(ac, "z_reg"));
    const uint32_t yr = static_cast<uint32_t>(find_i32(ac, "y_reg"));
    // Both start at 0 because lenient_int writes nothing when the key is absent or is not an
    // integer.
    toml::integer hyst_i = 0, reserve_i = 0;
    lenient_int(ac, "hysteresis_pixels", &hyst_i);
    lenient_int(ac, "queue_reserve", &reserve_i);
    const uint32_t hyst = static_cast<uint32_t>(hyst_i), reserve = static_cast<uint32_t>(reserve_i);

    // The values are unsigned by now, so these upper limits also catch negatives: an offset of -4
    // has become 0xFFFFFFFC.
    if (type_off > 65535)
        fail("{}: [widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]", p);
    if (obj > 31 || xr > 31 || zr > 31 || yr > 31)
        fail("{}: [widescreen.cull.aspect_cone] register indices must be in [0, 31]", p);
    if (hyst > 256 || reserve > 256)
        fail("{}: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]", p);
    // Bit 0 must be clear, as MIPS halfword loads need an even address.
    if (forward & 1) fail("{}: [widescreen.cull.aspect_cone] forward_addr must be halfword-aligned", p);

    // Zeros stand for absent keys. For capacities that amounts to making the key mandatory,
    // because 0 fails the minimum of 1 in the loop below.
    uint32_t counts[3] = {0, 0, 0}, caps[3] = {0, 0, 0}, masks[3] = {0, 0, 0};
    read_triple(ac, "queue_count_addrs", p, counts);
    if (ac.contains("queue_capacities")) {
        const toml::array& arr = toml::find(ac, "queue_capacities").as_array();
        if (arr.size() != 3)
            fail("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", p,
                 "queue_capacities");
        for (size_t i = 0; i < 3; ++i) {
            const toml::integer v = toml::get<toml::integer>(arr[i]);
            if (v < 0)
                fail("{}: [widescreen.cull.aspect_cone] {} values must be non-negative", p,
                     "queue_capacities");
            // Clamping before the cast keeps an oversized value from wrapping into the valid
            // range. 0x100000001 would otherwise turn into 1 and be accepted; clamped to
            // 0xFFFFFFFF it fails the limit of 32767.
            caps[i] = static_cast<uint32_t>(v > 0xFFFFFFFFll ? 0xFFFFFFFFll : v);
        }
    }
    read_triple(ac, "queue_type_masks", p, masks);
    // The three arrays are parallel: index i describes one queue by its count address, capacity
    // and type mask, so their order in the file must match.
    for (int i = 0; i < 3; ++i) {
        if (counts[i] & 1)
            fail("{}: [widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned", p);
        if (caps[i] < 1 || caps[i] > 32767)
            fail("{}: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]", p);
        // The reserve must leave at least one usable slot in each queue. With a capacity of 8, a
        // reserve of 7 passes and 8 fails.
        if (reserve >= caps[i])
            fail("{}: [widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity",
                 p);
        // Each mask is compared with the ones before it, which covers every pair once. Masks 1, 2
        // and 3 fail at the third, since 3 shares bits with both others. A zero mask overlaps
        // nothing.
        if ((i == 1 && (masks[1] & masks[0])) || (i == 2 && (masks[2] & (masks[0] | masks[1]))))
            fail("{}: [widescreen.cull.aspect_cone] queue_type_masks must not overlap", p);
    }
    if (!ac.contains("sites"))
        fail("{}: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry", p);

    std::set<uint32_t> seen;
    for (const toml::value& e : toml::find(ac, "sites").as_array()) {
        WidescreenAspectConeSite s{};
        s.address = hex(e, "address", "widescreen.cull.aspect_cone.sites.address");
        s.expected = hex(e, "expected", "widescreen.cull.aspect_cone.sites.expected");
        int32_t threshold;
        // The mask keeps the opcode, shift amount and function bits and ignores the three
        // registers, so it matches any SLT rd,rs,rt. SLT carries no immediate to take a threshold
        // from; -1 is out of range and forces the entry to supply cosine_threshold.
        if ((s.expected & 0xFC0007FFu) == 0x2Au) {
            threshold = -1;
        } else {
            if (op_of(s.expected) != 10)
                fail("{}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT", p);
            // SLTI holds its comparison constant in the immediate, which becomes the default
            // threshold. For 0x28420200 that is 512.
            threshold = static_cast<int32_t>(imm_of(s.expected));
        }
        toml::integer ct = 0;
        // An explicit value wins over the one taken from the instruction. One of the wrong type
        // counts as missing, so an SLTI site falls back to its immediate and an SLT site fails
        // below.
        if (lenient_int(e, "cosine_threshold", &ct))
            threshold = static_cast<int32_t>(static_cast<uint64_t>(ct));
        // Runs after the override, so it judges the value in effect whichever source it came from.
        // A negative SLTI immediate also ends here, having been read as 32768 or more.
        if (threshold < 1 || threshold > 1023)
            fail(
                "{}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is "
                "required "
                "for SLT)",
                p);
        s.cosine_threshold = threshold;
        s.object_reg = site_reg(e, "object_reg", obj, p);
        s.x_reg = site_reg(e, "x_reg", xr, p);
        s.z_reg = site_reg(e, "z_reg", zr, p);
        s.y_reg = site_reg(e, "y_reg", yr, p);
        s.queue_guard = lenient_bool(e, "queue_guard", true);
        // MIPS instructions are four bytes wide and must start on a multiple of four.
        if (s.address % 4 != 0)
            fail("{}: aspect-cone address 0x{:08X} is not instruction-aligned", p, s.address);
        if (!seen.insert(phys(s.address)).second)
            fail("{}: duplicate aspect-cone address 0x{:08X}", p, s.address);
        c.aspect_cone_sites.push_back(s);
    }

    // Reached only when the table and all its sites have passed.
    c.aspect_cone_forward_addr = forward;
    c.aspect_cone_object_type_offset = type_off;
    c.aspect_cone_object_reg = obj;
    c.aspect_cone_x_reg = xr;
    c.aspect_cone_z_reg = zr;
    c.aspect_cone_y_reg = yr;
    c.aspect_cone_hysteresis_pixels = hyst;
    c.aspect_cone_queue_reserve = reserve;
    for (int i = 0; i < 3; ++i) {
        c.aspect_cone_queue_count_addrs[i] = counts[i];
        c.aspect_cone_queue_capacities[i] = caps[i];
        c.aspect_cone_queue_type_masks[i] = masks[i];
    }
}

// An absent key gives 0, which the caller stores. Casting to 64-bit unsigned first makes a
// negative number enormous, so the one comparison rejects it as well.
uint32_t guard_value(const toml::value& cull, const char* key, const std::string& p) {
    if (!cull.contains(key)) return 0;
    const uint64_t v = static_cast<uint64_t>(toml::find<toml::integer>(cull, key));
    if (v > 256) fail("{}: [widescreen.cull] {} must be in [0, 256]", p, key);
    return static_cast<uint32_t>(v);
}

// Every key of the cull table is optional. Absent site lists, record tables and clip_edge_width
// leave c as it was, but the guard pixels and the two auto switches are reset to 0 and false.
void read_cull(const toml::value& ws, const std::string& p, GameConfig& c) {
    const toml::value& cull = toml::find(ws, "cull");
    cull_list(cull, "bias_sites", c.cull_bias);
    cull_list(cull, "bias_lower_sites", c.cull_bias_lower);
    cull_list(cull, "range_sites", c.cull_range);
    cull_list(cull, "a1_sites", c.cull_a1);
    cull_list(cull, "screen_x_sites", c.cull_screen_x);
    cull_list(cull, "slti_sites", c.cull_slti);
    cull_list(cull, "slti_lower_sites", c.cull_slti_lower);
    cull_list(cull, "bltz_sites", c.cull_bltz);
    cull_list(cull, "negsub_sites", c.cull_negsub);
    cull_list(cull, "vxrange_sites", c.cull_vxrange);
    cull_list(cull, "depth_sites", c.cull_depth);
    cull_list(cull, "plane_nx_sites", c.cull_plane_nx);
    cull_list(cull, "xclip_load_sites", c.cull_xclip_load);
    cull_list(cull, "nclip_keep_sites", c.cull_nclip_keep);
    cull_list(cull, "nclip_exact_sites", c.cull_nclip_exact);
    cull_list(cull, "branch_keep_sites", c.cull_branch_keep);
    cull_list(cull, "bgez_sites", c.cull_bgez);
    cull_list(cull, "clip_edge_x_load_sites", c.cull_clip_edge_x_load);

    if (cull.contains("clip_edge_width")) {
        const toml::integer w = toml::find<toml::integer>(cull, "clip_edge_width");
        // Checked at 64 bits before the cast, so a large number can't be truncated into the valid
        // range.
        if (w < 1 || w > 1024) fail("{}: [widescreen.cull] clip_edge_width must be 1..1024", p);
        c.cull_clip_edge_width = static_cast<int32_t>(w);
    }

    if (cull.contains("masked_reject")) {
        std::set<uint32_t> seen;
        for (const toml::value& e : toml::find(cull, "masked_reject").as_array()) {
            const uint32_t address = hex(e, "address", "widescreen.cull.masked_reject.address");
            const uint32_t expected = hex(e, "expected", "widescreen.cull.masked_reject.expected");
            const uint32_t mask = hex(e, "reject_mask", "widescreen.cull.masked_reject.reject_mask");
            // The word must be BNE rs,$zero with a real source register, that is, a branch taken
            // when a register is non-zero. 0x14400003 fits: opcode 5, rs 2, rt 0. With rs also
            // $zero the branch could never be taken.
            if (op_of(expected) != 5 || rt_of(expected) != 0 || rs_of(expected) == 0 || address % 4 != 0 ||
                mask == 0)
                fail("masked_reject needs aligned BNE reg,zero and nonzero reject_mask");
            if (!seen.insert(phys(address)).second) fail("duplicate masked_reject address");
            c.cull_masked_reject.push_back({address, expected, mask});
            // The test follows the insertion, so exactly 256 sites pass and the 257th fails.
            if (c.cull_masked_reject.size() > 256) fail("masked_reject supports at most 256 sites");
        }
    }

    if (cull.contains("keep")) {
        std::set<uint32_t> seen;
        for (const toml::value& e : toml::find(cull, "keep").as_array()) {
            const uint32_t address = hex(e, "address", "widescreen.cull.keep.address");
            const uint32_t expected = hex(e, "expected", "widescreen.cull.keep.expected");
            // Read as 64-bit unsigned so that a negative result fails the test against 1 below.
            const uint64_t result = static_cast<uint64_t>(toml::find<toml::integer>(e, "result"));
            const uint32_t op = op_of(expected), fn = funct_of(expected);
            // Accepts the four set-on-less-than forms: opcodes 10 and 11 with an immediate, or
            // opcode 0 with function 42 or 43. All of them write 0 or 1, which is why result is
            // limited to those two values.
            if (!(op == 10 || op == 11 || (op == 0 && (fn == 42 || fn == 43))))
                fail("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", p);
            if (result > 1) fail("{}: [[widescreen.cull.keep]] result must be 0 or 1", p);
            if (!seen.insert(phys(address)).second)
                fail("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", p, address);
            c.cull_keep.push_back({address, expected, static_cast<uint32_t>(result)});
        }
    }

    if (cull.contains("scale")) {
        std::set<uint32_t> seen;
        for (const toml::value& e : toml::find(cull, "scale").as_array()) {
            const uint32_t address = hex(e, "address", "widescreen.cull.scale.address");
            const uint32_t expected = hex(e, "expected", "widescreen.cull.scale.expected");
            const std::string operand = toml::find<std::string>(e, "operand");
            if (operand != "rs" && operand != "rt")
                fail("{}: [[widescreen.cull.scale]] operand must be rs or rt", p);
            const toml::integer half = toml::find<toml::integer>(e, "half_extent");
            if (half < 1 || half > 1024) fail("{}: [[widescreen.cull.scale]] half_extent must be 1..1024", p);
            // Only the register forms are accepted here, because operand picks between rs and rt
            // and the immediate forms have no second source register.
            if (!(op_of(expected) == 0 && (funct_of(expected) == 42 || funct_of(expected) == 43)))
                fail("{}: [[widescreen.cull.scale]] expected must be SLT/SLTU", p);
            if (!seen.insert(phys(address)).second)
                fail("{}: duplicate [[widescreen.cull.scale]] address 0x{:08X}", p, address);
            // The operand name is stored as a number: 0 for rs, 1 for rt.
            c.cull_scale.push_back(
                {address, expected, operand == "rt" ? 1u : 0u, static_cast<uint32_t>(half)});
        }
    }

    if (cull.contains("angle")) {
        std::set<uint32_t> seen;
        for (const toml::value& e : toml::find(cull, "angle").as_array()) {
            const uint32_t address = hex(e, "address", "widescreen.cull.angle.address");
            const uint32_t expected = hex(e, "expected", "widescreen.cull.angle.expected");
            const uint32_t op = op_of(expected), imm = imm_of(expected);
            // With rs as $zero, ADDI and ADDIU load a constant, which must lie in 1 to 1023.
            // 0x24020100 passes with opcode 9 and immediate 256. Negative constants read as 32768
            // or more and fail.
            if (!((op == 8 || op == 9) && rs_of(expected) == 0 && imm >= 1 && imm <= 1023))
                fail(
                    "{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, "
                    "1023]",
                    p);
            if (address % 4 != 0)
                fail("{}: cull-angle address 0x{:08X} is not instruction-aligned", p, address);
            if (!seen.insert(phys(address)).second)
                fail("{}: duplicate cull-angle address 0x{:08X}", p, address);
            c.cull_angle.push_back({address, expected});
        }
    }

    if (cull.contains("aspect_cone")) read_aspect_cone(cull, p, c);

    c.cull_guard_pixels = guard_value(cull, "guard_pixels", p);
    c.cull_activation_guard_pixels = guard_value(cull, "activation_guard_pixels", p);
    if (cull.contains("screen_w_imms")) {
        // Emptied first so that values already in the list don't survive beside those from the
        // file. Without the key the existing list stays; the height list works the same way.
        c.cull_w_imms.clear();
        cull_list(cull, "screen_w_imms", c.cull_w_imms);
    }
    if (cull.contains("screen_h_imms")) {
        c.cull_h_imms.clear();
        cull_list(cull, "screen_h_imms", c.cull_h_imms);
    }
    c.auto_screen_x = opt_bool(cull, "auto_screen_x", false);
    c.auto_backdrop = opt_bool(cull, "auto_backdrop", false);
}

// An absent key gives def, while a present but malformed value goes through hex instead of falling
// back to the default.
uint32_t bg2d_hex(const toml::value& b, const char* key, uint32_t def) {
    return b.contains(key) ? hex(b, key, fmt::format("widescreen.bg2d.{}", key)) : def;
}

uint32_t bg2d_count(const toml::value& b, const char* key, uint32_t def) {
    if (!b.contains(key)) return def;
    const toml::integer v = toml::find<toml::integer>(b, key);
    // Zero is refused too, which the power-of-two test in read_bg2d depends on.
    if (v < 1 || v > 0xFFFFFFFFll) fail("widescreen.bg2d.{} must be a positive 32-bit integer", key);
    return static_cast<uint32_t>(v);
}

// Runs only when the bg2d table exists, so the defaults given here apply to a table that omits a
// key. Without the table, the fields of c keep what they held before.
void read_bg2d(const toml::value& ws, GameConfig& c) {
    const toml::value& b = toml::find(ws, "bg2d");
    c.bg2d_count_site = bg2d_hex(b, "count_site", 0);
    c.bg2d_startcol_site = bg2d_hex(b, "startcol_site", 0);
    c.bg2d_startx_site = bg2d_hex(b, "startx_site", 0);
    c.bg2d_stream_left_site = bg2d_hex(b, "stream_left_site", 0);
    c.bg2d_stream_right_site = bg2d_hex(b, "stream_right_site", 0);
    c.bg2d_bufbase_site = bg2d_hex(b, "bufbase_site", 0);
    c.bg2d_cap_site = bg2d_hex(b, "cap_site", 0);
    c.bg2d_layer_base = bg2d_hex(b, "layer_base", 0x800971F8u);
    c.bg2d_ring_base = bg2d_hex(b, "ring_base", 0x800A21B8u);
    c.bg2d_map_size_addr = bg2d_hex(b, "map_size_addr", 0x800CD338u);
    c.bg2d_layer_stride_addr = bg2d_hex(b, "layer_stride_addr", 0x8008EC10u);
    c.bg2d_ring_cols = bg2d_count(b, "ring_cols", 64);
    c.bg2d_layer_count = bg2d_count(b, "layer_count", 3);
    c.bg2d_layer_struct_stride = bg2d_count(b, "layer_struct_stride", 84);
    c.bg2d_packet_cap = bg2d_count(b, "packet_cap", 1000);
    // A power of two has a single bit set, so clearing its lowest set bit leaves nothing: 64 & 63
    // is 0, but 48 & 47 is 32 and fails. Zero would slip through this test, but bg2d_count has
    // already ruled it out.
    if ((c.bg2d_ring_cols & (c.bg2d_ring_cols - 1)) != 0)
        fail("widescreen.bg2d.ring_cols must be a power of two");
    c.bg2d_init_func = bg2d_hex(b, "init_func", 0);
}

}  // namespace

// Without a widescreen table nothing in c changes, so defaults such as native_wide = true are
// applied here only when the table is present, even if it is empty.
void read_widescreen(const toml::value& root, const std::string& p, GameConfig& c) {
    if (!root.contains("widescreen")) return;
    const toml::value& ws = toml::find(root, "widescreen");

    if (ws.contains("sprite_tag_funcs"))
        hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs", c.sprite_tag_funcs);
    if (ws.contains("sprite_anchor_addr"))
        c.sprite_anchor_addr = hex(ws, "sprite_anchor_addr", "widescreen.sprite_anchor_addr");
    // Tests the stored values after both keys have been read, so their order in the file doesn't
    // matter. An anchor address given as 0 counts as not set.
    if (!c.sprite_tag_funcs.empty() && c.sprite_anchor_addr == 0)
        fail("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", p);
    c.hud_sprt_squash = opt_bool(ws, "hud_sprt_squash", false);
    c.auto_ui_squash = opt_bool(ws, "auto_ui_squash", false);
    if (ws.contains("auto_ui_anchor")) {
        const std::string v = toml::find<std::string>(ws, "auto_ui_anchor");
        // Unknown words are refused instead of being treated as the other choice. Without the key
        // the flag keeps its earlier value.
        if (v != "edges" && v != "in_place")
            fail("{}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"{}\"", p, v);
        c.auto_ui_in_place = v == "in_place";
    }
    if (ws.contains("auto_ui_size")) {
        const std::string v = toml::find<std::string>(ws, "auto_ui_size");
        if (v != "original" && v != "proportional")
            fail("{}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"{}\"", p, v);
        c.auto_ui_proportional = v == "proportional";
    }
    c.full_2d = opt_bool(ws, "full_2d", false);
    c.gte_game_mode = opt_bool(ws, "gte_game_mode", false);
    c.precise_nclip = opt_bool(ws, "precise_nclip", false);

    const bool g_addr = ws.contains("gameplay_state_addr"), g_vals = ws.contains("gameplay_state_values");
    // Either key alone is an error, so testing g_addr below is enough to know that both are
    // present.
    if (g_addr != g_vals)
        fail("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together", p);
    if (g_addr) {
        c.gameplay_state_addr = hex(ws, "gameplay_state_addr", "widescreen.gameplay_state_addr");
        hex_list(ws, "gameplay_state_values", "widescreen.gameplay_state_values", c.gameplay_state_values);
        if (c.gameplay_state_values.empty())
            fail("{}: [widescreen] gameplay_state_values must not be empty", p);
    }

    c.native_wide = opt_bool(ws, "native_wide", true);
    c.nw_hud_corners = opt_bool(ws, "nw_hud_corners", false);
    const bool has_lo = ws.contains("nw_left_hud_packet_lo"), has_hi = ws.contains("nw_left_hud_packet_hi");
    // The two bounds depend on each other as well, and has_lo then stands for both.
    if (has_lo != has_hi)
        fail("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together", p);
    if (has_lo) {
        c.nw_left_hud_packet_lo = hex(ws, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo");
        c.nw_left_hud_packet_hi = hex(ws, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi");
        // Strictly less, so equal bounds are rejected as an empty range.
        if (!(c.nw_left_hud_packet_lo < c.nw_left_hud_packet_hi))
            fail("{}: [widescreen] nw_left_hud_packet range is empty or reversed", p);
    }
    c.nw_backdrop = opt_bool(ws, "nw_backdrop", false);
    c.clear_reveal = opt_bool(ws, "clear_reveal", false);
    c.nw_flat_backdrop = opt_bool(ws, "nw_flat_backdrop", false);
    c.nw_phase_backdrop = opt_bool(ws, "nw_phase_backdrop", false);
    c.nw_textured_edges = opt_bool(ws, "nw_textured_edges", false);
    if (ws.contains("nw_textured_edge_scale")) {
        const int32_t s = find_i32(ws, "nw_textured_edge_scale");
        // Zero is allowed as a separate value outside the 100 to 400 range; 1 to 99 and negatives
        // are refused.
        if (s != 0 && (s < 100 || s > 400))
            fail("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", p);
        c.nw_textured_edge_scale = s;
    }
    c.nw_full_mirror = opt_bool(ws, "nw_full_mirror", false);
    read_signed_x_bounds(ws, p, c);

    c.offer = opt_bool(ws, "offer", true);
    c.offer_ultrawide = opt_bool(ws, "offer_ultrawide", false);
    c.adaptive_view = opt_bool(ws, "adaptive_view", false);

    if (ws.contains("cull")) read_cull(ws, p, c);
    if (ws.contains("bg2d")) read_bg2d(ws, c);
    // Within backdrop and dome each list is optional on its own, so an empty sub-table is accepted
    // and changes nothing.
    if (ws.contains("backdrop")) {
        const toml::value& bd = toml::find(ws, "backdrop");
        if (bd.contains("x_sites")) hex_list(bd, "x_sites", "widescreen.backdrop.x_sites", c.backdrop_x);
        if (bd.contains("unsquash_funcs"))
            hex_list(bd, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs", c.backdrop_unsquash);
    }
    if (ws.contains("dome")) {
        const toml::value& dm = toml::find(ws, "dome");
        if (dm.contains("call_sites"))
            hex_list(dm, "call_sites", "widescreen.dome.call_sites", c.dome_call_sites);
    }
}

}  // namespace KarvoV4::detail
