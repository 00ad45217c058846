// CRC-keyed pack creation: the two layouts and how they are told apart,
// numeric names, Hashes.ini, ambiguity, the identity, the root fallback to
// KARVO_HD_TEXTURE_ROOT and every creation failure with its message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "crc_fixtures.h"
#include "platform/env.h"
#include "support/hostile_files.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using namespace crc_test;
using hdtex_test::write_text;
using karvo_test::TempDir;

namespace {

HdTexturePackInfo info_of(const HdTexturePack* p) {
    HdTexturePackInfo info;
    hd_texture_pack_get_info(p, &info);
    return info;
}

std::string name_of(const HdTexturePack* p, uint32_t tex, uint32_t clut) {
    HdTextureEntryInfo e;
    if (hd_texture_pack_lookup(p, tex, clut, &e) != 1) return "<none>";
    return e.name;
}

// Sets KARVO_HD_TEXTURE_ROOT (or unsets it for null) for one test.
class EnvRoot {
public:
    // The old value is copied into a string, because the pointer from getenv may stop being valid
    // once setenv or unsetenv runs.
    explicit EnvRoot(const char* value) {
        const char* old = std::getenv("KARVO_HD_TEXTURE_ROOT");
        had_ = old != nullptr;
        if (old) old_ = old;
        if (value)
            setenv("KARVO_HD_TEXTURE_ROOT", value, 1);
        else
            unsetenv("KARVO_HD_TEXTURE_ROOT");
        // The cached environment is dropped after the change, here and in the destructor; in the
        // other order a creation could still see the earlier value.
        platform::env_reset_cache_for_tests();
    }
    // had_ keeps "was unset" apart from "was set to an empty string", so the variable returns to
    // its exact earlier state for later tests.
    ~EnvRoot() {
        if (had_)
            setenv("KARVO_HD_TEXTURE_ROOT", old_.c_str(), 1);
        else
            unsetenv("KARVO_HD_TEXTURE_ROOT");
        platform::env_reset_cache_for_tests();
    }

private:
    bool had_ = false;
    std::string old_;
};

TEST(CrcPackCreate, FlatLayoutReadsTheRootsHashesIni) {
    TempDir t;
    write_png(t / "pack/1A-0.png");
    write_png(t / "pack/12-34.png");
    // The lower-case 1a-0 names the file 1A-0.png because both are compared as numbers, not as
    // text. The section header is skipped and does not count as an entry.
    write_text(t / "pack/Hashes.ini", "[Hashes]\n1a-0 = grass.png\n");
    write_text(t / "Hashes.ini", "12-34 = parent.png\n");  // not read: the root has its own
    std::string error;
    Pack p(create(t / "pack", &error));
    ASSERT_TRUE(p.get()) << error;
    EXPECT_EQ(error, "");
    HdTexturePackInfo info = info_of(p.get());
    EXPECT_EQ(std::string(info.root), (t / "pack").string());
    EXPECT_EQ(std::string(info.replacement_dir), (t / "pack").string());
    EXPECT_EQ(info.png_files, 2u);
    EXPECT_EQ(info.unique_textures, 2u);
    EXPECT_EQ(info.hashes_ini_entries, 1u);
    EXPECT_EQ(name_of(p.get(), 0x1A, 0), "grass.png");
    // An empty name here shows that the parent's line for 12-34 was not merged in.
    EXPECT_EQ(name_of(p.get(), 0x12, 0x34), "");
    HdTextureEntryInfo e;
    ASSERT_EQ(hd_texture_pack_lookup(p.get(), 0x1A, 0, &e), 1);
    EXPECT_EQ(std::string(e.path), (t / "pack/1A-0.png").string());
    EXPECT_EQ(e.texture_crc, 0x1Au);
    EXPECT_EQ(e.clut_crc, 0u);
}

TEST(CrcPackCreate, FlatLayoutFallsBackToTheParentsHashesIni) {
    TempDir t;
    write_png(t / "pack/12-34.png");
    write_text(t / "Hashes.ini", "12-34 = parent.png\n99-1 = orphan.png\n");
    Pack p(create(t / "pack"));
    ASSERT_TRUE(p.get());
    EXPECT_EQ(name_of(p.get(), 0x12, 0x34), "parent.png");
    EXPECT_EQ(info_of(p.get()).hashes_ini_entries, 2u);  // names without a PNG still count

    TempDir u;  // neither file: still a pack, with no names
    write_png(u / "pack/12-34.png");
    Pack q(create(u / "pack"));
    ASSERT_TRUE(q.get());
    EXPECT_EQ(name_of(q.get(), 0x12, 0x34), "");
    EXPECT_EQ(info_of(q.get()).hashes_ini_entries, 0u);
}

// A Hashes.ini that is a FIFO, a link to /dev/zero or a folder gives a pack
// with no names, at once.
TEST(CrcPackCreate, AHashesIniThatIsNoRegularFileGivesNoNames) {
    for (const auto& h : karvo_test::hostile_files()) {
        SCOPED_TRACE(h.label);
        TempDir t;
        write_png(t / "pack/12-34.png");
        karvo_test::make_hostile(t / "pack/Hashes.ini", h.kind);
        // Creation runs first under a time limit, since opening a FIFO without a writer can block
        // and /dev/zero has no end. The lambda's pack is destroyed inside the limit as well; a
        // second one is then made for the checks.
        EXPECT_TRUE(karvo_test::returns_within(5000, [&] { Pack p(create(t / "pack")); }));
        Pack p(create(t / "pack"));
        ASSERT_TRUE(p.get());
        EXPECT_EQ(info_of(p.get()).hashes_ini_entries, 0u);
        EXPECT_EQ(info_of(p.get()).png_files, 1u);
    }
}

TEST(CrcPackCreate, NumericPngsInTheRootWinOverAReplacementFolder) {
    TempDir t;
    write_png(t / "5-6.png");
    // Hashes.ini and the folder below would form a valid pack root by themselves, so 5-6.png alone
    // decides for the flat layout. The two are not combined: key 7-8 stays unknown.
    write_text(t / "Hashes.ini", "");
    write_png(t / "game-texture-replacements/7-8.png");
    Pack p(create(t.path()));
    ASSERT_TRUE(p.get());
    EXPECT_EQ(std::string(info_of(p.get()).replacement_dir), t.path().string());
    EXPECT_EQ(hd_texture_pack_lookup(p.get(), 5, 6, nullptr), 1);
    EXPECT_EQ(hd_texture_pack_lookup(p.get(), 7, 8, nullptr), 0);
}

TEST(CrcPackCreate, PackRootUsesItsOneReplacementFolder) {
    // The suffix matches in any case, and nothing has to stand before it.
    for (const char* folder :
         {"Game-Texture-Replacements", "-texture-replacements", "x-TEXTURE-REPLACEMENTS"}) {
        TempDir t;
        write_text(t / "Hashes.ini", "7-8 = tree.png\n");
        write_png(t / folder / "7-8.png");
        write_png(t / folder / "sub/9-9.png");  // subfolders are not searched
        // Only folders count towards the one replacement folder a root must have, so this file
        // does not make the choice ambiguous.
        write_text(t / "notes-texture-replacements.txt", "a file, not a folder");
        std::string error;
        Pack p(create(t.path(), &error));
        ASSERT_TRUE(p.get()) << folder << ": " << error;
        HdTexturePackInfo info = info_of(p.get());
        EXPECT_EQ(std::string(info.replacement_dir), (t / folder).string());
        EXPECT_EQ(info.png_files, 1u);
        EXPECT_EQ(name_of(p.get(), 7, 8), "tree.png");
        EXPECT_EQ(hd_texture_pack_lookup(p.get(), 9, 9, nullptr), 0);
    }
}

TEST(CrcPackCreate, OnlyKeyNamedPngFilesCount) {
    struct Case {
        const char* name;
        bool numeric;
        uint32_t tex, clut;
    };
    // Each half of a key has one to eight hexadecimal digits: ABCDEF012 has nine and is refused,
    // as is an empty half. Leading zeros are dropped by the conversion, so 0000001A is 0x1A. The
    // extension matches in any case but must end the name.
    const Case cases[] = {
        {"ABC-DEF.PNG", true, 0xABC, 0xDEF},
        {"0000001A-00000000.png", true, 0x1A, 0},
        {"ffffffff-a.Png", true, 0xFFFFFFFF, 0xA},
        {"ABC-DEF.png.bak", false, 0, 0},
        {"ABC-DEF-1.png", false, 0, 0},
        {"ABCDEF012-0.png", false, 0, 0},
        {"ABC_DEF.png", false, 0, 0},
        {"-1.png", false, 0, 0},
        {"1-.png", false, 0, 0},
        {"1-2.jpg", false, 0, 0},
        {"1-2", false, 0, 0},
        {" 1-2.png", false, 0, 0},
        {"g-2.png", false, 0, 0},
    };
    for (const Case& c : cases) {
        // The name is alone in its folder, so a refused one leaves no layout to recognise and
        // shows up as a failed creation.
        TempDir t;
        write_png(t / c.name);
        std::string error;
        Pack p(create(t.path(), &error));
        if (c.numeric) {
            ASSERT_TRUE(p.get()) << c.name << ": " << error;
            EXPECT_EQ(hd_texture_pack_lookup(p.get(), c.tex, c.clut, nullptr), 1) << c.name;
        } else {
            EXPECT_FALSE(p.get()) << c.name;
            EXPECT_EQ(error, "no numeric PNGs or Hashes.ini + replacement directory found") << c.name;
        }
    }
}

TEST(CrcPackCreate, LinksToFilesCountAndFoldersDoNot) {
    TempDir t;
    write_png(t / "elsewhere.bin");
    fs::create_directories(t / "pack/3-4.png");  // a folder with a numeric name
    // The link's own name supplies the key; that its target ends in .bin does not matter.
    fs::create_symlink(t / "elsewhere.bin", t / "pack/1-2.png");
    fs::create_symlink(t / "missing.bin", t / "pack/5-6.png");  // dangling
    Pack p(create(t / "pack"));
    ASSERT_TRUE(p.get());
    EXPECT_EQ(info_of(p.get()).png_files, 1u);
    EXPECT_EQ(hd_texture_pack_lookup(p.get(), 1, 2, nullptr), 1);
    EXPECT_EQ(hd_texture_pack_lookup(p.get(), 3, 4, nullptr), 0);
    EXPECT_EQ(hd_texture_pack_lookup(p.get(), 5, 6, nullptr), 0);
}

TEST(CrcPackCreate, SameKeyTwiceIsAmbiguous) {
    TempDir t;
    write_png(t / "1-2.png", 4, 4, 1);
    write_png(t / "00000001-00000002.png", 4, 4, 2);
    write_png(t / "0001-002.PNG", 4, 4, 3);
    write_png(t / "3-4.png");
    Pack p(create(t.path()));
    ASSERT_TRUE(p.get());
    HdTexturePackInfo info = info_of(p.get());
    // All four files are counted, but three of them spell the key 1-2. That gives one ambiguous
    // key, which is left out of the unique textures, so 3-4 is the one that remains.
    EXPECT_EQ(info.png_files, 4u);
    EXPECT_EQ(info.ambiguous_keys, 1u);
    EXPECT_EQ(info.unique_textures, 1u);
    // Filled with junk to prove that an ambiguous result clears the struct and does not hand out
    // one of the competing files.
    HdTextureEntryInfo e{1, 1, "x", "y"};
    EXPECT_EQ(hd_texture_pack_lookup(p.get(), 1, 2, &e), 2);
    EXPECT_EQ(e.path, nullptr);
    EXPECT_EQ(e.texture_crc, 0u);
    // The entry keeps the first file in name order.
    EXPECT_EQ(p->entries.at(uint64_t(1) << 32 | 2).path, (t / "00000001-00000002.png").string());
    // This query goes by the texture half alone and still answers 1 although the full key is
    // ambiguous.
    EXPECT_EQ(hd_texture_pack_has_texture(p.get(), 1), 1);
}

TEST(CrcPackCreate, HashesIniLines) {
    TempDir t;
    write_png(t / "12-34.png");
    write_png(t / "1-1.png");
    write_png(t / "2-2.png");
    // The first "=" splits a line, so 1-1 is named "x=y". Blanks round both sides, tabs and CRLF
    // are trimmed, while blanks inside a name stay. Lines without "=", without a name or without a
    // valid key are skipped. 0012-034 is the same key as 12-34, and the later b.png replaces
    // a.png.
    write_text(t / "Hashes.ini",
               "  # note\r\n"
               "[[section]]\n"
               "12-34\n"
               "12-34 =\n"
               "xyz = a.png\n"
               "12-34 = a.png\r\n"
               "\t0012-034 = b.png  \r\n"
               "1-1=x=y\n"
               "  2-2  =  spaced name.png \n"
               "3-3-3 = bad.png\n");
    Pack p(create(t.path()));
    ASSERT_TRUE(p.get());
    EXPECT_EQ(name_of(p.get(), 0x12, 0x34), "b.png");
    EXPECT_EQ(name_of(p.get(), 1, 1), "x=y");
    EXPECT_EQ(name_of(p.get(), 2, 2), "spaced name.png");
    // Distinct keys are counted, not accepted lines: four lines are valid, but two of them share
    // 12-34.
    EXPECT_EQ(info_of(p.get()).hashes_ini_entries, 3u);
}

TEST(CrcPackCreate, IdentityDependsOnlyOnTheKeys) {
    TempDir a, b, c;
    write_png(a / "1a-0.png");
    write_png(a / "12-34.png");
    // The same keys under other spellings, another layout and other names.
    write_text(b / "Hashes.ini", "1a-0 = named.png\n");
    write_png(b / "x-texture-replacements/0000001A-00000000.PNG", 8, 8, 9);
    write_png(b / "x-texture-replacements/00000012-34.png", 8, 8, 9);
    write_png(c / "1a-0.png");
    write_png(c / "12-34.png");
    write_png(c / "12-35.png");
    Pack pa(create(a.path())), pb(create(b.path())), pc(create(c.path()));
    ASSERT_TRUE(pa.get() && pb.get() && pc.get());
    // The fixed value catches a change in key order, width or hashing that would alter both packs
    // alike and so pass the comparison below.
    EXPECT_EQ(hd_texture_pack_identity(pa.get()), 0x2748E8F9u);  // FNV-1a of the sorted keys
    EXPECT_EQ(hd_texture_pack_identity(pb.get()), hd_texture_pack_identity(pa.get()));
    EXPECT_NE(hd_texture_pack_identity(pc.get()), hd_texture_pack_identity(pa.get()));
    EXPECT_EQ(hd_texture_pack_identity(nullptr), 0u);
}

TEST(CrcPackCreate, RootIsNormalisedAndAbsolute) {
    TempDir t;
    write_png(t / "pack/1-2.png");
    fs::create_directories(t / "other");
    // other has to exist, or the system could not resolve the path through it. The stored root and
    // the entry paths built from it must both lose the detour.
    std::string messy = (t / "other/../pack/./").string();
    HdTexturePack* raw = nullptr;
    ASSERT_EQ(hd_texture_pack_create(messy.c_str(), &raw, nullptr, 0), 1);
    Pack p(raw);
    EXPECT_EQ(std::string(info_of(p.get()).root), (t / "pack").string());
    HdTextureEntryInfo e;
    ASSERT_EQ(hd_texture_pack_lookup(p.get(), 1, 2, &e), 1);
    EXPECT_EQ(std::string(e.path), (t / "pack/1-2.png").string());
}

TEST(CrcPackCreate, EmptyRootFallsBackToTheEnvironment) {
    TempDir t;
    write_png(t / "1-2.png");
    {
        EnvRoot env(t.path().string().c_str());
        // The cast gives the list a single element type; a bare nullptr beside "" would not
        // compile. Null and the empty string must both lead to the environment's root.
        for (const char* root : {static_cast<const char*>(nullptr), ""}) {
            HdTexturePack* raw = nullptr;
            char buf[128];
            ASSERT_EQ(hd_texture_pack_create(root, &raw, buf, sizeof buf), 1) << buf;
            Pack p(raw);
            EXPECT_EQ(std::string(info_of(p.get()).root), t.path().string());
        }
    }
    // A variable set to an empty string is treated like one that is not set.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        EnvRoot env(value);
        std::string error;
        EXPECT_FALSE(create("", &error));
        EXPECT_EQ(error, "HD asset root is unset (KARVO_HD_TEXTURE_ROOT)");
    }
}

TEST(CrcPackCreate, FailuresAndTheirMessages) {
    TempDir t;
    write_text(t / "file.txt", "x");
    write_text(t / "hashes_only/Hashes.ini", "1-2 = a.png\n");
    write_text(t / "no_folder/Hashes.ini", "");
    write_png(t / "no_folder/stray/1-2.png");
    write_text(t / "two_folders/Hashes.ini", "");
    write_png(t / "two_folders/a-texture-replacements/1-2.png");
    write_png(t / "two_folders/B-TEXTURE-REPLACEMENTS/1-2.png");
    write_text(t / "empty_folder/Hashes.ini", "");
    write_png(t / "empty_folder/a-texture-replacements/not-a-key.png");
    write_png(t / "empty_folder/a-texture-replacements/sub/1-2.png");
    fs::create_directories(t / "nothing");
    // The roots fail at successive stages. nothing has neither PNGs nor Hashes.ini. The next three
    // have Hashes.ini but zero or two matching folders: stray lacks the suffix, and the upper-case
    // folder counts as a second match. empty_folder passes that stage, but its PNGs are either
    // badly named or one level too deep.
    struct Case {
        std::string root;
        const char* message;
    };
    const Case cases[] = {
        {(t / "file.txt").string(), "HD asset root is not a directory"},
        {(t / "missing").string(), "HD asset root is not a directory"},
        {(t / "nothing").string(), "no numeric PNGs or Hashes.ini + replacement directory found"},
        {(t / "hashes_only").string(), "pack root must contain exactly one *-texture-replacements directory"},
        {(t / "no_folder").string(), "pack root must contain exactly one *-texture-replacements directory"},
        {(t / "two_folders").string(), "pack root must contain exactly one *-texture-replacements directory"},
        {(t / "empty_folder").string(), "replacement directory has no numeric PNGs"},
    };
    for (const Case& c : cases) {
        // This pointer is just a non-null marker and is never dereferenced.
        HdTexturePack* raw = reinterpret_cast<HdTexturePack*>(&t);  // must be overwritten with null
        char buf[128] = "stale text";
        EXPECT_EQ(hd_texture_pack_create(c.root.c_str(), &raw, buf, sizeof buf), 0) << c.root;
        EXPECT_EQ(raw, nullptr);
        EXPECT_STREQ(buf, c.message) << c.root;
    }
    // Eight bytes hold seven characters and the terminator, hence "out_pac". This root holds no
    // pack either, yet the message concerns the null out pointer, so that argument is reported
    // first.
    char buf[8] = "stale";
    EXPECT_EQ(hd_texture_pack_create(t.path().string().c_str(), nullptr, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "out_pac");  // cut to the buffer
    HdTexturePack* raw = nullptr;
    EXPECT_EQ(hd_texture_pack_create((t / "nothing").string().c_str(), &raw, nullptr, 0), 0);
    EXPECT_EQ(hd_texture_pack_create((t / "nothing").string().c_str(), &raw, buf, 0), 0);
    EXPECT_STREQ(buf, "out_pac");  // a zero size leaves the buffer alone
}

TEST(CrcPackCreate, NullPackQueries) {
    HdTexturePackInfo info;
    // The pattern makes untouched fields visible: a null root and a zero count can then come only
    // from the call itself.
    std::memset(&info, 0xAB, sizeof info);
    hd_texture_pack_get_info(nullptr, &info);
    EXPECT_EQ(info.root, nullptr);
    EXPECT_EQ(info.png_files, 0u);
    hd_texture_pack_get_info(nullptr, nullptr);
    HdTextureEntryInfo e{1, 2, "a", "b"};
    EXPECT_EQ(hd_texture_pack_lookup(nullptr, 1, 2, &e), -1);
    EXPECT_EQ(e.path, nullptr);
    EXPECT_EQ(hd_texture_pack_has_texture(nullptr, 1), 0);
    // Destroying null must do nothing, because Pack passes its pointer on unchecked, even when
    // creation failed and left it null.
    hd_texture_pack_destroy(nullptr);
}

}  // namespace
