// The HD texture session: which pack kind a folder opens as, the folders it
// makes, failures that leave the open session as it was, reloads, the report
// line, the generation, diagnostics and the order of the renderer calls.
#include <cstring>
#include <string>
#include <vector>

#include "session_fixtures.h"

using namespace session_test;
using hdtex_test::write_text;

namespace {

// Opens the folder with the CRC-keyed pack alone and returns its error text, so tests can compare
// the session's message with the pack's own instead of a fixed string. Creation is expected to
// fail; a folder that opens fails the calling test.
std::string crc_create_message(const fs::path& dir) {
    HdTexturePack* p = nullptr;
    char buf[256] = "";
    EXPECT_EQ(hd_texture_pack_create(dir.string().c_str(), &p, buf, sizeof buf), 0);
    hd_texture_pack_destroy(p);
    return buf;
}

std::string named_create_message(const fs::path& dir) {
    NamedTexturePack* p = nullptr;
    char buf[256] = "";
    EXPECT_EQ(named_texture_pack_create(dir.string().c_str(), &p, buf, sizeof buf), 0);
    named_texture_pack_destroy(p);
    return buf;
}

// A named-layout replacement name for a 16 x 16 upload.
std::string named_key_name(uint64_t hash) {
    NamedTextureKey k{};
    k.texture_hash = hash;
    k.source_width = k.source_height = k.width = k.height = 16;
    k.format = 2;
    return stem(k) + ".png";
}

}  // namespace

TEST_F(SessionTest, FolderLayoutChoosesThePackKind) {
    // Each row: how the folder is laid out, and the format it opens as.
    struct Row {
        const char* name;
        void (*make)(const fs::path& root);
        const char* open;  // the folder handed to configure, under root
        int format;
    };
    // Format 1 is the CRC-keyed layout and 2 the named one. An empty Hashes.ini is enough, in the
    // folder or its parent; without one, the folder's name or its PNG names decide, and the plain
    // and missing folders open as 2.
    const Row rows[] = {
        {"own Hashes.ini",
         [](const fs::path& r) {
             write_text(r / "pack" / "Hashes.ini", "");
             crc_test::write_png(r / "pack" / "x-texture-replacements" / "0000ABCD-00000000.png");
         },
         "pack", 1},
        {"parent's Hashes.ini",
         [](const fs::path& r) {
             write_text(r / "Hashes.ini", "");
             crc_test::write_png(r / "pack" / "0000ABCD-00000000.png");
         },
         "pack", 1},
        {"replacement folder name",
         [](const fs::path& r) {
             crc_test::write_png(r / "a-texture-replacements" / "0000ABCD-00000000.png");
         },
         "a-texture-replacements", 1},
        {"numeric PNGs without Hashes.ini",
         [](const fs::path& r) { crc_test::write_png(r / "flat" / "0000ABCD-00000000.png"); }, "flat", 1},
        {"plain folder", [](const fs::path& r) { fs::create_directories(r / "plain"); }, "plain", 2},
        {"missing folder", [](const fs::path&) {}, "new", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh root for each row keeps the Hashes.ini that one row writes beside the pack from
        // deciding the next row's layout.
        karvo_test::TempDir root;
        row.make(root.path());
        open_ok(root.path() / row.open);
        EXPECT_EQ(diag().format, row.format);
        // Only the named layout makes its two folders, and it does so even where the whole folder
        // was missing; a CRC-keyed folder gets neither.
        EXPECT_EQ(fs::exists(root.path() / row.open / "replacements"), row.format == 2);
        EXPECT_EQ(fs::exists(root.path() / row.open / "dumps"), row.format == 2);
        gpu_hd_textures_shutdown();
    }
}

TEST_F(SessionTest, CrcLayoutThatCannotOpenFailsWithThePacksMessage) {
    // A folder named like a replacement folder, or under a Hashes.ini, must
    // be a CRC-keyed pack; any other folder falls back silently.
    write_text(t / "Hashes.ini", "");
    fs::create_directories(t / "under");
    fs::create_directories(t / "b-texture-replacements");
    for (const char* name : {"under", "b-texture-replacements"}) {
        SCOPED_TRACE(name);
        int r = 1;
        EXPECT_EQ(open(t / name, 1, 0, &r), crc_create_message(t / name));
        EXPECT_EQ(r, 0);
        EXPECT_EQ(diag().format, 0);
    }
    // The suffix is case-sensitive.
    karvo_test::TempDir other;
    // This needs a root of its own: under t the Hashes.ini would already force the CRC-keyed
    // layout, whatever the folder is called.
    fs::create_directories(other / "c-Texture-Replacements");
    int r = 0;
    EXPECT_EQ(open(other / "c-Texture-Replacements", 1, 0, &r), "");
    EXPECT_EQ(r, 1);
    EXPECT_EQ(diag().format, 2);
}

TEST_F(SessionTest, ReplacementsFolderGetsItsSiblingsInTheParent) {
    // A folder that is itself called replacements is used as the pack's replacements folder, so
    // dumps goes beside it and neither is nested inside. The reported root stays the folder as it
    // was given.
    open_ok(t / "game" / "replacements");
    EXPECT_TRUE(fs::is_directory(t / "game" / "replacements"));
    EXPECT_TRUE(fs::is_directory(t / "game" / "dumps"));
    EXPECT_FALSE(fs::exists(t / "game" / "replacements" / "replacements"));
    EXPECT_FALSE(fs::exists(t / "game" / "replacements" / "dumps"));
    EXPECT_STREQ(diag().root, (t / "game" / "replacements").string().c_str());
}

TEST_F(SessionTest, ReportLineCountsReplacementsAmbiguityAndIgnoredFiles) {
    fs::path named = t / "named";
    hdtex_test::write_bytes(named / "replacements" / named_key_name(0x1111),
                            hdtex_test::png_of(hdtex_test::solid_rgba(2, 2, 1), 2, 2));
    hdtex_test::write_bytes(named / "replacements" / named_key_name(0x2222),
                            hdtex_test::png_of(hdtex_test::solid_rgba(2, 2, 1), 2, 2));
    // The prefix is right but no key can be read from the rest, so the file is counted as ignored
    // and gives the one line on stderr. That is why stderr is captured before the pack is opened.
    write_text(named / "replacements" / "texupload-not-a-key.png", "x");
    std::string out;
    int r = 0;
    testing::internal::CaptureStderr();
    open(named, 1, 0, &r, &out);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(r, 1);
    EXPECT_EQ(out, "karvo: texture pack '" + named.string() + "': 2 replacements, 0 ambiguous, 1 ignored\n");
    EXPECT_EQ(err, "karvo: texture pack: invalid or unsupported replacement filename\n");

    // A CRC-keyed pack counts unique and ambiguous keys.
    fs::path crc = crc_pack({0xAAAA, 0xBBBB});
    // The same key a second time, in a subfolder. The expected line is put together from the
    // pack's own counts, so the test checks how they are reported, not how many there are.
    crc_test::write_png(crc / "sub" / (crc_test::key_name(0xAAAA, 0) + ".png"));
    open(crc, 1, 0, &r, &out);
    ASSERT_EQ(r, 1);
    HdTexturePackInfo info{};
    hd_texture_pack_get_info(session().crc_pack, &info);
    EXPECT_EQ(out, "karvo: texture pack '" + crc.string() + "': " + std::to_string(info.unique_textures) +
                       " replacements, " + std::to_string(info.ambiguous_keys) + " ambiguous, 0 ignored\n");
}

TEST_F(SessionTest, EmptyFolderClosesOrRefuses) {
    open_ok(t / "a");
    int r = 1;
    // Without a folder, a switch that is on is refused and session a stays open; the same goes for
    // the dump switch alone. With both switches off an empty folder closes the session, and
    // success also empties the message buffer.
    EXPECT_EQ(open("", 1, 0, &r), "Select an external texture-pack directory.");
    EXPECT_EQ(r, 0);
    EXPECT_STREQ(diag().root, (t / "a").string().c_str());
    char err[64] = "x";
    EXPECT_EQ(gpu_hd_textures_configure(nullptr, 0, 1, err, sizeof err), 0);
    EXPECT_EQ(gpu_hd_textures_active(), 1);
    EXPECT_EQ(gpu_hd_textures_configure(nullptr, 0, 0, err, sizeof err), 1);
    EXPECT_STREQ(err, "");
    EXPECT_EQ(gpu_hd_textures_active(), 0);
    EXPECT_EQ(diag().format, 0);
    // A null or empty message buffer is never written.
    EXPECT_EQ(gpu_hd_textures_configure("", 1, 1, nullptr, 0), 0);
    err[0] = 'q';
    // The buffer is real but its size is 0, so not even a terminator may be stored and the q has
    // to survive.
    EXPECT_EQ(gpu_hd_textures_configure("", 1, 1, err, 0), 0);
    EXPECT_EQ(err[0], 'q');
}

TEST_F(SessionTest, FailedConfigureLeavesTheOpenSessionUntouched) {
    // The open session: a named layout with dumping on, a tracked
    // upload and a counted draw.
    fs::path a = t / "a";
    write_text(a / "config.yaml", "DumpC16Textures: true\n");
    open_ok(a, 1, 1);
    v.fill(64, 0, 16, 16, 5);
    gpu_hd_textures_track_upload(64, 0, 16, 16);
    const int box[4] = {0, 0, 15, 15};
    // This draw is counted, so draw_queries is 1 from here on, and it leaves a dump waiting to be
    // written, which the last part of the test relies on.
    gpu_hd_textures_observe_draw(kC16Page1, 0, 0, box, 0, 0);
    NamedTexturePack* named = session().named_pack;
    const size_t uploads = named->uploads.size();
    const uint64_t generation = hd_session::g_generation;
    ASSERT_GT(uploads, 0u);

    write_text(t / "Hashes.ini", "");  // makes t/x a CRC-keyed layout
    fs::create_directories(t / "x");
    write_text(t / "file", "not a folder");
    // A flat CRC-keyed pack opens, so no folders are made, but its
    // "replacements" is a link to itself, which the other pack cannot read.
    const fs::path looped = t / "flat" / "looped";
    write_text(looped / "0000ABCD-00000000.png", "");
    fs::create_symlink("replacements", looped / "replacements");
    {
        // Shows that the CRC-keyed half opens. A CRC-keyed session holds a named pack as well, so
        // the failure in the table comes from that second pack, after the first has been created.
        HdTexturePack* p = nullptr;
        char buf[256] = "";
        ASSERT_EQ(hd_texture_pack_create(looped.string().c_str(), &p, buf, sizeof buf), 1) << buf;
        hd_texture_pack_destroy(p);
    }
    ASSERT_EQ(named_create_message(looped).rfind("cannot inspect replacement directory: ", 0), 0u);
    struct Row {
        const char* name;
        std::string dir;
        int replacements;
        std::string message;
    };
    // The expected messages come from opening each pack on its own; an empty one means that any
    // non-empty text will do.
    const Row rows[] = {
        {"empty folder with a switch on", "", 1, "Select an external texture-pack directory."},
        {"CRC-keyed layout that cannot open", (t / "x").string(), 1, crc_create_message(t / "x")},
        {"a file instead of a folder", (t / "file").string(), 1, ""},
        {"named-layout pack that cannot open", looped.string(), 1, named_create_message(looped)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Services::calls.clear();
        int r = 1;
        std::string msg = open(row.dir, row.replacements, 0, &r);
        EXPECT_EQ(r, 0);
        if (!row.message.empty())
            EXPECT_EQ(msg, row.message);
        else
            EXPECT_FALSE(msg.empty());
        // The same pack pointer, uploads, generation and draw count show that nothing was replaced
        // or reset. No mode call may appear either: the renderer must not be switched for a
        // session that does not open.
        EXPECT_EQ(session().named_pack, named);
        EXPECT_EQ(named->uploads.size(), uploads);
        EXPECT_EQ(hd_session::g_generation, generation);
        EXPECT_EQ(diag().draw_queries, 1u);
        for (const std::string& c : Services::calls) EXPECT_EQ(c.rfind("mode", 0), std::string::npos) << c;
    }

    // Flushing the old session's dumps fails: its error is kept and reported.
    fs::remove(t / "Hashes.ini");
    fs::remove_all(a / "dumps");
    // A file now takes the place of the dumps folder, so the waiting dump cannot be written. The
    // change to folder b fails because the old session has to be flushed first.
    write_text(a / "dumps", "in the way");
    int r = 1;
    std::string msg = open(t / "b", 1, 0, &r);
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(msg.empty());
    EXPECT_EQ(session().named_pack, named);
    EXPECT_EQ(session().last_error, msg);
    EXPECT_NE(std::string(diag().diagnostic).find(msg), std::string::npos);
    EXPECT_EQ(hd_session::g_generation, generation);
}

TEST_F(SessionTest, ReloadCarriesTrackingAndReportsItsFailures) {
    char err[128] = "x";
    EXPECT_EQ(gpu_hd_textures_reload(err, sizeof err), 0);
    EXPECT_STREQ(err, "No texture-pack session is active.");

    v.fill(64, 0, 16, 16, 9);
    fs::path dir = crc_pack({crc_of(64, 0, 16, 16)});
    open_ok(dir);
    gpu_hd_textures_track_upload(64, 0, 16, 16);
    ASSERT_EQ(hd_texture_pack_tracking_upload_count(session().crc_pack), 1u);
    ASSERT_EQ(session().restage_rects.size(), 1u);
    // Reload prints the report line, which is captured to keep it out of the test output. No
    // upload is announced in between, so the tracking found afterwards in both packs was carried
    // over.
    testing::internal::CaptureStdout();
    ASSERT_EQ(gpu_hd_textures_reload(err, sizeof err), 1) << err;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(session().crc_pack), 1u);
    EXPECT_FALSE(session().named_pack->uploads.empty());
    EXPECT_EQ(session().restage_rects.size(), 1u);

    // Tracking that cannot be written out stops the reload.
    HdTexturePack* before = session().crc_pack;
    // With 0 as the next id the tracking cannot be saved. Saving comes before anything is
    // replaced, so the old pack has to be the one still open.
    session().crc_pack->next_upload_id = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(gpu_hd_textures_reload(err, sizeof err), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(err, "Could not save CRC-keyed texture-upload tracking during reload.");
    EXPECT_EQ(session().crc_pack, before);

    // Tracking that is written but refused on the way back in (two uploads
    // under one id) stops it too.
    session().crc_pack->next_upload_id = 100;
    // The second entry is needed so that two uploads can share an id. The next id of 100 lets
    // saving work again, so this time the refusal comes from restoring.
    gpu_hd_textures_track_upload(300, 0, 16, 16);
    ASSERT_EQ(session().crc_pack->uploads.size(), 2u);
    session().crc_pack->uploads[1].id = session().crc_pack->uploads[0].id;
    testing::internal::CaptureStdout();
    EXPECT_EQ(gpu_hd_textures_reload(err, sizeof err), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(err, "Could not restore CRC-keyed texture-upload tracking during reload.");
    EXPECT_EQ(session().crc_pack, before);

    // Another folder starts with empty tracking.
    fs::path other = crc_pack({crc_of(64, 0, 16, 16)}, "other");
    open_ok(other);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(session().crc_pack), 0u);
    EXPECT_TRUE(session().restage_rects.empty());
}

TEST_F(SessionTest, GenerationAdvancesOnInstallAndEveryShutdown) {
    // The generation is a global that other tests move too, so only differences count. Replacing
    // an open session adds 1, not one for closing and one for opening; a refused folder adds
    // nothing, and a shutdown adds 1 even when no session is open.
    const uint64_t g0 = hd_session::g_generation;
    open_ok(t / "a");
    EXPECT_EQ(hd_session::g_generation, g0 + 1);
    int r = 1;
    open("", 1, 0, &r);
    EXPECT_EQ(hd_session::g_generation, g0 + 1);
    open_ok(t / "a");
    EXPECT_EQ(hd_session::g_generation, g0 + 2);
    gpu_hd_textures_shutdown();
    EXPECT_EQ(hd_session::g_generation, g0 + 3);
    gpu_hd_textures_shutdown();
    EXPECT_EQ(hd_session::g_generation, g0 + 4);
    GpuHdTextureDiag d = diag();
    EXPECT_EQ(d.format, 0);
    EXPECT_STREQ(d.root, "");
    EXPECT_STREQ(d.diagnostic, "");
}

TEST_F(SessionTest, DiagnosticTextPointersStayValid) {
    open_ok(t / "a");
    const char* first = diag().diagnostic;
    // Compares addresses, not text: unchanged text has to come back from the same place. After the
    // text changes, the old pointer must still read as the empty string, since a caller may have
    // kept it.
    EXPECT_EQ(diag().diagnostic, first);
    session().last_error = "disk full";
    const char* second = diag().diagnostic;
    EXPECT_NE(second, first);
    EXPECT_STREQ(second, "disk full");
    EXPECT_STREQ(first, "");
    EXPECT_EQ(diag().diagnostic, second);
    gpu_hd_textures_get_diag(nullptr);
    std::vector<std::string> syncs;
    for (const std::string& c : Services::calls)
        if (c.rfind("sync", 0) == 0) syncs.push_back(c);
    // One entry for each of the four diag() calls; the call with a null result pointer does not
    // synchronise.
    EXPECT_EQ(syncs, std::vector<std::string>(4, "sync hd_diag"));
}

TEST_F(SessionTest, DumpSwitchFlushFailureKeepsDumpingOn) {
    fs::path a = t / "a";
    write_text(a / "config.yaml", "DumpC16Textures: true\n");
    open_ok(a, 0, 1);
    v.fill(64, 0, 16, 16, 5);
    gpu_hd_textures_track_upload(64, 0, 16, 16);
    const int box[4] = {0, 0, 15, 15};
    gpu_hd_textures_observe_draw(kC16Page1, 0, 0, box, 0, 0);
    fs::remove_all(a / "dumps");
    write_text(a / "dumps", "in the way");
    Services::calls.clear();
    gpu_hd_textures_set_dump_enabled(0);
    // After the failed flush the switch itself stays at 1, while the diagnostics report dumping as
    // 0 together with the error. The session stays active, and the renderer is synchronised first
    // but gets no new mode.
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1);
    GpuHdTextureDiag d = diag();
    EXPECT_EQ(d.dump, 0);
    EXPECT_EQ(d.active, 1);
    EXPECT_FALSE(session().last_error.empty());
    EXPECT_NE(std::string(d.diagnostic).find(session().last_error), std::string::npos);
    EXPECT_EQ(Services::calls.front(), "sync hd_set_dump");
    for (const std::string& c : Services::calls) EXPECT_EQ(c.rfind("mode", 0), std::string::npos) << c;
    // No further draw is offered while the failure stands.
    const uint64_t queries = d.draw_queries;
    gpu_hd_textures_observe_draw(kC16Page1, 0, 0, box, 0, 0);
    EXPECT_EQ(diag().draw_queries, queries);
}

TEST_F(SessionTest, DumpSwitchSetsTheRendererMode) {
    open_ok(t / "a", 1, 0);
    Services::calls.clear();
    gpu_hd_textures_set_dump_enabled(1);
    gpu_hd_textures_set_dump_enabled(1);  // already on: nothing
    gpu_hd_textures_set_dump_enabled(0);
    const std::string a = (t / "a").string();
    // Two real changes give two pairs of calls. The mode stays 1 after dumping goes off because
    // replacements are still on; in the session below, with neither switch left, it becomes 0.
    EXPECT_EQ(Services::calls, (std::vector<std::string>{"sync hd_set_dump", "mode 1 " + a,
                                                         "sync hd_set_dump", "mode 1 " + a}));

    // Without replacements, switching on first drops all tracking.
    open_ok(t / "b", 0, 0);
    EXPECT_EQ(gpu_hd_textures_active(), 0);
    Services::calls.clear();
    gpu_hd_textures_set_dump_enabled(1);
    const std::string b = (t / "b").string();
    EXPECT_EQ(Services::calls, (std::vector<std::string>{"sync hd_set_dump", "clear " + b, "mode 1 " + b}));
    Services::calls.clear();
    gpu_hd_textures_set_dump_enabled(0);
    EXPECT_EQ(Services::calls, (std::vector<std::string>{"sync hd_set_dump", "mode 0 " + b}));
}

TEST_F(SessionTest, RendererIsSwitchedAndClearedBeforeTheSessionIsSwapped) {
    open_ok(t / "a");
    auto watched = std::make_shared<hd_session::Composition>();
    // After the reset below, the session's list holds the only strong reference, so the weak one
    // in Services tells whether the old session still exists. With a reference kept here,
    // expired() could not become true.
    session().compositions.push_back(watched);
    Services::watched = watched;
    watched.reset();
    Services::calls.clear();
    open_ok(t / "b", 0, 0);
    const std::string a = (t / "a").string() + " alive";
    // All three calls still name folder a and find its composition alive, so the renderer lets go
    // of the old images before they are freed. The mode is 0 because b is opened with both
    // switches off.
    EXPECT_EQ(Services::calls, (std::vector<std::string>{"clear " + a, "mode 0 " + a, "clear " + a}));
    EXPECT_TRUE(Services::watched.expired());  // the old session is gone after the swap
    EXPECT_STREQ(diag().root, (t / "b").string().c_str());

    watched = std::make_shared<hd_session::Composition>();
    session().compositions.push_back(watched);
    Services::watched = watched;
    watched.reset();
    Services::calls.clear();
    gpu_hd_textures_shutdown();
    const std::string b = (t / "b").string() + " alive";
    EXPECT_EQ(Services::calls, (std::vector<std::string>{"mode 0 " + b, "clear " + b}));
    EXPECT_TRUE(Services::watched.expired());
    EXPECT_EQ(hd_session::g_session, nullptr);
}

TEST_F(SessionTest, CountersAndQueriesNeedASession) {
    gpu_hd_textures_note_applied();
    gpu_hd_textures_note_gl_cache(0);
    char none[8] = "x";
    EXPECT_EQ(gpu_hd_textures_pack_path(none, sizeof none), 0);
    EXPECT_STREQ(none, "");
    EXPECT_EQ(gpu_hd_textures_pack_folder(), "");
    EXPECT_EQ(gpu_hd_textures_replacements_enabled(), 0);
    open_ok(t / "a", 1, 0);
    // The notes made before the session was opened are lost, so applied_draws ends at 1. For the
    // GL cache, 0 counts an upload and the 7 below counts one eviction, not seven.
    gpu_hd_textures_note_applied();
    gpu_hd_textures_note_gl_cache(0);
    gpu_hd_textures_note_gl_cache(0);
    gpu_hd_textures_note_gl_cache(7);
    GpuHdTextureDiag d = diag();
    EXPECT_EQ(d.applied_draws, 1u);
    EXPECT_EQ(d.gl_uploads, 2u);
    EXPECT_EQ(d.gl_evictions, 1u);
    EXPECT_EQ(d.replacements, 1);
    EXPECT_EQ(gpu_hd_textures_replacements_enabled(), 1);
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 0);
    // The folder whatever its length (it lies under TMPDIR); the C copy
    // takes it when the buffer holds it and its terminator, not one byte less.
    const std::string folder = (t / "a").string();
    EXPECT_EQ(gpu_hd_textures_pack_folder(), folder);
    std::vector<char> exact(folder.size() + 1, 'x');
    EXPECT_EQ(gpu_hd_textures_pack_path(exact.data(), uint32_t(exact.size())), 1);
    EXPECT_EQ(std::string(exact.data()), folder);
    // One byte short, the copy is refused as a whole: the buffer becomes an empty string, not a
    // shortened path.
    EXPECT_EQ(gpu_hd_textures_pack_path(exact.data(), uint32_t(folder.size())), 0);
    EXPECT_STREQ(exact.data(), "");
}
