// The window-less netplay hand-off: byte-exact status files for each way a
// launch record is answered, the session copied into the settings block,
// and the launch variable gone from this process and its children.
#include "launcher/launcher_window_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "launcher/launcher_shell.h"

namespace fs = std::filesystem;

namespace {

// Gives an empty string when the file cannot be opened, so a missing status file fails a
// comparison instead of stopping the test.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces earlier content, and the stream closes on return, so the bytes are in place before the
// launcher reads them.
void spit(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// Puts the reason in as it stands. Callers must pass text that is already escaped for JSON, or the
// expected bytes are wrong.
std::string failure(const std::string& why) {
    return "{\"ok\":false,\"why\":\"" + why + "\"}\n";
}

// ---- a fake netplay table ----

struct Fake {
    // Zero accepts the record and any other value refuses it. The defaults of this struct describe
    // a game that agrees, apart from give.requested, which the tests set to 1 to mark a settled
    // match.
    int32_t parse_result = 0;
    std::string parse_reason;
    // Stays 0 until the parse callback has seen a record with content, which is how tests show
    // that a record was turned down before the game got it.
    size_t parsed_length = 0;
    int32_t take_result = 1;
    VantoLauncherCNetplayHandoff give{};
    const char* last_error = nullptr;
    int32_t consumed = 0;
    int32_t commit_result = 1;
    std::string committed = "(none)";
};

// The callbacks are lambdas without captures, as plain function pointers require, so they reach
// the current test's state through this pointer. It is valid only between SetUp and TearDown.
Fake* s_fake = nullptr;

VantoLauncherCNetplayCallbacks fake_table() {
    VantoLauncherCNetplayCallbacks t{};
    // The address of the pointer itself serves as a unique token: the parse callback checks that
    // the launcher hands back the same user value.
    t.user = &s_fake;
    t.parse_launch_record = [](void* user, const char* record, char* reason, size_t size) -> int32_t {
        EXPECT_EQ(user, &s_fake);
        s_fake->parsed_length = std::strlen(record);
        std::snprintf(reason, size, "%s", s_fake->parse_reason.c_str());
        return s_fake->parse_result;
    };
    t.take_launch = [](void*, VantoLauncherCNetplayHandoff* out) -> int32_t {
        EXPECT_EQ(out->requested, 0);  // cleared before the call
        *out = s_fake->give;
        return s_fake->take_result;
    };
    t.launch_consumed = [](void*) { ++s_fake->consumed; };
    t.last_error = [](void*) { return s_fake->last_error; };
    return t;
}

// Counts attempts to open a window. Zero after a run shows that the hand-off was answered without
// one.
int32_t s_opened = 0;

class Handoff : public ::testing::Test {
protected:
    void SetUp() override {
        s_fake = &fake;
        table = fake_table();
        fake.give.requested = 1;
        fake.give.slot = 1;
        fake.give.session_id = 4242;
        // An absolute path, because the launcher's messages repeat it and the tests compare them
        // byte for byte. The answer goes to the same path with ".status" added.
        record = (fs::current_path() / "match.launch").string();
        status = record + ".status";
        spit(record, "{\"match\":1}");
        info.system_name = "PLAYSTATION";
        info.system_id = "psx";
        s_opened = 0;
        LauncherRunSeams seams{};
        // Opening always fails here, so a run that takes the window path ends with result 2 and
        // never shows anything.
        seams.platform_open = [](const char*, int32_t, int32_t) -> LauncherPlatform* {
            ++s_opened;
            return nullptr;
        };
        launcher_run_set_seams(&seams);
    }
    // Removes the seams and the variable, which belong to the process and would otherwise steer
    // the next test.
    void TearDown() override {
        launcher_run_set_seams(nullptr);
        ::unsetenv("VANTO_NETPLAY_LAUNCH");
        s_fake = nullptr;
    }
    // Runs the launcher with the record named in the environment.
    int32_t run(const VantoLauncherCGameInfo* gi, const char* initial = "/games/disc.cue") {
        ::setenv("VANTO_NETPLAY_LAUNCH", record.c_str(), 1);
        testing::internal::CaptureStderr();
        const int32_t r =
            vanto_launcher_run_window("Karvo", &settings, gi, nullptr, initial, out, sizeof out);
        err = testing::internal::GetCapturedStderr();
        return r;
    }
    // Until this is called info has no netplay table, which is the case of a game without netplay
    // support. The table then stays attached for the rest of the test.
    const VantoLauncherCGameInfo* with_table() {
        info.netplay = &table;
        return &info;
    }

    Fake fake;
    VantoLauncherCNetplayCallbacks table{};
    VantoLauncherCGameInfo info{};
    VantoLauncherCSettings settings{};
    std::string record, status, err;
    // A marker text: finding it after a refused run shows that the host's buffer was not touched.
    char out[1024] = "unchanged";
};

// Quotes and backslashes get a backslash, while a newline or tab becomes a space. Each byte that
// is not part of valid UTF-8 becomes its own replacement character, EF BF BD: the two overlong
// bytes give two, the three bytes of an encoded surrogate give three.
TEST(LauncherStatusJson, reasons_are_escaped_and_made_valid_utf8) {
    struct Case {
        const char* reason;
        std::string json;
    } cases[] = {
        {"plain", failure("plain")},
        {"say \"hi\"\nthen\tgo", failure("say \\\"hi\\\" then go")},
        {"back\\slash", failure("back\\\\slash")},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae", failure("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae")},
        {"cut \xc3", failure("cut \xef\xbf\xbd")},
        {"lone \x80 byte", failure("lone \xef\xbf\xbd byte")},
        {"overlong \xc0\xaf", failure("overlong \xef\xbf\xbd\xef\xbf\xbd")},
        {"surrogate \xed\xa0\x80", failure("surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd")},
        {"", failure("")},
    };
    for (const Case& c : cases) EXPECT_EQ(launcher_status_json(false, c.reason), c.json) << c.reason;
    EXPECT_EQ(launcher_status_json(true, "ignored"), "{\"ok\":true}\n");
    // The reason is not used on success, so null is accepted there. The 12 bytes include the
    // newline.
    EXPECT_EQ(launcher_status_json(true, nullptr).size(), 12u);
    EXPECT_EQ(std::string("{\"ok\":false,\"why\":\"").size(), 19u);
}

TEST_F(Handoff, without_a_table_the_game_says_to_update) {
    const std::string why =
        "this build of the game cannot start a match it did not negotiate itself; update the game";
    EXPECT_EQ(run(&info), 1);
    EXPECT_EQ(slurp(status), failure(why));
    EXPECT_EQ(err, "netplay handoff: " + why + "\n");
    EXPECT_EQ(s_opened, 0);
    EXPECT_STREQ(out, "unchanged");

    // No game info at all is answered like info without a table.
    EXPECT_EQ(run(nullptr), 1);
    EXPECT_EQ(slurp(status), failure(why));

    // A table that lacks a needed callback counts as no table.
    table.take_launch = nullptr;
    EXPECT_EQ(run(with_table()), 1);
    EXPECT_EQ(slurp(status), failure(why));
}

TEST_F(Handoff, a_settled_match_is_handed_to_the_game) {
    // Set beforehand to show that only the session part of the settings is overwritten.
    settings.volume = 33;
    EXPECT_EQ(run(with_table()), 0);
    EXPECT_EQ(slurp(status), "{\"ok\":true}\n");
    EXPECT_EQ(err, "netplay handoff: " + record + " -> session 4242, slot 1\n");
    EXPECT_EQ(settings.netplay_session.session_id, 4242u);
    EXPECT_EQ(settings.netplay_session.slot, 1);
    EXPECT_EQ(settings.netplay_session.requested, 1);
    EXPECT_EQ(settings.volume, 33);
    EXPECT_STREQ(out, "/games/disc.cue");
    // Consumed is reported exactly once, and the refusal cases below expect it not to be reported
    // at all.
    EXPECT_EQ(fake.consumed, 1);
    EXPECT_EQ(fake.parsed_length, std::strlen("{\"match\":1}"));
    EXPECT_EQ(s_opened, 0);

    // A null media path reaches the host as an empty string, so the marker text is replaced here
    // as well.
    EXPECT_EQ(run(with_table(), nullptr), 0);
    EXPECT_STREQ(out, "");
}

TEST_F(Handoff, record_size_is_checked_before_reading) {
    const std::string empty_or_large = "the launch record " + record + " is empty or too large";
    spit(record, "");
    EXPECT_EQ(run(with_table()), 1);
    EXPECT_EQ(slurp(status), failure(empty_or_large));
    EXPECT_EQ(fake.parsed_length, 0u);

    // One byte over the limit of 4 MiB. The next size, exactly 4194304 bytes, is accepted, so the
    // limit itself is allowed.
    spit(record, std::string(4u * 1024u * 1024u + 1u, 'x'));
    EXPECT_EQ(run(with_table()), 1);
    EXPECT_EQ(slurp(status), failure(empty_or_large));
    EXPECT_EQ(fake.parsed_length, 0u);

    spit(record, std::string(4u * 1024u * 1024u, 'x'));
    EXPECT_EQ(run(with_table()), 0);
    EXPECT_EQ(fake.parsed_length, 4u * 1024u * 1024u);
    EXPECT_EQ(slurp(status), "{\"ok\":true}\n");

    // A record that is missing gets a different message from an empty one, and its status file is
    // still written beside the path.
    fs::remove(record);
    EXPECT_EQ(run(with_table()), 1);
    EXPECT_EQ(slurp(status), failure("cannot read the launch record " + record));
}

TEST_F(Handoff, refusals_carry_the_game_reason) {
    struct Case {
        const char* name;
        std::function<void(Fake&)> arrange;
        std::string why;
    } cases[] = {
        {"refused with quote and newline",
         [](Fake& f) {
             f.parse_result = 3;
             f.parse_reason = "peer said \"no\"\nbye";
         },
         "peer said \\\"no\\\" bye"},
        {"refused silently", [](Fake& f) { f.parse_result = 1; }, "the game refused the launch record"},
        {"take failed with error",
         [](Fake& f) {
             f.take_result = 0;
             f.last_error = "peer left";
         },
         "the game could not settle the match: peer left"},
        {"not settled, empty error",
         [](Fake& f) {
             // The callback reports success here but leaves requested at 0, which alone means
             // there is no match. An empty error text is treated like none: no colon follows the
             // sentence.
             f.give.requested = 0;
             f.last_error = "";
         },
         "the game could not settle the match"},
    };
    for (const Case& c : cases) {
        // Assigns into the same object, so s_fake stays valid while results and counters from the
        // previous case are cleared. That also resets requested, hence the next line.
        fake = Fake{};
        fake.give.requested = 1;
        c.arrange(fake);
        EXPECT_EQ(run(with_table()), 1) << c.name;
        EXPECT_EQ(slurp(status), failure(c.why)) << c.name;
        EXPECT_EQ(fake.consumed, 0) << c.name;
        EXPECT_EQ(settings.netplay_session.session_id, 0u) << c.name;
    }
}

TEST_F(Handoff, mods_must_commit_for_the_match) {
    VantoLauncherCModProvider mods{};
    mods.ctx = &fake;
    // Zero from this callback refuses the match. The text is copied into a std::string, which
    // needs a real pointer, so the launcher must pass "" when there is no media path, as the
    // second run checks.
    mods.commit_netplay = [](void* ctx, const char* media) -> int32_t {
        auto* f = static_cast<Fake*>(ctx);
        f->committed = media;
        return f->commit_result;
    };
    info.mod_provider = &mods;
    fake.commit_result = 0;
    EXPECT_EQ(run(with_table()), 1);
    EXPECT_EQ(fake.committed, "/games/disc.cue");
    EXPECT_EQ(slurp(status), failure("the game's mods could not be cleared for the match"));

    fake.commit_result = 1;
    EXPECT_EQ(run(with_table(), nullptr), 0);
    EXPECT_EQ(fake.committed, "");
}

TEST_F(Handoff, the_variable_is_gone_for_this_process_and_its_children) {
    run(with_table());
    EXPECT_EQ(std::getenv("VANTO_NETPLAY_LAUNCH"), nullptr);
    // The shell expands ${NAME+set} to "set" even for a variable that is empty, so this passes
    // only if the child did not inherit it at all.
    EXPECT_EQ(std::system("test -z \"${VANTO_NETPLAY_LAUNCH+set}\""), 0);
    // Without the variable the next run takes the window path.
    char buf[16];
    EXPECT_EQ(vanto_launcher_run_window("Karvo", &settings, &info, nullptr, nullptr, buf, sizeof buf), 2);
    EXPECT_EQ(s_opened, 1);
}

// Empty is treated like unset: the run goes on to the window path, which opens once and ends with
// 2.
TEST_F(Handoff, an_empty_variable_is_no_launch_record) {
    ::setenv("VANTO_NETPLAY_LAUNCH", "", 1);
    char buf[16];
    EXPECT_EQ(vanto_launcher_run_window("Karvo", &settings, &info, nullptr, nullptr, buf, sizeof buf), 2);
    EXPECT_EQ(s_opened, 1);
}

TEST_F(Handoff, paths_that_do_not_fit_are_refused_not_cut) {
    // The file name alone has 1030 characters, so the path is over 1023 whatever the current
    // folder is.
    record = (fs::current_path() / std::string(1030, 'r')).string();
    // The file name is too long for the file system as well; only the message matters.
    EXPECT_EQ(run(with_table()), 1);
    EXPECT_NE(err.find("more than the 1023 it may have"), std::string::npos) << err;
    EXPECT_EQ(fake.parsed_length, 0u);

    record = (fs::current_path() / "match.launch").string();
    // The media path has 15 characters and needs 16 bytes with its terminator. The run is refused
    // with a status, since a shortened path would name some other file.
    char small[8];
    ::setenv("VANTO_NETPLAY_LAUNCH", record.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vanto_launcher_run_window("Karvo", &settings, with_table(), nullptr, "/games/disc.cue", small,
                                        sizeof small),
              1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(slurp(status), failure("the media path does not fit the host's buffer"));
}

TEST_F(Handoff, status_file_that_cannot_be_written_is_logged) {
    // The folder "gone" is not created, so neither the record can be read nor the status written.
    // The log is then the only place left to tell of it, and the run still returns 1.
    record = (fs::current_path() / "gone" / "match.launch").string();
    EXPECT_EQ(run(with_table()), 1);
    EXPECT_NE(err.find("[launcher] cannot write " + record + ".status: "), std::string::npos) << err;
}

}  // namespace
