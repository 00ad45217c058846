// Media selection, the disc roster and its autofill, the BIOS choice and the
// Play and setup rules of the launcher model, with the host's real disc and
// BIOS callbacks where the host has them.
#include "launcher/launcher_media.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "host/launcher_callbacks.h"
#include "overlay/overlay_program_run.h"
#include "runtime/core/crc32.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

// Checks the launcher model's media, BIOS and Play rules by calling its functions and reading its
// fields back, without drawing a frame. The tests share this one static model, so each refills it
// through init_model and sets fields by hand only after that. The answers come from callbacks in
// the game info: the host's own, functions here that go by file name, or null. With a disc
// callback, set_rom starts a check, wait lets it finish and poll puts the answer into the model; a
// BIOS path is checked within the call that sets it.
LauncherModel& model() {
    static LauncherModel m;
    return m;
}

VantoLauncherCGameInfo psx_info() {
    VantoLauncherCGameInfo gi{};
    gi.system_name = "PLAYSTATION";
    gi.system_id = "psx";
    gi.player_count = 2;
    gi.aspect_mask = 1;
    gi.window_size_offered = gi.renderer_offered = gi.internal_res_offered = 1;
    gi.supersampling_offered = gi.texture_filter_offered = gi.frame_interp_offered = 1;
    gi.bios_used = gi.deadzone_step5 = 1;
    gi.media_noun = "Disc";
    gi.disc_verify_fn = ae_disc_verify;
    gi.bios_verify_fn = ae_bios_verify;
    return gi;
}

// Fills the model; the side files stay out of the working and program folders.
void init_model(LauncherModel& m, const VantoLauncherCGameInfo& gi, const char* media = nullptr) {
    launcher_model_init(&m, nullptr, &gi, media);
    m.host_persists_sidecars = 1;
}

// The temporary stream closes at the end of the statement, so the file is complete when this
// returns. An existing file is replaced, which lets a loop write the same name again.
void write_bytes(const fs::path& p, const std::vector<uint8_t>& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Selects a disc and applies its check the way the window's frame does.
void choose(LauncherModel& m, const std::string& path) {
    launcher_model_set_rom(&m, path.c_str());
    launcher_model_wait_disc_check(&m);
    launcher_model_poll_disc_check(&m);
}

// ------------------------------------------------------------------ discs ----

TEST(LauncherMedia, disc_check_with_the_host_callback) {
    const fs::path demo = karvo_test::binary_dir() / "demo";
    if (!fs::exists(demo / "demo.cue") || !fs::exists(demo / "demo.chd"))
        GTEST_SKIP() << "the demo disc is not built";
    karvo_test::TempDir dir;
    const fs::path junk = dir / "junk.bin";
    write_bytes(junk, std::vector<uint8_t>(1 << 20, 0x5A));
    struct Case {
        fs::path path;
        int32_t verdict;
        int can_launch;
    } cases[] = {
        {demo / "demo.cue", 1, 1}, {demo / "demo.chd", 1, 1}, {junk, 3, 0}, {dir / "gone.cue", 3, 0}};
    VantoLauncherCGameInfo gi = psx_info();
    gi.bios_used = 0;  // BIOS rules apart
    LauncherModel& m = model();
    init_model(m, gi);
    // The model is not refilled between cases, so demo.chd starts with verdict 1 left by demo.cue;
    // choosing it must put the verdict back to 0 at once, or the old answer would let the new disc
    // play.
    for (const Case& c : cases) {
        launcher_model_set_rom(&m, c.path.c_str());
        // Nothing may play before the frame applies the answer.
        EXPECT_EQ(m.disc_verify.verdict, 0) << c.path;
        EXPECT_EQ(launcher_model_can_launch(&m), 0) << c.path;
        launcher_model_wait_disc_check(&m);
        // Pending means not yet applied, not still running: the check is done here, and the flag
        // stays 1 until the poll.
        EXPECT_EQ(launcher_model_disc_check_pending(&m), 1);
        EXPECT_EQ(launcher_model_poll_disc_check(&m), 1);
        EXPECT_EQ(launcher_model_disc_check_pending(&m), 0);
        EXPECT_EQ(m.disc_verify.verdict, c.verdict) << c.path;
        EXPECT_EQ(launcher_model_can_launch(&m), c.can_launch) << c.path;
    }
    EXPECT_STREQ(m.media_size_label, "--");  // the missing file
    EXPECT_STREQ(m.media_label, "gone.cue");
    // Workers are joined before the temporary folder goes and the next test refills the shared
    // model.
    launcher_media_join_workers();
}

TEST(LauncherMedia, sizes_past_2_gib) {
    karvo_test::TempDir dir;
    struct Case {
        // 3 GiB is 3221225472 bytes, past the 2147483647 of a signed 32-bit value. The label
        // counts 1048576 bytes as one MB and 8 Mbit to the MB, so 734003200 gives 700.00 MB and
        // 5600 Mbit; an empty file reads as no size.
        uintmax_t bytes;
        const char* label;
    } cases[] = {{734003200, "700.00 MB (5600 Mbit)"}, {3ull << 30, "3072.00 MB (24576 Mbit)"}, {0, "--"}};
    VantoLauncherCGameInfo gi = psx_info();
    LauncherModel& m = model();
    init_model(m, gi);
    for (const Case& c : cases) {
        const fs::path image = dir / ("image" + std::to_string(c.bytes) + ".bin");
        std::ofstream(image).close();
        fs::resize_file(image, c.bytes);
        choose(m, image.string());
        EXPECT_STREQ(m.media_size_label, c.label) << c.bytes;
    }
    launcher_media_join_workers();
}

TEST(LauncherMedia, too_long_path_is_refused_not_cut) {
    VantoLauncherCGameInfo gi = psx_info();
    LauncherModel& m = model();
    init_model(m, gi);
    launcher_model_set_rom(&m, "/tmp/keep.cue");
    // 609 characters in all, past the limit of 511. Cut to fit, the path would name another file,
    // so the earlier choice stays whole and a sentence tells why; the next path that fits clears
    // that sentence.
    const std::string long_path = "/tmp/" + std::string(600, 'a') + ".cue";
    launcher_model_set_rom(&m, long_path.c_str());
    EXPECT_STREQ(m.media_path, "/tmp/keep.cue");
    EXPECT_STREQ(launcher_model_media_refusal(&m), "The media path is too long (at most 511 characters).");
    launcher_model_set_rom(&m, "/tmp/other.cue");
    EXPECT_STREQ(launcher_model_media_refusal(&m), "");
    launcher_media_join_workers();
}

// A disc check that holds its answer until the test lets it go.
struct Latch {
    std::mutex mu;
    std::condition_variable cv;
    // The worker sets entered for the test and the test sets open for the worker, both under mu.
    // Both waits test the flag itself, so a notify sent before the other side waits is not lost.
    bool open = false, entered = false;
};
Latch g_slow;

// The path decides the answer: "mute" gives none and leaves out untouched, "slow" blocks until the
// latch opens and then rejects, and other paths are accepted at once. Slow and fast differ in both
// verdict and serial, so either field shows whose answer landed.
int32_t held_check(const char* path, VantoLauncherCDiscVerify* out) {
    if (std::strstr(path, "mute")) return 0;
    if (std::strstr(path, "slow")) {
        std::unique_lock<std::mutex> lock(g_slow.mu);
        g_slow.entered = true;
        g_slow.cv.notify_all();
        g_slow.cv.wait(lock, [] { return g_slow.open; });
        out->verdict = 3;
    } else {
        out->verdict = 1;
    }
    std::snprintf(out->serial, sizeof out->serial, "%s",
                  std::strstr(path, "slow") ? "SLOW-00001" : "FAST-00002");
    return 1;
}

TEST(LauncherMedia, an_older_slower_check_never_lands) {
    VantoLauncherCGameInfo gi = psx_info();
    gi.disc_verify_fn = held_check;
    gi.bios_used = 0;
    LauncherModel& m = model();
    init_model(m, gi);
    launcher_model_set_rom(&m, "/nowhere/slow.cue");
    {
        std::unique_lock<std::mutex> lock(g_slow.mu);
        // Choosing the next disc before the slow check is inside its callback would leave open
        // whether the two ever overlapped.
        g_slow.cv.wait(lock, [] { return g_slow.entered; });
    }
    launcher_model_set_rom(&m, "/nowhere/fast.cue");
    // This has to wait for the newest check alone: the slow one is still held and the latch opens
    // further down, so waiting for both would never end.
    launcher_model_wait_disc_check(&m);
    EXPECT_EQ(launcher_model_poll_disc_check(&m), 1);
    EXPECT_STREQ(m.disc_verify.serial, "FAST-00002");
    {
        std::lock_guard<std::mutex> lock(g_slow.mu);
        g_slow.open = true;
    }
    g_slow.cv.notify_all();
    // After the join the slow worker has had its chance to deliver; the poll returning 0 then
    // proves its answer was dropped and is not just late.
    launcher_media_join_workers();
    EXPECT_EQ(launcher_model_poll_disc_check(&m), 0);
    EXPECT_STREQ(m.disc_verify.serial, "FAST-00002");
    EXPECT_EQ(m.disc_verify.verdict, 1);
    // A host that cannot answer leaves the placeholder verdict.
    choose(m, "/nowhere/mute.cue");
    EXPECT_EQ(m.disc_verify.verdict, 1);
    EXPECT_STREQ(m.disc_verify.region, "NTSC-U");
    launcher_media_join_workers();
}

TEST(LauncherMedia, check_in_place_when_no_thread_starts) {
    VantoLauncherCGameInfo gi = psx_info();
    gi.disc_verify_fn = held_check;
    gi.bios_used = 0;
    LauncherModel& m = model();
    init_model(m, gi);
    // With thread start failing, set_rom runs the check on the calling thread. The path must not
    // contain "slow" here, as held_check could then block the very thread that has to open the
    // latch. The switch is put back right after the call so later tests get their workers again.
    launcher_media_fail_thread_start(1);
    launcher_model_set_rom(&m, "/nowhere/fast.cue");
    launcher_media_fail_thread_start(0);
    // Answered already, but still applied only by the frame.
    EXPECT_EQ(m.disc_verify.verdict, 0);
    EXPECT_EQ(launcher_model_disc_check_pending(&m), 1);
    EXPECT_EQ(launcher_model_poll_disc_check(&m), 1);
    EXPECT_STREQ(m.disc_verify.serial, "FAST-00002");
}

TEST(LauncherMedia, placeholder_without_a_disc_check) {
    VantoLauncherCGameInfo gi = psx_info();
    gi.disc_verify_fn = nullptr;
    LauncherModel& m = model();
    // The region is taken from the subtitle: "PAL-LONGTEXT" is cut to its first 7 characters,
    // "PAL-LON", and an empty one falls back to NTSC-U.
    for (const char* sub : {"", "PAL-LONGTEXT"}) {
        gi.subtitle = sub;
        init_model(m, gi, "/nowhere/game.cue");
        EXPECT_EQ(m.disc_verify.verdict, 1);
        EXPECT_EQ(m.disc_verify.identified, 1);
        EXPECT_EQ(std::strlen(m.disc_verify.serial), 10u);
        EXPECT_STREQ(m.disc_verify.region, *sub ? "PAL-LON" : "NTSC-U");
        EXPECT_EQ(launcher_model_can_launch(&m), 0);  // the file does not open: "--"
    }
}

// ---------------------------------------------------------------- roster ----

TEST(LauncherMedia, roster_by_path_and_stem) {
    karvo_test::TempDir dir;
    // The roster entries hold bare pointers into d1 and d2, so the strings have to outlive every
    // call that reads the roster.
    const std::string d1 = (dir / "Game (Disc 1).cue").string(), d2 = (dir / "Game (Disc 2).cue").string();
    const VantoLauncherCDiscEntry roster[2] = {{1, "Disc 1", d1.c_str()}, {2, "Disc 2", d2.c_str()}};
    VantoLauncherCGameInfo gi = psx_info();
    gi.disc_verify_fn = nullptr;
    gi.disc_roster = roster;
    gi.disc_roster_count = 2;
    // The first case matches by its full path. The second differs in folder, letter case and
    // extension, and its stem alone gives slot 1. The last matches nothing, so it goes into the
    // selected slot 0 as that slot's own path, while d1, which the roster already holds there, is
    // not stored again.
    struct Case {
        std::string chosen;
        int slot;
        const char* slot0;  // disc_paths[0] afterwards
    } cases[] = {
        {d2, 1, ""},
        {(dir / "other" / "game (disc 2).bin").string(), 1, ""},
        {d1, 0, ""},
        {(dir / "elsewhere.cue").string(), 0, "elsewhere.cue"},
    };
    LauncherModel& m = model();
    for (const Case& c : cases) {
        init_model(m, gi);
        m.disc_selected = 0;
        launcher_model_set_rom(&m, c.chosen.c_str());
        EXPECT_EQ(m.disc_selected, c.slot) << c.chosen;
        // disc_selected counts from 0 and disc_index in the settings from 1: slot 1 is stored as
        // 2.
        EXPECT_EQ(m.settings.disc_index, c.slot + 1) << c.chosen;
        EXPECT_EQ(fs::path(m.disc_paths[0]).filename().string(), c.slot0) << c.chosen;
    }
    // Selecting a slot loads its path; an invalid slot or the same slot does nothing.
    init_model(m, gi);
    launcher_model_select_disc(&m, 1);
    EXPECT_EQ(std::string(m.media_path), d2);
    launcher_model_select_disc(&m, 5);
    EXPECT_EQ(m.disc_selected, 1);
    // Slot 1 is the selected one, so its new path becomes the media path at once.
    launcher_model_set_disc_path(&m, 1, (dir / "mine.cue").c_str());
    EXPECT_EQ(std::string(m.media_path), (dir / "mine.cue").string());
    const std::string long_path(700, 'x');
    launcher_model_set_disc_path(&m, 1, long_path.c_str());
    EXPECT_EQ(std::string(m.disc_paths[1]), (dir / "mine.cue").string());
    EXPECT_STREQ(launcher_model_media_refusal(&m), "The disc path is too long (at most 511 characters).");
}

TEST(LauncherMedia, autofill_sibling_discs) {
    // The sibling's name is the source's with disc number 1 turned into 2 and the rest kept as
    // spelled. In "Set Disc 12 (Disc 1)" the last number changes, not the 12. "Game Disc 12" has
    // no number 1 standing by itself, so "Game Disc 22" is on disk and still not taken.
    struct Case {
        const char* source;
        const char* present;  // the sibling on disk, or null
        const char* filled;   // slot 1 afterwards, or "" when left empty
    } cases[] = {
        {"Game (Disc 1).cue", "Game (Disc 2).cue", "Game (Disc 2).cue"},
        {"Game cd1.cue", "Game cd2.cue", "Game cd2.cue"},
        {"Game DISC1.cue", "Game DISC2.cue", "Game DISC2.cue"},
        {"Set Disc 12 (Disc 1).cue", "Set Disc 12 (Disc 2).cue", "Set Disc 12 (Disc 2).cue"},
        {"Game Disc 12.cue", "Game Disc 22.cue", ""},
        {"Game (Disc 1).cue", nullptr, ""},
    };
    for (const Case& c : cases) {
        // A new folder for each case: the first and last share a source name, and the sibling
        // written by the first would otherwise be found by the last, which expects none.
        karvo_test::TempDir dir;
        const std::string src = (dir / c.source).string();
        std::ofstream(src) << "x";
        if (c.present) std::ofstream(dir / c.present) << "x";
        // Never created, so the sibling's name in slot 1 can come only from the search on disk,
        // not from the roster.
        const std::string missing = (dir / "missing.cue").string();
        const VantoLauncherCDiscEntry roster[2] = {{1, "Disc 1", src.c_str()},
                                                   {2, "Disc 2", missing.c_str()}};
        VantoLauncherCGameInfo gi = psx_info();
        gi.disc_verify_fn = nullptr;
        gi.disc_roster = roster;
        gi.disc_roster_count = 2;
        LauncherModel& m = model();
        init_model(m, gi);
        EXPECT_EQ(launcher_model_autofill_sibling_discs(&m), *c.filled ? 1 : 0) << c.source;
        EXPECT_EQ(fs::path(m.disc_paths[1]).filename().string(), c.filled) << c.source;
    }
}

// ------------------------------------------------------------ cartridges ----

TEST(LauncherMedia, cartridge_hashes_skip_headers) {
    karvo_test::TempDir dir;
    std::vector<uint8_t> body(524288);
    for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i * 7 + 3);
    char sha1[41];
    launcher_sha1_hex(body.data(), body.size(), sha1);
    std::string upper = sha1;
    for (char& ch : upper) ch = char(std::toupper(ch));
    // The right 40 digits and one more: comparing just the first 40 would accept it. The
    // upper-case copy in turn has to match, since letter case carries no meaning in hex.
    const std::string too_long = upper + "0";
    const uint32_t crc = crc32_compute(body.data(), body.size());
    struct Case {
        const char* what;
        // Bytes put in front of the body. The cases expect the hash of the body alone, so a header
        // of 512 or 16 bytes that was hashed along with it would show as a mismatch.
        std::vector<uint8_t> head;
        const char* expected_sha1;
        uint8_t sha1_match;
    } cases[] = {
        {"plain", {}, sha1, 1},
        {"512-byte copier header", std::vector<uint8_t>(512, 0xEE), upper.c_str(), 1},
        {"NES header", {'N', 'E', 'S', 0x1A, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, sha1, 1},
        {"41 characters never match", {}, too_long.c_str(), 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> file = c.head;
        file.insert(file.end(), body.begin(), body.end());
        const fs::path rom = dir / "game.rom";
        write_bytes(rom, file);
        VantoLauncherCGameInfo gi{};
        gi.system_name = "SUPER NINTENDO";
        LauncherModel& m = model();
        init_model(m, gi);
        const char* expect[1] = {c.expected_sha1};
        // The expected hashes go in after init and before set_rom, which hashes a cartridge and
        // compares within the call; no poll follows.
        m.rom_crc32_given = 1;
        m.rom_expected_crc32 = crc;
        m.rom_expected_sha1 = expect;
        m.rom_expected_sha1_count = 1;
        launcher_model_set_rom(&m, rom.c_str());
        EXPECT_EQ(m.rom_hash_match[0], 1) << c.what;
        // With 41 characters the CRC32 still matches and Play is refused all the same: a given
        // SHA-1 has to match too.
        EXPECT_EQ(m.rom_hash_match[2], c.sha1_match) << c.what;
        EXPECT_STREQ(m.media_sha1_text, sha1) << c.what;
        EXPECT_EQ(launcher_model_can_launch(&m), c.sha1_match) << c.what;
    }
    // A known answer pins the digest itself.
    char abc[41];
    // The expected values above come from this same function, so a wrong digest would agree with
    // itself; this one is written out.
    launcher_sha1_hex("abc", 3, abc);
    EXPECT_STREQ(abc, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// ------------------------------------------------------------------ BIOS ----

std::vector<uint8_t> forged_bios(size_t size, uint32_t crc) {
    // Filler for all but the last four bytes; crc_suffix then gives the tail that brings the CRC32
    // of the whole to the wanted value. size has to be at least 4, or the unsigned subtraction
    // wraps to a huge length.
    std::vector<uint8_t> b(size - 4, 0x11);
    const std::vector<uint8_t> tail = karvo_test::crc_suffix(b.data(), b.size(), crc);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

TEST(LauncherBios, host_check_of_files) {
    karvo_test::TempDir dir;
    write_bytes(dir / "scph1001.bin", forged_bios(524288, 0x37157331u));
    write_bytes(dir / "other.bin", forged_bios(524288, 0x12345678u));
    write_bytes(dir / "half.bin", forged_bios(262144, 0x37157331u));
    write_bytes(dir / "over.bin", forged_bios(524289, 0x37157331u));
    // half.bin and over.bin carry the expected CRC32 and fail on length alone, the second by one
    // byte. other.bin has the right length and another CRC32: accepted, but not known, and its
    // status names both values. known stays 1 for the refused files, so it must be read together
    // with accepted.
    struct Case {
        const char* file;
        uint8_t accepted, known, needs_prepare;
        const char* status_start;
    } cases[] = {
        {"half.bin", 0, 1, 0, "BIOS must be exactly 524288 bytes (got 262144)."},
        {"over.bin", 0, 1, 0, "BIOS must be exactly 524288 bytes (got 524289)."},
        {"missing.bin", 0, 1, 0, "BIOS file not found."},
        {"other.bin", 1, 0, 0, "CRC32 12345678 (this build expects SCPH-1001, CRC32 37157331)."},
        {"scph1001.bin", 1, 1, 0, "SCPH1001.BIN (CRC OK)."},
    };
    VantoLauncherCGameInfo gi = psx_info();
    gi.disc_verify_fn = nullptr;
    LauncherModel& m = model();
    init_model(m, gi);
    for (const Case& c : cases) {
        launcher_model_set_bios_path(&m, (dir / c.file).c_str());
        EXPECT_TRUE(fs::path(m.settings.bios_path).is_absolute());
        EXPECT_EQ(m.bios_accepted, c.accepted) << c.file;
        EXPECT_EQ(m.bios_known, c.known) << c.file;
        EXPECT_EQ(m.bios_needs_prepare, c.needs_prepare) << c.file;
        EXPECT_EQ(m.bios_openbios, 0) << c.file;
        EXPECT_EQ(std::string(m.bios_status).rfind(c.status_start, 0), 0u) << c.file << ": " << m.bios_status;
    }

    // A request for the same file in other letter case changes nothing.
    std::string shouted = m.settings.bios_path;
    for (char& ch : shouted) ch = char(std::toupper(ch));
    // Emptied as a marker: a new check would write a status here, so its staying empty shows the
    // request ended before one.
    m.bios_status[0] = '\0';
    launcher_model_request_bios_path(&m, shouted.c_str());
    EXPECT_STREQ(m.bios_status, "");
    // Too long to store: refused with a sentence, the stored path kept.
    const std::string kept = m.settings.bios_path;
    launcher_model_set_bios_path(&m, ("/" + std::string(600, 'b')).c_str());
    EXPECT_EQ(std::string(m.settings.bios_path), kept);
    EXPECT_STREQ(m.bios_status, "The BIOS path is too long (at most 511 characters).");
    // A relative path is stored whole and absolute.
    launcher_model_set_bios_path(&m, "bios/none.bin");
    EXPECT_EQ(std::string(m.settings.bios_path), (fs::current_path() / "bios/none.bin").string());
}

// Answers by file name: ok, bad, prep (needs preparing), fail (no answer).
int32_t named_bios(const char* path, VantoLauncherCBiosVerify* out) {
    const std::string leaf = fs::path(path).filename().string();
    // Leaves before out is written, as a host that cannot answer; bad.bin is different, being
    // answered with ok 0.
    if (leaf == "fail.bin") return 0;
    out->ok = !*path || leaf == "ok.bin";
    out->needs_prepare = leaf == "prep.bin";
    if (leaf == "ok.bin") std::snprintf(out->message, sizeof out->message, "Ready.");
    return 1;
}

constexpr const char* kPrepText =
    "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use "
    "OpenBIOS).";

TEST(LauncherBios, requests_move_between_states) {
    // accepted speaks of the stored file and rejected of the request, so a refused request over a
    // good file sets both. A file that needs preparing opens the question and waits in pending
    // while the old one stays; with setup open it is stored at once, marked provisional, and
    // previous keeps the old path. No answer opens the same question with its own text.
    struct Case {
        const char* what;
        const char* start;
        uint8_t setup_open;
        const char* request;
        const char* stored;
        uint8_t accepted, rejected, needs_prepare, openbios, confirm_open, provisional;
        const char* pending;
        const char* previous;
        const char* status;
    } cases[] = {
        {"accepted", "", 0, "/b/ok.bin", "/b/ok.bin", 1, 0, 0, 0, 0, 0, "", "", "Ready."},
        {"rejected", "/b/ok.bin", 0, "/b/bad.bin", "/b/ok.bin", 1, 1, 0, 0, 0, 0, "", "",
         "That file is not a usable BIOS."},
        {"needs preparing: ask", "/b/ok.bin", 0, "/b/prep.bin", "/b/ok.bin", 1, 0, 0, 0, 1, 0, "/b/prep.bin",
         "", kPrepText},
        {"needs preparing in setup: switch", "/b/ok.bin", 1, "/b/prep.bin", "/b/prep.bin", 0, 0, 1, 0, 0, 1,
         "/b/prep.bin", "/b/ok.bin", kPrepText},
        {"no answer", "/b/ok.bin", 0, "/b/fail.bin", "/b/ok.bin", 1, 0, 0, 0, 1, 0, "/b/fail.bin", "",
         "BIOS verification failed."},
        {"back to OpenBIOS", "/b/prep.bin", 0, "", "", 1, 0, 0, 0, 0, 0, "", "", "Using OpenBIOS."},
        {"same path in other case", "/b/ok.bin", 0, "/B/OK.BIN", "/b/ok.bin", 1, 0, 0, 0, 0, 0, "", "",
         "Ready."},
    };
    for (const Case& c : cases) {
        VantoLauncherCGameInfo gi = psx_info();
        gi.disc_verify_fn = nullptr;
        gi.bios_verify_fn = named_bios;
        LauncherModel& m = model();
        init_model(m, gi);
        // This call stores the path without asking, so even prep.bin can be a starting state.
        // setup_open follows it because the request below is what has to see it.
        launcher_model_set_bios_path(&m, c.start);
        m.setup_open = c.setup_open;
        launcher_model_request_bios_path(&m, c.request);
        EXPECT_STREQ(m.settings.bios_path, c.stored) << c.what;
        EXPECT_EQ(m.bios_accepted, c.accepted) << c.what;
        EXPECT_EQ(m.bios_rejected, c.rejected) << c.what;
        EXPECT_EQ(m.bios_needs_prepare, c.needs_prepare) << c.what;
        EXPECT_EQ(m.bios_openbios, c.openbios) << c.what;
        EXPECT_EQ(m.bios_confirm_open, c.confirm_open) << c.what;
        EXPECT_EQ(m.bios_switch_provisional, c.provisional) << c.what;
        EXPECT_STREQ(m.bios_pending_path, c.pending) << c.what;
        EXPECT_STREQ(m.bios_previous_path, c.previous) << c.what;
        EXPECT_STREQ(m.bios_status, c.status) << c.what;
    }
}

TEST(LauncherBios, cancel_and_play_prompt) {
    VantoLauncherCGameInfo gi = psx_info();
    gi.disc_verify_fn = nullptr;
    gi.bios_verify_fn = named_bios;
    LauncherModel& m = model();
    init_model(m, gi);
    launcher_model_set_bios_path(&m, "/b/ok.bin");
    m.setup_open = 0;
    // Marks the question as asked from setup, which is closed meanwhile: cancelling has to reopen
    // setup and clear the mark.
    m.bios_confirm_from_setup = 1;
    launcher_model_request_bios_path(&m, "/b/prep.bin");
    ASSERT_EQ(m.bios_confirm_open, 1);
    launcher_model_bios_confirm_cancel(&m);
    EXPECT_EQ(m.bios_confirm_open, 0);
    EXPECT_STREQ(m.bios_pending_path, "");
    EXPECT_EQ(m.bios_confirm_from_setup, 0);
    EXPECT_EQ(m.setup_open, 1);
    EXPECT_STREQ(m.bios_status, "Ready.");

    launcher_model_bios_play_prompt(&m);
    EXPECT_EQ(m.bios_play_prompt_open, 1);
    launcher_model_bios_play_cancel(&m);
    EXPECT_EQ(m.bios_play_prompt_open, 0);
    launcher_model_bios_play_prompt(&m);
    launcher_model_bios_play_use_openbios(&m);
    EXPECT_EQ(m.bios_play_prompt_open, 0);
    EXPECT_STREQ(m.settings.bios_path, "");
    // The path is empty, but named_bios never sets the OpenBIOS flag, and the model does not infer
    // it from the path.
    EXPECT_EQ(m.bios_openbios, 0);
}

// Whether the BIOS choice applies is the answer's own OpenBIOS flag: an
// empty path that verifies is the built-in default and still a choice, so
// the System panel stays.
bool s_flag_answers = false;
// reserved is the flag the model takes as OpenBIOS. It is set whatever the path, so a flagged
// answer can also come with ok 0.
int32_t flagged_bios(const char* path, VantoLauncherCBiosVerify* out) {
    out->ok = !*path || fs::path(path).filename() == "ok.bin";
    out->reserved = s_flag_answers ? 1 : 0;
    return 1;
}

TEST(LauncherBios, only_the_answers_own_flag_marks_the_choice_as_not_applying) {
    // The flag outweighs ok: bad.bin is answered with ok 0, yet flagged it counts as accepted.
    // applies is the reverse of openbios in each row, and an empty path without the flag still
    // applies.
    struct Case {
        const char* what;
        const char* path;
        bool flag;
        uint8_t openbios, accepted;
        int applies;
    } cases[] = {
        {"built-in default, no flag", "", false, 0, 1, 1},
        {"built-in default, flagged", "", true, 1, 1, 0},
        {"retail file", "/b/ok.bin", false, 0, 1, 1},
        {"unusable file, flagged", "/b/bad.bin", true, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s_flag_answers = c.flag;
        VantoLauncherCGameInfo gi = psx_info();
        gi.disc_verify_fn = nullptr;
        gi.bios_verify_fn = flagged_bios;
        LauncherModel& m = model();
        init_model(m, gi);
        launcher_model_set_bios_path(&m, c.path);
        EXPECT_EQ(m.bios_openbios, c.openbios);
        EXPECT_EQ(m.bios_accepted, c.accepted);
        EXPECT_EQ(launcher_model_bios_applies(&m), c.applies);
        EXPECT_EQ(launcher_model_bios_missing(&m), 0);
    }
    s_flag_answers = false;
}

TEST(LauncherBios, without_callbacks) {
    karvo_test::TempDir dir;
    std::ofstream(dir / "any.bin") << "x";
    // With nobody to ask, a file counts once it exists: one byte is enough, and the status stays
    // empty.
    struct Case {
        std::string path;
        uint8_t accepted;
        const char* status;
    } cases[] = {{"", 1, "Using OpenBIOS."},
                 {(dir / "any.bin").string(), 1, ""},
                 {(dir / "gone.bin").string(), 0, "BIOS file not found."}};
    VantoLauncherCGameInfo gi = psx_info();
    gi.disc_verify_fn = nullptr;
    gi.bios_verify_fn = nullptr;
    LauncherModel& m = model();
    for (const Case& c : cases) {
        init_model(m, gi);
        launcher_model_set_bios_path(&m, c.path.c_str());
        EXPECT_EQ(m.bios_accepted, c.accepted) << c.path;
        EXPECT_STREQ(m.bios_status, c.status) << c.path;
    }
    // A console without a BIOS always has one.
    gi.bios_used = 0;
    init_model(m, gi);
    launcher_model_set_bios_path(&m, (dir / "gone.bin").c_str());
    EXPECT_EQ(m.bios_accepted, 1);
    EXPECT_STREQ(m.bios_status, "");
}

// ------------------------------------------------------ Play and setup ----

int32_t prep_job(const char*, char*, size_t, char*, size_t, VantoLauncherProgressFn, void*) {
    return 1;
}
int32_t bios_prep(const char*, char*, size_t, VantoLauncherProgressFn, void*) {
    return 1;
}

TEST(LauncherRules, bios_regen_blocker_and_play) {
    karvo_test::TempDir dir;
    const fs::path disc = dir / "game.cue";
    std::ofstream(disc) << "x";
    // blocks_play is 1 only where the BIOS is the one thing in the way; a running job, no disc or
    // a rejected disc stop Play by themselves. With no way to generate, the BIOS still blocks
    // although the work cannot start. Either bios_prepare or generate is enough for a start.
    struct Case {
        const char* what;
        int32_t job_running;
        bool bios_prepare, generate, media;
        int32_t verdict;
        const char* blocker;  // null: none
        int can_start, blocks_play;
    } cases[] = {
        {"a job runs", 1, false, true, true, 1, "Wait for the current job to finish", 0, 0},
        {"prepare offered", 0, true, false, true, 1, nullptr, 1, 1},
        {"nothing can generate", 0, false, false, true, 1, "Generate is unavailable (project/SDK not found)",
         0, 1},
        {"no disc", 0, false, true, false, 1, "Select a disc image first", 0, 0},
        {"disc rejected", 0, false, true, true, 3, "Disc image not accepted", 0, 0},
        {"ready", 0, false, true, true, 1, nullptr, 1, 1},
    };
    for (const Case& c : cases) {
        VantoLauncherCGameInfo gi = psx_info();
        gi.disc_verify_fn = nullptr;
        gi.bios_verify_fn = named_bios;
        LauncherModel& m = model();
        init_model(m, gi);
        m.codegen_available = 1;
        launcher_model_set_rom(&m, c.media ? disc.c_str() : "");
        // Overwritten after set_rom, which puts in a verdict of its own. The case without a disc
        // has verdict 1 too, so its blocker must come from the empty path.
        m.disc_verify.verdict = c.verdict;
        launcher_model_set_bios_path(&m, "/b/prep.bin");
        m.job_running = c.job_running;
        m.bios_prepare_fn = c.bios_prepare ? bios_prep : nullptr;
        m.prepare_generate_fn = c.generate ? prep_job : nullptr;
        m.prepare_disc_fn = nullptr;
        const char* b = launcher_model_setup_bios_regen_blocker(&m);
        EXPECT_STREQ(b ? b : "(null)", c.blocker ? c.blocker : "(null)") << c.what;
        EXPECT_EQ(launcher_model_can_start_bios_regen(&m), c.can_start) << c.what;
        EXPECT_EQ(launcher_model_bios_blocks_play(&m), c.blocks_play) << c.what;
        // Holds in every case: whether the BIOS needs the work does not depend on whether it can
        // start now.
        EXPECT_EQ(launcher_model_setup_needs_bios_regen(&m), 1) << c.what;
        EXPECT_EQ(launcher_model_can_launch(&m), 0) << c.what;  // the BIOS is not ready
        EXPECT_EQ(launcher_model_bios_applies(&m), 1) << c.what;
        EXPECT_EQ(launcher_model_bios_missing(&m), 1) << c.what;
    }
    EXPECT_STREQ(launcher_model_bios_prepare_button(&model()), "Prepare BIOS");
    EXPECT_STREQ(launcher_model_bios_prepare_title(&model()), "Prepare this BIOS");
}

TEST(LauncherRules, play_setup_and_netplay) {
    karvo_test::TempDir dir;
    const fs::path disc = dir / "game.cue";
    // The file has to open, since a disc that does not is refused by Play even with verdict 1.
    std::ofstream(disc) << "x";
    // Verdict 2 plays like 1. Netplay compatibility holds up the end of setup, not Play: the
    // incompatible row can launch but not finish. With netplay on, the disc is fit for it only
    // when netplay_ok is set and the fingerprint is not empty; a missing fingerprint alone does
    // not stop setup.
    struct Case {
        const char* what;
        int32_t job_running, verdict, netplay_ok;
        uint8_t netplay;
        const char* fingerprint;
        int can_launch, can_finish, netplay_disc_ok;
    } cases[] = {
        {"ready", 0, 1, 1, 0, "", 1, 1, 0},
        {"a job runs", 1, 1, 1, 0, "", 0, 0, 0},
        {"warning still plays", 0, 2, 1, 0, "", 1, 1, 0},
        {"rejected", 0, 3, 1, 0, "", 0, 0, 0},
        {"netplay with a fingerprint", 0, 1, 1, 1, "ab12", 1, 1, 1},
        {"netplay, no fingerprint", 0, 1, 1, 1, "", 1, 1, 0},
        {"netplay, incompatible", 0, 1, 0, 1, "ab12", 1, 0, 0},
    };
    for (const Case& c : cases) {
        VantoLauncherCGameInfo gi = psx_info();
        gi.disc_verify_fn = nullptr;
        gi.bios_verify_fn = named_bios;
        LauncherModel& m = model();
        init_model(m, gi);
        launcher_model_set_rom(&m, disc.c_str());
        launcher_model_set_bios_path(&m, "");
        m.disc_verify.verdict = c.verdict;
        m.disc_verify.netplay_ok = c.netplay_ok;
        std::snprintf(m.disc_verify.fingerprint, sizeof m.disc_verify.fingerprint, "%s", c.fingerprint);
        m.netplay_enabled = c.netplay;
        m.job_running = c.job_running;
        m.setup_open = 1;
        // A marker: finish_setup clears it only together with closing setup. It is called in the
        // refused cases too, where it has to check the rule itself and change neither field.
        std::snprintf(m.job_text, sizeof m.job_text, "left over");
        EXPECT_EQ(launcher_model_can_launch(&m), c.can_launch) << c.what;
        EXPECT_EQ(launcher_model_can_finish_setup(&m), c.can_finish) << c.what;
        EXPECT_EQ(launcher_model_netplay_disc_ok(&m), c.netplay_disc_ok) << c.what;
        launcher_model_finish_setup(&m);
        EXPECT_EQ(m.setup_open, c.can_finish ? 0 : 1) << c.what;
        EXPECT_STREQ(m.job_text, c.can_finish ? "" : "left over") << c.what;
    }
}

}  // namespace
