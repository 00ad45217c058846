// The manifest reader on whole packages in real folders: a format-9 package
// with every section checked field by field, a legacy package whose derived
// disc is a real xdelta3 patch, overlay payload checks, the accepted side of
// the reader's edge cases, and the bounded file reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "mods/mod_packages.h"
#include "support/disc_fixture.h"
#include "support/test_paths.h"

using namespace KarvoV4;
using karvo_test::TempDir;
namespace fs = std::filesystem;

namespace {

// Both are 64 lowercase hex digits, the length of a SHA-256 written as text, so they have the
// right form for hash keys. There are two distinct values so that a swap, such as exe_sha256 read
// into disc_sha256, fails the comparisons.
const std::string k_hash_a = std::string(64, 'a');
const std::string k_hash_b = std::string(64, 'b');

// Fills n bytes by formula, so a test can rebuild the same content at will and different seeds
// give different data. The i >> 7 term keeps the pattern from repeating every 256 bytes: with seed
// 1, v[0] is 1 but v[256] is 256 * 31 + 1 + 2, which is 3 as a byte. The sequence starts over
// after 32768 bytes.
std::vector<uint8_t> payload(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 31 + seed + (i >> 7));
    return v;
}

// Hashes the whole buffer in memory and returns the digest as text, the form the manifests and the
// parsed packages use. An empty vector is fine, since a string_view of length 0 may hold a null
// pointer.
std::string sha(const std::vector<uint8_t>& v) {
    return fingerprint_text(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
}

// Puts text in dir as manifest.toml and reads that file through the real entry point. Payload
// files the manifest names have to be in dir before the call, because overlay contents are checked
// during the read.
bool read(const fs::path& dir, const std::string& text, ModPackage& pkg, std::string& error) {
    karvo_test::write_text(dir / "manifest.toml", text);
    return ModPackageManager::read_manifest(dir / "manifest.toml", pkg, &error);
}

}  // namespace

// Most sections hold one entry that sets many keys and another that leaves some out, so explicit
// values and defaults are checked in one read. The indices used below follow the order of the
// tables in the text; inserting a table in the middle shifts them.
TEST(ModManifest, full_format9_package_reads_every_field) {
    TempDir dir;
    // The two sizes differ so that the overlay sizes checked further down cannot be mixed up.
    const auto ov1 = payload(3000, 1), ov2 = payload(17, 2);
    // Creates data as well, which ov1.bin needs in the next line; data/tex itself is the folder
    // that the textures resource names as its default.
    fs::create_directories(dir / "data" / "tex");
    karvo_test::write_bytes(dir / "data" / "ov1.bin", ov1);
    karvo_test::write_bytes(dir / "ov2.bin", ov2);
    // The raw string is closed and reopened around each hash to splice it in. Backslashes inside
    // it reach the TOML parser untouched, so the \n in the first patch's expected value becomes a
    // line break there, not in C++.
    const std::string text = R"(format_version = 9
id = "full.pkg"
version = "2.1.0-rc.1"
name = "Full Package"
author = "Someone"
author_link = [{ name = "Home", url = "https://example.org" }, { name = "Mirror", url = "http://mirror.example" }]
description = "Every section."
license = "MIT"
source_url = "https://example.org/src"
resolver = "builtin:widescreen"
save_compatibility = "isolated"
channel = "experimental"
prepare = "disc.prep"
conflicts = ["bad.pkg", "worse.pkg"]

[[target]]
game_id = "SLUS-00001"
exe_sha256 = ")" + k_hash_a + R"("
disc_sha256 = ")" + k_hash_b + R"("

[[target]]
game_id = "*"
disc_sha256 = ")" + k_hash_a + R"("

[[dependency]]
id = "base.pkg"
version = ">=1.2.0"

[[dependency]]
id = "other.pkg"

[[feature]]
id = "hud"
name = "HUD"
author = "A"
description = "Heads-up display"
group = "Display"
default_enabled = true
hidden = true
channel = "developer"

[[feature]]
id = "speed"
name = "Speed"

[[option]]
feature = "hud"
id = "mode"
label = "Mode"
description = "Layout"
group = "Look"
type = "choice"
default = "wide"
choice = [{ value = "narrow", label = "Narrow" }, { value = "wide", label = "Wide" }]

[[option]]
feature = "hud"
id = "show"
label = "Show"
type = "boolean"
default = "true"

[[option]]
feature = "hud"
id = "scale"
label = "Scale"
type = "integer"
min = -10
max = 10
step = 5
default = -5
disabled_by = "show"

[[option]]
feature = "speed"
id = "lo"
label = "Low"
type = "integer"
min = 0
max = 255
default = 4

[[option]]
feature = "speed"
id = "hi"
label = "High"
type = "integer"
min = 0
max = 65535
default = 8

[[resource]]
feature = "hud"
id = "textures"
label = "Textures"
description = "Replacement textures"
file_patterns = "*.png"
file_description = "PNG images"
format = "folder"
required = true
default = "data/tex"

[[resource]]
feature = "speed"
id = "donor"
label = "Donor disc"
format = "psx-disc"
size = 536870912
sha256 = ")" + k_hash_a + R"("

[[resource]]
feature = "speed"
id = "source"
label = "Source"
input_only = true
hidden = true
shared_source = "shared-disc"

[[constraint]]
feature = "speed"
kind = "ordered_integer"
direction = "nondecreasing"
options = ["lo", "hi"]

[[constraint]]
feature = "speed"
kind = "requires_feature"
requires_feature = "hud"
requires_option = "mode"
requires_value = "narrow"

[[requirement]]
feature = "hud"
package = "base.pkg"
version = "^1.0.0"
requires_feature = "core"
when_option = "mode"
when_value = "wide"
when = { show = "true" }

[[patch]]
feature = "speed"
target = "main_exe"
address = 0x80010000
expected = "de ad_BE\nef"
replace = "01020304"
order = 7

[[patch]]
feature = "speed"
target = "main_exe"
address = 0x80020000
expected = "0000023c 00004234"
replace_from = { option = "hi", encoding = "mips_lui_ori_u32", omit_when_default = true }
when_option = "lo"
when_value = "4"

[[patch]]
feature = "speed"
target = "disc"
offset = 2350
expected = "1122"
replace_from = { option = "lo", encoding = "u8", offset = 1, addend = -0 }
when_integer = { option = "hi", op = "ge", value = 3 }

[[patch]]
feature = "speed"
target = "disc_user"
offset = 2350
expected = "0000023c 00004234 ff"
fields = [
  { option = "hi", encoding = "u32le" },
  { offset = 4, option = "lo", encoding = "u16le", addend = 1 },
  { offset = 8, replace = "ee" },
]

[[overlay]]
feature = "hud"
target = "disc_raw"
offset = 4704
file = "data/ov1.bin"
sha256 = ")" + sha(ov1) + R"("
expected_sha256 = ")" + k_hash_b + R"("
order = -1
when = { mode = "narrow" }
when_feature = { package = "base.pkg", feature = "core", enabled = false }

[[overlay]]
feature = "speed"
target = "disc_user"
offset = 0
file = "ov2.bin"
sha256 = ")" + sha(ov2) + R"("

[[plugin]]
feature = "hud"
id = "hud-plugin"
netplay = "local_view"
when_option = "show"
when_value = "false"

[[plugin]]
feature = "speed"
id = "speed-plugin"
order = 3
netplay = "input"

[[plugin]]
feature = "speed"
id = "plain"
)";
    ModPackage p;
    std::string error;
    // This has to be an ASSERT: the code below indexes into the vectors, which a failed read need
    // not have filled.
    ASSERT_TRUE(read(dir.path(), text, p, error)) << error;

    EXPECT_EQ(p.format_version, 9u);
    EXPECT_EQ(p.id, "full.pkg");
    EXPECT_EQ(p.version, "2.1.0-rc.1");
    EXPECT_EQ(p.name, "Full Package");
    EXPECT_EQ(p.author, "Someone");
    ASSERT_EQ(p.author_links.size(), 2u);
    EXPECT_EQ(p.author_links[1].name, "Mirror");
    EXPECT_EQ(p.author_links[1].url, "http://mirror.example");
    EXPECT_EQ(p.description, "Every section.");
    EXPECT_EQ(p.license, "MIT");
    // The manifest has no key for this name; it is the default that goes with source_url.
    EXPECT_EQ(p.source_name, "Project page");
    EXPECT_EQ(p.source_url, "https://example.org/src");
    EXPECT_EQ(p.resolver, "builtin:widescreen");
    EXPECT_EQ(p.prepare, "disc.prep");
    EXPECT_EQ(p.save_compatibility, "isolated");
    EXPECT_EQ(p.channel, ModChannel::experimental);
    // Neither origin nor folder comes from a manifest key. The folder is the directory the
    // manifest was read from.
    EXPECT_EQ(p.origin, ModPackageOrigin::installed);
    EXPECT_EQ(p.folder, dir.path());
    ASSERT_EQ(p.targets.size(), 2u);
    EXPECT_EQ(p.targets[0].game_id, "SLUS-00001");
    EXPECT_EQ(p.targets[0].exe_sha256, k_hash_a);
    EXPECT_EQ(p.targets[0].disc_sha256, k_hash_b);
    EXPECT_EQ(p.targets[1].game_id, "*");
    // A hash left out of a target reads as an empty string, not as an error.
    EXPECT_EQ(p.targets[1].exe_sha256, "");
    ASSERT_EQ(p.dependencies.size(), 2u);
    EXPECT_EQ(p.dependencies[0].version, ">=1.2.0");
    EXPECT_EQ(p.dependencies[1].id, "other.pkg");
    // A dependency without a version gets the wildcard "*".
    EXPECT_EQ(p.dependencies[1].version, "*");
    EXPECT_EQ(p.conflicts, (std::vector<std::string>{"bad.pkg", "worse.pkg"}));

    ASSERT_EQ(p.features.size(), 2u);
    const ModFeature& hud = p.features[0];
    EXPECT_EQ(hud.id, "hud");
    EXPECT_EQ(hud.name, "HUD");
    EXPECT_EQ(hud.author, "A");
    EXPECT_EQ(hud.description, "Heads-up display");
    EXPECT_EQ(hud.group, "Display");
    EXPECT_EQ(hud.channel, ModChannel::developer);
    EXPECT_TRUE(hud.default_enabled);
    EXPECT_TRUE(hud.hidden);
    EXPECT_FALSE(hud.legacy);
    // The speed feature sets only id and name, so this and the next two lines check what fills the
    // gaps.
    EXPECT_EQ(p.features[1].group, "General");
    EXPECT_EQ(p.features[1].channel, ModChannel::experimental);  // the package's
    EXPECT_FALSE(p.features[1].default_enabled);

    ASSERT_EQ(p.options.size(), 5u);
    const ModOption& mode = p.options[0];
    EXPECT_EQ(mode.feature, "hud");
    EXPECT_EQ(mode.description, "Layout");
    EXPECT_EQ(mode.group, "Look");
    EXPECT_EQ(mode.type, ModOptionType::choice);
    EXPECT_EQ(mode.default_value, "wide");
    ASSERT_EQ(mode.choices.size(), 2u);
    EXPECT_EQ(mode.choices[0].value, "narrow");
    EXPECT_EQ(mode.choices[0].label, "Narrow");
    EXPECT_EQ(p.options[1].type, ModOptionType::boolean);
    EXPECT_EQ(p.options[1].default_value, "true");
    const ModOption& scale = p.options[2];
    EXPECT_EQ(scale.type, ModOptionType::integer);
    EXPECT_EQ(scale.min, -10);
    EXPECT_EQ(scale.max, 10);
    EXPECT_EQ(scale.step, 5);
    // Defaults are kept as text whatever the option type, so the TOML integer -5 becomes "-5". It
    // lies on the step grid counted from min: -10, -5, 0, 5, 10.
    EXPECT_EQ(scale.default_value, "-5");
    EXPECT_EQ(scale.disabled_by, "show");
    // The "lo" option gives no step, and 1 is assumed.
    EXPECT_EQ(p.options[3].step, 1);

    ASSERT_EQ(p.resources.size(), 3u);
    const ModResource& tex = p.resources[0];
    EXPECT_EQ(tex.feature, "hud");
    EXPECT_EQ(tex.label, "Textures");
    EXPECT_EQ(tex.description, "Replacement textures");
    EXPECT_EQ(tex.file_patterns, "*.png");
    EXPECT_EQ(tex.file_description, "PNG images");
    EXPECT_EQ(tex.format, "folder");
    EXPECT_TRUE(tex.required);
    // A resource default stays the relative text from the manifest, unlike an overlay file, which
    // is joined to the package folder.
    EXPECT_EQ(tex.default_path, "data/tex");
    EXPECT_EQ(tex.size, 0);
    EXPECT_EQ(p.resources[1].format, "psx-disc");
    // The size and hash are stored as declared. No donor file exists in this folder and the read
    // still succeeds, so reading a manifest does not look for the resource itself.
    EXPECT_EQ(p.resources[1].size, 536870912);
    EXPECT_EQ(p.resources[1].sha256, k_hash_a);
    EXPECT_TRUE(p.resources[2].input_only);
    EXPECT_TRUE(p.resources[2].hidden);
    EXPECT_EQ(p.resources[2].shared_source, "shared-disc");
    // The third resource names no format and falls back to "file".
    EXPECT_EQ(p.resources[2].format, "file");

    ASSERT_EQ(p.constraints.size(), 2u);
    EXPECT_EQ(p.constraints[0].kind, ModConstraintKind::ordered_integer);
    EXPECT_EQ(p.constraints[0].direction, ModOrderDirection::nondecreasing);
    EXPECT_EQ(p.constraints[0].options, (std::vector<std::string>{"lo", "hi"}));
    EXPECT_EQ(p.constraints[1].kind, ModConstraintKind::requires_feature);
    EXPECT_EQ(p.constraints[1].requires_feature, "hud");
    EXPECT_EQ(p.constraints[1].requires_option, "mode");
    EXPECT_EQ(p.constraints[1].requires_value, "narrow");

    ASSERT_EQ(p.requirements.size(), 1u);
    EXPECT_EQ(p.requirements[0].feature, "hud");
    EXPECT_EQ(p.requirements[0].package, "base.pkg");
    EXPECT_EQ(p.requirements[0].version, "^1.0.0");
    EXPECT_EQ(p.requirements[0].requires_feature, "core");
    // The when_option/when_value pair and the when table are merged into one map: mode = wide
    // comes from the pair, show = true from the table.
    EXPECT_EQ(p.requirements[0].conditions, (ModValueMap{{"mode", "wide"}, {"show", "true"}}));

    ASSERT_EQ(p.patches.size(), 4u);
    const ModPatch& lit = p.patches[0];
    EXPECT_EQ(lit.target, ModPatchTarget::main_exe);
    EXPECT_EQ(lit.address, 0x80010000u);
    // The text was "de ad_BE", a line break, then "ef": spaces, underscores, line breaks and
    // letter case do not matter in hex strings, and four bytes remain.
    EXPECT_EQ(lit.expected, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(lit.replace, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(lit.order, 7);
    EXPECT_TRUE(lit.conditions.empty());
    const ModPatch& mips = p.patches[1];
    EXPECT_EQ(mips.replace_from_option, "hi");
    EXPECT_EQ(mips.encoding, ModValueEncoding::mips_lui_ori_u32);
    EXPECT_TRUE(mips.omit_when_default);
    EXPECT_EQ(mips.when_option, "lo");
    EXPECT_EQ(mips.when_value, "4");
    // No order key was given, so the patch takes its index in the array, here 1.
    EXPECT_EQ(mips.order, 1);
    const ModPatch& raw = p.patches[2];
    // The manifest says "disc", which is another spelling of disc_raw.
    EXPECT_EQ(raw.target, ModPatchTarget::disc_raw);
    // Executable patches use the key address and disc patches use offset, but both end up in the
    // address field, so its meaning depends on target.
    EXPECT_EQ(raw.address, 2350u);
    // This offset counts within the patch, not on the disc. The u8 value goes to byte 1 of the two
    // expected bytes, and byte 0 is left out of the replacement.
    EXPECT_EQ(raw.replace_from_offset, 1u);
    EXPECT_EQ(raw.encoding, ModValueEncoding::u8);
    EXPECT_TRUE(raw.has_when_integer);
    EXPECT_EQ(raw.when_integer_option, "hi");
    EXPECT_EQ(raw.when_integer_op, ModIntegerPredicateOp::ge);
    EXPECT_EQ(raw.when_integer_value, 3);
    const ModPatch& sparse = p.patches[3];
    EXPECT_EQ(sparse.target, ModPatchTarget::disc_user);
    // The patch expects nine bytes. The u32le field covers bytes 0 to 3, since its offset defaults
    // to 0, the u16le field covers 4 and 5, and the literal covers 8. Bytes 6 and 7 belong to no
    // field, so gaps are allowed.
    ASSERT_EQ(sparse.fields.size(), 3u);
    EXPECT_EQ(sparse.fields[0].encoding, ModValueEncoding::u32le);
    EXPECT_EQ(sparse.fields[1].offset, 4u);
    EXPECT_EQ(sparse.fields[1].option, "lo");
    EXPECT_EQ(sparse.fields[1].addend, 1);
    EXPECT_EQ(sparse.fields[2].offset, 8u);
    EXPECT_EQ(sparse.fields[2].replace, (std::vector<uint8_t>{0xEE}));
    EXPECT_EQ(sparse.fields[2].addend, 0);
    EXPECT_FALSE(sparse.has_when_integer);

    ASSERT_EQ(p.overlays.size(), 2u);
    const ModOverlay& o1 = p.overlays[0];
    EXPECT_EQ(o1.target, ModPatchTarget::disc_raw);
    EXPECT_EQ(o1.offset, 4704u);
    // The relative path from the manifest comes back joined to the package folder, ready to open.
    EXPECT_EQ(o1.file, dir.path() / "data/ov1.bin");
    EXPECT_EQ(o1.sha256, sha(ov1));
    EXPECT_EQ(o1.expected_sha256, k_hash_b);
    // The manifest has no size key for overlays; the size is that of the payload file found on
    // disk.
    EXPECT_EQ(o1.size, 3000u);
    // Negative orders are accepted, which lets an entry ask for a place before those that default
    // to 0 and up.
    EXPECT_EQ(o1.order, -1);
    EXPECT_EQ(o1.conditions, (ModValueMap{{"mode", "narrow"}}));
    // The condition on another package's feature is kept apart from the option conditions, with
    // its own flag to show that it is present.
    EXPECT_TRUE(o1.has_when_feature);
    EXPECT_EQ(o1.when_feature_package, "base.pkg");
    EXPECT_EQ(o1.when_feature_feature, "core");
    EXPECT_FALSE(o1.when_feature_enabled);
    EXPECT_EQ(p.overlays[1].size, 17u);
    EXPECT_EQ(p.overlays[1].order, 1);
    EXPECT_FALSE(p.overlays[1].has_when_feature);
    // The enabled field is true even with no when_feature, so on its own it does not show that a
    // condition exists; has_when_feature does.
    EXPECT_TRUE(p.overlays[1].when_feature_enabled);

    ASSERT_EQ(p.plugins.size(), 3u);
    EXPECT_EQ(p.plugins[0].id, "hud-plugin");
    EXPECT_TRUE(p.plugins[0].netplay_local_view);
    EXPECT_FALSE(p.plugins[0].netplay_input);
    EXPECT_EQ(p.plugins[0].order, 0);
    EXPECT_EQ(p.plugins[0].conditions, (ModValueMap{{"show", "false"}}));
    EXPECT_TRUE(p.plugins[1].netplay_input);
    EXPECT_EQ(p.plugins[1].order, 3);
    // Without a netplay key both flags stay false, a third state beside "input" and "local_view".
    EXPECT_FALSE(p.plugins[2].netplay_input || p.plugins[2].netplay_local_view);
    // The default is the entry's own index, not one more than the previous order: the plugin
    // before it asked for 3, yet this one gets 2.
    EXPECT_EQ(p.plugins[2].order, 2);
    EXPECT_TRUE(p.derived_discs.empty());
}

// Encodes a patch, declares it in a format 1 manifest, reads that, then applies the patch through
// the parsed path. The xdelta3 command must be on the PATH, or the test fails at the first call.
TEST(ModManifest, legacy_package_with_a_real_xdelta3_derived_disc) {
    TempDir dir;
    const auto source = payload(64 * 1024, 3);
    auto target = source;
    // XOR with a nonzero value changes every byte from 100 to 199 while the length stays the same,
    // so source and target are sure to differ.
    for (size_t i = 100; i < 200; ++i) target[i] ^= 0x5A;
    karvo_test::write_bytes(dir / "source.bin", source);
    karvo_test::write_bytes(dir / "target.bin", target);
    // The folder has to exist before xdelta3 writes its output there.
    fs::create_directory(dir / "patches");
    // The options mean encode, overwrite an existing output, and use the next path as the source.
    // The single quotes keep a space in the temporary path from splitting an argument.
    const std::string cmd = "xdelta3 -e -f -s '" + (dir / "source.bin").string() + "' '" + (dir / "target.bin").string() +
                            "' '" + (dir / "patches" / "disc.vcdiff").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<uint8_t> patch;
    // The patch bytes come from the installed tool, so their hash is computed here at run time and
    // spliced into the manifest rather than written down as a constant.
    ASSERT_TRUE(read_file(dir / "patches" / "disc.vcdiff", patch, nullptr));
    ASSERT_FALSE(patch.empty());

    // There is no [[feature]] table, and neither the option, the patch nor the derived disc names
    // a feature, which a format 9 manifest does for its entries.
    const std::string text = R"(format_version = 1
id = "legacy.pkg"
version = "1.0.0"
name = "Legacy"
author = "Old Hand"
description = "Converted"
channel = "developer"

[[target]]
game_id = "SLUS-00001"

[[option]]
id = "region"
label = "Region"
type = "choice"
default = "us"
choice = [{ value = "us", label = "US" }, { value = "eu", label = "EU" }]

[[patch]]
target = "disc"
offset = 16
expected = "00"
replace = "01"
when_option = "region"
when_value = "eu"

[[derived_disc]]
patch = "patches/disc.vcdiff"
patch_sha256 = ")" + sha(patch) + R"("
output_size = )" + std::to_string(target.size()) + R"(
output_sha256 = ")" + sha(target) + R"("
when = { region = "us" }
)";
    ModPackage p;
    std::string error;
    ASSERT_TRUE(read(dir.path(), text, p, error)) << error;
    // The reader supplies the one feature itself and copies name, author, description and channel
    // from the package. Entries without a feature are then attached to it, as the checks on
    // options and patches show.
    ASSERT_EQ(p.features.size(), 1u);
    const ModFeature& f = p.features[0];
    EXPECT_EQ(f.id, "legacy");
    EXPECT_EQ(f.name, "Legacy");
    EXPECT_EQ(f.author, "Old Hand");
    EXPECT_EQ(f.description, "Converted");
    EXPECT_EQ(f.channel, ModChannel::developer);
    EXPECT_TRUE(f.legacy);
    EXPECT_FALSE(f.default_enabled);
    ASSERT_EQ(p.options.size(), 1u);
    EXPECT_EQ(p.options[0].feature, "legacy");
    ASSERT_EQ(p.patches.size(), 1u);
    EXPECT_EQ(p.patches[0].feature, "legacy");
    EXPECT_EQ(p.patches[0].target, ModPatchTarget::disc_raw);
    ASSERT_EQ(p.derived_discs.size(), 1u);
    const ModDerivedDisc& d = p.derived_discs[0];
    // The manifest names no kind, so this value is filled in by the reader.
    EXPECT_EQ(d.kind, "vcdiff");
    EXPECT_EQ(d.patch, dir.path() / "patches/disc.vcdiff");
    EXPECT_EQ(d.patch_sha256, sha(patch));
    EXPECT_EQ(d.output_size, int64_t(target.size()));
    EXPECT_EQ(d.output_sha256, sha(target));
    // The when table with its single key is also available as the option/value pair.
    EXPECT_EQ(d.when_option, "region");
    EXPECT_EQ(d.when_value, "us");

    // The patch really turns the source into the declared output.
    const std::string dec = "xdelta3 -d -f -s '" + (dir / "source.bin").string() + "' '" + d.patch.string() + "' '" +
                            (dir / "out.bin").string() + "'";
    ASSERT_EQ(std::system(dec.c_str()), 0);
    std::vector<uint8_t> out;
    ASSERT_TRUE(read_file(dir / "out.bin", out, nullptr));
    // The declared hash was computed from target before the manifest was written, so a match means
    // that source plus patch gives back target exactly.
    EXPECT_EQ(sha(out), d.output_sha256);
}

// One package object and one error string serve all the reads here. Each refusal is compared with
// its full message, so failing for a different reason does not pass.
TEST(ModManifest, overlay_payloads_are_verified_when_read) {
    // The smallest package that can carry an overlay. The target has a disc_sha256 because
    // overlays call for one; a package without overlays may leave it out.
    const std::string head = "format_version = 9\nid = \"o.pkg\"\nversion = \"1.0.0\"\nname = \"O\"\n"
                             "[[target]]\ngame_id = \"G\"\ndisc_sha256 = \"" + k_hash_a +
                             "\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n";
    auto overlay = [&](const std::string& file, const std::string& hash) {
        return head + "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 0\nfile = \"" + file +
               "\"\nsha256 = \"" + hash + "\"\n";
    };
    TempDir dir;
    const auto bytes = payload(5000, 9);
    karvo_test::write_bytes(dir / "ov.bin", bytes);
    ModPackage p;
    std::string error;
    ASSERT_TRUE(read(dir.path(), overlay("ov.bin", sha(bytes)), p, error)) << error;

    auto edited = bytes;
    // One bit of the last byte changes and the size stays 5000, so a check that compared sizes or
    // stopped hashing early would not notice.
    edited[4999] ^= 1;
    karvo_test::write_bytes(dir / "ov.bin", edited);
    EXPECT_FALSE(read(dir.path(), overlay("ov.bin", sha(bytes)), p, error));
    EXPECT_EQ(error, (dir / "manifest.toml").string() + ": overlay payload checksum failed");

    karvo_test::write_text(dir / "empty.bin", "");
    // The hash given is the right one for zero bytes, so it is the emptiness that gets refused and
    // not a checksum mismatch.
    EXPECT_FALSE(read(dir.path(), overlay("empty.bin", sha({})), p, error));
    EXPECT_EQ(error, (dir / "manifest.toml").string() + ": overlay payload is empty");

    // The file cannot be opened, so the hash is never compared; any well-formed one would do.
    EXPECT_FALSE(read(dir.path(), overlay("gone.bin", k_hash_a), p, error));
    EXPECT_EQ(error, (dir / "manifest.toml").string() + ": cannot open " + (dir / "gone.bin").string() +
                         ": No such file or directory");

    // Just over the limit, as a sparse file: refused by its size, never read.
    {
        // Creates the file and closes it at the end of the block, because resize_file needs an
        // existing file to extend.
        std::ofstream big(dir / "big.bin", std::ios::binary);
    }
    // The limit plus one byte is the smallest size that must be refused.
    fs::resize_file(dir / "big.bin", k_mod_read_file_limit + 1);
    EXPECT_FALSE(read(dir.path(), overlay("big.bin", k_hash_a), p, error));
    EXPECT_EQ(error, (dir / "manifest.toml").string() + ": archive is too large (the limit is 256 MiB)");
}

TEST(ModManifest, links_cannot_lead_payloads_out_of_the_package) {
    // The first folder plays the outside world and the second is the package.
    TempDir outside, dir;
    const auto bytes = payload(64, 4);
    karvo_test::write_bytes(outside / "secret.bin", bytes);
    fs::create_symlink(outside / "secret.bin", dir / "ov.bin");
    fs::create_directory_symlink(outside.path(), dir / "linked");
    karvo_test::write_bytes(dir / "inside.bin", bytes);
    // A relative link that resolves to a file within the package. It is accepted, so what counts
    // is where a path leads, not whether a link is involved.
    fs::create_symlink("inside.bin", dir / "alias.bin");
    const std::string head = "format_version = 9\nid = \"o.pkg\"\nversion = \"1.0.0\"\nname = \"O\"\n"
                             "[[target]]\ngame_id = \"G\"\ndisc_sha256 = \"" + k_hash_a +
                             "\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n";
    // The files reached by all four paths hold the same bytes and the manifest gives their correct
    // hash, so the results can differ only through the path check. The cases cover a linked file,
    // a linked folder on the way, a link inside the package and a plain file.
    struct Case {
        const char* file;
        bool ok;
    } cases[] = {{"ov.bin", false}, {"linked/secret.bin", false}, {"alias.bin", true}, {"inside.bin", true}};
    for (const Case& c : cases) {
        ModPackage p;
        std::string error;
        const std::string text = head + "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 0\nfile = \"" +
                                 c.file + "\"\nsha256 = \"" + sha(bytes) + "\"\n";
        EXPECT_EQ(read(dir.path(), text, p, error), c.ok) << c.file << ": " << error;
        if (!c.ok) {
            EXPECT_EQ(error, (dir / "manifest.toml").string() + ": overlay file path is unsafe") << c.file;
        }
    }
    // A derived-disc patch behind a link is refused the same way.
    fs::create_symlink(outside / "secret.bin", dir / "d.vcdiff");
    ModPackage p;
    std::string error;
    // The declared patch hash does not match the linked file, yet the expected error is about the
    // path, so the path is judged before the contents.
    const std::string legacy = "format_version = 1\nid = \"l.pkg\"\nversion = \"1.0.0\"\nname = \"L\"\n"
                               "[[target]]\ngame_id = \"G\"\n[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" +
                               k_hash_a + "\"\noutput_size = 1\noutput_sha256 = \"" + k_hash_a + "\"\n";
    EXPECT_FALSE(read(dir.path(), legacy, p, error));
    EXPECT_EQ(error, (dir / "manifest.toml").string() + ": derived_disc patch path is unsafe");
}

// Each case adds a few lines to one shared base manifest. The base already holds three options, v,
// a and b, so options added by a case start at index 3.
TEST(ModManifest, accepted_edge_cases_read_as_described) {
    // The "# top" comment marks where extra top-level keys go. TOML assigns every key after a
    // table header to that table, so they cannot simply be appended. Option v takes the values 0,
    // 3, 6 and 9.
    const std::string base = "format_version = 9\nid = \"e.pkg\"\nversion = \"1.0.0\"\nname = \"E\"\n# top\n"
                             "[[target]]\ngame_id = \"G\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n"
                             "[[option]]\nfeature = \"main\"\nid = \"v\"\nlabel = \"V\"\ntype = \"integer\"\n"
                             "min = 0\nmax = 9\nstep = 3\ndefault = 3\n"
                             "[[option]]\nfeature = \"main\"\nid = \"a\"\nlabel = \"A\"\ntype = \"boolean\"\n"
                             "[[option]]\nfeature = \"main\"\nid = \"b\"\nlabel = \"B\"\ntype = \"boolean\"\n";
    const std::string P = "[[patch]]\nfeature = \"main\"\n";
    TempDir dir;
    // Uses EXPECT rather than ASSERT because a fatal assertion returns without a value, which does
    // not compile in a lambda that returns a package.
    auto ok = [&](const std::string& extra, const std::string& top_line = "") {
        ModPackage p;
        std::string error, text = base;
        text.replace(text.find("# top"), 5, top_line);
        EXPECT_TRUE(read(dir.path(), text + extra, p, error)) << error << "\n" << extra;
        return p;
    };
    // Same offset, different lengths: the raw patch covers bytes 2350 and 2351, and the user-data
    // patch in the next check goes one further, to 2352.
    EXPECT_EQ(ok(P + "target = \"disc_raw\"\noffset = 2350\nexpected = \"0000\"\nreplace = \"0101\"").patches.size(), 1u);
    EXPECT_EQ(ok(P + "target = \"disc_user\"\noffset = 2350\nexpected = \"000000\"\nreplace = \"010101\"").patches.size(), 1u);
    // Four bytes from 0xFFFFFFFC end with 0xFFFFFFFF, the last 32-bit address. The end, start plus
    // length, is 2^32, which would wrap to 0 in 32-bit arithmetic and make a valid range look
    // wrong.
    EXPECT_EQ(ok(P + "target = \"main_exe\"\naddress = 0xFFFFFFFC\nexpected = \"00000000\"\nreplace = \"01010101\"")
                  .patches[0]
                  .address,
              0xFFFFFFFCu);
    // An option -1..254 shifted by 1 fits u8 (its minimum becomes 0).
    EXPECT_EQ(ok("[[option]]\nfeature = \"main\"\nid = \"m\"\nlabel = \"M\"\ntype = \"integer\"\nmin = -1\nmax = 254\n"
                 "default = 0\n" + P + "target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                 "replace_from = { option = \"m\", encoding = \"u8\", addend = 1 }")
                  .patches[0]
                  .addend,
              1);
    // omit_when_default = false is fine in format 2.
    {
        std::string text = base;
        // 18 is the length of "format_version = 9", so the whole line is swapped and the rest of
        // the base stays as it is.
        text.replace(text.find("format_version = 9"), 18, "format_version = 2");
        ModPackage p;
        std::string error;
        EXPECT_TRUE(read(dir.path(), text.replace(text.find("# top"), 5, "") + P +
                                         "target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                                         "replace_from = { option = \"v\", encoding = \"u8\", omit_when_default = false }",
                         p, error))
            << error;
    }
    // A MIPS field owns only its immediates: a u16 field at 2 fits between them.
    EXPECT_EQ(ok(P + "target = \"main_exe\"\naddress = 0x80000000\nexpected = \"0000023c 00004234\"\n"
                     "fields = [{ option = \"v\", encoding = \"mips_lui_ori_u32\" }, { offset = 2, option = \"v\", "
                     "encoding = \"u16le\" }]")
                  .patches[0]
                  .fields.size(),
              2u);
    // An ordering predicate need not sit on the step grid.
    EXPECT_EQ(ok(P + "target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
                     "when_integer = { option = \"v\", op = \"lt\", value = 4 }")
                  .patches[0]
                  .when_integer_op,
              ModIntegerPredicateOp::lt);
    // Orders default to the array index and may repeat; when_option is the first key.
    {
        // The first patch gives no order, the second asks for 0 and the third gives none, so the
        // orders are 0, 0 and 2.
        const ModPackage p = ok(P + "target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n" + P +
                                "target = \"main_exe\"\naddress = 4\nexpected = \"00\"\nreplace = \"01\"\norder = 0\n" + P +
                                "target = \"main_exe\"\naddress = 8\nexpected = \"00\"\nreplace = \"01\"\n"
                                "when_option = \"b\"\nwhen_value = \"true\"\nwhen = { a = \"false\", b = \"true\" }");
        ASSERT_EQ(p.patches.size(), 3u);
        EXPECT_EQ(p.patches[0].order, 0);
        EXPECT_EQ(p.patches[1].order, 0);
        EXPECT_EQ(p.patches[2].order, 2);
        // The manifest's when_option was "b", yet the package reports "a": the pair is taken from
        // the merged conditions, not copied from the keys.
        EXPECT_EQ(p.patches[2].when_option, "a");
        EXPECT_EQ(p.patches[2].when_value, "false");
    }
    // Fallback reads ignore values of the wrong type; a boolean option's TOML
    // boolean default counts as its text.
    {
        // The step is a TOML float, so it is ignored and 1 is used. With a step of 2 the grid
        // would be 0, 2, 4, 6, 8, and the default 7 would not be on it.
        const ModPackage p = ok("[[option]]\nfeature = \"main\"\nid = \"f\"\nlabel = \"F\"\ntype = \"integer\"\nmin = 0\n"
                                "max = 9\nstep = 2.0\ndefault = 7\n"
                                "[[option]]\nfeature = \"main\"\nid = \"t\"\nlabel = \"T\"\ntype = \"boolean\"\ndefault = true\n",
                                "prepare = 5\nresolver = \"builtin:\"");
        EXPECT_EQ(p.options[3].step, 1);
        EXPECT_EQ(p.options[4].default_value, "true");
        // An integer where text is expected counts as absent. The resolver below is text and is
        // kept as written, even with nothing after the colon.
        EXPECT_EQ(p.prepare, "");
        EXPECT_EQ(p.resolver, "builtin:");
    }
    // A requirement without version gets "*"; conditions agreeing in both forms are accepted.
    {
        const ModPackage p = ok("[[requirement]]\nfeature = \"main\"\npackage = \"x\"\nrequires_feature = \"y\"\n"
                                "when_option = \"a\"\nwhen_value = \"true\"\nwhen = { a = \"true\" }\n",
                                "");
        EXPECT_EQ(p.requirements[0].version, "*");
        // Both forms name a = "true", and the merged map holds it once.
        EXPECT_EQ(p.requirements[0].conditions, (ModValueMap{{"a", "true"}}));
    }
    // Without overlays a target needs no disc hash; a resource default may name a folder.
    EXPECT_EQ(ok("[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nformat = \"folder\"\ndefault = \"textures\"\n")
                  .resources[0]
                  .default_path,
              "textures");
}

TEST(ModReadFile, refuses_what_is_not_a_regular_file) {
    TempDir dir;
    // Starts with known contents so that the check after the four refusals can show that a failed
    // read leaves the caller's buffer alone.
    std::vector<uint8_t> out{1, 2, 3};
    std::string error;
    // Opening a FIFO for reading normally waits until a writer appears, and none does here. The
    // reader must find out the file type without that wait, or the test hangs.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The link leads to a device that never reaches end of file. The type that matters is that of
    // the link's destination.
    fs::create_symlink("/dev/zero", dir / "zero");
    EXPECT_FALSE(read_file(dir / "fifo", out, &error));
    EXPECT_EQ(error, "cannot read " + (dir / "fifo").string() + ": it is a FIFO, not a regular file");
    EXPECT_FALSE(read_file(dir / "zero", out, &error));
    EXPECT_EQ(error,
              "cannot read " + (dir / "zero").string() + ": it is a character device, not a regular file");
    // A directory gets the system's own error text instead of the "not a regular file" wording
    // used for the FIFO and the device.
    EXPECT_FALSE(read_file(dir.path(), out, &error));
    EXPECT_EQ(error, "cannot read " + dir.path().string() + ": Is a directory");
    EXPECT_FALSE(read_file(dir / "missing", out, &error));
    EXPECT_EQ(error, "cannot open " + (dir / "missing").string() + ": No such file or directory");
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));

    karvo_test::write_text(dir / "empty", "");
    // An empty file is a success and clears the old contents of out. Refusing empty payloads is
    // left to the overlay check.
    EXPECT_TRUE(read_file(dir / "empty", out, &error));
    EXPECT_TRUE(out.empty());
    const auto bytes = payload(100000, 5);
    karvo_test::write_bytes(dir / "data", bytes);
    // The error pointer may be null, here on a successful read.
    EXPECT_TRUE(read_file(dir / "data", out, nullptr));
    EXPECT_EQ(out, bytes);

    // A manifest that is a FIFO is refused the same way instead of blocking.
    ModPackage p;
    EXPECT_FALSE(ModPackageManager::read_manifest(dir / "fifo", p, &error));
    // The path appears twice: read_manifest puts the manifest path in front, and the file reader's
    // own message names the file again.
    EXPECT_EQ(error, (dir / "fifo").string() + ": cannot read " + (dir / "fifo").string() +
                         ": it is a FIFO, not a regular file");
}

TEST(ModReadFile, file_fingerprints_match_whole_file_hashing) {
    TempDir dir;
    // The sizes are empty, very short, exactly 1 MiB, one byte more, and several MiB with a
    // remainder. Hashing a file in blocks tends to go wrong at such borders, by dropping the tail
    // or adding an extra block.
    for (size_t n : {size_t{0}, size_t{3}, size_t{1} << 20, (size_t{1} << 20) + 1, (size_t{3} << 20) + 77}) {
        const auto bytes = payload(n, 6);
        karvo_test::write_bytes(dir / "f.bin", bytes);
        std::string hex, error;
        // Starts at a value that is none of the tested sizes, so the empty file has to set it to 0
        // explicitly.
        uint64_t size = 99;
        ASSERT_TRUE(fingerprint_file(dir / "f.bin", hex, size, &error)) << error;
        EXPECT_EQ(hex, sha(bytes)) << n;
        EXPECT_EQ(size, n);
    }
    // These values must survive the three failures below: fingerprint_file sets its outputs only
    // when it succeeds.
    std::string hex = "keep", error;
    uint64_t size = 5;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(fingerprint_file(dir / "fifo", hex, size, &error));
    EXPECT_EQ(error, "cannot read " + (dir / "fifo").string() + ": it is a FIFO, not a regular file");
    EXPECT_FALSE(fingerprint_file(dir / "missing", hex, size, &error));
    EXPECT_EQ(error, "cannot open " + (dir / "missing").string() + ": No such file or directory");
    {
        std::ofstream big(dir / "big.bin", std::ios::binary);
    }
    fs::resize_file(dir / "big.bin", k_mod_read_file_limit + 1);
    EXPECT_FALSE(fingerprint_file(dir / "big.bin", hex, size, &error));
    // Unlike the other messages, this one carries no path; read_manifest adds its own prefix when
    // an overlay runs into the same limit.
    EXPECT_EQ(error, "archive is too large (the limit is 256 MiB)");
    EXPECT_EQ(hex, "keep");
    EXPECT_EQ(size, 5u);
}

// The manifest has its own, lower limit: 16 MiB plus one byte is far below the general 256 MiB and
// is still refused.
TEST(ModReadFile, manifest_size_limit) {
    TempDir dir;
    {
        std::ofstream f(dir / "manifest.toml", std::ios::binary);
    }
    // The extension reads as zero bytes, which are not valid TOML. The expected message speaks of
    // size and not of syntax, so the limit is applied before parsing.
    fs::resize_file(dir / "manifest.toml", (16u << 20) + 1);
    ModPackage p;
    std::string error;
    EXPECT_FALSE(ModPackageManager::read_manifest(dir / "manifest.toml", p, &error));
    EXPECT_EQ(error, (dir / "manifest.toml").string() + ": manifest is too large (the limit is 16 MiB)");
}
