// The manifest reader's refusals: a minimal valid manifest plus one edit per
// row gives exactly "<path>: <reason>"; format-version gates fail one version
// below and pass at the gate; the order of checks decides between two faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/mod_packages.h"
#include "support/disc_fixture.h"
#include "support/test_paths.h"

using KarvoV4::ModPackage;
using KarvoV4::ModPackageManager;
using karvo_test::TempDir;

namespace {

// This digest has to match the three bytes "abc" that Folder writes to pay.bin. An overlay naming
// pay.bin is accepted only with this value, so the file contents and this constant must change
// together. The "overlay checksum" row depends on that link: it swaps this digest for k_hash and
// expects the checksum refusal.
const std::string k_abc_sha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// Sixty-four lowercase hex digits have the shape of a SHA-256 without being the digest of any
// payload written here. It serves wherever only the form of a hash is examined, and as the wrong
// digest in the overlay checksum row. Rows about bad form depart from it by one property: 63
// digits, 65 digits, or capital letters.
const std::string k_hash = std::string(64, 'a');

// Feature-style, format 9; "# top" marks where top-level keys may be added.
const std::string k_feature_base = R"(format_version = 9
id = "demo.pkg"
version = "1.0.0"
name = "Demo"
channel = "stable"
# top

[[target]]
game_id = "SLUS-00001"
disc_sha256 = ")" + k_hash + R"("

[[feature]]
id = "main"
name = "Main"

[[feature]]
id = "extra"
name = "Extra"

[[option]]
feature = "main"
id = "speed"
label = "Speed"
type = "integer"
min = 0
max = 10
default = 5

[[option]]
feature = "main"
id = "limit"
label = "Limit"
type = "integer"
min = 0
max = 10
default = 8

[[option]]
feature = "main"
id = "fast"
label = "Fast"
type = "boolean"

[[option]]
feature = "extra"
id = "mode"
label = "Mode"
type = "choice"
default = "narrow"
choice = [{ value = "narrow", label = "Narrow" }, { value = "wide", label = "Wide" }]
)";

// Legacy (no [[feature]]), format 9.
const std::string k_legacy_base = R"(format_version = 9
id = "old.pkg"
version = "1.0.0"
name = "Old"
# top

[[target]]
game_id = "SLUS-00001"

[[option]]
id = "speed"
label = "Speed"
type = "integer"
min = 0
max = 10
default = 5
)";

// One textual change to a base manifest. Edits work on the TOML source and not on a parsed tree,
// so a row can also produce text that does not parse or is not valid UTF-8, which a tree could not
// express.
struct Edit {
    std::string find;  // empty: append `with` at the end
    std::string with;
};
// The leading newline puts an appended [[table]] header on a line of its own, even after text that
// ends without one. Since TOML gives every key after a header to that table, this helper can add
// tables, or keys inside the fragment's own table, but not package-level keys; those have to go
// through top().
Edit app(std::string text) { return {"", "\n" + std::move(text) + "\n"}; }
// Only the first occurrence is replaced, so the search text must be long enough to pick out the
// intended place. For example, `feature = "main"` alone would hit the first [[option]] of the
// base, so the row that retargets the overlay searches for that line together with `target =
// "disc_user"` on the next.
Edit rep(std::string find, std::string with) { return {std::move(find), std::move(with)}; }
// The marker stands before the first table header, where a key still belongs to the package
// itself. The replacement consumes the marker, so a second top() in the same edit list would find
// nothing and be reported by edited(). Several keys therefore go into one call, separated by
// newlines, as the UTF-8 and prescan cases do.
Edit top(std::string line) { return {"# top", std::move(line)}; }
// Both bases are written at format 9, and this edit looks for exactly that line. If a base moves
// to another number, the search text here must move too, or each version edit will be reported as
// having no target. It finds the first line of the manifest, so it works at any position in an
// edit list.
Edit version(int v) { return {"format_version = 9", "format_version = " + std::to_string(v)}; }

// The base is taken by value, so a row never alters the shared constant. Edits run in list order
// and each sees the result of those before it. The overlay rows need this: app(OV) first adds
// `offset = 4096`, then rep() turns it into `offset = -1`. In the opposite order the search would
// fail, because the base has no such text.
std::string edited(std::string text, const std::vector<Edit>& edits) {
    for (const Edit& e : edits) {
        // The append case must be settled before the search. Searching for an empty string
        // succeeds at position 0, so without this branch the new table would land in front of
        // format_version, and all the package keys would then belong to that table.
        if (e.find.empty()) {
            text += e.with;
            continue;
        }
        const size_t at = text.find(e.find);
        // A search text that no longer occurs is a mistake in the row or a changed base, so it is
        // reported here with the text itself. It is an EXPECT because gtest's ASSERT macros return
        // without a value and cannot be used in a function that returns a string. The next test is
        // then still needed, since replace() at npos would throw.
        EXPECT_NE(at, std::string::npos) << "edit target missing: " << e.find;
        if (at != std::string::npos) text.replace(at, e.find.size(), e.with);
    }
    return text;
}

// A package folder with the payloads the rows name.
struct Folder {
    TempDir dir;
    // The payloads must exist before the manifest is read, because the reader opens or looks up
    // some of them while validating. pay.bin carries the bytes behind k_abc_sha, empty.bin lets
    // the overlay row reach "payload is empty" instead of failing on an absent file, and d.vcdiff
    // only has to be present: its content does not match the hash given in k_derived, yet that
    // manifest is accepted.
    Folder() {
        karvo_test::write_text(dir / "pay.bin", "abc");
        karvo_test::write_text(dir / "empty.bin", "");
        karvo_test::write_text(dir / "d.vcdiff", "patch");
        std::filesystem::create_directory(dir / "textures");
    }
    // The manifest is written next to the payloads so that relative names such as "pay.bin"
    // resolve in the same folder. Each call overwrites the previous manifest.toml, and the last
    // text stays on disk afterwards, which the syntax error test uses for a second read. Neither
    // pkg nor error is reset here, so whatever a caller finds in them after a refusal is the
    // reader's doing.
    bool read(const std::string& text, ModPackage& pkg, std::string& error) {
        karvo_test::write_text(dir / "manifest.toml", text);
        return ModPackageManager::read_manifest(dir / "manifest.toml", pkg, &error);
    }
    // This must be built from the same path expression that read() passes to the reader, since the
    // tests compare whole strings or demand a match at index 0. A relative or normalised spelling
    // of the same file would not compare equal.
    std::string prefix() const { return (dir / "manifest.toml").string() + ": "; }
};

// A complete, acceptable overlay for the feature base. It relies on that base having explicit
// features and a disc_sha256 in its target; the legacy base has neither, and the row that blanks
// the hash is refused. The text stops right after the closing quote, so a row can extend the same
// table by adding "\n" and another key.
const std::string k_overlay = R"([[overlay]]
feature = "main"
target = "disc_user"
offset = 4096
file = "pay.bin"
sha256 = ")" + k_abc_sha + "\"";

// The start of a [[patch]] table, left open on purpose: it ends with a newline so that callers add
// `expected` and a replacement directly. The address is a multiple of four, which the LUI/ORI
// encoding demands; the row for the unaligned case writes its own header with 0x80010002 instead.
// Tests of other targets or of negative addresses also spell out their own header.
const std::string k_patch_head = R"([[patch]]
feature = "main"
target = "main_exe"
address = 0x80010000
)";

// LUI v0, 0x0000 ; ORI v0, v0, 0x0000 as little-endian bytes.
const std::string k_lui_ori = "0000023c 00004234";

// This table is accepted only in the legacy base; a feature-style package is refused for having it
// at all. Both hashes need only the right form here, because reading does not compare patch_sha256
// with d.vcdiff. As with the overlay, no newline ends the text, so a further key such as `kind`
// can be joined on with "\n".
const std::string k_derived = R"([[derived_disc]]
patch = "d.vcdiff"
patch_sha256 = ")" + k_hash + R"("
output_size = 100
output_sha256 = ")" + k_hash + "\"";

// One refusal case. The row name is printed on failure and plays no part in the comparison, while
// `reason` is the full message after the path prefix, letter for letter.
struct Row {
    const char* name;
    // Chooses the base: true for the one without [[feature]] tables. Its implied feature is called
    // "legacy", which is why the requirement row for that base writes `feature = "legacy"`.
    bool legacy;
    std::vector<Edit> edits;
    std::string reason;
};

}  // namespace

// The control for the tests below: as both bases are accepted unedited, a refusal in a row comes
// from its edits. When many rows fail at once, look here first.
TEST(ModManifestReasons, base_manifests_are_valid) {
    Folder f;
    ModPackage pkg;
    std::string error;
    EXPECT_TRUE(f.read(k_feature_base, pkg, error)) << error;
    EXPECT_EQ(pkg.features.size(), 2u);
    // The same record is used for a second read without being cleared. Going from two features to
    // exactly one shows that a successful read replaces the old lists and does not add to them.
    EXPECT_TRUE(f.read(k_legacy_base, pkg, error)) << error;
    // This one is an ASSERT because the next line indexes features[0], which would be out of range
    // if the list were empty.
    ASSERT_EQ(pkg.features.size(), 1u);
    EXPECT_TRUE(pkg.features[0].legacy);
    // An option in a package without [[feature]] tables has no `feature` key of its own, so the
    // reader assigns it to the implied feature under this name. Feature-style packages get no such
    // default: there an option without the key is refused.
    EXPECT_EQ(pkg.options[0].feature, "legacy");
}

// The whole message is compared, so a row also proves that no earlier check fires first. Where an
// edit breaks two things, the expected reason records which check comes first: with format 10 and
// channel "Stable" together, the channel is reported and not the version. Reordering checks in the
// reader can therefore break rows even though each check still works.
TEST(ModManifestReasons, each_edit_gives_its_reason) {
    // Used directly when a row needs its own guard bytes. The guard's length sets the room for a
    // replacement: a u16le at offset 3 of a four-byte guard would end at byte 5, and one at offset
    // 1 of a two-byte guard would end at byte 3, so both are refused. Spaces and underscores in
    // the hex do not count as bytes, so " _ " is an empty guard.
    const std::string P = k_patch_head;
    // A one-byte guard without a replacement, which makes it a refusal case by itself until a row
    // adds exactly one kind. One byte is enough for u8 values, so the range rows fail on the value
    // and not on the size: `speed` runs 0 to 10, and addend -1 makes the lowest result -1; `big`
    // runs 0 to 255, and addend 1 makes the highest 256.
    const std::string RF = P + "expected = \"00\"\n";
    const std::string OV = k_overlay;
    // A valid resource with only its three basic keys. It ends with a newline so that rows add the
    // key under test straight after it. Adding size and sha256 turns it into verified media, with
    // tighter rules: the size row uses 536870913, one byte more than 512 MiB, and a
    // package-relative default is then refused even though pay.bin exists.
    const std::string hidden_res = "[[resource]]\nfeature = \"main\"\nid = \"tex\"\nlabel = \"T\"\n";
    // Boundary rows go just past a limit. Integer steps count from min, so 0 to 10 by 3 offers 0,
    // 3, 6, 9 and default 10 is refused. A raw sector has 2352 bytes, and offset 2350 plus 3 ends
    // at 2353. User data has 2048 bytes per sector, so offset 8796093022208 is sector 2^32.
    // Address 0xFFFFFFFC plus 5 bytes passes 2^32. The extreme option adds two largest 64-bit
    // values, so the range check must not wrap.
    const std::vector<Row> rows = {
        // package keys
        {"format 0", false, {version(0)}, "unsupported format_version"},
        {"format 10", false, {version(10)}, "unsupported format_version"},
        {"bad channel beats bad format", false, {version(10), rep("channel = \"stable\"", "channel = \"Stable\"")},
         "channel must be stable, experimental or developer"},
        {"package id", false, {rep("id = \"demo.pkg\"", "id = \"Demo\"")}, "invalid package id"},
        {"version", false, {rep("version = \"1.0.0\"", "version = \"1.0\"")}, "invalid semantic version"},
        {"version build", false, {rep("version = \"1.0.0\"", "version = \"1.2.3+build\"")}, "invalid semantic version"},
        {"version slash", false, {rep("version = \"1.0.0\"", "version = \"1.0.0-a/b\"")}, "invalid semantic version"},
        {"version backslash", false, {rep("version = \"1.0.0\"", "version = \"1.0.0-a\\\\b\"")},
         "invalid semantic version"},
        {"version control byte", false, {rep("version = \"1.0.0\"", "version = \"1.0.0-a\\tb\"")},
         "invalid semantic version"},
        {"name", false, {rep("name = \"Demo\"", "name = \"\"")}, "package name is empty"},
        {"resolver", false, {top("resolver = \"custom\"")}, "resolver must be declarative or builtin:<id>"},
        {"save compatibility", false, {top("save_compatibility = \"private\"")},
         "save_compatibility must be shared or isolated"},
        {"prepare id", false, {top("prepare = \"Bad Id\"")},
         "media preparation requires format_version 9 and a valid provider id"},
        {"author link dup", false,
         {top("author_link = [{ name = \"a\", url = \"https://x\" }, { name = \"a\", url = \"http://y\" }]")},
         "empty or duplicate author link name"},
        {"author link empty", false, {top("author_link = [{ name = \"\", url = \"https://x\" }]")},
         "empty or duplicate author link name"},
        {"author link scheme", false, {top("author_link = [{ name = \"a\", url = \"HTTPS://x\" }]")},
         "author link URL must use http or https"},
        {"source url", false, {top("source_url = \"ftp://x\"")}, "source URL must use http or https"},
        {"channel", false, {rep("channel = \"stable\"", "channel = \"beta\"")},
         "channel must be stable, experimental or developer"},
        {"no targets", false, {rep("[[target]]\ngame_id = \"SLUS-00001\"", "[[nothing]]\ngame_id = \"x\""),
                               rep("disc_sha256 = \"" + k_hash + "\"", "")},
         "package has no [[target]] entries"},
        {"empty targets", false, {rep("[[target]]\ngame_id = \"SLUS-00001\"", "[[nothing]]\ngame_id = \"x\""),
                                  top("target = []")},
         "package has no [[target]] entries"},
        {"game id", false, {rep("game_id = \"SLUS-00001\"", "game_id = \"\"")}, "target game_id is empty"},
        {"dependency id", false, {app("[[dependency]]\nid = \"Bad\"")}, "invalid dependency id"},
        {"conflict id", false, {top("conflicts = [\"ok\", \"not ok\"]")}, "invalid conflict id"},
        // features
        {"feature channel", false, {rep("id = \"main\"\nname = \"Main\"", "id = \"main\"\nname = \"Main\"\nchannel = \"x\"")},
         "channel must be stable, experimental or developer"},
        {"feature id dup", false, {rep("id = \"extra\"\nname", "id = \"main\"\nname")},
         "invalid or duplicate feature id"},
        {"feature id bad", false, {rep("id = \"extra\"\nname", "id = \".extra\"\nname")},
         "invalid or duplicate feature id"},
        {"feature name", false, {rep("name = \"Extra\"", "name = \"\"")}, "feature name is empty"},
        // options
        {"option feature", false, {app("[[option]]\nfeature = \"nope\"\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"")},
         "option references unknown feature"},
        {"option dup", false, {app("[[option]]\nfeature = \"main\"\nid = \"fast\"\nlabel = \"X\"\ntype = \"boolean\"")},
         "invalid or duplicate option id"},
        {"boolean default", false,
         {app("[[option]]\nfeature = \"main\"\nid = \"b\"\nlabel = \"B\"\ntype = \"boolean\"\ndefault = \"yes\"")},
         "boolean default must be true or false"},
        {"choice default", false, {rep("default = \"narrow\"", "default = \"Narrow\"")}, "choice default is not declared"},
        {"choice empty", false,
         {app("[[option]]\nfeature = \"main\"\nid = \"c\"\nlabel = \"C\"\ntype = \"choice\"\ndefault = \"\"\nchoice = []")},
         "choice default is not declared"},
        {"integer off grid", false,
         {app("[[option]]\nfeature = \"main\"\nid = \"i\"\nlabel = \"I\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 3\n"
              "default = 10")},
         "invalid integer bounds/default"},
        {"integer step 0", false,
         {app("[[option]]\nfeature = \"main\"\nid = \"i\"\nlabel = \"I\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 0\n"
              "default = 0")},
         "invalid integer bounds/default"},
        {"integer min above max", false,
         {app("[[option]]\nfeature = \"main\"\nid = \"i\"\nlabel = \"I\"\ntype = \"integer\"\nmin = 5\nmax = 1\ndefault = 5")},
         "invalid integer bounds/default"},
        {"option type", false, {app("[[option]]\nfeature = \"main\"\nid = \"x\"\nlabel = \"X\"\ntype = \"float\"")},
         "unknown option type"},
        {"disabled_by self", false,
         {app("[[option]]\nfeature = \"main\"\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"\ndisabled_by = \"x\"")},
         "option disabled_by references itself"},
        {"disabled_by integer", false,
         {app("[[option]]\nfeature = \"main\"\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"\ndisabled_by = \"speed\"")},
         "option disabled_by must name a boolean option in the same feature"},
        {"disabled_by other feature", false,
         {app("[[option]]\nfeature = \"extra\"\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"\ndisabled_by = \"fast\"")},
         "option disabled_by must name a boolean option in the same feature"},
        // resources
        {"verified media format", false, {app(hidden_res + "format = \"directory\"\nsize = 10\nsha256 = \"" + k_hash + "\"")},
         "invalid verified media identity or format"},
        {"verified media size", false, {app(hidden_res + "size = 536870913\nsha256 = \"" + k_hash + "\"")},
         "invalid verified media identity or format"},
        {"verified media upper hex", false,
         {app(hidden_res + "size = 10\nsha256 = \"" + std::string(64, 'A') + "\"")},
         "invalid verified media identity or format"},
        {"default escapes", false, {app(hidden_res + "default = \"../x\"")},
         "resource default must be a safe package-relative file or folder"},
        {"default on verified media", false,
         {app(hidden_res + "size = 10\nsha256 = \"" + k_hash + "\"\ndefault = \"pay.bin\"")},
         "resource default must be a safe package-relative file or folder"},
        {"shared source without input", false, {app(hidden_res + "shared_source = \"disc\"")},
         "shared_source requires an input resource and valid id"},
        {"shared source id", false, {top("prepare = \"prep\""), app(hidden_res + "input_only = true\nshared_source = \"Disc\"")},
         "shared_source requires an input resource and valid id"},
        {"shared source at 8", false, {version(8), app(hidden_res + "shared_source = \"disc\"")},
         "source bindings require format_version 9"},
        {"input only at 8", false, {version(8), app(hidden_res + "input_only = true")},
         "source bindings require format_version 9"},
        {"input without preparer", false, {app(hidden_res + "input_only = true")},
         "source inputs require a trusted preparer"},
        {"resource feature", false, {app("[[resource]]\nfeature = \"nope\"\nid = \"tex\"\nlabel = \"T\"")},
         "resource references unknown feature"},
        {"resource id dup", false, {app(hidden_res), app(hidden_res)}, "invalid or duplicate resource id"},
        {"resource label", false, {app("[[resource]]\nfeature = \"main\"\nid = \"tex\"\nlabel = \"\"")},
         "resource label is empty"},
        {"resource format", false, {app(hidden_res + "format = \"zip\"")}, "unsupported resource format"},
        // constraints
        {"constraint feature", false, {app("[[constraint]]\nfeature = \"nope\"\nkind = \"ordered_integer\"")},
         "constraint references unknown feature"},
        {"constraint direction", false,
         {app("[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"up\"\noptions = [\"speed\", \"limit\"]")},
         "ordered_integer direction must be nondecreasing or nonincreasing"},
        {"constraint one option", false,
         {app("[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"speed\"]")},
         "ordered_integer requires at least two options"},
        {"constraint boolean option", false,
         {app("[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
              "options = [\"speed\", \"fast\"]")},
         "ordered_integer must reference same-feature integer options"},
        {"constraint duplicate", false,
         {app("[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
              "options = [\"speed\", \"limit\", \"speed\"]")},
         "ordered_integer contains a duplicate option"},
        {"constraint defaults", false,
         {app("[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
              "options = [\"limit\", \"speed\"]")},
         "constraint defaults are invalid: Limit must be less than or equal to Speed"},
        {"constraint defaults down", false,
         {app("[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"nonincreasing\"\n"
              "options = [\"speed\", \"limit\"]")},
         "constraint defaults are invalid: Speed must be greater than or equal to Limit"},
        {"requires unknown feature", false,
         {app("[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = \"nope\"")},
         "requires_feature references unknown feature"},
        {"requires half option", false,
         {app("[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = \"extra\"\n"
              "requires_option = \"mode\"")},
         "requires_feature option constraint requires both requires_option and requires_value"},
        {"requires option of own feature", false,
         {app("[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = \"extra\"\n"
              "requires_option = \"fast\"\nrequires_value = \"true\"")},
         "requires_feature references unknown option"},
        {"requires value", false,
         {app("[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = \"extra\"\n"
              "requires_option = \"mode\"\nrequires_value = \"Wide\"")},
         "requires_feature references invalid option value"},
        {"constraint kind", false, {app("[[constraint]]\nfeature = \"main\"\nkind = \"other\"")}, "unknown constraint kind"},
        // requirements and conditions
        {"requirement in legacy", true,
         {app("[[requirement]]\nfeature = \"legacy\"\npackage = \"b\"\nrequires_feature = \"x\"")},
         "requirements require explicit [[feature]] ownership"},
        {"requirement unknown key", false,
         {app("[[requirement]]\nfeature = \"main\"\npackage = \"b\"\nrequires_feature = \"x\"\nnote = \"hi\"")},
         "requirement has unknown field: note"},
        {"requirement feature", false,
         {app("[[requirement]]\nfeature = \"nope\"\npackage = \"b\"\nrequires_feature = \"x\"")},
         "requirement references unknown feature"},
        {"requirement id", false, {app("[[requirement]]\nfeature = \"main\"\npackage = \"B\"\nrequires_feature = \"x\"")},
         "requirement references an invalid id"},
        {"requirement own package", false,
         {app("[[requirement]]\nfeature = \"main\"\npackage = \"demo.pkg\"\nrequires_feature = \"extra\"")},
         "requirement names its own package; use a requires_feature [[constraint]] instead"},
        {"requirement version", false,
         {app("[[requirement]]\nfeature = \"main\"\npackage = \"b\"\nrequires_feature = \"x\"\nversion = \"\"")},
         "requirement version is empty"},
        {"condition half", false,
         {app("[[requirement]]\nfeature = \"main\"\npackage = \"b\"\nrequires_feature = \"x\"\nwhen_option = \"fast\"")},
         "requirement condition requires both when_option and when_value"},
        {"condition conflict", false,
         {app("[[requirement]]\nfeature = \"main\"\npackage = \"b\"\nrequires_feature = \"x\"\nwhen_option = \"fast\"\n"
              "when_value = \"true\"\nwhen = { fast = \"false\" }")},
         "requirement has conflicting conditions for fast"},
        {"condition unknown option", false, {app(P + "expected = \"00\"\nreplace = \"01\"\nwhen = { mode = \"wide\" }")},
         "patch references unknown option"},
        {"condition value", false, {app(P + "expected = \"00\"\nreplace = \"01\"\nwhen = { speed = \"05\" }")},
         "patch condition has invalid option value"},
        // patches
        {"patch feature", false, {app("[[patch]]\nfeature = \"nope\"\ntarget = \"main_exe\"")},
         "patch references unknown feature"},
        {"patch address", false,
         {app("[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = -4\nexpected = \"00\"\nreplace = \"01\"")},
         "patch address is negative"},
        {"patch offset", false,
         {app("[[patch]]\nfeature = \"main\"\ntarget = \"disc\"\noffset = -1\nexpected = \"00\"\nreplace = \"01\"")},
         "patch offset is negative"},
        {"patch target", false, {app("[[patch]]\nfeature = \"main\"\ntarget = \"ram\"")},
         "patch target must be main_exe, disc_raw, or disc_user"},
        {"patch expected odd", false, {app(P + "expected = \"000\"\nreplace = \"01\"")},
         "patch expected must be non-empty hex"},
        {"patch expected empty", false, {app(P + "expected = \" _ \"\nreplace = \"01\"")},
         "patch expected must be non-empty hex"},
        {"patch no replacement", false, {app(RF)}, "patch requires exactly one of replace, replace_from, or fields"},
        {"patch two replacements", false,
         {app(RF + "replace = \"01\"\nfields = [{ offset = 0, replace = \"01\" }]")},
         "patch requires exactly one of replace, replace_from, or fields"},
        {"patch replace length", false, {app(RF + "replace = \"0102\"")},
         "patch expected/replace must be equal-length non-empty hex"},
        {"replace_from unknown key", false, {app(RF + "replace_from = { option = \"speed\", encoding = \"u8\", x = 1 }")},
         "replace_from has unknown field: x"},
        {"replace_from offset", false, {app(RF + "replace_from = { option = \"speed\", encoding = \"u8\", offset = -1 }")},
         "replace_from offset must not be negative"},
        {"replace_from encoding", false, {app(RF + "replace_from = { option = \"speed\", encoding = \"u24\" }")},
         "replace_from encoding is unsupported"},
        {"replace_from boolean", false, {app(RF + "replace_from = { option = \"fast\", encoding = \"u8\" }")},
         "replace_from must reference a same-feature integer option"},
        {"replace_from beyond expected", false,
         {app(P + "expected = \"00000000\"\nreplace_from = { option = \"speed\", encoding = \"u16le\", offset = 3 }")},
         "replace_from value exceeds expected byte range"},
        {"replace_from range", false,
         {app("[[option]]\nfeature = \"main\"\nid = \"big\"\nlabel = \"B\"\ntype = \"integer\"\nmin = 0\nmax = 255\ndefault = 0"),
          app(RF + "replace_from = { option = \"big\", encoding = \"u8\", addend = 1 }")},
         "replace_from option range/addend does not fit encoding"},
        {"replace_from range extremes", false,
         {app("[[option]]\nfeature = \"main\"\nid = \"big\"\nlabel = \"B\"\ntype = \"integer\"\n"
              "min = -9223372036854775808\nmax = 9223372036854775807\ndefault = 9223372036854775807"),
          app(RF + "replace_from = { option = \"big\", encoding = \"u8\", addend = 9223372036854775807 }")},
         "replace_from option range/addend does not fit encoding"},
        {"mips unaligned", false,
         {app("[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0x80010002\nexpected = \"" + k_lui_ori +
              "\"\nreplace_from = { option = \"speed\", encoding = \"mips_lui_ori_u32\" }")},
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero without an "
         "addend"},
        {"mips not linked", false,
         {app(P + "expected = \"0000023c 00004334\"\nreplace_from = { option = \"speed\", encoding = \"mips_lui_ori_u32\" }")},
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        {"fields empty", false, {app(RF + "fields = []")}, "sparse patch fields must not be empty"},
        {"field unknown key", false, {app(RF + "fields = [{ offset = 0, replace = \"01\", note = 1 }]")},
         "sparse patch field has unknown field: note"},
        {"field offset", false, {app(RF + "fields = [{ offset = -1, replace = \"01\" }]")},
         "sparse patch field offset must not be negative"},
        {"field both kinds", false, {app(RF + "fields = [{ replace = \"01\", option = \"speed\" }]")},
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {"field neither kind", false, {app(RF + "fields = [{ offset = 0 }]")},
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {"field literal", false, {app(RF + "fields = [{ replace = \"0g\" }]")}, "sparse patch literal field must be non-empty hex"},
        {"field dynamic half", false, {app(RF + "fields = [{ option = \"speed\" }]")},
         "sparse dynamic field requires option and encoding"},
        {"field encoding", false, {app(RF + "fields = [{ option = \"speed\", encoding = \"s8\" }]")},
         "sparse dynamic field encoding is unsupported"},
        {"field option", false, {app(RF + "fields = [{ option = \"mode\", encoding = \"u8\" }]")},
         "sparse dynamic field must reference a same-feature integer option"},
        {"field range", false, {app(RF + "fields = [{ option = \"speed\", encoding = \"u8\", addend = -1 }]")},
         "sparse dynamic field option range/addend does not fit encoding"},
        {"field mips target", false,
         {app("[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 0\nexpected = \"" + k_lui_ori +
              "\"\nfields = [{ option = \"speed\", encoding = \"mips_lui_ori_u32\" }]")},
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {"field exceeds guard", false, {app(P + "expected = \"0000\"\nfields = [{ offset = 1, option = \"speed\", encoding = \"u16le\" }]")},
         "sparse patch field exceeds expected guard"},
        {"fields overlap", false, {app(P + "expected = \"000000\"\nfields = [{ offset = 0, replace = \"0101\" }, { offset = 1, replace = \"02\" }]")},
         "sparse patch fields overlap"},
        {"mips field and byte 4 overlap", false,
         {app(P + "expected = \"" + k_lui_ori +
              "\"\nfields = [{ option = \"speed\", encoding = \"mips_lui_ori_u32\" }, { offset = 4, replace = \"01\" }]")},
         "sparse patch fields overlap"},
        {"raw sector crossing", false,
         {app("[[patch]]\nfeature = \"main\"\ntarget = \"disc_raw\"\noffset = 2350\nexpected = \"000000\"\nreplace = \"010101\"")},
         "disc patch may not cross a sector boundary"},
        {"lba range", false,
         {app("[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 8796093022208\nexpected = \"00\"\nreplace = \"01\"")},
         "disc patch LBA exceeds runtime index range"},
        {"main_exe end", false,
         {app("[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = 0xFFFFFFFC\nexpected = \"0000000000\"\n"
              "replace = \"0101010101\"")},
         "main_exe patch exceeds 32-bit guest address space"},
        {"when_integer unknown key", false,
         {app(RF + "replace = \"01\"\nwhen_integer = { option = \"speed\", op = \"eq\", value = 5, x = 1 }")},
         "when_integer has unknown field: x"},
        {"when_integer op", false, {app(RF + "replace = \"01\"\nwhen_integer = { option = \"speed\", op = \"==\", value = 5 }")},
         "when_integer op must be eq, ne, lt, le, gt, or ge"},
        {"when_integer option", false, {app(RF + "replace = \"01\"\nwhen_integer = { option = \"fast\", op = \"eq\", value = 1 }")},
         "when_integer must reference a same-feature integer option"},
        {"when_integer bounds", false, {app(RF + "replace = \"01\"\nwhen_integer = { option = \"speed\", op = \"lt\", value = 11 }")},
         "when_integer value is outside option bounds"},
        {"when_integer grid", false,
         {app("[[option]]\nfeature = \"main\"\nid = \"s3\"\nlabel = \"S\"\ntype = \"integer\"\nmin = 0\nmax = 9\nstep = 3\ndefault = 0"),
          app(RF + "replace = \"01\"\nwhen_integer = { option = \"s3\", op = \"eq\", value = 4 }")},
         "when_integer equality value is not selectable"},
        // overlays
        {"overlay in legacy", true, {app(OV)},
         "disc overlays require explicit [[feature]] ownership"},
        {"overlay feature", false, {app(OV), rep("feature = \"main\"\ntarget = \"disc_user\"", "feature = \"nope\"\ntarget = \"disc_user\"")},
         "overlay references unknown feature"},
        {"overlay target disc", false, {app(OV), rep("target = \"disc_user\"", "target = \"disc\"")},
         "overlay target must be disc_raw or disc_user"},
        {"overlay offset", false, {app(OV), rep("offset = 4096", "offset = -1")}, "overlay offset is negative"},
        {"overlay file", false, {app(OV), rep("file = \"pay.bin\"", "file = \"../pay.bin\"")}, "overlay file path is unsafe"},
        {"overlay hash", false, {app(OV), rep(k_abc_sha, std::string(63, 'a'))}, "overlay hashes must be lowercase SHA-256"},
        {"overlay expected hash", false, {app(OV + "\nexpected_sha256 = \"" + std::string(64, 'F') + "\"")},
         "overlay hashes must be lowercase SHA-256"},
        {"overlay empty", false, {app(OV), rep("file = \"pay.bin\"", "file = \"empty.bin\"")}, "overlay payload is empty"},
        {"overlay checksum", false, {app(OV), rep(k_abc_sha, k_hash)}, "overlay payload checksum failed"},
        {"when_feature unknown key", false,
         {app(OV + "\nwhen_feature = { package = \"a\", feature = \"b\", enabled = true, note = 1 }")},
         "overlay when_feature has unknown field: note"},
        {"when_feature id", false, {app(OV + "\nwhen_feature = { package = \"A\", feature = \"b\", enabled = true }")},
         "overlay when_feature references an invalid id"},
        {"overlay disc hash", false, {app(OV), rep("disc_sha256 = \"" + k_hash + "\"", "disc_sha256 = \"\"")},
         "feature disc overlays require an exact disc_sha256 on every [[target]]"},
        {"overlay condition", false, {app(OV + "\nwhen_option = \"fast\"\nwhen_value = \"maybe\"")},
         "overlay condition has invalid option value"},
        // plugins
        {"plugin in legacy", true, {app("[[plugin]]\nid = \"p\"")}, "plugins require explicit [[feature]] ownership"},
        {"plugin feature", false, {app("[[plugin]]\nfeature = \"nope\"\nid = \"p\"")}, "plugin references unknown feature"},
        {"plugin id", false, {app("[[plugin]]\nfeature = \"main\"\nid = \"P\"")}, "invalid plugin id"},
        {"plugin netplay", false, {app("[[plugin]]\nfeature = \"main\"\nid = \"p\"\nnetplay = \"both\"")},
         "plugin netplay must be \"local_view\" or \"input\""},
        {"plugin condition", false, {app("[[plugin]]\nfeature = \"main\"\nid = \"p\"\nwhen_value = \"true\"")},
         "plugin condition requires both when_option and when_value"},
        // derived discs
        {"derived in feature package", false, {app(k_derived)},
         "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
        {"derived kind", true, {app(k_derived + "\nkind = \"bsdiff\"")}, "derived_disc kind must be vcdiff"},
        {"derived path", true, {app(k_derived), rep("patch = \"d.vcdiff\"", "patch = \"/d.vcdiff\"")},
         "derived_disc patch path is unsafe"},
        {"derived hash", true, {app(k_derived), rep("output_sha256 = \"" + k_hash, "output_sha256 = \"" + k_hash + "0")},
         "derived_disc hashes must be lowercase SHA-256"},
        {"derived size", true, {app(k_derived), rep("output_size = 100", "output_size = 0")},
         "derived_disc output_size must be positive"},
        {"derived condition", true, {app(k_derived + "\nwhen = { speed = \"11\" }")},
         "derived_disc condition has invalid option value"},
        {"derived missing", true, {app(k_derived), rep("patch = \"d.vcdiff\"", "patch = \"sub/../gone.vcdiff\"")},
         "derived_disc patch asset is missing: sub/../gone.vcdiff"},
        // what the reader refuses before parsing
        {"invalid UTF-8 in a literal string", false, {top("s = '''\xec\xec'''\nt = 'a\xec" "b'")},
         "manifest is not valid UTF-8"},
        {"surrogate in a comment", false, {top("# \xed\xa0\x80")}, "manifest is not valid UTF-8"},
        {"overlong slash", false, {top("s = \"\xc0\xaf\"")}, "manifest is not valid UTF-8"},
        {"nesting", false, {top("deep = " + std::string(65, '[') + std::string(65, ']'))}, "manifest nests too deeply"},
        {"nesting in inline tables", false, {top("deep = " + [] {
             std::string s;
             // Sixty-five tables, each the value of `a` in the one around it, then the same number
             // of closing braces. The text is balanced, so depth is the only reason to refuse it.
             // Together with the bracket row it shows that braces and square brackets are both
             // held to the limit of 64.
             for (int i = 0; i < 65; ++i) s += "{ a = ";
             s += "1";
             for (int i = 0; i < 65; ++i) s += " }";
             return s;
         }())},
         "manifest nests too deeply"},
        {"dotted key depth", false, {top([] {
             std::string s = "k";
             // The leading k plus 64 repeats gives a key of 65 parts. Each dot opens another table
             // without any bracket, so the depth limit has to count key parts too. The prescan
             // test below uses 63 repeats, which makes 64 parts and is accepted.
             for (int i = 0; i < 64; ++i) s += ".k";
             return s + " = 1";
         }())},
         "manifest nests too deeply"},
    };
    // Each row gets its own folder, record and error string. A message or field left by the row
    // before can therefore not make the next one pass.
    for (const Row& row : rows) {
        Folder f;
        ModPackage pkg;
        std::string error;
        const std::string text = edited(row.legacy ? k_legacy_base : k_feature_base, row.edits);
        EXPECT_FALSE(f.read(text, pkg, error)) << row.name;
        // The edited manifest is printed on a mismatch because a row shows only its changes, and
        // the reason may lie in how several edits combined. Equality also catches extra text
        // before or after the reason, which a search for the reason would let through.
        EXPECT_EQ(error, f.prefix() + row.reason) << row.name << "\n" << text;
    }
}

// The accepting side of the nesting and UTF-8 rows. The depth count must follow TOML's own syntax:
// brackets and dots count only where they have structural meaning. A scan that is too eager would
// refuse ordinary manifests, and that would not show in the refusal rows.
TEST(ModManifestReasons, brackets_in_strings_and_comments_and_valid_utf8_pass_the_prescan) {
    Folder f;
    ModPackage pkg;
    std::string error;
    // Exactly the deepest nesting allowed. The refusal row uses 65, so the two together fix the
    // limit at 64 from both sides.
    const std::string deep64 = std::string(64, '[') + std::string(64, ']');
    // Two hundred unclosed brackets are far beyond the limit, so counting even one of the quoted
    // or commented runs below would refuse the manifest.
    const std::string many_brackets = std::string(200, '[');
    const std::string dots = [] {
        std::string s = "k";
        // One k and 63 repeats make 64 key parts, right at the limit. The value 1.5 is chosen for
        // its dot: if the scan went on counting dots after the equals sign, it would reach 65 and
        // refuse the line.
        for (int i = 0; i < 63; ++i) s += ".k";
        return s + " = 1.5";
    }();
    // Each kind of string gets its own bracket run. In s3 the first run ends with a backslash and
    // three quotes: the backslash escapes the first quote and the other two do not close the
    // string, so the second run is still inside it. A scan that ignored the backslash would end
    // the string there and count 200 brackets. The last line holds two-, four- and three-byte
    // UTF-8 sequences, which must all pass.
    const std::string lines = "deep = " + deep64 + "\ns1 = \"" + many_brackets + "\"\ns2 = '" + many_brackets +
                              "'\ns3 = \"\"\"\n" + many_brackets + "\\\"\"\"\n" + many_brackets + "\"\"\"\n# " +
                              many_brackets + "\n\"quoted....key\" = 1\nfloats = [1.5, 2.5, 3.5]\n" + dots +
                              "\nu = 'caf\xc3\xa9 \xf0\x9d\x84\x9e \xe2\x9c\x93'";
    // The lines are placed at package level, under keys the reader has no use for. That the read
    // succeeds also shows that unknown package keys are tolerated, unlike unknown keys in tables
    // such as [[requirement]], which are refused by name.
    const std::string text = edited(k_feature_base, {top(lines)});
    EXPECT_TRUE(f.read(text, pkg, error)) << error;
}

// These refusals come from the TOML library's own exceptions, for a key that is absent or has the
// wrong type. The reader must turn them into a false result with a message, as it does for its own
// checks, and not let them escape to the caller.
TEST(ModManifestReasons, library_messages_keep_the_path_prefix) {
    struct Case {
        const char* name;
        bool legacy;
        std::vector<Edit> edits;
        // Only a fragment is compared, because the rest of the wording belongs to the library and
        // may differ between its releases. Where the key name is part of the fragment, it still
        // shows which value was at fault.
        std::string contains;
    } cases[] = {
        {"option without feature", false, {app("[[option]]\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"")}, "\"feature\" not found"},
        {"psx-disc without size", false,
         {version(8), app("[[resource]]\nfeature = \"main\"\nid = \"d\"\nlabel = \"D\"\nformat = \"psx-disc\"\nsha256 = \"" +
                          k_hash + "\"")},
         "\"size\" not found"},
        {"when value as integer", false, {app(k_patch_head + "expected = \"00\"\nreplace = \"01\"\nwhen = { speed = 5 }")},
         "bad_cast"},
        {"format_version as string", false, {rep("format_version = 9", "format_version = \"9\"")}, "bad_cast"},
        {"conflict element type", false, {top("conflicts = [1]")}, "bad_cast"},
    };
    for (const Case& c : cases) {
        Folder f;
        ModPackage pkg;
        std::string error;
        EXPECT_FALSE(f.read(edited(c.legacy ? k_legacy_base : k_feature_base, c.edits), pkg, error)) << c.name;
        // rfind with start position 0 can match only at index 0, so this asks whether the message
        // begins with the path. A plain find would also accept the path somewhere later in the
        // text.
        EXPECT_EQ(error.rfind(f.prefix(), 0), 0u) << c.name << ": " << error;
        EXPECT_NE(error.find(c.contains), std::string::npos) << c.name << ": " << error;
    }
}

// Text that cannot be parsed must be rejected before any field is stored. A reader that filled the
// record while going through the text would already have replaced something by the time it met the
// bad line. The promise is checked for syntax errors only; the refusal rows do not look at the
// record after a failed check.
TEST(ModManifestReasons, syntax_error_leaves_the_record_untouched) {
    Folder f;
    ModPackage pkg;
    // The two fields are given recognisable values, because an empty record could not show whether
    // it had been reset. The id is one that the text itself tries to set, and resolver is one it
    // never mentions, so both overwriting and clearing would be noticed.
    pkg.id = "keep.me";
    pkg.resolver = "builtin:kept";
    std::string error;
    // The id string is opened and the line ends before a closing quote. The format_version line in
    // front of it is good, so the failure comes after a part that could already have been taken
    // over.
    EXPECT_FALSE(f.read("format_version = 9\nid = \"x\n", pkg, error));
    EXPECT_EQ(error.rfind(f.prefix(), 0), 0u) << error;
    // The message must go on for more than ten characters after the path, so that the parser's own
    // explanation is really passed on and not just the prefix. The exact words are left open
    // because they are the library's.
    EXPECT_GT(error.size(), f.prefix().size() + 10) << error;
    EXPECT_EQ(pkg.id, "keep.me");
    EXPECT_EQ(pkg.resolver, "builtin:kept");
    // Reads the same broken file again, which the call through f.read() left on disk, this time
    // without a place for the message. The error pointer is optional, so a refusal must still come
    // back as false and not write through null.
    EXPECT_FALSE(ModPackageManager::read_manifest(f.dir / "manifest.toml", pkg, nullptr));
}

// Every gate is applied to the feature base, down to format 1. The base may therefore use only
// what format 1 already allows: a newer key added there would make the low gates fail with that
// key's reason instead of their own. A new gated key needs one entry here, with the first version
// that accepts it.
TEST(ModManifestReasons, gates_fail_one_version_below_and_pass_at_the_gate) {
    const std::string RF = k_patch_head + "expected = \"00\"\n";
    const std::string res = "[[resource]]\nfeature = \"main\"\nid = \"tex\"\nlabel = \"T\"\n";
    struct Gate {
        const char* name;
        // The first format that accepts the edit. The test reads it at this version and at the one
        // before, so a gate set one too high or one too low is noticed in either direction.
        int lowest;
        std::vector<Edit> edits;
        // The message expected one version below. It stays empty for the entry that is open from
        // format 1, since that one has no lower version to try. Some messages cover two
        // conditions, such as the one for `prepare`, which is also given at format 9 when the
        // provider id is bad.
        std::string reason;
    } gates[] = {
        {"replace_from", 2, {app(RF + "replace_from = { option = \"speed\", encoding = \"u8\" }")},
         "replace_from requires format_version 2"},
        {"constraint", 3,
         {app("[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
              "options = [\"speed\", \"limit\"]")},
         "constraints require format_version 3"},
        {"mips encoding", 3,
         {app(k_patch_head + "expected = \"" + k_lui_ori + "\"\nreplace_from = { option = \"speed\", encoding = \"mips_lui_ori_u32\" }")},
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {"omit_when_default", 3, {app(RF + "replace_from = { option = \"speed\", encoding = \"u8\", omit_when_default = true }")},
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {"requires_feature", 4, {app("[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\nrequires_feature = \"extra\"")},
         "requires_feature constraints require format_version 4"},
        {"fields", 4, {app(RF + "fields = [{ offset = 0, replace = \"ff\" }]")}, "sparse patch fields require format_version 4"},
        {"when_integer", 4, {app(RF + "replace = \"01\"\nwhen_integer = { option = \"speed\", op = \"ge\", value = 3 }")},
         "when_integer requires format_version 4"},
        {"overlay when_feature", 4, {app(k_overlay + "\nwhen_feature = { package = \"other\", feature = \"x\", enabled = false }")},
         "overlay when_feature requires format_version 4"},
        {"resource", 5, {app(res)}, "resources require format_version 5"},
        {"plugin", 5, {app("[[plugin]]\nfeature = \"main\"\nid = \"speedhack\"")}, "plugins require format_version 5"},
        {"feature channel", 6,
         {rep("id = \"main\"\nname = \"Main\"", "id = \"main\"\nname = \"Main\"\nchannel = \"experimental\"")},
         "per-feature channel requires format_version 6"},
        {"requirement", 7, {app("[[requirement]]\nfeature = \"main\"\npackage = \"other.pkg\"\nrequires_feature = \"x\"")},
         "requirements require format_version 7"},
        {"verified media", 8, {app(res + "size = 10\nsha256 = \"" + k_hash + "\"")}, "verified media requires format_version 8"},
        {"prepare", 9, {top("prepare = \"media.prep\"")}, "media preparation requires format_version 9 and a valid provider id"},
        {"hidden resource", 9, {app(res + "hidden = true")}, "source bindings require format_version 9"},
        {"overlay without when_feature", 1, {app(k_overlay)}, ""},
    };
    for (const Gate& g : gates) {
        for (int v : {g.lowest - 1, g.lowest}) {
            // For an entry with lowest 1 the version below would be 0, which is refused as an
            // unsupported format and says nothing about a gate. Such an entry is tested only for
            // being accepted.
            if (v < 1) continue;
            Folder f;
            ModPackage pkg;
            std::string error;
            // The list is copied because the same gate is used for both versions. Appending to the
            // shared list would leave the first version edit in it, and the second would then no
            // longer find the line for format 9.
            std::vector<Edit> edits = g.edits;
            edits.push_back(version(v));
            const bool ok = f.read(edited(k_feature_base, edits), pkg, error);
            if (v < g.lowest) {
                EXPECT_FALSE(ok) << g.name << " at " << v;
                EXPECT_EQ(error, f.prefix() + g.reason) << g.name << " at " << v;
            } else {
                EXPECT_TRUE(ok) << g.name << " at " << v << ": " << error;
                // The record must keep the number written in the file and not raise it to the
                // newest one. The cast gives both sides the same unsigned type; v is at least 1
                // here, so it loses nothing.
                EXPECT_EQ(pkg.format_version, uint32_t(v));
            }
        }
    }
    Folder f;
    ModPackage pkg;
    std::string error;
    // derived_disc is allowed only without explicit features, so it cannot be an entry in the
    // table above, which always starts from the feature base. This shows that it is open from
    // format 1, and also that the legacy base itself reads at that version.
    EXPECT_TRUE(f.read(edited(k_legacy_base, {version(1), app(k_derived)}), pkg, error)) << error;
}
