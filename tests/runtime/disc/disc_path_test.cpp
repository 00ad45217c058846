// Disc path resolution: what is mounted for a chosen file, with the exact
// user sentences of each case.
#include <gtest/gtest.h>

#include <unistd.h>

#include "runtime/disc/disc_path.h"
#include "support/disc_fixture.h"
#include "support/test_paths.h"

using karvo_test::TempDir;
using karvo_test::write_text;
using KarvoV4::resolve_disc_path;
namespace fs = std::filesystem;

namespace {

// Each track has its own file, so a case can make the sheet complete or broken merely by which of
// the three files it creates.
const char* kThreeTracks =
    "FILE \"game.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
    "FILE \"t2.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"
    "FILE \"t3.bin\" BINARY\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n";

}  // namespace

TEST(DiscPath, cases_and_sentences) {
    struct Case {
        const char* what;
        // One byte of content is enough for the images, since the path is resolved from file names
        // and sheet text alone. An empty list leaves the folder empty, which is how the missing
        // sheet is set up.
        std::vector<std::pair<std::string, std::string>> files;  // name, content
        std::string chosen;
        std::string mount, data;  // file names; data empty = same as mount
        // In these cases a redirect implies via_cue, because the sheet is what gets mounted. A
        // fallback is the reverse: a sheet was chosen but an image is mounted, so via_cue is
        // false. A good sheet chosen directly sets via_cue alone.
        bool via_cue, redirected, fallback;
        // Users see these sentences, so they are compared in full. A redirect speaks up only when
        // it gains tracks: the three-track sheet gives a message, the one-track sheets none. An
        // empty text means there is nothing to report.
        std::string message;
    } cases[] = {
        {"chd unchanged",
         {{"disc.CHD", "x"}, {"disc.cue", kThreeTracks}},
         "disc.CHD",
         "disc.CHD",
         "",
         false,
         false,
         false,
         ""},
        {"raw image redirected to its three-track sheet",
         {{"game.bin", "x"}, {"t2.bin", "x"}, {"t3.bin", "x"}, {"game.cue", kThreeTracks}},
         "game.bin",
         "game.cue",
         "game.bin",
         true,
         true,
         false,
         "Mounting \"game.cue\" instead of \"game.bin\" so the disc's 3 tracks (including CD audio) are "
         "available."},
        {"one-track sheet redirects silently",
         {{"game.bin", "x"},
          {"game.cue", "FILE \"game.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"}},
         "game.bin",
         "game.cue",
         "game.bin",
         true,
         true,
         false,
         ""},
        {"another sheet in the folder owns the image",
         {{"game.bin", "x"},
          {"other.bin", "x"},
          {"game.cue", "FILE \"other.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"},
          {"other.cue", "FILE \"game.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"}},
         "game.bin",
         "other.cue",
         "game.bin",
         true,
         true,
         false,
         ""},
        {"raw image without a sheet",
         {{"game.img", "x"}},
         "game.img",
         "game.img",
         "",
         false,
         false,
         false,
         ""},
        {"usable sheet chosen",
         {{"game.bin", "x"}, {"t2.bin", "x"}, {"t3.bin", "x"}, {"game.cue", kThreeTracks}},
         "game.cue",
         "game.cue",
         "game.bin",
         true,
         false,
         false,
         ""},
        {"WAVE file falls back to the data file",
         {{"game.bin", "x"},
          {"music.wav", "x"},
          {"game.cue",
           "FILE \"game.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE \"music.wav\" WAVE\nTRACK "
           "02 "
           "AUDIO\nINDEX 01 00:00:00\n"}},
         "game.cue",
         "game.bin",
         "",
         false,
         false,
         true,
         "The cue sheet \"game.cue\" does not resolve to a usable BINARY payload; falling back to "
         "\"game.bin\". CD "
         "audio tracks described by the cue will not be available."},
        {"missing files fall back to an upper-case sibling",
         {{"game.BIN", "x"}, {"game.cue", "FILE \"a.bin\" BINARY\nFILE \"b.bin\" BINARY\n"}},
         "game.cue",
         "game.BIN",
         "",
         false,
         false,
         true,
         "The cue sheet \"game.cue\" does not resolve to a usable BINARY payload; falling back to "
         "\"game.BIN\". CD "
         "audio tracks described by the cue will not be available."},
        {"missing files listed",
         {{"game.cue", "FILE \"a.bin\" BINARY\nFILE \"b.bin\" BINARY\n"}},
         "game.cue",
         "game.cue",
         "",
         false,
         false,
         false,
         "The cue sheet \"game.cue\" references files that are not next to it: \"a.bin\", \"b.bin\"."},
        {"only non-binary files",
         {{"game.cue", "FILE \"a.wav\" WAVE\n"}},
         "game.cue",
         "game.cue",
         "",
         false,
         false,
         false,
         "The cue sheet \"game.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed "
         "sector "
         "geometry and cannot be mounted."},
        {"no FILE",
         {{"game.cue", "REM nothing\n"}},
         "game.cue",
         "game.cue",
         "",
         false,
         false,
         false,
         "The cue sheet \"game.cue\" names no FILE."},
        {"missing sheet",
         {},
         "game.cue",
         "game.cue",
         "",
         false,
         false,
         false,
         "The cue sheet \"game.cue\" could not be read."},
        {"missing sheet with an image beside it",
         {{"game.iso", "x"}},
         "game.cue",
         "game.iso",
         "",
         false,
         false,
         true,
         "The cue sheet \"game.cue\" does not resolve to a usable BINARY payload; falling back to "
         "\"game.iso\". CD "
         "audio tracks described by the cue will not be available."},
        {"other extension unchanged",
         {{"game.txt", "x"}, {"game.cue", kThreeTracks}},
         "game.txt",
         "game.txt",
         "",
         false,
         false,
         false,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh folder, because the resolver looks at neighbouring files; a
        // game.cue left from an earlier case would change the result of the next one.
        TempDir dir;
        for (const auto& f : c.files) write_text(dir / f.first, f.second);
        auto r = resolve_disc_path(dir / c.chosen);
        // The requested path stays what the user chose, even when something else is mounted.
        EXPECT_EQ(r.requested_path, dir / c.chosen);
        EXPECT_EQ(r.mount_path, dir / c.mount);
        // The two paths differ only when a sheet is mounted: for game.cue the mount path is the
        // sheet and the data path is game.bin. Otherwise the empty table entry stands for the
        // mount name.
        EXPECT_EQ(r.data_path, dir / (c.data.empty() ? c.mount : c.data));
        EXPECT_EQ(r.via_cue, c.via_cue);
        EXPECT_EQ(r.redirected_to_cue, c.redirected);
        EXPECT_EQ(r.cue_fallback, c.fallback);
        EXPECT_EQ(r.message, c.message);
    }
}

TEST(DiscPath, empty_relative_and_network_paths) {
    // An empty path must stay empty in all three results; made absolute, it would turn into the
    // current directory and look like a real choice.
    auto e = resolve_disc_path("");
    EXPECT_TRUE(e.requested_path.empty());
    EXPECT_TRUE(e.mount_path.empty());
    EXPECT_TRUE(e.data_path.empty());
    EXPECT_TRUE(e.message.empty());
    EXPECT_FALSE(e.via_cue || e.redirected_to_cue || e.cue_fallback);

    TempDir dir;
    write_text(dir / "rel.iso", "x");
    // The current directory belongs to the whole process, so it is saved and put back right after
    // the call, before any check runs. Other tests and the removal of the temporary folder then
    // see the usual one.
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    auto r = resolve_disc_path("rel.iso");
    fs::current_path(old);
    // The relative name was resolved during the call, against the directory of that moment. The
    // result is already absolute, so it still points into the temporary folder after the change
    // back.
    EXPECT_EQ(r.requested_path, dir / "rel.iso");
    EXPECT_EQ(r.mount_path, dir / "rel.iso");

    // A path starting with two slashes counts as absolute and is not joined to the current
    // directory. No sheet claims the image, so the mount path equals the requested one.
    auto n = resolve_disc_path("//server/share/game.iso");
    EXPECT_EQ(n.requested_path, fs::path("//server/share/game.iso"));
    EXPECT_EQ(n.mount_path, n.requested_path);
}
