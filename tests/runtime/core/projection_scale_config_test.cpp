// Projection scale file: values, range and type checks, the one error line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "runtime/core/projection_scale_config.h"

namespace {

namespace fs = std::filesystem;

// Writes small TOML files, loads the projection scale from them and checks both the returned
// number and the text on stderr. Every failure must fall back to 1.0 with one line built from a
// fixed prefix, a reason and a fixed suffix, whereas a missing setting gives 1.0 without output.
// Each test works in its own directory, which is removed with its contents afterwards.
struct ScaleFile : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        // Process id and test name together keep tests that run in parallel out of each other's
        // files.
        dir = fs::temp_directory_path() / ("karvo_fov_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path write(const std::string& text) {
        const fs::path p = dir / "game.toml";
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the path is returned.
        std::ofstream(p) << text;
        return p;
    }
    // Loads and returns the scale; `err` receives what went to stderr.
    double load(const fs::path& p, std::string& err) {
        ::testing::internal::CaptureStderr();
        const double v = psx_projection_scale_load_config(p);
        err = ::testing::internal::GetCapturedStderr();
        return v;
    }
};

const char kPrefix[] = "karvo: [video] fov_scale ignored (";
const char kSuffix[] = "); using 1.0 (faithful)\n";

TEST_F(ScaleFile, accepted_values) {
    struct Case {
        const char* text;
        double want;
    } cases[] = {
        {"[video]\nfov_scale = 2\n", 2.0},
        {"[video]\nfov_scale = 8.0\n", 8.0},
        {"[video]\nfov_scale = 0.75\n", 0.75},
        {"[video]\nfov_scale = 1e-3\n", 0.001},
    };
    for (const Case& k : cases) {
        std::string err;
        EXPECT_EQ(load(write(k.text), err), k.want) << k.text;
        EXPECT_EQ(err, "") << k.text;
    }
}

TEST_F(ScaleFile, rejected_values_give_one_with_their_reason) {
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {"[video]\nfov_scale = 8.01\n", "must be > 0 and <= 8"},
        {"[video]\nfov_scale = 0\n", "must be > 0 and <= 8"},
        {"[video]\nfov_scale = -1.5\n", "must be > 0 and <= 8"},
        {"[video]\nfov_scale = nan\n", "must be > 0 and <= 8"},
        {"[video]\nfov_scale = inf\n", "must be > 0 and <= 8"},
        {"[video]\nfov_scale = \"wide\"\n", "must be a number"},
        {"[video]\nfov_scale = true\n", "must be a number"},
    };
    for (const Case& k : cases) {
        std::string err;
        EXPECT_EQ(load(write(k.text), err), 1.0) << k.text;
        EXPECT_EQ(err, std::string(kPrefix) + k.reason + kSuffix) << k.text;
    }
}

TEST_F(ScaleFile, absent_table_or_key_is_silent) {
    for (const char* text : {"", "[game]\nname = \"x\"\n", "[video]\nvsync = true\n"}) {
        std::string err;
        EXPECT_EQ(load(write(text), err), 1.0);
        EXPECT_EQ(err, "");
    }
}

TEST_F(ScaleFile, unreadable_or_malformed_files_report_the_library_text) {
    struct Case {
        // The three failures are a file that does not exist, a directory in place of a file, and a
        // table header without its closing bracket.
        fs::path path;
    } cases[] = {
        {dir / "missing.toml"},
        {dir},
        {write("[video\nfov_scale = 2\n")},
    };
    for (const Case& k : cases) {
        std::string err;
        EXPECT_EQ(load(k.path, err), 1.0) << k.path;
        ASSERT_EQ(err.rfind(kPrefix, 0), 0u) << err;
        // Both sizes include a terminating zero, so the line must exceed prefix and suffix by at
        // least three characters.
        EXPECT_GT(err.size(), sizeof kPrefix + sizeof kSuffix) << err;  // carries the library's text
        EXPECT_NE(err.find(kSuffix), std::string::npos) << err;
    }
}

TEST_F(ScaleFile, video_of_the_wrong_kind_is_a_type_error) {
    std::string err;
    EXPECT_EQ(load(write("video = 3\n"), err), 1.0);
    // Only the prefix is compared here, which leaves the wording of the reason open.
    EXPECT_EQ(err.rfind(kPrefix, 0), 0u) << err;
}

}  // namespace
