// [widescreen] of game.toml: scalar checks, the six site record tables,
// aspect-cone queues, background-2D values, and the lists with defaults.
#include <gtest/gtest.h>

#include "config_test_util.h"

using namespace KarvoV4;
using cfgtest::ConfigDir;
using cfgtest::kBase;

namespace {

// The body follows the base text directly, so it should open with a table header of its own; a
// bare key would join whatever table the base text ended in.
std::string ws(const std::string& body) {
    return std::string(kBase) + body;
}

// A valid aspect-cone table; `extra` lands inside it, `sites` after it.
std::string cone(const std::string& extra, const std::string& sites = "sites = []\n") {
    // The order matters in TOML: a [[...sites]] header ends the table above it, so extra keys have
    // to come first. The default "sites = []" supplies the key without any entry, and passing an
    // empty string removes the key altogether.
    return ws(
        "[widescreen.cull.aspect_cone]\nforward_addr = \"0x80012340\"\nobject_type_offset = 4\n"
        "object_reg = 1\nx_reg = 2\nz_reg = 3\ny_reg = 4\nqueue_capacities = [8, 8, 8]\n" +
        extra + sites);
}

// The extra lines come last and so belong to this entry, which is how a test gives one site its
// own register or threshold. Address and instruction word are hex text, not TOML integers.
std::string site(const char* address, const char* expected, const std::string& extra = "") {
    return fmt::format("[[widescreen.cull.aspect_cone.sites]]\naddress = \"{}\"\nexpected = \"{}\"\n{}",
                       address, expected, extra);
}

}  // namespace

// Each row adds one problem to a valid base and compares the complete message. Most rows start
// with the prefix from d, but the hex conversion error names the field by its dotted path without
// that prefix.
TEST(WidescreenConfig, widescreen_table_messages) {
    ConfigDir d;
    const std::string p = d.prefix();
    struct Case {
        std::string body;
        std::string message;
    } cases[] = {
        {"[widescreen]\nsprite_tag_funcs = [\"0x80010000\"]\n",
         p + "[widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"[widescreen]\nsprite_tag_funcs = [\"0x80010000\"]\nsprite_anchor_addr = \"0\"\n",
         p + "[widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"[widescreen]\nauto_ui_anchor = \"In_Place\"\n",
         p + "[widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"In_Place\""},
        {"[widescreen]\nauto_ui_size = \"big\"\n",
         p + "[widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"big\""},
        {"[widescreen]\ngameplay_state_addr = \"1\"\n",
         p + "[widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
        {"[widescreen]\ngameplay_state_addr = \"1\"\ngameplay_state_values = []\n",
         p + "[widescreen] gameplay_state_values must not be empty"},
        {"[widescreen]\nnw_left_hud_packet_hi = \"1\"\n",
         p + "[widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
        {"[widescreen]\nnw_left_hud_packet_lo = \"5\"\nnw_left_hud_packet_hi = \"5\"\n",
         p + "[widescreen] nw_left_hud_packet range is empty or reversed"},
        {"[widescreen]\nnw_textured_edge_scale = 99\n",
         p + "[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"[widescreen]\nnw_textured_edge_scale = 401\n",
         p + "[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"[widescreen]\nnw_textured_edge_scale = -1\n",
         p + "[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"[widescreen]\nsprite_tag_funcs = [\"nope\"]\n",
         "config field 'widescreen.sprite_tag_funcs': expected hex string, got 'nope' (stoul)"},
    };
    // An anchor address of "0" counts as absent. Equal low and high ends make an empty range, so
    // the high end is exclusive. For the edge scale 0 is the one value outside 100 to 400 that
    // passes; 99, 401 and -1 sit next to the limits. Words are matched with their case, so
    // "In_Place" is refused.
    for (const Case& c : cases) EXPECT_EQ(d.error_of(ws(c.body)), c.message) << c.body;
    // A value of the wrong TOML type is not turned into a message of the loader: the parser
    // library's type_error passes through. This differs from the lenient user settings reader.
    EXPECT_THROW(d.load(ws("[widescreen]\nfull_2d = 1\n")), toml::type_error);
    // The bare key is put in front of the base text because a top-level key has to come before the
    // first table header.
    EXPECT_THROW(d.load("widescreen = 3\n" + ws("")), toml::type_error);
}

// One file with accepted values, several of them at a limit, to show that they reach the right
// fields.
TEST(WidescreenConfig, widescreen_values) {
    ConfigDir d;
    const GameConfig c = d.load(
        ws("[widescreen]\nsprite_tag_funcs = [\"0x80010000\", \"0x80010000\"]\nsprite_anchor_addr = "
           "\"0x80020000\"\n"
           "auto_ui_anchor = \"in_place\"\nauto_ui_size = \"proportional\"\nnative_wide = false\n"
           "nw_left_hud_packet_lo = \"0x00000010\"\nnw_left_hud_packet_hi = "
           "\"0x80000000\"\nnw_textured_edge_scale = 400\n"
           "gameplay_state_addr = \"0x80030000\"\ngameplay_state_values = [\"1\", \"2\"]\noffer = false\n"
           "offer_ultrawide = true\nadaptive_view = true\n"
           "[widescreen.backdrop]\nx_sites = [\"7\"]\n[widescreen.dome]\ncall_sites = [\"8\", \"9\"]\n"));
    // The same address is listed twice and both copies are kept: this list is neither sorted nor
    // stripped of duplicates.
    EXPECT_EQ(c.sprite_tag_funcs, (std::vector<uint32_t>{0x80010000u, 0x80010000u}));
    EXPECT_TRUE(c.auto_ui_in_place);
    EXPECT_TRUE(c.auto_ui_proportional);
    EXPECT_FALSE(c.native_wide);
    // The low end is 0x10. As signed numbers 0x80000000 would be negative and the range reversed,
    // so the comparison has to be unsigned.
    EXPECT_EQ(c.nw_left_hud_packet_hi, 0x80000000u);
    EXPECT_EQ(c.nw_textured_edge_scale, 400);
    EXPECT_EQ(c.gameplay_state_values, (std::vector<uint32_t>{1, 2}));
    EXPECT_FALSE(c.offer);
    EXPECT_TRUE(c.offer_ultrawide);
    EXPECT_TRUE(c.adaptive_view);
    EXPECT_EQ(c.backdrop_x, (std::vector<uint32_t>{7}));
    // The [widescreen.backdrop] table is present but lacks this key, which gives an empty list and
    // no error.
    EXPECT_TRUE(c.backdrop_unsquash.empty());
    EXPECT_EQ(c.dome_call_sites, (std::vector<uint32_t>{8, 9}));
    EXPECT_EQ(c.cull_w_imms, (std::vector<uint32_t>{320, 321}));  // no [widescreen.cull]
}

// The loader decodes the expected instruction word and refuses kinds it cannot patch. The words
// follow the MIPS layout: the top six bits are the opcode, then come rs, rt and a 16-bit
// immediate.
TEST(WidescreenConfig, signed_x_bound_instruction_checks) {
    ConfigDir d;
    const std::string p = d.prefix();
    auto entry = [](const char* a, const char* e) {
        return fmt::format("[[widescreen.signed_x_bound]]\naddress = \"{}\"\nexpected = \"{}\"\n", a, e);
    };
    struct Case {
        std::string body;
        std::string message;
    } cases[] = {
        {entry("0x80010000", "0x3C000001"), ""},  // LUI with rt 0
        {entry("0x80010002", "0x2402FFC0"), ""},  // ADDIU rs 0, rt 2, no alignment check
        {entry("0x80010000", "0x24020000"),
         p + "[[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge"},
        {entry("0x80010000", "0x24220010"),
         p + "[[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"},
        {entry("0x80010000", "0x34000010"),
         p + "[[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero"},
        {entry("0x80010000", "0x00000000"),
         p + "[[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"},
        {entry("0x80010000", "0x3C000001") + entry("0xA0010000", "0x3C000001"),
         p + "duplicate [[widescreen.signed_x_bound]] address 0xA0010000"},
    };
    // An empty message means that the text loads. 0x24220010 is ADDIU with rs 1, so it adds to a
    // register instead of loading a constant; 0x34000010 is ORI into register 0, where the result
    // is lost. 0x80010000 and 0xA0010000 are the cached and uncached views of one physical
    // address, so they count as duplicates, and the message quotes the second spelling.
    for (const Case& c : cases) EXPECT_EQ(d.error_of(ws("[widescreen]\n" + c.body)), c.message) << c.body;
}

// The accepted text uses the limits themselves, 1024, 256 and 0, and the refused ones below use
// the neighbours 0, -1 and 257.
TEST(WidescreenConfig, cull_lists_and_screen_immediates) {
    ConfigDir d;
    const GameConfig c =
        d.load(ws("[widescreen.cull]\nbias_sites = [\"1\", \"1\"]\nbranch_keep_sites = [\"2\"]\n"
                  "bgez_sites = [\"3\"]\nclip_edge_x_load_sites = [\"4\"]\nclip_edge_width = 1024\n"
                  "screen_w_imms = []\nscreen_h_imms = [\"0x100\"]\nguard_pixels = 256\n"
                  "activation_guard_pixels = 0\nauto_screen_x = true\n"));
    // Repeated addresses are kept in this plain list too, unlike in the record tables, where a
    // second entry for the same address is an error.
    EXPECT_EQ(c.cull_bias, (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(c.cull_branch_keep, (std::vector<uint32_t>{2}));
    EXPECT_EQ(c.cull_bgez, (std::vector<uint32_t>{3}));
    EXPECT_EQ(c.cull_clip_edge_x_load, (std::vector<uint32_t>{4}));
    EXPECT_EQ(c.cull_clip_edge_width, 1024);
    // An explicit empty list replaces the default of 320 and 321. Only a missing key brings the
    // default, so a game can switch this matching off.
    EXPECT_TRUE(c.cull_w_imms.empty());
    EXPECT_EQ(c.cull_h_imms, (std::vector<uint32_t>{0x100}));
    EXPECT_EQ(c.cull_guard_pixels, 256u);
    EXPECT_TRUE(c.auto_screen_x);
    const std::string p = d.prefix();
    EXPECT_EQ(d.error_of(ws("[widescreen.cull]\nclip_edge_width = 0\n")),
              p + "[widescreen.cull] clip_edge_width must be 1..1024");
    EXPECT_EQ(d.error_of(ws("[widescreen.cull]\nguard_pixels = -1\n")),
              p + "[widescreen.cull] guard_pixels must be in [0, 256]");
    EXPECT_EQ(d.error_of(ws("[widescreen.cull]\nactivation_guard_pixels = 257\n")),
              p + "[widescreen.cull] activation_guard_pixels must be in [0, 256]");
    EXPECT_EQ(d.error_of(ws("[widescreen.cull]\nrange_sites = [\"x\"]\n")),
              "config field 'widescreen.cull.range_sites': expected hex string, got 'x' (stoul)");
}

// A site must be a BNE that compares a register with zero, be aligned to four bytes and have a
// nonzero mask. One message covers these conditions, so the rows differ in the condition they
// break.
TEST(WidescreenConfig, masked_reject_sites) {
    ConfigDir d;
    auto entry = [](uint32_t a, const char* e, const char* m) {
        return fmt::format(
            "[[widescreen.cull.masked_reject]]\naddress = \"0x{:08X}\"\nexpected = \"{}\"\n"
            "reject_mask = \"{}\"\n",
            a, e, m);
    };
    const char* bne = "0x14400005";  // bne v0, zero
    // The tuples hold word, mask, address, while entry takes the address first. In turn they are a
    // BEQ, a zero mask, an address two bytes off, a BNE with zero as its first operand and the
    // register second, and a BNE of zero with itself.
    for (auto [e, m, a] : {std::tuple{"0x10400005", "1", 0x80010000u}, std::tuple{bne, "0", 0x80010000u},
                           std::tuple{bne, "1", 0x80010002u}, std::tuple{"0x14020005", "1", 0x80010000u},
                           std::tuple{"0x14000005", "1", 0x80010000u}})
        EXPECT_EQ(d.error_of(ws(entry(a, e, m))),
                  "masked_reject needs aligned BNE reg,zero and nonzero reject_mask")
            << e;
    // 0x80010000 and 0x00010000 differ only in the segment bits, so they name the same
    // instruction.
    EXPECT_EQ(d.error_of(ws(entry(0x80010000u, bne, "1") + entry(0x00010000u, bne, "1"))),
              "duplicate masked_reject address");
    // The addresses step by one instruction from 0x80010000 to 0x800103FC. The extra site below
    // lies at 0x80020000, clear of that range, so the limit of 256 refuses it and not the
    // duplicate check.
    std::string many;
    for (uint32_t i = 0; i < 256; ++i) many += entry(0x80010000u + 4 * i, bne, "1");
    const GameConfig c = d.load(ws(many));
    ASSERT_EQ(c.cull_masked_reject.size(), 256u);
    EXPECT_EQ(c.cull_masked_reject[1].address, 0x80010004u);
    EXPECT_EQ(d.error_of(ws(many + entry(0x80020000u, bne, "1"))),
              "masked_reject supports at most 256 sites");
}

// Three record tables with similar checks but different permitted instructions: keep takes the
// four set-on-less-than forms, scale only the two register forms, and angle a constant loaded by
// ADDI or ADDIU.
TEST(WidescreenConfig, keep_scale_and_angle_sites) {
    ConfigDir d;
    const std::string p = d.prefix();
    // The result is inserted without quotes, so "-1" becomes a TOML integer and tests the range
    // check, not the type check.
    auto keep = [](const char* a, const char* e, const char* r) {
        return fmt::format("[[widescreen.cull.keep]]\naddress = \"{}\"\nexpected = \"{}\"\nresult = {}\n", a,
                           e, r);
    };
    auto scale = [](const char* a, const char* e, const char* op, const char* h) {
        return fmt::format(
            "[[widescreen.cull.scale]]\naddress = \"{}\"\nexpected = \"{}\"\noperand = \"{}\"\n"
            "half_extent = {}\n",
            a, e, op, h);
    };
    auto angle = [](const char* a, const char* e) {
        return fmt::format("[[widescreen.cull.angle]]\naddress = \"{}\"\nexpected = \"{}\"\n", a, e);
    };
    struct Case {
        std::string body;
        std::string message;
    } cases[] = {
        {keep("0x80012340", "0x0085102A", "1") + keep("0x00012340", "0x28820010", "0"),
         p + "duplicate [[widescreen.cull.keep]] address 0x00012340"},
        {keep("0x80012340", "0x24820010", "1"),
         p + "[[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
        {keep("0x80012340", "0x0085102B", "2"), p + "[[widescreen.cull.keep]] result must be 0 or 1"},
        {keep("0x80012340", "0x0085102B", "-1"), p + "[[widescreen.cull.keep]] result must be 0 or 1"},
        {keep("0x80012340", "0x0085102A", "1") + scale("0x80012340", "0x0085102A", "rs", "160"), ""},
        {scale("0x80012340", "0x0085102A", "RS", "0"),
         p + "[[widescreen.cull.scale]] operand must be rs or rt"},
        {scale("0x80012340", "0x28820010", "rt", "0"),
         p + "[[widescreen.cull.scale]] half_extent must be 1..1024"},
        {scale("0x80012340", "0x28820010", "rt", "1024"),
         p + "[[widescreen.cull.scale]] expected must be SLT/SLTU"},
        {scale("0x80012340", "0x0085102A", "rt", "1") + scale("0xA0012340", "0x0085102A", "rt", "1"),
         p + "duplicate [[widescreen.cull.scale]] address 0xA0012340"},
        {angle("0x80012340", "0x240203FF"), ""},
        {angle("0x80012340", "0x24020400"),
         p + "[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {angle("0x80012340", "0x20020000"),
         p + "[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {angle("0x80012342", "0x20020001"), p + "cull-angle address 0x80012342 is not instruction-aligned"},
        {angle("0x80012340", "0x20020001") + angle("0x00012340", "0x20020001"),
         p + "duplicate cull-angle address 0x00012340"},
    };
    // Duplicates are looked for within one table: the same address in keep and in scale loads.
    // Rows with two faults pin the order of the checks: operand "RS" is reported before
    // half_extent 0, and half_extent 0 before an SLTI word. For angles, 0x240203FF carries 1023
    // and passes, while 0x24020400 carries 1024 and fails.
    for (const Case& c : cases) EXPECT_EQ(d.error_of(ws(c.body)), c.message) << c.body;
    const GameConfig c = d.load(ws(scale("0x80012340", "0x0085102B", "rt", "7")));
    ASSERT_EQ(c.cull_scale.size(), 1u);
    // The operand is stored as a number, and "rt" becomes 1. Code that uses the field must not
    // expect the text.
    EXPECT_EQ(c.cull_scale[0].operand, 1u);
    EXPECT_EQ(c.cull_scale[0].half_extent, 7u);
}

// These checks concern the table itself, before or apart from its sites. The texts written out in
// full carry several faults at once to show which one is reported first.
TEST(WidescreenConfig, aspect_cone_table_checks) {
    ConfigDir d;
    const std::string p = d.prefix() + "[widescreen.cull.aspect_cone] ";
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {cone("", ""), p + "requires at least one [[...sites]] entry"},
        {cone("hysteresis_pixels = 257\n"), p + "hysteresis_pixels and queue_reserve must be in [0, 256]"},
        {cone("queue_reserve = 8\n"), p + "queue_reserve must be smaller than every queue capacity"},
        {cone("queue_type_masks = [\"1\", \"2\", \"3\"]\n"), p + "queue_type_masks must not overlap"},
        {cone("queue_type_masks = [\"1\", \"1\", \"4\"]\n"), p + "queue_type_masks must not overlap"},
        {cone("queue_count_addrs = [\"2\", \"3\", \"4\"]\n"),
         p + "queue_count_addrs values must be halfword-aligned"},
        {cone("queue_count_addrs = [\"2\", \"4\"]\n"),
         p + "queue_count_addrs must contain exactly three values"},
        {ws("[widescreen.cull.aspect_cone]\nforward_addr = \"0x80012340\"\nobject_type_offset = 4\n"
            "object_reg = 1\nx_reg = 2\nz_reg = 3\ny_reg = 4\nsites = []\n"),
         p + "queue_capacities values must be in [1, 32767]"},
        {ws("[widescreen.cull.aspect_cone]\nforward_addr = \"0x80012341\"\nobject_type_offset = 65536\n"
            "object_reg = 32\nx_reg = 2\nz_reg = 3\ny_reg = 4\nsites = []\n"),
         p + "object_type_offset must be in [0, 65535]"},
        {ws("[widescreen.cull.aspect_cone]\nforward_addr = \"0x80012341\"\nobject_type_offset = 1\n"
            "object_reg = 32\nx_reg = 2\nz_reg = 3\ny_reg = 4\nsites = []\n"),
         p + "register indices must be in [0, 31]"},
        {ws("[widescreen.cull.aspect_cone]\nforward_addr = \"0x80012341\"\nobject_type_offset = 1\n"
            "object_reg = 1\nx_reg = 2\nz_reg = 3\ny_reg = 4\nsites = []\n"),
         p + "forward_addr must be halfword-aligned"},
    };
    // A reserve of 8 equals the capacity of 8 and fails, since at least one slot must remain. The
    // masks 1, 2 and 3 overlap because 3 is 1 and 2 combined. Offset, then registers, then forward
    // address are checked: each of the last three rows repairs the fault reported by the row above
    // it. Capacities left out fall to a value outside 1 to 32767, so in practice the key is
    // required.
    for (const Case& c : cases) EXPECT_EQ(d.error_of(c.text), c.message) << c.text;
    // A negative capacity has a message of its own, apart from the range message above. Neither
    // this text nor the next has a sites key, so the capacities must be checked before the sites
    // are.
    EXPECT_EQ(
        d.error_of(ws("[widescreen.cull.aspect_cone]\nforward_addr = \"0\"\nobject_type_offset = 1\n"
                      "object_reg = 1\nx_reg = 2\nz_reg = 3\ny_reg = 4\nqueue_capacities = [8, -1, 8]\n")),
        p + "queue_capacities values must be non-negative");
    EXPECT_EQ(d.error_of(ws("[widescreen.cull.aspect_cone]\nforward_addr = \"0\"\nobject_type_offset = 1\n"
                            "object_reg = 1\nx_reg = 2\nz_reg = 3\ny_reg = 4\nqueue_capacities = [8, 8]\n")),
              p + "queue_capacities must contain exactly three values");
    // The remaining required keys are missing, and the lookup throws std::out_of_range instead of
    // giving one of the loader's messages.
    EXPECT_THROW(d.load(ws("[widescreen.cull.aspect_cone]\nforward_addr = \"0\"\n")), std::out_of_range);
}

TEST(WidescreenConfig, aspect_cone_sites) {
    ConfigDir d;
    const std::string p = d.prefix() + "[[widescreen.cull.aspect_cone.sites]] ";
    // Two different causes share this text: a threshold that is missing and one that is out of
    // range.
    const std::string cos_msg = p + "cosine_threshold must be in [1, 1023] (and is required for SLT)";
    struct Case {
        std::string sites;
        std::string message;
    } cases[] = {
        {site("0x80012340", "0x0085102A"), cos_msg},  // SLT needs the key
        {site("0x80012340", "0x2882FFC0"), cos_msg},  // negative SLTI immediate
        {site("0x80012340", "0x0085102A", "cosine_threshold = \"5\"\n"),
         cos_msg},  // wrong type counts as missing
        {site("0x80012340", "0x24820010"), p + "expected must be signed SLTI or SLT"},
        {site("0x80012340", "0x28820010", "x_reg = 32\n"), p + "x_reg must be in [0, 31]"},
        {site("0x80012342", "0x28820010"),
         d.prefix() + "aspect-cone address 0x80012342 is not instruction-aligned"},
        {site("0x80012340", "0x28820010") + site("0x00012340", "0x28820010"),
         d.prefix() + "duplicate aspect-cone address 0x00012340"},
    };
    // SLTI carries its threshold in the immediate, and 0xFFC0 is -64 as a signed number, which is
    // below 1. SLT compares two registers, so the number has to come from the key, and a quoted
    // "5" is treated as no key at all. 0x24820010 is ADDIU, not a comparison.
    for (const Case& c : cases) EXPECT_EQ(d.error_of(cone("", c.sites)), c.message) << c.sites;

    // The first site takes its threshold from the instruction and the second from the key. Wrongly
    // typed optional values are included on purpose: they fall back to the defaults and do not
    // stop the load.
    const GameConfig c =
        d.load(cone("hysteresis_pixels = \"lenient\"\nqueue_reserve = 7\n"
                    "queue_type_masks = [\"1\", \"2\", \"4\"]\nqueue_count_addrs = [\"2\", \"4\", \"6\"]\n",
                    site("0x80012340", "0x28820258", "queue_guard = \"x\"\ny_reg = 9\n") +
                        site("0x80012344", "0x0085102A", "cosine_threshold = 5\nqueue_guard = false\n")));
    ASSERT_EQ(c.aspect_cone_sites.size(), 2u);
    // 0x28820258 ends in 0x0258, which is 600.
    EXPECT_EQ(c.aspect_cone_sites[0].cosine_threshold, 600);
    // The text "x" is not a boolean, so the default true stays in force; the second site shows
    // that a real false is honoured.
    EXPECT_TRUE(c.aspect_cone_sites[0].queue_guard);
    // A site inherits the registers of the table unless it names its own: object_reg 1 and z_reg 3
    // come from the table, y_reg 9 replaces the table's 4.
    EXPECT_EQ(c.aspect_cone_sites[0].object_reg, 1u);
    EXPECT_EQ(c.aspect_cone_sites[0].z_reg, 3u);
    EXPECT_EQ(c.aspect_cone_sites[0].y_reg, 9u);
    EXPECT_EQ(c.aspect_cone_sites[1].cosine_threshold, 5);
    EXPECT_FALSE(c.aspect_cone_sites[1].queue_guard);
    EXPECT_EQ(c.aspect_cone_forward_addr, 0x80012340u);
    EXPECT_EQ(c.aspect_cone_hysteresis_pixels, 0u);
    // 7 is the largest reserve that fits a capacity of 8, the counterpart of the refused 8 in the
    // table checks.
    EXPECT_EQ(c.aspect_cone_queue_reserve, 7u);
    EXPECT_EQ(c.aspect_cone_queue_type_masks[2], 4u);
    EXPECT_EQ(c.aspect_cone_queue_count_addrs[1], 4u);
    EXPECT_EQ(c.aspect_cone_queue_capacities[0], 8u);
    // An empty sites array is accepted and gives no sites. Leaving the key out is what the loader
    // refuses.
    EXPECT_TRUE(d.load(cone("")).aspect_cone_sites.empty());
}

// These messages use the dotted key name and carry no file prefix, unlike most of the other
// widescreen tables.
TEST(WidescreenConfig, bg2d_values) {
    ConfigDir d;
    struct Case {
        std::string body;
        std::string message;
    } cases[] = {
        {"ring_cols = 48\n", "widescreen.bg2d.ring_cols must be a power of two"},
        {"ring_cols = 0\n", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
        {"packet_cap = 4294967296\n", "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
        {"layer_count = -3\n", "widescreen.bg2d.layer_count must be a positive 32-bit integer"},
        {"count_site = \"q\"\n",
         "config field 'widescreen.bg2d.count_site': expected hex string, got 'q' (stoul)"},
        {"packet_cap = 4294967295\ninit_func = \"nope\"\n",
         "config field 'widescreen.bg2d.init_func': expected hex string, got 'nope' (stoul)"},
    };
    // 48 has two bits set, so it is no power of two, while 0 is caught earlier as not positive.
    // 4294967296 is 2^32, one more than fits. In the last row 4294967295 is accepted, which is why
    // the complaint there is about init_func.
    for (const Case& c : cases)
        EXPECT_EQ(d.error_of(ws("[widescreen.bg2d]\n" + c.body)), c.message) << c.body;
    // Sets some of the keys and leaves others out, so the checks below cover both the values read
    // and the defaults that fill the gaps.
    const GameConfig c =
        d.load(ws("[widescreen.bg2d]\ncount_site = \"0x80010000\"\nring_base = \"0x80100000\"\n"
                  "ring_cols = 128\npacket_cap = 4294967295\ninit_func = \"0x80040000\"\n"));
    EXPECT_EQ(c.bg2d_count_site, 0x80010000u);
    EXPECT_EQ(c.bg2d_cap_site, 0u);
    EXPECT_EQ(c.bg2d_ring_base, 0x80100000u);
    EXPECT_EQ(c.bg2d_layer_base, 0x800971F8u);
    EXPECT_EQ(c.bg2d_layer_stride_addr, 0x8008EC10u);
    EXPECT_EQ(c.bg2d_ring_cols, 128u);
    EXPECT_EQ(c.bg2d_layer_struct_stride, 84u);
    // The largest 32-bit value must arrive unsigned and whole; going through a signed 32-bit type
    // would make it -1.
    EXPECT_EQ(c.bg2d_packet_cap, 0xFFFFFFFFu);
    EXPECT_EQ(c.bg2d_init_func, 0x80040000u);
}

// The loader stops at its first problem, so the order of its checks is visible to whoever edits
// game.toml. Moving a check changes which message appears for a file with several faults.
TEST(WidescreenConfig, first_problem_in_reading_order_wins) {
    ConfigDir d;
    const std::string p = d.prefix();
    // bg2d is read after cull, cull after the signed bounds, which come after the scalars.
    EXPECT_EQ(
        d.error_of(ws(
            "[widescreen]\nauto_ui_size = \"x\"\n[[widescreen.signed_x_bound]]\naddress = \"0\"\n"
            "expected = \"0\"\n[widescreen.cull]\nclip_edge_width = 0\n[widescreen.bg2d]\nring_cols = 3\n")),
        p + "[widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"x\"");
    // The same faults without the first one: the bad instruction word, a zero, now hides the
    // faults in cull and bg2d.
    EXPECT_EQ(
        d.error_of(ws("[[widescreen.signed_x_bound]]\naddress = \"0\"\nexpected = \"0\"\n[widescreen.cull]\n"
                      "clip_edge_width = 0\n[widescreen.bg2d]\nring_cols = 3\n")),
        p + "[[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI");
    EXPECT_EQ(d.error_of(ws("[widescreen.cull]\nclip_edge_width = 0\n[widescreen.bg2d]\nring_cols = 3\n")),
              p + "[widescreen.cull] clip_edge_width must be 1..1024");
    // Within [widescreen.cull] the guard range is checked after the keep table: 300 is out of
    // range, yet the bad keep word is what gets reported.
    EXPECT_EQ(
        d.error_of(ws("[widescreen.cull]\nguard_pixels = 300\n[[widescreen.cull.keep]]\naddress = \"0\"\n"
                      "expected = \"0\"\nresult = 0\n")),
        p + "[[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU");
}
