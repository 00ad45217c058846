// Savestate slots and requests without a running guest: names, refusals and
// their toasts, the queue, blocking, the safe-PC deferral on an injected
// clock, slot files and the legacy migration.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/savestate_notify.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "support/test_paths.h"

namespace {

// The sink and the clock are lambdas without captures, so what they record and return has to live
// in globals. The clock counts milliseconds and stands still until a test moves it.
std::vector<std::string> g_notices;
uint64_t g_now = 0;

// The savestate module keeps its state for the whole process, so each test starts from a reset and
// leaves one behind. The folder belongs to the fixture object, which gtest makes anew for each
// test and destroys after TearDown.
class SavestateTest : public ::testing::Test {
protected:
    void SetUp() override {
        savestate_reset_for_tests();
        savestate_set_disc_scope(0);
        g_notices.clear();
        // The text is copied into a string, so a notice outlives the buffer it was passed in.
        savestate_notify_set_notice_sink_for_tests([](const char* t, int) { g_notices.push_back(t); });
        savestate_set_clock_for_tests([] { return g_now; });
    }
    void TearDown() override {
        // The sink goes first, so nothing the reset does can reach it.
        savestate_notify_set_notice_sink_for_tests(nullptr);
        savestate_reset_for_tests();
    }
    karvo_test::TempDir dir;
};

TEST_F(SavestateTest, SlotFilesAreNamedPerBiosEntryAndDisc) {
    savestate_set_disc_scope(2);
    // The two trailing slashes must be dropped: the slot path and the root folder below are
    // expected without them.
    savestate_configure((dir.path().string() + "//").c_str(), 1, 0x80010000u, "openbios", 0);
    char p[600];
    ASSERT_EQ(savestate_slot_path(3, p, sizeof p), 1);
    EXPECT_EQ(std::string(p), (dir / "openbios").string() + "/state_80010000_disc2_slot03.pst");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "openbios"));
    // Slots run from 0 to 11. A slot outside that range gives 0, as does a buffer too small for
    // the whole path.
    EXPECT_EQ(savestate_slot_path(12, p, sizeof p), 0);
    EXPECT_EQ(savestate_slot_path(0, p, 8), 0) << "never truncated";
    EXPECT_STREQ(savestate_root_dir(), dir.path().c_str());
    EXPECT_STREQ(savestate_bios_token(), "openbios");
    savestate_set_disc_scope(0);
    // A null BIOS token puts the files straight into the root folder, disc 0 leaves out the disc
    // part, and the entry is padded to eight digits: 0xABC becomes 00000ABC.
    savestate_configure(dir.path().c_str(), 1, 0xABCu, nullptr, 0);
    ASSERT_EQ(savestate_slot_path(11, p, sizeof p), 1);
    EXPECT_EQ(std::string(p), dir.path().string() + "/state_00000ABC_slot11.pst");
}

// A title without disc numbers names its slots by its disc identity, so two
// titles that start at the same entry never share a slot file; a disc
// number still wins, and an identity that is not a plain word is ignored.
TEST_F(SavestateTest, SlotFilesOfATitleCarryItsDiscIdentity) {
    struct Row {
        const char* identity;
        int disc;
        const char* file;
    };
    // An identity becomes part of a file name, so "../up" must be dropped: its slash would lead
    // out of the folder. The rows with no usable identity all end at the plain name.
    const Row rows[] = {
        {"48a65259", 0, "state_80010000_48a65259_slot03.pst"},
        {"48a65259", 2, "state_80010000_disc2_slot03.pst"},
        {"", 0, "state_80010000_slot03.pst"},
        {nullptr, 0, "state_80010000_slot03.pst"},
        {"../up", 0, "state_80010000_slot03.pst"},
        {"0123456789abcdef", 0, "state_80010000_slot03.pst"},  // longer than a token holds
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        // The reset keeps the identity of one row from being still in force in the next.
        savestate_reset_for_tests();
        savestate_set_disc_identity(r.identity);
        savestate_set_disc_scope(r.disc);
        savestate_configure(dir.path().c_str(), 1, 0x80010000u, "openbios", 0);
        char p[600];
        ASSERT_EQ(savestate_slot_path(3, p, sizeof p), 1);
        EXPECT_EQ(std::string(p), (dir / "openbios" / r.file).string());
    }
    // Two titles at one entry in one folder keep their own slot.
    const std::vector<uint8_t> a(40, 'a'), b(40, 'b');
    savestate_reset_for_tests();
    savestate_set_disc_identity("11111111");
    savestate_set_disc_scope(0);
    savestate_configure(dir.path().c_str(), 1, 0x80010000u, "openbios", 0);
    ASSERT_EQ(savestate_write_slot(0, a.data(), a.size()), 1);
    savestate_set_disc_identity("22222222");
    savestate_set_disc_scope(0);
    savestate_configure(dir.path().c_str(), 1, 0x80010000u, "openbios", 0);
    // The first title's slot 0 is on disk in the same folder, under the same entry, and must still
    // be invisible to the second title.
    EXPECT_EQ(savestate_slot_exists(0), 0);
    ASSERT_EQ(savestate_write_slot(0, b.data(), b.size()), 1);
    // Going back to the first title takes no new savestate_configure: the read must already follow
    // the identity and the disc scope set here.
    savestate_set_disc_identity("11111111");
    savestate_set_disc_scope(0);
    uint8_t* back = nullptr;
    size_t n = 0;
    ASSERT_EQ(savestate_read_slot(0, &back, &n), 1);
    EXPECT_EQ(std::vector<uint8_t>(back, back + n), a);
    // The buffer belongs to the caller and is released with free.
    free(back);
}

// Slots saved before the identity token load from their old names; a save
// writes the new name and the old file is left as it was.
TEST_F(SavestateTest, SlotsUnderTheOldNamesStillLoad) {
    const std::filesystem::path old_pst = dir / "openbios" / "state_80010000_slot01.pst";
    const std::filesystem::path old_thumb = dir / "openbios" / "state_80010000_slot01.thumb";
    std::filesystem::create_directories(dir / "openbios");
    std::ofstream(old_pst, std::ios::binary) << "old slot";
    // A thumbnail file is three header words and then 128 x 96 pixels of four bytes, 49164 bytes
    // in all. The header holds a magic word, the width and the height.
    std::vector<uint32_t> thumb(3 + 128 * 96, 0xFF112233u);
    thumb[0] = 0x48545350u, thumb[1] = 128, thumb[2] = 96;
    std::ofstream(old_thumb, std::ios::binary)
        .write(reinterpret_cast<const char*>(thumb.data()), std::streamsize(thumb.size() * 4));
    savestate_set_disc_identity("48a65259");
    savestate_set_disc_scope(0);
    // The message would be printed while configuring, so the capture has to start before that
    // call.
    testing::internal::CaptureStdout();
    savestate_configure(dir.path().c_str(), 1, 0x80010000u, "openbios", 0);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said.find("predate per-disc naming"), std::string::npos) << "they are listed: " << said;
    // Existence, time, content and thumbnail are each asked for, since every one of these calls
    // has to find the old name for itself.
    EXPECT_EQ(savestate_slot_exists(1), 1);
    int64_t t = 0;
    EXPECT_EQ(savestate_slot_mtime(1, &t), 1);
    uint8_t* back = nullptr;
    size_t n = 0;
    ASSERT_EQ(savestate_read_slot(1, &back, &n), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), n), "old slot");
    free(back);
    uint32_t px[128 * 96];
    ASSERT_EQ(savestate_read_thumb(1, px, 128, 96), 1);
    EXPECT_EQ(px[0], 0xFF112233u);
    // Saved again: the new name wins, the old file stays.
    const std::string fresh = "new slot";
    ASSERT_EQ(savestate_write_slot(1, reinterpret_cast<const uint8_t*>(fresh.data()), fresh.size()), 1);
    char p[600];
    ASSERT_EQ(savestate_slot_path(1, p, sizeof p), 1);
    EXPECT_EQ(std::string(p), (dir / "openbios" / "state_80010000_48a65259_slot01.pst").string());
    ASSERT_EQ(savestate_read_slot(1, &back, &n), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), n), fresh);
    free(back);
    // The thumbnail must follow the slot file in use. Falling back for each file on its own would
    // show the old picture beside the new state.
    EXPECT_EQ(savestate_read_thumb(1, px, 128, 96), 0)
        << "the new slot has no thumbnail yet, not the old one's";
    EXPECT_TRUE(std::filesystem::exists(old_pst));
    // A disc number never falls back to the names without a token.
    savestate_set_disc_scope(2);
    // The old file of slot 1 is still there, so only the disc number can make this 0.
    EXPECT_EQ(savestate_slot_exists(1), 0);
}

TEST_F(SavestateTest, RequestsAreRefusedWithToasts) {
    // One row is a set-up, a slot and the expected answer. The toast and the reason are separate
    // columns because a slot out of range gives a reason but no toast.
    struct Row {
        const char* name;
        bool configure, block;
        const char* unavailable;  // start-up's reason for a run without states; null: none
        int slot;
        int queued;
        const char* toast;  // null: none
        const char* reason;  // the refusal's reason
    };
    const Row rows[] = {
        {"not configured", false, false, nullptr, 0, 0, "Save states are not available yet",
         "save states are not set up yet"},
        {"no boot executable", false, false, "the disc has no boot executable", 0, 0,
         "Save states are unavailable: the disc has no boot executable", "the disc has no boot executable"},
        {"blocked game mode", true, true, nullptr, 0, 0, "Save states are unavailable in this game mode",
         "save states are unavailable in this game mode"},
        {"slot above 11", true, false, nullptr, 12, 0, nullptr, "slot 12 is outside 0-11"},
        {"negative slot", true, false, nullptr, -1, 0, nullptr, "slot -1 is outside 0-11"},
        {"queued", true, false, nullptr, 11, 1, nullptr, ""},
    };
    for (const Row& r : rows) {
        // A save and a load must be refused in the same words, so each row runs once for each.
        for (int load = 0; load < 2; ++load) {
            SCOPED_TRACE(std::string(r.name) + (load ? " load" : " save"));
            // The reset also empties the queue. Otherwise the save queued by the last row would
            // still be pending when the load is tried.
            savestate_reset_for_tests();
            g_notices.clear();
            if (r.configure) savestate_configure(dir.path().c_str(), 1, 0x80010000u, "openbios", 0);
            if (r.block) savestate_set_title_blocked(1);
            // Null stands for no reason, so the rows without one go through the same call.
            savestate_set_unavailable_reason(r.unavailable);
            const int got = load ? savestate_request_load(r.slot) : savestate_request_save(r.slot);
            EXPECT_EQ(got, r.queued);
            EXPECT_EQ(savestate_pending(), r.queued);
            // A request that was queued leaves the reason empty, so an earlier refusal is not
            // reported for it.
            EXPECT_STREQ(savestate_refusal_reason(), r.reason);
            if (r.toast) {
                ASSERT_EQ(g_notices.size(), 1u);
                EXPECT_EQ(g_notices[0], r.toast);
            } else {
                EXPECT_TRUE(g_notices.empty());
            }
        }
    }
}

TEST_F(SavestateTest, StatusAndBlockingCancelTheQueue) {
    savestate_configure(dir.path().c_str(), 1, 0x80010000u, "openbios", 0);
    ASSERT_EQ(savestate_request_save(2), 1);
    ASSERT_EQ(savestate_request_save(5), 1);  // replaces the queued one
    ASSERT_EQ(savestate_request_load(7), 1);
    char j[200];
    savestate_status_json(j, sizeof j);
    // Pending is a flag and not a count: it stays 1 with a save and a load both waiting. The last
    // operation is the latest request, the load of slot 7.
    EXPECT_STREQ(j, "\"generation\":0,\"pending\":1,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":7");
    EXPECT_EQ(savestate_set_title_blocked(1), 1);
    EXPECT_EQ(savestate_pending(), 0);
    // Blocking drops both waiting requests and reports each as failed, so whoever waits for the
    // save or the load learns that it will not come.
    EXPECT_EQ(savestate_take_save_failed(), 1);
    EXPECT_EQ(savestate_take_save_failed(), 0) << "the flag is taken once";
    EXPECT_EQ(savestate_take_load_failed(), 1);
    savestate_status_json(j, sizeof j);
    // Only pending has changed. The generation is still 0 after two cancelled requests, and the
    // last operation and slot keep their values.
    EXPECT_STREQ(j, "\"generation\":0,\"pending\":0,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":7");
    EXPECT_EQ(savestate_set_title_blocked(0), 0);
    // A null buffer must be tolerated even with a size other than zero. The call passes by
    // returning.
    savestate_status_json(nullptr, 10);
}

TEST_F(SavestateTest, ARequestReplacingAQueuedOneSaysSoOnce) {
    savestate_configure(dir.path().c_str(), 1, 0x80010000u, "openbios", 0);
    // One request prints nothing, and asking for the same slot twice still counts as a
    // replacement. Each case uses one kind of request, since a save and a load do not replace each
    // other.
    struct Case {
        bool load;
        std::vector<int> slots;
        std::string lines;
    } cases[] = {
        {true, {3}, ""},
        {true, {3, 9}, "savestate: load of slot 9 replaces the queued load of slot 3\n"},
        {true, {1, 1}, "savestate: load of slot 1 replaces the queued load of slot 1\n"},
        {false, {2, 5}, "savestate: save of slot 5 replaces the queued save of slot 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        testing::internal::CaptureStderr();
        for (int slot : c.slots) ASSERT_EQ(c.load ? savestate_request_load(slot) : savestate_request_save(slot), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.lines);
        savestate_set_title_blocked(1);  // empties the queue
        savestate_set_title_blocked(0);
        // Emptying the queue by blocking raises the failure flags, so they are taken here to start
        // the next case without them.
        savestate_take_load_failed();
        savestate_take_save_failed();
    }
}

TEST_F(SavestateTest, UnsafeSaveIsDeferredThenFailsAfterTwoSeconds) {
    savestate_configure(dir.path().c_str(), 1, 0x80010000u, "openbios", 0);
    CPUState cpu{};
    cpu.pc = 0x80000080u;  // never a resume PC
    ASSERT_EQ(savestate_request_save(4), 1);
    testing::internal::CaptureStderr();
    // The wait is counted from this first poll: at 2999 it has lasted 1999 ms and the save is
    // still pending, at 3000 it has lasted 2000 ms and the save fails.
    g_now = 1000;
    savestate_poll(&cpu, 0);
    g_now = 2999;
    savestate_poll(&cpu, 0);
    EXPECT_EQ(savestate_pending(), 1);
    EXPECT_TRUE(g_notices.empty());
    g_now = 3000;
    savestate_poll(&cpu, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_EQ(savestate_take_save_failed(), 1);
    EXPECT_EQ(savestate_last_save_pc(), 0u);
    size_t defers = 0, fails = 0;
    // Each pass starts one character after the last match, so the loop counts the occurrences.
    // Three polls must log the deferral only once.
    for (size_t at = 0; (at = err.find("deferring slot 4", at)) != std::string::npos; ++at) ++defers;
    for (size_t at = 0; (at = err.find("SAVE FAILED slot 4", at)) != std::string::npos; ++at) ++fails;
    EXPECT_EQ(defers, 1u);
    EXPECT_EQ(fails, 1u);
    ASSERT_EQ(g_notices.size(), 1u);
    // Toasts count slots from 1 and the log counts from 0, so slot 4 is "slot 5" to the player.
    EXPECT_EQ(g_notices[0], "Save failed slot 5");
    // A save that failed must leave no slot file behind.
    EXPECT_FALSE(savestate_slot_exists(4));
}

TEST_F(SavestateTest, SlotFilesReadWriteAndCheck) {
    EXPECT_EQ(savestate_write_slot(0, reinterpret_cast<const uint8_t*>("x"), 1), 0) << "not configured";
    savestate_configure(dir.path().c_str(), 0x11u, 0x80010000u, "openbios", 0);
    EXPECT_EQ(savestate_slot_exists(1), 0);
    char reason[128];
    EXPECT_EQ(savestate_slot_compatible(1, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "missing");
    // Apart from its first four bytes the blob is all zeros, so it is no usable state. Writing and
    // reading take it as it is, and only savestate_slot_compatible looks inside.
    std::vector<uint8_t> blob(64, 0);
    blob[0] = 'B', blob[1] = 'X', blob[2] = 'S', blob[3] = 'P';
    EXPECT_EQ(savestate_write_slot(1, nullptr, 4), 0);
    EXPECT_EQ(savestate_write_slot(1, blob.data(), 0), 0);
    ASSERT_EQ(savestate_write_slot(1, blob.data(), blob.size()), 1);
    EXPECT_EQ(savestate_slot_exists(1), 1);
    int64_t t = 0;
    EXPECT_EQ(savestate_slot_mtime(1, &t), 1);
    EXPECT_GT(t, 0);
    uint8_t* back = nullptr;
    size_t n = 0;
    ASSERT_EQ(savestate_read_slot(1, &back, &n), 1);
    EXPECT_EQ(std::vector<uint8_t>(back, back + n), blob);
    free(back);
    EXPECT_EQ(savestate_slot_compatible(1, reason, sizeof reason), 0);
    // The slot was configured with profile 0x11, which the zeros in the blob do not match. The
    // reason names that and no longer says "missing".
    EXPECT_STREQ(reason, "enhancement_memory_layout_or_execution_profile");
    uint32_t px[128 * 96];
    EXPECT_EQ(savestate_read_thumb(1, px, 128, 95), 0);
    EXPECT_EQ(savestate_read_thumb(1, px, 128, 96), 0) << "no thumbnail written";
    EXPECT_EQ(savestate_request_load_blob_protocol(nullptr, 4), 0);
    // The request only queues the bytes: this blob is accepted although the slot check above
    // turned the same content down.
    EXPECT_EQ(savestate_request_load_blob_protocol(blob.data(), blob.size()), 1);
    EXPECT_EQ(savestate_pending(), 1);
}

// A slot kept elsewhere through a link stays a link, its target takes the
// save; temporaries an interrupted save left beside this disc's slot files
// are removed when the slots are configured again, and nothing else is.
TEST_F(SavestateTest, SlotsWriteThroughLinksAndStaleTemporariesGoAtConfigure) {
    namespace fs = std::filesystem;
    savestate_configure(dir.path().c_str(), 0x11u, 0x80010000u, "openbios", 0);
    const fs::path slots = dir / "openbios";
    fs::create_directories(dir / "synced");
    // The link is relative to the folder it lies in, so it leads from openbios to synced. Its
    // target does not exist yet, and the save has to create it.
    fs::create_symlink("../synced/one.pst", slots / "state_80010000_slot01.pst");
    const std::vector<uint8_t> blob(64, 0x42);
    ASSERT_EQ(savestate_write_slot(1, blob.data(), blob.size()), 1);
    // A save that renamed its temporary onto the slot name would put a plain file in place of the
    // link and leave the target without the data.
    EXPECT_TRUE(fs::is_symlink(slots / "state_80010000_slot01.pst"));
    EXPECT_EQ(fs::file_size(dir / "synced" / "one.pst"), 64u);
    EXPECT_EQ(savestate_slot_exists(1), 1);

    // The child ends at once and is waited for, which gives the number of a process that is gone.
    // A temporary that carries the number of a living process could belong to a save still being
    // written. _exit keeps the child from running the exit handlers and flushing the buffers it
    // shares with the test.
    const pid_t gone = ::fork();
    if (gone == 0) _exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string pid = std::to_string(gone);
    // Slot files, thumbnails and .hdres files each have temporaries, and the last of these names
    // has no counter after the process number.
    const std::vector<std::string> stale = {"state_80010000_slot02.pst." + pid + ".0.tmp",
                                            "state_80010000_slot11.thumb." + pid + ".3.tmp",
                                            "state_80010000_slot05.hdres." + pid + ".tmp"};
    // These carry the same dead process number, so only the disc, slot or entry in the name can
    // save them from removal.
    const std::vector<std::string> kept = {
        "state_80010000_disc2_slot02.pst." + pid + ".0.tmp",  // another disc
        "state_80010000_slot12.pst." + pid + ".0.tmp",        // no such slot
        "state_80020000_slot02.pst." + pid + ".0.tmp"};       // another game
    for (const auto& n : stale) std::ofstream(slots / n) << "partial";
    for (const auto& n : kept) std::ofstream(slots / n) << "keep";
    // The sweep has to follow the link, since the temporary of a linked slot lies beside the
    // target and not beside the link.
    std::ofstream(dir / "synced" / ("one.pst." + pid + ".1.tmp")) << "partial";  // beside the link's target
    // Configuring again with the same arguments must still sweep: the leftovers were put there
    // after the first call.
    savestate_configure(dir.path().c_str(), 0x11u, 0x80010000u, "openbios", 0);
    for (const auto& n : stale) EXPECT_FALSE(fs::exists(slots / n)) << n;
    for (const auto& n : kept) EXPECT_TRUE(fs::exists(slots / n)) << n;
    EXPECT_FALSE(fs::exists(dir / "synced" / ("one.pst." + pid + ".1.tmp")));
    EXPECT_EQ(fs::file_size(dir / "synced" / "one.pst"), 64u);
}

TEST_F(SavestateTest, LegacyFilesMoveIntoBiosFoldersOnce) {
    // Writes the start of a snapshot header, with magic, version and BIOS number at bytes 0, 4 and
    // 8 and zeros up to byte 36. The migration has no more than this to go by.
    auto put = [&](const std::string& name, uint32_t version, uint32_t bios) {
        std::vector<uint8_t> b(36, 0);
        const uint32_t w[3] = {BOOT_STATE_MAGIC, version, bios};
        memcpy(b.data(), w, 12);
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), 36);
    };
    // The BIOS number equals the last argument of savestate_configure below, so this file goes to
    // the configured folder, openbios. The next one differs and goes to scph1001.
    put("state_80010000_slot00.pst", 9, 0xB105u);   // built-in BIOS
    put("state_1_slot01.pst", 9, 0x1234u);          // another BIOS
    // The version outweighs the BIOS number: this file has the matching number but version 6, and
    // it goes to scph1001.
    put("state_80010000_slot02.pst", 6, 0xB105u);   // too old to be ours
    put("state_80010000_disc1_slot00.pst", 9, 0xB105u);  // not a legacy name
    testing::internal::CaptureStdout();
    savestate_configure(dir.path().c_str(), 1, 0x80010000u, "openbios", 0xB105u);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::filesystem::exists(dir / "openbios" / "state_80010000_slot00.pst"));
    EXPECT_TRUE(std::filesystem::exists(dir / "scph1001" / "state_1_slot01.pst"));
    EXPECT_TRUE(std::filesystem::exists(dir / "scph1001" / "state_80010000_slot02.pst"));
    EXPECT_TRUE(std::filesystem::exists(dir / "state_80010000_disc1_slot00.pst"));
    std::ifstream in(dir / ".pst_bios_isolated");
    std::string marker((std::istreambuf_iterator<char>(in)), {});
    // Three of the four files count as moved. The one with a disc in its name appears in neither
    // number, so skipped does not mean files that are no legacy names.
    EXPECT_EQ(marker, "karvo-pst-bios-isolated-v1\nmoved=3\nskipped=0\n");
    EXPECT_NE(out.find("migrated 3 legacy .pst (skipped 0)"), std::string::npos) << out;
    // By name, version and BIOS number this file would be moved just like slot 0 before it, so
    // only the marker can keep it in place.
    put("state_80010000_slot03.pst", 9, 0xB105u);
    savestate_configure(dir.path().c_str(), 1, 0x80010000u, "openbios", 0xB105u);
    EXPECT_TRUE(std::filesystem::exists(dir / "state_80010000_slot03.pst")) << "the marker stops a second pass";
}

}  // namespace
