/*
 * Drives the launcher's list of ignored and blocked players through its C functions and compares
 * the answers, and the exact bytes of moderation.ini, with what is expected. The functions take no
 * handle, so the tests share one table in the process, and each test starts by loading from a
 * folder of its own to replace what the last one left. A set that changes the table also writes
 * the file at once, which is why tests read the file straight after it without a save. Levels are
 * 0 for not listed, 1 for ignored and 2 for blocked.
 */
#include "launcher/ui/vanto_moderation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_files.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using karvo_test::slurp;
using karvo_test::spit;
using karvo_test::TempDir;

namespace {

const std::string kHeader =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

class Moderation : public testing::Test {
protected:
    // The temporary folder holds no moderation.ini yet, so this load leaves an empty table and
    // tells later saves where to write.
    void SetUp() override { vanto_moderation_load(dir_.path().c_str()); }
    fs::path file() const { return dir_.path() / "moderation.ini"; }
    // Replaces the file behind the launcher's back and loads it again, so a test can feed text
    // that the launcher itself would not write.
    void reload(const std::string& text) {
        spit(file(), text);
        vanto_moderation_load(dir_.path().c_str());
    }
    // A null label with size 0 and a null level are allowed: the caller asks only for the fields
    // it wants.
    std::string id_at(int i) {
        char id[40] = {};
        EXPECT_EQ(vanto_moderation_get(i, id, sizeof id, nullptr, 0, nullptr), 1);
        return id;
    }
    TempDir dir_;
};

TEST_F(Moderation, FileIsTheHeaderThenIgnoredThenBlockedInTableOrder) {
    EXPECT_EQ(kHeader.size(), 561u);
    vanto_moderation_set("b1", "Bee", 2);
    vanto_moderation_set("i1", "", 1);
    vanto_moderation_set("i2", "Eye Two", 1);
    // b1 was set first but comes last, since the sections have a fixed order and table order
    // counts only inside each. An empty label still gets its " = ".
    EXPECT_EQ(slurp(file()), kHeader + "\n[ignored]\ni1 = \ni2 = Eye Two\n\n[blocked]\nb1 = Bee\n");
    vanto_moderation_set("b1", nullptr, 0);
    vanto_moderation_set("i1", nullptr, 0);
    vanto_moderation_set("i2", nullptr, 0);
    // A section without entries loses its heading too, so an emptied list is the bare header.
    EXPECT_EQ(slurp(file()), kHeader);
}

// Three lines survive: abc, lonely and the id of 39 letters. Section names match by case, so
// [Ignored] opens no known section and its entry is dropped, as are entries before any section or
// under [other].
TEST_F(Moderation, LoadingTrimsSplitsAndKnowsOnlyTheTwoSections) {
    reload(
        "stray = before any section\n"
        "[Ignored]\nnope = capital I\n"
        "[blocked]\n   abc = Some Name   \t\r\n"
        "; comment\n# comment\n\n"
        "[ignored]\nlonely\n"
        " = no id\n" +
        std::string(40, 'x') + " = too long\n" + std::string(39, 'y') + " = " + std::string(70, 'L') +
        "\n"
        "[other]\nzzz = other section\n");
    ASSERT_EQ(vanto_moderation_count(), 3);
    // These sizes set the limits tested here: 39 characters and a terminator for an id, 63 and a
    // terminator for a label. An id of 40 is dropped whole, because a cut id would name another
    // account, while a label of 70 is merely cut to 63.
    char id[40], label[64];
    int32_t level = -1;
    ASSERT_EQ(vanto_moderation_get(0, id, sizeof id, label, sizeof label, &level), 1);
    EXPECT_STREQ(id, "abc");
    EXPECT_STREQ(label, "Some Name");
    EXPECT_EQ(level, 2);
    ASSERT_EQ(vanto_moderation_get(1, id, sizeof id, label, sizeof label, &level), 1);
    EXPECT_STREQ(id, "lonely");
    EXPECT_STREQ(label, "");
    EXPECT_EQ(level, 1);
    ASSERT_EQ(vanto_moderation_get(2, id, sizeof id, label, sizeof label, &level), 1);
    EXPECT_EQ(std::string(id), std::string(39, 'y'));
    EXPECT_EQ(std::string(label), std::string(63, 'L'));
    EXPECT_EQ(vanto_moderation_level("nope"), 0);
    EXPECT_EQ(vanto_moderation_level("zzz"), 0);
    EXPECT_EQ(vanto_moderation_get(3, id, sizeof id, label, sizeof label, &level), 0);

    ASSERT_EQ(vanto_moderation_save(), 0);
    // A line without an equals sign loads as an id with an empty label and is saved in the full
    // form.
    EXPECT_NE(slurp(file()).find("\n[ignored]\nlonely = \n"), std::string::npos);
}

TEST_F(Moderation, QueriesAndLevels) {
    vanto_moderation_set("quiet", "Q", 1);
    vanto_moderation_set("gone", "G", 2);
    EXPECT_EQ(vanto_moderation_is_ignored("quiet"), 1);
    EXPECT_EQ(vanto_moderation_is_blocked("quiet"), 0);
    // Blocked includes ignored: level 2 answers yes to both questions, level 1 only to the first.
    EXPECT_EQ(vanto_moderation_is_ignored("gone"), 1);
    EXPECT_EQ(vanto_moderation_is_blocked("gone"), 1);
    EXPECT_EQ(vanto_moderation_level("GONE"), 0);  // exact bytes
    EXPECT_EQ(vanto_moderation_level(""), 0);
    EXPECT_EQ(vanto_moderation_level(nullptr), 0);
}

TEST_F(Moderation, RemovingMovesTheLastEntryAndReblockingKeepsTheLabel) {
    vanto_moderation_set("first", "1", 1);
    vanto_moderation_set("second", "2", 1);
    vanto_moderation_set("third", "3", 1);
    vanto_moderation_set("second", nullptr, 0);
    ASSERT_EQ(vanto_moderation_count(), 2);
    EXPECT_EQ(id_at(0), "first");
    EXPECT_EQ(id_at(1), "third");

    // An empty name does not wipe the known label: the entry changes level in place and keeps "1".
    vanto_moderation_set("first", "", 2);
    EXPECT_EQ(slurp(file()), kHeader + "\n[ignored]\nthird = 3\n\n[blocked]\nfirst = 1\n");
    vanto_moderation_set("missing", "x", 0);  // nothing to remove, nothing written
    EXPECT_EQ(vanto_moderation_count(), 2);
}

TEST_F(Moderation, BlockedListJoinsWholeIdsAndReportsTheFullLength) {
    vanto_moderation_set("a", "", 2);
    vanto_moderation_set("bb", "", 1);
    vanto_moderation_set("ccc", "", 2);
    // With no buffer the call only measures: "a", a semicolon and "ccc" make 5, terminator not
    // counted. bb is merely ignored and stays out.
    EXPECT_EQ(vanto_moderation_blocked_list(nullptr, 0), 5u);
    char buf[16];
    EXPECT_EQ(vanto_moderation_blocked_list(buf, sizeof buf), 5u);
    EXPECT_STREQ(buf, "a;ccc");
    // Three characters fit beside the terminator, so "ccc" is left out whole along with its
    // separator. The return value is still 5, which tells the caller that the list was cut.
    char four[4] = "zzz";
    EXPECT_EQ(vanto_moderation_blocked_list(four, sizeof four), 5u);
    EXPECT_STREQ(four, "a");
    char six[6];
    EXPECT_EQ(vanto_moderation_blocked_list(six, sizeof six), 5u);
    EXPECT_STREQ(six, "a;ccc");  // exactly fits with its terminator
    // One byte short: the 5 characters would fit, but not their terminator.
    char five[5];
    EXPECT_EQ(vanto_moderation_blocked_list(five, sizeof five), 5u);
    EXPECT_STREQ(five, "a");
}

TEST_F(Moderation, PeerTextCannotForgeEntriesOrSplitTheList) {
    // A label is one line; an id must load back and stay one list element.
    vanto_moderation_set("evil", "name\n[blocked]\nvictim = x", 1);
    // Each of these would change meaning on the way through the file or the joined list: a
    // semicolon splits the list, an equals sign ends the id, outer spaces are trimmed, and a
    // leading # or [ reads as a comment or section. They are refused, not repaired.
    for (const char* bad : {"a;b", "a=b", " lead", "trail ", "#hash", "[sect", "tab\tid", "nl\nid", ""})
        vanto_moderation_set(bad, "x", 2);
    vanto_moderation_set(std::string(40, 'z').c_str(), "x", 2);
    // Level 3 is outside the range 0 to 2 and adds nothing.
    vanto_moderation_set("odd", "x", 3);
    EXPECT_EQ(vanto_moderation_count(), 1);
    vanto_moderation_load(dir_.path().c_str());
    ASSERT_EQ(vanto_moderation_count(), 1);
    EXPECT_EQ(vanto_moderation_level("victim"), 0);
    char label[64];
    vanto_moderation_get(0, nullptr, 0, label, sizeof label, nullptr);
    // The line breaks are removed and the rest is kept, so the forged section stays inside the
    // label.
    EXPECT_STREQ(label, "name[blocked]victim = x");
}

TEST_F(Moderation, TheTableHolds512) {
    // id0 to id511 fill the table; the last eight calls are turned away without pushing out older
    // entries.
    for (int i = 0; i < 520; ++i) vanto_moderation_set(("id" + std::to_string(i)).c_str(), "", 1);
    EXPECT_EQ(vanto_moderation_count(), 512);
    vanto_moderation_load(dir_.path().c_str());
    EXPECT_EQ(vanto_moderation_count(), 512);
    EXPECT_EQ(vanto_moderation_level("id511"), 1);
    EXPECT_EQ(vanto_moderation_level("id512"), 0);
}

TEST(ModerationLookups, EveryIdIsFoundAfterRemovalsFromAFullTable) {
    // A folder name too long for the file's path: the table works, nothing is written.
    vanto_moderation_load(std::string(2000, 'd').c_str());
    // The number runs from 1000 to 1511, so the ids have equal length and differ only in their
    // last three characters.
    auto id = [](int i) { return "10840000000000" + std::to_string(1000 + i); };  // long shared prefixes
    for (int i = 0; i < 512; ++i) vanto_moderation_set(id(i).c_str(), "", 1 + i % 2);
    for (int i = 0; i < 512; i += 3) vanto_moderation_set(id(i).c_str(), nullptr, 0);
    // Every third id was removed and must answer 0; the others keep the level they were given, 1
    // for even i and 2 for odd. Id 511 is not a multiple of three and is odd, so it stays at 2.
    for (int i = 0; i < 512; ++i) EXPECT_EQ(vanto_moderation_level(id(i).c_str()), i % 3 ? 1 + i % 2 : 0) << i;
    vanto_moderation_set(id(0).c_str(), "", 2);  // a freed place is taken again
    EXPECT_EQ(vanto_moderation_level(id(0).c_str()), 2);
    EXPECT_EQ(vanto_moderation_level(id(511).c_str()), 2);
}

TEST_F(Moderation, AnIdListedTwiceInTheFileKeepsItsFirstEntry) {
    reload("[ignored]\ndup = a\n[blocked]\ndup = b\nother = c\n");
    // Loading keeps both dup lines as entries of their own, so the count is 3, but a lookup
    // answers with the first.
    EXPECT_EQ(vanto_moderation_count(), 3);
    EXPECT_EQ(vanto_moderation_level("dup"), 1);
    EXPECT_EQ(vanto_moderation_level("other"), 2);
    vanto_moderation_set("dup", nullptr, 0);  // the first goes, the second is found now
    EXPECT_EQ(vanto_moderation_level("dup"), 2);
}

TEST(ModerationFiles, AnUnreadableFileIsNeverSavedOver) {
    TempDir dir;
    const fs::path f = dir.path() / "moderation.ini";
    // A folder in the file's place exists yet cannot be read as a file, which is different from a
    // missing file, where saving is allowed.
    fs::create_directories(f / "inside");  // there, but no file to read
    testing::internal::CaptureStderr();
    vanto_moderation_load(dir.path().c_str());
    EXPECT_EQ(vanto_moderation_count(), 0);
    vanto_moderation_set("new", "n", 2);
    EXPECT_EQ(vanto_moderation_save(), -1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[launcher] cannot write " + f.string() + ": the existing file cannot be read"),
              std::string::npos)
        << log;
    EXPECT_TRUE(fs::is_directory(f / "inside"));
    EXPECT_EQ(vanto_moderation_level("new"), 2);  // the list still works in memory
}

TEST(ModerationFiles, AFailedWriteIsReportedAndTheFileKept) {
    TempDir dir;
    const fs::path sub = dir.path() / "gone";
    fs::create_directories(sub);
    vanto_moderation_load(sub.c_str());
    fs::remove_all(sub);  // the folder vanishes under the launcher
    testing::internal::CaptureStderr();
    // The set has to report the failed write itself: the capture ends before the explicit save
    // below.
    vanto_moderation_set("x", "y", 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[launcher] cannot write " + (sub / "moderation.ini").string()), std::string::npos) << log;
    EXPECT_EQ(vanto_moderation_level("x"), 1);  // kept in memory
    EXPECT_EQ(vanto_moderation_save(), -1);
}

}  // namespace
