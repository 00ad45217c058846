// config.yaml: the line subset, the settings table, cache limits, aliases
// and every note, on real folders.
#include <gtest/gtest.h>

#include "hdtex_fixtures.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using namespace hdtex_test;
using karvo_test::TempDir;

namespace {

// A real PNG with this stem is written by Loaded, so an alias for it competes with a file. kOther
// has no file, so an accepted alias for it adds an entry.
const std::string kName = "texupload-C16-0123456789ABCDEF-16x16-0-0-16x16";
const std::string kOther = "texupload-C16-00000000000000AA-16x16-0-0-16x16";

// Builds a scratch pack around the given config.yaml text. The files have to exist before
// create_pack runs, since the pack is loaded there. The pack is declared after the folder, so it
// is destroyed first, while its files are still on disk.
struct Loaded {
    TempDir t;
    PackPtr pack;
    explicit Loaded(const std::string& yaml) {
        write_text(t / "config.yaml", yaml);
        write_text(t / "replacements" / "img" / "a.png", "x");
        write_text(t / "replacements" / (kName + ".png"), "x");
        pack.p = create_pack(t.path());
    }
    std::string notes() { return notes_of(pack.get()); }
};

TEST(HdtexConfig, DefaultsWithoutFile) {
    TempDir t;
    PackPtr p(create_pack(t.path()));
    NamedTexturePackConfig c;
    named_texture_pack_get_config(p.get(), &c);
    EXPECT_EQ(c.MaxVRAMWriteSplits, 0);
    EXPECT_EQ(c.DumpTextureWidthThreshold, 16);
    EXPECT_EQ(c.DumpTextureHeightThreshold, 16);
    EXPECT_EQ(c.DumpVRAMWriteWidthThreshold, 128);
    EXPECT_EQ(c.DumpVRAMWriteHeightThreshold, 128);
    EXPECT_TRUE(c.DumpVRAMWriteForceAlphaChannel);
    EXPECT_TRUE(c.ReducePaletteRange);
    EXPECT_FALSE(c.DumpTexturePages);
    EXPECT_EQ(p->hash_cache_entries, 256u);
    EXPECT_EQ(p->hash_cache_budget, 64ull << 20);
    EXPECT_EQ(p->worker.decode_budget, 64ull << 20);
    // c still holds true from the real pack, so reading false proves that a null pack overwrites
    // the struct instead of leaving it alone.
    named_texture_pack_get_config(nullptr, &c);
    EXPECT_FALSE(c.ReducePaletteRange);
}

TEST(HdtexConfig, SettingsTable) {
    // The values mix accepted spellings: quotes round a whole value are removed, 0009 is read as
    // decimal 9 once its trailing comment is cut, a CRLF ending is tolerated, and booleans come as
    // words or 1 in varying case. 65535 is the largest integer accepted; NotesTable has 65536
    // refused.
    Loaded l(
        "# settings\n"
        "MaxVRAMWriteSplits: 3\n"
        "MaxVRAMWriteCoalesceWidth: '7'\n"
        "MaxVRAMWriteCoalesceHeight: 0009 # comment\n"
        "DumpTextureWidthThreshold: 1\n"
        "DumpTextureHeightThreshold: 2\n"
        "DumpVRAMWriteWidthThreshold: 3\n"
        "DumpVRAMWriteHeightThreshold: 65535\r\n"
        "DumpTexturePages: yes\n"
        "DumpFullTexturePages: ON\n"
        "DumpTextureForceAlphaChannel: 1\n"
        "DumpVRAMWriteForceAlphaChannel: off\n"
        "DumpC16Textures: \"true\"\n"
        "ReducePaletteRange: NO\n"
        "ConvertCopiesToWrites: True\n"
        "ReplacementScaleLinearFilter: true\n"
        "MaxHashCacheEntries: 100000\n"
        "MaxHashCacheVRAMUsageMB: 0\n"
        "MaxReplacementCacheVRAMUsage: 200\n");
    NamedTexturePackConfig c;
    named_texture_pack_get_config(l.pack.get(), &c);
    EXPECT_EQ(l.notes(), "");
    EXPECT_EQ(c.MaxVRAMWriteSplits, 3);
    EXPECT_EQ(c.MaxVRAMWriteCoalesceWidth, 7);
    EXPECT_EQ(c.MaxVRAMWriteCoalesceHeight, 9);
    EXPECT_EQ(c.DumpTextureWidthThreshold, 1);
    EXPECT_EQ(c.DumpTextureHeightThreshold, 2);
    EXPECT_EQ(c.DumpVRAMWriteWidthThreshold, 3);
    EXPECT_EQ(c.DumpVRAMWriteHeightThreshold, 65535);
    EXPECT_TRUE(c.DumpTexturePages);
    EXPECT_TRUE(c.DumpFullTexturePages);
    EXPECT_TRUE(c.DumpTextureForceAlphaChannel);
    EXPECT_FALSE(c.DumpVRAMWriteForceAlphaChannel);
    EXPECT_TRUE(c.DumpC16Textures);
    EXPECT_FALSE(c.ReducePaletteRange);
    EXPECT_TRUE(c.ConvertCopiesToWrites);
    EXPECT_TRUE(c.ReplacementScaleLinearFilter);
    EXPECT_EQ(named_texture_pack_linear_filter(l.pack.get()), 1);
    // 100000 is capped at 4096 without a note, while a budget of 0 is kept as 0 and does not fall
    // back to the default 64 MiB.
    EXPECT_EQ(l.pack->hash_cache_entries, 4096u);
    EXPECT_EQ(l.pack->hash_cache_budget, 0u);
    EXPECT_EQ(l.pack->worker.decode_budget, 64ull << 20);
}

TEST(HdtexConfig, NotesTable) {
    // 4294967296 is 2^32, one more than 32 bits can hold. A quoted value followed by a comment
    // keeps its quotes, so 'true' is no boolean and 'img/a.png' no path. A top-level option ends
    // the Aliases section, which turns a later indented key into a nested option. A block line
    // indented no deeper than its alias is refused. Several notes are joined with "; " in line
    // order.
    struct Case {
        std::string yaml;
        std::string notes;
    } cases[] = {
        {"ReducePaletteRange: maybe\n", "invalid config.yaml boolean: ReducePaletteRange"},
        {"DumpC16Textures: 'true' # quoted then comment\n", "invalid config.yaml boolean: DumpC16Textures"},
        {"MaxVRAMWriteSplits: 65536\n", "invalid config.yaml integer: MaxVRAMWriteSplits"},
        {"MaxVRAMWriteSplits: -1\n", "invalid config.yaml integer: MaxVRAMWriteSplits"},
        {"MaxHashCacheEntries: 4294967296\n", "invalid config.yaml cache limit: MaxHashCacheEntries"},
        {"Unknown: 1\n", "unsupported config.yaml option: Unknown"},
        {"- item: 1\n", "unsupported config.yaml option: - item"},
        {"- item\n", "unsupported config.yaml syntax"},
        {"just words\n", "unsupported config.yaml syntax"},
        {"  Nested: 1\n", "unsupported nested config.yaml option: Nested"},
        {"Aliases:\nDumpTexturePages: true\n  " + kOther + ": img/a.png\n",
         "unsupported nested config.yaml option: " + kOther},
        {"Aliases:\n  bad-key: img/a.png\n", "invalid alias key"},
        {"Aliases:\n  " + kOther + ": ../x.png\n", "unsupported alias path"},
        {"Aliases:\n  " + kOther + ": /abs/x.png\n", "unsupported alias path"},
        {"Aliases:\n  " + kOther + ": img/a.txt\n", "unsupported alias path"},
        {"Aliases:\n  " + kOther + ": ''\n", "unsupported alias path"},
        {"Aliases:\n  " + kOther + ": img/missing.png\n", "alias target missing"},
        {"Aliases:\n  " + kOther + ": img\n", "unsupported alias path"},
        {"Aliases:\n  " + kOther + ": 'img/a.png' # quotes stay\n", "unsupported alias path"},
        {"Aliases:\n  " + kOther + ": |\n  img/a.png\n", "unsupported alias block"},
        {"Aliases:\n  " + kOther + ": >-\n", "unsupported alias block"},
        {"Aliases:\n  " + kName + ": img/a.png\n", ""},  // the file wins, silently
        {"key: |\n  line one\n", "unsupported config.yaml option: key; unsupported config.yaml syntax"},
        {"DumpTexturePages: true\nDumpTexturePages: bad\n", "invalid config.yaml boolean: DumpTexturePages"},
    };
    for (const Case& c : cases) {
        Loaded l(c.yaml);
        ASSERT_TRUE(l.pack.get());
        EXPECT_EQ(l.notes(), c.notes) << c.yaml;
    }
    Loaded twice("DumpTexturePages: true\nDumpTexturePages: bad\nMaxVRAMWriteSplits: 1\nMaxVRAMWriteSplits: 2\n");
    EXPECT_TRUE(twice.pack->DumpTexturePages);  // an invalid later value leaves the earlier one
    EXPECT_EQ(twice.pack->MaxVRAMWriteSplits, 2);
}

TEST(HdtexConfig, AliasesBecomeEntries) {
    // Four alias lines name three new stems. The BB alias takes its path from the deeper block
    // line, Other closes the section with a note, and the second Aliases line reopens it despite
    // its value. A tab counts as indentation too.
    Loaded l("Aliases:\n"
             "  " + kOther + ": img/a.png\n"
             "  " + kOther + ": img/a.png\n"
             "  \"texupload-C16-00000000000000BB-16x16-0-0-16x16\": |\n"
             "      img/a.png\n"
             "Other: 1\n"
             "Aliases: again\n"
             "\ttexupload-C16-00000000000000CC-16x16-0-0-16x16: img/a.png # note\n");
    EXPECT_EQ(l.notes(), "unsupported config.yaml option: Other");
    ASSERT_EQ(l.pack->entries.size(), 4u);
    fs::path target = l.t / "replacements" / "img" / "a.png";
    // Entry 0 belongs to the kName file; the aliases follow in the order of their lines.
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(l.pack->entries[i].path, target.string());
    EXPECT_EQ(l.pack->entries[1].key.texture_hash, 0xAAu);
    EXPECT_EQ(l.pack->entries[2].key.texture_hash, 0xBBu);
    EXPECT_EQ(l.pack->entries[3].key.texture_hash, 0xCCu);
    EXPECT_EQ(l.pack->duplicate_count, 0u);  // a repeated alias of a new stem is dropped silently
}

// Pads one 23-byte setting with comment lines to exactly total bytes, which must be at least 23.
// For 1048576 that takes 1048 lines of 1000 bytes and one of 553.
std::string filled(size_t total) {
    std::string y = "DumpTexturePages: true\n";
    while (y.size() < total) {
        size_t n = std::min<size_t>(1000, total - y.size());
        // With n equal to 1, n - 2 would wrap round to a huge unsigned count, so a lone newline is
        // written.
        y += n == 1 ? "\n" : "#" + std::string(n - 2, 'c') + "\n";
    }
    return y;
}

TEST(HdtexConfig, SizeAndLineLimits) {
    {
        Loaded l(filled(1048576));
        EXPECT_EQ(l.notes(), "");
        EXPECT_TRUE(l.pack->DumpTexturePages);
    }
    {
        // One byte too many discards the whole file: even the setting on its first line is not
        // applied.
        Loaded l(filled(1048577));
        EXPECT_EQ(l.notes(), "config.yaml exceeds 1 MiB");
        EXPECT_FALSE(l.pack->DumpTexturePages);
    }
    std::string head = "MaxVRAMWriteSplits: ";
    // head has 20 characters, so 4075 zeros and the 5 make exactly 4096, the longest setting line
    // accepted. Leading zeros do not change the value.
    std::string line4096 = head + std::string(4096 - head.size() - 1, '0') + "5";
    ASSERT_EQ(line4096.size(), 4096u);
    {
        Loaded l(line4096 + "\n#" + std::string(5000, 'c') + "\n");  // a long comment is still a comment
        EXPECT_EQ(l.notes(), "");
        EXPECT_EQ(l.pack->MaxVRAMWriteSplits, 5);
    }
    {
        // 4076 zeros and the 6 make 4097 characters: the line is dropped and the setting keeps its
        // default 0.
        Loaded l(head + std::string(4096 - head.size(), '0') + "6\n");
        EXPECT_EQ(l.notes(), "oversized config.yaml line");
        EXPECT_EQ(l.pack->MaxVRAMWriteSplits, 0);
    }
    TempDir t;
    // A folder in place of the file yields a note with the system's error text, and the pack is
    // still created.
    fs::create_directories(t / "config.yaml");
    PackPtr p(create_pack(t.path()));
    EXPECT_EQ(notes_of(p.get()), "cannot read " + (t / "config.yaml").string() + ": Is a directory");
}

}  // namespace
