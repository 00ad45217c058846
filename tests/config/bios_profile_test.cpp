// BIOS rovedeilation profile: the record, image choice through the model
// token, and the refusals with their exact messages.
#include <gtest/gtest.h>

#include "config_test_util.h"

using namespace KarvoV4;

namespace {

// Loads BIOS profiles from TOML text in a temporary folder and checks either the resulting record
// or how the load was refused. A test builds a ProfileDir, writes profile.toml through it and
// hands the returned path to load_bios_config; failures come back as text through error_of. Many
// inputs are variants of kProfile, with TOML appended or the rom path replaced. kProfile ends
// inside [rovedeiler], so a key appended without a header of its own lands in that table.
const char* kProfile =
    "[program]\nname = \"OpenBIOS\"\nrom = \"bios/image.BIN\"\nload_address = \"0xBFC00000\"\n"
    "text_size = \"0x80000\"\n"
    "[rovedeiler]\nseeds = \"seeds.txt\"\n";

struct ProfileDir {
    // The empty .gitignore marks this folder as the project root. Without it the search could
    // climb to a marker higher up, and the expected paths would depend on where the temporary
    // folder lies.
    ProfileDir() { cfgtest::write_text(dir / ".gitignore", ""); }
    // Every call overwrites the same profile.toml, so a path returned earlier then names the newer
    // text. Load one profile before writing the next.
    Path write(const std::string& text) const {
        cfgtest::write_text(dir / "profile.toml", text);
        return dir / "profile.toml";
    }
    // Gives "" when the load succeeds, so comparing with an expected message also fails if the
    // profile was wrongly accepted.
    std::string error_of(const std::string& text) const {
        try {
            load_bios_config(write(text));
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    // The path that opens most refusals; it must match the loader's spelling of the path exactly,
    // because whole messages are compared.
    std::string prefix() const { return (dir / "profile.toml").string() + ": "; }
    karvo_test::TempDir dir;
};

}  // namespace

TEST(BiosProfile, minimal_profile_defaults) {
    ProfileDir d;
    const BiosConfig b = load_bios_config(d.write(kProfile));
    EXPECT_EQ(b.name, "OpenBIOS");
    EXPECT_EQ(b.project_root, d.dir.path());
    EXPECT_EQ(b.image, d.dir / "bios/image.BIN");  // nothing found anywhere: the path itself
    // The profile sets no entry_pc, so the load address serves as the entry point.
    EXPECT_EQ(b.entry_pc, 0xBFC00000u);
    EXPECT_EQ(b.text_size, 0x80000u);
    EXPECT_TRUE(b.strict);
    EXPECT_FALSE(b.image_redistributable);
    // No out_stem is given either; it comes from the image's file name, image.BIN without its
    // suffix.
    EXPECT_EQ(b.out_stem, "image");
    EXPECT_EQ(b.out_dir, d.dir / "generated");
    EXPECT_EQ(b.seeds, d.dir / "seeds.txt");
}

TEST(BiosProfile, full_profile) {
    ProfileDir d;
    const BiosConfig b = load_bios_config(d.write(
        "[game]\nname = \"G\"\nid = \"x\"\nexe = \"e.exe\"\nrom = \"r.rom\"\nload_address = \"1\"\nentry_pc "
        "= \"2\"\n"
        "text_size = \"3\"\n[game.image]\nsha256 = \"ab\"\nredistributable = true\n"
        "[rovedeiler]\nseeds = \"/abs/s\"\nout_dir = \"o\"\nstrict = false\nout_stem = \"st\"\n"
        "[[rovedeiler.bios_vectors]]\nram_addr = \"0xA0\"\nindex_reg = 9\ntable_rom_addr = \"0xBFC10000\"\n"
        "table_count = 4294967297\n"
        "[[rovedeiler.bios_aliases]]\nram_addr = \"0xB0\"\ntarget_key = \"0xBFC00100\"\n"
        "[rovedeiler.address_model]\nnormalize_mask = \"0x1fffffff\"\n"
        "[[rovedeiler.address_model.copy]]\nname = \"k\"\nrom_lo = \"1\"\nrom_hi = \"2\"\nram_lo = \"3\"\n"
        "runtime_base = \"4\"\ndispatch_key = \"ram\"\nkernel_bless = true\n"
        "[[rovedeiler.install_slots]]\nram_addr = \"0x500\"\n"
        "[[rovedeiler.install_slots]]\nram_addr = \"0x600\"\nlen = \"0x20\"\nresume = \"fallthrough\"\n"
        "[rovedeiler.runtime_exports]\nshell_entry_phys = \"0x30000\"\n"));
    EXPECT_EQ(b.id, "x");
    // Both exe and rom are set in this block, and rom wins.
    EXPECT_EQ(b.image, d.dir / "r.rom");
    EXPECT_EQ(b.entry_pc, 2u);
    EXPECT_EQ(b.image_sha256, "ab");
    EXPECT_TRUE(b.image_redistributable);
    EXPECT_FALSE(b.strict);
    EXPECT_EQ(b.out_stem, "st");
    ASSERT_EQ(b.bios_vectors.size(), 1u);
    // 4294967297 is 2^32 + 1; only the low 32 bits are kept, which leaves 1.
    EXPECT_EQ(b.bios_vectors[0].table_count, 1u);
    // The vector entry leaves this address out, and an absent one reads as 0.
    EXPECT_EQ(b.bios_vectors[0].table_ram_addr, 0u);
    EXPECT_EQ(b.bios_aliases.at(0).target_key, 0xBFC00100u);
    ASSERT_EQ(b.address_copies.size(), 1u);
    EXPECT_TRUE(b.address_copies[0].dispatch_in_ram);
    EXPECT_TRUE(b.address_copies[0].kernel_bless);
    ASSERT_EQ(b.install_slots.size(), 2u);
    // The first slot gives only ram_addr, so it shows the defaults: a length of 16 and a Jalr
    // resume. The second slot overrides both.
    EXPECT_EQ(b.install_slots[0].len, 16u);
    EXPECT_EQ(b.install_slots[0].resume, InstallResume::Jalr);
    EXPECT_EQ(b.install_slots[1].resume, InstallResume::Fallthrough);
    EXPECT_EQ(b.shell_entry_phys, 0x30000u);
    // Left out of [rovedeiler.runtime_exports] although its neighbour is set; each export is
    // optional by itself and 0 stands for absent.
    EXPECT_EQ(b.deliver_event_ret, 0u);
}

TEST(BiosProfile, image_found_through_the_model_token) {
    ProfileDir d;
    cfgtest::write_text(d.dir / "roms" / "X.ROM", "r");
    cfgtest::write_text(d.dir / "roms" / "x.txt", "t");
    // 14 is the length of "bios/image.BIN". If that path changes in kProfile, the count must
    // change in each such replace, or the TOML around it is damaged.
    const std::string text =
        std::string(kProfile).replace(std::string(kProfile).find("bios/image.BIN"), 14, "roms/x.bin");
    // roms/x.bin does not exist, yet X.ROM is accepted in its place: neither letter case nor the
    // .bin extension has to match. The text file x.txt is passed over.
    EXPECT_EQ(load_bios_config(d.write(text)).image, d.dir / "roms" / "X.ROM");
    // Only the bios subfolder holds a match.
    cfgtest::write_text(d.dir / "roms2" / "bios" / "x.bin", "r");
    const std::string text2 =
        std::string(kProfile).replace(std::string(kProfile).find("bios/image.BIN"), 14, "roms2/x.bin");
    EXPECT_EQ(load_bios_config(d.write(text2)).image, d.dir / "roms2" / "bios" / "x.bin");
}

TEST(BiosProfile, refusals) {
    ProfileDir d;
    const std::string p = d.prefix();
    // kProfile cut off before its [rovedeiler] header, the base for the cases where that block is
    // missing or empty.
    const std::string game = std::string(kProfile).substr(0, std::string(kProfile).find("[rovedeiler]"));
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {std::string(kProfile) + "[runtime]\nx = 1\n",
         p + "a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. Runtime "
             "options "
             "belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
             "[rovedeiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret "
             "enables the "
             "kernel-call HLE tier.)"},
        {"[other]\n", p + "missing [program] (or [game]) block"},
        {"[program]\nname = \"n\"\n", p + "[program] missing 'rom' or 'exe' field"},
        {game, p + "missing [rovedeiler] block"},
        {game + "[rovedeiler]\n", p + "[rovedeiler] missing 'seeds' field"},
        {std::string(kProfile) + "[rovedeiler.address_model]\nnormalize_mask = \"0x0FFFFFFF\"\n",
         p + "address_model.normalize_mask must be 0x1FFFFFFF"},
        {std::string(kProfile) +
             "[[rovedeiler.address_model.copy]]\nname = \"k\"\nrom_lo = \"1\"\nrom_hi = \"2\"\n"
             "ram_lo = \"3\"\nruntime_base = \"4\"\ndispatch_key = \"RAM\"\n",
         p + "address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
        {std::string(kProfile) + "[[rovedeiler.install_slots]]\nram_addr = \"0x500\"\nresume = \"jump\"\n",
         p + "install_slots 0x00000500: resume must be \"jalr\", \"fallthrough\" or \"none\", got 'jump'"},
        {std::string(kProfile) + "[[rovedeiler.bios_aliases]]\nram_addr = \"x\"\ntarget_key = \"1\"\n",
         "config field 'bios_aliases.ram_addr': expected hex string, got 'x' (stoul)"},
    };
    // Whole messages are compared, path prefix included. The bios_aliases case carries no prefix,
    // since its text names only the field and the bad value.
    for (const Case& c : cases) EXPECT_EQ(d.error_of(c.text), c.message) << c.text;
    // rfind with position 0 tests for a leading match; what follows the prefix is the TOML
    // parser's own wording and is left open.
    EXPECT_EQ(
        d.error_of("[program\n").rfind("TOML syntax error in " + (d.dir / "profile.toml").string() + ": ", 0),
        0u);
    // nope.toml is never written. ADD_FAILURE is needed because a load that threw nothing would
    // otherwise pass unnoticed.
    try {
        load_bios_config(d.dir / "nope.toml");
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "config file not found: " + (d.dir / "nope.toml").string());
    }
    // With rom present but name and other keys absent, the failure is a plain std::out_of_range
    // from a key lookup, not a worded refusal.
    EXPECT_THROW(load_bios_config(d.write("[program]\nrom = \"r\"\n")), std::out_of_range);
    EXPECT_THROW(load_bios_config(d.write(std::string(kProfile) + "bios_vectors = 3\n")), toml::type_error);
    EXPECT_NE(d.error_of(std::string(kProfile) + "bios_vectors = 3\n")
                  .find("profile.toml:8: the value of 'bios_vectors' is an integer, not an array"),
              std::string::npos);
    BiosConfig out;
    std::string err;
    // This overload reports failure by returning false and filling err with the same text that the
    // throwing one carries.
    EXPECT_FALSE(load_bios_config(d.write("[other]\n"), out, &err));
    EXPECT_EQ(err, p + "missing [program] (or [game]) block");
}

TEST(BiosProfile, image_search_sorts_candidates_by_name) {
    ProfileDir d;
    // Created in reverse name order; directory order must not decide.
    cfgtest::write_text(d.dir / "roms" / "x.bin", "b");
    cfgtest::write_text(d.dir / "roms" / "X.ROM", "r");
    // X.bin and x.bin must be two separate files, so the test relies on a file system that
    // distinguishes case.
    cfgtest::write_text(d.dir / "roms" / "X.bin", "c");
    const std::string text =
        std::string(kProfile).replace(std::string(kProfile).find("bios/image.BIN"), 14, "roms/x.img");
    // All three files fit x.img. In byte order capitals precede small letters, so X.ROM sorts
    // before X.bin, and X.bin before x.bin.
    EXPECT_EQ(load_bios_config(d.write(text)).image, d.dir / "roms" / "X.ROM");
}
