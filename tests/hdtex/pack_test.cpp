// Pack creation on real folders: the root rule, the bounded scan and its
// notes, duplicates, read-outs and failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "hdtex_fixtures.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using namespace hdtex_test;
using karvo_test::TempDir;

namespace {

// Creates packs from scratch folders and inspects both the public read-outs and the internal
// tables. Creation settles the root, scans the replacements folder, turns file names into keys and
// fills the entries with their indexes; files it cannot use leave a note or are passed over. An
// absent folder gives an empty pack, whereas a folder whose status cannot be read makes creation
// fail with a message. A few tests fill a NamedTexturePack by hand to check the text limits and
// the joining of messages without touching the disk.
const std::string H = "0123456789ABCDEF";
// Builds a valid C16 upload name without extension. A different hash gives a different key, and
// the same hash in several folders or with several extensions gives duplicates.
std::string c16(const std::string& hash = "0123456789ABCDEF") {
    return "texupload-C16-" + hash + "-16x16-0-0-16x16";
}

TEST(HdtexPack, CreationFailures) {
    TempDir t;
    // A non-null marker that is never dereferenced. It lets the check below prove that a failed
    // creation sets the output to null.
    NamedTexturePack* p = reinterpret_cast<NamedTexturePack*>(1);
    char err[128] = "x";
    EXPECT_EQ(named_texture_pack_create(nullptr, &p, err, sizeof err), 0);
    EXPECT_STREQ(err, "texture pack root is unset");
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(named_texture_pack_create("", &p, err, sizeof err), 0);
    EXPECT_EQ(named_texture_pack_create("/x", nullptr, err, sizeof err), 0);
    EXPECT_EQ(named_texture_pack_create("/x", nullptr, nullptr, 0), 0);  // no buffer: nothing written

    write_text(t / "file", "x");
    std::string e;
    EXPECT_EQ(create_pack(t / "file", &e), nullptr);
    EXPECT_EQ(e, "texture pack root is not a directory");

    // Eight bytes hold seven characters and the terminator, so the message ends after its first
    // word.
    char small[8];
    EXPECT_EQ(named_texture_pack_create((t / "file").c_str(), &p, small, sizeof small), 0);
    EXPECT_STREQ(small, "texture");  // cut to the buffer
}

TEST(HdtexPack, MissingRootIsEmptyPack) {
    TempDir t;
    PackPtr p(create_pack(t / "none"));
    ASSERT_TRUE(p.get());
    NamedTexturePackInfo info;
    named_texture_pack_get_info(p.get(), &info);
    EXPECT_EQ(info.replacement_count, 0u);
    EXPECT_STREQ(info.notes, "");
    EXPECT_EQ(info.note_count, 0u);
    // Even an empty pack starts at revision 1, which keeps it apart from the 0 reported for a null
    // pack.
    EXPECT_EQ(named_texture_pack_revision(p.get()), 1u);
    EXPECT_EQ(fs::path(info.root), (t / "none").lexically_normal());
    EXPECT_FALSE(fs::exists(t / "none"));  // creation writes nothing
    // Reading a null pack still fills the output, so info no longer holds the root of the earlier
    // pack.
    named_texture_pack_get_info(nullptr, &info);
    EXPECT_EQ(info.root, nullptr);
    named_texture_pack_get_info(p.get(), nullptr);
    EXPECT_EQ(named_texture_pack_revision(nullptr), 0u);
    EXPECT_EQ(named_texture_pack_linear_filter(nullptr), 0);
}

TEST(HdtexPack, RootRule) {
    TempDir t;
    write_text(t / "pack" / "Replacements" / (c16() + ".png"), "x");
    write_text(t / "pack" / "config.yaml", "DumpC16Textures: true\n");
    // The given folder itself bears the replacements name, here with a capital letter. It is then
    // used as the replacements folder and its parent becomes the pack root, which is why the
    // config file and the dumps folder are taken from beside it.
    PackPtr named(create_pack(t / "pack" / "Replacements"));
    ASSERT_TRUE(named.get());
    EXPECT_EQ(named->replacements_dir, t / "pack" / "Replacements");
    EXPECT_EQ(named->dumps_dir, t / "pack" / "dumps");
    EXPECT_EQ(named->root, (t / "pack").string());
    EXPECT_EQ(named->entries.size(), 1u);
    EXPECT_TRUE(named->DumpC16Textures);

    // A trailing separator leaves an empty last component: not the folder itself.
    PackPtr slash(create_pack((t / "pack" / "Replacements").string() + "/"));
    ASSERT_TRUE(slash.get());
    EXPECT_EQ(slash->entries.size(), 0u);

    // The folder sub does not exist, so the path is folded as text and not by asking the file
    // system.
    PackPtr dotted(create_pack(t / "pack" / "." / "sub" / ".."));
    ASSERT_TRUE(dotted.get());
    EXPECT_EQ(dotted->root, (t / "pack").string() + "/");  // ".." folded, the separator stays
}

TEST(HdtexPack, ScanNotesAndSkips) {
    TempDir t;
    fs::path r = t / "replacements";
    // Neither this file nor cover.png leaves a note. The three notes expected below come from the
    // .bmp and from the two bad names that begin like texture names.
    write_text(r / "readme.txt", "x");
    write_text(r / "art" / "cover.png", "x");
    write_text(r / (c16() + ".bmp"), "x");
    write_text(r / ("vram-write-" + H + ".png"), "x");
    write_text(r / ("texupload-bad.png"), "x");
    write_text(r / "a" / (c16() + ".png"), "x");
    // A link to nothing gives neither an entry nor a note, and it does not end the scan.
    fs::create_symlink(t / "nowhere.png", r / (c16("1111111111111111") + ".png"));
    fs::create_directories(t / "outside");
    write_text(t / "outside" / (c16("2222222222222222") + ".png"), "x");
    fs::create_directory_symlink(t / "outside", r / "linked");
    PackPtr p(create_pack(t.path()));
    ASSERT_TRUE(p.get());
    EXPECT_EQ(notes_of(p.get()),
              "unsupported replacement image format; invalid or unsupported replacement filename; "
              "invalid or unsupported replacement filename");
    ASSERT_EQ(p->entries.size(), 1u);  // the linked folder is not entered
    EXPECT_EQ(p->entries[0].path, (r / "a" / (c16() + ".png")).string());
}

TEST(HdtexPack, NestingLimit) {
    TempDir t;
    fs::path d = t / "replacements";
    for (int i = 0; i < 16; ++i) d /= "d";  // depth 15 folder holds entries at depth 16
    write_text(d / (c16() + ".png"), "x");
    fs::path deeper = d / "e";
    write_text(deeper / (c16("3333333333333333") + ".png"), "x");
    PackPtr p(create_pack(t.path()));
    ASSERT_TRUE(p.get());
    EXPECT_EQ(p->entries.size(), 1u);
    // The same text appears twice, so equal notes are not merged.
    EXPECT_EQ(notes_of(p.get()), "replacement nesting exceeds 16 levels; replacement nesting exceeds 16 levels");
}

TEST(HdtexPack, DuplicatesKeepTheFirstInPathOrder) {
    TempDir t;
    fs::path r = t / "replacements";
    write_text(r / "b" / (c16() + ".png"), "x");
    write_text(r / "a" / (c16() + ".png"), "x");
    write_text(r / "c" / (c16("0123456789abcdef") + ".webp"), "x");  // same stem, lower-case digits
    write_text(r / (c16("4444444444444444") + ".png"), "x");
    write_text(r / (c16("4444444444444444") + ".jpg"), "x");
    PackPtr p(create_pack(t.path()));
    ASSERT_TRUE(p.get());
    ASSERT_EQ(p->entries.size(), 2u);
    // Five files share two names and three of them are dropped, yet the count is 2. It tells how
    // many kept entries have duplicates, not how many files were left out.
    EXPECT_EQ(p->duplicate_count, 2u);
    // Goes from the canonical stem to its entry index and on to the path. A stem that is missing
    // makes at throw, which fails the test.
    auto path_of = [&](const std::string& s) { return p->entries[p->stems.at(s)].path; };
    EXPECT_EQ(path_of(c16()), (r / "a" / (c16() + ".png")).string());
    // Both files lie in the same folder, so the extension decides: .jpg sorts before .png.
    EXPECT_EQ(path_of(c16("4444444444444444")), (r / (c16("4444444444444444") + ".jpg")).string());
    EXPECT_TRUE(p->entries[0].duplicate_seen);
    NamedTexturePackInfo info;
    named_texture_pack_get_info(p.get(), &info);
    EXPECT_EQ(info.duplicate_count, 2u);
    EXPECT_EQ(info.replacement_count, 2u);
}

TEST(HdtexPack, IndexesByKind) {
    TempDir t;
    fs::path r = t / "replacements";
    std::string page = "texpage-P8-" + H + "-" + H + "-128x256-16-8-32x16-P0-255";
    write_text(r / (page + ".png"), "x");
    write_text(r / (c16() + ".png"), "x");
    PackPtr p(create_pack(t.path()));
    ASSERT_TRUE(p.get());
    ASSERT_EQ(p->entries.size(), 2u);
    // Upload entries are grouped by format number, 2 for C16, and then by texture hash.
    EXPECT_EQ(p->upload_index[2].at(0x0123456789ABCDEFull).size(), 1u);
    // The rectangle packed as x, y, width and height, 16 bits each with x on top: 16, 8, 32, 16
    // gives 0x0010000800200010. Page entries are found by rectangle first and by hash second.
    uint64_t rk = (16ull << 48) | (8ull << 32) | (32ull << 16) | 16;
    const named_layout::PageRect& pr = p->page_index[1].at(rk);
    EXPECT_EQ(pr.x, 16);
    EXPECT_EQ(pr.w, 32);
    EXPECT_EQ(pr.by_hash.at(0x0123456789ABCDEFull).size(), 1u);
}

TEST(HdtexPack, NotesAreCappedButCounted) {
    NamedTexturePack p;
    // Each note has 50 characters and the separator adds 2, so n notes take 52n - 2. After 39
    // notes the text has 2026 characters and the 40th brings it to 2078, past the limit. Later
    // notes only raise the counter.
    for (int i = 0; i < 200; ++i) named_layout::note(p, "unsupported config.yaml option: SomeLongOptionName");
    EXPECT_EQ(p.notes_count, 200u);
    EXPECT_GE(p.notes.size(), 2048u);
    EXPECT_LT(p.notes.size(), 2048u + 60u);  // the note that crosses the limit is whole
    // The text must end with a complete note, not one cut at the limit.
    EXPECT_EQ(p.notes.substr(p.notes.size() - 10), "OptionName");
}

TEST(HdtexPack, InfoTextJoinsNotesAndErrors) {
    NamedTexturePack p;
    NamedTexturePackInfo info;
    p.last_error = "upload snapshot exceeds bounded authoring budget";
    named_texture_pack_get_info(&p, &info);
    EXPECT_STREQ(info.notes, "upload snapshot exceeds bounded authoring budget");
    named_layout::note(p, "invalid alias key");
    // Scan notes, the last error and the worker's error are held apart and joined at read-out in
    // that order, whatever order they arose in.
    p.worker.worker_error = "cannot write texture dump PNG";
    named_texture_pack_get_info(&p, &info);
    EXPECT_STREQ(info.notes,
                 "invalid alias key; upload snapshot exceeds bounded authoring budget; cannot write texture dump PNG");
    // Resetting the dump state drops both errors but keeps the note, which belongs to the pack's
    // content.
    named_texture_pack_reset_dump(&p);
    named_texture_pack_get_info(&p, &info);
    EXPECT_STREQ(info.notes, "invalid alias key");
}

TEST(HdtexPack, UnreadableReplacementsFolderFails) {
    // Root ignores the permission bits, so creation would succeed there and the test would fail
    // for no reason.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    TempDir t;
    fs::create_directories(t / "locked" / "replacements");
    // Without search permission on the parent, even the status of the folder inside it cannot be
    // read. That must not be mistaken for an absent folder.
    fs::permissions(t / "locked", fs::perms::none);
    std::string e;
    NamedTexturePack* p = create_pack(t / "locked", &e);
    // Restored ahead of the checks, so that the folder is accessible again whatever they report.
    fs::permissions(t / "locked", fs::perms::owner_all);
    EXPECT_EQ(p, nullptr);
    // Searching from position 0 only makes this a prefix test. The system's own wording after it
    // is left open.
    EXPECT_EQ(e.rfind("cannot inspect replacement directory: ", 0), 0u) << e;
}

// Status errors other than absence fail creation whoever runs the test; a
// replacements path that is not a directory, or that runs through a
// regular file (ENOTDIR), counts as absent.
TEST(HdtexPack, ReplacementsFolderStatusErrors) {
    TempDir t;
    fs::create_directories(t / "loop");
    // The relative target resolves against the link's own folder and so leads back to the link,
    // which gives ELOOP.
    fs::create_symlink("replacements", t / "loop" / "replacements");  // points at itself
    fs::create_directories(t / "plain");
    write_text(t / "plain" / "replacements", "x");
    write_text(t / "file", "x");
    struct Case {
        fs::path root;
        std::string error;  // empty: an empty pack
    } cases[] = {
        {t / "loop", std::string("cannot inspect replacement directory: ") + std::strerror(ELOOP)},
        {t / std::string(300, 'a'), std::string("cannot inspect replacement directory: ") + std::strerror(ENAMETOOLONG)},
        {t / "plain", ""},
        {t / "file" / "pack", ""},
    };
    for (const Case& c : cases) {
        std::string e;
        PackPtr p(create_pack(c.root, &e));
        EXPECT_EQ(e, c.error) << c.root;
        if (!c.error.empty()) {
            EXPECT_EQ(p.get(), nullptr);
            // No pack exists to look at in the failing cases.
            continue;
        }
        ASSERT_TRUE(p.get()) << c.root;
        NamedTexturePackInfo info;
        named_texture_pack_get_info(p.get(), &info);
        EXPECT_EQ(info.replacement_count, 0u);
        EXPECT_STREQ(info.notes, "");
    }
}

}  // namespace
