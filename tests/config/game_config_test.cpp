// game.toml reader: [game]/[program], load layout from the EXE header,
// discs, [rovedeiler], the loading tables, [netplay], [[draw_distance.clamp]]
// and the order in which problems are reported.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "config_test_util.h"

using namespace KarvoV4;
using cfgtest::ConfigDir;
using cfgtest::kBase;

namespace {

// Holds no load_address, entry, text_size or stack_base, so a load must take the layout from the
// header of game.exe or fail. Both layout tests start from it.
const char* kNoLayout =
    "[game]\n"
    "name = \"Test\"\n"
    "exe = \"game.exe\"\n"
    "[rovedeiler]\n"
    "seeds = \"seeds.txt\"\n";

}  // namespace

TEST(GameConfig, minimal_file_fills_identity_paths_and_defaults) {
    ConfigDir d;
    // The extra [game.x] table nests under [game] and must change nothing. No game.exe exists in
    // this folder, so the layout values checked below come from the keys in kBase and not from a
    // header.
    const GameConfig c = d.load(std::string(kBase) + "[game.x]\n");
    // Relative paths in the file are joined to the folder that holds game.toml, not to the working
    // directory of the test run.
    const Path root = d.dir.path();
    EXPECT_EQ(c.config_path, root / "game.toml");
    EXPECT_EQ(c.project_root, root);
    EXPECT_EQ(c.name, "Test");
    EXPECT_EQ(c.id, "");
    EXPECT_EQ(c.players, 1);
    EXPECT_EQ(c.exe_path, root / "game.exe");
    EXPECT_EQ(c.load_address, 0x80010000u);
    EXPECT_EQ(c.text_size, 0x1000u);
    EXPECT_EQ(c.seeds_path, root / "seeds.txt");
    EXPECT_EQ(c.out_dir, root / "generated");
    EXPECT_TRUE(c.strict);
    EXPECT_EQ(c.discovery, "whole-image");
    // Derived from the file name of exe: "game.exe" loses its extension and gives "game". The stem
    // test further down covers the extensions that stay.
    EXPECT_EQ(c.out_stem, "game");
    EXPECT_TRUE(c.offer);
    EXPECT_FALSE(c.offer_vulkan);
    EXPECT_TRUE(c.native_wide);
    // Whole vectors are compared, so an added, dropped or reordered default fails here as well as
    // a changed number.
    EXPECT_EQ(c.cull_w_imms, (std::vector<uint32_t>{320, 321}));
    EXPECT_EQ(c.cull_h_imms, (std::vector<uint32_t>{224, 241}));
    EXPECT_EQ(c.bg2d_ring_cols, 64u);
    EXPECT_EQ(c.bg2d_layer_count, 3u);
    EXPECT_EQ(c.bg2d_layer_struct_stride, 84u);
    EXPECT_EQ(c.bg2d_packet_cap, 1000u);
    EXPECT_EQ(c.bg2d_layer_base, 0x800971F8u);
    EXPECT_TRUE(c.discs.empty());
    EXPECT_TRUE(c.draw_distance_clamps.empty());
    EXPECT_EQ(c.runtime.renderer, 1);
}

TEST(GameConfig, file_level_messages) {
    ConfigDir d;
    const std::string path = (d.dir.path() / "game.toml").string();
    // A plain try block is used because the full text matters. EXPECT_THROW would check the type
    // and lose the message, and ADD_FAILURE catches a load that wrongly succeeds.
    try {
        load_game_config(d.dir.path() / "missing.toml");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "game config not found: " + (d.dir.path() / "missing.toml").string());
    }
    const std::string syntax = d.error_of("[game\nname = 1\n");
    // rfind with start position 0 can match at index 0 and nowhere else, so this is a prefix test.
    // The rest of the message is the library's wording and is left open.
    EXPECT_EQ(syntax.rfind("TOML syntax error in " + path + ": ", 0), 0u) << syntax;
    EXPECT_NE(syntax.find(" 1 | [game"), std::string::npos) << syntax;  // the library's source location

    // The two missing-key lines after this one show that a [program] file gets the same message as
    // a [game] file, with "[game]" in it. Code that searches for the table name in the text can't
    // tell the two apart.
    EXPECT_EQ(d.error_of("[other]\n"), path + ": missing [game] (or [program]) block");
    EXPECT_EQ(d.error_of("[game]\nname = \"x\"\n"), path + ": [game] missing 'exe' or 'rom' field");
    EXPECT_EQ(d.error_of("[program]\nname = \"x\"\n"), path + ": [game] missing 'exe' or 'rom' field");
}

TEST(GameConfig, folder_at_the_path_fails_in_the_library_open) {
    ConfigDir d;
    std::filesystem::create_directories(d.dir.path() / "dir.toml");
    // Just the base class is asserted, because the error comes from the library's own open and
    // neither its type nor its wording belongs to the loader.
    EXPECT_THROW(load_game_config(d.dir.path() / "dir.toml"), std::exception);
}

// The library's own type error names neither the file nor the key and runs
// over several lines; the loader's says all three in one.
TEST(GameConfig, a_value_of_the_wrong_type_names_the_file_line_and_key) {
    ConfigDir d;
    // A missing required key is a different error from a wrong type: it leaves as
    // std::out_of_range, while the cases below must arrive as toml::type_error. Callers that catch
    // one don't catch the other.
    EXPECT_THROW(d.load("[game]\nexe = \"a\"\n"), std::out_of_range);  // name missing
    std::string players = kBase;
    players.replace(players.find("name = \"Test\""), 13, "name = \"T\"\nplayers = \"two\"");
    struct Case {
        std::string text;
        std::string want;  // after "<file>:"
    };
    // The line number is that of the offending value. Addresses must be quoted hex strings, so a
    // bare 0x80010000 is refused as an integer. The netplay line stands in front of kBase because
    // a bare key after a table header would belong to that table.
    const Case cases[] = {
        {players, "3: the value of 'players' is a string, not an integer"},
        {"[game]\nname=\"a\"\nexe=\"a\"\nload_address=0x80010000\n",
         "4: the value of 'load_address' is an integer, not a string"},
        {"netplay = 3\n" + std::string(kBase), "1: the value of 'netplay' is an integer, not a table"},
        {"[game]\nname = 5\n", "2: the value of 'name' is an integer, not a string"},
    };
    const std::string file = (d.dir.path() / "game.toml").string();
    for (const Case& c : cases) {
        try {
            d.load(c.text);
            ADD_FAILURE() << "loaded: " << c.text;
        } catch (const toml::type_error& e) {
            // The whole text is compared, so it must be a single line of the form file:line:
            // sentence, with nothing from the library's longer report appended.
            EXPECT_EQ(std::string(e.what()), file + ":" + c.want);
        }
    }
}

TEST(GameConfig, game_table_wins_over_program_and_they_never_merge) {
    ConfigDir d;
    // id is set in [program] and nowhere else. If the loader filled gaps in [game] from [program],
    // c.id would become "PID" instead of staying empty.
    const GameConfig c = d.load(std::string(kBase) + "[program]\nname = \"P\"\nid = \"PID\"\n");
    EXPECT_EQ(c.name, "Test");
    EXPECT_EQ(c.id, "");
    std::string prog = kBase;
    // Replaces the six characters of "[game]" at the very start of kBase, so the same keys now sit
    // under [program] and must load just as well when no [game] is present.
    prog.replace(0, 6, "[program]");
    EXPECT_EQ(d.load(prog).name, "Test");
}

TEST(GameConfig, layout_comes_from_the_exe_header_when_keys_are_missing) {
    ConfigDir d;
    // First row: a text size of 0x1000 is kept, and a zero word38 gives the default stack
    // 0x801FFFF0. Second row: 0x1001 is rounded up to 0x2000, the next multiple of 0x1000, and a
    // nonzero word38 becomes the stack base unchanged.
    struct Case {
        uint32_t header_text;
        uint32_t word38;
        uint32_t want_text;
        uint32_t want_stack;
    } cases[] = {{0x1000, 0, 0x1000, 0x801FFFF0u}, {0x1001, 0x801FFF80u, 0x2000, 0x801FFF80u}};
    for (const Case& k : cases) {
        // Each pass overwrites the same game.exe. The file from the last pass, with stack word
        // 0x801FFF80, stays on disk and is needed by the check after the loop. Entry and load
        // address differ so that swapping the two would show.
        cfgtest::write_bytes(d.dir.path() / "game.exe",
                             cfgtest::make_exe(0x80010100u, 0x80010000u, k.header_text, k.word38));
        const GameConfig c = d.load(kNoLayout);
        EXPECT_EQ(c.load_address, 0x80010000u);
        EXPECT_EQ(c.entry_pc, 0x80010100u);
        EXPECT_EQ(c.text_size, k.want_text);
        EXPECT_EQ(c.stack_base, k.want_stack);
    }
    // Only stack_base missing: the keys win, the header gives the stack.
    std::string text = kBase;
    // The erased length includes the newline, so the whole stack_base line goes and no blank or
    // half line is left behind.
    text.erase(text.find("stack_base"), std::string("stack_base = \"0x801FFFF0\"\n").size());
    // 0x1234 is no multiple of 0x1000, yet it must come back as 0x1234: the rounding applies to
    // the header's size and not to a size given by key.
    text.replace(text.find("0x1000"), 6, "0x1234");
    const GameConfig c = d.load(text);
    EXPECT_EQ(c.text_size, 0x1234u);
    // The header on disk says 0x80010100. Getting 0x80010000 proves that reading the header for
    // the stack does not replace values that game.toml already fixed.
    EXPECT_EQ(c.entry_pc, 0x80010000u);
    EXPECT_EQ(c.stack_base, 0x801FFF80u);
}

// The executable's own refusal follows the sentence: a missing, unreadable
// or broken executable is named as the cause, not game.toml.
TEST(GameConfig, layout_without_a_header) {
    ConfigDir d;  // no game.exe at all
    const std::string exe = (d.dir.path() / "game.exe").string();
    // load_address is the first layout value looked for, so it is the one named although text_size
    // is missing too. The reason in brackets comes from opening the executable.
    EXPECT_EQ(d.error_of(kNoLayout),
              "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header (cannot "
              "open " +
                  exe + ": No such file or directory)");
    const std::string with_load =
        std::string("[game]\nname=\"T\"\nexe=\"game.exe\"\nload_address=\"0x80020000\"\n") +
        "[rovedeiler]\nseeds=\"s\"\n";
    // With load_address given, the complaint moves on to text_size. This pins the order of the two
    // checks.
    EXPECT_EQ(
        d.error_of(with_load),
        "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header (cannot open " +
            exe + ": No such file or directory)");
    // These two keys are enough without an executable: the entry falls back to the load address
    // and the stack to 0x801FFFF0. A missing header is therefore an error just for load_address
    // and text_size.
    const GameConfig c = d.load(
        "[game]\nname=\"T\"\nexe=\"game.exe\"\nload_address=\"0x80020000\"\ntext_size=\"0x800\"\n"
        "[rovedeiler]\nseeds=\"s\"\n");
    EXPECT_EQ(c.entry_pc, 0x80020000u);
    EXPECT_EQ(c.stack_base, 0x801FFFF0u);
    // An invalid executable counts as no header, and says why.
    cfgtest::write_text(d.dir.path() / "game.exe", "not an exe");
    // The text "not an exe" is 10 bytes long. The minimum of 2052 is the 2048-byte header plus one
    // 4-byte instruction.
    EXPECT_EQ(d.error_of(kNoLayout),
              "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header (" +
                  exe + ": File too small: 10 bytes (minimum 2052 bytes))");
    // A good header over a body of the wrong size blames the executable.
    std::string body(2048 + 0x800, '\0');
    std::memcpy(body.data(), "PS-X EXE", 8);
    // Offsets in the PS-X EXE header: 0x10 is the entry, 0x18 the load address and 0x1C the text
    // size. The header claims 0x1000 bytes of text while the body built above holds 0x800, and
    // that mismatch is the error wanted here.
    const uint32_t words[][2] = {{0x10, 0x80010000u}, {0x18, 0x80010000u}, {0x1C, 0x1000u}};
    for (const auto& w : words) std::memcpy(body.data() + w[0], &w[1], 4);
    cfgtest::write_text(d.dir.path() / "game.exe", body);
    const std::string bad_body = d.error_of(kNoLayout);
    EXPECT_NE(bad_body.find("(" + exe + ": File size mismatch: header specifies"), std::string::npos)
        << bad_body;
    // A FIFO as the executable is refused at once, not waited on.
    std::filesystem::remove(d.dir.path() / "game.exe");
    // mkfifo fails if the name exists, which is why the old game.exe is removed first. Opening a
    // FIFO for reading normally blocks until a writer appears, so a loader that opened it blindly
    // would hang this test.
    ASSERT_EQ(::mkfifo(exe.c_str(), 0600), 0);
    EXPECT_EQ(d.error_of(kNoLayout),
              "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header (cannot "
              "read " +
                  exe + ": it is a FIFO, not a regular file)");
}

TEST(GameConfig, discs_identity_and_players) {
    ConfigDir d;
    const Path root = d.dir.path();
    std::string text = kBase;
    // Several rules at once. 4294967298 is 2^32 + 2 and is narrowed to 2 players. A present but
    // empty discs list wins over disc, so no disc is loaded. The SHA-1 text is stored in lower
    // case.
    const std::string extra =
        "players = 4294967298\ndiscs = []\ndisc = \"one.cue\"\ndisc_crc = \"DEADBEEF\"\n"
        "disc_sha1 = \"ABCDEF0123\"\ndisc_serials = [\"SLUS_000.01\"]\nregion = \"NTSC-U\"\n";
    // Inserted just before the [rovedeiler] header so that the keys still belong to [game].
    // Appended at the end they would land in another table.
    text.insert(text.find("[rovedeiler]"), extra);
    const GameConfig c = d.load(text);
    EXPECT_EQ(c.players, 2);
    EXPECT_TRUE(c.discs.empty());
    EXPECT_TRUE(c.has_disc_crc);
    EXPECT_EQ(c.disc_crc, 0xDEADBEEFu);
    EXPECT_EQ(c.disc_sha1, "abcdef0123");
    EXPECT_EQ(c.disc_serials, (std::vector<std::string>{"SLUS_000.01"}));
    EXPECT_EQ(c.region, "NTSC-U");

    text = kBase;
    text.insert(text.find("[rovedeiler]"), "disc = \"discs/one.cue\"\n");
    // With no discs key, the single disc becomes a list of one, joined to the project folder.
    EXPECT_EQ(d.load(text).discs, (std::vector<Path>{root / "discs/one.cue"}));
    text = kBase;
    text.insert(text.find("[rovedeiler]"), "discs = [\"/abs/a.cue\", \"b.cue\"]\n");
    // An absolute entry is kept as written, a relative one is joined to the project folder, and
    // the order of the list is preserved.
    EXPECT_EQ(d.load(text).discs, (std::vector<Path>{"/abs/a.cue", root / "b.cue"}));
    text = kBase;
    text.insert(text.find("[rovedeiler]"), "disc_crc = \"xyz\"\n");
    // The field is named with its table, and the message ends with the name of the failed
    // conversion. This error carries no file prefix, unlike those built with d.prefix().
    EXPECT_EQ(d.error_of(text), "config field 'game.disc_crc': expected hex string, got 'xyz' (stoul)");
}

TEST(GameConfig, rovedeiler_table_rules) {
    ConfigDir d;
    const std::string p = d.prefix();
    // Cuts kBase just before [rovedeiler], leaving a valid [game] part. Each tail then brings its
    // own table, since TOML forbids defining the same table twice.
    const std::string game = std::string(kBase).substr(0, std::string(kBase).find("[rovedeiler]"));
    // Several tails hold two faults to pin which one is reported. An unknown discovery value loses
    // to the missing seeds, and an empty patch id loses to the misaligned address 0x80010002.
    // Discovery is case-sensitive: "Reachable" is refused.
    struct Case {
        std::string tail;
        std::string message;
    } cases[] = {
        {"", p + "missing [rovedeiler] block"},
        {"[rovedeiler]\ndiscovery = \"bad\"\n", p + "[rovedeiler] missing 'seeds' field"},
        {"[rovedeiler]\nseeds = \"s\"\ndiscovery = \"Reachable\"\n",
         p + "[rovedeiler].discovery must be 'whole-image' or 'reachable'"},
        {"[rovedeiler]\nseeds = \"s\"\n[[rovedeiler.patch]]\nid = \"\"\naddress = \"0x80010002\"\n"
         "expected = \"0\"\nreplacement = \"0\"\n",
         "rovedeiler.patch.id must not be empty"},
        {"[rovedeiler]\nseeds = \"s\"\n[[rovedeiler.patch]]\nid = \"a\"\naddress = \"0x80010002\"\n"
         "expected = \"0\"\nreplacement = \"0\"\n",
         p + "rovedeiler patch 'a' address 0x80010002 is not instruction-aligned"},
        {"[rovedeiler]\nseeds = \"s\"\n[[rovedeiler.patch]]\nid = \"a\"\naddress = \"0x80010000\"\n"
         "expected = \"0\"\nreplacement = \"0\"\n[[rovedeiler.patch]]\nid = \"a\"\naddress = \"0x80010004\"\n"
         "expected = \"0\"\nreplacement = \"0\"\n",
         p + "duplicate [[rovedeiler.patch]] id 'a'"},
        {"[rovedeiler]\nseeds = \"s\"\n[[rovedeiler.patch]]\nid = \"a\"\naddress = \"0x80010000\"\n"
         "expected = \"0\"\nreplacement = \"0\"\n[[rovedeiler.patch]]\nid = \"b\"\naddress = \"0x00010000\"\n"
         "expected = \"0\"\nreplacement = \"0\"\n",
         p + "duplicate [[rovedeiler.patch]] physical address 0x00010000 (KUSEG/KSEG aliases are one site)"},
        {"[rovedeiler]\nseeds = \"s\"\nmod_instruction_sites = [\"0xA0010000\", \"0xC0010000\"]\n",
         "mod instruction site must be aligned main RAM"},
        {"[rovedeiler]\nseeds = \"s\"\nmod_instruction_sites = [\"0x80800000\"]\n",
         "mod instruction site must be aligned main RAM"},
        {"[rovedeiler]\nseeds = \"s\"\n[load_accel.vsync_query]\nfunc = \"0x80010000\"\n",
         p + "[load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
             "timer1_cache_addr must be set together"},
        {"[rovedeiler]\nseeds = \"s\"\n[data_shards]\nfuncs = [\"q\"]\n",
         "config field 'data_shards.funcs': expected hex string, got 'q' (stoul)"},
    };
    // Patches are compared by physical address: 0x80010000 and 0x00010000 both reduce to
    // 0x00010000 and clash. For mod sites 0xA0010000 passes, while 0xC0010000 and 0x80800000,
    // physical 0x00800000, are outside main RAM. Setting func alone fails because the five
    // vsync_query addresses form one group.
    for (const Case& c : cases) EXPECT_EQ(d.error_of(game + c.tail), c.message) << c.tail;
}

TEST(GameConfig, rovedeiler_values_and_loading_tables) {
    ConfigDir d;
    const Path root = d.dir.path();
    std::string text = std::string(kBase).substr(0, std::string(kBase).find("[rovedeiler]"));
    // 16 is the length of exe = "game.exe" with its quotes. The new value has folders and an
    // upper-case extension, to test how the stem is cut.
    text.replace(text.find("exe = \"game.exe\""), 16, "exe = \"bin/dir/SLUS_007.EXE\"");
    text +=
        "[rovedeiler]\nseeds = \"/abs/seeds\"\nbios_thunks = \"t.toml\"\nout_dir = \"out\"\nstrict = false\n"
        "discovery = \"reachable\"\nmod_instruction_sites = [\"0xA0010000\", \"0xA0010000\"]\n"
        "hot_funcs = [\"1\", \"2\", \"3\"]\nload_charge_batch = true\nload_charge_batch_funcs = []\n"
        "[[rovedeiler.patch]]\nid = \"p\"\naddress = \"0x80010000\"\nexpected = \"0x1\"\nreplacement = "
        "\"0x2\"\n"
        "note = \"n\"\n"
        "[video]\noffer_vulkan = true\n"
        "[load_accel.vsync_query]\nfunc=\"1\"\ncounter_addr=\"2\"\ngpustat_ptr_addr=\"3\"\ntimer1_ptr_addr="
        "\"4\"\n"
        "timer1_cache_addr=\"5\"\nevent_horizon_sites=[\"0x80012340\"]\nevent_horizon_any=true\n";
    const GameConfig c = d.load(text);
    EXPECT_EQ(c.exe_path, root / "bin/dir/SLUS_007.EXE");
    // The folders are dropped and .EXE is removed in upper case too, so the extension test ignores
    // case.
    EXPECT_EQ(c.out_stem, "SLUS_007");
    EXPECT_EQ(c.seeds_path, Path("/abs/seeds"));
    EXPECT_EQ(c.bios_thunks_path, root / "t.toml");
    // An optional path that isn't set stays empty. Joining it to the root anyway would yield the
    // project folder and look like a configured path.
    EXPECT_TRUE(c.bios_config_path.empty());
    EXPECT_EQ(c.out_dir, root / "out");
    EXPECT_FALSE(c.strict);
    EXPECT_EQ(c.discovery, "reachable");
    // The KSEG1 form and the repeated entry both survive: this list is checked for range and
    // alignment but neither normalised nor stripped of duplicates, unlike patch addresses, where a
    // repeat is an error.
    EXPECT_EQ(c.mod_instruction_sites, (std::vector<uint32_t>{0xA0010000u, 0xA0010000u}));
    // load_charge_batch is on and its own list is empty, so the hot_funcs entries are used
    // instead. An empty list therefore can't be used to say "no functions".
    EXPECT_EQ(c.load_charge_batch_funcs, (std::vector<uint32_t>{1, 2, 3}));
    // ASSERT stops the test here if the count is wrong, because the lines below index element 0.
    ASSERT_EQ(c.instruction_patches.size(), 1u);
    EXPECT_EQ(c.instruction_patches[0].note, "n");
    EXPECT_EQ(c.instruction_patches[0].replacement, 2u);
    EXPECT_TRUE(c.offer_vulkan);
    EXPECT_EQ(c.vsync_query_timer1_cache_addr, 5u);
    EXPECT_EQ(c.event_horizon_sites, (std::vector<uint32_t>{0x80012340u}));
    EXPECT_TRUE(c.event_horizon_any);

    // Only event-horizon keys: nothing is read, no error.
    const GameConfig e =
        d.load(std::string(kBase) + "[load_accel.vsync_query]\nevent_horizon_sites = [\"1\"]\n");
    // None of the five grouped addresses is present, so the table is skipped as a whole and its
    // event_horizon_sites are dropped without a message.
    EXPECT_TRUE(e.event_horizon_sites.empty());
    // Batching off: the function list stays empty.
    EXPECT_TRUE(d.load(std::string(kBase) + "hot_funcs = [\"1\"]\n").load_charge_batch_funcs.empty());
}

TEST(GameConfig, out_stem_keeps_other_extensions_and_empty_file_names) {
    ConfigDir d;
    // Known executable extensions are cut (G.bin gives G) while others such as .iso stay in the
    // stem. A path that ends in a slash has no file name and gives an empty stem. It still loads,
    // because kBase supplies the layout and no header is needed.
    for (auto [exe, stem] :
         {std::pair{"a/b/x.iso", "x.iso"}, std::pair{"dir/", ""}, std::pair{"G.bin", "G"}}) {
        std::string text = kBase;
        text.replace(text.find("exe = \"game.exe\""), 16, std::string("exe = \"") + exe + "\"");
        EXPECT_EQ(d.load(text).out_stem, stem) << exe;
    }
}

TEST(GameConfig, netplay_table_rules) {
    ConfigDir d;
    // Ends with [netplay] open, so each body below just adds keys to that table.
    const std::string base = std::string(kBase) + "[netplay]\n";
    // A value is checked before what it depends on: an empty renderer is reported as a bad value,
    // "projection" without local_viewport as a missing requirement. For the width sites the order
    // is renderer, count, address, duplicates. The seventeen sites "1" are also misaligned and
    // repeated, yet the limit of 16 is what gets reported.
    struct Case {
        std::string body;
        std::string message;
    } cases[] = {
        {"local_viewport = \"horizontal\"\n",
         "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
        {"local_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"4:3\"\n",
         "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '4:3'"},
        {"local_viewport_aspect = \"16:9\"\n", "[netplay] local_viewport_aspect requires local_viewport"},
        {"local_viewport_renderer = \"\"\n",
         "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got ''"},
        {"local_viewport_renderer = \"projection\"\n",
         "[netplay] local_viewport_renderer requires local_viewport"},
        {"local_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"native_wide\"\n"
         "local_viewport_width_sites = [\"0x80800001\"]\n",
         "[netplay] local_viewport_width_sites requires projection renderer"},
        {"local_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
         "local_viewport_width_sites = "
         "[\"1\",\"1\",\"1\",\"1\",\"1\",\"1\",\"1\",\"1\",\"1\",\"1\",\"1\",\"1\",\"1\","
         "\"1\",\"1\",\"1\",\"1\"]\n",
         "[netplay] local_viewport_width_sites supports at most 16 sites"},
        {"local_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
         "local_viewport_width_sites = [\"0x80800000\"]\n",
         "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {"local_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
         "local_viewport_width_sites = [\"0x80010002\"]\n",
         "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
        {"local_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
         "local_viewport_width_sites = [\"0x80010000\", \"0x00010000\"]\n",
         "[netplay] duplicate local_viewport_width_sites address"},
        {"local_viewport_state_addr = \"0x80010000\"\n",
         "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
        {"local_viewport_state_addr = \"0x80010000\"\nlocal_viewport_state_values = [\"1\"]\n",
         "[netplay] local_viewport_state_addr requires local_viewport"},
        {"local_viewport = \"vertical_split\"\nlocal_viewport_state_addr = \"0x80010000\"\n"
         "local_viewport_state_values = []\n",
         "[netplay] local_viewport_state_values must not be empty"},
    };
    // The state address and its values must come as a pair, and that is tested before
    // local_viewport is required. A present but empty value list counts as set and gets its own
    // message.
    for (const Case& c : cases) EXPECT_EQ(d.error_of(base + c.body), c.message) << c.body;

    // Mixed case in the mode names and fingerprints is deliberate input, since these are compared
    // and stored in lower case. required_leadout_lba is 2^32 + 1, which narrows to 1 when stored
    // as 32 bits.
    const GameConfig g =
        d.load(base +
               "local_viewport = \"Vertical_SPLIT\"\nlocal_viewport_aspect = \"ADAPTIVE\"\n"
               "local_viewport_renderer = \"Projection\"\n"
               "local_viewport_width_sites = [\"0x80010000\"]\n"
               "local_viewport_state_addr = \"0x80020000\"\nlocal_viewport_state_values = [\"3\"]\n"
               "required_disc_fp = \"AB\"\nrequired_disc_fps = [\"CD\", \"eF\"]\n"
               "required_tracks = 3\nrequired_leadout_lba = 4294967297\nrequire_cue = true\n"
               "content_negotiation = true\n");
    EXPECT_EQ(g.local_viewport, "vertical_split");
    EXPECT_EQ(g.local_viewport_aspect, "adaptive");
    EXPECT_EQ(g.local_viewport_renderer, "projection");
    EXPECT_EQ(g.local_viewport_width, (std::vector<uint32_t>{0x80010000u}));
    EXPECT_EQ(g.local_viewport_state_addr, 0x80020000u);
    EXPECT_EQ(g.local_viewport_state_values, (std::vector<uint32_t>{3}));
    // The single fingerprint and the list stay in separate fields. Neither is merged into the
    // other.
    EXPECT_EQ(g.required_disc_fp, "ab");
    EXPECT_EQ(g.required_disc_fps, (std::vector<std::string>{"cd", "ef"}));
    EXPECT_EQ(g.required_tracks, 3);
    // A separate flag records that the key was present, so a required value of 0 can be told from
    // no requirement.
    EXPECT_TRUE(g.has_required_leadout_lba);
    EXPECT_EQ(g.required_leadout_lba, 1u);
    EXPECT_TRUE(g.require_cue);
    EXPECT_TRUE(g.content_negotiation);
    // Empty strings for local_viewport and its aspect mean "not set" and give no error, whereas an
    // empty renderer is refused in the cases above.
    EXPECT_EQ(d.error_of(base + "local_viewport = \"\"\nlocal_viewport_aspect = \"\"\n"), "");
}

TEST(GameConfig, draw_distance_clamp_rules) {
    ConfigDir d;
    const std::string p = d.prefix();
    // address and expected are written in quotes because the reader wants hex strings. reg and max
    // go in bare, as TOML integers, so a range test can pass numbers beyond 32 bits.
    auto clamp = [](const char* addr, const char* expected, const char* reg, const char* max) {
        return fmt::format(
            "[[draw_distance.clamp]]\naddress = \"{}\"\nexpected = \"{}\"\nreg = {}\nmax = {}\n", addr,
            expected, reg, max);
    };
    const std::string addiu_r4 = "0x24840010";  // addiu a0, a0, 16 (rs = 4)
    // 0xA0010000 clashes with 0x80010000 as the same physical word, and the message prints the
    // later address as written. 2147483648 is one above INT32_MAX. 0x3C040001 is lui a0, 1, which
    // writes register 4 but reads none, so there is no input to clamp.
    struct Case {
        std::string body;
        std::string message;
    } cases[] = {
        {clamp("0x80010002", addiu_r4.c_str(), "4", "1"),
         p + "draw-distance clamp address 0x80010002 is not instruction-aligned"},
        {clamp("0x80010000", addiu_r4.c_str(), "4", "1") + clamp("0xA0010000", addiu_r4.c_str(), "4", "1"),
         p + "duplicate draw-distance clamp address 0xA0010000"},
        {clamp("0x80010000", addiu_r4.c_str(), "0", "1"),
         p + "draw-distance clamp at 0x80010000: reg must be 1..31"},
        {clamp("0x80010000", addiu_r4.c_str(), "32", "1"),
         p + "draw-distance clamp at 0x80010000: reg must be 1..31"},
        {clamp("0x80010000", addiu_r4.c_str(), "4", "2147483648"),
         p + "draw-distance clamp at 0x80010000: max is not a signed 32-bit value"},
        {clamp("0x80010000", "0x00000000", "4", "1"),
         p + "draw-distance clamp at 0x80010000: expected 0x00000000 must be an ALU instruction that reads "
             "reg 4"},
        {clamp("0x80010000", "0x3C040001", "4", "1"),
         p + "draw-distance clamp at 0x80010000: expected 0x3C040001 must be an ALU instruction that reads "
             "reg 4"},
    };
    for (const Case& c : cases) EXPECT_EQ(d.error_of(std::string(kBase) + c.body), c.message) << c.body;
    // The lowest signed 32-bit value is still accepted, the counterpart to the refused 2147483648.
    const GameConfig g =
        d.load(std::string(kBase) + clamp("0x80010000", addiu_r4.c_str(), "4", "-2147483648"));
    ASSERT_EQ(g.draw_distance_clamps.size(), 1u);
    EXPECT_EQ(g.draw_distance_clamps[0].max, INT32_MIN);
    EXPECT_EQ(g.draw_distance_clamps[0].reg, 4u);
    // A [draw_distance] table without a clamp list is no error and gives no clamps.
    EXPECT_TRUE(d.load(std::string(kBase) + "[draw_distance]\nother = 1\n").draw_distance_clamps.empty());
    // max has no default: leaving it out throws std::out_of_range instead of one of the loader's
    // own messages.
    EXPECT_THROW(
        d.load(std::string(kBase) + "[[draw_distance.clamp]]\naddress = \"0\"\nexpected = \"0\"\nreg = 1\n"),
        std::out_of_range);
}

TEST(GameConfig, clamp_reads_rule) {
    // The register number is matched against the instruction's source fields: rs in bits 21 to 25,
    // rt in bits 16 to 20. 0x24840010 has rs = 4 and matches, while 0x24040010 has 4 in rt, its
    // target, and doesn't. jr and lw do read a0 but aren't ALU instructions, so they give false.
    // Registers 0 and 32 are outside 1..31 and give false too.
    struct Case {
        uint32_t insn;
        uint32_t reg;
        bool reads;
    } cases[] = {
        {0x24840010u, 4, true},   // addiu a0, a0
        {0x24040010u, 4, false},  // addiu a0, zero: writes, does not read
        {0x38A40001u, 5, true},   // xori from a1
        {0x00041080u, 4, true},   // sll v0, a0, 2 (rt)
        {0x00801080u, 4, false},  // sll with rs field set is still rt-only
        {0x00851021u, 5, true},   // addu v0, a0, a1
        {0x0085102Au, 4, true},   // slt
        {0x00851028u, 4, false},  // funct 40
        {0x00800008u, 4, false},  // jr a0
        {0x8C840000u, 4, false},  // lw
        {0x00000000u, 1, false}, {0x24840010u, 0, false}, {0x24840010u, 32, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(draw_distance_clamp_reads(c.insn, c.reg), c.reads) << std::hex << c.insn;
}

TEST(GameConfig, first_problem_in_reading_order_wins) {
    ConfigDir d;
    const std::string p = d.prefix();
    const std::string game = std::string(kBase).substr(0, std::string(kBase).find("[rovedeiler]"));
    // Each text holds more than one fault, and the message shows which check runs first. The
    // second and third texts differ just in the [widescreen] table: without it the audio error
    // surfaces, and the misaligned clamp address 2 is never reached.
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        // [netplay] is read before [rovedeiler].
        {game + "[netplay]\nlocal_viewport_aspect = \"16:9\"\n",
         "[netplay] local_viewport_aspect requires local_viewport"},
        // widescreen before the run-time block, which comes before the clamps.
        {std::string(kBase) + "[[draw_distance.clamp]]\naddress=\"2\"\nexpected=\"0\"\nreg=1\nmax=0\n"
                              "[audio]\nbuffer_ms = 1\n[widescreen]\nnw_textured_edge_scale = 99\n",
         p + "[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {std::string(kBase) + "[[draw_distance.clamp]]\naddress=\"2\"\nexpected=\"0\"\nreg=1\nmax=0\n"
                              "[audio]\nbuffer_ms = 1\n",
         "[audio] buffer_ms out of range (30..500): 1"},
        // the executable check comes before the missing [rovedeiler].
        {"[game]\nname = \"x\"\n[widescreen]\nnw_textured_edge_scale = 1\n",
         p + "[game] missing 'exe' or 'rom' field"},
    };
    // The last text also has a bad widescreen value, so the executable check must come before that
    // table as well. Moving a read inside the loader changes which message a user sees and fails
    // here.
    for (const Case& c : cases) EXPECT_EQ(d.error_of(c.text), c.message) << c.text;
}

TEST(GameConfig, bool_wrapper_reports_the_sentence) {
    ConfigDir d;
    GameConfig c;
    std::string err;
    // The wrapper turns the exception into a false result and copies its text unchanged to err.
    EXPECT_FALSE(load_game_config(d.game_toml("[x]\n"), c, &err));
    EXPECT_EQ(err, d.prefix() + "missing [game] (or [program]) block");
    // err may be null, and the same GameConfig object can be passed again after a failed load.
    EXPECT_TRUE(load_game_config(d.game_toml(kBase), c, nullptr));
    EXPECT_EQ(c.name, "Test");
}
