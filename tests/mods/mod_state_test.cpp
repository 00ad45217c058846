// state.toml: the exact bytes written, what survives a save and a load, the
// reader's refusals, and the failure modes of loading and saving that must
// never lose the user's choices.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fstream>
#include <sstream>
#include <string>

#include "mods/mod_packages.h"
#include "support/test_paths.h"
#include "support/test_files.h"

using namespace KarvoV4;
namespace fs = std::filesystem;

namespace {

using karvo_test::slurp;

// The stream is a temporary, so it is flushed and closed at the end of the statement and the bytes
// are on disk before the next call reads them. Binary mode keeps every byte as given. The parent
// folder must exist already; a failed open goes unreported here.
void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Builds a package with a single feature whose defaults drive the expected files below. A legacy
// package gets the feature "legacy", off by default; any other gets "f", on by default. The save
// consults these catalog entries, so the flag chosen here decides how a selection without its own
// flag is written.
ModPackage package(const std::string& id, bool legacy_pkg) {
    ModPackage p;
    p.id = id;
    p.version = "1.0.0";
    p.name = id;
    ModFeature f;
    f.id = legacy_pkg ? "legacy" : "f";
    f.name = f.id;
    f.legacy = legacy_pkg;
    f.default_enabled = !legacy_pkg;
    p.features.push_back(f);
    return p;
}

}  // namespace

TEST(ModState, quote_toml_escapes_quotes_breaks_and_control_bytes) {
    EXPECT_EQ(quote_toml("plain"), "\"plain\"");
    // Quote, backslash, newline and carriage return each become a two-character escape, which
    // keeps the quoted value on one line of the file.
    EXPECT_EQ(quote_toml("a\"b\\c\nd\re"), "\"a\\\"b\\\\c\\nd\\re\"");
    EXPECT_EQ(quote_toml(std::string("\x01\t\x7f", 3)), "\"\\u0001\\u0009\\u007F\"");
    // The two bytes of the UTF-8 letter pass through unescaped; only ASCII quotes, backslashes and
    // control bytes are changed in these samples.
    EXPECT_EQ(quote_toml("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
}

TEST(ModState, save_writes_the_exact_layout) {
    karvo_test::TempDir dir;
    ModPackageManager m;
    m.root = dir / "mods" / "nested";  // created by the save
    m.catalog["leg"]["1.0.0"] = package("leg", true);
    m.catalog["fea"]["1.0.0"] = package("fea", false);
    m.source_bindings["disc"] = "/media/a \"b\".bin";
    // A legacy package keeps its version, switch and values in its own [[package]] entry. For the
    // feature-style package "fea" the same fields are set below, yet only its id appears there,
    // because its choices live in [[feature]] entries.
    m.selections["leg"].enabled = true;
    m.selections["leg"].version = "1.0.0";
    m.selections["leg"].values["speed"] = "2";
    m.selections["fea"].enabled = true;         // not written: feature-style
    m.selections["fea"].values["x"] = "1";      // not written either
    // No enabled flag is set on this feature, so the save has to take one from the catalog: "f" is
    // on by default and is written as enabled = true. The key "v.dot" is quoted in the file
    // because a bare dot would split it into nested TOML keys.
    m.selections["fea"].features["f"].values["v.dot"] = "a\nb";
    m.selections["fea"].features["f"].resources["rom"] = "C:\\roms\\x.z64";
    // The package has no feature of this name. The explicit flag is written all the same, so a
    // choice for a feature that the present package lacks is not dropped.
    m.selections["fea"].features["gone"].enabled = true;
    m.selections["ghost"];  // not in the catalog: id alone
    m.selections["ghost"].features["q"];  // absent flag and no package: false
    std::string err;
    ASSERT_TRUE(m.save_state(&err)) << err;
    // The whole file is compared, so order matters as much as content: sources, then packages,
    // then features. The selections were made as leg, fea, ghost but come out as fea, ghost, leg.
    // Tables with nothing in them are left out, which is why "gone" and "ghost" have no
    // [feature.values].
    EXPECT_EQ(slurp(m.root / "state.toml"),
              "format_version = 2\n"
              "\n[sources]\n\"disc\" = \"/media/a \\\"b\\\".bin\"\n"
              "\n[[package]]\nid = \"fea\"\n"
              "\n[[package]]\nid = \"ghost\"\n"
              "\n[[package]]\nid = \"leg\"\nversion = \"1.0.0\"\nenabled = true\n[package.values]\n\"speed\" = \"2\"\n"
              "\n[[feature]]\npackage_id = \"fea\"\nid = \"f\"\nenabled = true\n"
              "[feature.values]\n\"v.dot\" = \"a\\nb\"\n"
              "[feature.resources]\n\"rom\" = \"C:\\\\roms\\\\x.z64\"\n"
              "\n[[feature]]\npackage_id = \"fea\"\nid = \"gone\"\nenabled = true\n"
              "\n[[feature]]\npackage_id = \"ghost\"\nid = \"q\"\nenabled = false\n");
    for (const auto& e : fs::directory_iterator(m.root)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

TEST(ModState, save_and_load_round_trip_every_byte) {
    karvo_test::TempDir dir;
    ModPackageManager m;
    m.root = dir.path();
    m.catalog["leg"]["1.0.0"] = package("leg", true);
    m.catalog["fea"]["1.0.0"] = package("fea", false);
    // Holds a quote, a backslash, both line breaks, two low control bytes and 0x7F. It serves as
    // option value, resource path and source path, so each of those writers has to escape and each
    // reader has to undo it.
    const std::string odd = "q\"b\\s\nl\rc\x01\x1f\x7f end";
    m.selections["leg"].enabled = true;
    m.selections["leg"].values["o.dot"] = odd;
    m.selections["fea"].features["f"].enabled = false;
    m.selections["fea"].features["f"].values["o"] = odd;
    m.selections["fea"].features["f"].resources["r"] = odd;
    m.source_bindings["src"] = fs::path(odd);
    ASSERT_TRUE(m.save_state(nullptr));

    ModPackageManager n;
    n.root = dir.path();
    n.selections["stale"];
    std::string err;
    ASSERT_TRUE(n.load_state(&err)) << err;
    EXPECT_EQ(n.selections.count("stale"), 0u) << "loading replaces the selections";
    EXPECT_TRUE(n.selections.at("leg").enabled);
    EXPECT_EQ(n.selections.at("leg").values.at("o.dot"), odd);
    const ModFeatureSelection& f = n.selections.at("fea").features.at("f");
    // Comparing with an optional that holds false tells an explicit "off" from a flag that was
    // never set; a plain truth test would accept both.
    EXPECT_EQ(f.enabled, std::optional<bool>(false));
    EXPECT_EQ(f.values.at("o"), odd);
    EXPECT_EQ(f.resources.at("r"), odd);
    EXPECT_EQ(n.source_bindings.at("src"), fs::path(odd));

    // Saving again over an existing file gives the same bytes.
    const std::string first = slurp(dir / "state.toml");
    ASSERT_TRUE(n.save_state(nullptr));
    // The first save ran with an empty catalog. The catalog decides whether a package gets its
    // version, enabled and values lines, so it is copied before the save whose bytes are compared;
    // without it "leg" would be treated like the unknown package "ghost" above.
    n.catalog = m.catalog;
    ASSERT_TRUE(n.save_state(nullptr));
    EXPECT_EQ(slurp(dir / "state.toml"), first);
}

TEST(ModState, reader_accepts_scalars_and_refuses_the_rest) {
    karvo_test::TempDir dir;
    ModPackageManager m;
    m.root = dir.path();
    const std::string path = (dir / "state.toml").string();

    // Wrong types are passed over in a package entry: the string "yes" leaves enabled false, the
    // number 3 leaves version empty, and the unknown key "extra" is ignored. Option values are
    // looser, and a number or boolean there is kept as its text, so n = 3 loads as "3".
    write_text(dir / "state.toml",
               "format_version = 2\n"
               "[[package]]\nid = \"a\"\nenabled = \"yes\"\nversion = 3\nextra = 1\n"
               "[package.values]\nn = 3\nb = true\ns = \"t\"\n"
               "[[feature]]\npackage_id = \"b\"\nid = \"f\"\nenabled = true\n"
               "[[feature]]\npackage_id = \"b\"\nid = \"f\"\nenabled = false\n");
    std::string err;
    ASSERT_TRUE(m.load_state(&err)) << err;
    EXPECT_FALSE(m.selections.at("a").enabled);
    EXPECT_EQ(m.selections.at("a").version, "");
    EXPECT_EQ(m.selections.at("a").values, (ModValueMap{{"b", "true"}, {"n", "3"}, {"s", "t"}}));
    EXPECT_EQ(m.selections.at("b").features.at("f").enabled, std::optional<bool>(false)) << "the later entry wins";

    // The same manager is used again, so an empty result shows two things: the "a" and "b" from
    // the previous load are gone, and the [[feature]] table was ignored instead of being refused.
    write_text(dir / "state.toml", "format_version = 1\n[[feature]]\npackage_id = \"b\"\nid = \"f\"\nenabled = true\n");
    ASSERT_TRUE(m.load_state(&err)) << err;
    EXPECT_TRUE(m.selections.empty()) << "format 1 has no feature entries";

    // Each row breaks one rule. The refused names have a capital letter ("Bad", "A", "Rom") or are
    // "..", and option values must be scalar, so 1.5 and [1] fail where 3 and true passed above.
    // Rows without format_version or without a feature's enabled flag are errors as well, not
    // defaults.
    struct Case {
        std::string text;
        std::string reason;  // after "<path>: "; empty: only the prefix is checked
    } cases[] = {
        {"format_version = 3\n", "unsupported state format_version"},
        {"[[package]]\nid = \"a\"\n", ""},
        {"format_version = 2\n[sources]\nBad = \"x\"\n", "invalid shared source binding"},
        {"format_version = 2\n[sources]\nok = 1\n", "invalid shared source binding"},
        {"format_version = 2\n[[package]]\nid = \"A\"\n", "invalid state package id"},
        {"format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nx = 1.5\n",
         "state option values must be scalar"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"..\"\nenabled = true\n",
         "invalid state feature identity"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\n", ""},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.values]\nx = [1]\n",
         "state feature option values must be scalar"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.resources]\nRom = "
         "\"x\"\n",
         "invalid state feature resource id"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.resources]\nrom = "
         "2\n",
         "state feature resource paths must be strings"},
        {"format_version = 2\nx = " + std::string(200, '[') + std::string(200, ']') + "\n",
         "state file nests too deeply"},
        {"format_version = 2\n# \xff\n", "state file is not valid UTF-8"},
        {"format_version = \n", ""},
    };
    for (const Case& c : cases) {
        write_text(dir / "state.toml", c.text);
        // Cleared for each row so that a message left by the row before cannot satisfy the checks.
        err.clear();
        EXPECT_FALSE(m.load_state(&err)) << c.text;
        // rfind with position 0 is a starts-with test. It is an ASSERT because the checks after it
        // take the path prefix for granted.
        ASSERT_EQ(err.rfind(path + ": ", 0), 0u) << err;
        if (!c.reason.empty()) EXPECT_EQ(err, path + ": " + c.reason);
        else EXPECT_GT(err.size(), path.size() + 2) << "the parser's own text follows";
    }

    // Entries read before a failure stay.
    write_text(dir / "state.toml", "format_version = 2\n[[package]]\nid = \"a\"\n[[package]]\nid = \"B\"\n");
    // The first entry is valid and the second has a capital id. The call fails, but "a" has
    // already been stored, so a false result does not mean that the selections are untouched or
    // empty. Null is accepted for the error text.
    EXPECT_FALSE(m.load_state(nullptr));
    EXPECT_EQ(m.selections.count("a"), 1u);
}

TEST(ModState, only_a_missing_file_counts_as_empty) {
    karvo_test::TempDir dir;
    ModPackageManager m;
    // The folder itself is missing, not just the file. That still loads as the empty state, and
    // the two entries put in beforehand must be cleared by it.
    m.root = dir / "none";
    m.selections["x"];
    m.source_bindings["s"] = "p";
    EXPECT_TRUE(m.load_state(nullptr));
    EXPECT_TRUE(m.selections.empty() && m.source_bindings.empty());

    // A status that cannot be read is an error, so a later save cannot wipe the file.
    m.root = dir.path();
    // The relative target resolves in the link's own folder, so the link points at itself and
    // following it fails. A reader that took every failed lookup for a missing file would report
    // an empty state here.
    fs::create_symlink("state.toml", dir / "state.toml");  // a loop
    std::string err;
    EXPECT_FALSE(m.load_state(&err));
    EXPECT_EQ(err.rfind((dir / "state.toml").string() + ": cannot read state file: ", 0), 0u) << err;

    // Too large for the reader.
    fs::remove(dir / "state.toml");
    {
        // 16 << 20 is 16777216. One byte written at offset 16777226 makes the file 16777227 bytes
        // long, 11 over the limit, without writing the gap. The inner block closes the stream, so
        // the full size is in place before the load.
        std::ofstream big(dir / "state.toml", std::ios::binary);
        big << "format_version = 2\n";
        big.seekp((16 << 20) + 10);
        big << "\n";
    }
    EXPECT_FALSE(m.load_state(&err));
    EXPECT_EQ(err, (dir / "state.toml").string() + ": state file is too large (the limit is 16 MiB)");
}

TEST(ModState, failed_saves_keep_the_old_file) {
    karvo_test::TempDir dir;
    ModPackageManager m;
    m.root = dir.path();
    m.selections["a"].enabled = true;
    write_text(dir / "state.toml", "format_version = 2\n# old\n");

    // Another program's temporary file is left alone and does not block the save.
    write_text(dir / "state.toml.0.tmp", "theirs");
    std::string err;
    EXPECT_TRUE(m.save_state(&err)) << err;
    EXPECT_EQ(slurp(dir / "state.toml.0.tmp"), "theirs");
    // Removed so that the folder listing further down can expect state.toml and nothing else.
    fs::remove(dir / "state.toml.0.tmp");

    // The target is a folder: the rename fails, nothing is deleted, and the
    // sentence names state.toml with the system's reason.
    fs::remove(dir / "state.toml");
    // The inner folder makes the target non-empty, so its survival also shows that the save did
    // not clear the way by deleting what stood at the path.
    fs::create_directories(dir / "state.toml" / "keep");
    err.clear();
    // The selections are the ones that were saved successfully a moment ago, yet the write is
    // attempted, so an earlier success is not enough to skip it.
    EXPECT_FALSE(m.save_state(&err));
    EXPECT_EQ(err, "cannot save mod selections: cannot replace " + (dir / "state.toml").string() + ": " +
                       std::strerror(EISDIR))
        << err;
    EXPECT_TRUE(fs::exists(dir / "state.toml" / "keep"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"state.toml"}) << "the failed save cleans up after itself";

    // A regular file stands where a parent folder is needed, so the folder cannot be created. Only
    // the start of the message is compared, since the system's reason follows it.
    write_text(dir / "file", "x");
    m.root = dir / "file" / "mods";
    err.clear();
    EXPECT_FALSE(m.save_state(&err));
    EXPECT_EQ(err.rfind("cannot create mods directory: " + m.root.string() + ": ", 0), 0u) << err;
}

// An unchanged start must not touch the file: a read-only program folder
// still launches, and a synced folder sees no change.
TEST(ModState, a_save_of_unchanged_selections_writes_nothing) {
    karvo_test::TempDir dir;
    ModPackageManager m;
    m.root = dir / "mods";
    std::string err;
    // No file and nothing chosen: the empty state is what a missing file loads as.
    ASSERT_TRUE(m.save_state(&err)) << err;
    EXPECT_FALSE(fs::exists(dir / "mods")) << "not even the folder is made";

    m.selections["a"].enabled = true;
    ASSERT_TRUE(m.save_state(&err)) << err;
    const fs::path f = dir / "mods" / "state.toml";
    // Moves both timestamps far into the past. Without this, a rewrite within the same second
    // could leave tv_sec unchanged and go unnoticed.
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), past, 0), 0);
    struct stat before {};
    ASSERT_EQ(::stat(f.c_str(), &before), 0);

    ModPackageManager again;
    again.root = m.root;
    ASSERT_TRUE(again.load_state(&err)) << err;
    ASSERT_TRUE(again.save_state(&err)) << err;
    struct stat after {};
    ASSERT_EQ(::stat(f.c_str(), &after), 0);
    // The two checks catch different kinds of write: a file renamed into place has another inode,
    // while a write into the existing file keeps the inode but moves the modification time.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

    // Empty selections were not worth a file at the start of the test. Here the file holds "a", so
    // empty is a change and has to be written, or the old choice would return at the next load.
    again.selections.clear();  // a change is written
    ASSERT_TRUE(again.save_state(&err)) << err;
    EXPECT_EQ(slurp(f), "format_version = 2\n");

    // A state.toml that is a link stays one; the save lands in its target.
    fs::remove(f);
    write_text(dir / "elsewhere.toml", "format_version = 2\n");
    // The link text resolves from the mods folder, so ../elsewhere.toml is the file written just
    // above. A rename onto the link itself would replace it with a regular file, and the save has
    // to avoid that.
    fs::create_symlink("../elsewhere.toml", f);
    again.selections["b"].enabled = true;
    ASSERT_TRUE(again.save_state(&err)) << err;
    EXPECT_TRUE(fs::is_symlink(f));
    // "b" is enabled but not in the catalog, so its id is all that is written.
    EXPECT_EQ(slurp(dir / "elsewhere.toml"), "format_version = 2\n\n[[package]]\nid = \"b\"\n");
}

TEST(ModState, a_load_removes_temporaries_that_an_interrupted_save_left) {
    karvo_test::TempDir dir;
    // The child ends at once and is then reaped, which yields a process id that no longer belongs
    // to a running process. _exit leaves without running the test program's exit handlers or
    // flushing its copied buffers a second time.
    const pid_t gone = ::fork();
    if (gone == 0) _exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string pid = std::to_string(gone);
    // The % stands for the dead process id. The first two names are the forms a temporary of
    // state.toml can have, with and without a further number; the third differs only in the file
    // it belongs to. No state.toml exists, so the clean-up has to happen even when there is
    // nothing to load.
    for (const char* name : {"state.toml.%.tmp", "state.toml.%.3.tmp", "manifest.toml.%.1.tmp"}) {
        std::string n = name;
        n.replace(n.find('%'), 1, pid);
        write_text(dir / n, "partial");
    }
    ModPackageManager m;
    m.root = dir.path();
    std::string err;
    ASSERT_TRUE(m.load_state(&err)) << err;
    EXPECT_FALSE(fs::exists(dir / ("state.toml." + pid + ".tmp")));
    EXPECT_FALSE(fs::exists(dir / ("state.toml." + pid + ".3.tmp")));
    EXPECT_TRUE(fs::exists(dir / ("manifest.toml." + pid + ".1.tmp"))) << "not a temporary of state.toml";
}
