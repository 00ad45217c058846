// The overlay toolchain the build lays out beside the program: its files,
// the generator's configuration hash against the program's own for the same
// game.toml files, and its compile command publishing into the tier folder
// the program reads for that game.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config_loader.h"
#include "platform/process.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;

// The [game] table shared by the configurations below. Text appended to it has to open with a
// table header, since bare keys would still belong to [game]. The id also names the game's folder
// in the compile test.
const char* kBase =
    "[game]\n"
    "id = \"SLUS-01234\"\n"
    "name = \"Test\"\n"
    "exe = \"game.exe\"\n"
    "load_address = \"0x80010000\"\n"
    "entry_pc = \"0x80010000\"\n"
    "text_size = \"0x1000\"\n"
    "stack_base = \"0x801FFFF0\"\n";

fs::path toolchain() {
    return karvo_test::binary_dir() / "overlay_toolchain";
}

// The temporary stream is destroyed at the end of the statement, so the file is flushed and closed
// before a child process opens it.
void write_text(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Runs a command and returns its output, with stderr merged into stdout. *code gets the exit code,
// or -1 if the command could not be run or did not exit normally; in the first of these cases the
// returned text is the reason.
std::string run(const std::vector<std::string>& argv, const fs::path& cwd, int* code) {
    platform::SpawnOptions o;
    o.argv = argv;
    o.working_dir = cwd;
    o.stderr_mode = platform::StdioMode::ToStdout;
    // Fixed here so that the result does not depend on the environment of whoever runs the tests.
    o.extra_env = {"PSX_OVERLAY_LIVE_AUTOCOMPILE=1", "PSX_OVERLAY_FLAVOR=0",
                   "PSX_OVERLAY_ARCH_ABI=linux-x64"};
    platform::ExitStatus st;
    std::string out, why;
    if (!platform::run_process(o, 120000, st, &out, &why)) {
        *code = -1;
        return why;
    }
    *code = st.exited ? st.exit_code : -1;
    return out;
}

class OverlayToolchain : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so builds without the toolchain do not
        // fail.
        if (!fs::exists(toolchain() / "karvo-game")) GTEST_SKIP() << "the overlay toolchain is not laid out";
    }
    karvo_test::TempDir dir;
};

TEST_F(OverlayToolchain, holds_what_the_program_runs) {
    for (const char* f :
         {"python/python3", "python/python", "compile_overlays.py", "bios_module_build.py", "karvo-game",
          "karvo-bios", "generator/karvo_gen.py", "include/psx_overlay_callbacks.h",
          "include/psx_bios_module_host.h", "include/runtime/exec/psx_bios_backend.h"}) {
        SCOPED_TRACE(f);
        struct stat st {};
        // stat follows symbolic links: a link to a regular file passes, a dangling one fails.
        ASSERT_EQ(::stat((toolchain() / f).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
    for (const char* f : {"python/python3", "karvo-game", "karvo-bios"})
        EXPECT_EQ(::access((toolchain() / f).c_str(), X_OK), 0) << f;
    // The first line holds the path of the C compiler, which the compile test below passes on as
    // --gcc.
    std::ifstream cc(toolchain() / "compiler.txt");
    std::string first;
    ASSERT_TRUE(std::getline(cc, first));
    EXPECT_TRUE(fs::exists(first)) << first;
}

// Computes the hash twice for each file, once in this process and once through the karvo-game
// command. The two must agree because the hash is part of the folder name under which compiled
// overlays are stored and looked up.
TEST_F(OverlayToolchain, configuration_hash_agrees_with_the_program) {
    // Each case fills a different group of settings, so a mismatch points at the group that one
    // side hashes differently.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"nothing set", ""},
        {"cull lists in any order with repeats",
         "[widescreen.cull]\nbias_sites = [\"0x80012348\", \"0x80012340\", \"0x80012348\"]\n"
         "slti_sites = [\"0x80020000\"]\nbias_lower_sites = [\"0x80020010\"]\nbgez_sites = [\"0x80020020\"]\n"
         "guard_pixels = 12\nactivation_guard_pixels = 3\nauto_screen_x = true\n"},
        {"screen constants and the clip edge",
         "[widescreen.cull]\nscreen_w_imms = [\"0x180\"]\nscreen_h_imms = [\"0xF0\"]\n"
         "clip_edge_x_load_sites = [\"0x80030000\"]\n"},
        {"record tables",
         "[widescreen]\nsprite_tag_funcs = [\"0x80040000\"]\nsprite_anchor_addr = \"0x80050000\"\n"
         "[[widescreen.signed_x_bound]]\naddress = \"0x80040010\"\nexpected = \"0x3C010140\"\n"
         "[[widescreen.cull.keep]]\naddress = \"0x80040020\"\nexpected = \"0x28A20140\"\nresult = 1\n"
         "[[widescreen.cull.scale]]\naddress = \"0x80040030\"\nexpected = \"0x00A4102A\"\noperand = \"rt\"\n"
         "half_extent = 160\n"
         "[[widescreen.cull.angle]]\naddress = \"0x80040040\"\nexpected = \"0x24020200\"\n"
         "[[widescreen.cull.masked_reject]]\naddress = \"0x80040050\"\nexpected = \"0x14400003\"\n"
         "reject_mask = \"0xFF\"\n"
         "[widescreen.backdrop]\nx_sites = [\"0x80040060\"]\nunsquash_funcs = [\"0x80040070\"]\n"
         "[widescreen.bg2d]\ninit_func = \"0x80040080\"\n"},
        {"aspect cone",
         "[widescreen.cull.aspect_cone]\nforward_addr = \"0x80060000\"\nobject_type_offset = 8\nobject_reg = "
         "4\n"
         "x_reg = 5\nz_reg = 6\ny_reg = 7\nhysteresis_pixels = 2\nqueue_reserve = 1\n"
         "queue_count_addrs = [\"0x80060100\", \"0x80060102\", \"0x80060104\"]\nqueue_capacities = [10, 20, "
         "30]\n"
         "queue_type_masks = [\"0x1\", \"0x2\", \"0x4\"]\n"
         "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80060010\"\nexpected = \"0x28A20384\"\n"
         "[[widescreen.cull.aspect_cone.sites]]\naddress = \"0x80060020\"\nexpected = \"0x00A4102A\"\n"
         "cosine_threshold = 900\ny_reg = 2\nqueue_guard = false\n"},
        {"patches and batched loads",
         "[rovedeiler]\nseeds = \"seeds.txt\"\nhot_funcs = [\"0x80070000\", "
         "\"0x80070100\"]\nload_charge_batch = true\n"
         "mod_instruction_sites = [\"0x80070200\"]\nmod_function_entry_funcs = [\"0x80070300\"]\n"
         "[[rovedeiler.patch]]\nid = \"a\"\naddress = \"0x80070400\"\nexpected = \"0x0\"\nreplacement = "
         "\"0x1\"\n"},
    };
    for (const auto& [what, extra] : cases) {
        SCOPED_TRACE(what);
        std::string text = kBase;
        // TOML does not allow a table to be defined twice, so the default is added only where the
        // case brings none. A [[rovedeiler.patch]] header does not match the search text, which
        // has the closing bracket right after the name.
        if (extra.find("[rovedeiler]") == std::string::npos) text += "[rovedeiler]\nseeds = \"seeds.txt\"\n";
        text += extra;
        const fs::path toml = dir / "game.toml";
        write_text(toml, text);
        const KarvoV4::GameConfig c = KarvoV4::load_game_config(toml);
        char want[64];
        // The hash is padded to eight lower-case digits: 0x1A2B would give "SLUS-01234 00001a2b"
        // and a newline.
        std::snprintf(want, sizeof want, "%s %08x\n", c.id.c_str(), KarvoV4::overlay_codegen_config_hash(c));
        int code = 0;
        const std::string got =
            run({(toolchain() / "karvo-game").string(), "config-hash", toml.string()}, dir.path(), &code);
        EXPECT_EQ(code, 0) << got;
        // stderr is part of the captured text, so a stray warning fails the comparison as well.
        EXPECT_EQ(got, want);
    }
}

// Builds a capture of one small function, hands it to the compile script, and looks for the
// library in the folder whose name this process derives from the same configuration.
TEST_F(OverlayToolchain, the_compile_command_publishes_where_the_program_reads) {
    std::string cc;
    {
        std::ifstream f(toolchain() / "compiler.txt");
        std::getline(f, cc);
    }
    const fs::path toml = dir / "game.toml";
    write_text(toml,
               std::string(kBase) +
                   "[rovedeiler]\nseeds = \"seeds.txt\"\n[widescreen.cull]\nslti_sites = [\"0x80100000\"]\n");
    const KarvoV4::GameConfig c = KarvoV4::load_game_config(toml);
    // One page at 0x80100000: a function that returns 1, then zeros.
    std::string page(4096 + 4, '\0');
    // jr ra, then addiu v0, zero, 1 in its delay slot, which still runs before the return takes
    // effect.
    const uint32_t words[] = {0x03E00008u, 0x24020001u};
    std::memcpy(page.data(), words, sizeof words);
    static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string enc;
    // Base64, three bytes to four characters; the first bytes 08 00 E0 become "CADg". 4100 is 3 *
    // 1366 + 2, so the last group has two bytes and ends in a single '='.
    for (size_t i = 0; i < page.size(); i += 3) {
        // The casts matter where char is signed: 0xE0 would otherwise be sign-extended and spoil
        // the upper bits of n.
        const uint32_t n = (uint8_t(page[i]) << 16) | (i + 1 < page.size() ? uint8_t(page[i + 1]) << 8 : 0) |
                           (i + 2 < page.size() ? uint8_t(page[i + 2]) : 0);
        enc += b64[(n >> 18) & 63];
        enc += b64[(n >> 12) & 63];
        enc += i + 1 < page.size() ? b64[(n >> 6) & 63] : '=';
        enc += i + 2 < page.size() ? b64[n & 63] : '=';
    }
    const fs::path captures = dir / "overlay_captures.json";
    // The two executed addresses are the two instructions; the entry lists name the first of them.
    write_text(
        captures,
        "[\n  {\n    \"schema\": \"karvo overlay capture v3\",\n    \"load_addr\": \"0x80100000\",\n"
        "    \"size\": 4100,\n    \"guard_bytes\": 4,\n    \"bytes_b64\": \"" +
            enc +
            "\",\n"
            "    \"executed_pcs\": [\"0x80100000\", \"0x80100004\"],\n"
            "    \"dispatch_entry_pcs\": [\"0x80100000\"],\n"
            "    \"dispatch_entry_segments\": {\"kuseg\": [], \"kseg0\": [\"0x80100000\"], \"kseg1\": []},\n"
            "    \"function_entry_pcs\": [],\n    \"seeds\": [\"0x80100000\"]\n  }\n]\n");
    const fs::path cache = dir / "cache";
    const fs::path k = toolchain();
    int code = 0;
    const std::string out =
        run({(k / "python" / "python3").string(), (k / "compile_overlays.py").string(), "--captures",
             captures.string(), "--game-toml", toml.string(), "--rovedeiler", (k / "karvo-game").string(),
             "--runtime-include", (k / "include").string(), "--project-root", k.string(), "--out-dir",
             cache.string(), "--compiler", "gcc", "--gcc", cc},
            dir.path(), &code);
    // Fatal, because the directory walk below throws if the folder was not created.
    ASSERT_EQ(code, 0) << out;
    char tier[64];
    // Only the configuration hash is computed. The other parts are literals and have to follow any
    // change in how the toolchain names its tiers.
    std::snprintf(tier, sizeof tier, "cg18_0bea7895_gc%08x_f0", KarvoV4::overlay_codegen_config_hash(c));
    const fs::path folder = cache / "SLUS-01234" / "gcc" / "linux-x64" / tier;
    // The file name starts with the load address without its segment bits, 0x80100000 becoming
    // 00100000. What follows the underscore is left open.
    const std::string announce = "PSX_SHARD_PUBLISHED " + folder.string() + "/00100000_";
    EXPECT_NE(out.find(announce), std::string::npos) << out;
    // The elapsed time varies, so the match stops right before it.
    EXPECT_NE(out.find("PSX_SHARD_RESULT ok=1 failed=0 skipped=0 elapsed_ms="), std::string::npos) << out;
    int libs = 0;
    // Adds the comparison result, 0 or 1, and so counts the shared libraries while other files in
    // the folder are ignored.
    for (const auto& e : fs::directory_iterator(folder)) libs += e.path().extension() == ".so";
    EXPECT_EQ(libs, 1);
}

}  // namespace
